#!/usr/bin/env bash
# End-to-end send benchmark: korvex against other mail senders (curl, swaks,
# s-nail), all sending the same random attachment to a discarding SMTP sink on
# loopback (bench/sink). Prints, per size and sender, the median wall time, the
# median CPU time, the peak resident memory and the attachment MB/s, with the
# ratio of each peer's time to korvex's; then the two lower bounds for a
# 100 MB attachment (base64 of the file; a ready-made message of the same size
# streamed into the sink) and checks korvex's targets.
#
#   bash bench/peers.sh [--build DIR] [--sizes "1K 10M 100M"] [--runs N]
#
# Needs root or sudo for apt-get when curl, swaks or s-nail are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=build
sizes="1K 10M 100M"
runs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--sizes \"1K 10M 100M\"] [--runs N]" >&2; exit 2 ;;
  esac
done

# --- tools -------------------------------------------------------------------
. scripts/deps.sh
korvex_install_deps
peer_pkgs=(curl swaks s-nail)
missing=()
for p in "${peer_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvex_sink >/dev/null
sink=$build/bench/korvex_sink
korvex=""
if cmake --build "$build" -j"$(nproc)" --target korvex >/dev/null 2>&1 && [ -x "$build/korvex" ]; then
  korvex=$build/korvex
else
  echo "note: $build/korvex could not be built; measuring the peers only" >&2
fi

# --- work area and sink ------------------------------------------------------
work=$(mktemp -d)
sinkpid=""
cleanup() {
  [ -n "$sinkpid" ] && kill "$sinkpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$sink" serve >"$work/port" &
sinkpid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -1 "$work/port")
[ -n "$port" ] || { echo "sink did not start" >&2; exit 1; }
echo "sink on 127.0.0.1:$port"

bytes_of() {  # 1K -> 1024, 10M -> 10485760
  local s=$1 n=${1%[KkMm]}
  case "$s" in *[Kk]) echo $((n * 1024)) ;; *[Mm]) echo $((n * 1048576)) ;; *) echo "$s" ;; esac
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else printf "%.4f\n", (a[NR/2]+a[NR/2+1])/2}'; }
maxof() { sort -g | tail -1; }

# run_timed NAME RUNS CMD... : appends "wall cpu peak_kib" per run to $work/NAME.t
# (measured by the sink's runner on the one process, standard input /dev/null,
# output into $run_log, by default a log file)
run_timed() {
  local name=$1 n=$2; shift 2
  : >"$work/$name.t"
  for _ in $(seq "$n"); do
    if ! "$sink" run "${run_log:-$work/out.log}" -- "$@" >>"$work/$name.t"; then
      echo "  $name failed:" >&2; tail -5 "${run_log:-$work/out.log}" >&2
      return 1
    fi
  done
}

# summary NAME -> "wall cpu peak_kb"
summary() {
  local f=$work/$1.t
  echo "$(cut -d' ' -f1 "$f" | median) $(cut -d' ' -f2 "$f" | median) $(cut -d' ' -f3 "$f" | maxof)"
}

from=bench@example.com
to=sink@example.com

# cmd_SENDER FILE: sets the array cmd to the command that sends FILE attached.
cmd_korvex() { cmd=("$korvex" /SMTP:127.0.0.1 "/PORT:$port" "/FROM:$from" "/TO:$to" /SUBJECT:bench /BODYT:hello "/ATTACH:$1"); }
cmd_curl() {
  cmd=(curl -sS "smtp://127.0.0.1:$port" --mail-from "$from" --mail-rcpt "$to" -H "Subject: bench"
       -F '=hello;type=text/plain' -F "file=@$1;encoder=base64")
}
cmd_swaks() {
  cmd=(swaks --server 127.0.0.1 --port "$port" --from "$from" --to "$to" --header "Subject: bench"
       --body hello --attach "@$1" --silent 2)
}
cmd_snail() {
  cmd=(s-nail -n -S v15-compat -S "mta=smtp://127.0.0.1:$port" -S smtp-auth=none -S hostname=localhost
       -S sendwait -r "$from" -s bench -a "$1" "$to")
}

senders=(curl swaks snail)
[ -n "$korvex" ] && senders=(korvex "${senders[@]}")

declare -A kwall
printf '\n%-6s %-7s %10s %10s %10s %10s %12s\n' size sender "wall s" "cpu s" "peak MiB" "MB/s" "time/korvex"
for size in $sizes; do
  nbytes=$(bytes_of "$size")
  file=$work/att-$size.bin
  head -c "$nbytes" /dev/urandom >"$file"
  n=${runs:-$([ "$nbytes" -ge 50000000 ] && echo 3 || echo 5)}
  for s in "${senders[@]}"; do
    "cmd_$s" "$file"
    run_timed "$s-$size" "$n" "${cmd[@]}" || continue
    read -r wall cpu peak <<<"$(summary "$s-$size")"
    [ "$s" = korvex ] && kwall[$size]=$wall
    mbs=$(awk -v b="$nbytes" -v w="$wall" 'BEGIN {printf "%.1f", (w > 0 ? b / 1048576 / w : 0)}')
    ratio=-
    [ -n "${kwall[$size]:-}" ] && ratio=$(awk -v w="$wall" -v k="${kwall[$size]}" 'BEGIN {printf "%.2fx", (k > 0 ? w / k : 0)}')
    printf '%-6s %-7s %10.3f %10.3f %10.2f %10s %12s\n' "$size" "$s" "$wall" "$cpu" "$(awk -v k="$peak" 'BEGIN {print k / 1024}')" "$mbs" "$ratio"
  done
