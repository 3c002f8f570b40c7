#!/usr/bin/python3
"""Splits a received message with Python's own e-mail parser, independent of
the program under test, so the tests can compare what arrived byte for byte.

Usage: mime_split.py MESSAGE OUTDIR
Writes OUTDIR/summary, one line per leaf part in order:
    index TAB content-type TAB transfer-encoding TAB disposition TAB filename
(with "-" for an absent value), and OUTDIR/<index>.bin holding the part's
decoded payload. The headers of the whole message go to OUTDIR/headers as
"Name: value" lines. Exits 1 when a base64 payload is not valid base64.
"""
import base64
import binascii
import email
import email.policy
import os
import sys


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(src, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    with open(os.path.join(out, "headers"), "w") as f:
        for name, value in msg.items():
            f.write("%s: %s\n" % (name, " ".join(str(value).split())))
    lines = []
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
                                part.get_filename() or "-"]))
    with open(os.path.join(out, "summary"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
