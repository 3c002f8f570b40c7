#!/usr/bin/env bash
# The end-to-end delivery check with a large attachment (200 MB by default):
# build/korvex sends a random file to aiosmtpd on loopback, Python's e-mail
# package reads the message back, and the attachment's SHA-256 must equal the
# file's. Too slow and too large for every CI run, so it lives here.
#
#   bash bench/e2e_large.sh [--build DIR] [--bytes N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
bytes=$((200 * 1024 * 1024))
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--bytes N]" >&2; exit 2 ;;
  esac
done
. scripts/deps.sh
korvex_install_deps
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvex >/dev/null
korvex_bin="$(cd "$build" && pwd)/korvex"
cd tests/proof
KORVEX_BIN="$korvex_bin" PROOF_LARGE="$bytes" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m unittest -v test_delivery.DeliveryTest.test_large_attachment
