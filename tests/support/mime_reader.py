#!/usr/bin/python3
"""Independent MIME reader for the tests: parses a message with Python's own
e-mail package, apart from the program under test, so the tests can compare
what arrived byte for byte.

Usage: mime_reader.py MESSAGE OUTDIR

MESSAGE holds mail data as it went over SMTP, with the transparency dots
already removed. Writes OUTDIR/parts.txt: first the message itself,
    "message" TAB content-type TAB multipart flag (0/1) TAB defects
then one line per leaf part in order,
    index TAB content-type TAB transfer-encoding TAB disposition TAB filename TAB defects
(with "-" for an absent value; defects are the parser's defect class names,
comma-separated), and OUTDIR/<index>.bin holding the part's decoded payload.
Exits 1 when a base64 payload is not valid base64, which the parser's own
decoding would let pass.
"""
import base64
import binascii
import email
import email.policy
import os
import sys


def defects(part):
    return ",".join(type(d).__name__ for d in part.defects) or "-"


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(src, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    lines = ["\t".join(["message", msg.get_content_type(), str(int(msg.is_multipart())), defects(msg)])]
    for index, part in enumerate(p for p in msg.walk() if not p.is_multipart()):
        cte = (part.get("Content-Transfer-Encoding") or "-").strip().lower()
        raw = part.get_payload(decode=False)
        if cte == "base64":
            try:
                data = base64.b64decode("".join(raw.split()), validate=True)
            except binascii.Error as e:
                print("bad base64 in part %d: %s" % (index, e), file=sys.stderr)
                return 1
        else:
            data = part.get_payload(decode=True) or b""
        with open(os.path.join(out, "%d.bin" % index), "wb") as f:
            f.write(data)
        disposition = (part.get("Content-Disposition") or "-").split(";")[0].strip()
        lines.append("\t".join([str(index), part.get_content_type(), cte, disposition,
                                part.get_filename() or "-", defects(part)]))
    with open(os.path.join(out, "parts.txt"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
