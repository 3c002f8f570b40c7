#!/usr/bin/python3
"""korvex.exe under wine against aiosmtpd on loopback.

Every run goes through korvex_rawlaunch, which hands korvex.exe exactly the
command line written here, so the quotes and backslashes are the ones a user
types in cmd.exe. When KORVEX_LINUX_BIN names the Linux build, the console
output of each run is compared with it as well.

The server is tests/support/aiosmtpd_peer.py, run in a thread here (a
refused greeting: tests/support/wire_recorder.py); the programs run
through tests/support/process_run.py. The
TLS cases run it in STARTTLS and implicit-TLS mode with throw-away
certificates from tests/support/make_test_certs.sh; the login secret reaches
korvex.exe through the environment of the wine process only.

Environment: KORVEX_EXE, KORVEX_RAWLAUNCH (Windows programs), WINE (the
wine loader), optional KORVEX_LINUX_BIN.
"""
import base64
import email
import json
import email.policy
import os
import shutil
import subprocess
import tempfile
import sys
import threading
import time
import unittest

SENDER = "alice@example.org"
RECIPIENT = "bob@example.net"
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from aiosmtpd_peer import PeerThread  # noqa: E402
import process_run  # noqa: E402
from wire_recorder import WireRecorder  # noqa: E402


def windows_path(path):
    """The path of a Linux file as wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def finished(run, what):
    if run.hung:
        raise AssertionError("%s did not end within its limit" % what)
    return run


def run_windows(words, tz=None, limit=120, extra_env=None):
    """korvex.exe with the command line 'korvex.exe ' + words (UTF-8)."""
    env = dict(os.environ, WINEDEBUG="-all")
    if tz:
        env["TZ"] = tz
    env.update(extra_env or {})
    with tempfile.NamedTemporaryFile("wb", suffix=".cmdline", delete=False) as f:
        f.write(("korvex.exe " + words).encode("utf-8"))
        line_file = f.name
    try:
        run = process_run.run([os.environ["WINE"], os.environ["KORVEX_RAWLAUNCH"],
                               windows_path(os.environ["KORVEX_EXE"]), windows_path(line_file)], env=env, limit=limit)
    finally:
        os.unlink(line_file)
    return finished(run, "korvex.exe")


def run_linux(argv, limit=120):
    run = process_run.run([os.environ["KORVEX_LINUX_BIN"]] + argv, env=dict(os.environ, LC_ALL="C.UTF-8"), limit=limit)
    return finished(run, "korvex")


class KorvexExeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PeerThread()
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.server.clear()
        self.dir = tempfile.mkdtemp(prefix="korvex-exe-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def base(self, to=RECIPIENT):
        return "/SMTP:127.0.0.1 /PORT:%d /FROM:%s /TO:%s" % (self.port, SENDER, to)

    def send(self, words, expect_messages=1, **kw):
        run = run_windows(words, **kw)
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertEqual(len(self.server.messages()), expect_messages, run.out)
        # Console lines end in CR LF, never a doubled CR.
        self.assertNotIn(b"\r\r", run.out)
        self.assertEqual(run.out.count(b"\n"), run.out.count(b"\r\n"))
        return run

    def message(self, index=0):
        return email.message_from_bytes(self.server.messages()[index]["data"], policy=email.policy.default)

    def same_console_as_linux(self, run, argv):
        if not os.environ.get("KORVEX_LINUX_BIN"):
            return
        linux = run_linux(argv)
        self.assertEqual(run.status, linux.status)
        self.assertEqual(run.out.decode("utf-8"), linux.out.decode("utf-8"))

    def test_plain_message(self):
        run = self.send(self.base() + ' "/SUBJECT:Hello there" /BODYT:"First line"')
        got = self.server.messages()[0]
        self.assertEqual(got["mail_from"], SENDER)
        self.assertEqual(got["rcpt_tos"], [RECIPIENT])
        m = self.message()
        self.assertEqual(m["Subject"], "Hello there")
        self.assertEqual(m["From"].addresses[0].addr_spec, SENDER)
        self.assertEqual(m["To"].addresses[0].addr_spec, RECIPIENT)
        self.assertIsNone(m["MIME-Version"])
        self.assertEqual(m.get_content().splitlines()[0], "First line")
        self.assertIn(b"Connected.\r\n", run.out)
        self.same_console_as_linux(run, ["/SMTP:127.0.0.1", "/PORT:%d" % self.port, "/FROM:" + SENDER,
                                         "/TO:" + RECIPIENT, "/SUBJECT:Hello there", "/BODYT:First line"])
        self.server.clear()

    def test_attachment_and_quoted_paths_with_spaces(self):
        folder = os.path.join(self.dir, "New Folder")
        os.makedirs(folder)
        payload = bytes(range(256)) * 300 + b"\r\n.\r\nend"
        with open(os.path.join(folder, "picture.jpg"), "wb") as f:
            f.write(payload)
        path = windows_path(os.path.join(folder, "picture.jpg"))
        # The quotes inside the word and around the whole word: both give one
        # argument that keeps its backslashes.
        for form in ('/ATTACH:"%s"' % path, '"/ATTACH:%s"' % path):
            with self.subTest(form=form):
                self.server.clear()
                self.send(self.base() + " /SUBJECT:pic /BODYT:see " + form)
                m = self.message()
                self.assertTrue(m.is_multipart())
                parts = list(m.iter_attachments())
                self.assertEqual(len(parts), 1)
                self.assertEqual(parts[0].get_filename(), "picture.jpg")
                self.assertEqual(parts[0].get_content(), payload)

    def test_refused_recipient(self):
        run = self.send(self.base(to="refused@example.net," + RECIPIENT) + " /SUBJECT:s /BODYT:b")
        self.assertEqual(self.server.messages()[0]["rcpt_tos"], [RECIPIENT])
        self.assertIn(b"refused@example.net", run.out)
        self.same_console_as_linux(run, ["/SMTP:127.0.0.1", "/PORT:%d" % self.port, "/FROM:" + SENDER,
                                         "/TO:refused@example.net," + RECIPIENT, "/SUBJECT:s", "/BODYT:b"])
        self.server.clear()

    def test_refused_greeting(self):
        runs = []
        for runner in ("windows", "linux"):
            if runner == "linux" and not os.environ.get("KORVEX_LINUX_BIN"):
                break
            server = WireRecorder(greeting=b"554 5.3.2 No service for you\r\n")
            argv = ["/SMTP:127.0.0.1", "/PORT:%d" % server.port, "/FROM:" + SENDER, "/TO:" + RECIPIENT,
                    "/SUBJECT:s", "/BODYT:b"]
            run = run_windows(" ".join(argv)) if runner == "windows" else run_linux(argv)
            server.settle()
            server.stop()
            # A refused greeting fails the connect, outside the send frame.
            self.assertEqual(run.status, 1, run.out + run.err)
            self.assertIn(b"EIdSMTPReplyError No service for you\r\n", run.out)
            self.assertEqual(len(server.sessions), 1)
            self.assertNotIn(b"MAIL FROM", server.sessions[0])
            runs.append(run)
        if len(runs) == 2:
            self.assertEqual((runs[0].out, runs[0].err), (runs[1].out, runs[1].err))

    def test_body_file_with_crlf_and_leading_dots(self):
        lines = ["first", ".hidden", ".", "..two", "last"]
        body = os.path.join(self.dir, "body.txt")
        with open(body, "wb") as f:
            f.write("\r\n".join(lines).encode() + b"\r\n")
        self.send(self.base() + " /SUBJECT:dots /BODYF:" + windows_path(body))
        raw = self.server.messages()[0]["data"]
        # The server removed the stuffing: the lines arrive as written, with
        # one CR LF each.
        self.assertNotIn(b"\r\r", raw)
        text = raw.split(b"\r\n\r\n", 1)[1].decode()
        self.assertEqual(text.split("\r\n")[:len(lines)], lines)

    def test_non_ascii_subject_and_file_name(self):
        subject = "Gr\u00fc\u00dfe aus \u65e5\u672c"
        name = "r\u00e9sum\u00e9 \u65e5\u672c.txt"
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(b"contents\r\n")
        path = windows_path(os.path.join(self.dir, name))
        self.send(self.base() + ' "/SUBJECT:%s" /BODYT:b /ATTACH:"%s"' % (subject, path))
        m = self.message()
        self.assertEqual(m["Subject"], subject)
        raw_subject = self.server.messages()[0]["data"].split(b"\r\nSubject: ", 1)[1].split(b"\r\n")[0]
        self.assertTrue(raw_subject.isascii(), raw_subject)
        self.assertIn(b"UTF-8", raw_subject.upper())
        parts = list(m.iter_attachments())
        self.assertEqual(len(parts), 1)
        self.assertEqual(parts[0].get_content(), b"contents\r\n")
        self.assertEqual(parts[0].get_filename(), name)

    def test_date_follows_the_zone_in_force(self):
        # wine takes the zone from TZ; Windows' bias and daylight state reach
        # the Date header's offset.
        for tz, offsets in (("Asia/Kolkata", ("+0530",)), ("America/New_York", ("-0500", "-0400")),
                            ("UTC", ("+0000",))):
            with self.subTest(tz=tz):
                self.server.clear()
                self.send(self.base() + " /SUBJECT:d /BODYT:b", tz=tz)
                date = self.message()["Date"]
                self.assertTrue(str(date).endswith(offsets), date)

    def test_missing_body_file_gives_the_systems_reason(self):
        missing = windows_path(os.path.join(self.dir, "nope", "body.txt"))
        run = run_windows(self.base() + " /SUBJECT:s /BODYF:" + missing)
        self.assertEqual(run.status, 1)
        self.assertIn(('Cannot open file "%s". ' % missing).encode(), run.err)
        self.assertEqual(self.server.messages(), [])


def base64_traces(secret):
    """The base64 runs that appear whenever the secret is encoded inside a
    longer text, whatever its offset: the 4-character groups of the 3-byte
    groups that lie wholly inside the secret, for each of the 3 alignments."""
    traces = []
    for k in range(3):
        encoded = base64.b64encode(b"x" * k + secret + b"yy").decode()
        first, last = (k + 2) // 3, (k + len(secret)) // 3
        if last > first:
            traces.append(encoded[4 * first:4 * last].encode())
    return traces


class KorvexExeTlsTest(unittest.TestCase):
    """TLS (Schannel) and login end to end. Each handshake under wine takes
    seconds, so every case is one run."""
    USER = "bob@example.org"
    SECRET = b"Wine-s3cret:Pa55w0rd"

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="korvex-exe-tls-")
        cls.certs = os.path.join(cls.top, "certs")
        subprocess.run(["/bin/bash", os.path.join(SOURCE_DIR, "tests", "support", "make_test_certs.sh"), cls.certs],
                       check=True, stdin=subprocess.DEVNULL, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def server(self, mode, cert="server"):
        server = PeerThread(mode=mode, cert=os.path.join(self.certs, cert + ".crt"),
                            key=os.path.join(self.certs, "server.key"), user=self.USER, secret=self.SECRET.decode())
        self.addCleanup(server.stop)
        return server

    def run_tls(self, server, switches):
        words = ("/SMTP:localhost /PORT:%d /FROM:%s /TO:%s /SUBJECT:Hi /BODYT:Hello /USER:%s "
                 '"/CACERT:%s" ' % (server.port, SENDER, RECIPIENT, self.USER,
                                     windows_path(os.path.join(self.certs, "ca.crt")))) + switches
        # The secret travels in the environment only, never on the line.
        self.assertNotIn(self.SECRET.decode(), words)
        return run_windows(words, extra_env={"KORVEX_SECRET": self.SECRET.decode()})

    def assert_secret_kept(self, run):
        for stream in (run.out, run.err):
            self.assertNotIn(self.SECRET, stream)
            self.assertNotIn(base64.b64encode(b"\0" + self.USER.encode() + b"\0" + self.SECRET), stream)
            self.assertNotIn(base64.b64encode(self.SECRET), stream)
            for trace in base64_traces(self.SECRET):
                self.assertNotIn(trace, stream)

    def test_login_and_delivery_over_tls(self):
        # mode, switches, the AUTH the server must log, what the /VERBOSE
        # trace must show of the login (None: no trace asked for).
        cases = (
            ("starttls", "/TLS:STARTTLS /VERBOSE", "AUTH PLAIN ok tls=1", b"C: AUTH PLAIN <redacted"),
            ("implicit", "/TLS:IMPLICIT /AUTH:LOGIN", "AUTH LOGIN ok tls=1", None),
        )
        for mode, switches, auth, trace in cases:
            with self.subTest(mode=mode, switches=switches):
                server = self.server(mode)
                run = self.run_tls(server, switches)
                self.assertEqual(run.status, 0, run.out + run.err)
                events = server.events()
                self.assertIn(auth, events)
                # The hello inside TLS, and the login before the envelope.
                self.assertTrue(any(e.startswith("EHLO ") and e.endswith(" tls=1") for e in events), events)
                mail = [i for i, e in enumerate(events) if e.startswith("MAIL ")]
                self.assertEqual(len(mail), 1, events)
                self.assertTrue(events[mail[0]].startswith("MAIL tls=1 auth=1"), events)
                self.assertLess(events.index(auth), mail[0])
                messages = server.messages()
                self.assertEqual(len(messages), 1)
                m = email.message_from_bytes(messages[0]["data"], policy=email.policy.default)
                self.assertEqual(m["Subject"], "Hi")
                self.assertEqual(m["To"].addresses[0].addr_spec, RECIPIENT)
                self.assertEqual(m.get_content().splitlines()[0], "Hello")
                self.assertNotIn(b"\r\r", run.out)
                if trace is None:
                    self.assertEqual(run.err, b"")
                else:
                    # The trace is there (so its silence about the secret
                    # means something), on standard error only.
                    self.assertIn(trace, run.err)
                    self.assertIn(b"C: STARTTLS\r\n", run.err)
                    self.assertIn(b"issuer CN=KORVEX Test CA", run.err)
                    self.assertNotIn(b"C: ", run.out)
                self.assert_secret_kept(run)

    def test_wrong_host_certificate_is_refused(self):
        server = self.server("starttls", cert="wronghost")
        run = self.run_tls(server, "/TLS:STARTTLS")
        self.assertEqual(run.status, 1, run.out + run.err)
        line = [l for l in run.out.split(b"\r\n") if b"EIdTLSClientTLSHandShakeFailed" in l]
        self.assertEqual(len(line), 1, run.out + run.err)
        self.assertIn(b"wrong.example", line[0])
        events = server.events()
        self.assertFalse(any(e.startswith(("MAIL", "AUTH")) for e in events), events)
        self.assertEqual(server.messages(), [])
        self.assert_secret_kept(run)


class KorvexExeOAuthTest(unittest.TestCase):
    """An OAuth account under wine: /SIGNIN by the device flow against the
    token peer (tests/support/token_peer.py), the tokens kept in the
    Credential Manager, then sends that refresh the short-lived access
    token with the rotated refresh token the previous run stored."""
    USER = "bob@example.org"

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="korvex-exe-oauth-")
        self.addCleanup(shutil.rmtree, self.top, True)
        certs = os.path.join(self.top, "certs")
        subprocess.run(["/bin/bash", os.path.join(SOURCE_DIR, "tests", "support", "make_test_certs.sh"), certs],
                       check=True, stdin=subprocess.DEVNULL, timeout=120)
        tokens = os.path.join(self.top, "tokens")
        # Tokens that live 30 s: every send refreshes (a minute must be left).
        self.peer = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE_DIR, "tests", "support", "token_peer.py"), "--cert",
             os.path.join(certs, "server.crt"), "--key", os.path.join(certs, "server.key"), "--client", "public-app",
             "--interval", "1", "--lifetime", "30", "--tokens-file", tokens],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_peer)
        self.peer_port = int(self.peer.stdout.readline())
        self.lock = threading.Lock()
        self.server = PeerThread(mode="starttls", cert=os.path.join(certs, "server.crt"),
                                 key=os.path.join(certs, "server.key"), user=self.USER, tokens_file=tokens)
        self.addCleanup(self.server.stop)
        base = "https://127.0.0.1:%d/organizations/oauth2/v2.0/" % self.peer_port
        self.config = os.path.join(self.top, "korvex.toml")
        with open(self.config, "w") as f:
            f.write("[account.work]\nserver = \"127.0.0.1\"\nport = %d\nuser = \"%s\"\nfrom = \"%s\"\ncacert = '%s'\n"
                    '[account.work.oauth]\nprovider = "microsoft"\nclient_id = "public-app"\n'
                    'token_url = "%stoken"\ndevice_url = "%sdevicecode"\n'
                    % (self.server.port, self.USER, self.USER, windows_path(os.path.join(certs, "ca.crt")), base, base))
        self.addCleanup(run_windows, "/DELETESECRET:oauth:work")

    def stop_peer(self):
        self.peer.stdin.close()
        self.peer.wait(10)
        self.peer.stdout.close()

    def command(self, line):
        with self.lock:
            self.peer.stdin.write(line + "\n")
            self.peer.stdin.flush()
            return json.loads(self.peer.stdout.readline())

    def approve_when_asked(self):
        for _ in range(1200):
            if any(r.get("endpoint") == "device" for r in self.command("requests")["requests"]):
                self.command("approve")
                return
            time.sleep(0.1)

    def run_korvex(self, words):
        run = run_windows('"/CONFIG:%s" %s' % (windows_path(self.config), words))
        for secret in self.command("secrets")["secrets"]:
            self.assertNotIn(secret.encode(), run.out)
            self.assertNotIn(secret.encode(), run.err)
        return run

    def grants(self):
        return [r.get("grant_type") for r in self.command("requests")["requests"] if r.get("endpoint") == "token"]

    def test_sign_in_then_sends_refresh_with_the_rotated_token(self):
        approving = threading.Thread(target=self.approve_when_asked, daemon=True)
        approving.start()
        run = self.run_korvex("/SIGNIN:work")
        approving.join(5)
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertIn(b"enter the code ", run.out)
        self.assertIn(b"(as oauth:work).", run.out)
        for n in (1, 2):
            run = self.run_korvex("/ACCOUNT:work /TO:%s /SUBJECT:Report%d /BODYT:Done" % (RECIPIENT, n))
            self.assertEqual(run.status, 0, run.out + run.err)
        self.assertEqual(self.grants(), ["urn:ietf:params:oauth:grant-type:device_code", "refresh_token",
                                         "refresh_token"])
        # The second refresh spent the token the first one stored: the peer
        # revokes a grant whose rotated token comes back.
        self.assertEqual(self.command("violations")["violations"], [])
        self.assertEqual(len(self.server.messages()), 2)
        self.assertEqual(sum(e.startswith("AUTH XOAUTH2 ok") for e in self.server.events()), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
