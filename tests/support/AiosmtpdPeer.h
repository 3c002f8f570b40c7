#pragma once
// Runs tests/support/aiosmtpd_peer.py (aiosmtpd under /usr/bin/python3) on a
// free loopback port for the life of the object, and reads back what it
// received: the messages with their envelopes, and its event lines.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/ScratchDir.h"

struct ReceivedMessage {
    std::string helo;                  // the name given in EHLO or HELO
    std::string mailFrom;              // MAIL FROM address
    std::vector<std::string> rcptTos;  // accepted RCPT TO addresses, in order
    std::string data;                  // the message bytes as received, dot-stuffing removed
};

class AiosmtpdPeer {
public:
    struct Options {
        std::string mode = "plain";  // plain, starttls, implicit
        std::string cert;            // certificate and key files (starttls, implicit)
        std::string key;
        std::string user;                  // not empty: AUTH offered, accepting this user only
        std::string secret;                // the password, and the one valid OAuth token
        std::vector<std::string> exclude;  // AUTH mechanisms not offered
        bool authWithoutTls = false;       // offer AUTH on a clear-text session
        // Not empty: the OAuth mechanisms take any access token this file
        // (the token peer's --tokens-file) lists as unexpired, not `secret`.
        std::string tokensFile;
        std::string host = "127.0.0.1";  // the address it listens on ("::1": IPv6)
    };

    // True when /usr/bin/python3 can import aiosmtpd.
    static bool Available();

    // Throws std::runtime_error when the server does not come up.
    AiosmtpdPeer();
    explicit AiosmtpdPeer(const Options& options);
    ~AiosmtpdPeer();
    AiosmtpdPeer(const AiosmtpdPeer&) = delete;
    AiosmtpdPeer& operator=(const AiosmtpdPeer&) = delete;

    int Port() const { return port_; }
    // Messages received so far, in order.
    std::vector<ReceivedMessage> Messages() const;
    // The event lines so far ("EHLO name tls=1", "AUTH PLAIN ok tls=1",
    // "MAIL tls=1 auth=1 ...", "DATA tls=1 bytes=n").
    std::vector<std::string> Events() const;
    // True when some event line starts with prefix.
    bool Saw(const std::string& prefix) const;

private:
    void Stop();

    ScratchDir scratch_{"aiosmtpd"};
    std::string spool_ = scratch_.Path("spool");
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
};
