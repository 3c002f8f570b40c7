#!/usr/bin/env bash
# Builds the Debian package build-deb/korvex_VERSION_amd64.deb (the program
# alone, without tests or benchmarks, installing what is missing first) and
# checks it with lintian, which must report no error.
#
#   bash scripts/build-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
korvex_install_demo_deps
korvex_install_packages lintian dpkg-dev ccache
korvex_ccache

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKORVEX_BENCH=OFF \
         "${korvex_cmake_ccache[@]}" &&
       cmake --build build-deb -j"$(nproc)" &&
       (cd build-deb && rm -f korvex_*.deb && cpack -G DEB); } >"$log" 2>&1; then
  cat "$log" >&2
  echo "the package could not be built" >&2
  exit 1
fi
deb=$(ls build-deb/korvex_*_amd64.deb)
# Errors fail (warnings do not).
if ! lintian --fail-on error "$deb" >"$log" 2>&1; then
  cat "$log" >&2
  echo "lintian found errors in $deb" >&2
  exit 1
fi
echo "$deb is ready"
