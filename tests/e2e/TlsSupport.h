#pragma once
// Helpers of the TLS and login end-to-end tests: throw-away certificates,
// the aiosmtpd submission server of tls_smtpd.py, and a way to run the
// program in a session of its own (no terminal) with a chosen environment.
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "e2e/E2ESupport.h"

namespace e2e {

// The directory that tests/support/make_test_certs.sh filled (made once
// per test process): ca.crt, server.crt/key, wronghost.crt, expired.crt,
// self.crt/key, unknown.crt.
const std::string& CertDir();
// "ab12..." (64 lower-case hex digits): the SHA-256 of a certificate file.
std::string CertSha256(const std::string& certFile);

// tests/e2e/tls_smtpd.py under /usr/bin/python3.
class TlsSmtpd {
public:
    struct Options {
        std::string mode = "starttls";  // plain, starttls, implicit
        std::string cert = "server";    // server, wronghost, expired, self, unknown
        std::string user = "bob@example.org";
        std::string secret;             // password, and the one valid OAuth token
        std::vector<std::string> exclude;  // mechanisms not offered
        bool authPlain = false;         // plain mode: offer AUTH without TLS
    };
    explicit TlsSmtpd(const Options& options);
    ~TlsSmtpd();
    TlsSmtpd(const TlsSmtpd&) = delete;
    TlsSmtpd& operator=(const TlsSmtpd&) = delete;

    int Port() const { return port_; }
    // The event lines so far ("EHLO name tls=1", "AUTH PLAIN ok tls=1", ...).
    std::vector<std::string> Events() const;
    // True when some event line starts with prefix.
    bool Saw(const std::string& prefix) const;
    // Messages received so far.
    std::vector<std::string> Messages() const;

private:
    void Stop();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
    ScratchDir scratch_{"tls_smtpd"};
    std::string dir_ = scratch_.Dir();
};

// Runs build/korvex with args in a new session (so it has no terminal to
// prompt on), standard input empty, and an environment without
// KORVEX_SECRET plus `env` ("NAME=value" entries). `whileRunning`, when
// given, is called with the child's pid before its output is collected.
RunResult RunDetached(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      int limitSeconds = 30,
                      const std::function<void(pid_t)>& whileRunning = nullptr);

// Base64 (RFC 4648) of bytes, for looking for a secret's encoded forms.
std::string Base64(const std::string& bytes);
// Pieces that any base64 text holding `secret` (at any byte offset) must
// contain: the middle of its encoding at each of the three alignments.
std::vector<std::string> Base64Traces(const std::string& secret);

}  // namespace e2e
