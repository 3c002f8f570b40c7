#!/usr/bin/env bash
# The Debian package's pass: builds and lints it (scripts/build-deb.sh);
# then, as root or with sudo, installs it with apt-get, sends over STARTTLS
# with a login from the installed /usr/bin/korvex to aiosmtpd on loopback
# (throw-away certificates), checks that the TLS module it loaded is the
# installed one, and removes the package again. Quiet unless it fails.
#
#   bash scripts/test-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/build-deb.sh >/dev/null
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo=sudo; else
    echo "Debian package: built and linted; installing it needs root or sudo, skipped"
    exit 0
  fi
fi

work=$(mktemp -d)
server_pid=""
installed=0
log="$work/log"
cleanup() {
  if [ -n "$server_pid" ]; then
    exec {server_in}>&-
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "$installed" -eq 1 ]; then $sudo apt-get remove -y -q korvex >>"$log" 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  cat "$log" >&2
  echo "Debian package: $*" >&2
  exit 1
}

. scripts/deps.sh
korvex_apt $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$root"/build-deb/korvex_*_amd64.deb \
  >"$log" 2>&1 || fail "apt-get install failed"
installed=1
[ "$(command -v korvex)" = /usr/bin/korvex ] || fail "korvex is not /usr/bin/korvex on PATH"
# The dynamic loader names each library it initialises: the TLS module must
# be the installed one, not the build folder's.
LD_DEBUG=files /usr/bin/korvex /VERSION >"$work/version" 2>"$work/loader" ||
  fail "korvex /VERSION failed: $(cat "$work/version")"
grep -q "^TLS: OpenSSL" "$work/version" || fail "korvex /VERSION names no TLS engine: $(cat "$work/version")"
# (The program names it through its own folder: /usr/bin/../lib/korvex/.)
grep -qE "calling init: /usr/(bin/\.\./)?lib/korvex/korvex-tls\.so$" "$work/loader" ||
  fail "/usr/bin/korvex did not load /usr/lib/korvex/korvex-tls.so: $(grep 'calling init' "$work/loader")"

bash tests/support/make_test_certs.sh "$work/certs"
mkfifo "$work/server.in" "$work/server.out"
/usr/bin/python3 tests/support/aiosmtpd_peer.py --mode starttls --cert "$work/certs/server.crt" \
  --key "$work/certs/server.key" --user bob@example.org --secret "deb pw" --spool "$work/spool" \
  <"$work/server.in" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
exec {server_in}>"$work/server.in" {server_out}<"$work/server.out"
port=""
read -r -t 20 port <&"$server_out" || true
[ -n "$port" ] || fail "aiosmtpd did not start: $(cat "$work/server.log")"

(cd "$work" && env -i PATH=/usr/bin:/bin KX_DEB_SECRET="deb pw" korvex /SMTP:localhost "/PORT:$port" \
   /TLS:STARTTLS "/CACERT:$work/certs/ca.crt" /USER:bob@example.org /SECRET:env:KX_DEB_SECRET \
   /FROM:sender@example.com /TO:alice@example.org "/SUBJECT:From the package" "/BODYT:Installed korvex" \
   </dev/null) >>"$log" 2>&1 || fail "the installed korvex did not send"
grep -q "Installed korvex" "$work/spool/1.eml" 2>/dev/null || fail "aiosmtpd received no message"

$sudo apt-get remove -y -q korvex >>"$log" 2>&1 || fail "apt-get remove failed"
installed=0
[ ! -e /usr/bin/korvex ] || fail "/usr/bin/korvex is still there after apt-get remove"
echo "Debian package: built, linted, installed, sent over STARTTLS with a login, removed"
