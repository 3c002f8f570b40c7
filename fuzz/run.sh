#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them.
#
#   bash fuzz/run.sh --corpus-only [TARGET...]   run each target once over its corpus (CI)
#   bash fuzz/run.sh [--time SECONDS] [TARGET...] fuzz each target in turn (default 600 s),
#                                                 adding new inputs to fuzz/corpus/TARGET
#   options: --build DIR (default build-fuzz), --merge (minimise each corpus after the run),
#            --no-build (use the targets as built, e.g. for two runs side by side)
#
# A failing input is saved under DIR/fuzz/artifacts/; rerun it with
#   DIR/fuzz/TARGET DIR/fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=build-fuzz
seconds=600
corpus_only=0
merge=0
build_first=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --time) seconds=$2; shift 2 ;;
    --corpus-only) corpus_only=1; shift ;;
    --merge) merge=1; shift ;;
    --no-build) build_first=0; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang libclang-rt-14-dev libfuzzer-14-dev >/dev/null
fi

. scripts/deps.sh
korvex_ccache
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${korvex_cmake_ccache[@]}" \
    -DKORVEX_FUZZ=ON -DKORVEX_SANITIZE=ON -DBUILD_TESTING=OFF -DKORVEX_BENCH=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
[ "$build_first" -eq 0 ] || cmake --build "$build" -j"$(nproc)" --target korvex_fuzzers >/dev/null

if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
artifacts=$build/fuzz/artifacts
mkdir -p "$artifacts"
failed=()
for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  corpus=fuzz/corpus/$t
  mkdir -p "$corpus"
  common=(-rss_limit_mb=2048 -timeout=20 -max_len=16384 "-artifact_prefix=$artifacts/$t-")
  if [ "$corpus_only" -eq 1 ]; then
    printf '%-34s' "$t"
    if "$bin" "${common[@]}" -runs=0 "$corpus" >"$artifacts/$t.corpus.log" 2>&1; then
      echo "ok ($(ls "$corpus" | wc -l) inputs)"
    else
      echo "FAILED"; tail -30 "$artifacts/$t.corpus.log"; failed+=("$t")
    fi
    continue
  fi
  echo "== $t: fuzzing for $seconds s"
  if ! "$bin" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 "$corpus" >"$artifacts/$t.log" 2>&1; then
    echo "FAILED"; grep -aE 'FUZZ CHECK|ERROR|SUMMARY|detail|Test unit' "$artifacts/$t.log" | head -20; failed+=("$t")
    continue
  fi
  grep -aE '^stat::(number_of_executed_units|peak_rss_mb)|^Done' "$artifacts/$t.log" || true
  if [ "$merge" -eq 1 ]; then
    tmp=$(mktemp -d)
    "$bin" -merge=1 -max_len=16384 "$tmp" "$corpus" >/dev/null 2>&1 && rm -rf "$corpus" && mv "$tmp" "$corpus"
    echo "   corpus: $(ls "$corpus" | wc -l) inputs"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
