#!/usr/bin/env bash
# The Windows pass: cross-builds korvex.exe and the unit tests, runs the
# tests under wine, then korvex.exe under wine against aiosmtpd on loopback.
# Then the Schannel TLS client against a Python ssl server with throw-away
# certificates (openssl). One wineserver, in a prefix of its own (build-win/wine), serves the whole
# pass. When build/korvex exists, the end-to-end suite also compares the
# console output of both builds.
#
#   bash scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/build-windows.sh --tests

export WINEPREFIX="$PWD/build-win/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompts
wine=$(command -v wine)
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
# The first start creates the prefix and its services; their output must not
# hold the pipes of the test runner open.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wine" cmd /c exit >/dev/null 2>&1 || true

echo "== unit tests under wine"
(cd build-win && ctest --output-on-failure)

echo "== korvex.exe under wine against aiosmtpd"
export WINE="$wine"
export KORVEX_EXE="$PWD/build-win/korvex.exe"
export KORVEX_RAWLAUNCH="$PWD/build-win/tests/windows/korvex_rawlaunch.exe"
if [ -x build/korvex ]; then export KORVEX_LINUX_BIN="$PWD/build/korvex"; fi
(cd tests/windows && PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest -v test_korvex_exe)

echo "== Schannel under wine against a Python TLS server"
export KORVEX_TLSPROBE="$PWD/build-win/tests/windows/korvex_tlsprobe.exe"
if [ -x build/korvex_tlsprobe ]; then export KORVEX_TLSPROBE_LINUX="$PWD/build/korvex_tlsprobe"; fi
(cd tests/windows && PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest -v test_schannel)

echo "== Windows pass: $(( $(date +%s) - start )) s"
