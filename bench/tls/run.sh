#!/usr/bin/env bash
# TLS benchmarks against loopback sinks (bench/sink, which speaks implicit
# TLS with throw-away certificates from tests/support/make_test_certs.sh):
#
#  (0) the TLS channel alone: 100 MiB through it and through the plain
#      socket channel (bench/tls/TlsThroughput.cpp).
#  (a) one message with a 100 MB random attachment over implicit TLS
#      (RFC 8314): korvex, curl (smtps) and s-nail (smtps), beside korvex's
#      plain send of the same file; median wall time, CPU time and peak
#      resident memory of the sending process (wait4 rusage, as
#      /usr/bin/time -v reports it), and korvex's targets: over TLS within
#      1.5x of its own plain send, peak memory under 6 MiB.
#  (b) one message to 100 recipients over implicit TLS through a proxy that
#      delays each direction by 20 ms (40 ms per round trip), to a sink that
#      offers PIPELINING (RFC 2920): korvex and curl, wall time and the round
#      trips that time amounts to.
#
#   bash bench/tls/run.sh [--build DIR] [--bytes N] [--runs N] [--rcpts N] [--delay-ms N] [--peers-only|--korvex-only]
#
# --korvex-only leaves curl and s-nail out (they take minutes per run), for
# repeating korvex's own plain/TLS pair quickly.
#
# Needs root or sudo for apt-get when curl or s-nail is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build
bytes=$((100 * 1024 * 1024))
runs=3
rcpts=100
delay=20
peers_only=""
korvex_only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --rcpts) rcpts=$2; shift 2 ;;
    --delay-ms) delay=$2; shift 2 ;;
    --peers-only) peers_only=1; shift ;;
    --korvex-only) korvex_only=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--bytes N] [--runs N] [--rcpts N] [--delay-ms N] [--peers-only|--korvex-only]" >&2; exit 2 ;;
  esac
done

# --- tools -------------------------------------------------------------------
. scripts/deps.sh
korvex_install_deps
peer_pkgs=(curl s-nail)
[ -n "$korvex_only" ] && peer_pkgs=()
missing=()
for p in "${peer_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
python=/usr/bin/python3

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target korvex_sink korvex_tls_throughput >/dev/null 2>&1; then
  echo "cannot build korvex_sink in $build (configure it with -DKORVEX_BENCH=ON)" >&2
  exit 1
fi
sink=$build/bench/korvex_sink
korvex=""
if [ -n "$peers_only" ]; then
  :
elif cmake --build "$build" -j"$(nproc)" --target korvex >/dev/null 2>&1 && [ -x "$build/korvex" ]; then
  korvex=$build/korvex
else
  echo "note: $build/korvex could not be built; measuring the peers only" >&2
fi

# --- work area, certificates, sinks, proxy -----------------------------------
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
certs=$work/certs
bash tests/support/make_test_certs.sh "$certs"
ca=$certs/ca.crt

# start_bg NAME CMD...: runs CMD in the background and sets $port to the
# first line it prints (the port it listens on).
start_bg() {
  local name=$1; shift
  "$@" >"$work/$name.port" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$name.port" ] && break; sleep 0.05; done
  port=$(head -1 "$work/$name.port")
  [ -n "$port" ] || { echo "$name did not start:" >&2; cat "$work/$name.err" >&2; exit 1; }
}
start_bg plain-sink "$sink" serve
plain_port=$port
start_bg tls-sink "$sink" serve --tls "$certs/server.crt" "$certs/server.key" --pipelining
tls_port=$port
start_bg proxy "$python" bench/tls/delay_proxy.py "$tls_port" "$delay"
proxy_port=$port
echo "sinks on 127.0.0.1: plain $plain_port, implicit TLS $tls_port; ${delay} ms proxy to it on $proxy_port"

echo
echo "(0) the channels alone, 100 MiB in 64 KiB sends:"
"$build/bench/korvex_tls_throughput" "$certs" 100 65536 | sed 's/^/  /'

median() { sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else printf "%.4f\n", (a[NR/2]+a[NR/2+1])/2}'; }
maxof() { sort -g | tail -1; }

# run_timed NAME RUNS CMD...: appends "wall cpu peak_kib" per run to $work/NAME.t
run_timed() {
  local name=$1 n=$2; shift 2
  : >"$work/$name.t"
  for _ in $(seq "$n"); do
    if ! "$sink" run "$work/$name.log" -- "$@" >>"$work/$name.t"; then
      echo "  $name failed:" >&2; tail -5 "$work/$name.log" >&2
      rm -f "$work/$name.t"
      return 1
    fi
  done
}
summary() {  # NAME -> "wall cpu peak_kib"
  local f=$work/$1.t
  echo "$(cut -d' ' -f1 "$f" | median) $(cut -d' ' -f2 "$f" | median) $(cut -d' ' -f3 "$f" | maxof)"
}

from=bench@example.com
to=sink@example.com

# --- (a) a large attachment over implicit TLS --------------------------------
file=$work/attachment.bin
head -c "$bytes" /dev/urandom >"$file"

