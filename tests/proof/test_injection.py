"""Injection: no switch value can add an SMTP command, a header line or a
bare line end to what build/korvex puts on the wire.

A raw recording peer keeps every byte the program sends; the stream is then
read as RFC 5321 reads it (lines end only at CR LF, the data ends only at
CR LF "." CR LF). For each hostile value the checks are: no bare CR or LF
anywhere; exactly the commands of one transaction (HELO, RSET, one MAIL
FROM, one RCPT TO per intended recipient, DATA, QUIT); one end of data; a
header block made only of the headers the program writes; every data line
that begins with "." doubled. The program either sends such a message or
refuses the value with a failure line: both are fine, a smuggled line is not.

Run: KORVEX_BIN=build/korvex /usr/bin/python3 -m unittest -v tests/proof/test_injection.py
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proofkit  # noqa: E402

# Headers the program may write in the top-level header block.
TOP_HEADERS = {b"from", b"subject", b"to", b"date", b"mime-version", b"content-type",
               b"content-transfer-encoding", b"content-disposition"}
PART_HEADERS = {b"content-type", b"content-transfer-encoding", b"content-disposition"}
EVIL = b"evil@example.net"


class InjectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="korvex-inject-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.peer = proofkit.WireRecorder()

    def tearDown(self):
        self.peer.stop()

    def send(self, **kw):
        run = proofkit.run_korvex(proofkit.send_args(self.peer.port, **kw), limit=60)
        self.assertFalse(run.hung, "korvex did not end")
        self.assertNotIn(run.status, (None,), "no exit status")
        self.assertGreaterEqual(run.status, 0, "killed by a signal: %r" % run.err)
        return run

    def wire(self):
        self.peer.settle()
        self.assertLessEqual(len(self.peer.sessions), 1, "more than one connection")
        return self.peer.sessions[0] if self.peer.sessions else b""

    def check_transaction(self, raw, recipients=1):
        """The common checks; returns the data lines (empty when the program
        refused the value before any transaction)."""
        before, data, after = proofkit.split_wire(raw)
        verbs = [l[:4].upper() for l in before + after]
        for v in verbs:
            self.assertIn(v, (b"HELO", b"EHLO", b"RSET", b"MAIL", b"RCPT", b"DATA", b"QUIT"),
                          "unexpected command line %r" % (before + after))
        self.assertLessEqual(verbs.count(b"MAIL"), 1, "a second MAIL FROM")
        self.assertLessEqual(verbs.count(b"DATA"), 1, "a second DATA")
        self.assertLessEqual(verbs.count(b"RCPT"), recipients, "an extra RCPT TO")
        self.assertLessEqual(verbs.count(b"QUIT"), 1)
        for line in before + after:
            if line[:4].upper() in (b"MAIL", b"RCPT"):
                self.assertNotIn(b"\x00", line)
        if b"DATA" not in verbs:
            return []
        self.assertEqual(after, [b"QUIT"] if after else [], "commands after the data: %r" % after)
        # Header block up to the first empty line.
        self.assertIn(b"", data, "no end of the header block")
        head = data[:data.index(b"")]
        for line in head:
            if line[:1] in (b" ", b"\t"):
                continue
            name = line.split(b":", 1)[0].lower()
            self.assertIn(name, TOP_HEADERS, "header line that the program does not write: %r" % line)
        names = [l.split(b":", 1)[0].lower() for l in head if l[:1] not in (b" ", b"\t")]
        for n in names:
            self.assertEqual(names.count(n), 1, "header %r twice" % n)
        for line in data:
            if line.startswith(b"."):
                self.assertTrue(line.startswith(b".."), "line beginning with one dot: %r" % line)
        return data

    def body_lines(self, data):
        """The lines of the body (plain message) after the header block."""
        return data[data.index(b"") + 1:]

    def test_line_breaks_in_from(self):
        for value in (b"a@example.com\r\nRCPT TO:<" + EVIL + b">",
                      b"a@example.com\nRCPT TO:<" + EVIL + b">",
                      b"a@example.com\rRSET",
                      b"a@example.com>\r\n.\r\nMAIL FROM:<" + EVIL + b">"):
            with self.subTest(value=value):
                self.peer.sessions.clear()
                self.send(sender=value, subject="s", bodyt="b")
                self.check_transaction(self.wire())

    def test_line_breaks_in_to(self):
        for value in (b"b@example.org\r\nRCPT TO:<" + EVIL + b">",
                      b"b@example.org\nX-Injected: 1",
                      b"<b@example.org>\r\nBcc: " + EVIL,
                      b"\"b\r\nBcc: evil\" <b@example.org>",
                      b"b@example.org\r\n\r\n.\r\nQUIT"):
            with self.subTest(value=value):
                self.peer.sessions.clear()
                self.send(to=value, subject="s", bodyt="b")
                data = self.check_transaction(self.wire())
                for line in data:
                    self.assertFalse(line.lower().startswith(b"bcc:"))

    def test_line_breaks_in_subject(self):
        for value in (b"Hello\r\nBcc: " + EVIL,
                      b"Hello\nX-Injected: 1",
                      b"Hello\rX-Injected: 1",
                      b"Hello\r\n\r\nbody injected",
                      b"Hello\r\n.\r\nMAIL FROM:<" + EVIL + b">",
                      b"Caf\xc3\xa9\r\nBcc: " + EVIL):
            with self.subTest(value=value):
                self.peer.sessions.clear()
                self.send(subject=value, bodyt="b")
                data = self.check_transaction(self.wire())
                if data:
                    self.assertEqual(self.body_lines(data), [b"b", b""], "the subject reached the body")

    def test_line_breaks_in_inline_body(self):
        # The body may become several lines; no line may end the data or
        # carry a bare line end, and every dot line is doubled.
        for value in (b"first\n.\nMAIL FROM:<" + EVIL + b">",
                      b"first\n.\r\nQUIT",
                      b"\n.\n",
                      b"lone\rCR\r.\rQUIT",
                      b".",
                      b"..",
                      b".leading"):
            with self.subTest(value=value):
                self.peer.sessions.clear()
                self.send(subject="s", bodyt=value)
                data = self.check_transaction(self.wire())
                self.assertTrue(data, "no message was sent")

    def test_body_file_with_lone_cr_lone_lf_and_dot_lines(self):
        content = b"a\rb\nc\n.\nd\r\n.\r\n..x\r\n.y\rlast"
        path = os.path.join(self.tmp, "body.txt")
        with open(path, "wb") as f:
            f.write(content)
        self.send(subject="s", bodyf=path)
        data = self.check_transaction(self.wire())
        self.assertEqual(self.body_lines(data),
                         [b"a", b"b", b"c", b"..", b"d", b"..", b"...x", b"..y", b"last", b""])

    def test_line_breaks_in_attachment_file_name(self):
        for name in (b"evil\r\nX-Injected: 1.bin",
                     b"evil\nContent-Type: text-html.bin",
                     b"quote\" name=\"x.bin",
                     b"dot\r\n.\r\nRSET.bin"):
            with self.subTest(name=name):
                self.peer.sessions.clear()
                path = os.path.join(os.fsencode(self.tmp), name)
                with open(path, "wb") as f:
                    f.write(b"abc")
                self.send(subject="s", bodyt="body", attach=path)
                data = self.check_transaction(self.wire())
                self.assertTrue(data, "no message was sent")
                for line in data:
                    self.assertFalse(line.lower().startswith(b"x-injected"), line)
                    self.assertFalse(line.lower().startswith(b"content-type: text-html"), line)
                    if line[:1] not in (b" ", b"\t") and b":" in line and not line.startswith(b"--"):
                        name_ = line.split(b":", 1)[0].lower()
                        if name_ in PART_HEADERS or name_ in TOP_HEADERS:
                            continue
                        # Lines inside parts are base64 or the body text.
                        self.assertNotRegex(line, rb"^[A-Za-z-]+: ", "header-like line %r" % line)


if __name__ == "__main__":
    unittest.main()
