"""Helpers of the proof tests: run build/korvex exactly as a user would
(through tests/support/process_run.py), the aiosmtpd server of
tests/support/aiosmtpd_peer.py (in a thread here) that keeps what it
receives, and the raw recording SMTP peer of tests/support/wire_recorder.py
that keeps every byte the client sends (for the injection tests).

Everything listens on 127.0.0.1 only. Every wait is bounded: a run of the
program that does not end within its limit is killed and reported as a hang.
"""
import hashlib
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from aiosmtpd_peer import PeerThread  # noqa: E402
import process_run  # noqa: E402
from wire_recorder import WireRecorder, split_wire  # noqa: E402,F401

SENDER = "sender@example.com"
RECIPIENT = "rcpt@example.org"


def korvex_path():
    path = os.environ.get("KORVEX_BIN")
    if not path:
        raise RuntimeError("KORVEX_BIN is not set (path of build/korvex)")
    return path


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_korvex(args, locale="C.UTF-8", limit=120, extra_env=None):
    """Runs build/korvex with byte-string or str arguments. The locale
    variables are replaced by LC_ALL=<locale> (None removes them all)."""
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE")}
    if locale is not None:
        env["LC_ALL"] = locale
    if extra_env:
        env.update(extra_env)
    argv = [os.fsencode(korvex_path())] + [a if isinstance(a, bytes) else os.fsencode(a) for a in args]
    return process_run.run(argv, env=env, limit=limit)


def send_args(port, sender=SENDER, to=RECIPIENT, subject=None, bodyt=None, bodyf=None, attach=None):
    args = ["/SMTP:127.0.0.1", "/PORT:%d" % port, b"/FROM:" + _b(sender), b"/TO:" + _b(to)]
    if subject is not None:
        args.append(b"/SUBJECT:" + _b(subject))
    if bodyf is not None:
        args.append(b"/BODYF:" + _b(bodyf))
    if bodyt is not None:
        args.append(b"/BODYT:" + _b(bodyt))
    if attach is not None:
        args.append(b"/ATTACH:" + _b(attach))
    return args


def _b(x):
    return x if isinstance(x, bytes) else os.fsencode(x)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


# aiosmtpd on a free loopback port without a size limit; .port, .messages()
# (dicts: helo, mail_from, rcpt_tos, data after dot-unstuffing), .stop().
# Recipients whose local part starts with "refused" are answered 550 5.1.1.
AiosmtpdServer = PeerThread
