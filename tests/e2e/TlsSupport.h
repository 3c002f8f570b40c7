#pragma once
// Helpers of the TLS and login end-to-end tests: throw-away certificates
// and a way to run the program in a session of its own (no terminal) with a
// chosen environment.
#include <sys/types.h>
#include <functional>
#include <string>
#include <vector>

#include "e2e/E2ESupport.h"

namespace e2e {

// The directory that tests/support/make_test_certs.sh filled (made once
// per test process): ca.crt, server.crt/key, wronghost.crt, expired.crt,
// self.crt/key, unknown.crt.
const std::string& CertDir();
// "ab12..." (64 lower-case hex digits): the SHA-256 of a certificate file.
std::string CertSha256(const std::string& certFile);

// Runs build/korvex with args in a new session (so it has no terminal to
// prompt on), standard input empty, and an environment without
// KORVEX_SECRET plus `env` ("NAME=value" entries). `whileRunning`, when
// given, is called with the child's pid before its output is collected.
RunResult RunDetached(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      int limitSeconds = 30, const std::function<void(pid_t)>& whileRunning = nullptr);

// Base64 (RFC 4648) of bytes, for looking for a secret's encoded forms.
std::string Base64(const std::string& bytes);
// Pieces that any base64 text holding `secret` (at any byte offset) must
// contain: the middle of its encoding at each of the three alignments.
std::vector<std::string> Base64Traces(const std::string& secret);

}  // namespace e2e
