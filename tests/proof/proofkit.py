"""Helpers of the proof tests: run build/korvex exactly as a user would, the
aiosmtpd server of tests/support/aiosmtpd_peer.py (in a thread here) that
keeps what it receives, and a raw recording SMTP peer that keeps every byte
the client sends (for the injection tests).

Everything listens on 127.0.0.1 only. Every wait is bounded: a run of the
program that does not end within its limit is killed and reported as a hang.
"""
import hashlib
import os
import select
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from aiosmtpd_peer import PeerThread  # noqa: E402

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


class Run:
    def __init__(self, status, out, err, hung):
        self.status = status
        self.out = out
        self.err = err
        self.hung = hung

    def lines(self):
        """Console lines (each must end with CR LF)."""
        text = self.out.decode("latin-1")
        return text.split("\r\n")[:-1] if text.endswith("\r\n") else text.split("\r\n")


def run_korvex(args, locale="C.UTF-8", limit=120, extra_env=None):
    """Runs build/korvex with byte-string or str arguments. The locale
    variables are replaced by LC_ALL=<locale> (None removes them all)."""
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE")}
    if locale is not None:
        env["LC_ALL"] = locale
    if extra_env:
        env.update(extra_env)
    argv = [os.fsencode(korvex_path())] + [a if isinstance(a, bytes) else os.fsencode(a) for a in args]
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    try:
        out, err = proc.communicate(timeout=limit)
        return Run(proc.returncode, out, err, False)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return Run(proc.returncode, out, err, True)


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


class WireRecorder:
    """A raw SMTP peer on a free loopback port that answers by verb (220,
    250, 354, 221) and records every byte each connection sends. Lines are
    split at CR LF only and the mail data ends only at CR LF "." CR LF, as
    RFC 5321 reads them, so a bare CR or LF cannot end a line here."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.sessions = []
        self._cond = threading.Condition()
        self._busy = False     # a connection is being accepted or recorded
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        self.sock.close()

    def _backlog_empty(self):
        return not select.select([self.sock], [], [], 0)[0]

    def settle(self, limit=30.0):
        """Waits until every connection made so far has been recorded: a
        client that has already exited may still sit in the listen backlog
        or in the middle of its session here."""
        with self._cond:
            if not self._cond.wait_for(lambda: not self._busy and self._backlog_empty(), limit):
                raise AssertionError("the recorder did not settle")

    def _serve(self):
        while not self._stop.is_set():
            # The wait is sliced only so that stop() is seen.
            try:
                ready = select.select([self.sock], [], [], 0.2)[0]
            except (OSError, ValueError):
                return
            if not ready:
                continue
            with self._cond:
                self._busy = True
            try:
                conn, _ = self.sock.accept()
                with conn:
                    self.sessions.append(self._session(conn))
            except OSError:
                return
            finally:
                with self._cond:
                    self._busy = False
                    self._cond.notify_all()

    def _session(self, conn):
        conn.settimeout(20)
        raw = bytearray()
        conn.sendall(b"220 recorder ready\r\n")
        buf = b""
        in_data = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                chunk = conn.recv(65536)
            except (socket.timeout, OSError):
                break
            if not chunk:
                break
            raw += chunk
            buf += chunk
            while True:
                if in_data:
                    # buf starts with CR LF (the end of the DATA line) or
                    # with the last bytes of the previous chunk.
                    end = buf.find(b"\r\n.\r\n")
                    if end < 0:
                        buf = buf[-4:]
                        break
                    buf = buf[end + 5:]
                    in_data = False
                    conn.sendall(b"250 accepted\r\n")
                    continue
                i = buf.find(b"\r\n")
                if i < 0:
                    break
                line, buf = buf[:i], buf[i + 2:]
                verb = line[:4].upper()
                if verb == b"DATA":
                    in_data = True
                    buf = b"\r\n" + buf
                    conn.sendall(b"354 go ahead\r\n")
                elif verb == b"QUIT":
                    conn.sendall(b"221 bye\r\n")
                    return bytes(raw)
                else:
                    conn.sendall(b"250 ok\r\n")
        return bytes(raw)


def split_wire(raw):
    """Splits a recorded client stream into (commands before DATA, data
    lines, commands after the data). Fails on a bare CR or LF."""
    if raw and not raw.endswith(b"\r\n"):
        raise AssertionError("stream does not end with CR LF: %r" % raw[-40:])
    pieces = raw.split(b"\r\n")[:-1]
    for p in pieces:
        if b"\r" in p or b"\n" in p:
            raise AssertionError("bare CR or LF on the wire: %r" % p[:200])
    before, data, after = [], [], []
    state = 0
    for p in pieces:
        if state == 0:
            before.append(p)
            if p[:4].upper() == b"DATA":
                state = 1
        elif state == 1:
            if p == b".":
                state = 2
            else:
                data.append(p)
        else:
            after.append(p)
    return before, data, after
