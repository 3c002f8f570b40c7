/*
 * Checks and normalises TLS options before any engine sees them, and words each failure.
 * SettleTlsOptions refuses bad options by throwing BadOptions with a setup problem. Engines report
 * a kind plus facts. TlsHandshakeError combines TlsFailureText, which hands BadOptions to
 * SetupText, with the certificate facts to build the exception.
 */
#include "platform/TlsPolicy.h"

namespace {

// ASCII-only tests with no locale, so the result is the same on every platform.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// For example, {"a.org", "b.org"} gives "a.org, b.org", and an empty list gives "".
std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

// Always throws BadOptions. The optional pin is carried so the BadPin message can quote what was
// given.
[[noreturn]] void Refuse(TlsSetupProblem problem, const TlsOptions& options, std::string pin = {}) {
    TlsFailureFacts facts;
    facts.setup = problem;
    facts.serverName = options.serverName;
    facts.pin = std::move(pin);
    throw TlsHandshakeError(TlsFailure::BadOptions, facts);
}

// None falls through to the detail text, or to a generic sentence when there is no detail.
std::string SetupText(const TlsFailureFacts& f) {
    switch (f.setup) {
        case TlsSetupProblem::CaFileUnreadable:
            return "cannot read the CA file " + f.caFile + (f.detail.empty() ? std::string() : ": " + f.detail);
        case TlsSetupProblem::CaFileEmpty:
            return "the CA file " + f.caFile + " holds no PEM certificate";
        case TlsSetupProblem::BadPin:
            return "the pinned fingerprint " + f.pin + " is not a SHA-256 (64 hexadecimal digits)";
        case TlsSetupProblem::NoServerName:
            return "no server name to check the certificate against";
        case TlsSetupProblem::BadServerName:
            return "the server name " + f.serverName + " cannot be checked against a certificate";
        case TlsSetupProblem::SystemStore:
            return "cannot load the system's trusted certificates" +
                   (f.detail.empty() ? std::string() : ": " + f.detail);
        case TlsSetupProblem::EngineMissing:
            return "TLS is not available" + (f.detail.empty() ? std::string() : ": " + f.detail);
        case TlsSetupProblem::EngineFailed:
            return "the TLS library could not start" + (f.detail.empty() ? std::string() : ": " + f.detail);
        case TlsSetupProblem::None:
            break;
    }
    return f.detail.empty() ? std::string("the TLS options cannot be used") : f.detail;
}

}  // namespace

// Colons are dropped wherever they stand and letters are lowered. Any other character, a space
// included, gives nullopt. For example, 32 pairs joined by 31 colons (95 characters) leave 64
// digits and pass, while 63 digits fail.
std::optional<std::string> NormalizeTlsPin(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ':') continue;
        if (!IsHexDigit(c)) return std::nullopt;
        out += Lower(c);
    }
    if (out.size() != 64) return std::nullopt;
    return out;
}

// A colon goes before each even index after 0. For example, "abcd" becomes "AB:CD" and "abc"
// becomes "AB:C". Reserving 64 + 32 = 96 covers the 95 characters of a full fingerprint.
std::string TlsFingerprintColons(std::string_view hex) {
    std::string out;
    out.reserve(hex.size() + hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 2 == 0) out += ':';
        out += Upper(hex[i]);
    }
    return out;
}

TlsOptions SettleTlsOptions(const TlsOptions& options) {
    TlsOptions settled = options;
    std::string& name = settled.serverName;
    // The trailing dot goes first, so "mail.example.org." becomes "mail.example.org". A bare "."
    // stays because of the size check. The brackets go only around content, so "[::1]" becomes
    // "::1" and "[]" stays.
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    switch (settled.trust.kind) {
        case TlsTrust::Kind::Pin: {
            std::optional<std::string> pin = NormalizeTlsPin(settled.trust.value);
            // The message quotes the raw value, not the normalised one.
            if (!pin) Refuse(TlsSetupProblem::BadPin, settled, settled.trust.value);
            settled.trust.value = *pin;
            break;
        }
        case TlsTrust::Kind::CaFile:
            // This refusal is thrown directly, so its facts carry no server name, only the detail.
            if (settled.trust.value.empty()) {
                TlsFailureFacts facts;
                facts.setup = TlsSetupProblem::CaFileUnreadable;
                facts.detail = "no file name given";
                throw TlsHandshakeError(TlsFailure::BadOptions, facts);
            }
            break;
        case TlsTrust::Kind::SystemStore:
            // The value is cleared so later code never sees stray text for a trust kind that takes
            // none.
            settled.trust.value.clear();
            break;
        case TlsTrust::Kind::None:
            settled.trust.value.clear();
            break;
    }
    // The name is checked after the trust switch, so a bad pin or an empty CA file name is
    // reported before a missing server name.
    if (settled.trust.VerifiesChain() && name.empty()) Refuse(TlsSetupProblem::NoServerName, settled);
    return settled;
}

std::string TlsFailureText(TlsFailure kind, const TlsFailureFacts& f) {
    // Each missing fact is replaced by a fallback phrase, so the sentence is always complete.
    const TlsInfo& cert = f.certificate;
    switch (kind) {
        case TlsFailure::HostMismatch:
            return "the certificate is valid for " +
                   (cert.names.empty() ? std::string("no host name") : JoinNames(cert.names)) + ", not " + f.serverName;
        case TlsFailure::Expired:
            // Expired covers both ends of the validity period: notYetValid picks the notBefore
            // wording.
            if (f.notYetValid)
                return "the certificate is not valid before " +
                       (f.notBefore.empty() ? std::string("a date still ahead") : f.notBefore);
            return "the certificate expired on " +
                   (cert.notAfter.empty() ? std::string("a date now past") : cert.notAfter);
        case TlsFailure::SelfSigned:
            return "the certificate is self-signed (SHA-256 fingerprint " +
                   (cert.sha256.empty() ? std::string("unknown") : cert.sha256) + ")";
        case TlsFailure::UnknownIssuer:
            return "the certificate is issued by " +
                   (cert.issuer.empty() ? std::string("an unnamed authority") : cert.issuer) +
                   ", which is not a trusted authority";
        case TlsFailure::PinMismatch:
            // The pin is shown in colon form, matching how the server's sha256 is shown.
            return "the server's certificate has the SHA-256 fingerprint " +
                   (cert.sha256.empty() ? std::string("(none)") : cert.sha256) + ", not the pinned " +
                   TlsFingerprintColons(f.pin);
        case TlsFailure::NotTls:
            if (!f.detail.empty()) return "the server answered in plain text, not TLS (\"" + f.detail + "\")";
            return "the server did not answer in TLS";
        case TlsFailure::Closed:
            if (!f.detail.empty()) return "the connection broke during the TLS handshake (" + f.detail + ")";
            return "the server closed the connection during the TLS handshake";
        case TlsFailure::TimedOut:
            return "the server did not answer the TLS handshake in time";
        case TlsFailure::BadOptions:
            return SetupText(f);
        case TlsFailure::EarlyData:
            return "the server sent data before the TLS handshake (after its go-ahead); the connection was "
                   "closed without using it";
        case TlsFailure::Other:
            break;
    }
    // Other, and any kind that breaks out of the switch, uses the engine's detail or a generic
    // sentence.
    return f.detail.empty() ? std::string("the TLS handshake failed") : f.detail;
}

// The exception keeps the kind for the caller's advice and the certificate facts for reports.
EIdTLSHandshakeError TlsHandshakeError(TlsFailure kind, const TlsFailureFacts& facts) {
    return EIdTLSHandshakeError(kind, TlsFailureText(kind, facts), facts.certificate);
}
