#!/usr/bin/env bash
# Cross-builds build-win/korvex.exe for 64-bit Windows with mingw-w64 (one
# statically linked file), installing what is missing first.
#
#   bash scripts/build-windows.sh [--tests]
#
# --tests also builds the unit tests and the helpers of the wine test pass.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
for a in "$@"; do
  case "$a" in
    --tests) tests=ON ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
  esac
done
. scripts/deps.sh
korvex_install_windows_deps

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKORVEX_BENCH=OFF -DBUILD_TESTING="$tests" "${launcher[@]}" >/dev/null
if [ "$tests" = ON ]; then
  cmake --build build-win -j"$(nproc)"
else
  cmake --build build-win -j"$(nproc)" --target korvex
fi
echo "build-win/korvex.exe is ready"
