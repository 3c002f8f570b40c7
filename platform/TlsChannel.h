#pragma once
// TLS client sessions behind the Channel seam: the platform's TLS engine
// runs the handshake over an open channel and hands back a channel that
// encrypts. What the options mean, how a pin is written and how each
// failure reads are portable (platform/TlsPolicy.h); the engines (OpenSSL
// on POSIX systems, Schannel on Windows) only report kinds and facts.
#include <memory>
#include <string>
#include <vector>

#include "platform/Channel.h"
#include "platform/EIdException.h"

// Whom the server's certificate must satisfy: exactly one choice.
struct TlsTrust {
    enum class Kind {
        SystemStore,  // the system's trusted authorities, and the server's name
        CaFile,       // the authorities of a PEM file instead, and the name
        Pin,          // exactly the certificate with this SHA-256; chain and name unchecked
        None,         // no check at all
    };
    Kind kind = Kind::SystemStore;
    // CaFile: the file's path. Pin: the SHA-256 as given ("AB:CD:..." or
    // "abcd..."); 64 lower-case hex digits once settled.
    std::string value;

    static TlsTrust SystemStore() { return {}; }
    static TlsTrust CaFile(std::string path) { return {Kind::CaFile, std::move(path)}; }
    static TlsTrust Pin(std::string sha256) { return {Kind::Pin, std::move(sha256)}; }
    static TlsTrust None() { return {Kind::None, {}}; }
    // Chain and name are checked (system store or CA file).
    bool VerifiesChain() const { return kind == Kind::SystemStore || kind == Kind::CaFile; }
};

struct TlsOptions {
    // The server's name as the user typed it (DNS name or IP address
    // literal): sent as SNI when it is a DNS name, and checked against the
    // certificate (RFC 6125; never a name derived from DNS).
    std::string serverName;
    TlsTrust trust;
    // Bounds each wait of the handshake (<= 0: no limit).
    int timeoutMs = 0;
};

// What the handshake settled, for traces and reports.
struct TlsInfo {
    std::string version;  // "TLSv1.3"
    std::string cipher;   // "TLS_AES_256_GCM_SHA384"
    std::string subject;  // one line, RFC 2253 style
    std::string issuer;
    std::string notAfter;            // "2027-03-01 12:00:00 UTC"
    std::string sha256;              // "AB:CD:...", the whole certificate's SHA-256
    std::vector<std::string> names;  // DNS and IP names the certificate is valid for
};

enum class TlsFailure {
    Other,          // anything else: the engine's own words
    HostMismatch,   // the certificate is not valid for serverName
    Expired,        // notAfter has passed (or notBefore is still ahead)
    SelfSigned,     // a self-signed certificate that is not a trust anchor
    UnknownIssuer,  // the chain does not end at a trust anchor
    PinMismatch,    // the certificate's SHA-256 is not the pinned one
    NotTls,         // the peer answered with something that is not TLS (plain SMTP)
    Closed,         // the peer closed or said nothing during the handshake
    TimedOut,       // a wait of the handshake ran out
    BadOptions,     // an unreadable CA file, a malformed pin, no engine, and the like
    EarlyData,      // bytes came before the handshake (STARTTLS response injection)
};

// What went wrong with the options or the engine itself (TlsFailure::BadOptions).
enum class TlsSetupProblem {
    None,
    CaFileUnreadable,  // detail: the system's reason
    CaFileEmpty,       // the CA file holds no certificate
    BadPin,            // the pin is not 64 hex digits
    NoServerName,      // nothing to check the certificate against
    BadServerName,     // the engine cannot check this name
    SystemStore,       // the system's trusted certificates cannot be loaded; detail: why
    EngineMissing,     // no TLS engine; detail: what was tried
    EngineFailed,      // the engine could not start; detail: its words
};

// The facts an engine reports with a failure; TlsFailureText words them.
struct TlsFailureFacts {
    TlsSetupProblem setup = TlsSetupProblem::None;
    std::string serverName;  // the name checked (settled: no trailing dot, no brackets)
    std::string caFile;      // the CA file, when the problem is about it
    std::string pin;         // the pinned SHA-256 (as settled, or as given when malformed)
    TlsInfo certificate;     // the server's certificate as far as it was seen
    std::string notBefore;   // Expired: set when the certificate is not valid yet
    bool notYetValid = false;
    // NotTls: the first line the server sent, when it was text. Closed:
    // how the connection broke. Other, setup problems: the engine's words.
    std::string detail;
};

// The handshake failed. The message says why in plain words (which names
// the certificate is valid for, its expiry date, its SHA-256 when
// self-signed); the fields let the caller add advice of its own.
class EIdTLSHandshakeError : public EIdException {
public:
    EIdTLSHandshakeError(TlsFailure kind, const std::string& message, TlsInfo certificate = {})
        : EIdException(message), kind_(kind), certificate_(std::move(certificate)) {}
    const char* ClassName() const override { return "EIdTLSHandshakeError"; }
    TlsFailure Kind() const { return kind_; }
    // What is known of the server's certificate (empty when none was seen).
    const TlsInfo& Certificate() const { return certificate_; }

private:
    TlsFailure kind_;
    TlsInfo certificate_;
};

// Runs the client handshake over `inner` (bytes already received stay
// with the caller: there must be none) and returns the encrypted channel,
// which owns `inner`. Checks the options first (SettleTlsOptions), then
// hands them to the TLS engine. Fills `info`. Throws EIdTLSHandshakeError.
std::unique_ptr<Channel> StartTlsClient(std::unique_ptr<Channel> inner, const TlsOptions& options, TlsInfo& info);

// The TLS engine and its version ("OpenSSL 3.0.17 1 Jul 2025", "Schannel"),
// or why there is none; on POSIX systems this loads the module.
std::string TlsEngineDescription();
