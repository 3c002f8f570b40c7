"""The raw wire recorder of the Python tests: an SMTP peer on loopback
that keeps every byte the client sends, and the splitting of a recorded
stream into commands and mail data. Every wait is bounded."""
import select
import socket
import threading
import time


class WireRecorder:
    """A raw SMTP peer on a free loopback port that answers by verb (the
    greeting, then 250, 354, 221) and records every byte each connection
    sends (sessions: one bytes object per connection, in order). Lines are
    split at CR LF only and the mail data ends only at CR LF "." CR LF, as
    RFC 5321 reads them, so a bare CR or LF cannot end a line here."""

    def __init__(self, greeting=b"220 recorder ready\r\n"):
        self.greeting = greeting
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
        conn.sendall(self.greeting)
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
