#!/usr/bin/env bash
# Makes throw-away certificates for TLS tests (EC P-256, with the openssl
# command). Never commit what it writes.
#
#   make_test_certs.sh DIR
#
# Writes into DIR (created when missing):
#   ca.crt, ca.key         a test CA ("KORVEX Test CA"), the trust anchor to pass
#   server.crt, server.key valid for DNS:localhost, IP:127.0.0.1, IP:::1, issued by ca
#   wronghost.crt          valid only for DNS:wrong.example, issued by ca
#   expired.crt            like server.crt, but expired yesterday
#   self.crt, self.key     self-signed, for DNS:localhost, IP:127.0.0.1
#   other-ca.crt           a second CA ("KORVEX Other CA") that nobody trusts
#   unknown.crt            like server.crt, but issued by other-ca
#   wildcard.crt           valid for DNS:*.wild.example and DNS:w*.part.example
#                          (a partial wildcard, which RFC 6125 lets clients refuse)
# Every certificate without a key of its own uses server.key.
#
# Idempotent and safe to run concurrently (a lock beside DIR): when
# DIR/wildcard.crt exists it does nothing; otherwise it builds everything in
# a fresh directory beside DIR and puts that in place of DIR.
# Leaves DIR.lock beside DIR. Prints nothing on success.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$(realpath -m "$1")
marker=wildcard.crt
[ -f "$dir/$marker" ] && exit 0

parent=$(dirname "$dir")
mkdir -p "$parent"
exec 9>"$dir.lock"
flock 9
[ -f "$dir/$marker" ] && exit 0
tmp=$(mktemp -d "$parent/.certs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
ca_ext=(-addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
{
  openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.crt -days 3650 -subj "/CN=KORVEX Test CA" "${ca_ext[@]}"
  openssl req -x509 "${ec[@]}" -keyout other-ca.key -out other-ca.crt -days 3650 -subj "/CN=KORVEX Other CA" "${ca_ext[@]}"
  openssl req "${ec[@]}" -keyout server.key -out server.csr -subj "/CN=localhost"
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nextendedKeyUsage=serverAuth\n' >ok.ext
  printf 'subjectAltName=DNS:wrong.example\nextendedKeyUsage=serverAuth\n' >bad.ext
  printf 'subjectAltName=DNS:*.wild.example,DNS:w*.part.example\nextendedKeyUsage=serverAuth\n' >wild.ext
  sign() {  # sign CA DAYS EXTFILE OUT
    openssl x509 -req -in server.csr -CA "$1.crt" -CAkey "$1.key" -CAcreateserial -days "$2" -extfile "$3" -out "$4"
  }
  sign ca 825 ok.ext server.crt
  sign ca 825 bad.ext wronghost.crt
  sign ca 825 wild.ext wildcard.crt
  # -days -1: notAfter is yesterday.
  sign ca -1 ok.ext expired.crt
  sign other-ca 825 ok.ext unknown.crt
  openssl req -x509 "${ec[@]}" -keyout self.key -out self.crt -days 30 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
} >log 2>&1 || { cat log >&2; exit 1; }
rm -f server.csr ok.ext bad.ext wild.ext ./*.srl log other-ca.key
chmod 600 ./*.key
chmod 755 "$tmp"

rm -rf "$dir"
mv -T "$tmp" "$dir"
