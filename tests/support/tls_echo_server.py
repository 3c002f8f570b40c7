"""The TLS peer of the tests: a loopback peer for TLS clients. Run as a
program (the C++ tests), or as TlsPeer in a thread (the Python tests).

usage: tls_echo_server.py MODE [CERT KEY]

Listens on a free port of 127.0.0.1 and prints "PORT n" on stdout, then
serves connections one after another in MODE:
  tls       TLS at once with CERT/KEY, then echoes every byte until the
            client closes (then sends close_notify); a read of exactly
            "CLOSE" ends the session with close_notify at once, "DROP"
            closes the TCP connection without one, "STALL" stops reading
            (until the client goes, 30 seconds at most)
  starttls  "220 ready", waits for a line, answers "220 go", then as tls
  inject    like starttls, but answers "220 go\\r\\n250 injected\\r\\n" in one
            write (a man in the middle's extra line before the handshake)
  plain     "220 plain.example ESMTP" in clear text, then reads until closed
  silent    says nothing and reads until the client closes
  close     closes each connection at once
For each TLS handshake it prints "SNI <name>" (or "SNI -" when the client
sent none) on stdout. Stops when its standard input closes, and after 120
seconds in any case; every socket wait is bounded.
"""
import select
import socket
import ssl
import sys
import threading
import time

LIFETIME = 120.0
WAIT = 30.0


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_line(sock):
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data


def drain(sock):
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


def echo_tls(raw, ctx):
    tls = ctx.wrap_socket(raw, server_side=True)
    try:
        while True:
            data = tls.recv(65536)
            if not data or data == b"CLOSE":
                break
            if data == b"DROP":
                return
            if data == b"STALL":
                # No more reading (the client's sends back up) until the
                # client goes away, or WAIT at most.
                waiter = select.poll()
                waiter.register(tls.fileno(), select.POLLRDHUP)
                waiter.poll(WAIT * 1000)
                return
            tls.sendall(data)
        tls.unwrap()
    except (OSError, ssl.SSLError):
        pass
    finally:
        tls.close()


def serve(conn, mode, ctx):
    conn.settimeout(WAIT)
    try:
        if mode == "tls":
            echo_tls(conn, ctx)
        elif mode in ("starttls", "inject"):
            conn.sendall(b"220 ready\r\n")
            read_line(conn)
            conn.sendall(b"220 go\r\n250 injected\r\n" if mode == "inject" else b"220 go\r\n")
            echo_tls(conn, ctx)
        elif mode == "plain":
            conn.sendall(b"220 plain.example ESMTP\r\n")
            drain(conn)
        elif mode == "silent":
            drain(conn)
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


class TlsPeer:
    """The same peer in a thread of the calling test: serves connections on
    a free loopback port in MODE until close(); sni lists the name each
    TLS handshake sent (None when none)."""

    def __init__(self, mode, cert=None, key=None, on_sni=None, lifetime=LIFETIME):
        self.sni = []
        self._on_sni = on_sni
        ctx = None
        if cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            ctx.sni_callback = lambda sslobj, name, context: self._saw_sni(name)
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(8)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, args=(mode, ctx, lifetime), daemon=True)
        self._thread.start()

    def _saw_sni(self, name):
        self.sni.append(name)
        if self._on_sni:
            self._on_sni(name)

    def _accept(self, mode, ctx, lifetime):
        deadline = time.monotonic() + lifetime
        while not self._stop.is_set() and time.monotonic() < deadline:
            try:
                ready, _, _ = select.select([self._listener], [], [], 0.5)
                if not ready:
                    continue
                conn, _ = self._listener.accept()
            except (OSError, ValueError):
                break
            threading.Thread(target=serve, args=(conn, mode, ctx), daemon=True).start()

    def wait(self):
        """Until the peer's lifetime ends or close()."""
        self._thread.join()

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self._listener.close()


def main():
    mode = sys.argv[1]
    cert, key = (sys.argv[2], sys.argv[3]) if len(sys.argv) >= 4 else (None, None)
    peer = TlsPeer(mode, cert, key, on_sni=lambda name: say("SNI " + (name if name else "-")))
    say("PORT %d" % peer.port)

    def watch_stdin():
        sys.stdin.read()
        peer.close()

    threading.Thread(target=watch_stdin, daemon=True).start()
    peer.wait()


if __name__ == "__main__":
    main()
