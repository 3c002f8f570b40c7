#include "e2e/E2ESupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fatal(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::string> ConsoleLines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\n') continue;
        if (i == 0 || out[i - 1] != '\r') {
            ADD_FAILURE() << "console line without CR LF at byte " << i;
            lines.push_back(out.substr(start, i - start));
        } else {
            lines.push_back(out.substr(start, i - 1 - start));
        }
        start = i + 1;
    }
    if (start < out.size()) {
        ADD_FAILURE() << "console output ends without a line end";
        lines.push_back(out.substr(start));
    }
    return lines;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool FileExists(const std::string& path) { return fs::exists(path); }

CaptureServer::CaptureServer() {
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) Fatal("pipe");
    int errFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string script = std::string(KORVEX_SOURCE_DIR) + "/tests/e2e/capture_smtpd.py";
    pid_ = process::Spawn("/usr/bin/python3", {script, "--spool", spool_}, inPipe[0], outPipe[1], errFd);
    ::close(errFd);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    stdinFd_ = inPipe[1];
    // The first line of its output is the port.
    std::string line;
    pollfd p{outPipe[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 20000) <= 0) break;
        char buf[64];
        ssize_t got = ::read(outPipe[0], buf, sizeof buf);
        if (got <= 0) break;
        line.append(buf, static_cast<std::size_t>(got));
    }
    ::close(outPipe[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        Stop();
        throw std::runtime_error("capture_smtpd.py did not start (is python3-aiosmtpd installed?)");
    }
}

CaptureServer::~CaptureServer() { Stop(); }

void CaptureServer::Stop() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);  // the server ends when its input closes
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        int wstatus = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(50000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus, 0);
        pid_ = -1;
    }
}

std::vector<ReceivedMessage> CaptureServer::Messages() const {
    std::vector<ReceivedMessage> out;
    for (int n = 1;; ++n) {
        std::string base = spool_ + "/" + std::to_string(n);
        if (!FileExists(base + ".eml")) break;
        out.push_back({ReadFile(base + ".env"), ReadFile(base + ".eml")});
    }
    return out;
}

std::vector<MimePart> SplitMime(const std::string& message) {
    mime::Message m = mime::Read(message);
    if (!m.error.empty()) ADD_FAILURE() << m.error;
    return m.parts;
}

}  // namespace e2e
