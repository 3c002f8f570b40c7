#pragma once
// TLS client sessions behind the Channel seam: the platform's TLS library
// runs the handshake over an open channel and hands back a channel that
// encrypts. One implementation per platform.
#include <memory>
#include <string>
#include <vector>

#include "platform/Channel.h"
#include "platform/EIdException.h"

struct TlsOptions {
    // The server's name as the user typed it (DNS name or IP address
    // literal): sent as SNI when it is a DNS name, and checked against the
    // certificate (RFC 6125; never a name derived from DNS).
    std::string serverName;
    // PEM trust anchors to use instead of the system store; empty: the system store.
    std::string caFile;
    // Trust exactly the certificate whose SHA-256 is this (64 hex digits,
    // lower case, no colons); the chain and the name are not checked.
    std::string pinSha256;
    // No certificate check at all.
    bool insecure = false;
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
    Other,          // anything else: Reason() holds the library's words
    HostMismatch,   // the certificate is not valid for serverName
    Expired,        // notAfter has passed (or notBefore is still ahead)
    SelfSigned,     // a self-signed certificate that is not a trust anchor
    UnknownIssuer,  // the chain does not end at a trust anchor
    PinMismatch,    // the certificate's SHA-256 is not the pinned one
    NotTls,         // the peer answered with something that is not TLS (plain SMTP)
    Closed,         // the peer closed or said nothing during the handshake
    TimedOut,       // a wait of the handshake ran out
    BadOptions,     // an unreadable CA file and the like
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
// which owns `inner`. Fills `info`. Throws EIdTLSHandshakeError.
std::unique_ptr<Channel> StartTlsClient(std::unique_ptr<Channel> inner, const TlsOptions& options, TlsInfo& info);

// The TLS engine and its version, for /VERSION: "OpenSSL 3.0.17 1 Jul 2025"
// (the library in use, not the one built against), "Schannel (Windows
// 10.0.19045)". On POSIX systems this loads the TLS module; throws
// EIdTLSHandshakeError (BadOptions) when it cannot be loaded.
std::string TlsEngineVersion();
