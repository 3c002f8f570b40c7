/*
 * Turns the run's connection switches into a configured TIdSMTP and, after a failure, into advice
 * for the user. Apply calls Check first, which stores the parsed settings in settings_; every
 * later step reads them there. Apply then sets timeouts, the TLS handler and mode, port, EHLO and
 * HELO name. It gets the login secret from the environment, a terminal, a file, the secret store
 * or a command, or gets an OAuth token for the account, and it reads the proxy password. Last it
 * puts the proxy step beneath TLS or into the plain handler and turns on tracing. ObtainOAuthToken
 * leaves permissionAdvice_ and tokenFailure_ behind; Explain reads permissionAdvice_ when a 535
 * reply refuses the login.
 */
#include "app/ConnectionSetup.h"

#include <optional>
#include <vector>

#include "app/OAuthLogin.h"
#include "app/Program.h"
#include "app/SecretStoreSwitches.h"
#include "app/SwitchLookup.h"
#include "app/oauth/OAuthErrors.h"
#include "platform/SecretSource.h"
#include "platform/TransportErrors.h"
#include "smtp/SubmissionLogin.h"
#include "smtp/TIdSMTP.h"
#include "smtp/connection/ConnectionErrors.h"
#include "smtp/connection/ReplyErrors.h"

namespace program {

namespace {

// Shown by ObtainSecret when no /SECRET source was given, the default environment variable is
// unset and there is no terminal to ask.
const char* const kNoSecret =
    "No secret for /USER: give /SECRET:env:NAME, /SECRET:file:PATH, /SECRET:cmd:COMMAND or /SECRET:store:NAME, "
    "set KORVEX_SECRET, or run on a terminal to be asked";

// Overwrites a buffer that held the secret before it is freed.
void Wipe(std::string& s) {
    // The writes go through a volatile pointer, so they stay even though the string is cleared
    // right after. clear keeps the buffer, which now holds only zeros.
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Declared ahead so that ObtainSecret and ReadProxyPassword, defined before it, can call it.
bool SecretFromCommand(const std::string& command, int timeoutMs, TConsole& console, TConsole& errors,
                       std::string& secret);

TIdUseTLS UseTLSFor(TlsMode mode) {
    switch (mode) {
        case TlsMode::StartTls:
            return TIdUseTLS::utUseRequireTLS;
        case TlsMode::Implicit:
            return TIdUseTLS::utUseImplicitTLS;
        // Every mode other than StartTls and Implicit, None included, maps to no TLS support.
        default:
            return TIdUseTLS::utNoTLSSupport;
    }
}

}  // namespace

int ConnectionSetup::Check(TIdSMTP& smtp) {
    std::string ignored;
    std::optional<int> port;
    // The port is passed only when /PORT was given, as the port smtp already holds. Otherwise
    // nullopt lets ReadConnectionSwitches pick one.
    if (FindSwitch(args_, "PORT", ignored)) port = smtp.Port();
    SwitchReading reading = ReadConnectionSwitches(args_, port);
    if (!reading.error.empty()) {
        // On a switch error settings_ keeps its earlier value, and the error is printed with where
        // it was found.
        console_.WriteLine(args_.Located(reading.error));
        return kExitBadCommand;
    }
    settings_ = reading.settings;
    // The account's proxy_secret: where the /PROXY user's password is.
    if (const auto proxySecret = args_.ProxySecret()) settings_.proxySecretSource = proxySecret->value.text;
    return kExitOk;
}

int ConnectionSetup::Apply(TIdSMTP& smtp) {
    // Apply always parses again through Check, so settings_ matches the arguments before anything
    // is configured.
    if (int bad = Check(smtp); bad != kExitOk) return bad;
    const ConnectionSettings& s = settings_;

    // A timeout of zero or less keeps the default connect timeout and leaves the read timeout as
    // smtp already has it.
    smtp.SetConnectTimeout(s.timeoutMs > 0 ? s.timeoutMs : kConnectTimeoutMs);
    if (s.timeoutMs > 0) smtp.SetReadTimeout(s.timeoutMs);

    if (s.tls != TlsMode::None) {
        TlsOptions options;
        // The handler checks the certificate against the host name smtp was given.
        options.serverName = smtp.Host();
        options.trust = s.Trust();
        tls_.SetOptions(options);
        smtp.SetIOHandler(&tls_);
        smtp.SetUseTLS(UseTLSFor(s.tls));
    }
    // After the mode, which may move the port on its own.
    smtp.SetPort(s.port);
    if (s.UseEhlo()) {
        // SIZE is turned on only together with EHLO.
        smtp.SetUseEhlo(true);
        smtp.SetUseSize(true);
    }
    if (!s.heloName.empty()) smtp.SetHeloName(s.heloName);

    if (s.insecure) {
        errors_.WriteLine(
            "WARNING: /INSECURE: the server's certificate is not checked, so anyone "
            "on the way can read and change the message and the login.");
    }
    // The proxy's password: before an OAuth login, whose token requests
    // take the proxy too; else after the login's secret.
    ProxySettings proxy = s.proxy;
    // account_ may be null, and a run without an account never takes the OAuth path.
    const bool oauth = account_ && account_->oauth;
    // True with nothing to read when no proxy is given or it has no user. Otherwise the password
    // goes into the local copy `proxy`, never into settings_.
    auto readProxyPassword = [&] {
        return !proxy.Given() || proxy.user.empty() ||
               ReadProxyPassword(proxy, settings_.proxySecretSource, s.timeoutMs, console_, errors_, proxy.secret);
    };
    if (oauth && s.login && !readProxyPassword()) return kExitBadCommand;
    // XOAUTH2 and OAUTHBEARER name the mailbox the token opens; it may
    // differ from the sender (a shared mailbox, an app-only token), so it
    // is asked for rather than guessed from `from`.
    if (oauth && !s.login) {
        console_.WriteLine(account_->origin.Where() + ": account " + account_->name +
                           " logs in with OAuth 2.0 and needs the mailbox to log in as: add user = "
                           "\"mailbox@example.org\" to [account." +
                           account_->name + "], or give /USER");
        return kExitBadCommand;
    }
    if (s.login) {
        if (s.tls == TlsMode::None) {
            errors_.WriteLine("WARNING: /TLS:NONE with /USER: the login to " + smtp.Host() + " is not encrypted.");
        }
        LoginSettings login;
        login.mechanism = s.mechanism;
        login.user = s.user;
        // The login is marked clear text only when no TLS mode is set at all.
        login.clearText = s.tls == TlsMode::None;
        login.host = smtp.Host();
        login.port = s.port;
        if (oauth) {
            if (int status = ObtainOAuthToken(login, proxy); status != kExitOk) {
                // The proxy password is not used after a failed login setup, so it is wiped before
                // returning.
                Wipe(proxy.secret);
                return status;
            }
        } else if (!ObtainSecret(smtp.Host(), login.secret)) {
            Wipe(proxy.secret);
            return kExitBadCommand;
        }
        ConfigureLogin(smtp, login);
        // login.secret is wiped right after ConfigureLogin, so nothing past that call can read the
        // secret from `login`.
        Wipe(login.secret);
    }
    if (!(oauth && s.login) && !readProxyPassword()) return kExitBadCommand;
    if (proxy.Given()) {
        // The proxy runs beneath TLS, so TLS runs end to end with the server.
        std::shared_ptr<ChannelStep> step = MakeProxyStep(proxy);
        // The password is wiped once the step is made; nothing below reads proxy.secret.
        Wipe(proxy.secret);
        if (s.tls != TlsMode::None) {
            // Index 0 places the proxy step first in the TLS handler's chain. Without TLS the
            // plain handler carries the step and becomes smtp's handler.
            tls_.InsertStep(0, step);
        } else {
            plain_.AddStep(step);
            smtp.SetIOHandler(&plain_);
        }
    }
    if (s.verbose) {
        // The callback captures this, so this ConnectionSetup must outlive smtp's use of it.
        smtp.OnTrace = [this](bool fromClient, const std::string& line) { Trace(fromClient, line); };
    }
    return kExitOk;
}

int ConnectionSetup::ObtainOAuthToken(LoginSettings& login, const ProxySettings& proxy) {
    const std::string mechanism = login.mechanism;
    // Only the two bearer mechanisms, or AUTO, can carry a token. Any other /AUTH is refused
    // before the token is requested.
    if (mechanism != "AUTO" && mechanism != "XOAUTH2" && mechanism != "OAUTHBEARER") {
        console_.WriteLine("Account " + account_->name + " logs in with OAuth 2.0: its auth must be AUTO, XOAUTH2 or " +
                           "OAUTHBEARER, not " + mechanism);
        return kExitBadCommand;
    }
    OAuthRun run;
    run.caFile = settings_.caFile;
    run.proxy = proxy;
    run.timeoutMs = settings_.timeoutMs;
    run.verbose = settings_.verbose;
    run.console = &console_;
    run.errors = &errors_;
    try {
        OAuthToken token = ObtainAccessToken(*account_, run);
        login.secret = std::move(token.value);
        login.bearerToken = true;
        // XOAUTH2 is preferred only for the "microsoft" and "google" providers. Any other provider
        // leaves the choice to the login.
        login.preferXOAuth2 = token.plan.provider == "microsoft" || token.plan.provider == "google";
        // The advice is kept only for a token issued in this run. Explain prints it if the server
        // then refuses the login with 535.
        if (token.fresh) permissionAdvice_ = PermissionAdvice(token.plan);
    } catch (const ESecretUnavailable& e) {
        console_.WriteLine(e.Message());
        return kExitBadCommand;
    } catch (const EOAuthSettingsError& e) {
        console_.WriteLine(e.Message());
        return kExitBadCommand;
    } catch (const EOAuthError& e) {
        // run holds its own copy of the proxy password, wiped here before the error is reported.
        Wipe(run.proxy.secret);
        // Never signed in, invalid_grant ("run korvex /SIGNIN:NAME again"),
        // a refusal or an endpoint out of reach: nothing was sent to the
        // mail server.
        console_.WriteLine(e.Message());
        // The exception is kept so a caller can act on the token failure after the exit status.
        tokenFailure_ = std::current_exception();
        return kExitFailure;
    }
    return kExitOk;
}

bool ConnectionSetup::ObtainSecret(const std::string& host, std::string& secret) {
    std::string source = settings_.secretSource;
    try {
        // With no /SECRET, the default variable is tried first, then the terminal. A variable that
        // is found fills `secret` and becomes the source, so the env: branch below sees a
        // non-empty secret and skips reading it again.
        if (source.empty()) {
            if (std::optional<std::string> value = secrets::Environment(kSecretVariable)) {
                secret = std::move(*value);
                source = std::string("env:") + kSecretVariable;
            } else if (secrets::HaveTerminal()) {
                source = "tty";
            } else {
                console_.WriteLine(kNoSecret);
                return false;
            }
        }
        if (source == "tty") {
            secret = secrets::ReadFromTerminal("Secret for " + settings_.user + " at " + host + ": ");
        } else if (source.rfind("env:", 0) == 0) {
            // This guard stops an explicit /SECRET:env:NAME from being read twice only when the
            // default variable already filled it.
            if (secret.empty()) {
                const std::string name = source.substr(4);
                std::optional<std::string> value = secrets::Environment(name);
                if (!value) {
                    console_.WriteLine("The environment variable " + name + " named by /SECRET is not set");
                    return false;
                }
                secret = std::move(*value);
            }
        } else if (source.rfind("store:", 0) == 0) {
            secret = ReadStoredSecret(source.substr(6));
        } else if (source.rfind("file:", 0) == 0) {
            const std::string path = source.substr(5);
            secret = secrets::FirstLineOfFile(path);
            // The file is still used after the warning; only the permission is reported.
            if (secrets::ReadableByOthers(path)) {
                errors_.WriteLine("WARNING: the secret file \"" + path +
                                  "\" can be read by other users; make it readable by you only.");
            }
        } else {
            // Every source not matched above has its first four characters stripped, as for
            // cmd:COMMAND, and goes to SecretFromCommand, which reports its own empty result.
            return SecretFromCommand(source.substr(4), settings_.timeoutMs, console_, errors_, secret);
        }
    } catch (const ESecretUnavailable& e) {
        console_.WriteLine(e.Message());
        return false;
    }
    // An empty secret from the terminal, a file or the store is refused here, naming the source,
    // eg "/SECRET:tty is empty".
    if (secret.empty()) {
        console_.WriteLine("The secret from /SECRET:" + (source.rfind("cmd:", 0) == 0 ? std::string("cmd") : source) +
                           " is empty");
        return false;
    }
    return true;
}

namespace {

// /SECRET:cmd and the like: runs the command within limitMs; on failure
// prints why, then the command's standard error marked as its own.
bool SecretFromCommand(const std::string& command, int timeoutMs, TConsole& console, TConsole& errors,
                       std::string& secret) {
    // The command gets the run's time limit, or a minute of its own.
    const int limitMs = timeoutMs > 0 ? timeoutMs : secrets::kDefaultCommandTimeoutMs;
    std::string errorOutput;
    try {
        // limitMs is the run's timeout when it is positive, otherwise the default command timeout.
        secret = secrets::FirstLineOfCommand(command, limitMs, &errorOutput);
    } catch (const ESecretUnavailable& e) {
        console.WriteLine(e.Message());
        // Its own words about what went wrong, marked as its own; what it
        // printed on standard output is never shown.
        std::size_t start = 0;
        // The command's standard error is split into lines. A trailing CR is dropped, so CRLF
        // output gives the same lines as LF.
        while (start < errorOutput.size()) {
            std::size_t end = errorOutput.find('\n', start);
            if (end == std::string::npos) end = errorOutput.size();
            std::string line = errorOutput.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // No escape sequence of its reaches the terminal.
            for (char& c : line) {
                // Control bytes other than tab, and DEL, become "?". Empty lines are skipped.
                if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) c = '?';
            }
            if (!line.empty()) errors.WriteLine("secret command: " + line);
            start = end + 1;
        }
        // errorOutput is wiped like a secret before returning.
        Wipe(errorOutput);
        return false;
    }
    if (secret.empty()) {
        console.WriteLine("The secret from /SECRET:cmd is empty");
        return false;
    }
    return true;
}

}  // namespace

bool ReadProxyPassword(const ProxySettings& proxy, const std::string& proxySource, int timeoutMs, TConsole& console,
                       TConsole& errors, std::string& secret) {
    // With no proxy_secret the password comes from the proxy secret environment variable.
    const std::string source =
        proxySource.empty() ? std::string("env:") + ConnectionSetup::kProxySecretVariable : proxySource;
    try {
        if (source.rfind("env:", 0) == 0) {
            std::optional<std::string> value = secrets::Environment(source.substr(4));
            if (!value) {
                console.WriteLine("No password for the proxy user \"" + proxy.user + "\": set " + source.substr(4));
                return false;
            }
            secret = std::move(*value);
        } else if (source.rfind("store:", 0) == 0) {
            secret = ReadStoredSecret(source.substr(6));
        } else if (source.rfind("file:", 0) == 0) {
            secret = secrets::FirstLineOfFile(source.substr(5));
        } else if (source.rfind("cmd:", 0) == 0) {
            if (!SecretFromCommand(source.substr(4), timeoutMs, console, errors, secret)) return false;
        } else {
            // Only the text before the first colon is echoed, so a path or command after it is not
            // printed.
            console.WriteLine("The proxy password source \"" + source.substr(0, source.find(':')) +
                              "\" is not one KORVEX knows (env:, file:, cmd:, store:)");
            return false;
        }
    } catch (const ESecretUnavailable& e) {
        console.WriteLine(e.Message());
        return false;
    }
    // RFC 1929 carries 1 to 255 bytes.
    if (secret.empty() || (proxy.kind == ProxySettings::Kind::Socks5 && secret.size() > 255)) {
        // For env: the message names the variable. For other sources it shows only the prefix and
        // "...", eg "file:..." for file:/home/u/p.
        console.WriteLine("The proxy password from " + source.substr(0, source.find(':') + 1) +
                          (source.rfind("env:", 0) == 0 ? source.substr(4) : std::string("...")) +
                          (secret.empty() ? " is empty" : " is longer than the 255 bytes SOCKS5 carries"));
        Wipe(secret);
        return false;
    }
    return true;
}

void ConnectionSetup::ShowTlsFactsOnce() {
    // Nothing is shown without an encrypted session, and tlsFactsShown_ limits it to one showing
    // per ConnectionSetup.
    if (tlsFactsShown_ || !tls_.Encrypted()) return;
    tlsFactsShown_ = true;
    const TlsInfo& i = tls_.Info();
    errors_.WriteLine("TLS: " + i.version + ", cipher " + i.cipher + ", subject " + i.subject + ", issuer " + i.issuer +
                      ", expires " + i.notAfter + ", SHA-256 " + i.sha256);
}

void ConnectionSetup::Trace(bool fromClient, const std::string& line) {
    // The facts come before the first line that crossed the new session:
    // the greeting (implicit TLS) or the EHLO after STARTTLS.
    ShowTlsFactsOnce();
    errors_.WriteLine((fromClient ? "C: " : "S: ") + line);
}

void ConnectionSetup::Explain(std::exception_ptr error, TIdSMTP& smtp) {
    std::vector<std::string> lines;
    // No reply at all on this connection: the server sent no greeting.
    const bool noGreeting = smtp.LastReply().Code().empty();
    try {
        std::rethrow_exception(error);
    } catch (const EIdTLSHandshakeError& e) {
        lines.push_back(HandshakeAdvice(e.Kind(), e.Certificate(), settings_));
    } catch (const EIdTLSClientTLSHandShakeFailed& e) {
        // A handshake failure without a known kind adds no advice.
        if (e.Kind()) lines.push_back(HandshakeAdvice(*e.Kind(), e.Certificate(), settings_));
    } catch (const EIdTLSClientTLSNotAvailable& e) {
        // STARTTLS advice is given only when STARTTLS was asked for or the server's refusal text
        // is known.
        if (settings_.tls == TlsMode::StartTls || !e.Refusal().empty()) lines.push_back(NoStartTlsAdvice(e.Refusal()));
    } catch (const EIdReadTimeout&) {
        lines.push_back(TimeOutExplanation(smtp.TimedOutWaitingFor(), smtp.ReadTimeout()));
        if (smtp.TimedOutWaitingFor() == "the greeting") lines.push_back(NoGreetingAdvice(settings_.tls));
    } catch (const EIdConnClosedGracefully&) {
        if (noGreeting) lines.push_back(NoGreetingAdvice(settings_.tls));
    } catch (const EIdReplyRFCError& e) {
        // RFC 4954: 535 refuses the credentials; for a token just issued the
        // cause is what it was issued for.
        if (e.ReplyNumber() == 535 && !smtp.Authenticated()) lines.push_back(permissionAdvice_);
    } catch (...) {
    }
    for (const std::string& line : lines) {
        // Empty advice, such as a permissionAdvice_ never set, is skipped.
        if (!line.empty()) console_.WriteLine(line);
    }
}

}  // namespace program
