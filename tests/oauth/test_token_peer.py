"""The token peer (tests/support/token_peer.py) refuses what the providers
refuse. The engine's tests trust it to catch a client that misbehaves, so
each check is shown here to fire, with requests made by hand (http.client,
not the engine)."""
import base64
import hashlib
import http.client
import json
import os
import re
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")


def setUpModule():
    global CERTS, TEMP
    TEMP = tempfile.mkdtemp(prefix="korvex-token-peer-test-")
    CERTS = os.path.join(TEMP, "certs")
    subprocess.run(["bash", os.path.join(SUPPORT, "make_test_certs.sh"), CERTS], check=True)


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


class Peer:
    def __init__(self, *args):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SUPPORT, "token_peer.py"), "--cert", CERTS + "/server.crt", "--key",
             CERTS + "/server.key", "--ca", CERTS + "/ca.crt", *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.context = ssl.create_default_context(cafile=CERTS + "/ca.crt")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=10)
        conn.request(method, path, body, headers or {})
        reply = conn.getresponse()
        data = reply.read()
        conn.close()
        return reply, data

    def token(self, fields, basic=None, content_type="application/x-www-form-urlencoded", raw=None):
        headers = {"Content-Type": content_type, "Accept": "application/json"}
        if basic is not None:
            headers["Authorization"] = "Basic " + base64.b64encode(basic.encode()).decode()
        body = raw if raw is not None else urllib.parse.urlencode(fields)
        reply, data = self.request("POST", "/organizations/oauth2/v2.0/token", body, headers)
        try:
            return reply.status, json.loads(data)
        except ValueError:
            return reply.status, data

    def code(self, client, redirect, verifier, state="s1", scope="offline_access"):
        """Authorization request and consent; returns the code."""
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        query = urllib.parse.urlencode({"response_type": "code", "client_id": client, "redirect_uri": redirect,
                                        "scope": scope, "state": state, "code_challenge": challenge,
                                        "code_challenge_method": "S256"})
        reply, page = self.request("GET", "/organizations/oauth2/v2.0/authorize?" + query)
        assert reply.status == 200, reply.status
        request_id = re.search(rb'name="request" value="([0-9a-f]+)"', page).group(1).decode()
        reply, _ = self.request("POST", "/consent", urllib.parse.urlencode({"request": request_id,
                                                                           "decision": "allow"}),
                                {"Content-Type": "application/x-www-form-urlencoded"})
        location = urllib.parse.urlsplit(reply.getheader("Location"))
        params = dict(urllib.parse.parse_qsl(location.query))
        assert params["state"] == state
        return params["code"]


VERIFIER = "v" * 43
REDIRECT = "http://127.0.0.1:5555"


