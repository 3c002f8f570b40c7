#pragma once
// The OAuth 2.0 engine: one account's sign-in (device flow, browser flow
// with PKCE, or client credentials) and the access token for each send
// (kept while it has more than a minute left, else refreshed), with the
// tokens kept in a TokenStore. It talks HTTPS through the caller's opener;
// clock, pause, console lines, trace and browser are the caller's too, so
// tests run every flow without waiting.
//
//   OAuthClient client(account, store, environment);
//   client.SignIn();                          // /SIGNIN:NAME
//   std::string token = client.TokenForSend().value;
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/oauth/HttpClient.h"
#include "app/oauth/HttpsConnect.h"
#include "app/oauth/OAuthProvider.h"
#include "app/oauth/OAuthReplies.h"
#include "app/oauth/TokenStore.h"
#include "platform/LoopbackListener.h"

// One HTTP request, as /VERBOSE shows it: never a header or a body.
struct HttpTraceLine {
    std::string method;  // "POST"
    std::string url;     // without the query
    int status = 0;      // 0: no reply came
};

// The world the engine works in. Every member but `open` has a working
// default; tests replace them.
struct OAuthEnvironment {
    // Opens the TLS connection to an endpoint (required).
    OpenTlsChannel open;
    // Bounds each connect and each HTTP exchange: the run's time limit.
    int timeoutMs = 60000;
    // Wall clock: token expiry and the device code's lifetime.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // Waits between device flow polls.
    std::function<void(std::chrono::milliseconds)> pause;
    // Lines for the user during a sign-in (where to go, which code to type).
    std::function<void(const std::string&)> say;
    // Method, URL and status of each request.
    std::function<void(const HttpTraceLine&)> trace;
    // Shows the authorization address in the user's browser; false when
    // there is none. Default: browser::Open.
    std::function<bool(const std::string&)> openBrowser;
    // The loopback listener of the browser flow. Default: ListenOnLoopback.
    std::function<std::unique_ptr<LoopbackListener>()> listen;
    // How long the browser flow waits for the browser to come back.
    int browserWaitMs = 5 * 60 * 1000;
    HttpLimits limits;
};

class OAuthClient {
public:
    struct AccessToken {
        std::string value;
        bool fresh = false;  // fetched by this call (not taken from the store)
        std::chrono::system_clock::time_point expiresAt;
    };

    // Resolves the account's settings. Throws EOAuthSettingsError.
    OAuthClient(const OAuthAccount& account, TokenStore& store, OAuthEnvironment environment);

    const OAuthPlan& Plan() const { return plan_; }

    // The one-time consent: the device flow (prints where to go and the code,
    // polls), the browser flow (prints and opens the authorization address,
    // waits on 127.0.0.1 for the redirect), or, for client credentials, one
    // token request that proves the secret. Stores the tokens and says where.
    // Throws EOAuthRefused (declined, expired, refused), EOAuthTransportError,
    // EOAuthStoreError.
    void SignIn();

    // The access token for one send: the stored one while it has more than a
    // minute left, else a new one (refresh-token or client-credentials
    // grant), stored before it is returned, a rotated refresh token with it.
    // Throws EOAuthSignInNeeded (never signed in; invalid_grant), EOAuthRefused,
    // EOAuthTransportError, EOAuthStoreError.
    AccessToken TokenForSend();

    // The lines said and the requests traced carry no secret; this replaces
    // each secret the engine has seen in `text` by "[hidden]", control
    // characters by "?", and cuts it to a few hundred bytes. For text from a
    // server.
    std::string Clean(std::string text) const;

private:
    void DeviceFlow();
    void BrowserFlow();
    void ClientCredentialsGrant(std::chrono::system_clock::time_point& sent, StoredTokens& record);
    // POSTs fields to url (client authentication added) and returns the reply.
    HttpReply Post(const HttpsUrl& url, form::Fields fields, const char* role);
    // The token reply of a 200, or an exception for anything else (an OAuth
    // error as EOAuthRefused).
    TokenReply TokenFrom(const HttpReply& reply, const HttpsUrl& url, const char* role);
    [[noreturn]] void Refused(const ErrorReply& error, int status, const HttpsUrl& url, const char* role,
                              const std::string& advice = {});
    std::string RecordTokens(const TokenReply& reply, std::chrono::system_clock::time_point sent, StoredTokens& record);
    void Save(const StoredTokens& record, bool rotated);
    std::optional<StoredTokens> Load();
    void Say(const std::string& line) const;
    int LockWaitMs() const;
    void Remember(const std::string& secret);

    OAuthPlan plan_;
    TokenStore& store_;
    OAuthEnvironment env_;
    std::vector<std::string> secrets_;
};
