#!/usr/bin/python3
"""A loopback SMTP submission server for the TLS and login tests.

Built on aiosmtpd. Listens on 127.0.0.1 at a free port and prints that port
on the first line of standard output. Modes:
  plain     no TLS offered (AUTH offered in clear text only with --auth-plain)
  starttls  STARTTLS offered and required before anything but EHLO/NOOP/QUIT;
            AUTH only after it (aiosmtpd's default auth_require_tls)
  implicit  TLS from the first byte (SMTPS)
Logins: PLAIN, LOGIN and CRAM-MD5 against --user/--secret; XOAUTH2 and
OAUTHBEARER take --secret as the only valid access token, and answer a bad
one with a 334 JSON error challenge (RFC 7628 3.2.2) before the 535.
Every hello, every AUTH outcome, every MAIL FROM and every accepted message is written as
one line to --events: "<what> tls=<0|1> ...". Messages go to the spool
directory as <n>.eml. The server ends when its standard input closes.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def tls_of(server):
    return 1 if server.transport.get_extra_info("ssl_object") is not None else 0


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    def event(self, text):
        with open(self.args.events, "a") as f:
            f.write(text + "\n")

    # PLAIN and LOGIN (aiosmtpd's own) end here.
    def authenticator(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == self.args.user.encode()
              and auth_data.password == self.args.secret.encode())
        self.event("AUTH %s %s tls=%d" % (mechanism, "ok" if ok else "fail", tls_of(server)))
        if ok:
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.%d@mx.example.net>" % (os.getpid(), int(time.time() * 1000))
        reply = await server.challenge_auth(challenge)
        if not isinstance(reply, bytes) or b" " not in reply:
            return AuthResult(success=False, handled=False)
        user, digest = reply.rsplit(b" ", 1)
        want = hmac.new(self.args.secret.encode(), challenge.encode(), hashlib.md5).hexdigest()
        ok = user == self.args.user.encode() and digest == want.encode()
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
        token = fields.get("auth", b"")
        ok = token == b"Bearer " + self.args.secret.encode() and fields.get("user") == self.args.user.encode()
        detail = " ".join("%s=%s" % (k, v.decode(errors="replace")) for k, v in sorted(fields.items())
                          if k in ("host", "port"))
        if ok:
            self.event("AUTH %s ok tls=%d ir=%d%s" % (mechanism, tls_of(server), initial_response,
                                                      " " + detail if detail else ""))
            return AuthResult(success=True, handled=False)
        error = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.example.net/"})
        answer = await server.challenge_auth(error)
        answered = "missing" if not isinstance(answer, bytes) else (
            "right" if answer == error_answer else "wrong:" + answer.hex())
        self.event("AUTH %s fail tls=%d answer=%s" % (mechanism, tls_of(server), answered))
        return AuthResult(success=False, handled=False)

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
        return "250 mx.example.net"

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.event("MAIL tls=%d auth=%d %s" % (tls_of(server), 1 if session.authenticated else 0,
                                              " ".join(mail_options)))
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.args.spool, str(self.count))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.part", base + ".eml")
        self.event("DATA tls=%d bytes=%d" % (tls_of(server), len(envelope.original_content)))
        return "250 2.0.0 OK: queued as %d" % self.count


class TokenSizedSMTP(SMTP):
    # Room for an OAuth access token of several KB sent after a 334.
    line_length_limit = 64 * 1024


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "implicit"], required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--spool", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--user", default="bob@example.org")
    parser.add_argument("--secret", default="")
    parser.add_argument("--exclude", action="append", default=[],
                        help="an AUTH mechanism not to offer")
    parser.add_argument("--auth-plain", action="store_true",
                        help="plain mode: offer AUTH without TLS")
    args = parser.parse_args()
    os.makedirs(args.spool, exist_ok=True)
    handler = Handler(args)

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    kwargs = dict(decode_data=False, hostname="mx.example.net", authenticator=handler.authenticator,
                  auth_exclude_mechanism=args.exclude)
    if args.mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)
    elif args.mode == "implicit":
        # An all-TLS session: aiosmtpd cannot tell, so its own check is off.
        kwargs.update(auth_require_tls=False)
    else:
        kwargs.update(auth_require_tls=not args.auth_plain)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: TokenSizedSMTP(handler, **kwargs), host="127.0.0.1", port=0,
                                      ssl=context if args.mode == "implicit" else None)
    print(server.sockets[0].getsockname()[1], flush=True)

    stop = loop.create_future()

    def stdin_readable():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.remove_reader(sys.stdin.fileno())
            if not stop.done():
                stop.set_result(None)

    loop.add_reader(sys.stdin.fileno(), stdin_readable)
    await stop
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
