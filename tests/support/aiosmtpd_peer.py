#!/usr/bin/python3
"""The aiosmtpd server every test uses: on 127.0.0.1 at a free port, without
a message size limit, greeting as mx.example.net.

What it does:
  * TLS: --mode plain (none), starttls (offered, and required before
    anything but EHLO/NOOP/QUIT) or implicit (TLS from the first byte), with
    the certificate --cert and its key --key.
  * Login, when --user is given: PLAIN, LOGIN and CRAM-MD5 against --user
    and --secret; XOAUTH2 and OAUTHBEARER take --secret as the only valid
    access token and answer a bad one with the JSON error challenge of
    RFC 7628 3.2.2 before the 535. With --tokens-file FILE (the token
    peer's list, "token expiry-epoch-seconds" per line) they take instead
    any token listed there while it has not expired. Offered only under
    TLS unless --auth-without-tls; --exclude MECH leaves one mechanism out.
  * A recipient whose local part starts with "refused" is answered
    "550 5.1.1 No such user here"; every other one "250 2.1.5 Recipient ok".
  * Each message is answered "250 2.0.0 OK: queued as <n>" and kept.
  * Event lines, one per hello, AUTH outcome, MAIL and message:
    "EHLO <name> tls=<0|1>", "AUTH <mech> ok|fail tls=<0|1> ...",
    "MAIL tls=<0|1> auth=<0|1> <options>", "DATA tls=<0|1> bytes=<n>".

As a program (--spool DIR): prints the port on the first line of standard
output, writes message n to DIR/<n>.eml (the bytes as received, dot-stuffing
removed) with its envelope in DIR/<n>.env (lines "HELO <name>",
"MAIL FROM <address>", "RCPT TO <address>" each), appends the event lines to
DIR/events, and ends when its standard input closes (or on SIGTERM).

From Python: PeerThread(**options) runs the same server in a thread of the
calling process; .port, .messages(), .events(), .stop().
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import signal
import ssl
import sys
import logging
import threading
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# aiosmtpd logs a deprecation notice on each successful login, set by itself.
logging.getLogger("mail.log").addFilter(lambda record: "login_data is deprecated" not in record.getMessage())

HOSTNAME = "mx.example.net"
OAUTH_ERROR = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.example.net/"})


def tls_of(server):
    return 1 if server.transport.get_extra_info("ssl_object") is not None else 0


class Handler:
    """Keeps messages and event lines in memory, and in `spool` when given."""

    def __init__(self, spool=None, user=None, secret="", tokens_file=None):
        self.spool = spool
        self.tokens_file = tokens_file
        self.user = user.encode() if user is not None else None
        self.secret = secret.encode()
        self.lock = threading.Lock()
        self.messages = []  # dicts: helo, mail_from, rcpt_tos, data
        self.events = []
        if spool:
            os.makedirs(spool, exist_ok=True)
            open(os.path.join(spool, "events"), "w").close()

    def event(self, text):
        with self.lock:
            self.events.append(text)
            if self.spool:
                with open(os.path.join(self.spool, "events"), "a") as f:
                    f.write(text + "\n")

    # PLAIN and LOGIN (aiosmtpd's own) end here.
    def authenticator(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.secret)
        self.event("AUTH %s %s tls=%d" % (mechanism, "ok" if ok else "fail", tls_of(server)))
        if ok:
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)  # the server answers 535

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.%d@%s>" % (os.getpid(), int(time.time() * 1000), HOSTNAME)
        reply = await server.challenge_auth(challenge)
        if not isinstance(reply, bytes) or b" " not in reply:
            return AuthResult(success=False, handled=False)
        user, digest = reply.rsplit(b" ", 1)
        want = hmac.new(self.secret, challenge.encode(), hashlib.md5).hexdigest().encode()
        ok = user == self.user and hmac.compare_digest(digest, want)
        self.event("AUTH CRAM-MD5 %s tls=%d" % ("ok" if ok else "fail", tls_of(server)))
        return AuthResult(success=ok, handled=False)

    async def oauth(self, server, args, mechanism, parse, error_answer):
        initial_response = 1 if len(args) > 1 else 0
        if len(args) > 1:
            initial = base64.b64decode(args[1])
        else:
            initial = await server.challenge_auth("")
            if not isinstance(initial, bytes):
                return AuthResult(success=False, handled=False)
        fields = parse(initial)
        ok = self.token_ok(fields.get("auth", b"")) and fields.get("user") == self.user
        detail = " ".join("%s=%s" % (k, v.decode(errors="replace")) for k, v in sorted(fields.items())
                          if k in ("host", "port"))
        if ok:
            self.event("AUTH %s ok tls=%d ir=%d%s" % (mechanism, tls_of(server), initial_response,
                                                      " " + detail if detail else ""))
            return AuthResult(success=True, handled=False)
        # The error goes in a challenge; the client's answer to it is read,
        # then the failure is sent.
        answer = await server.challenge_auth(OAUTH_ERROR)
        answered = "missing" if not isinstance(answer, bytes) else (
            "right" if answer == error_answer else "wrong:" + answer.hex())
        self.event("AUTH %s fail tls=%d answer=%s" % (mechanism, tls_of(server), answered))
        return AuthResult(success=False, handled=False)

    def token_ok(self, auth):
        if not auth.startswith(b"Bearer "):
            return False
        token = auth[7:]
        if self.tokens_file is None:
            return token == self.secret
        try:
            with open(self.tokens_file, "rb") as f:
                lines = f.read().split(b"\n")
        except FileNotFoundError:
            return False
        now = time.time()
        for line in lines:
            parts = line.split()
            if len(parts) == 2 and hmac.compare_digest(parts[0], token) and int(parts[1]) > now:
                return True
        return False

    async def auth_XOAUTH2(self, server, args):
        def parse(blob):
            out = {}
            for part in blob.split(b"\x01"):
                if part.startswith(b"user="):
                    out["user"] = part[5:]
                elif part.startswith(b"auth="):
                    out["auth"] = part[5:]
            return out
        return await self.oauth(server, args, "XOAUTH2", parse, b"")

    async def auth_OAUTHBEARER(self, server, args):
        def parse(blob):
            out = {}
            parts = blob.split(b"\x01")
            for gs2 in parts[0].split(b","):
                if gs2.startswith(b"a="):
                    out["user"] = gs2[2:]
            for part in parts[1:]:
                if b"=" in part:
                    k, v = part.split(b"=", 1)
                    out[k.decode()] = v
            return out
        return await self.oauth(server, args, "OAUTHBEARER", parse, b"\x01")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.event("EHLO %s tls=%d" % (hostname, tls_of(server)))
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        self.event("HELO %s tls=%d" % (hostname, tls_of(server)))
        session.host_name = hostname
        return "250 " + HOSTNAME

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.event("MAIL tls=%d auth=%d %s" % (tls_of(server), 1 if session.authenticated else 0,
                                              " ".join(mail_options)))
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 Recipient ok"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content
        with self.lock:
            self.messages.append({"helo": session.host_name, "mail_from": envelope.mail_from,
                                  "rcpt_tos": list(envelope.rcpt_tos), "data": data})
            n = len(self.messages)
        if self.spool:
            base = os.path.join(self.spool, str(n))
            with open(base + ".env", "w") as f:
                f.write("HELO %s\nMAIL FROM %s\n" % (session.host_name, envelope.mail_from))
                for r in envelope.rcpt_tos:
                    f.write("RCPT TO %s\n" % r)
            # The .eml appears whole or not at all.
            with open(base + ".eml.part", "wb") as f:
                f.write(data)
            os.rename(base + ".eml.part", base + ".eml")
        self.event("DATA tls=%d bytes=%d" % (tls_of(server), len(data)))
        return "250 2.0.0 OK: queued as %d" % n


class TokenSizedSMTP(SMTP):
    # Room for an OAuth access token of several KB sent after a 334.
    line_length_limit = 64 * 1024


async def start_server(handler, mode="plain", cert=None, key=None, exclude=(), auth_without_tls=False,
                       host="127.0.0.1"):
    """Listens on host (127.0.0.1 unless told) at a free port; returns the asyncio server."""
    context = None
    if mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
    kwargs = dict(decode_data=False, hostname=HOSTNAME, data_size_limit=None,
                  auth_exclude_mechanism=list(exclude))
    if handler.user is not None:
        kwargs.update(authenticator=handler.authenticator)
    if mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True, auth_require_tls=not auth_without_tls)
    elif mode == "implicit":
        # An all-TLS session: aiosmtpd cannot tell, so its own check is off.
        kwargs.update(auth_require_tls=False)
    else:
        kwargs.update(auth_require_tls=not auth_without_tls)
    loop = asyncio.get_running_loop()
    return await loop.create_server(lambda: TokenSizedSMTP(handler, **kwargs), host=host, port=0,
                                    ssl=context if mode == "implicit" else None)


class PeerThread:
    """The server in a thread of this process. Options as start_server, plus
    user, secret and tokens_file for the Handler."""

    def __init__(self, user=None, secret="", tokens_file=None, **options):
        self.handler = Handler(user=user, secret=secret, tokens_file=tokens_file)
        self._started = threading.Event()
        self._error = None
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._run, args=(options,), daemon=True)
        self._thread.start()
        if not self._started.wait(30) or self._error is not None:
            raise RuntimeError("aiosmtpd did not start: %r" % self._error)

    def _run(self, options):
        asyncio.set_event_loop(self._loop)
        try:
            self._server = self._loop.run_until_complete(start_server(self.handler, **options))
            self.port = self._server.sockets[0].getsockname()[1]
        except Exception as e:  # reported by the constructor
            self._error = e
            self._started.set()
            return
        self._started.set()
        self._loop.run_forever()
        self._server.close()
        self._loop.run_until_complete(self._server.wait_closed())
        self._loop.close()

    def messages(self):
        with self.handler.lock:
            return list(self.handler.messages)

    def events(self):
        with self.handler.lock:
            return list(self.handler.events)

    def clear(self):
        with self.handler.lock:
            self.handler.messages.clear()
            self.handler.events.clear()

    def stop(self):
        if self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(30)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--spool", required=True)
    parser.add_argument("--user", help="offer AUTH, accepting this user only")
    parser.add_argument("--secret", default="")
    parser.add_argument("--exclude", action="append", default=[], help="an AUTH mechanism not to offer")
    parser.add_argument("--auth-without-tls", action="store_true", help="offer AUTH without TLS")
    parser.add_argument("--tokens-file", help="the OAuth access tokens valid until their expiry (token peer)")
    parser.add_argument("--host", default="127.0.0.1", help="the address to listen on (::1 for IPv6)")
    args = parser.parse_args()
    handler = Handler(spool=args.spool, user=args.user, secret=args.secret, tokens_file=args.tokens_file)
    server = await start_server(handler, mode=args.mode, cert=args.cert, key=args.key, exclude=args.exclude,
                                auth_without_tls=args.auth_without_tls, host=args.host)
    print(server.sockets[0].getsockname()[1], flush=True)

    loop = asyncio.get_running_loop()
    stop = loop.create_future()

    def finish(*_):
        if not stop.done():
            stop.set_result(None)

    def stdin_readable():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.remove_reader(sys.stdin.fileno())
            finish()

    loop.add_signal_handler(signal.SIGTERM, finish)
    loop.add_reader(sys.stdin.fileno(), stdin_readable)
    await stop
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
