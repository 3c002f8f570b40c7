// The OAuth engine against the token peer (tests/support/token_peer.py): a
// server over TLS with the test CA that answers as the providers document
// and checks what they check. The engine's clock and pause are the test's,
// so polling intervals and token expiry are tested without waiting; the
// peer plays the user (device consent) and the browser (authorization page,
// consent, redirect to the loopback listener). Every test ends by checking
// that no token, code, verifier or client secret the peer saw appears in a
// line the engine said, a trace line or an error message.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/oauth/OAuthClient.h"
#include "app/oauth/OAuthErrors.h"
#include "oauth/MemoryTokenStore.h"
#include "oauth/TokenPeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OAuthFlows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TokenPeer::Available()) GTEST_SKIP() << "/usr/bin/python3 is missing";
    }

    void TearDown() override {
        if (!peer_) return;
        // Nothing secret in anything the user or a trace could see.
        const std::vector<std::string> secrets = peer_->Secrets();
        for (const std::string& secret : secrets) {
            for (const std::vector<std::string>* texts : {&said_, &traced_, &errors_}) {
                for (const std::string& text : *texts) EXPECT_FALSE(Contains(text, secret)) << text;
            }
        }
        EXPECT_EQ(peer_->Violations(), std::vector<std::string>());
        EXPECT_EQ(store_.writesUnlocked, 0);  // every write under the account's lock
    }

    TokenPeer& Peer(TokenPeer::Options options = {}) {
        peer_ = std::make_unique<TokenPeer>(options);
        return *peer_;
    }

    // An account of the given provider whose endpoints are the peer's, in
    // the provider's own path layout.
    OAuthAccount Account(const std::string& provider, const std::string& clientId = "public-app") {
        OAuthAccount a;
        a.name = "work";
        a.provider = provider;
        a.clientId = clientId;
        if (provider == "google") {
            a.tokenUrl = peer_->Url("/token");
            a.authUrl = peer_->Url("/o/oauth2/v2/auth");
        } else {
            a.tokenUrl = peer_->Url("/organizations/oauth2/v2.0/token");
            a.deviceUrl = peer_->Url("/organizations/oauth2/v2.0/devicecode");
            a.authUrl = peer_->Url("/organizations/oauth2/v2.0/authorize");
        }
        return a;
    }

    OAuthEnvironment Env(int timeoutMs = 10000) {
        OAuthEnvironment env;
        TlsOptions trust;
        trust.trust = TlsTrust::CaFile(TokenPeer::CertDir() + "/ca.crt");
        env.open = DirectTlsOpener(trust);
        env.timeoutMs = timeoutMs;
        env.now = [this] { return now_; };
        env.pause = [this](std::chrono::milliseconds d) {
            pauses_.push_back(d);
            now_ += d;
            if (onPause_) onPause_(static_cast<int>(pauses_.size()));
        };
        env.say = [this](const std::string& line) { said_.push_back(line); };
        env.trace = [this](const HttpTraceLine& line) {
            traced_.push_back(line.method + " " + line.url + " " + std::to_string(line.status));
        };
        env.openBrowser = [this](const std::string& url) {
            browserUrl_ = url;
            if (!browseMode_.empty()) peer_->Command("browse " + url + " " + browseMode_);
            return true;
        };
        env.browserWaitMs = 20000;
        return env;
    }

    // Runs f, expecting an exception of type E; returns its message.
    template <typename E, typename F>
    std::string Expect(F f) {
        try {
            f();
        } catch (const E& e) {
            errors_.push_back(e.Message());
            return e.Message();
        } catch (const Exception& e) {
            errors_.push_back(e.Message());
            ADD_FAILURE() << e.ClassName() << ": " << e.Message();
            return {};
        }
        ADD_FAILURE() << "no exception";
        return {};
    }

    std::vector<std::string> Grants() { return peer_->Grants(); }

    bool Valid(const std::string& token) {
        for (const std::string& t : peer_->ValidTokens()) {
            if (t == token) return true;
        }
        return false;
    }

    // Signs in with the device flow, the user consenting after the first poll.
    void DeviceSignIn(OAuthClient& client) {
        const int consentAt = static_cast<int>(pauses_.size()) + 2;
        onPause_ = [this, consentAt](int n) {
            if (n == consentAt) peer_->Command("approve");
        };
        client.SignIn();
        onPause_ = nullptr;
    }

    std::unique_ptr<TokenPeer> peer_;
    MemoryTokenStore store_;
    Clock::time_point now_ = Clock::now();
    std::vector<std::chrono::milliseconds> pauses_;
    std::function<void(int)> onPause_;
    std::vector<std::string> said_, traced_, errors_;
    std::string browseMode_ = "consent";
    std::string browserUrl_;
};

