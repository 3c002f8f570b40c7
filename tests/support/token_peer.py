#!/usr/bin/python3
"""An OAuth 2.0 authorization server for tests, over TLS on 127.0.0.1 at a
free port. It answers the requests of the Microsoft identity platform and
of Google as their documentation shows them, and checks what a real server
checks.

Endpoints (the path's end decides, so a test can use the providers' own
path layouts, e.g. /organizations/oauth2/v2.0/token or /token):
  .../devicecode, .../device/code   device authorization (RFC 8628 3.1)
  .../token                         every grant: device_code,
                                    authorization_code, refresh_token,
                                    client_credentials (RFC 6749, RFC 8628)
  .../authorize, .../auth           authorization request (RFC 6749 4.1.1,
                                    PKCE of RFC 7636): a consent page
  /consent                          the consent page's form: a 302 to the
                                    redirect_uri with code and state, or
                                    error=access_denied

What it checks, answering as the providers do (400 invalid_request,
401 invalid_client, 400 invalid_grant ...), and noting each breach of the
protocol by the client as a "violation":
  * POST bodies are application/x-www-form-urlencoded, no parameter twice,
    Accept includes application/json;
  * the client: known id; a confidential client authenticates with its
    secret by the method it is registered for (basic, post or any), never
    by two methods at once; a public client sends no secret;
  * authorization requests: response_type=code, a loopback redirect_uri
    (http://127.0.0.1:PORT), state, code_challenge with
    code_challenge_method=S256 sent explicitly;
  * the code: issued to this client, used once (a second use revokes the
    tokens issued for it), the same redirect_uri, SHA-256 of code_verifier
    equal to the challenge, at most 10 minutes old;
  * the device code: polled only until it returned tokens;
  * refresh tokens: rotated on use (unless --no-rotate); a rotated one
    presented again revokes the whole grant, newest tokens included
    (RFC 9700 4.14).

Access tokens live --lifetime seconds. --flavor shapes the replies:
microsoft (verification_uri; a refresh token only with offline_access;
rotation), google (verification_url; refresh tokens not rotated) or rfc
(verification_uri and verification_uri_complete).

Control: one command per line on standard input, one line of JSON answered
on standard output (the first line printed is the port):
  fail ENDPOINT KIND [COUNT]  the next COUNT requests to device, token or
                              authorize get KIND: authorization_pending,
                              slow_down, expired_token, access_denied,
                              invalid_grant, invalid_client, invalid_scope,
                              http500, notjson, slow (answers after --slow
                              seconds), leaky (an error whose description
                              repeats the request, secrets included)
  framing length|chunked|close  how replies are framed (default length)
  approve / deny              the user consents to (declines) the pending
                              device codes
  browse URL [consent|deny|wrong-state|preconnect]
                              plays the browser in a thread: fetches URL,
                              answers the consent page, follows the
                              redirect to the loopback listener (with a
                              wrong state, or after opening an idle
                              connection first); answers {"ok": true}
  browsed                     the outcome of the last browse (waits for it):
                              {"status", "body", "error"}
  valid                       {"tokens": [access tokens valid now]}
  secrets                     every token, code, device code, verifier and
                              client secret seen or issued
  requests                    one summary per request: endpoint, grant,
                              client authentication, field names, the
                              redirect_uri and scope sent
  violations                  the client's breaches so far
  revoke                      revokes every grant
  lifetime SECONDS            access tokens issued from now on live this
                              long (expires_in says so)
--tokens-file FILE keeps the valid access tokens there too, one
"token expiry-epoch-seconds" line each, for a mail server to check.
Ends when standard input closes.
"""
import argparse
import base64
import hashlib
import html
import http.client
import http.server
import json
import os
import re
import secrets as rnd
import socket
import ssl
import sys
import threading
import time
import urllib.parse

ERROR_KINDS = {"authorization_pending", "slow_down", "expired_token", "access_denied", "invalid_grant",
               "invalid_client", "invalid_scope"}
