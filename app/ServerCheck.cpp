/*
 * Tries an SMTP connection without sending mail and reports what the server offers. RunServerCheck
 * runs its steps in order: connect, STARTTLS when set, TLS facts, capabilities, login when set,
 * and QUIT. It updates `step` before each one, so any exception can be reported with the stage it
 * failed at. Its catch turns the exception into one line with Failure, passes it to
 * ConnectionSetup::Explain unless an interruption was requested, and closes the connection.
 * CapabilityLines reduces the EHLO capability list to console lines, with Offered matching
 * keywords against each line's first word.
 */
#include "app/ServerCheck.h"

#include <cstdio>
#include <exception>

#include "app/Program.h"
#include "platform/ByteString.h"
#include "platform/Exception.h"
#include "platform/Interruption.h"
#include "platform/TStringList.h"
#include "platform/TransportErrors.h"
#include "smtp/AuthOffer.h"
#include "smtp/TIdSMTP.h"
#include "smtp/connection/ConnectionErrors.h"

namespace program {

namespace {

// Divisor that turns the SIZE limit in bytes into its MiB figure.
constexpr double kMebibyte = 1024.0 * 1024.0;

// Any mode other than the two named ones prints as "no TLS".
const char* ModeName(TlsMode mode) {
    switch (mode) {
        case TlsMode::StartTls:
            return "STARTTLS";
        case TlsMode::Implicit:
            return "implicit TLS";
        default:
            return "no TLS";
    }
}

// The capability line whose keyword (first word) is `keyword`; null when
// the server does not offer it.
const std::string* Offered(const TStringList& capabilities, std::string_view keyword) {
    // Compares the uppercased first word, so "size 1000" matches "SIZE"; the keyword passed in
    // must already be uppercase. A line with no space is compared as a keyword on its own.
    for (int i = 0; i < capabilities.Count(); ++i) {
        const std::string& line = capabilities[i];
        const std::string first = bytes::UpperCase(line.substr(0, line.find(' ')));
        if (first == keyword) return &line;
    }
    return nullptr;
}

std::string SizeLine(const TStringList& capabilities) {
    const std::string* line = Offered(capabilities, "SIZE");
    if (line == nullptr) return "SIZE: not offered (the server names no limit before the message is sent)";
    const std::size_t space = line->find(' ');
    const std::string number = space == std::string::npos ? "" : bytes::Trim(line->substr(space + 1));
    long long limit = 0;
    // Allowing at most 18 digits keeps limit below 10^18, so it cannot overflow long long.
    bool digits = !number.empty() && number.size() <= 18;
    for (char c : number) {
        // Once a non-digit is seen, digits stays false and the partial value stops growing.
        digits = digits && c >= '0' && c <= '9';
        if (digits) limit = limit * 10 + (c - '0');
    }
    if (number.empty() || (digits && limit == 0)) return "SIZE: offered without a limit";
    if (!digits) return "SIZE: offered without a readable limit (" + *line + ")";
    char mib[32];
    std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(limit) / kMebibyte);
    return "SIZE: " + std::to_string(limit) + " bytes (" + mib + " MiB), the largest message it takes";
}

std::string Flag(const TStringList& capabilities, const char* keyword) {
    return std::string(keyword) + ": " + (Offered(capabilities, keyword) ? "yes" : "no");
}

// The class name and the message, on one line.
std::string Failure(std::exception_ptr error) {
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        text = std::string(e.ClassName()) + " " + e.Message();
    } catch (const std::exception& e) {
        text = std::string("Exception ") + e.what();
    } catch (...) {
        text = "Exception";
    }
    std::string line;
    // Drops carriage returns and turns line feeds into spaces, so "a\r\nb\n" becomes "a b" once
    // the trailing space is trimmed.
    for (char c : text) {
        if (c == '\r') continue;
        line += c == '\n' ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

// The lines come in a fixed order: SIZE, AUTH, then PIPELINING, 8BITMIME and SMTPUTF8.
std::vector<std::string> CapabilityLines(const TStringList& capabilities) {
    std::vector<std::string> lines;
    lines.push_back(SizeLine(capabilities));
    std::unique_ptr<TStringList> mechanisms = ParseAuthOffer(&capabilities, "AUTH");
    std::string names;
    // Mechanism names are joined by single spaces; an empty list prints as "not offered".
    for (const std::string& name : *mechanisms) names += (names.empty() ? "" : " ") + name;
    lines.push_back("AUTH: " + (names.empty() ? std::string("not offered") : names));
    for (const char* keyword : {"PIPELINING", "8BITMIME", "SMTPUTF8"}) lines.push_back(Flag(capabilities, keyword));
    return lines;
}

int RunServerCheck(TIdSMTP& smtp, ConnectionSetup& connection, TConsole& console, std::string* failure) {
    const ConnectionSettings& s = connection.Settings();
    console.WriteLine("Checking " + smtp.Host() + " port " + std::to_string(smtp.Port()) + " with " + ModeName(s.tls) +
                      (s.login ? ", login as " + s.user : std::string(", no login")) + "; nothing is sent.");
    // The capabilities come only with EHLO.
    smtp.SetUseEhlo(true);
    // Names the stage for the failure line; each assignment below comes just before the calls it
    // describes.
    std::string step = "the connection";
    try {
        // If an interruption was already requested, the check stops before any connection is made.
        interruption::ThrowIfRequested();
        try {
            smtp.OpenConnection();
        } catch (const EIdTLSClientTLSHandShakeFailed&) {
            step = "the TLS handshake";
            throw;
        }
        if (s.tls == TlsMode::StartTls) {
            step = "STARTTLS";
            smtp.NegotiateTLS();
        }
        // Set before the TLS facts are printed, since those reads belong to the same stage as the
        // capabilities.
        step = "the capabilities";
        if (connection.Encrypted()) {
            const TlsInfo& i = connection.Tls();
            console.WriteLine("TLS: " + i.version + ", cipher " + i.cipher + ", subject " + i.subject + ", issuer " +
                              i.issuer + ", expires " + i.notAfter + ", SHA-256 " + i.sha256);
        } else {
            console.WriteLine("TLS: none, the connection is not encrypted");
        }
        // When EhloSession is false the server took HELO instead, so there is no capability list
        // to read.
        if (smtp.EhloSession()) {
            for (const std::string& line : CapabilityLines(smtp.ServerCapabilities())) console.WriteLine(line);
        } else {
            console.WriteLine("Capabilities: none, the server refused EHLO and took HELO");
        }
        if (s.login) {
            step = "the login";
            // Either a false return or a missing authenticated state counts as failure; throwing
            // sends it through the same catch as the client's own exceptions.
            if (!smtp.LogIn() || !smtp.Authenticated()) throw EIdException("The server did not log us in.");
            console.WriteLine("Login: " + s.user + " accepted");
        } else {
            console.WriteLine("Login: none (no user is set)");
        }
        step = "QUIT";
        smtp.CloseConnection(true);
    } catch (...) {
        // Captured once, so Failure and Explain both see the same exception.
        const std::exception_ptr error = std::current_exception();
        const std::string line = "Check failed at " + step + ": " + Failure(error);
        console.WriteLine(line);
        // failure is optional; a null pointer skips it.
        if (failure) *failure = line;
        if (!interruption::Requested()) connection.Explain(error, smtp);
        // A close with QUIT is tried only when QUIT was not the step that failed; if that close
        // throws, the connection is dropped without QUIT.
        try {
            // After an interruption nothing more is said.
            smtp.CloseConnection(!interruption::Requested() && step != "QUIT");
        } catch (...) {
            smtp.CloseConnection(false);
        }
        return kExitFailure;
    }
    // Reached only when every step above returned without an exception.
    console.WriteLine("Check passed.");
    return kExitOk;
}

}  // namespace program