const std::string kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// The whole device flow against Microsoft's replies: the code shown, the
// polls at the server's interval until the user consents, the tokens
// stored with their expiry counted from the request, nothing polled after.
TEST_F(OAuthFlows, DeviceFlowSignsInAtTheServersInterval) {
    Peer({.interval = 7});
    OAuthClient client(Account("microsoft"), store_, Env());
    const Clock::time_point start = now_;
    DeviceSignIn(client);

    ASSERT_GE(said_.size(), 2u);
    EXPECT_TRUE(Contains(said_[0], "open https://microsoft.com/devicelogin in a browser and enter the code "))
        << said_[0];
    EXPECT_TRUE(Contains(said_.back(), "Signed in: the tokens of account work are kept in the test's memory."));
    EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{7s, 7s}));
    EXPECT_EQ(Grants(), (std::vector<std::string>{kDeviceGrant, kDeviceGrant}));

    const auto tokens = store_.Tokens();
    ASSERT_TRUE(tokens);
    EXPECT_TRUE(Valid(tokens->accessToken));
    EXPECT_FALSE(tokens->refreshToken.empty());  // the preset's scope asks for offline_access
    EXPECT_EQ(tokens->clientId, "public-app");
    EXPECT_EQ(tokens->scope, "https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(tokens->accessExpiresAt,
              std::chrono::duration_cast<std::chrono::seconds>((start + 14s).time_since_epoch()).count() + 3600);
    // The device request sent the preset's scope; one trace line per request.
    const auto requests = peer_->Requests();
    EXPECT_EQ(requests[0]["scope"], "https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(traced_.size(), 3u);
    EXPECT_EQ(traced_[0], "POST " + peer_->Url("/organizations/oauth2/v2.0/devicecode") + " 200");
    EXPECT_EQ(traced_[1], "POST " + peer_->Url("/organizations/oauth2/v2.0/token") + " 400");
}

// The device flow's answers while polling (RFC 8628 3.5), each from the peer.
TEST_F(OAuthFlows, DeviceFlowHonoursEveryPollingAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;  // injected into the token endpoint, in order
        bool deny;
        std::vector<std::chrono::milliseconds> pauses;
        const char* error;  // "" for success
    } const cases[] = {
        {"pending twice", {"authorization_pending", "authorization_pending"}, false, {5s, 5s, 5s}, ""},
        {"slow_down adds 5 s for good", {"slow_down", "authorization_pending"}, false, {5s, 10s, 10s}, ""},
        {"slow_down twice", {"slow_down", "slow_down"}, false, {5s, 10s, 15s}, ""},
        {"a 500 doubles the interval", {"http500"}, false, {5s, 10s}, ""},
        {"expired_token ends it",
         {"expired_token"},
         false,
         {5s},
         "The code expired before the sign-in of account "
         "work was finished: run korvex /SIGNIN:work again."},
        {"declined by the user", {}, true, {5s}, "The sign-in of account work was declined (access_denied)."},
        {"invalid_client",
         {"invalid_client"},
         false,
         {5s},
         "refused the request: invalid_client (Injected "
         "invalid_client.). Check client_id and client_secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer();
        pauses_.clear();
        store_ = MemoryTokenStore();
        for (const std::string& f : c.faults) peer_->Fail("token", f);
        OAuthClient client(Account("microsoft"), store_, Env());
        // The user acts after the injected answers were used up.
        const int acts = static_cast<int>(c.faults.size()) + 1;
        onPause_ = [&](int n) {
            if (n == acts) peer_->Command(c.deny ? "deny" : "approve");
        };
        if (*c.error == '\0') {
            client.SignIn();
            EXPECT_TRUE(store_.Tokens());
        } else {
            EXPECT_TRUE(Contains(Expect<EOAuthError>([&] { client.SignIn(); }), c.error)) << errors_.back();
            EXPECT_FALSE(store_.record);
        }
        EXPECT_EQ(pauses_, c.pauses);
        onPause_ = nullptr;
        TearDown();
    }
    peer_.reset();
}