FAULT_KINDS = ERROR_KINDS | {"http500", "notjson", "slow", "leaky"}
DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"
LOOPBACK = re.compile(r"^http://127\.0\.0\.1:(\d{1,5})(/[^?#]*)?$")


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.clients = {}  # id -> (secret or None, method)
        for client in args.client:
            parts = client.split(":", 2)
            secret = parts[1] if len(parts) > 1 and parts[1] else None
            method = parts[2] if len(parts) > 2 else "any"
            self.clients[parts[0]] = (secret, method)
        self.faults = {"device": [], "token": [], "authorize": []}
        self.framing = "length"
        self.devices = {}  # device_code -> dict
        self.pending_auth = {}  # request id -> authorization request
        self.codes = {}  # code -> dict
        self.refresh = {}  # refresh token -> dict(grant, client, scope, used, revoked)
        self.access = {}  # access token -> dict(grant, expires, revoked)
        self.grants = {}  # grant id -> revoked flag
        self.requests = []
        self.violations = []
        self.seen_secrets = set(s for s, _ in self.clients.values() if s)
        self.browse_thread = None
        self.browse_result = None

    def violation(self, text):
        self.violations.append(text)

    def take_fault(self, endpoint):
        queue = self.faults[endpoint]
        if not queue:
            return None
        kind, left = queue[0]
        if left <= 1:
            queue.pop(0)
        else:
            queue[0] = (kind, left - 1)
        return kind

    def new_grant(self):
        grant = rnd.token_hex(8)
        self.grants[grant] = False
        return grant

    def revoke_grant(self, grant):
        self.grants[grant] = True
        for info in self.refresh.values():
            if info["grant"] == grant:
                info["revoked"] = True
        for info in self.access.values():
            if info["grant"] == grant:
                info["revoked"] = True
        self.write_tokens_file()

    def valid_tokens(self):
        now = time.time()
        return [t for t, info in self.access.items() if not info["revoked"] and info["expires"] > now]

    def write_tokens_file(self):
        if not self.args.tokens_file:
            return
        with open(self.args.tokens_file + ".new", "w") as f:
            for t in self.valid_tokens():
                f.write("%s %d\n" % (t, int(self.access[t]["expires"])))
        os.replace(self.args.tokens_file + ".new", self.args.tokens_file)

    def issue(self, grant, client, scope, with_refresh):
        access = "at-" + rnd.token_urlsafe(48)
        self.access[access] = {"grant": grant, "client": client, "expires": time.time() + self.args.lifetime,
                               "revoked": False}
        self.seen_secrets.add(access)
        reply = {}
        flavor = self.args.flavor
        if flavor == "microsoft":
            reply = {"token_type": "Bearer", "scope": scope, "expires_in": self.args.lifetime,
                     "ext_expires_in": self.args.lifetime, "access_token": access}
        else:
            reply = {"access_token": access, "expires_in": self.args.lifetime, "scope": scope,
                     "token_type": "Bearer"}
        if with_refresh:
            refresh = "rt-" + rnd.token_urlsafe(40)
            self.refresh[refresh] = {"grant": grant, "client": client, "scope": scope, "used": False,
                                     "revoked": False}
            self.seen_secrets.add(refresh)
            reply["refresh_token"] = refresh
        self.write_tokens_file()
        return reply


class OAuthError(Exception):
    def __init__(self, error, description, status=400):
        super().__init__(error)
        self.error, self.description, self.status = error, description, status


