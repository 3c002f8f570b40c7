#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file keeps the layout of
# .clang-format (scripts/format.sh --check), configures, builds and runs
# every test (build/).
# Then, unless told otherwise, the same suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), and each fuzz target once over its
# corpus (build-fuzz/, clang + libFuzzer), and the Windows pass: korvex.exe
# and the unit tests cross-built with mingw-w64 and run under wine
# (build-win/, scripts/test-windows.sh). Last, the Debian package
# (scripts/test-deb.sh): built and linted, and, as root or with sudo,
# installed, used against aiosmtpd and removed. Every build compiles
# through ccache (scripts/deps.sh says where its cache is).
#
#   bash scripts/test.sh [--no-sanitize] [--no-fuzz] [--no-windows] [--no-deb]
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=1
fuzz=1
windows=1
deb=1
for a in "$@"; do
  case "$a" in
    --no-sanitize) sanitize=0 ;;
    --no-fuzz) fuzz=0 ;;
    --no-windows) windows=0 ;;
    --no-deb) deb=0 ;;
    *) echo "usage: $0 [--no-sanitize] [--no-fuzz] [--no-windows] [--no-deb]" >&2; exit 2 ;;
  esac
done
. scripts/deps.sh
korvex_install_deps
korvex_ccache
jobs=$(nproc)

echo "== layout (.clang-format)"
if ! bash scripts/format.sh --check; then
  echo "these files differ from .clang-format: run bash scripts/format.sh" >&2
  exit 1
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${korvex_cmake_ccache[@]}"
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

if [ "$sanitize" -eq 1 ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_SANITIZE=ON -DKORVEX_BENCH=OFF \
    "${korvex_cmake_ccache[@]}"
  cmake --build build-asan -j"$jobs"
  # Leaks count as failures; UBSan stops at the first report.
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     ctest --output-on-failure -j"$jobs")
fi

if [ "$fuzz" -eq 1 ]; then
  echo "== fuzz targets over their corpus"
  bash fuzz/run.sh --corpus-only
fi

if [ "$windows" -eq 1 ]; then
  echo "== Windows build under wine"
  bash scripts/test-windows.sh
fi

if [ "$deb" -eq 1 ]; then
  echo "== Debian package"
  bash scripts/test-deb.sh
fi
