/*
 * Runs aiosmtpd_peer.py as a child, with the options turned into command-line flags, and learns
 * its port from the child's output. The constructor hands the argument list to
 * process::StartPortPeer. When no port comes back, it calls Stop and throws with the captured
 * stderr. Stop closes the child's stdin, which ends the server, drains its stdout until end of
 * file, and kills the child if it has not exited. Messages and Events read the spool files while
 * the server runs, so each call sees only what has arrived so far.
 */
#include "support/AiosmtpdPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/ProcessRun.h"
#include "support/ScratchDir.h"

#ifndef KORVEX_SOURCE_DIR
#error KORVEX_SOURCE_DIR must be defined
#endif

namespace {

const char* const kPython = "/usr/bin/python3";

// Splits on LF with getline: a trailing newline adds no empty last line, an empty text gives no
// lines, and a CR before the LF stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// rfind starting at position 0 can only match at index 0, so this is a prefix test.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool AiosmtpdPeer::Available() {
    if (::access(kPython, X_OK) != 0) return false;
    return std::system("/usr/bin/python3 -c 'import aiosmtpd.smtp' >/dev/null 2>&1") == 0;
}

AiosmtpdPeer::AiosmtpdPeer() : AiosmtpdPeer(Options{}) {}

AiosmtpdPeer::AiosmtpdPeer(const Options& options) {
    // spool_ is already set here, because scratch_ and spool_ are member-initialised, in
    // declaration order, before the constructor body runs.
    std::vector<std::string> args = {std::string(KORVEX_SOURCE_DIR) + "/tests/support/aiosmtpd_peer.py", "--mode",
                                     options.mode, "--spool", spool_};
    if (!options.cert.empty()) args.insert(args.end(), {"--cert", options.cert, "--key", options.key});
    if (!options.user.empty()) args.insert(args.end(), {"--user", options.user, "--secret", options.secret});
    for (const std::string& m : options.exclude) args.insert(args.end(), {"--exclude", m});
    if (options.authWithoutTls) args.push_back("--auth-without-tls");
    if (!options.tokensFile.empty()) args.insert(args.end(), {"--tokens-file", options.tokensFile});
    if (options.host != "127.0.0.1") args.insert(args.end(), {"--host", options.host});

    // Its standard output is kept open to the end: its closing tells that
    // the server has ended. The first line of it is the port.
    const std::string errPath = scratch_.Path("stderr");
    const process::PortPeer peer = process::StartPortPeer(kPython, args, errPath);
    pid_ = peer.pid;
    stdinFd_ = peer.stdinFd;
    stdoutFd_ = peer.stdoutFd;
    port_ = peer.port;
    // Stop must run before the throw: a constructor that throws never runs the destructor, so the
    // child and its pipes would otherwise be left behind.
    if (port_ <= 0) {
        Stop();
        throw std::runtime_error("aiosmtpd_peer.py did not start (is python3-aiosmtpd installed?): " +
                                 ReadFileBytes(errPath));
    }
}

AiosmtpdPeer::~AiosmtpdPeer() { Stop(); }

void AiosmtpdPeer::Stop() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);  // the server ends when its input closes
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        // Its output closes when it ends; one that hangs is killed.
        pollfd p{stdoutFd_, POLLIN, 0};
        char buf[256];
        // Output is read and discarded until read returns 0 at end of file or fails, or until poll
        // sees nothing for 10 seconds.
        while (::poll(&p, 1, 10000) == 1 && ::read(stdoutFd_, buf, sizeof buf) > 0) {
        }
        // With WNOHANG, a child that has not exited by now is killed with SIGKILL and then reaped
        // with a blocking wait.
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
}

std::vector<ReceivedMessage> AiosmtpdPeer::Messages() const {
    std::vector<ReceivedMessage> out;
    // The scan stops at the first n without an .eml file, so if 3.eml is missing, 4.eml and later
    // are not returned either.
    for (int n = 1;; ++n) {
        const std::string base = spool_ + "/" + std::to_string(n);
        if (!std::filesystem::exists(base + ".eml")) break;
        ReceivedMessage m;
        // Envelope lines are matched by prefix. A later HELO or MAIL FROM overwrites an earlier
        // one, while each RCPT TO is appended; for "RCPT TO a@b", substr(8) gives "a@b".
        for (const std::string& line : Lines(ReadFileBytes(base + ".env"))) {
            if (StartsWith(line, "HELO ")) m.helo = line.substr(5);
            if (StartsWith(line, "MAIL FROM ")) m.mailFrom = line.substr(10);
            if (StartsWith(line, "RCPT TO ")) m.rcptTos.push_back(line.substr(8));
        }
        m.data = ReadFileBytes(base + ".eml");
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::string> AiosmtpdPeer::Events() const { return Lines(ReadFileBytes(spool_ + "/events")); }

// Rereads the whole events file on every call.
bool AiosmtpdPeer::Saw(const std::string& prefix) const {
    for (const std::string& e : Events()) {
        if (StartsWith(e, prefix)) return true;
    }
    return false;
}