def make_handler(state):
    args = state.args

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        # Replies -----------------------------------------------------
        def reply(self, status, body, content_type="application/json", headers=()):
            data = body.encode() if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Cache-Control", "no-store")
            for name, value in headers:
                self.send_header(name, value)
            framing = state.framing
            if framing == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
            elif framing == "length":
                self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            if framing == "chunked":
                half = len(data) // 2
                for piece in (data[:half], data[half:]):
                    if piece:
                        self.wfile.write(b"%x;ext=1\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\nX-Trailer: yes\r\n\r\n")
            else:
                self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True

        def json_reply(self, status, obj, headers=()):
            self.reply(status, json.dumps(obj), headers=headers)

        def error_reply(self, e):
            headers = [("WWW-Authenticate", 'Basic realm="token"')] if e.status == 401 else []
            self.json_reply(e.status, {"error": e.error, "error_description": e.description}, headers)

        def fault_reply(self, kind, raw_body):
            if kind == "http500":
                self.reply(500, "<html><body>Internal Server Error</body></html>", "text/html")
            elif kind == "notjson":
                self.reply(200, "<html><body>Service temporarily unavailable</body></html>", "text/html")
            elif kind == "leaky":
                echo = raw_body.decode("latin-1") + " auth=" + (self.headers.get("Authorization") or "")
                self.json_reply(400, {"error": "invalid_request", "error_description": "Bad request: " + echo})
            else:
                status = 401 if kind == "invalid_client" else 400
                self.error_reply(OAuthError(kind, "Injected " + kind + ".", status))

        # Requests ----------------------------------------------------
        def endpoint(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/consent":
                return "consent"
            if path.endswith("/devicecode") or path.endswith("/device/code"):
                return "device"
            if path.endswith("/token"):
                return "token"
            if path.endswith("/authorize") or path.endswith("/auth"):
                return "authorize"
            return None

        def read_form(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            summary = {"content_type": self.headers.get("Content-Type", ""), "accept": self.headers.get("Accept", "")}
            if summary["content_type"].split(";")[0].strip().lower() != "application/x-www-form-urlencoded":
                state.violation("body not form-encoded: " + summary["content_type"])
                raise OAuthError("invalid_request", "The request body must be application/x-www-form-urlencoded.")
            if "application/json" not in summary["accept"]:
                state.violation("Accept without application/json")
            try:
                pairs = urllib.parse.parse_qsl(raw.decode("utf-8"), keep_blank_values=True, strict_parsing=True)
            except (ValueError, UnicodeDecodeError):
                state.violation("malformed form body")
                raise OAuthError("invalid_request", "The request body is malformed.")
            fields = {}
            for name, value in pairs:
                if name in fields:
                    state.violation("parameter twice: " + name)
                    raise OAuthError("invalid_request", "Parameter %s appears more than once." % name)
                fields[name] = value
            return raw, fields

        def client_of(self, fields, summary):
            auth = self.headers.get("Authorization")
            basic = None
            if auth:
                scheme, _, value = auth.partition(" ")
                if scheme.lower() != "basic":
                    raise OAuthError("invalid_client", "Unsupported authentication scheme.", 401)
                try:
                    user, _, password = base64.b64decode(value, validate=True).decode("utf-8").partition(":")
                except (ValueError, UnicodeDecodeError):
                    raise OAuthError("invalid_client", "Malformed Basic credentials.", 401)
                # RFC 6749 2.3.1: both parts are form-urlencoded.
                basic = (urllib.parse.unquote_plus(user), urllib.parse.unquote_plus(password))
            body_secret = fields.get("client_secret")
            if basic and body_secret is not None:
                state.violation("client secret sent by two methods")
                raise OAuthError("invalid_request", "More than one client authentication method was used.")
            client_id = basic[0] if basic else fields.get("client_id")
            if basic and "client_id" in fields and fields["client_id"] != basic[0]:
                raise OAuthError("invalid_request", "client_id differs from the Basic user name.")
            summary["auth"] = "basic" if basic else ("post" if body_secret is not None else "none")
            summary["client_id"] = client_id
            if client_id not in state.clients:
                raise OAuthError("invalid_client", "Unknown client.", 401)
            secret, method = state.clients[client_id]
            given = basic[1] if basic else body_secret
            if given is not None:
                state.seen_secrets.add(given)
            if secret is None:
                if given is not None:
                    raise OAuthError("invalid_client", "The client is public: it must not send a secret.", 401)
                return client_id
            if given is None:
                raise OAuthError("invalid_client", "The client must authenticate.", 401)
            if method != "any" and method != summary["auth"]:
                raise OAuthError("invalid_client", "The client must authenticate with client_secret_%s." % method,
                                 401)
            if not rnd.compare_digest(given, secret):
                raise OAuthError("invalid_client", "Invalid client secret.", 401)
            return client_id

        def do_POST(self):
            endpoint = self.endpoint()
            summary = {"endpoint": endpoint, "fields": [], "auth": None}
            raw = b""
            with state.lock:
                state.requests.append(summary)
                try:
                    if endpoint not in ("device", "token", "consent"):
                        self.reply(404, "not found", "text/plain")
                        return
                    if endpoint == "consent":
                        self.consent()
                        return
                    raw, fields = self.read_form()
                    summary["fields"] = sorted(fields)
                    summary["grant_type"] = fields.get("grant_type")
                    summary["redirect_uri"] = fields.get("redirect_uri")
                    summary["scope"] = fields.get("scope")
                    for name in ("code_verifier", "refresh_token", "device_code", "code"):
                        if name in fields:
                            state.seen_secrets.add(fields[name])
                    fault = state.take_fault(endpoint)
                    if fault == "slow":
                        pass
                    elif fault:
                        self.fault_reply(fault, raw)
                        return
                    client = self.client_of(fields, summary)
                    if endpoint == "device":
                        result = self.device(client, fields)
                    else:
                        result = self.token(client, fields)
                except OAuthError as e:
                    self.error_reply(e)
                    return
            if fault == "slow":
                time.sleep(args.slow)
                with state.lock:
                    try:
                        client = self.client_of(fields, summary)
                        result = self.device(client, fields) if endpoint == "device" else self.token(client, fields)
                    except OAuthError as e:
                        self.error_reply(e)
                        return
            self.json_reply(200, result)

        def device(self, client, fields):
            scope = fields.get("scope", "")
            code = "dc-" + rnd.token_urlsafe(32)
            user_code = "%04X-%04X" % (rnd.randbelow(65536), rnd.randbelow(65536))
            state.devices[code] = {"client": client, "scope": scope, "user_code": user_code, "status": "pending",
                                   "expires": time.time() + args.device_expires}
            state.seen_secrets.add(code)
            reply = {"device_code": code, "user_code": user_code, "expires_in": args.device_expires,
                     "interval": args.interval}
            if args.flavor == "microsoft":
                reply["verification_uri"] = "https://microsoft.com/devicelogin"
                reply["message"] = ("To sign in, use a web browser to open the page https://microsoft.com/devicelogin "
                                    "and enter the code %s to authenticate." % user_code)
            elif args.flavor == "google":
                reply["verification_url"] = "https://www.google.com/device"
            else:
                reply["verification_uri"] = "https://example.com/device"
                reply["verification_uri_complete"] = "https://example.com/device?user_code=" + user_code
            return reply

        def token(self, client, fields):
            grant_type = fields.get("grant_type")
            if grant_type == DEVICE_GRANT:
                return self.device_grant(client, fields)
            if grant_type == "authorization_code":
                return self.code_grant(client, fields)
            if grant_type == "refresh_token":
                return self.refresh_grant(client, fields)
            if grant_type == "client_credentials":
                if state.clients[client][0] is None:
                    raise OAuthError("unauthorized_client", "A public client cannot use client credentials.")
                return state.issue(state.new_grant(), client, fields.get("scope", ""), False)
            raise OAuthError("unsupported_grant_type", "Unsupported grant_type.")

        def wants_refresh(self, scope):
            return args.flavor != "microsoft" or "offline_access" in scope.split()

        def device_grant(self, client, fields):
            device = state.devices.get(fields.get("device_code"))
            if device is None or device["client"] != client:
                raise OAuthError("invalid_grant", "Unknown device code.")
            if device["status"] == "done":
                state.violation("device code polled after it returned tokens")
                raise OAuthError("invalid_grant", "The device code was already used.")
            if time.time() > device["expires"]:
                raise OAuthError("expired_token", "The device code has expired.")
            if device["status"] == "denied":
                raise OAuthError("access_denied", "The user declined.")
            if device["status"] == "pending":
                raise OAuthError("authorization_pending", "The user has not yet finished signing in.")
            device["status"] = "done"
            return state.issue(state.new_grant(), client, device["scope"], self.wants_refresh(device["scope"]))

        def code_grant(self, client, fields):
            code = state.codes.get(fields.get("code"))
            if code is None:
                raise OAuthError("invalid_grant", "Unknown authorization code.")
            if code["used"]:
                state.violation("authorization code used twice")
                state.revoke_grant(code["grant"])
                raise OAuthError("invalid_grant", "The authorization code was already redeemed.")
            code["used"] = True
            if code["client"] != client:
                raise OAuthError("invalid_grant", "The code was issued to another client.")
            if time.time() > code["expires"]:
                raise OAuthError("invalid_grant", "The authorization code has expired.")
            if fields.get("redirect_uri") != code["redirect_uri"]:
                state.violation("redirect_uri differs from the authorization request")
                raise OAuthError("invalid_grant", "redirect_uri does not match the authorization request.")
            verifier = fields.get("code_verifier")
            if verifier is None:
                state.violation("no code_verifier")
                raise OAuthError("invalid_grant", "code_verifier is missing.")
            if not re.fullmatch(r"[A-Za-z0-9\-._~]{43,128}", verifier):
                state.violation("code_verifier of the wrong form")
                raise OAuthError("invalid_grant", "code_verifier is malformed.")
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            if challenge != code["challenge"]:
                raise OAuthError("invalid_grant", "code_verifier does not match the code_challenge.")
            return state.issue(code["grant"], client, code["scope"], self.wants_refresh(code["scope"]))

        def refresh_grant(self, client, fields):
            token = fields.get("refresh_token")
            info = state.refresh.get(token)
            if info is None or info["client"] != client:
                raise OAuthError("invalid_grant", "Unknown refresh token.")
            if info["revoked"]:
                raise OAuthError("invalid_grant", "The refresh token was revoked.")
            if info["used"]:
                state.violation("rotated refresh token presented again")
                state.revoke_grant(info["grant"])
                raise OAuthError("invalid_grant", "The refresh token was already used.")
            rotate = args.rotate and args.flavor != "google"
            if rotate:
                info["used"] = True
            scope = fields.get("scope") or info["scope"]
            return state.issue(info["grant"], client, scope, rotate)

        def do_GET(self):
            with state.lock:
                state.requests.append({"endpoint": self.endpoint(), "fields": [], "auth": None})
                if self.endpoint() != "authorize":
                    self.reply(404, "not found", "text/plain")
                    return
                query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query, keep_blank_values=True))
                state.requests[-1]["fields"] = sorted(query)
                state.requests[-1]["redirect_uri"] = query.get("redirect_uri")
                state.requests[-1]["scope"] = query.get("scope")
                state.requests[-1]["query"] = query
                client = query.get("client_id")
                redirect = query.get("redirect_uri", "")
                # Without a known client and a loopback redirect_uri nothing
                # is redirected (RFC 6749 4.1.2.1): an error page.
                if client not in state.clients or not LOOPBACK.match(redirect):
                    self.reply(400, "<html><body>Invalid client or redirect_uri.</body></html>", "text/html")
                    return
                if query.get("response_type") != "code":
                    self.reply(400, "<html><body>response_type must be code.</body></html>", "text/html")
                    return
                if "state" not in query:
                    state.violation("authorization request without state")
                if query.get("code_challenge_method") != "S256":
                    state.violation("code_challenge_method S256 not sent")
                if not re.fullmatch(r"[A-Za-z0-9\-_]{43}", query.get("code_challenge", "")):
                    state.violation("no code_challenge of SHA-256")
                fault = state.take_fault("authorize")
                request_id = rnd.token_hex(8)
                state.pending_auth[request_id] = {"client": client, "redirect_uri": redirect,
                                                  "state": query.get("state"), "scope": query.get("scope", ""),
                                                  "challenge": query.get("code_challenge", ""),
                                                  "deny": fault == "access_denied"}
                page = ("<html><body><form method=\"post\" action=\"/consent\">"
                        "<input type=\"hidden\" name=\"request\" value=\"%s\">"
                        "<button name=\"decision\" value=\"allow\">Allow</button>"
                        "<button name=\"decision\" value=\"deny\">Deny</button></form></body></html>" % request_id)
                self.reply(200, page, "text/html")

        def consent(self):
            length = int(self.headers.get("Content-Length") or 0)
            fields = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
            pending = state.pending_auth.pop(fields.get("request"), None)
            if pending is None:
                self.reply(400, "<html><body>Unknown request.</body></html>", "text/html")
                return
            params = {}
            if fields.get("decision") != "allow" or pending["deny"]:
                params["error"] = "access_denied"
                params["error_description"] = "The user declined."
            else:
                code = "ac-" + rnd.token_urlsafe(32)
                state.codes[code] = {"client": pending["client"], "redirect_uri": pending["redirect_uri"],
                                     "scope": pending["scope"], "challenge": pending["challenge"], "used": False,
                                     "grant": state.new_grant(), "expires": time.time() + 600}
                state.seen_secrets.add(code)
                params["code"] = code
            if pending["state"] is not None:
                params["state"] = pending["state"]
            location = pending["redirect_uri"] + "?" + urllib.parse.urlencode(params)
            self.reply(302, "", "text/html", headers=[("Location", location)])

    return Handler


