// The engine's bookkeeping on endpoints held in memory: when a stored
// access token is still used, what expiry is stored, that a rotated refresh
// token is stored before anything else and a refresh is never repeated,
// the exact bytes of a token request, and the store's failures.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/oauth/OAuthClient.h"
#include "app/oauth/OAuthErrors.h"
#include "oauth/MemoryTokenStore.h"
#include "platform/TransportErrors.h"
#include "support/MemoryPeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1'800'000'000));

std::string JsonReply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Token endpoints in memory: each connection plays the next scripted reply.
class Endpoints {
public:
    // The reply of the next connection ("" : no answer, a time-out).
    Endpoints& Then(const std::string& reply) {
        peers_.push_back(std::make_unique<MemoryPeer>());
        if (!reply.empty()) peers_.back()->Script().Send(reply).Close();
        return *this;
    }
    OpenTlsChannel Opener(Clock::time_point* clock = nullptr, std::chrono::seconds networkDelay = 0s) {
        return [this, clock, networkDelay](const std::string& host, int port, int) -> std::unique_ptr<Channel> {
            hosts_.push_back(host + ":" + std::to_string(port));
            if (clock) *clock += networkDelay;
            if (used_ >= peers_.size()) throw EIdSocketError("Socket error 111: Connection refused.", 111);
            return peers_[used_++]->Connect();
        };
    }
    std::size_t Used() const { return used_; }
    std::string Request(std::size_t i) const { return peers_[i]->Received(); }
    const std::vector<std::string>& Hosts() const { return hosts_; }

private:
    std::vector<std::unique_ptr<MemoryPeer>> peers_;
    std::size_t used_ = 0;
    std::vector<std::string> hosts_;
};

class TokenLife : public ::testing::Test {
protected:
    OAuthAccount Account() {
        OAuthAccount a;
        a.name = "work";
        a.provider = "microsoft";
        a.clientId = "app";
        return a;
    }
    OAuthEnvironment Env() {
        OAuthEnvironment env;
        env.open = endpoints_.Opener(&now_);
        env.now = [this] { return now_; };
        env.pause = [this](std::chrono::milliseconds d) { now_ += d; };
        env.trace = [this](const HttpTraceLine& l) { traced_.push_back(l.url + " " + std::to_string(l.status)); };
        env.timeoutMs = 2000;
        return env;
    }
    void Store(const std::string& refresh, const std::string& access, Clock::time_point expires,
               const std::string& clientId = "app") {
        StoredTokens t;
        t.clientId = clientId;
        t.scope = "https://outlook.office.com/SMTP.Send offline_access";
        t.refreshToken = refresh;
        t.accessToken = access;
        t.accessExpiresAt = std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count();
        store_.record = EncodeStoredTokens(t);
    }
    long long Epoch(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    }

    Endpoints endpoints_;
    MemoryTokenStore store_;
    Clock::time_point now_ = kStart;
    std::vector<std::string> traced_;
};

}  // namespace

// "More than a minute left": 61 s is used, 60 s is not.
TEST_F(TokenLife, StoredAccessTokenIsUsedWhileMoreThanAMinuteIsLeft) {
    Store("refresh-1", "access-1", kStart + 61s);
    endpoints_.Then(JsonReply(200, R"({"access_token":"access-2","expires_in":3600})"));
    OAuthClient client(Account(), store_, Env());
    OAuthClient::AccessToken token = client.TokenForSend();
    EXPECT_EQ(token.value, "access-1");
    EXPECT_FALSE(token.fresh);
    EXPECT_EQ(token.expiresAt, kStart + 61s);
    EXPECT_EQ(endpoints_.Used(), 0u);

    now_ += 1s;
    token = client.TokenForSend();
    EXPECT_EQ(token.value, "access-2");
    EXPECT_TRUE(token.fresh);
    EXPECT_EQ(endpoints_.Used(), 1u);
}

