"""End to end: the composing switches (/CC, /BCC, /FILE, /HTMLF, /HEADER,
/DRYRUN, /REPORT) and non-ASCII text. build/korvex sends to aiosmtpd on
loopback and Python's e-mail package reads back every message: each shape
must parse with no defect on any part, and every byte must come back.

Run: KORVEX_BIN=build/korvex /usr/bin/python3 -m unittest -v tests/proof/test_compose.py
"""
import email
import email.policy
import hashlib
import json
import os
import pty
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proofkit  # noqa: E402
from proofkit import RECIPIENT, SENDER  # noqa: E402


def parse(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def shape(msg):
    """The tree of content types, e.g. ("multipart/mixed", [("text/plain", []), ...])."""
    if msg.is_multipart():
        return (msg.get_content_type(), [shape(p) for p in msg.iter_parts()])
    return (msg.get_content_type(), [])


def text_of(part):
    """A text part's content with LF line ends (the parser keeps CR LF)."""
    return part.get_content().replace("\r\n", "\n")


def leaves(msg):
    return [p for p in msg.walk() if not p.is_multipart()]


class ComposeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = proofkit.AiosmtpdServer()
        cls.port = cls.server.port
        cls.tmp = tempfile.mkdtemp(prefix="korvex-compose-")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # ---- helpers -----------------------------------------------------------

    def file(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path if isinstance(path, str) else path, "wb") as f:
            f.write(data)
        return path

    def base(self, port=None, to=RECIPIENT):
        return ["/SMTP:127.0.0.1", "/PORT:%d" % (port or self.port), "/FROM:" + SENDER, b"/TO:" + proofkit._b(to)]

    def run_ok(self, args, locale="C.UTF-8", **kw):
        run = proofkit.run_korvex(args, locale=locale, **kw)
        self.assertFalse(run.hung, "korvex did not end")
        self.assertEqual(run.status, 0, "stdout=%r stderr=%r" % (run.out, run.err))
        return run

    def send(self, extra, locale="C.UTF-8", to=RECIPIENT):
        before = len(self.server.messages())
        run = self.run_ok(self.base(to=to) + extra, locale=locale)
        got = self.server.messages()[before:]
        self.assertEqual(len(got), 1, run.out)
        msg = parse(got[0]["data"])
        for part in msg.walk():
            self.assertEqual(part.defects, [], "defects in %s" % part.get_content_type())
        return run, got[0], msg

    # ---- recipients --------------------------------------------------------

    def test_cc_goes_in_header_and_envelope_bcc_only_in_envelope(self):
        _, got, msg = self.send(["/SUBJECT:lists", "/BODYT:b",
                                 "/CC:Carol <carol@example.org>;dave@example.org",
                                 "/BCC:hidden@example.net,ghost@example.net"])
        self.assertEqual(got["rcpt_tos"], [RECIPIENT, "carol@example.org", "dave@example.org",
                                           "hidden@example.net", "ghost@example.net"])
        cc = msg["Cc"]
        self.assertEqual([a.addr_spec for a in cc.addresses], ["carol@example.org", "dave@example.org"])
        headers = got["data"].split(b"\r\n\r\n", 1)[0]
        self.assertNotIn(b"hidden", headers)
        self.assertNotIn(b"ghost", headers)
        self.assertIsNone(msg["Bcc"])

    def test_refused_recipients_of_every_list_are_reported_and_in_the_report(self):
        report = os.path.join(self.tmp, "refusals.json")
        run, got, _ = self.send(["/SUBJECT:r", "/BODYT:b", "/CC:cc@example.org,refused-cc@example.org",
                                 "/BCC:refused-bcc@example.org,bcc@example.org", "/REPORT:" + report],
                                to="refused-to@example.org," + RECIPIENT)
        self.assertEqual(got["rcpt_tos"], [RECIPIENT, "cc@example.org", "bcc@example.org"])
        failed = [l for l in run.lines() if l.startswith("Failed Recipient: ")]
        self.assertEqual(failed, ["Failed Recipient: %s (550) No such user here" % a
                                  for a in ("refused-to@example.org", "refused-cc@example.org",
                                            "refused-bcc@example.org")])
        with open(report, "rb") as f:
            rep = json.load(f)
        self.assertFalse(os.path.exists(report + ".part"))
        self.assertEqual(rep["exit_status"], 0)
        self.assertEqual((rep["ended"], rep["interrupted"], rep["failure"]), ("accepted", False, None))
        self.assertIsNone(rep["error"])
        self.assertIsNone(rep["tls"])
        self.assertEqual([(r["address"], r["list"], r["accepted"]) for r in rep["recipients"]], [
            ("refused-to@example.org", "to", False), (RECIPIENT, "to", True),
            ("cc@example.org", "cc", True), ("refused-cc@example.org", "cc", False),
            ("refused-bcc@example.org", "bcc", False), ("bcc@example.org", "bcc", True)])
        for r in rep["recipients"]:
            if r["accepted"]:
                self.assertEqual(r["reply"], {"code": 250, "enhanced_code": "2.1.5", "text": "Recipient ok"})
            else:
                self.assertEqual(r["reply"], {"code": 550, "enhanced_code": "5.1.1", "text": "No such user here"})
        self.assertEqual(rep["data_reply"], {"code": 250, "enhanced_code": "2.0.0",
                                             "text": "OK: queued as %d" % len(self.server.messages())})
        # The data as sent, less the dot-stuffing the server undid.
        stuffed = got["data"].count(b"\r\n.") + got["data"].startswith(b".")
        self.assertEqual(rep["message_size"], len(got["data"]) + stuffed)
        for key in ("connect", "transaction", "total"):
            self.assertGreaterEqual(rep["timings_ms"][key], 0)
        self.assertGreaterEqual(rep["timings_ms"]["total"], rep["timings_ms"]["transaction"])

    def test_report_is_written_when_the_send_fails(self):
        report = os.path.join(self.tmp, "failed.json")
        run = proofkit.run_korvex(self.base(to="refused-a@example.org") +
                                  ["/SUBJECT:x", "/BODYT:b", "/CC:refused-b@example.org", "/REPORT:" + report])
        self.assertEqual(run.status, 1)
        with open(report, "rb") as f:
            rep = json.load(f)
        self.assertEqual(rep["exit_status"], 1)
        self.assertEqual(rep["ended"], "failed")
        self.assertEqual(rep["error"], "EIdSMTPReplyError No such user here")
        self.assertEqual(rep["failure"], {"temporary": False, "reply": {"code": 550, "enhanced_code": "5.1.1",
                                                                        "text": "No such user here"}})
        self.assertEqual([(r["list"], r["accepted"], r["reply"]["code"]) for r in rep["recipients"]],
                         [("to", False, 550), ("cc", False, 550)])
        self.assertIsNone(rep["data_reply"])
        self.assertEqual(rep["message_size"], 0)

    def test_report_when_the_server_cannot_be_reached(self):
        report = os.path.join(self.tmp, "unreached.json")
        port = proofkit.free_port()  # nothing listens there
        run = proofkit.run_korvex(self.base(port=port) + ["/SUBJECT:x", "/BODYT:b", "/REPORT:" + report])
        self.assertEqual(run.status, 1)
        with open(report, "rb") as f:
            rep = json.load(f)
        self.assertEqual(rep["exit_status"], 1)
        self.assertEqual(rep["failure"], {"temporary": True, "reply": None})
        self.assertFalse(rep["error"].endswith("\n"), rep["error"])
        self.assertEqual(rep["server"], {"host": "127.0.0.1", "port": port})
        self.assertEqual([(r["address"], r["accepted"], r["reply"]) for r in rep["recipients"]],
                         [(RECIPIENT, False, None)])

    # ---- attachments -------------------------------------------------------

    def test_three_files_after_the_attach_file_in_command_line_order(self):
        rnd = random.Random(11)
        attach = self.file("first.bin", b"attach-switch")
        empty = self.file("empty.dat", b"")
        big = self.file("big.bin", rnd.randbytes(1 << 20))
        name = "Résumé – ünïcode.pdf"
        intl = self.file(name, b"%PDF-1.4 tiny")
        _, _, msg = self.send(["/SUBJECT:files", "/BODYT:see files", "/ATTACH:" + attach,
                               "/FILE:" + empty, "/FILE:" + big, "/FILE:" + intl])
        self.assertEqual(shape(msg)[0], "multipart/mixed")
        parts = leaves(msg)
        self.assertEqual([p.get_filename() for p in parts],
                         [None, "first.bin", "empty.dat", "big.bin", name])
        self.assertEqual(text_of(parts[0]), "see files\n")
        for part, path in zip(parts[1:], (attach, empty, big, intl)):
            with open(path, "rb") as f:
                self.assertEqual(part.get_payload(decode=True), f.read(), path)
            self.assertEqual(part.get_content_disposition(), "attachment")
        # The /ATTACH part keeps the program's usual type; /FILE parts are typed.
        self.assertEqual(parts[1].get_content_type(), "application/octet-stream")
        self.assertEqual(parts[4].get_content_type(), "application/pdf")
        # RFC 2231 file name, RFC 2047 "name" for older readers.
        raw = parts[4].as_bytes()
        self.assertIn(b"filename*=UTF-8''R%C3%A9sum%C3%A9%20%E2%80%93%20%C3%BCn%C3%AFcode.pdf", raw)
        self.assertEqual(str(email.header.make_header(email.header.decode_header(
            parts[4].get_param("name")))), name)
        self.assertTrue(all(b < 128 for b in raw.split(b"\n\n", 1)[0]))
        # An ASCII name is written as it always was.
        self.assertIn(b'filename="big.bin"', parts[3].as_bytes())

    def test_a_missing_file_fails_before_anything_is_sent(self):
        recorder = proofkit.WireRecorder()
        try:
            missing = os.path.join(self.tmp, "no-such-file.png")
            run = proofkit.run_korvex(self.base(port=recorder.port) +
                                      ["/SUBJECT:x", "/BODYT:b", "/FILE:" + self.file("ok.txt", b"ok"),
                                       "/FILE:" + missing])
            recorder.settle()
            self.assertEqual(run.status, 1)
            self.assertIn(missing.encode(), run.err)
            self.assertIn(b"No such file or directory", run.err)
            self.assertEqual(recorder.sessions, [], "nothing may be sent")
        finally:
            recorder.stop()

    # ---- HTML --------------------------------------------------------------

    HTML = ("<html><body><h1>Caf\u00e9 news</h1>\n<p>.A line that starts with a dot after a break</p>\n"
            "<img src=\"cid:logo.png\" alt=\"logo\"><img src='cid:chart.gif'>\n</body></html>\n")

    def test_html_alone_is_a_single_text_html_part(self):
        html = self.file("alone.html", b"<p>Hello</p>\n<p>.dot</p>\n")
        run, got, msg = self.send(["/SUBJECT:html", "/HTMLF:" + html])
        self.assertEqual(shape(msg), ("text/html", []))
        self.assertEqual(msg["MIME-Version"], "1.0")
        # A single-part message ends with one empty line, as the plain one does.
        self.assertEqual(text_of(msg), "<p>Hello</p>\n<p>.dot</p>\n\n")
        self.assertFalse(any(l.startswith("WARNING: Sending an Email without a body") for l in run.lines()))

    def test_text_and_html_make_an_alternative_with_text_first(self):
        html = self.file("alt.html", self.HTML.replace("cid:", "http://example.org/").encode())
        _, _, msg = self.send(["/SUBJECT:alt", "/BODYT:plain words", "/HTMLF:" + html])
        self.assertEqual(shape(msg), ("multipart/alternative", [("text/plain", []), ("text/html", [])]))
        text, htmlpart = leaves(msg)
        self.assertEqual(text_of(text), "plain words\n")
        self.assertEqual(htmlpart.get_content_charset(), "utf-8")
        self.assertEqual(text_of(htmlpart), self.HTML.replace("cid:", "http://example.org/"))

    def test_html_with_images_by_cid_goes_related_and_inline(self):
        rnd = random.Random(5)
        logo = self.file("logo.png", rnd.randbytes(5000))
        chart = self.file("chart.gif", rnd.randbytes(700))
        other = self.file("report.csv", b"a,b\r\n1,2\r\n")
        html = self.file("page.html", self.HTML.encode())
        _, _, msg = self.send(["/SUBJECT:rich", "/BODYT:text version", "/HTMLF:" + html,
                               "/FILE:" + logo, "/FILE:" + other, "/FILE:" + chart])
        self.assertEqual(shape(msg), ("multipart/mixed", [
            ("multipart/alternative", [
                ("text/plain", []),
                ("multipart/related", [("text/html", []), ("image/png", []), ("image/gif", [])])]),
            ("text/csv", [])]))
        related = list(list(msg.iter_parts())[0].iter_parts())[1]
        self.assertEqual(related.get_param("type"), "text/html")
        _, png, gif = related.iter_parts()
        for part, path, cid in ((png, logo, "<logo.png>"), (gif, chart, "<chart.gif>")):
            self.assertEqual(part["Content-ID"], cid)
            self.assertEqual(part.get_content_disposition(), "inline")
            with open(path, "rb") as f:
                self.assertEqual(part.get_payload(decode=True), f.read())
        csv = leaves(msg)[-1]
        self.assertEqual(csv.get_content_disposition(), "attachment")
        self.assertIsNone(csv["Content-ID"])

    def test_html_alone_with_an_inline_image_is_related_at_the_top(self):
        logo = self.file("logo.png", b"\x89PNG\r\n\x1a\nxx")
        html = self.file("solo.html", b'<img src="cid:logo.png">\n')
        _, _, msg = self.send(["/SUBJECT:related", "/HTMLF:" + html, "/FILE:" + logo])
        self.assertEqual(shape(msg), ("multipart/related", [("text/html", []), ("image/png", [])]))
        self.assertEqual(leaves(msg)[1].get_payload(decode=True), b"\x89PNG\r\n\x1a\nxx")

    def test_a_name_that_only_begins_like_a_cid_reference_stays_an_attachment(self):
        logo = self.file("logo.png", b"img")
        html = self.file("prefix.html", b'<img src="cid:logo.png2">\n')
        _, _, msg = self.send(["/SUBJECT:p", "/HTMLF:" + html, "/FILE:" + logo])
        self.assertEqual(shape(msg), ("multipart/mixed", [("text/html", []), ("image/png", [])]))
        self.assertEqual(leaves(msg)[1].get_content_disposition(), "attachment")

    # ---- extra headers -----------------------------------------------------

    def test_extra_headers_in_order_with_non_ascii_encoded(self):
        long = " ".join("word%d" % i for i in range(300))
        _, got, msg = self.send(["/SUBJECT:h", "/BODYT:b", "/HEADER:X-Tag: one", "/HEADER:X-Tag:two",
                                 "/HEADER:Reply-To: desk@example.org", "/HEADER:X-Note: Grüße – ok",
                                 "/HEADER:X-Long: " + long])
        self.assertEqual(msg["X-Long"], long)
        self.assertTrue(all(len(l) <= 78 for l in got["data"].split(b"\r\n\r\n", 1)[0].split(b"\r\n")))
        self.assertEqual(msg.get_all("X-Tag"), ["one", "two"])
        self.assertEqual(msg["Reply-To"], "desk@example.org")
        self.assertEqual(str(msg["X-Note"]), "Grüße – ok")
        headers = got["data"].split(b"\r\n\r\n", 1)[0]
        self.assertTrue(all(b < 128 for b in headers))
        self.assertIn(b"=?UTF-8?", headers)

    def test_refused_header_lines_stop_the_run_before_connecting(self):
        cases = [
            ("MIME-Version: 2.0", "MIME-Version"),
            ("content-type: text/evil", "content-type"),
            ("Content-Transfer-Encoding: binary", "Content-Transfer-Encoding"),
            ("BCC: spy@example.org", "BCC"),
            ("NoColonHere", "no colon"),
            (": empty name", "empty"),
            ("X Space: v", "bad name"),
            ("X-\u00e9: v", "bad name"),
            ("X-Ok: one\r\nBcc: spy@example.org", "line break"),
            ("X-Ok: one\nX-Two: 2", "line break"),
        ]
        recorder = proofkit.WireRecorder()
        try:
            for line, reason in cases:
                with self.subTest(line=line):
                    run = proofkit.run_korvex(self.base(port=recorder.port) +
                                              ["/SUBJECT:x", "/BODYT:b", "/HEADER:X-Fine: yes", b"/HEADER:" + line.encode()])
                    self.assertFalse(run.hung)
                    self.assertEqual(run.status, 2)
                    last = run.lines()[-1]
                    self.assertTrue(last.startswith("The HEADER switch"), last)
                    self.assertIn(reason.split()[0].lower(), last.lower())
            recorder.settle()
            self.assertEqual(recorder.sessions, [])
        finally:
            recorder.stop()

    # ---- non-ASCII text ----------------------------------------------------

    def test_non_ascii_subject_and_body_declare_their_charset(self):
        cases = [
            # (locale, bytes of subject and body, /CHARSET, expected charset)
            ("C.UTF-8", "utf-8", None, "utf-8"),
            (None, "utf-8", None, "utf-8"),       # valid UTF-8 is UTF-8 whatever the locale
            ("C", "utf-8", None, "utf-8"),
            (None, "latin-1", None, "iso-8859-1"),  # not UTF-8: the locale's charset
            # A UTF-8 locale cannot name text that is not UTF-8: the legacy
            # code page readers assume, or the one /CHARSET names.
            ("C.UTF-8", "latin-1", None, "windows-1252"),
            ("C.UTF-8", "latin-1", "ISO-8859-15", "iso-8859-15"),
            ("C.UTF-8", "utf-8", "ISO-8859-15", "utf-8"),  # valid UTF-8 stays UTF-8
        ]
        subject, body = "Grüße aus Köln", "Größe: 5 €, naïve café"
        for locale, codec, named, charset in cases:
            if codec == "latin-1":
                body_here = body.replace(" €", "")
            else:
                body_here = body
            for attach in (False, True):
                with self.subTest(locale=locale, codec=codec, charset=named, attach=attach):
                    extra = [b"/SUBJECT:" + subject.encode(codec), b"/BODYT:" + body_here.encode(codec)]
                    if named:
                        extra.append("/CHARSET:" + named)
                    if attach:
                        extra.append("/ATTACH:" + self.file("a.bin", b"\x00\x01"))
                    name = "Jörg Müller"
                    to = name.encode(codec) + b" <" + RECIPIENT.encode() + b">"
                    _, got, msg = self.send(extra, locale=locale, to=to)
                    self.assertEqual(str(msg["Subject"]), subject)
                    self.assertEqual(msg["To"].addresses[0].display_name, name)
                    self.assertTrue(all(b < 128 for b in got["data"].split(b"\r\n\r\n", 1)[0]))
                    text = leaves(msg)[0]
                    self.assertEqual(text.get_content_type(), "text/plain")
                    self.assertEqual(text.get_content_charset(), charset)
                    # A HELO session negotiates no 8BITMIME (RFC 6152).
                    self.assertEqual(text["Content-Transfer-Encoding"], "quoted-printable")
                    # The whole-body encoding carries the text without the
                    # plain writer's closing empty line.
                    self.assertEqual(text_of(text), body_here + "\n")
                    self.assertEqual(msg["MIME-Version"], "1.0")
                    if not attach:
                        self.assertEqual(shape(msg), ("text/plain", []))

    def test_long_header_words_are_encoded_to_fit_the_lines(self):
        subject = "s" * 100000
        long_value = "x" * 10000
        for locale in ("C.UTF-8", None):
            with self.subTest(locale=locale):
                _, got, msg = self.send(["/SUBJECT:" + subject, "/HEADER:X-Long: " + long_value,
                                         "/HEADER:List-Unsubscribe: <https://example.org/" + "u" * 200 + ">"],
                                        locale=locale)
                head = got["data"].split(b"\r\n\r\n", 1)[0].split(b"\r\n")
                # List-Unsubscribe is read by programs: its word goes as it
                # is, on a line of its own; every other line fits in 78.
                over = [l for l in head if len(l) > 78 and b"https://example.org/" not in l]
                self.assertEqual(over, [])
                self.assertTrue(all(len(l) <= 998 for l in head))
                # The value starts on the line after the name; Python keeps
                # that fold's space in front of it.
                self.assertEqual(str(msg["Subject"]).lstrip(), subject)
                self.assertEqual(str(msg["X-Long"]).lstrip(), long_value)
                self.assertEqual(str(msg["List-Unsubscribe"]).lstrip(), "<https://example.org/" + "u" * 200 + ">")

    def test_ascii_plain_message_keeps_no_mime_header(self):
        _, got, msg = self.send(["/SUBJECT:plain", "/BODYT:just ascii", "/CC:c@example.org"])
        self.assertIsNone(msg["MIME-Version"])
        self.assertIsNone(msg["Content-Type"])
        self.assertTrue(got["data"].endswith(b"\r\n\r\njust ascii\r\n\r\n"))

    # ---- dry run -----------------------------------------------------------

    @staticmethod
    def normalise(data):
        """The run-dependent bytes: the Date line and the boundary (nested
        levels append random characters to it)."""
        data = re.sub(rb"\r\nDate: [^\r]*", b"\r\nDate: X", data)
        m = re.search(rb'boundary="([^"]+)"', data)
        if m:
            data = re.sub(re.escape(m.group(1)) + rb"[0-9A-Za-z]*", b"BOUNDARY", data)
        return data

    @staticmethod
    def wire_as_dry_run(raw):
        """A recorded session as the dry run writes it: the MAIL FROM and RCPT
        TO commands as sent, then the bytes after DATA up to and with the
        final "."."""
        head, rest = raw.split(b"\r\nDATA\r\n", 1)
        end = rest.index(b"\r\n.\r\n") + 5
        envelope = [l for l in head.split(b"\r\n") if l[:4] in (b"MAIL", b"RCPT")]
        return b"".join(l + b"\r\n" for l in envelope) + rest[:end]

    def test_dry_run_writes_what_a_real_send_puts_on_the_wire(self):
        rnd = random.Random(3)
        logo = self.file("logo.png", rnd.randbytes(3000))
        bin_ = self.file("data.bin", rnd.randbytes(10000))
        html = self.file("dry.html", self.HTML.encode())
        body = self.file("body.txt", ".leading dot\n..two\nGrüße\n".encode())
        shapes = {
            "plain": ["/SUBJECT:plain", "/BODYT:.x"],
            "rich": ["/SUBJECT:Grüße", "/BODYF:" + body, "/HTMLF:" + html, "/FILE:" + logo,
                     "/FILE:" + bin_, "/CC:c@example.org", "/BCC:b@example.org", "/HEADER:X-A: b"],
        }
        recorder = proofkit.WireRecorder()
        try:
            for name, extra in shapes.items():
                with self.subTest(shape=name):
                    recorder.sessions.clear()
                    self.run_ok(self.base(port=recorder.port) + extra)
                    recorder.settle()
                    self.assertEqual(len(recorder.sessions), 1)
                    wire = self.wire_as_dry_run(recorder.sessions[0])

                    dry = self.run_ok(self.base(port=recorder.port) + extra + ["/DRYRUN"])
                    self.assertEqual(self.normalise(dry.out), self.normalise(wire))
                    self.assertTrue(dry.out.startswith(b"MAIL FROM: <" + SENDER.encode() + b">\r\nRCPT TO:<"))
                    self.assertIn(b"Encoding text", dry.err)  # the console moved to standard error

                    path = os.path.join(self.tmp, "dry-%s.eml" % name)
                    report = os.path.join(self.tmp, "dry-%s.json" % name)
                    tofile = self.run_ok(self.base(port=recorder.port) + extra +
                                         ["/DRYRUN:" + path, "/REPORT:" + report])
                    # It says it is a dry run, and nothing about connections.
                    self.assertIn(b"\r\nDry run: nothing is sent to 127.0.0.1; the envelope and the mail data go to "
                                  b"\"" + path.encode() + b"\".\r\n", tofile.out)
                    self.assertNotIn(b"Connect", tofile.out)
                    self.assertNotIn(b"Disconnect", tofile.out)
                    with open(path, "rb") as f:
                        written = f.read()
                    self.assertEqual(self.normalise(written), self.normalise(wire))
                    with open(report, "rb") as f:
                        rep = json.load(f)
                    self.assertTrue(rep["dry_run"])
                    data = written[written.index(b"\r\n", written.rindex(b"RCPT TO:")) + 2:]
                    self.assertEqual(rep["message_size"], len(data) - 3)  # without the final "."
                    recorder.settle()
                    self.assertEqual(len(recorder.sessions), 1, "a dry run must not connect")
        finally:
            recorder.stop()

    # ---- progress ----------------------------------------------------------

    def test_progress_line_only_on_a_terminal(self):
        big = self.file("progress.bin", random.Random(9).randbytes(3 << 20))
        args = ["/SUBJECT:p", "/BODYT:b", "/FILE:" + big]
        run = self.run_ok(self.base() + args)
        self.assertEqual(run.err, b"", "no progress when standard error is not a terminal")

        master, slave = pty.openpty()
        seen = bytearray()

        def drain():
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO once the terminal's last writer is gone
                    return
                if not chunk:
                    return
                seen.extend(chunk)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
        env["LC_ALL"] = "C.UTF-8"
        argv = [proofkit.korvex_path()] + [proofkit._b(a) for a in self.base() + args]
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave, env=env)
        os.close(slave)
        try:
            out, _ = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise
        self.assertEqual(proc.returncode, 0, out)
        reader.join(30)
        os.close(master)
        seen = bytes(seen)
        draws = [d for d in seen.split(b"\r") if d.strip()]
        self.assertTrue(draws, seen)
        self.assertTrue(all(re.match(rb"Sending [0-9.]+ [KMG]?i?B of [0-9.]+ MiB \(\d+%\)", d) for d in draws), draws)
        self.assertTrue(seen.endswith(b"\r"), "the line is wiped at the end")
        self.assertLessEqual(len(draws), 50)

    def test_an_interrupted_send_wipes_its_progress_line(self):
        """SIGTERM while a large message is sent to a server that stopped
        reading: the run ends at once with status 143, the last thing on the
        terminal is the wiped line, and the server never gets the final dot."""
        big = self.file("interrupted.bin", random.Random(11).randbytes(24 << 20))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        got = bytearray()
        reading = threading.Event()  # the server reads again (after the signal)

        def serve():
            conn, _ = listener.accept()
            with conn:
                f = conn.makefile("rb")
                conn.sendall(b"220 stalling\r\n")
                for reply in (b"250 hi", b"250 reset", b"250 sender", b"250 rcpt", b"354 go"):
                    got.extend(f.readline())
                    conn.sendall(reply + b"\r\n")
                reading.wait(60)  # meanwhile the client's send blocks
                while True:
                    chunk = conn.recv(1 << 20)
                    if not chunk:
                        break
                    got.extend(chunk)

        server = threading.Thread(target=serve, daemon=True)
        server.start()
        master, slave = pty.openpty()
        seen = bytearray()

        def drain():
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                seen.extend(chunk)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        port = listener.getsockname()[1]
        argv = [proofkit.korvex_path()] + [proofkit._b(a) for a in
                                           self.base(port=port) + ["/SUBJECT:p", "/BODYT:b", "/FILE:" + big]]
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        try:
            deadline = time.monotonic() + 60
            while b"Sending" not in seen and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertIn(b"Sending", seen)
            proc.send_signal(signal.SIGTERM)
            out, _ = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            reading.set()
        self.assertEqual(proc.returncode, 143, out)
        self.assertIn(b"\r\nEInterrupted Interrupted by SIGTERM before the message was complete: it was not sent.\r\n",
                      out)
        reader.join(30)
        os.close(master)
        server.join(30)
        last = bytes(seen).rsplit(b"Sending", 1)[1]
        self.assertTrue(re.fullmatch(rb"[^\r]*\r *\r", last), last)
        self.assertNotIn(b"\r\n.\r\n", bytes(got))
        listener.close()


if __name__ == "__main__":
    unittest.main()