// The device code's lifetime bounds the waiting: a user who never acts
// ends the flow when the server's expires_in has passed, on the engine's
// clock, without waiting in real time.
TEST_F(OAuthFlows, DeviceFlowStopsWhenTheCodeExpires) {
    Peer({.interval = 5, .deviceExpires = 30});
    OAuthClient client(Account("microsoft"), store_, Env());
    const std::string message = Expect<EOAuthRefused>([&] { client.SignIn(); });
    EXPECT_EQ(message,
              "The code expired before the sign-in of account work was finished: run korvex /SIGNIN:work "
              "again.");
    EXPECT_EQ(pauses_.size(), 5u);  // polls at 5..25 s; the next would pass 30 s
    EXPECT_TRUE(Contains(said_[1], "the code expires in 1 minute"));
}

// The other shapes of the device reply: Google's verification_url, and
// verification_uri_complete where the server sends one.
TEST_F(OAuthFlows, DeviceFlowReadsEveryVerificationField) {
    struct Case {
        const char* flavor;
        const char* shown;
        const char* complete;
    } const cases[] = {
        {"google", "open https://www.google.com/device in a browser", nullptr},
        {"rfc", "open https://example.com/device in a browser", "Or open https://example.com/device?user_code="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flavor);
        Peer({.flavor = c.flavor});
        said_.clear();
        store_ = MemoryTokenStore();
        OAuthAccount account = Account("custom");
        OAuthClient client(account, store_, Env());
        DeviceSignIn(client);
        EXPECT_TRUE(Contains(said_[0], c.shown)) << said_[0];
        EXPECT_EQ(Contains(said_[1], c.complete ? c.complete : "Or open"), c.complete != nullptr) << said_[1];
        EXPECT_TRUE(store_.Tokens());
        TearDown();
    }
    peer_.reset();
}

// The browser flow against Google's endpoints: PKCE S256 and state in the
// authorization request, the loopback redirect, the exact redirect_uri and
// the verifier in the token request, the client secret in the body (Google
// desktop clients), the browser told it can close the window.
TEST_F(OAuthFlows, BrowserFlowSignsInWithPkce) {
    Peer({.clients = {"desktop-app:not-so-secret:post"}, .flavor = "google"});
    OAuthAccount account = Account("google", "desktop-app");
    account.clientSecret = "not-so-secret";
    OAuthClient client(account, store_, Env());
    client.SignIn();

    const auto browsed = peer_->Command("browsed");
    EXPECT_EQ(browsed["error"], "");
    EXPECT_EQ(browsed["status"], 200);
    EXPECT_TRUE(Contains(browsed["body"].get<std::string>(), "You can close this window."));
    const auto tokens = store_.Tokens();
    ASSERT_TRUE(tokens);
    EXPECT_TRUE(Valid(tokens->accessToken));
    EXPECT_FALSE(tokens->refreshToken.empty());

    const auto requests = peer_->Requests();
    const auto& authorize = requests[0];
    EXPECT_EQ(authorize["endpoint"], "authorize");
    EXPECT_EQ(authorize["query"]["code_challenge_method"], "S256");
    EXPECT_EQ(authorize["query"]["scope"], "https://mail.google.com/");
    EXPECT_EQ(authorize["query"]["access_type"], "offline");
    EXPECT_EQ(authorize["query"]["prompt"], "consent");
    const std::string redirect = authorize["redirect_uri"];
    EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
    const auto& token = requests.back();
    EXPECT_EQ(token["grant_type"], "authorization_code");
    EXPECT_EQ(token["redirect_uri"], redirect);
    EXPECT_EQ(token["auth"], "post");
    EXPECT_EQ(token["fields"], (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier",
                                                         "grant_type", "redirect_uri"}));
    EXPECT_EQ(said_[1], browserUrl_);
    EXPECT_TRUE(Contains(said_[0], "open this address in a browser"));
}