class TokenPeerChecks(unittest.TestCase):
    def setUp(self):
        self.peer = Peer("--client", "public", "--client", "my app:p+ss:basic", "--client", "poster:pw:post")

    def tearDown(self):
        self.peer.close()

    def violations(self):
        return self.peer.command("violations")["violations"]

    def test_client_authentication(self):
        cases = [
            # (fields, basic, status, error, violation)
            ({"grant_type": "client_credentials"}, "my+app:p%2Bss", 200, None, None),
            ({"grant_type": "client_credentials"}, "my app:p+ss", 401, "invalid_client", None),  # not form-encoded
            ({"grant_type": "client_credentials", "client_id": "poster", "client_secret": "pw"}, None, 200, None,
             None),
            ({"grant_type": "client_credentials"}, "poster:pw", 401, "invalid_client", None),  # registered for post
            ({"grant_type": "client_credentials", "client_secret": "p+ss"}, "my+app:p%2Bss", 400, "invalid_request",
             "client secret sent by two methods"),
            ({"grant_type": "client_credentials", "client_id": "public", "client_secret": "x"}, None, 401,
             "invalid_client", None),
            ({"grant_type": "client_credentials", "client_id": "public"}, None, 400, "unauthorized_client", None),
            ({"grant_type": "client_credentials", "client_id": "nobody"}, None, 401, "invalid_client", None),
            ({"grant_type": "password", "client_id": "public"}, None, 400, "unsupported_grant_type", None),
        ]
        for fields, basic, status, error, violation in cases:
            with self.subTest(fields=fields, basic=basic):
                got_status, body = self.peer.token(fields, basic)
                self.assertEqual(got_status, status, body)
                if error:
                    self.assertEqual(body["error"], error)
                else:
                    self.assertIn(body["access_token"], self.peer.command("valid")["tokens"])
                if violation:
                    self.assertIn(violation, self.violations())

    def test_request_format(self):
        status, body = self.peer.token(None, content_type="application/json",
                                       raw=json.dumps({"grant_type": "client_credentials", "client_id": "poster"}))
        self.assertEqual((status, body["error"]), (400, "invalid_request"))
        status, body = self.peer.token(None, raw="grant_type=client_credentials&client_id=poster&client_id=poster")
        self.assertEqual((status, body["error"]), (400, "invalid_request"))
        self.assertEqual(self.violations(), ["body not form-encoded: application/json", "parameter twice: client_id"])

    def test_authorization_code_is_checked_and_used_once(self):
        code = self.peer.code("public", REDIRECT, VERIFIER)
        base = {"grant_type": "authorization_code", "client_id": "public", "redirect_uri": REDIRECT}
        status, body = self.peer.token({**base, "code": code, "code_verifier": "w" * 43})
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))  # wrong verifier; the code is spent

        code = self.peer.code("public", REDIRECT, VERIFIER)
        status, body = self.peer.token({**base, "code": code, "code_verifier": VERIFIER,
                                         "redirect_uri": REDIRECT + "/"})
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        self.assertIn("redirect_uri differs from the authorization request", self.violations())

        code = self.peer.code("public", REDIRECT, VERIFIER)
        status, tokens = self.peer.token({**base, "code": code, "code_verifier": VERIFIER})
        self.assertEqual(status, 200)
        self.assertIn(tokens["access_token"], self.peer.command("valid")["tokens"])
        # A second use of the code revokes what it gave (RFC 6749 4.1.2).
        status, body = self.peer.token({**base, "code": code, "code_verifier": VERIFIER})
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        self.assertNotIn(tokens["access_token"], self.peer.command("valid")["tokens"])
        self.assertIn("authorization code used twice", self.violations())

    def test_authorization_request_needs_pkce_and_a_loopback_redirect(self):
        reply, _ = self.peer.request("GET", "/o/oauth2/v2/auth?" + urllib.parse.urlencode(
            {"response_type": "code", "client_id": "public", "redirect_uri": "http://localhost:5555"}))
        self.assertEqual(reply.status, 400)
        reply, _ = self.peer.request("GET", "/o/oauth2/v2/auth?" + urllib.parse.urlencode(
            {"response_type": "code", "client_id": "public", "redirect_uri": REDIRECT, "code_challenge": "x"}))
        self.assertEqual(reply.status, 200)
        self.assertEqual(self.violations(), ["authorization request without state",
                                             "code_challenge_method S256 not sent", "no code_challenge of SHA-256"])

    def test_refresh_token_rotation_and_reuse_detection(self):
        code = self.peer.code("public", REDIRECT, VERIFIER)
        _, first = self.peer.token({"grant_type": "authorization_code", "client_id": "public", "code": code,
                                    "redirect_uri": REDIRECT, "code_verifier": VERIFIER})
        status, second = self.peer.token({"grant_type": "refresh_token", "client_id": "public",
                                          "refresh_token": first["refresh_token"]})
        self.assertEqual(status, 200)
        self.assertNotEqual(second["refresh_token"], first["refresh_token"])
        # The old one again: the whole grant is revoked, the newest tokens too.
        status, body = self.peer.token({"grant_type": "refresh_token", "client_id": "public",
                                        "refresh_token": first["refresh_token"]})
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        self.assertEqual(self.peer.command("valid")["tokens"], [])
        status, body = self.peer.token({"grant_type": "refresh_token", "client_id": "public",
                                        "refresh_token": second["refresh_token"]})
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        self.assertEqual(self.violations(), ["rotated refresh token presented again"])

    def test_device_code_until_it_returned_tokens(self):
        reply, data = self.peer.request("POST", "/organizations/oauth2/v2.0/devicecode",
                                        "client_id=public&scope=https%3A%2F%2Foutlook.office.com%2FSMTP.Send",
                                        {"Content-Type": "application/x-www-form-urlencoded",
                                         "Accept": "application/json"})
        device = json.loads(data)
        self.assertEqual(device["verification_uri"], "https://microsoft.com/devicelogin")
        poll = {"grant_type": "urn:ietf:params:oauth:grant-type:device_code", "client_id": "public",
                "device_code": device["device_code"]}
        self.assertEqual(self.peer.token(poll)[1]["error"], "authorization_pending")
        self.peer.command("approve")
        status, tokens = self.peer.token(poll)
        self.assertEqual(status, 200)
        self.assertNotIn("refresh_token", tokens)  # Microsoft: only with offline_access
        self.assertEqual(self.peer.token(poll)[1]["error"], "invalid_grant")
        self.assertEqual(self.violations(), ["device code polled after it returned tokens"])

    def test_injected_faults(self):
        fields = {"grant_type": "client_credentials", "client_id": "poster", "client_secret": "pw"}
        for kind, status, check in [("http500", 500, None), ("notjson", 200, b"<html>"),
                                    ("slow_down", 400, "slow_down"), ("invalid_client", 401, "invalid_client")]:
            with self.subTest(kind=kind):
                self.peer.command("fail token " + kind)
                got, body = self.peer.token(fields)
                self.assertEqual(got, status)
                if isinstance(check, bytes):
                    self.assertTrue(body.startswith(check))
                elif check:
                    self.assertEqual(body["error"], check)
        self.assertEqual(self.peer.token(fields)[0], 200)  # each fault once
        self.peer.command("fail token leaky")
        _, body = self.peer.token(fields)
        self.assertIn("client_secret=pw", body["error_description"])


class TokensFile(unittest.TestCase):
    def test_lists_the_valid_access_tokens_with_their_expiry(self):
        path = os.path.join(TEMP, "valid-tokens")
        peer = Peer("--client", "poster:pw:post", "--lifetime", "120", "--tokens-file", path)
        try:
            fields = {"grant_type": "client_credentials", "client_id": "poster", "client_secret": "pw"}
            tokens = [peer.token(fields)[1]["access_token"] for _ in range(2)]
            lines = open(path).read().split("\n")[:-1]
            self.assertEqual([line.split()[0] for line in lines], tokens)
            for line in lines:
                self.assertAlmostEqual(int(line.split()[1]), time.time() + 120, delta=10)
            # A shorter life for the tokens issued from now on, in the
            # reply and in the file alike.
            self.assertEqual(peer.command("lifetime 30"), {"ok": True})
            status, reply = peer.token(fields)
            self.assertEqual((status, reply["expires_in"]), (200, 30))
            expiry = dict(line.split() for line in open(path).read().split("\n")[:-1])[reply["access_token"]]
            self.assertAlmostEqual(int(expiry), time.time() + 30, delta=10)
            self.assertIn("error", peer.command("lifetime 0"))
            peer.command("revoke")
            self.assertEqual(open(path).read(), "")
        finally:
            peer.close()


if __name__ == "__main__":
    unittest.main()