// The expiry is counted from when the request was sent: a slow network
// shortens the stored life instead of stretching it.
TEST_F(TokenLife, ExpiryCountsFromTheRequest) {
    Store("refresh-1", "", kStart);
    endpoints_.Then(JsonReply(200, R"({"access_token":"access-2","expires_in":3600,"refresh_token":"refresh-2"})"));
    OAuthEnvironment env = Env();
    env.open = endpoints_.Opener(&now_, 25s);  // 25 s pass between sending and the reply
    OAuthClient client(Account(), store_, env);
    const OAuthClient::AccessToken token = client.TokenForSend();
    EXPECT_EQ(token.expiresAt, kStart + 3600s);
    EXPECT_EQ(store_.Tokens()->accessExpiresAt, Epoch(kStart + 3600s));

    // Without expires_in the token serves this run only.
    Store("refresh-2", "", kStart);
    Endpoints bare;
    bare.Then(JsonReply(200, R"({"access_token":"access-3"})"));
    env.open = bare.Opener();
    OAuthClient another(Account(), store_, env);
    EXPECT_EQ(another.TokenForSend().value, "access-3");
    EXPECT_EQ(store_.Tokens()->accessExpiresAt, Epoch(now_));
    // The next send asks again (here: no endpoint is left to answer).
    EXPECT_THROW(another.TokenForSend(), EOAuthTransportError);
}

// A rotated refresh token is stored with the new access token in one
// write, before the token is handed out; an answer without one keeps the old.
TEST_F(TokenLife, RotatedRefreshTokenIsStoredAtOnce) {
    Store("refresh-1", "old", kStart - 1s);
    endpoints_.Then(JsonReply(200, R"({"access_token":"access-2","expires_in":3600,"refresh_token":"refresh-2"})"))
        .Then(JsonReply(200, R"({"access_token":"access-3","expires_in":3600})"));
    OAuthClient client(Account(), store_, Env());
    client.TokenForSend();
    EXPECT_EQ(store_.writes, 1);
    EXPECT_EQ(store_.Tokens()->refreshToken, "refresh-2");
    EXPECT_EQ(store_.Tokens()->accessToken, "access-2");

    now_ += 2h;
    client.TokenForSend();
    EXPECT_EQ(store_.Tokens()->refreshToken, "refresh-2");  // not rotated this time
    EXPECT_TRUE(endpoints_.Request(1).find("refresh_token=refresh-2") != std::string::npos);
}

// Runs at the same moment take turns: the record is read again once the
// lock is had, so a run that waited uses the token the other one fetched
// instead of spending the refresh token a second time; writes happen under
// the lock.
TEST_F(TokenLife, ARunThatWaitedUsesTheTokenTheOtherFetched) {
    Store("refresh-1", "", kStart);
    store_.whileWaiting = [this](MemoryTokenStore& store) {
        StoredTokens other = *store.Tokens();
        other.refreshToken = "refresh-2";
        other.accessToken = "fetched-by-the-other-run";
        other.accessExpiresAt = Epoch(kStart + 3600s);
        store.record = EncodeStoredTokens(other);
        store.whileWaiting = nullptr;
    };
    OAuthClient client(Account(), store_, Env());
    EXPECT_EQ(client.TokenForSend().value, "fetched-by-the-other-run");
    EXPECT_EQ(endpoints_.Used(), 0u);

    now_ += 2h;
    endpoints_.Then(JsonReply(200, R"({"access_token":"access-3","expires_in":3600,"refresh_token":"refresh-3"})"));
    client.TokenForSend();
    EXPECT_NE(endpoints_.Request(0).find("refresh_token=refresh-2"), std::string::npos);
    EXPECT_EQ(store_.locks, 2);
    EXPECT_EQ(store_.writes, 1);
    EXPECT_EQ(store_.writesUnlocked, 0);
}

// When the rotated token cannot be stored the run stops and says so: the
// old refresh token may already be dead, and it is never sent again.
TEST_F(TokenLife, AFailedStoreOfARotatedTokenStopsTheRun) {
    Store("refresh-1", "", kStart);
    store_.failWrites = true;
    endpoints_.Then(JsonReply(200, R"({"access_token":"access-2","expires_in":3600,"refresh_token":"refresh-2"})"));
    OAuthClient client(Account(), store_, Env());
    try {
        client.TokenForSend();
        ADD_FAILURE() << "no exception";
    } catch (const EOAuthStoreError& e) {
        EXPECT_EQ(e.Message(),
                  "The provider replaced the refresh token of account work, but the new one could not be stored in "
                  "the test's memory (Cannot store the tokens: the disk is full.); the old one may no longer work: "
                  "fix that, then run korvex /SIGNIN:work again.");
    }
    EXPECT_EQ(endpoints_.Used(), 1u);
}

