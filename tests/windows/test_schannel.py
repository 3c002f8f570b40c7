#!/usr/bin/python3
"""The Schannel TLS client (through korvex_tlsprobe.exe under wine) against
the tests' TLS peer (tests/support/tls_echo_server.py, in a thread here) on
loopback with throw-away certificates. Each failure must read exactly as
the portable wording has it; with KORVEX_TLSPROBE_LINUX (the same probe
built on Linux, OpenSSL through korvex-tls.so) the Linux line for the same
case must be the same, word for word.

Environment: KORVEX_TLSPROBE, WINE, optionally KORVEX_TLSPROBE_LINUX.
"""
import datetime
import hashlib
import os
import shutil
import ssl
import subprocess
import tempfile
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_run  # noqa: E402
from tls_echo_server import TlsPeer  # noqa: E402

# TlsFailure, in declaration order.
OTHER, HOST_MISMATCH, EXPIRED, SELF_SIGNED, UNKNOWN_ISSUER, PIN_MISMATCH, NOT_TLS, CLOSED, TIMED_OUT, BAD_OPTIONS, \
    EARLY_DATA = range(11)


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True)


def make_certificates(d):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "3650", "-subj", "/CN=KORVEX Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", cwd=d)
    with open(os.path.join(d, "ok.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nextendedKeyUsage=serverAuth\n")
    with open(os.path.join(d, "bad.ext"), "w") as f:
        f.write("subjectAltName=DNS:wrong.example\nextendedKeyUsage=serverAuth\n")
    for out, ext, days in (("server.crt", "ok.ext", "825"), ("wronghost.crt", "bad.ext", "825"),
                           ("expired.crt", "ok.ext", "-1")):
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", days, "-extfile", ext, "-out", out, cwd=d)
    openssl("req", "-x509", *ec, "-keyout", "self.key", "-out", "self.crt", "-days", "30", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", cwd=d)
    with open(os.path.join(d, "empty.pem"), "w") as f:
        f.write("no certificates here\n")


def sha256_hex(cert_path):
    with open(cert_path) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return hashlib.sha256(der).hexdigest()


def colons(hex_digits):
    return ":".join(hex_digits[i:i + 2] for i in range(0, len(hex_digits), 2)).upper()


def not_after(cert_path):
    """notAfter as the wording has it: "2026-12-13 09:09:19 UTC"."""
    out = subprocess.run(["openssl", "x509", "-noout", "-enddate", "-in", cert_path], check=True,
                         capture_output=True, text=True).stdout.strip()
    when = datetime.datetime.strptime(out.split("=", 1)[1], "%b %d %H:%M:%S %Y %Z")
    return when.strftime("%Y-%m-%d %H:%M:%S UTC")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def probe(host, port, *options):
    run = process_run.run([os.environ["WINE"], os.environ["KORVEX_TLSPROBE"], host, str(port)] + list(options),
                          env=dict(os.environ, WINEDEBUG="-all"), limit=120)
    if run.hung:
        raise AssertionError("korvex_tlsprobe.exe did not end within its limit")
    return run.out.decode("utf-8", "replace")


def linux_probe(host, port, *options):
    """The same probe on Linux, paths given as they are (not as Z:...)."""
    linux_options = [o.replace("Z:", "").replace("\\", "/") for o in options]
    p = subprocess.run([os.environ["KORVEX_TLSPROBE_LINUX"], host, str(port)] + linux_options,
                       capture_output=True, timeout=120)
    return p.stdout.decode("utf-8", "replace")


class SchannelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="korvex-tls-")
        make_certificates(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_case(self, mode, cert, host, *options):
        key = self.path("self.key" if cert == "self.crt" else "server.key") if cert else None
        peer = TlsPeer(mode, self.path(cert) if cert else None, key)
        try:
            return probe(host, peer.port, *options), peer
        finally:
            peer.close()

    def test_trusted_sessions_carry_data(self):
        ca = "ca=" + windows_path(self.path("ca.crt"))
        pin = "pin=" + sha256_hex(self.path("self.crt"))
        cases = [
            ("CA file, DNS name", "server.crt", "localhost", [ca], ["localhost"]),
            ("CA file, IP literal: no SNI", "server.crt", "127.0.0.1", [ca], [None]),
            ("self-signed server as its own anchor", "self.crt", "localhost", ["ca=" + windows_path(self.path("self.crt"))],
             ["localhost"]),
            ("pin replaces chain and name", "self.crt", "127.0.0.1", [pin], [None]),
            ("pin written with colons in upper case", "self.crt", "localhost",
             ["pin=" + ":".join(sha256_hex(self.path("self.crt"))[i:i + 2] for i in range(0, 64, 2)).upper()],
             ["localhost"]),
            ("trailing dot of the name", "server.crt", "localhost", [ca, "name=localhost."], ["localhost"]),
            ("insecure skips every check", "wronghost.crt", "localhost", ["insecure"], ["localhost"]),
        ]
        for name, cert, host, options, sni in cases:
            with self.subTest(name):
                out, peer = self.run_case("tls", cert, host, *options)
                self.assertTrue(out.startswith("OK TLSv1."), out)
                self.assertIn("REPLY PING\r\n", out)
                self.assertEqual(peer.sni, sni)
        out, _ = self.run_case("tls", "server.crt", "localhost", ca)
        self.assertIn(" localhost 127.0.0.1 ::1", out.splitlines()[0])

    def test_failures_read_the_same_as_on_linux(self):
        ca = "ca=" + windows_path(self.path("ca.crt"))
        self_sha = sha256_hex(self.path("self.crt"))
        server_sha = sha256_hex(self.path("server.crt"))
        empty = windows_path(self.path("empty.pem"))
        cases = [
            ("name not in the certificate", "tls", "wronghost.crt", "localhost", [ca], HOST_MISMATCH,
             "the certificate is valid for wrong.example, not localhost"),
            ("IP literal not in the certificate", "tls", "wronghost.crt", "127.0.0.1", [ca], HOST_MISMATCH,
             "the certificate is valid for wrong.example, not 127.0.0.1"),
            ("expired", "tls", "expired.crt", "localhost", [ca], EXPIRED,
             "the certificate expired on " + not_after(self.path("expired.crt"))),
            ("self-signed, not an anchor", "tls", "self.crt", "localhost", [ca], SELF_SIGNED,
             "the certificate is self-signed (SHA-256 fingerprint %s)" % colons(self_sha)),
            ("issuer unknown to the system store", "tls", "server.crt", "localhost", [], UNKNOWN_ISSUER,
             "the certificate is issued by CN=KORVEX Test CA, which is not a trusted authority"),
            ("wrong pin", "tls", "server.crt", "localhost", ["pin=" + "0" * 64], PIN_MISMATCH,
             "the server's certificate has the SHA-256 fingerprint %s, not the pinned %s"
             % (colons(server_sha), colons("0" * 64))),
            ("plain SMTP greeting", "plain", None, "localhost", [ca], NOT_TLS,
             'the server answered in plain text, not TLS ("220 plain.example ESMTP")'),
            ("closed at once", "close", None, "localhost", [ca], CLOSED,
             "the server closed the connection during the TLS handshake"),
            ("silent server", "silent", None, "localhost", [ca, "timeout=500"], TIMED_OUT,
             "the server did not answer the TLS handshake in time"),
            ("pin that is not a SHA-256", "close", None, "localhost", ["pin=abc"], BAD_OPTIONS,
             "the pinned fingerprint abc is not a SHA-256 (64 hexadecimal digits)"),
            ("CA file without certificates", "close", None, "localhost", ["ca=" + empty], BAD_OPTIONS,
             "the CA file %s holds no PEM certificate" % empty),
        ]
        linux = os.environ.get("KORVEX_TLSPROBE_LINUX")
        for name, mode, cert, host, options, kind, words in cases:
            with self.subTest(name):
                out, _ = self.run_case(mode, cert, host, *options)
                self.assertEqual(out.splitlines()[0] if out else out, "FAIL %d %s" % (kind, words))
                if linux:
                    key = self.path("self.key" if cert == "self.crt" else "server.key") if cert else None
                    peer = TlsPeer(mode, self.path(cert) if cert else None, key)
                    try:
                        linux_out = linux_probe(host, peer.port, *options)
                    finally:
                        peer.close()
                    self.assertEqual(linux_out.splitlines()[0].replace(self.path("empty.pem"), empty),
                                     "FAIL %d %s" % (kind, words))


if __name__ == "__main__":
    unittest.main(verbosity=2)