def browse(state, url, mode):
    """Plays the user's browser."""
    result = {"status": 0, "body": "", "error": ""}
    try:
        context = ssl.create_default_context(cafile=state.args.ca)
        parts = urllib.parse.urlsplit(url)
        conn = http.client.HTTPSConnection(parts.hostname, parts.port or 443, context=context, timeout=30)
        conn.request("GET", parts.path + "?" + parts.query)
        page = conn.getresponse()
        body = page.read().decode()
        conn.close()
        if page.status != 200:
            raise RuntimeError("authorization page answered %d" % page.status)
        request_id = re.search(r'name="request" value="([0-9a-f]+)"', body).group(1)
        decision = "deny" if mode == "deny" else "allow"
        conn = http.client.HTTPSConnection(parts.hostname, parts.port or 443, context=context, timeout=30)
        conn.request("POST", "/consent", urllib.parse.urlencode({"request": request_id, "decision": decision}),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        answer = conn.getresponse()
        answer.read()
        conn.close()
        location = answer.getheader("Location")
        if answer.status != 302 or not location:
            raise RuntimeError("consent answered %d" % answer.status)
        target = urllib.parse.urlsplit(location)
        query = target.query
        if mode == "wrong-state":
            pairs = [(k, "forged-" + v if k == "state" else v) for k, v in urllib.parse.parse_qsl(query)]
            query = urllib.parse.urlencode(pairs)
        idle = None
        if mode == "preconnect":
            # Browsers open a spare connection and may never use it.
            idle = socket.create_connection((target.hostname, target.port), timeout=30)
        conn = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
        conn.request("GET", (target.path or "/") + "?" + query)
        back = conn.getresponse()
        result["status"] = back.status
        result["body"] = back.read().decode("utf-8", "replace")
        conn.close()
        if idle:
            idle.close()
    except Exception as e:  # reported to the test, which fails on it
        result["error"] = "%s: %s" % (type(e).__name__, e)
    state.browse_result = result


def command(state, line):
    words = line.split()
    if not words:
        return {"error": "empty command"}
    name = words[0]
    with state.lock:
        if name == "fail" and len(words) in (3, 4) and words[1] in state.faults and words[2] in FAULT_KINDS:
            state.faults[words[1]].append((words[2], int(words[3]) if len(words) == 4 else 1))
            return {"ok": True}
        if name == "framing" and len(words) == 2 and words[1] in ("length", "chunked", "close"):
            state.framing = words[1]
            return {"ok": True}
        if name in ("approve", "deny"):
            for device in state.devices.values():
                if device["status"] == "pending":
                    device["status"] = "approved" if name == "approve" else "denied"
            return {"ok": True}
        if name == "valid":
            return {"tokens": state.valid_tokens()}
        if name == "secrets":
            return {"secrets": sorted(state.seen_secrets)}
        if name == "requests":
            return {"requests": state.requests}
        if name == "violations":
            return {"violations": state.violations}
        if name == "lifetime" and len(words) == 2 and words[1].isdigit() and int(words[1]) > 0:
            state.args.lifetime = int(words[1])
            return {"ok": True}
        if name == "revoke":
            for grant in list(state.grants):
                state.revoke_grant(grant)
            return {"ok": True}
        if name == "browse" and len(words) in (2, 3):
            state.browse_result = None
            mode = words[2] if len(words) == 3 else "consent"
            state.browse_thread = threading.Thread(target=browse, args=(state, words[1], mode), daemon=True)
            state.browse_thread.start()
            return {"ok": True}
    if name == "browsed":
        if state.browse_thread:
            state.browse_thread.join(60)
        return state.browse_result or {"status": 0, "body": "", "error": "no browse finished"}
    return {"error": "unknown command: " + line}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca", help="trust anchor of the browser role (the test CA)")
    parser.add_argument("--client", action="append", default=[],
                        help="ID[:SECRET[:basic|post|any]]; without a secret a public client")
    parser.add_argument("--flavor", choices=["microsoft", "google", "rfc"], default="microsoft")
    parser.add_argument("--lifetime", type=int, default=3600, help="access token lifetime in seconds")
    parser.add_argument("--interval", type=int, default=5)
    parser.add_argument("--device-expires", type=int, default=900)
    parser.add_argument("--no-rotate", dest="rotate", action="store_false")
    parser.add_argument("--slow", type=float, default=30.0, help="seconds a slow answer takes")
    parser.add_argument("--tokens-file")
    args = parser.parse_args()

    state = State(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(state))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    for line in sys.stdin:
        print(json.dumps(command(state, line.strip())), flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