cmd_korvex_plain() { cmd=("$korvex" /SMTP:127.0.0.1 "/PORT:$plain_port" "/FROM:$from" "/TO:$to" /SUBJECT:bench /BODYT:hello "/ATTACH:$file"); }
cmd_korvex_tls() {
  cmd=("$korvex" /SMTP:localhost "/PORT:$tls_port" /TLS:IMPLICIT "/CACERT:$ca" "/FROM:$from" "/TO:$to"
       /SUBJECT:bench /BODYT:hello "/ATTACH:$file")
}
cmd_curl_tls() {
  cmd=(curl -sS --cacert "$ca" "smtps://localhost:$tls_port" --mail-from "$from" --mail-rcpt "$to"
       -H "Subject: bench" -F '=hello;type=text/plain' -F "file=@$file;encoder=base64")
}
cmd_snail_tls() {
  cmd=(s-nail -n -S v15-compat -S "mta=smtps://localhost:$tls_port" -S smtp-auth=none -S hostname=localhost
       -S "tls-ca-file=$ca" -S tls-ca-no-defaults -S tls-verify=strict -S sendwait
       -r "$from" -s bench -a "$file" "$to")
}

senders=(curl_tls snail_tls)
[ -n "$korvex_only" ] && senders=()
[ -n "$korvex" ] && senders=(korvex_plain korvex_tls "${senders[@]}")
echo
echo "(a) $((bytes / 1048576)) MiB attachment, median of $runs runs:"
printf '%-14s %10s %10s %10s %14s\n' sender "wall s" "cpu s" "peak MiB" "time/plain"
for s in "${senders[@]}"; do
  "cmd_$s"
  run_timed "$s" "$runs" "${cmd[@]}" || continue
  read -r wall cpu peak <<<"$(summary "$s")"
  ratio=-
  if [ -f "$work/korvex_plain.t" ]; then
    kplain=$(summary korvex_plain | cut -d' ' -f1)
    ratio=$(awk -v w="$wall" -v k="$kplain" 'BEGIN {printf "%.2fx", (k > 0 ? w / k : 0)}')
  fi
  printf '%-14s %10.3f %10.3f %10.2f %14s\n' "$s" "$wall" "$cpu" "$(awk -v k="$peak" 'BEGIN {print k / 1024}')" "$ratio"
done

# --- (b) many recipients over a slow link -------------------------------------
echo
echo "(b) $rcpts recipients over implicit TLS, ${delay} ms each way (median of $runs runs):"
to_list=""
rcpt_args=()
for i in $(seq "$rcpts"); do
  to_list+="${to_list:+,}r$i@example.com"
  rcpt_args+=(--mail-rcpt "r$i@example.com")
done
printf 'Subject: bench\r\n\r\nhello\r\n' >"$work/small.msg"
cmd_korvex_rcpts() {
  cmd=("$korvex" /SMTP:localhost "/PORT:$proxy_port" /TLS:IMPLICIT "/CACERT:$ca" "/FROM:$from" "/TO:$to_list"
       /SUBJECT:bench /BODYT:hello)
}
cmd_curl_rcpts() {
  cmd=(curl -sS --cacert "$ca" "smtps://localhost:$proxy_port" --mail-from "$from" "${rcpt_args[@]}"
       -T "$work/small.msg")
}
rsenders=(curl_rcpts)
[ -n "$korvex_only" ] && rsenders=()
[ -n "$korvex" ] && rsenders=(korvex_rcpts "${rsenders[@]}")
printf '%-14s %10s %14s\n' sender "wall s" "round trips"
for s in "${rsenders[@]}"; do
  "cmd_$s"
  run_timed "$s" "$runs" "${cmd[@]}" || continue
  read -r wall _ _ <<<"$(summary "$s")"
  printf '%-14s %10.3f %14.1f\n' "$s" "$wall" "$(awk -v w="$wall" -v d="$delay" 'BEGIN {print w * 1000 / (2 * d)}')"
done

# --- targets -----------------------------------------------------------------
[ -f "$work/korvex_tls.t" ] && [ -f "$work/korvex_plain.t" ] || exit 0
echo
echo "targets:"
verdict() { if awk "BEGIN {exit !($1)}"; then echo "met"; else echo "MISSED"; fi; }
read -r ktls _ kpeak <<<"$(summary korvex_tls)"
kplain=$(summary korvex_plain | cut -d' ' -f1)
printf '  TLS send %s s vs plain %s s (%.2fx; target <= 1.5x): %s\n' "$ktls" "$kplain" \
  "$(awk -v a="$ktls" -v b="$kplain" 'BEGIN {print a / b}')" "$(verdict "$ktls <= 1.5 * $kplain")"
printf '  TLS send peak memory %.2f MiB (target < 6 MiB): %s\n' "$(awk -v k="$kpeak" 'BEGIN {print k / 1024}')" \
  "$(verdict "$kpeak < 6144")"
if [ -f "$work/korvex_rcpts.t" ]; then
  kr=$(summary korvex_rcpts | cut -d' ' -f1)
  printf '  %s recipients: %s s = %.1f round trips (target: a handful, <= 10): %s\n' "$rcpts" "$kr" \
    "$(awk -v w="$kr" -v d="$delay" 'BEGIN {print w * 1000 / (2 * d)}')" "$(verdict "$kr * 1000 / (2 * $delay) <= 10")"
fi