// A refresh whose answer never came is not repeated (the server may have
// rotated the token already; presenting it again could revoke the grant).
TEST_F(TokenLife, ARefreshIsNeverRepeated) {
    Store("refresh-1", "", kStart);
    endpoints_.Then("").Then(JsonReply(200, R"({"access_token":"x"})"));
    OAuthClient client(Account(), store_, Env());
    try {
        client.TokenForSend();
        ADD_FAILURE() << "no exception";
    } catch (const EOAuthTransportError& e) {
        EXPECT_EQ(e.Message(),
                  "The token endpoint https://login.microsoftonline.com/organizations/oauth2/v2.0/token "
                  "did not answer within 2 s.");
    }
    EXPECT_EQ(endpoints_.Used(), 1u);
    EXPECT_EQ(store_.writes, 0);
    EXPECT_EQ(traced_, std::vector<std::string>{"https://login.microsoftonline.com/organizations/oauth2/v2.0/token 0"});
    EXPECT_EQ(endpoints_.Hosts(), std::vector<std::string>{"login.microsoftonline.com:443"});
}

// Accounts that must sign in (again), each with what to run.
TEST_F(TokenLife, SaysWhenASignInIsNeeded) {
    struct Case {
        const char* name;
        std::optional<std::string> record;
        const char* message;
    } const cases[] = {
        {"never signed in", std::nullopt, "Account work has not signed in yet: run korvex /SIGNIN:work first."},
        {"unreadable record", "garbage",
         "The stored tokens of account work cannot be read: run korvex /SIGNIN:work "
         "again."},
        {"other client", EncodeStoredTokens({"other-app", "s", "r", "a", 0}),
         "The stored sign-in of account work was made for another client_id: run korvex /SIGNIN:work again."},
        {"no refresh token",
         EncodeStoredTokens({"app", "https://outlook.office.com/SMTP.Send offline_access", "", "a", 0}),
         "The access token of account work has expired and the provider gave no refresh token: run korvex "
         "/SIGNIN:work again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.record = c.record;
        OAuthClient client(Account(), store_, Env());
        try {
            client.TokenForSend();
            ADD_FAILURE() << "no exception";
        } catch (const EOAuthSignInNeeded& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_EQ(endpoints_.Used(), 0u);
}

// The bytes of a client-credentials request with HTTP Basic: id and secret
// form-encoded before base64 (RFC 6749 2.3.1), no secret in the body.
TEST_F(TokenLife, ClientCredentialsRequestBytes) {
    OAuthAccount account;
    account.name = "daemon";
    account.provider = "custom";
    account.clientId = "my app";
    account.clientSecret = "p+ss:w/rd";
    account.flow = "client_credentials";
    account.tokenUrl = "https://idp.example:8443/oauth/token";
    account.scope = "smtp send";
    endpoints_.Then(JsonReply(200, R"({"access_token":"t","token_type":"Bearer","expires_in":600})"));
    OAuthClient client(account, store_, Env());
    client.TokenForSend();
    // base64("my+app:p%2Bss%3Aw%2Frd")
    EXPECT_EQ(endpoints_.Request(0),
              "POST /oauth/token HTTP/1.1\r\n"
              "Host: idp.example:8443\r\n"
              "User-Agent: korvex/1.0\r\n"
              "Accept: application/json\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 45\r\n"
              "Authorization: Basic bXkrYXBwOnAlMkJzcyUzQXclMkZyZA==\r\n"
              "Connection: close\r\n"
              "\r\n"
              "grant_type=client_credentials&scope=smtp+send");
    EXPECT_EQ(endpoints_.Hosts(), std::vector<std::string>{"idp.example:8443"});
}

// Text from the server is shown with every secret the engine knows blotted
// out, control characters replaced, and cut short.
TEST_F(TokenLife, ServerTextIsCleanedBeforeItIsShown) {
    // As it is, and as a form body carries it.
    Store("refresh/SECRET+1", "", kStart);
    endpoints_.Then(JsonReply(400, R"({"error":"invalid_request","error_description":"bad token refresh/SECRET+1 )"
                                   R"((form: refresh%2FSECRET%2B1) \u001b[2J)" +
                                       std::string(400, 'x') + "\"}"));
    OAuthClient client(Account(), store_, Env());
    try {
        client.TokenForSend();
        ADD_FAILURE() << "no exception";
    } catch (const EOAuthRefused& e) {
        const std::string m = e.Message();
        EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
        EXPECT_NE(m.find("bad token [hidden] (form: [hidden]) ?[2J"), std::string::npos) << m;
        EXPECT_NE(m.find("xxx...)."), std::string::npos) << m;
        EXPECT_LT(m.size(), 450u);
        EXPECT_EQ(e.Error(), "invalid_request");
        EXPECT_EQ(e.HttpStatus(), 400);
    }
}
