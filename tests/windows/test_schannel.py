#!/usr/bin/python3
"""The Schannel TLS client (through korvex_tlsprobe.exe under wine) against
the tests' TLS peer (tests/support/tls_echo_server.py, in a thread here) on
loopback with throw-away certificates.

Environment: KORVEX_TLSPROBE, WINE.
"""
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
OTHER, HOST_MISMATCH, EXPIRED, SELF_SIGNED, UNKNOWN_ISSUER, PIN_MISMATCH, NOT_TLS, CLOSED, TIMED_OUT, BAD_OPTIONS = \
    range(10)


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


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def probe(host, port, *options):
    run = process_run.run([os.environ["WINE"], os.environ["KORVEX_TLSPROBE"], host, str(port)] + list(options),
                          env=dict(os.environ, WINEDEBUG="-all"), limit=120)
    if run.hung:
        raise AssertionError("korvex_tlsprobe.exe did not end within its limit")
    return run.out.decode("utf-8", "replace")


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

    def test_failures_have_their_kind(self):
        ca = "ca=" + windows_path(self.path("ca.crt"))
        cases = [
            ("name not in the certificate", "tls", "wronghost.crt", "localhost", [ca], HOST_MISMATCH,
             "wrong.example"),
            ("IP literal not in the certificate", "tls", "wronghost.crt", "127.0.0.1", [ca], HOST_MISMATCH,
             "127.0.0.1"),
            ("expired", "tls", "expired.crt", "localhost", [ca], EXPIRED, "not after"),
            ("self-signed, not an anchor", "tls", "self.crt", "localhost", [ca], SELF_SIGNED,
             sha256_hex(self.path("self.crt"))),
            ("issuer unknown to the Windows store", "tls", "server.crt", "localhost", [], UNKNOWN_ISSUER,
             "KORVEX Test CA"),
            ("wrong pin", "tls", "server.crt", "localhost", ["pin=" + "0" * 64], PIN_MISMATCH, "0" * 64),
            ("plain SMTP greeting", "plain", None, "localhost", [ca], NOT_TLS, "plain text"),
            ("closed at once", "close", None, "localhost", [ca], CLOSED, "closed"),
            ("silent server", "silent", None, "localhost", [ca, "timeout=500"], TIMED_OUT, "timed out"),
            ("pin that is not a SHA-256", "close", None, "localhost", ["pin=abc"], BAD_OPTIONS,
             "64 hexadecimal"),
            ("CA file without certificates", "close", None, "localhost", ["ca=" + windows_path(self.path("empty.pem"))],
             BAD_OPTIONS, "no certificate"),
        ]
        for name, mode, cert, host, options, kind, words in cases:
            with self.subTest(name):
                out, _ = self.run_case(mode, cert, host, *options)
                self.assertTrue(out.startswith("FAIL %d " % kind), out)
                self.assertIn(words, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