// A redirect with a wrong state is refused (its code never exchanged); the
// flow keeps waiting for the real answer. A browser's silent spare
// connection does not hold the real request up.
TEST_F(OAuthFlows, BrowserFlowRefusesAWrongStateAndWaitsForTheRealAnswer) {
    Peer();
    OAuthAccount account = Account("microsoft");
    account.flow = "browser";
    nlohmann::json first;
    std::jthread user;  // joined on every way out of the test
    OAuthEnvironment env = Env();
    env.openBrowser = [&](const std::string& url) {
        peer_->Command("browse " + url + " wrong-state");
        // The user sees the refusal and tries again, in a browser that opens
        // a spare connection first.
        user = std::jthread([&, url] {
            first = peer_->Command("browsed");
            peer_->Command("browse " + url + " preconnect");
        });
        return true;
    };
    OAuthClient client(account, store_, env);
    client.SignIn();
    user.join();

    EXPECT_EQ(first["status"], 400);
    EXPECT_TRUE(Contains(first["body"].get<std::string>(), "does not belong to the sign-in"));
    const auto second = peer_->Command("browsed");
    EXPECT_EQ(second["error"], "");
    EXPECT_EQ(second["status"], 200);
    EXPECT_EQ(Grants(), std::vector<std::string>{"authorization_code"});  // the forged answer's code never used
    EXPECT_TRUE(store_.Tokens());
    bool ignored = false;
    for (const std::string& line : said_) ignored = ignored || Contains(line, "does not carry this sign-in's state");
    EXPECT_TRUE(ignored);
}

// Refusals in the browser and a browser that never comes back.
TEST_F(OAuthFlows, BrowserFlowEndsOnRefusalOrTimeOut) {
    Peer();
    OAuthAccount account = Account("microsoft");
    account.flow = "browser";
    {
        browseMode_ = "deny";
        OAuthClient client(account, store_, Env());
        const std::string message = Expect<EOAuthRefused>([&] { client.SignIn(); });
        EXPECT_EQ(message,
                  "The sign-in of account work was refused in the browser: access_denied (The user "
                  "declined.).");
        EXPECT_TRUE(Contains(peer_->Command("browsed")["body"].get<std::string>(), "The sign-in was refused."));
    }
    {
        browseMode_ = "";
        OAuthEnvironment env = Env();
        env.browserWaitMs = 300;
        OAuthClient client(account, store_, env);
        const std::string message = Expect<EOAuthError>([&] { client.SignIn(); });
        EXPECT_EQ(message, "No answer came from the browser within 1 minute: run korvex /SIGNIN:work again.");
    }
    EXPECT_FALSE(store_.record);
    EXPECT_TRUE(Grants().empty());
}

