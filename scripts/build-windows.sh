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

korvex_ccache
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKORVEX_BENCH=OFF -DBUILD_TESTING="$tests" "${korvex_cmake_ccache[@]}" >/dev/null
if [ "$tests" = ON ]; then
  cmake --build build-win -j"$(nproc)"
else
  cmake --build build-win -j"$(nproc)" --target korvex
fi

# The zip for Windows users: the program, the README and the licence with
# CR LF line ends (for Notepad), the example settings file, in one folder.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
name="korvex-$version-win64"
stage="build-win/zip/$name"
rm -rf build-win/zip "build-win/$name.zip"
mkdir -p "$stage"
cp build-win/korvex.exe "$stage/"
sed 's/$/\r/' README.md >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
sed 's/$/\r/' doc/korvex.toml.example >"$stage/korvex.toml.example"
# The time stamps of the commit, so the same sources give the same zip.
mtime=$(TZ=UTC git log -1 --date=format-local:"%Y-%m-%d %H:%M:%S" --format=%cd 2>/dev/null || date -u "+%Y-%m-%d %H:%M:%S")
(cd build-win/zip && cmake -E tar cf "../$name.zip" --format=zip --mtime="$mtime" "$name")
rm -rf build-win/zip
echo "build-win/korvex.exe and build-win/$name.zip are ready"
