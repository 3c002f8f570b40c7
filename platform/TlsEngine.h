#pragma once
// The seam between StartTlsClient and a TLS engine (OpenSSL in the module
// korvex-tls.so on POSIX systems, Schannel on Windows). An engine runs the
// handshake with options already settled (platform/TlsPolicy.h) and reports
// a failure as a kind and facts, never in words of its own: the wording is
// portable, so a failure reads the same on every platform.
#include <memory>
#include <string>
#include <string_view>

#include "platform/TlsChannel.h"

// An engine's answer to one handshake: the encrypted channel, or none with
// the failure's kind and facts.
struct TlsHandshakeResult {
    std::unique_ptr<Channel> channel;
    TlsFailure kind = TlsFailure::Other;
    TlsFailureFacts facts;
};

// Raised whenever a structure that crosses the module boundary changes, so
// that a program never uses a module built from other sources.
constexpr int kTlsEngineAbi = 2;

struct TlsEngine {
    int abi;
    const char* name;  // "OpenSSL", "Schannel"
    // The engine and its version, as /VERSION shows it.
    std::string (*describe)();
    // Runs the handshake over `inner` (owned from the call on) with settled
    // options; fills `info` on success and the facts' certificate on failure.
    TlsHandshakeResult (*start)(std::unique_ptr<Channel> inner, const TlsOptions& settled, TlsInfo& info);
};

// What the server sent instead of a TLS record, for TlsFailure::NotTls: its
// first line when it is text ("220 mail.example.org ESMTP"), else empty. A
// TLS record starts with a content type from 20 to 24, never a letter or
// digit.
inline std::string PlainTextHead(std::string_view head) {
    std::string line;
    if (head.empty() || static_cast<unsigned char>(head[0]) < 0x20 || static_cast<unsigned char>(head[0]) >= 0x7f)
        return line;
    for (char c : head) {
        if (c == '\r' || c == '\n' || line.size() >= 80) break;
        line += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return line;
}

// Makes `engine` the one StartTlsClient uses in this program instead of the
// platform's own; for programs that link an engine in (the TLS tests and
// benchmarks link korvex_openssl_linked, which registers OpenSSL).
void RegisterTlsEngine(const TlsEngine& engine);

// The platform's own engine: Schannel on Windows; on POSIX systems the
// module korvex-tls.so, loaded on the first call from beside the program or
// from ../lib/korvex/ (the installed layout). Null with the reason in
// `problem` when there is none.
const TlsEngine* PlatformTlsEngine(std::string& problem);
