#pragma once
// Puts the connection switches to work on the SMTP client: port and TLS
// mode with its transport, EHLO and hello name, time limits, the login with
// its secret, the /VERBOSE trace; and after a failure, the advice that
// names the switch that fits.
#include <exception>
#include <string>
#include <vector>

#include "app/ConnectionSwitches.h"
#include "app/SettingsFile.h"
#include "app/TConsole.h"
#include "platform/TlsIOHandler.h"

class TIdSMTP;
struct LoginSettings;

namespace program {

// The /PROXY user's password from `source` (as /SECRET takes it: env:,
// file:, cmd:, store:; empty: KORVEX_PROXY_SECRET), a command bounded by
// timeoutMs (0: a minute). Prints why on `console` (a command's own
// standard error on `errors`) and returns false when there is none.
bool ReadProxyPassword(const ProxySettings& proxy, const std::string& source, int timeoutMs, TConsole& console,
                       TConsole& errors, std::string& secret);

class ConnectionSetup {
public:
    // The connect is bounded by this unless /TIMEOUT says otherwise.
    static constexpr int kConnectTimeoutMs = 30 * 1000;
    // The variable read for the secret when /SECRET is not given.
    static constexpr const char* kSecretVariable = "KORVEX_SECRET";
    // The variable read for the /PROXY user's password unless the account
    // names another source.
    static constexpr const char* kProxySecretVariable = "KORVEX_PROXY_SECRET";

    // console: standard output (problems with the switches, advice);
    // errors: standard error (warnings, the trace).
    ConnectionSetup(const RunSettings& args, TConsole& console, TConsole& errors)
        : args_(args), console_(console), errors_(errors), account_(args.Account()) {}
    // The settings are kept by reference: a temporary would not outlive them.
    ConnectionSetup(RunSettings&&, TConsole&, TConsole&) = delete;
    ConnectionSetup(const ConnectionSetup&) = delete;
    ConnectionSetup& operator=(const ConnectionSetup&) = delete;

    // Reads the switches and sets up smtp, whose Host and Port hold /SMTP
    // and /PORT already; with a login, gets the secret (which may prompt on
    // the terminal or run the /SECRET command). Returns kExitOk, or prints
    // the problem and returns kExitBadCommand: nothing has been sent then.
    // The TLS transport lives in this object, which must outlive smtp's use.
    int Apply(TIdSMTP& smtp);
    // Reads and checks the switches only, as Apply does first; smtp is not
    // changed and no secret is read.
    int Check(TIdSMTP& smtp);

    // After the send frame printed a failure: one line of advice on the
    // console when the failure is one the user can act on (a certificate
    // problem, a TLS mode that does not fit the server).
    void Explain(std::exception_ptr error, TIdSMTP& smtp);

    // The account the run uses (null: none; the settings' account unless
    // set here). One with an oauth table logs in with an access token:
    // Apply obtains it (from the store, else by a token request) instead of
    // reading a secret. The account must outlive Apply.
    void UseAccount(const settings::Account* account) { account_ = account; }

    // Why Apply could not obtain the OAuth account's access token (an
    // EOAuthError; null when it did or was not asked to), for the report.
    std::exception_ptr TokenFailure() const { return tokenFailure_; }

    const ConnectionSettings& Settings() const { return settings_; }
    // True once a TLS handshake has succeeded; Tls() then holds its facts
    // (version, cipher, certificate) for reports.
    bool Encrypted() const { return tls_.Encrypted(); }
    const TlsInfo& Tls() const { return tls_.Info(); }

private:
    bool ObtainSecret(const std::string& host, std::string& secret);
    // The access token of the OAuth account as the login's secret, its
    // requests through `proxy` when given. Returns kExitOk, or prints why
    // not and returns the run's status.
    int ObtainOAuthToken(LoginSettings& login, const ProxySettings& proxy);
    void Trace(bool fromClient, const std::string& line);
    void ShowTlsFactsOnce();

    const RunSettings& args_;
    TConsole& console_;
    TConsole& errors_;
    ConnectionSettings settings_;
    TlsIOHandler tls_;
    TIdIOHandler plain_;  // the transport through /PROXY without TLS
    bool tlsFactsShown_ = false;
    const settings::Account* account_ = nullptr;
    // Set when the login uses an access token fetched by this run: a 535
    // then means the token lacks a scope or permission.
    std::string permissionAdvice_;
    std::exception_ptr tokenFailure_;
};

}  // namespace program
