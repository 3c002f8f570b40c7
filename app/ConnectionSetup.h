#pragma once
// Puts the connection switches to work on the SMTP client: port and TLS
// mode with its transport, EHLO and hello name, time limits, the login with
// its secret, the /VERBOSE trace; and after a failure, the advice that
// names the switch that fits.
#include <exception>
#include <string>
#include <vector>

#include "app/ConnectionSwitches.h"
#include "app/TConsole.h"
#include "platform/TlsIOHandler.h"

class TIdSMTP;

namespace program {

class ConnectionSetup {
public:
    // The connect is bounded by this unless /TIMEOUT says otherwise.
    static constexpr int kConnectTimeoutMs = 30 * 1000;
    // The variable read for the secret when /SECRET is not given.
    static constexpr const char* kSecretVariable = "KORVEX_SECRET";

    // console: standard output (problems with the switches, advice);
    // errors: standard error (warnings, the trace).
    ConnectionSetup(const RunSettings& args, TConsole& console, TConsole& errors)
        : args_(args), console_(console), errors_(errors) {}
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

    const ConnectionSettings& Settings() const { return settings_; }
    // True once a TLS handshake has succeeded; Tls() then holds its facts
    // (version, cipher, certificate) for reports.
    bool Encrypted() const { return tls_.Encrypted(); }
    const TlsInfo& Tls() const { return tls_.Info(); }

private:
    bool ObtainSecret(const std::string& host, std::string& secret);
    // /SECRET:cmd: runs the command within the run's time limit; on failure
    // prints why, then the command's standard error marked as its own.
    bool ObtainSecretFromCommand(const std::string& command, std::string& secret);
    void Trace(bool fromClient, const std::string& line);
    void ShowTlsFactsOnce();

    const RunSettings& args_;
    TConsole& console_;
    TConsole& errors_;
    ConnectionSettings settings_;
    TlsIOHandler tls_;
    bool tlsFactsShown_ = false;
};

}  // namespace program
