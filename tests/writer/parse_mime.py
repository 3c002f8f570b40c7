#!/usr/bin/python3
"""Independent MIME reader for the writer tests.

Usage: parse_mime.py MESSAGE OUTDIR

MESSAGE holds mail data as it went over SMTP, with the transparency dots
already removed. Parses it with Python's email package and writes, for every
leaf part in order, its decoded payload to OUTDIR/partN.bin and one line to
OUTDIR/manifest.txt:  N <TAB> content-type <TAB> filename or "-" <TAB> defects
The first manifest line describes the message itself: "message" <TAB>
content-type <TAB> multipart flag <TAB> defects.
"""
import email
import email.policy
import os
import sys


def defects(part):
    return ",".join(type(d).__name__ for d in part.defects) or "-"


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    lines = ["message\t%s\t%d\t%s" % (msg.get_content_type(), msg.is_multipart(), defects(msg))]
    n = 0
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        with open(os.path.join(outdir, "part%d.bin" % n), "wb") as f:
            f.write(payload)
        lines.append("%d\t%s\t%s\t%s" % (n, part.get_content_type(), part.get_filename() or "-", defects(part)))
        n += 1
    with open(os.path.join(outdir, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
