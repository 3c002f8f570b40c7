#pragma once
// An OAuth account in a run: /SIGNIN:NAME (the one-time consent, tokens
// kept in the system's secret store or an owner-only file), and for each
// send the access token that the login step uses as its secret. The engine
// (app/oauth) does the flows; this file gives it the run's world: the
// account from the settings file, where its tokens live, the console, the
// /VERBOSE trace, the trust and the time limit of the run.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingsFile.h"
#include "app/TConsole.h"
#include "app/oauth/OAuthProvider.h"
#include "app/oauth/TokenStore.h"
#include "platform/ProxyStep.h"

namespace program {

// What the run adds to the account's settings.
struct OAuthRun {
    // The trust for the token endpoints, as for the mail server: a CA file
    // (empty: the system's store). A /PIN or /INSECURE names the mail
    // server's certificate only: token endpoints are always checked.
    std::string caFile;
    // The run's /PROXY with its user's password (not given: direct): the
    // token requests take the road the mail does.
    ProxySettings proxy;
    int timeoutMs = 0;            // 0: the engine's own limit
    bool verbose = false;         // each HTTP request's method, URL and status on `errors`
    TConsole* console = nullptr;  // the sign-in's lines for the user
    TConsole* errors = nullptr;   // the trace
};

// The engine's account: the account's oauth table, with the client secret
// read from its source (env, file, cmd, store, tty) or taken as written.
// Throws ESecretUnavailable when the source gives nothing.
OAuthAccount EngineAccount(const settings::Account& account, int timeoutMs);

// Where the account's tokens live: the system's secret store (as
// "oauth:NAME"), or, when there is none here, or when an earlier sign-in
// without one left them in the file, FileTokenStore::DefaultPath. Throws
// EOAuthStoreError when neither can be used.
std::unique_ptr<TokenStore> OpenTokenStore(const std::string& account);

// The access token for one send, with what the login step needs to know.
struct OAuthToken {
    std::string value;
    bool fresh = false;  // fetched by this run: a 535 then means scope or permission
    OAuthPlan plan;
};

// The token for one send of `account` (which has an oauth table). Throws
// ESecretUnavailable (client secret), EOAuthSettingsError, EOAuthSignInNeeded
// (message ends "run korvex /SIGNIN:NAME again"), other EOAuthError.
OAuthToken ObtainAccessToken(const settings::Account& account, const OAuthRun& run);

// True when args hold /SIGNIN: the run signs in and sends nothing.
bool WantsSignIn(const std::vector<std::string>& args);

// Runs /SIGNIN:NAME: reads the settings file (/CONFIG:file, else the
// default one), runs the account's consent and stores its tokens. Returns
// kExitOk; kExitBadCommand when the switches, the settings file or the
// account's OAuth settings cannot be used (nothing was sent); kExitFailure
// when the sign-in failed or was refused.
int RunSignIn(const std::vector<std::string>& args, TConsole& console, TConsole& errors);

// The usage line of /SIGNIN, printed after the fourteen.
std::vector<std::string> SignInUsageLines();

}  // namespace program
