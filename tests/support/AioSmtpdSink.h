#pragma once
// Runs tests/support/smtp_sink.py (an aiosmtpd server) on a free loopback
// port for the life of the object, and reads back what it received.
#include <string>
#include <sys/types.h>

class AioSmtpdSink {
public:
    // True when /usr/bin/python3 can import aiosmtpd.
    static bool Available();

    // With a user and password the server offers AUTH LOGIN without TLS.
    explicit AioSmtpdSink(const std::string& user = std::string(), const std::string& password = std::string());
    ~AioSmtpdSink();
    AioSmtpdSink(const AioSmtpdSink&) = delete;
    AioSmtpdSink& operator=(const AioSmtpdSink&) = delete;

    // False when the server did not come up (the reason is in StartError).
    bool Started() const { return started_; }
    const std::string& StartError() const { return startError_; }
    int Port() const { return port_; }
    const std::string& OutDir() const { return dir_; }
    // The n-th received message (from 1) and its envelope; "" when absent.
    std::string Message(int n) const;
    std::string Envelope(int n) const;

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
    bool started_ = false;
    std::string startError_;
    std::string dir_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
