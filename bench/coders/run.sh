#!/bin/sh
# Encoder throughput beside coreutils base64 on the same 100 MB of random bytes.
# Usage: bench/coders/run.sh [build-dir]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bin=$build/bench/coders/coders_bench
[ -x "$bin" ] || { echo "build the coders_bench target first ($bin)"; exit 1; }
data=$(mktemp /tmp/korvex-bench.XXXXXX)
trap 'rm -f "$data"' EXIT
head -c 104857600 /dev/urandom > "$data"
base64 "$data" > /dev/null   # warm the page cache
best=999999
for i in 1 2 3; do
  t0=$(date +%s%N); base64 "$data" > /dev/null; t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 )); [ "$ms" -lt "$best" ] && best=$ms
done
echo "coreutils base64 (76-column lines): best of 3 ${best} ms = $(( 104857600 / 1048576 * 1000 / (best > 0 ? best : 1) )) MiB/s of input"
"$bin" --data="$data" --benchmark_min_time=1
