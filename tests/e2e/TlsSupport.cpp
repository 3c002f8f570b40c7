#include "e2e/TlsSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

[[noreturn]] void Fatal(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Reads everything from two pipes until both close or the time is up.
void Collect(pid_t pid, int outFd, int errFd, int limitSeconds, RunResult& r) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR) Fatal("poll");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    r.status = r.timedOut ? -1 : (WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
}

}  // namespace

const std::string& CertDir() {
    // Fresh for each test process (the self-signed one is valid for 30
    // days only) and removed when it ends.
    struct Dir {
        std::string path = testing::TempDir() + "/korvex_app_certs_" + std::to_string(::getpid());
        Dir() {
            RunResult r =
                Run("/bin/bash", {std::string(KORVEX_SOURCE_DIR) + "/tests/support/make_test_certs.sh", path});
            if (r.status != 0) throw std::runtime_error("make_test_certs.sh failed: " + r.err);
        }
        ~Dir() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Dir dir;
    return dir.path;
}

std::string CertSha256(const std::string& certFile) {
    RunResult r = Run("/usr/bin/openssl", {"x509", "-in", certFile, "-noout", "-fingerprint", "-sha256"});
    std::string hex;
    const std::size_t eq = r.out.find('=');
    if (eq == std::string::npos) return hex;
    for (char c : r.out.substr(eq + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    }
    return hex;
}

RunResult RunDetached(const std::vector<std::string>& args, const std::vector<std::string>& env, int limitSeconds,
                      const std::function<void(pid_t)>& whileRunning) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "KORVEX_SECRET";
        for (const std::string& o : env) replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) Fatal("pipe");
    std::string program = KorvexPath();
    std::vector<std::string> argStore = args;
    pid_t pid = ::fork();
    if (pid < 0) Fatal("fork");
    if (pid == 0) {
        ::setsid();
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        std::vector<char*> argv{program.data()};
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (whileRunning) whileRunning(pid);
    RunResult r;
    Collect(pid, outPipe[0], errPipe[0], limitSeconds, r);
    return r;
}

std::string Base64(const std::string& bytes) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::string> Base64Traces(const std::string& secret) {
    std::vector<std::string> traces;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string encoded = Base64(std::string(k, 'x') + secret + "yy");
        // The 3-byte groups that lie wholly inside the secret.
        const std::size_t first = (k + 2) / 3, last = (k + secret.size()) / 3;
        if (last > first) traces.push_back(encoded.substr(4 * first, 4 * (last - first)));
    }
    return traces;
}

}  // namespace e2e