// Each send: the stored access token while it has more than a minute left
// (no request at all); then the refresh grant, whose rotated refresh token
// is stored at once and works the next time; the old one is never sent
// again (the peer would revoke the grant and report it).
TEST_F(OAuthFlows, SendsReuseThenRefreshAndKeepTheRotatedToken) {
    Peer();
    OAuthClient client(Account("microsoft"), store_, Env());
    DeviceSignIn(client);
    const StoredTokens signedIn = *store_.Tokens();

    OAuthClient::AccessToken first = client.TokenForSend();
    EXPECT_FALSE(first.fresh);
    EXPECT_EQ(first.value, signedIn.accessToken);
    const std::size_t requestsBefore = peer_->Requests().size();

    now_ += 3600s;  // past the access token's life
    OAuthClient::AccessToken second = client.TokenForSend();
    EXPECT_TRUE(second.fresh);
    EXPECT_TRUE(Valid(second.value));
    const StoredTokens refreshed = *store_.Tokens();
    EXPECT_NE(refreshed.refreshToken, signedIn.refreshToken);
    EXPECT_EQ(refreshed.accessToken, second.value);
    EXPECT_EQ(peer_->Requests().size(), requestsBefore + 1);

    // Another run (a new client over the same store) refreshes with the
    // rotated token.
    now_ += 3600s;
    OAuthClient nextRun(Account("microsoft"), store_, Env());
    EXPECT_TRUE(nextRun.TokenForSend().fresh);
    EXPECT_EQ(Grants(), (std::vector<std::string>{kDeviceGrant, kDeviceGrant, "refresh_token", "refresh_token"}));
    const auto requests = peer_->Requests();
    EXPECT_EQ(requests.back()["fields"],
              (std::vector<std::string>{"client_id", "grant_type", "refresh_token", "scope"}));
}

// invalid_grant on refresh means "sign in again" (revoked, expired, or a
// rotated token lost elsewhere): the message says what to run, once.
TEST_F(OAuthFlows, InvalidGrantOnRefreshAsksForANewSignIn) {
    Peer();
    OAuthClient client(Account("microsoft"), store_, Env());
    DeviceSignIn(client);
    peer_->Command("revoke");
    now_ += 2h;
    const std::string message = Expect<EOAuthSignInNeeded>([&] { client.TokenForSend(); });
    EXPECT_EQ(message,
              "The provider no longer accepts the sign-in of account work (invalid_grant: The refresh token "
              "was revoked.): run korvex /SIGNIN:work again.");
    EXPECT_EQ(Grants().back(), "refresh_token");
    EXPECT_EQ(Grants().size(), 3u);  // not retried
}

// Client credentials: the secret by HTTP Basic (the custom preset) or in
// the body (Microsoft's preset), as the server registered the client; each
// way alone, never both. The token is reused while it lives.
TEST_F(OAuthFlows, ClientCredentialsAuthenticateOneWayOnly) {
    struct Case {
        const char* provider;
        const char* clientAuth;
        const char* registered;
        const char* sent;
    } const cases[] = {
        {"custom", "", "basic", "basic"},
        {"microsoft", "", "post", "post"},
        {"custom", "body", "post", "post"},
        {"microsoft", "basic", "basic", "basic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.sent);
        // A secret with the characters form encoding changes (RFC 6749 2.3.1).
        Peer({.clients = {std::string("daemon app:s3cr+t/ x:") + c.registered}});
        store_ = MemoryTokenStore();
        OAuthAccount account = Account(c.provider, "daemon app");
        account.clientSecret = "s3cr+t/ x";
        account.flow = "client_credentials";
        account.tenant = "contoso.example";
        account.clientAuth = c.clientAuth;
        if (std::string(c.provider) == "custom") account.scope = "smtp";
        OAuthClient client(account, store_, Env());
        const OAuthClient::AccessToken token = client.TokenForSend();
        EXPECT_TRUE(token.fresh);
        EXPECT_TRUE(Valid(token.value));
        EXPECT_FALSE(client.TokenForSend().fresh);
        const auto requests = peer_->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["auth"], c.sent);
        EXPECT_EQ(requests[0]["client_id"], "daemon app");
        EXPECT_EQ(requests[0]["scope"],
                  std::string(c.provider) == "microsoft" ? "https://outlook.office365.com/.default" : "smtp");
        TearDown();
    }
    peer_.reset();
}