done

# --- lower bounds for the largest size ---------------------------------------
big=$(for s in $sizes; do echo "$(bytes_of "$s") $s"; done | sort -n | tail -1 | cut -d' ' -f2)
bigfile=$work/att-$big.bin
echo
echo "lower bounds for $big:"
run_log=/dev/null run_timed lb-base64 3 base64 -w 76 "$bigfile"
read -r lb64 _ _ <<<"$(summary lb-base64)"
# A ready-made message as large as the one korvex sends: headers, base64 lines.
msg=$work/ready.msg
{ printf 'Subject: bench\r\nMIME-Version: 1.0\r\n\r\n'; base64 -w 76 "$bigfile" | sed 's/$/\r/'; } >"$msg"
run_timed lb-stream 3 "$sink" send --port "$port" --file "$msg"
read -r lbstream _ _ <<<"$(summary lb-stream)"
printf '  base64 of the file (coreutils)     %.3f s\n' "$lb64"
printf '  ready-made message into the sink   %.3f s\n' "$lbstream"
lbsum=$(awk -v a="$lb64" -v b="$lbstream" 'BEGIN {printf "%.3f", a + b}')
printf '  sum                                %s s\n' "$lbsum"

# --- plain one-line message --------------------------------------------------
echo
echo "plain one-line message (20 runs each):"
printf 'From: %s\r\nTo: %s\r\nSubject: bench\r\n\r\nhello\r\n' "$from" "$to" >"$work/plain.msg"
plain_korvex=("$korvex" /SMTP:127.0.0.1 "/PORT:$port" "/FROM:$from" "/TO:$to" /SUBJECT:bench /BODYT:hello)
plain_curl=(curl -sS "smtp://127.0.0.1:$port" --mail-from "$from" --mail-rcpt "$to" -T "$work/plain.msg")
plain=(curl)
[ -n "$korvex" ] && plain=(korvex curl)
for s in "${plain[@]}"; do
  declare -n pcmd="plain_$s"
  run_timed "plain-$s" 20 "${pcmd[@]}" || continue
  unset -n pcmd
  read -r wall cpu peak <<<"$(summary "plain-$s")"
  slowest=$(cut -d' ' -f1 "$work/plain-$s.t" | maxof)
  printf '  %-7s median %.4f s, slowest %.4f s, cpu %.4f s, peak %.2f MiB\n' "$s" "$wall" "$slowest" "$cpu" "$(awk -v k="$peak" 'BEGIN {print k / 1024}')"
done

# --- targets -----------------------------------------------------------------
[ -n "$korvex" ] || exit 0
echo
echo "targets:"
verdict() { if awk "BEGIN {exit !($1)}"; then echo "met"; else echo "MISSED"; fi; }
kbig=${kwall[$big]}
fastest=$(for s in curl swaks snail; do [ -f "$work/$s-$big.t" ] && summary "$s-$big" | cut -d' ' -f1; done | sort -g | head -1)
printf '  %s: korvex %s s, fastest peer %s s (%.1fx; target >= 5x): %s\n' "$big" "$kbig" "$fastest" \
  "$(awk -v a="$fastest" -v b="$kbig" 'BEGIN {print a / b}')" "$(verdict "$fastest >= 5 * $kbig")"
printf '  %s: korvex %s s vs lower bounds %s s (%.2fx; target <= 1.3x): %s\n' "$big" "$kbig" "$lbsum" \
  "$(awk -v a="$kbig" -v b="$lbsum" 'BEGIN {print a / b}')" "$(verdict "$kbig <= 1.3 * $lbsum")"
peakmax=$(for size in $sizes; do summary "korvex-$size" | cut -d' ' -f3; done | maxof)
printf '  peak memory at every size: %.2f MiB (target <= 5 MiB): %s\n' "$(awk -v k="$peakmax" 'BEGIN {print k / 1024}')" \
  "$(verdict "$peakmax <= 5120")"
kplain=$(summary plain-korvex | cut -d' ' -f1)
cplain=$(summary plain-curl | cut -d' ' -f1)
kslow=$(cut -d' ' -f1 "$work/plain-korvex.t" | maxof)
printf '  plain message: korvex %s s vs curl %s s (target: no slower): %s\n' "$kplain" "$cplain" "$(verdict "$kplain <= $cplain")"
printf '  plain message: slowest korvex run %s s (target: never a 40 ms stall): %s\n' "$kslow" "$(verdict "$kslow < 0.040")"
