"""End to end: build/korvex sends to a real SMTP server (aiosmtpd) on
loopback, and Python's own e-mail package reads what arrived.

Checked for every case: the envelope, the header fields (From, To, Subject,
Date, and MIME-Version / Content-Type only where a MIME message is sent), the
body lines, and the attachment's bytes (SHA-256 against the file), for
attachments of 0, 1, 2, 3, 56, 57, 58 bytes and 1 MB, text and random
binary, with and without a body. Set PROOF_LARGE=<bytes> to add one larger
attachment (bench/e2e_large.sh does this for 200 MB).

Run: KORVEX_BIN=build/korvex /usr/bin/python3 -m unittest -v tests/proof/test_delivery.py
"""
import email
import email.policy
import email.utils
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proofkit  # noqa: E402
from proofkit import RECIPIENT, SENDER  # noqa: E402

SIZES = [0, 1, 2, 3, 56, 57, 58, 1 << 20]


def make_content(size, kind, seed):
    rnd = random.Random(seed)
    if kind == "binary":
        return rnd.randbytes(size)
    # Text: lines of printable ASCII with CR LF, some beginning with ".".
    out = bytearray()
    while len(out) < size:
        line = "".join(rnd.choice("abcdefghij .,-") for _ in range(rnd.randint(0, 90)))
        if rnd.random() < 0.1:
            line = "." + line
        out += line.encode() + b"\r\n"
    return bytes(out[:size])


class DeliveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = proofkit.AiosmtpdServer()
        cls.tmp = tempfile.mkdtemp(prefix="korvex-proof-")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def send(self, locale="C.UTF-8", **kw):
        before = len(self.server.messages())
        run = proofkit.run_korvex(proofkit.send_args(self.server.port, **kw), locale=locale)
        self.assertFalse(run.hung, "korvex did not end")
        self.assertEqual(run.status, 0, "exit status; stdout=%r stderr=%r" % (run.out, run.err))
        msgs = self.server.messages()
        self.assertEqual(len(msgs), before + 1, "the server did not receive exactly one message")
        return run, msgs[-1]

    def header_names(self, raw):
        head = raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
        return [l.split(b":", 1)[0].decode() for l in head if l[:1] not in (b" ", b"\t")], head

    def check_envelope_and_headers(self, got, subject, mime, single_part=False):
        names, head = self.header_names(got["data"])
        # The header block in the program's order: From, Subject, To, the
        # content headers, Date; a single-part message ends it with the
        # part's own header lines.
        want = ["From"] + (["Subject"] if subject is not None else []) + ["To"]
        if single_part:
            want += ["MIME-Version", "Date", "Content-Type", "Content-Transfer-Encoding", "Content-Disposition"]
        elif mime:
            want += ["Content-Type", "MIME-Version", "Date"]
        else:
            want += ["Date"]
        self.assertEqual(names, want)
        self.assertEqual(head[0], b'From: "%s" <%s>' % (SENDER.encode(), SENDER.encode()))
        self.assertIn(b"To: " + RECIPIENT.encode(), head)
        self.assertEqual(got["mail_from"], SENDER)
        self.assertEqual(got["rcpt_tos"], [RECIPIENT])
        raw = got["data"]
        # Every line of the message ends with CR LF and stays within the
        # 998 characters RFC 5322 allows.
        self.assertTrue(raw.endswith(b"\r\n"))
        for line in raw.split(b"\r\n"):
            self.assertNotIn(b"\n", line)
            self.assertNotIn(b"\r", line)
            self.assertLessEqual(len(line), 998)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual(msg["From"].addresses[0].addr_spec, SENDER)
        self.assertEqual([a.addr_spec for a in msg["To"].addresses], [RECIPIENT])
        if subject is None:
            self.assertIsNone(msg["Subject"])
        else:
            self.assertEqual(str(msg["Subject"]), subject)
        self.assertIsNotNone(email.utils.parsedate_to_datetime(str(msg["Date"])).tzinfo)
        self.assertIsNone(msg["Bcc"])
        self.assertIsNone(msg["Message-ID"])
        if mime:
            self.assertEqual(str(msg["MIME-Version"]), "1.0")
        else:
            for name in ("MIME-Version", "Content-Type", "Content-Transfer-Encoding"):
                self.assertIsNone(msg[name], name)
        return msg

    def check_attachment_part(self, part, path, data):
        self.assertEqual(part.get_content_type(), "application/octet-stream")
        self.assertEqual(str(part["Content-Transfer-Encoding"]).lower(), "base64")
        self.assertEqual(part.get_content_disposition(), "attachment")
        self.assertEqual(part.get_filename(), os.path.basename(path))
        payload = part.get_payload(decode=True)
        self.assertEqual(proofkit.sha256(payload), proofkit.sha256(data), "attachment bytes differ")
        # Base64 body lines: 76 characters, the last one shorter.
        body = part.get_payload(decode=False).replace("\r\n", "\n").rstrip("\n").split("\n")
        if data:
            self.assertTrue(all(len(l) == 76 for l in body[:-1]))
            self.assertLessEqual(len(body[-1]), 76)

    def test_attachment_bytes_arrive_intact(self):
        for size in SIZES:
            for kind in ("text", "binary"):
                for with_body in (True, False):
                    with self.subTest(size=size, kind=kind, body=with_body):
                        self.attachment_case(size, kind, with_body)

    def attachment_case(self, size, kind, with_body):
        data = make_content(size, kind, seed=size * 2 + (kind == "binary"))
        path = os.path.join(self.tmp, "data-%d-%s.bin" % (size, kind))
        with open(path, "wb") as f:
            f.write(data)
        subject = "Attachment %d %s" % (size, kind)
        body = "Please find the file attached." if with_body else None
        run, got = self.send(subject=subject, bodyt=body, attach=path)
        self.assertIn("Encoding attachment", run.lines())
        msg = self.check_envelope_and_headers(got, subject, mime=True, single_part=not with_body)
        if with_body:
            self.assertEqual(msg.get_content_type(), "multipart/mixed")
            self.assertTrue(msg.get_boundary())
            parts = list(msg.iter_parts())
            self.assertEqual(len(parts), 2)
            text, att = parts
            self.assertEqual(text.get_content_type(), "text/plain")
            self.assertEqual(str(text["Content-Transfer-Encoding"]).lower(), "7bit")
            self.assertEqual(text.get_payload(decode=True).decode().splitlines(), [body])
            self.check_attachment_part(att, path, data)
        else:
            # A blank body with one attachment: a single-part MIME message.
            self.assertFalse(msg.is_multipart())
            self.check_attachment_part(msg, path, data)

    @unittest.skipUnless(os.environ.get("PROOF_LARGE"), "set PROOF_LARGE=<bytes> for a large attachment")
    def test_large_attachment(self):
        size = int(os.environ["PROOF_LARGE"])
        path = os.path.join(self.tmp, "large.bin")
        with open(path, "wb") as f:
            left = size
            rnd = random.Random(7)
            while left:
                n = min(left, 1 << 22)
                f.write(rnd.randbytes(n))
                left -= n
        want = proofkit.sha256_file(path)
        run, got = self.send(subject="Large", bodyt="large file", attach=path)
        msg = email.message_from_bytes(got["data"], policy=email.policy.compat32)
        att = msg.get_payload()[1]
        self.assertEqual(att.get_filename(), "large.bin")
        self.assertEqual(proofkit.sha256(att.get_payload(decode=True)), want)

    def test_plain_message_has_no_mime_headers_and_keeps_its_lines(self):
        # Lines the SMTP dot rule touches: a lone ".", two of them in a row,
        # "..", a dot then a space, leading dots before text.
        lines = ["First line", "", ".", ".", "..", ". space", ".starts with a dot", "..two dots", "last line"]
        path = os.path.join(self.tmp, "body.txt")
        with open(path, "wb") as f:
            f.write("\r\n".join(lines).encode() + b"\r\n")
        run, got = self.send(subject="Plain", bodyf=path)
        msg = self.check_envelope_and_headers(got, "Plain", mime=False)
        # The body lines, then the one empty line that ends a plain body.
        self.assertEqual(msg.get_payload().split("\r\n"), lines + ["", ""])
        self.assertEqual(run.lines().count("Encoding text"), 1)

    def test_body_file_and_inline_text_with_attachment(self):
        path = os.path.join(self.tmp, "body2.txt")
        with open(path, "wb") as f:
            f.write(b"from the file\n.dot line\n")
        att = os.path.join(self.tmp, "notes.txt")
        with open(att, "wb") as f:
            f.write(b"abc")
        _, got = self.send(subject="Both", bodyf=path, bodyt="inline last", attach=att)
        msg = self.check_envelope_and_headers(got, "Both", mime=True)
        text, part = list(msg.iter_parts())
        self.assertEqual(text.get_payload(decode=True).decode().splitlines(),
                         ["from the file", ".dot line", "inline last"])
        self.check_attachment_part(part, att, b"abc")

    def test_non_ascii_body_goes_quoted_printable_after_helo(self):
        body = "Grüße aus Köln, café crème"
        att = os.path.join(self.tmp, "a.bin")
        with open(att, "wb") as f:
            f.write(b"\x00\xff")
        _, got = self.send(subject="8bit", bodyt=body.encode("utf-8"), attach=att)
        msg = self.check_envelope_and_headers(got, "8bit", mime=True)
        text, part = list(msg.iter_parts())
        # HELO negotiates no 8BITMIME: 8-bit data is not allowed (RFC 6152).
        self.assertEqual(str(text["Content-Transfer-Encoding"]).lower(), "quoted-printable")
        self.assertTrue(all(b < 128 for b in got["data"]))
        self.assertEqual(text.get_payload(decode=True).splitlines(), [body.encode("utf-8")])
        self.check_attachment_part(part, att, b"\x00\xff")

    def test_long_body_line_is_wrapped_without_losing_text(self):
        words = ["word%d" % i for i in range(120)]
        line = " ".join(words)
        _, got = self.send(subject="Long", bodyt=line)
        msg = self.check_envelope_and_headers(got, "Long", mime=False)
        lines = msg.get_payload().split("\r\n")[:-2]
        self.assertGreater(len(lines), 1, "a long line reaches the message as several lines")
        self.assertEqual(" ".join(l.strip() for l in lines).split(), words)

    def test_every_listed_recipient_is_in_the_envelope(self):
        to = "a@example.org; B Person <b@example.org>,c@example.org"
        before = len(self.server.messages())
        run = proofkit.run_korvex(proofkit.send_args(self.server.port, to=to, subject="Many", bodyt="x"))
        self.assertEqual(run.status, 0, run.out)
        got = self.server.messages()[before]
        self.assertEqual(got["rcpt_tos"], ["a@example.org", "b@example.org", "c@example.org"])
        msg = email.message_from_bytes(got["data"], policy=email.policy.default)
        self.assertEqual([a.addr_spec for a in msg["To"].addresses],
                         ["a@example.org", "b@example.org", "c@example.org"])
        self.assertEqual(msg["To"].addresses[1].display_name, "B Person")

    def test_no_subject_and_no_body(self):
        run, got = self.send()
        msg = self.check_envelope_and_headers(got, None, mime=False)
        self.assertEqual(msg.get_payload(), "\r\n")
        self.assertTrue(any(l.startswith("WARNING: Sending an email without a subject") for l in run.lines()))

    def test_non_ascii_subject_decodes_to_the_original(self):
        # Under a UTF-8 locale the text is UTF-8; under the C locale the
        # system's single-byte code set (ISO-8859-1) is what the bytes mean.
        cases = [
            ("C.UTF-8", "utf-8", "Grüße aus Köln – 日本語のテキスト, and a long tail that forces the "
                                 "encoded words to fold over more than one header line"),
            ("en_US.UTF-8", "utf-8", "Ünïcödé ✓"),
            ("C", "latin-1", "Café crème brûlée à la carte, déjà vu, naïve façade, señor, "
                             "Ærø and a tail long enough to fold"),
            (None, "latin-1", "Re: Café au lait"),
        ]
        for locale, codec, subject in cases:
            with self.subTest(locale=locale, subject=subject):
                _, got = self.send(locale=locale, subject=subject.encode(codec), bodyt="x")
                raw_headers = got["data"].split(b"\r\n\r\n", 1)[0]
                self.assertTrue(all(b < 128 for b in raw_headers), "8-bit byte in the header block")
                msg = email.message_from_bytes(got["data"], policy=email.policy.default)
                self.assertEqual(str(msg["Subject"]), subject)


if __name__ == "__main__":
    unittest.main()