// What the token endpoint may answer instead of tokens, each from the peer:
// the error, its description and a hint where one helps; a 500, a body that
// is not JSON and a slow answer as transport errors bounded by the time
// limit. Nothing is stored and nothing retried.
TEST_F(OAuthFlows, TokenEndpointErrorsReachTheUserClearly) {
    struct Case {
        const char* fault;
        const char* message;
    } const cases[] = {
        {"invalid_client",
         "refused the request: invalid_client (Injected invalid_client.). Check client_id and "
         "client_secret of account work"},
        {"invalid_scope",
         "refused the request: invalid_scope (Injected invalid_scope.). Check the scope of account "
         "work."},
        {"invalid_grant", "refused the request: invalid_grant (Injected invalid_grant.)."},
        {"access_denied", "refused the request: access_denied (Injected access_denied.)."},
        {"http500",
         "/organizations/oauth2/v2.0/token answered with HTTP 500 Internal Server Error instead of a token "
         "reply."},
        {"notjson", "/organizations/oauth2/v2.0/token sent a token reply that is not a JSON object."},
        {"slow", "/organizations/oauth2/v2.0/token did not answer within 1 s."},
        {"leaky", "refused the request: invalid_request (Bad request: grant_type=client_credentials&scope="},
    };
    Peer({.clients = {"daemon:s3cret-value:post"}, .slowSeconds = 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        store_ = MemoryTokenStore();
        OAuthAccount account = Account("microsoft", "daemon");
        account.clientSecret = "s3cret-value";
        account.flow = "client_credentials";
        account.tenant = "contoso.example";
        peer_->Fail("token", c.fault);
        OAuthClient client(account, store_, Env(1000));
        const std::string message = Expect<EOAuthError>([&] { client.TokenForSend(); });
        EXPECT_TRUE(Contains(message, c.message)) << message;
        EXPECT_EQ(store_.writes, 0);
    }
    // The leaky error repeated the client secret: the message shows it hidden.
    EXPECT_TRUE(Contains(errors_.back(), "client_secret=[hidden]")) << errors_.back();
    EXPECT_EQ(traced_.size(), std::size(cases));
    EXPECT_EQ(traced_[6], "POST " + peer_->Url("/organizations/oauth2/v2.0/token") + " 0");
}

// Replies framed by chunks or by the end of the connection read the same.
TEST_F(OAuthFlows, RepliesInEveryFramingAreRead) {
    for (const char* framing : {"chunked", "close"}) {
        SCOPED_TRACE(framing);
        Peer({.clients = {"daemon:s3cret-value:any"}});
        store_ = MemoryTokenStore();
        peer_->Command(std::string("framing ") + framing);
        OAuthAccount account = Account("custom", "daemon");
        account.clientSecret = "s3cret-value";
        account.flow = "client_credentials";
        OAuthClient client(account, store_, Env());
        EXPECT_TRUE(Valid(client.TokenForSend().value));
        TearDown();
    }
    peer_.reset();
}

// A certificate the run does not trust ends the request before anything is
// sent, with the TLS facts the SMTP side would give.
TEST_F(OAuthFlows, UntrustedTokenEndpointFailsInTls) {
    Peer({.clients = {"daemon:s3cret-value:any"}});
    OAuthAccount account = Account("custom", "daemon");
    account.clientSecret = "s3cret-value";
    account.flow = "client_credentials";
    OAuthEnvironment env = Env();
    TlsOptions trust;
    trust.trust = TlsTrust::CaFile(TokenPeer::CertDir() + "/other-ca.crt");
    env.open = DirectTlsOpener(trust);
    OAuthClient client(account, store_, env);
    try {
        client.TokenForSend();
        ADD_FAILURE() << "no exception";
    } catch (const EOAuthTlsError& e) {
        errors_.push_back(e.Message());
        EXPECT_EQ(e.Kind(), TlsFailure::UnknownIssuer);
        EXPECT_EQ(e.Message().rfind("TLS to 127.0.0.1:" + std::to_string(peer_->Port()) + " failed: ", 0), 0u)
            << e.Message();
    }
    EXPECT_TRUE(peer_->Requests().empty());
}

}  // namespace
