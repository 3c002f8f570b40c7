#!/usr/bin/env bash
# Sends one sample message with the program to a local test server and shows
# what happened: installs what the demo needs when it is missing (waiting
# for apt's lock when another install runs), builds build-demo/korvex,
# starts an aiosmtpd server on a free loopback port, sends a message with a
# subject, a body file and an attachment, prints the program's output and
# the message as the server received it, and stops the server. The output
# of apt and the build is shown only when they fail.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
korvex_install_demo_deps
korvex_ccache

echo "== Building"
log=$(mktemp)
if ! { cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKORVEX_BENCH=OFF \
         "${korvex_cmake_ccache[@]}" &&
       cmake --build build-demo -j"$(nproc)" --target korvex; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "the build failed" >&2
  exit 1
fi
rm -f "$log"
echo "build-demo/korvex is ready"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    # The server ends when its standard input closes.
    exec {server_in}>&-
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The sample: a body file (one line starts with a dot, one is long enough to
# be wrapped) and a small binary attachment.
cat >"$work/body.txt" <<'TEXT'
Hello Alice,

this message was sent by the KORVEX demo. The attached file holds every
byte value from 0 to 255, so you can check that it arrived unchanged.
.A line that starts with a dot survives the SMTP transparency rule, and a line as long as this one, which goes on well past the width of the text box that holds the body, is broken at word boundaries.

Regards,
the sender
TEXT
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4)' >"$work/sample.bin"

echo
echo "== Starting aiosmtpd on a free loopback port"
# Its standard input and output are pipes of this script: it ends when its
# input closes, and the first line it prints is its port.
mkfifo "$work/server.in" "$work/server.out"
/usr/bin/python3 tests/support/aiosmtpd_peer.py --spool "$work/spool" \
  <"$work/server.in" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
exec {server_in}>"$work/server.in" {server_out}<"$work/server.out"
port=""
read -r -t 20 port <&"$server_out" || true
[ -n "$port" ] || { echo "the server did not start:"; cat "$work/server.log"; exit 1; }
echo "listening on 127.0.0.1:$port"

args=(/SMTP:127.0.0.1 "/PORT:$port" /FROM:sender@example.com
      "/TO:alice@example.org,bob@example.org" "/SUBJECT:KORVEX demo message"
      "/BODYF:$work/body.txt" "/ATTACH:$work/sample.bin")
echo
echo "== Running: build-demo/korvex ${args[*]}"
status=0
build-demo/korvex "${args[@]}" || status=$?
echo "(exit status $status)"

echo
message="$work/spool/1.eml"
if [ ! -f "$message" ]; then
  echo "== The server received no message"
  exit 1
fi
echo "== The message as the server received it (envelope: $(paste -sd';' "$work/spool/1.env"))"
tr -d '\r' <"$message"

echo
echo "== Checking the attachment with Python's own MIME parser"
/usr/bin/python3 tests/support/mime_reader.py "$message" "$work/parts"
tail -n +2 "$work/parts/parts.txt" | cut -f2-5 | sed 's/^/  part: /'
attached="$(awk -F'\t' 'NR > 1 && $5 == "sample.bin" {print $1}' "$work/parts/parts.txt")"
if [ -n "$attached" ] && cmp -s "$work/sample.bin" "$work/parts/$attached.bin"; then
  echo "  sample.bin arrived intact ($(wc -c <"$work/sample.bin") bytes)"
else
  echo "  sample.bin did NOT arrive intact"
  exit 1
fi
exit "$status"
