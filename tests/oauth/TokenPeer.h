#pragma once
// Runs tests/support/token_peer.py (an OAuth authorization server over TLS
// with the test CA's certificate) for the life of the object, and talks to
// it over its control pipe: faults to inject, the user's consent, the
// browser's part, and what it saw.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/ScratchDir.h"

class TokenPeer {
public:
    struct Options {
        std::vector<std::string> clients = {"public-app"};  // "ID[:SECRET[:basic|post|any]]"
        std::string flavor = "microsoft";                   // microsoft, google, rfc
        int lifetime = 3600;
        int interval = 5;
        int deviceExpires = 900;
        bool rotate = true;
        double slowSeconds = 5;
        std::string tokensFile = {};  // not empty: the valid access tokens are listed there (for aiosmtpd)
    };

    // The test certificates (make_test_certs.sh), made once per process.
    static const std::string& CertDir();
    // True when /usr/bin/python3 exists.
    static bool Available();

    // Throws std::runtime_error when the server does not come up.
    explicit TokenPeer(const Options& options);
    ~TokenPeer();
    TokenPeer(const TokenPeer&) = delete;
    TokenPeer& operator=(const TokenPeer&) = delete;

    int Port() const { return port_; }
    // "https://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;

    // Sends one control command and returns its JSON answer.
    nlohmann::json Command(const std::string& line);
    void Fail(const std::string& endpoint, const std::string& kind, int count = 1);
    std::vector<std::string> ValidTokens();
    std::vector<std::string> Secrets();
    std::vector<std::string> Violations();
    nlohmann::json Requests();
    // The grant_type of each token request so far, in order.
    std::vector<std::string> Grants();

private:
    void Stop();

    ScratchDir scratch_{"token-peer"};
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
    std::string pending_;
};
