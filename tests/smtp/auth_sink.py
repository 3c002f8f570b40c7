"""A loopback aiosmtpd server for login tests.

usage: auth_sink.py PORT USER SECRET

Offers AUTH PLAIN, LOGIN, CRAM-MD5, XOAUTH2 and OAUTHBEARER without TLS
(auth_require_tls=False) and accepts only USER with SECRET (the password,
or the bearer token for the OAuth mechanisms). A wrong token gets the
OAuth error challenge (334 with base64 JSON) before the 535. Accepts every
message. Prints "READY" once it listens; stops when its standard input
closes.
"""
import base64
import hashlib
import hmac
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword, auth_mechanism

# Servers that take OAuth tokens read AUTH responses of several KB; the
# library's default line buffer (1001 bytes) would not.
SMTP.line_length_limit = 16384

ERROR_JSON = '{"status":"401","schemes":"bearer","scope":"https://mail.example/"}'


class Handler:
    def __init__(self, user, secret):
        self.user = user
        self.secret = secret

    async def handle_DATA(self, server, session, envelope):
        return "250 OK"

    async def _initial(self, server, args):
        if len(args) > 1:
            return base64.b64decode(args[1])
        return await server.challenge_auth("")

    async def _bearer(self, server, blob, parse):
        if blob is MISSING:
            return AuthResult(success=False, handled=False)
        user, token = parse(blob)
        if user == self.user and token == self.secret:
            return AuthResult(success=True)
        # RFC 7628 3.2.2: the error goes in a challenge; the client's
        # answer to it is read, then the failure is sent.
        await server.challenge_auth(ERROR_JSON)
        return AuthResult(success=False, handled=False)

    async def auth_XOAUTH2(self, server, args):
        def parse(blob):
            fields = dict(f.split(b"=", 1) for f in blob.split(b"\x01") if b"=" in f)
            return fields.get(b"user"), fields.get(b"auth", b"")[len(b"Bearer "):]
        return await self._bearer(server, await self._initial(server, args), parse)

    async def auth_OAUTHBEARER(self, server, args):
        def parse(blob):
            header, _, rest = blob.partition(b"\x01")
            user = header.split(b",")[1][2:] if header.startswith(b"n,a=") else None
            fields = dict(f.split(b"=", 1) for f in rest.split(b"\x01") if b"=" in f)
            return user, fields.get(b"auth", b"")[len(b"Bearer "):]
        return await self._bearer(server, await self._initial(server, args), parse)

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, server, args):
        challenge = b"<4711.1700000000@auth-sink>"
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=False)
        user, _, digest = answer.partition(b" ")
        expected = hmac.new(self.secret, challenge, hashlib.md5).hexdigest().encode()
        return AuthResult(success=user == self.user and hmac.compare_digest(digest, expected), handled=False)


def main():
    port = int(sys.argv[1])
    user = sys.argv[2].encode()
    secret = sys.argv[3].encode()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == secret
        return AuthResult(success=ok, handled=False)

    controller = Controller(Handler(user, secret), hostname="127.0.0.1", port=port,
                            authenticator=authenticator, auth_require_tls=False)
    controller.start()
    print("READY", flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
