/*
 * Turns an account of the settings file that has an oauth table into the OAuth engine's account
 * and runs the engine, either for a send (ObtainAccessToken) or for a one-time sign-in
 * (RunSignIn). Both paths go the same way: EngineAccount reads the client secret from its source,
 * OpenStore chooses the system's secret store or a private token file, Environment builds trust,
 * proxy, timeout and console output, and an OAuthClient is then built over all three. RunSignIn
 * first checks the command line and the settings file; each problem there ends the run with
 * kExitBadCommand before anything goes to the network.
 */
#include "app/OAuthLogin.h"

#include "app/ConnectionSetup.h"
#include "app/ConnectionSwitches.h"
#include "app/Program.h"
#include "app/SecretStoreSwitches.h"
#include "app/SwitchLookup.h"
#include "app/oauth/HttpsConnect.h"
#include "app/oauth/OAuthClient.h"
#include "app/oauth/OAuthErrors.h"
#include "platform/ByteString.h"
#include "platform/PrivateFiles.h"
#include "platform/SecretSource.h"
#include "platform/SecretStore.h"

namespace program {

namespace {

// The switches /SIGNIN takes beside its own.
const char* const kSignInCompanions[] = {"/SIGNIN", "/CONFIG", "/CACERT", "/PROXY", "/TIMEOUT", "/VERBOSE"};
// Printed when any argument after the program's path starts with none of the companion names.
const char* const kSignInAlone =
    "/SIGNIN takes only /CONFIG, /CACERT, /PROXY, /TIMEOUT and /VERBOSE beside it: it signs in and sends nothing";

// The client secret from where the settings file says it is.
std::string ReadClientSecret(const settings::SecretSetting& secret, const std::string& account, int timeoutMs) {
    // A literal secret is returned as it stands; otherwise the text names a source such as
    // "env:NAME" or "file:PATH".
    if (secret.literal) return secret.text;
    const std::string& source = secret.text;
    std::string value;
    if (source == "tty") {
        value = secrets::ReadFromTerminal("Client secret of account " + account + ": ");
    } else if (source.rfind("env:", 0) == 0) {
        std::optional<std::string> v = secrets::Environment(source.substr(4));
        if (!v)
            throw ESecretUnavailable("The environment variable " + source.substr(4) +
                                     " named by client_secret of account " + account + " is not set");
        value = std::move(*v);
    } else if (source.rfind("file:", 0) == 0) {
        value = secrets::FirstLineOfFile(source.substr(5));
    } else if (source.rfind("store:", 0) == 0) {
        value = ReadStoredSecret(source.substr(6));
    } else if (source.rfind("cmd:", 0) == 0) {
        // The run's timeout also bounds the command when one is set, else the library's default
        // for commands.
        value = secrets::FirstLineOfCommand(source.substr(4),
                                            timeoutMs > 0 ? timeoutMs : secrets::kDefaultCommandTimeoutMs);
    }
    // A source that gives an empty value fails here, and so does a source with an unknown prefix,
    // since it leaves value empty. For "cmd:" only "cmd" is shown, so the command line is not
    // printed. An "env:X" set to "" gives "... (env:X) is empty".
    if (value.empty())
        throw ESecretUnavailable("The client_secret of account " + account + " (" +
                                 (source.rfind("cmd:", 0) == 0 ? std::string("cmd") : source) + ") is empty");
    return value;
}

// A setting that is absent reads as an empty string.
std::string ValueOf(const std::optional<settings::Setting<std::string>>& s) { return s ? s->value : std::string(); }

// The engine's world in this run.
OAuthEnvironment Environment(const OAuthRun& run) {
    OAuthEnvironment env;
    TlsOptions trust;
    // A token endpoint is always checked: against the CA file when one is
    // given, else the system's store.
    if (!run.caFile.empty()) trust.trust = TlsTrust::CaFile(run.caFile);
    env.open = ProxiedTlsOpener(trust, run.proxy);
    // Only a positive timeout replaces the engine's own default.
    if (run.timeoutMs > 0) env.timeoutMs = run.timeoutMs;
    TConsole* console = run.console;
    if (console) env.say = [console](const std::string& line) { console->WriteLine(line); };
    TConsole* errors = run.errors;
    // The HTTP trace needs both /VERBOSE and an error console. A status of 0 or less prints "no
    // answer", e.g. "HTTP POST <url>: no answer".
    if (run.verbose && errors) {
        env.trace = [errors](const HttpTraceLine& line) {
            errors->WriteLine("HTTP " + line.method + " " + line.url + ": " +
                              (line.status > 0 ? std::to_string(line.status) : std::string("no answer")));
        };
    }
    return env;
}

struct OpenedStore {
    std::unique_ptr<TokenStore> store;
    std::string noStoreReason;  // why the file is used; empty otherwise
};

// Picks where the account's tokens are kept. A record read from the secret store is wiped at once,
// since only its presence matters here. The file fallback is tried only outside a sign-in, when
// the store holds nothing.
OpenedStore OpenStore(const std::string& account, bool signingIn) {
    OpenedStore opened;
    try {
        std::optional<std::string> record = secretstore::Read(SecretStoreTokenStore::NameOf(account));
        const bool found = record.has_value();
        if (record) secretstore::Wipe(*record);
        if (!found && !signingIn) {
            // A sign-in made where there was no store left its tokens in the file.
            std::string path;
            // A default path that cannot be worked out leaves path empty, and the secret store is
            // used instead.
            try {
                path = FileTokenStore::DefaultPath(account);
            } catch (const EOAuthStoreError&) {
            }
            if (!path.empty() && privatefiles::Read(path)) {
                opened.store = std::make_unique<FileTokenStore>(path);
                return opened;
            }
        }
        opened.store = std::make_unique<SecretStoreTokenStore>(account);
    } catch (const ESecretStoreUnavailable& e) {
        // With no secret store, the tokens go to the file at the default path, and the reason is
        // kept so that the sign-in can say so.
        opened.noStoreReason = e.Message();
        opened.store = std::make_unique<FileTokenStore>(FileTokenStore::DefaultPath(account));
    } catch (const ESecretStoreFailed& e) {
        // A store that exists but fails is an error; it never leads to the file fallback.
        throw EOAuthStoreError("Account " + account + ": " + e.Message());
    } catch (const EStreamError& e) {
        throw EOAuthStoreError("Account " + account + ": cannot read the stored tokens: " + e.Message());
    }
    return opened;
}

// Only the text's first upperPrefix.size() bytes are upper-cased, so "/signin:work" matches
// "/SIGNIN", and so does any longer switch name that begins with it.
bool StartsWithNoCase(const std::string& text, const std::string& upperPrefix) {
    return text.size() >= upperPrefix.size() && bytes::UpperCase(text.substr(0, upperPrefix.size())) == upperPrefix;
}

}  // namespace

OAuthAccount EngineAccount(const settings::Account& account, int timeoutMs) {
    // Precondition: account.oauth is set; RunSignIn checks it before this is reached.
    const settings::OAuthSettings& o = *account.oauth;
    OAuthAccount a;
    a.name = account.name;
    a.provider = ValueOf(o.provider);
    a.clientId = ValueOf(o.clientId);
    a.tenant = ValueOf(o.tenant);
    a.flow = ValueOf(o.flow);
    a.scope = ValueOf(o.scope);
    a.tokenUrl = ValueOf(o.tokenUrl);
    a.deviceUrl = ValueOf(o.deviceUrl);
    a.authUrl = ValueOf(o.authUrl);
    // The client secret is read only when the account names one, so reading it can throw
    // ESecretUnavailable.
    if (o.clientSecret) a.clientSecret = ReadClientSecret(o.clientSecret->value, account.name, timeoutMs);
    return a;
}

// signingIn is false here, so tokens left in a file by an earlier sign-in made without a store are
// found.
std::unique_ptr<TokenStore> OpenTokenStore(const std::string& account) { return OpenStore(account, false).store; }

OAuthToken ObtainAccessToken(const settings::Account& account, const OAuthRun& run) {
    OAuthAccount engine = EngineAccount(account, run.timeoutMs);
    std::unique_ptr<TokenStore> store = OpenTokenStore(account.name);
    OAuthClient client(engine, *store, Environment(run));
    // The secret in engine is wiped only after the client has been built from it.
    secretstore::Wipe(engine.clientSecret);
    OAuthClient::AccessToken token = client.TokenForSend();
    return {std::move(token.value), token.fresh, client.Plan()};
}

bool WantsSignIn(const std::vector<std::string>& args) {
    std::string ignored;
    return FindSwitch(args, "SIGNIN", ignored);
}

int RunSignIn(const std::vector<std::string>& args, TConsole& console, TConsole& errors) {
    // args[0] is the program's path, so the check starts at 1.
    for (std::size_t i = 1; i < args.size(); ++i) {
        bool known = false;
        for (const char* name : kSignInCompanions) known = known || StartsWithNoCase(args[i], name);
        if (!known) {
            console.WriteLine(kSignInAlone);
            return kExitBadCommand;
        }
    }
    std::string name, value;
    // An empty value means /SIGNIN was given without an account name.
    FindSwitch(args, "SIGNIN", name);
    if (name.empty()) {
        console.WriteLine("The SIGNIN switch needs the account's name eg /SIGNIN:work");
        return kExitBadCommand;
    }

    std::optional<settings::SettingsFile> file;
    try {
        if (FindSwitch(args, "CONFIG", value)) {
            if (value.empty()) {
                console.WriteLine("The CONFIG switch needs the settings file eg /CONFIG:korvex.toml");
                return kExitBadCommand;
            }
            file = settings::ReadSettingsFile(value);
        } else {
            // Without /CONFIG the default settings file is used, and its absence is an error
            // because the account must be defined in it.
            file = settings::ReadDefaultSettingsFile();
            if (!file) {
                const std::string path = settings::DefaultSettingsPath();
                console.WriteLine(
                    "/SIGNIN:" + name + " needs the account " + name + " in a settings file: there is none" +
                    (path.empty() ? std::string() : " at \"" + path + "\"") + " (or name one with /CONFIG:file)");
                return kExitBadCommand;
            }
        }
    } catch (const ESettingsError& e) {
        console.WriteLine(e.Message());
        return kExitBadCommand;
    }
    // Warnings go to the error console and do not stop the sign-in; errors go to the console.
    for (const std::string& warning : file->warnings) errors.WriteLine(warning);
    const settings::Account* account = nullptr;
    try {
        account = &file->Require(name);
    } catch (const ESettingsError& e) {
        console.WriteLine(e.Message());
        return kExitBadCommand;
    }
    if (!account->oauth) {
        console.WriteLine(account->origin.Where() + ": account " + name + " has no [account." + name +
                          ".oauth] table: /SIGNIN is for accounts that log in with OAuth 2.0");
        return kExitBadCommand;
    }

    OAuthRun run;
    run.console = &console;
    run.errors = &errors;
    run.verbose = FindSwitch(args, "VERBOSE", value);
    // The account's timeout applies first, and /TIMEOUT replaces it when given.
    if (account->timeoutMs) run.timeoutMs = account->timeoutMs->value;
    if (FindSwitch(args, "TIMEOUT", value)) {
        std::optional<int> ms = ParseTimeoutSeconds(value);
        if (!ms) {
            console.WriteLine("The TIMEOUT switch must be a positive number of seconds eg /TIMEOUT:60");
            return kExitBadCommand;
        }
        run.timeoutMs = *ms;
    }
    if (account->cacert) run.caFile = account->cacert->value;
    // /CACERT wins over the account's cacert.
    if (FindSwitch(args, "CACERT", value)) run.caFile = value;
    // The CA file is checked before any connection, so an unreadable file fails as a command
    // error.
    if (!run.caFile.empty()) {
        if (std::string problem = CaFileProblem(run.caFile); !problem.empty()) {
            console.WriteLine(problem);
            return kExitBadCommand;
        }
    }

    // The proxy of the account or /PROXY (which wins), as a send of the
    // account takes it; a refusal names the key's place when it came from
    // the file.
    std::string proxyUrl, where;
    const bool proxySwitch = FindSwitch(args, "PROXY", proxyUrl);
    // where stays empty for a /PROXY value, so a refusal then carries no file position.
    if (!proxySwitch && account->proxy) {
        proxyUrl = account->proxy->value;
        where = account->proxy->origin.Where() + ": proxy in [account." + name + "]: ";
    }
    if (proxySwitch || account->proxy) {
        std::string problem;
        if (!ParseProxyUrl(proxyUrl, run.proxy, problem)) {
            console.WriteLine(where + problem);
            return kExitBadCommand;
        }
        // A password is read only when the proxy URL names a user. An empty source goes to
        // ReadProxyPassword when the account has no proxy secret.
        if (!run.proxy.user.empty()) {
            const std::string source = account->proxySecret ? account->proxySecret->value.text : std::string();
            if (!ReadProxyPassword(run.proxy, source, run.timeoutMs, console, errors, run.proxy.secret))
                return kExitBadCommand;
        }
    }

    OAuthAccount engine;
    try {
        engine = EngineAccount(*account, run.timeoutMs);
    } catch (const ESecretUnavailable& e) {
        console.WriteLine(e.Message());
        return kExitBadCommand;
    }
    try {
        // signingIn is true, so new tokens go to the secret store whenever it is available.
        OpenedStore opened = OpenStore(name, true);
        OAuthClient client(engine, *opened.store, Environment(run));
        secretstore::Wipe(engine.clientSecret);
        secretstore::Wipe(run.proxy.secret);
        if (!opened.noStoreReason.empty())
            console.WriteLine(opened.noStoreReason + " The tokens go to " + opened.store->Where() +
                              ", which only you can read.");
        client.SignIn();
    } catch (const EOAuthSettingsError& e) {
        console.WriteLine(e.Message());
        return kExitBadCommand;
    } catch (const EOAuthError& e) {
        console.WriteLine(e.Message());
        return kExitFailure;
    }
    return kExitOk;
}

std::vector<std::string> SignInUsageLines() {
    return {
        "/SIGNIN:account - Sign in once to the OAuth 2.0 account of the settings file (device or browser flow) "
        "and keep its tokens in the system's secret store; sends nothing",
    };
}

}  // namespace program
