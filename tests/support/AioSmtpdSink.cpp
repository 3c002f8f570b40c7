/*
 * Starts a Python SMTP sink as a child process on a loopback port and reads back the files it
 * writes. The constructor makes a scratch directory, picks a port, then forks and execs python3
 * with the script, the port, the directory and an optional user and password. It then waits about
 * 20 seconds at most for READY on the child's standard output. The pipe ends the parent keeps stay
 * open until the destructor, which closes them, sends SIGTERM, waits about five seconds before
 * SIGKILL, and removes the directory. Message and Envelope read the msg-n files in that directory.
 */
#include "support/AioSmtpdSink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KORVEX_SOURCE_DIR
#error KORVEX_SOURCE_DIR must be defined
#endif

namespace {
const char* const kPython = "/usr/bin/python3";

// Returns the whole file as raw bytes, or an empty string when it cannot be opened, so a message
// not yet written reads as empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

// Binding to port 0 lets the kernel choose an unused port, and getsockname reads it back. The
// socket is closed before returning, so the port is free only at that moment and the server must
// bind it later.
int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool AioSmtpdSink::Available() {
    // The interpreter is checked before shelling out; system returns 0 only when the import
    // succeeded, so a missing aiosmtpd module gives false.
    if (::access(kPython, X_OK) != 0) return false;
    return std::system("/usr/bin/python3 -c 'import aiosmtpd.controller' >/dev/null 2>&1") == 0;
}

AioSmtpdSink::AioSmtpdSink(const std::string& user, const std::string& password) {
    // mkdtemp rewrites the trailing XXXXXX in place, so tmpl then holds the path of the created
    // directory.
    char tmpl[] = "/tmp/korvex-sink-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        startError_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    port_ = FreeLoopbackPort();
    int in[2], out[2];
    // O_CLOEXEC keeps these pipes out of the exec'd program; the dup2 copies on 0 and 1 do not
    // carry the flag, so only they reach python3.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        startError_ = "pipe failed";
        return;
    }
    const std::string script = std::string(KORVEX_SOURCE_DIR) + "/tests/support/smtp_sink.py";
    const std::string portText = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        // Without a user the script gets two arguments (port, directory); with one it also gets
        // the user and the password.
        if (user.empty())
            ::execl(kPython, "python3", script.c_str(), portText.c_str(), dir_.c_str(), (char*)nullptr);
        else
            ::execl(kPython, "python3", script.c_str(), portText.c_str(), dir_.c_str(), user.c_str(),
                    password.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Nothing is written to the child's stdin; holding the write end open keeps its input from
    // reaching end of file until the destructor closes it.
    stdinFd_ = in[1];
    // Wait for "READY" (bounded).
    std::string got;
    // Each turn counts as 100 ms whether or not data came, so there are at most 200 polls. A read
    // of 0 or an error (the child's output closed) ends the wait early.
    for (int waited = 0; waited < 20000 && got.find("READY") == std::string::npos;) {
        pollfd p{out[0], POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        waited += 100;
        if (r <= 0) continue;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    // Kept open until the end, so the server never writes into a closed pipe.
    stdoutFd_ = out[0];
    started_ = got.find("READY") != std::string::npos;
    if (!started_) startError_ = "server did not start: " + got;
}

AioSmtpdSink::~AioSmtpdSink() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // There are 50 tries 100 ms apart, which gives the child about five seconds to exit on
        // SIGTERM before it is killed and reaped with a blocking wait.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            ::usleep(100000);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Files are numbered from 1; Message(2) reads <dir>/msg-2.eml, and Envelope(2) reads the matching
// .env.
std::string AioSmtpdSink::Message(int n) const { return ReadFile(dir_ + "/msg-" + std::to_string(n) + ".eml"); }

std::string AioSmtpdSink::Envelope(int n) const { return ReadFile(dir_ + "/msg-" + std::to_string(n) + ".env"); }
