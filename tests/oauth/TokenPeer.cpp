/*
 * Starts the OAuth test peer script as a child process and talks to it one line at a time. The
 * constructor builds the script's arguments from Options and the shared certificate folder, then
 * takes the pid, both pipe ends and the listening port from StartPortPeer. Command writes one line
 * to the child's stdin and reads its stdout until a whole line of JSON has arrived; the helper
 * queries below are each one Command call. Stop, run by the destructor or by a failed constructor,
 * closes stdin, drains stdout, and kills the child only if it has not already exited.
 */
#include "oauth/TokenPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/ProcessRun.h"

namespace {

// The interpreter that runs the peer script; Available only checks that this path is executable.
const char* const kPython = "/usr/bin/python3";

}  // namespace

// The function-local static builds the folder on the first call only and removes it at process
// exit; if the script fails, the exception leaves the static unbuilt, so a later call tries again.
const std::string& TokenPeer::CertDir() {
    struct Dir {
        std::string path =
            std::filesystem::temp_directory_path().string() + "/korvex_oauth_certs_" + std::to_string(::getpid());
        Dir() {
            process::Result r =
                process::Run("/bin/bash", {std::string(KORVEX_SOURCE_DIR) + "/tests/support/make_test_certs.sh", path});
            if (r.status != 0) throw std::runtime_error("make_test_certs.sh failed: " + r.err);
        }
        ~Dir() {
            // Removal errors are swallowed because this destructor runs during process exit and
            // must not throw.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
            std::filesystem::remove(path + ".lock", ignored);
        }
    };
    static const Dir dir;
    return dir.path;
}

bool TokenPeer::Available() { return ::access(kPython, X_OK) == 0; }

TokenPeer::TokenPeer(const Options& options) {
    const std::string certs = CertDir();
    std::vector<std::string> args = {std::string(KORVEX_SOURCE_DIR) + "/tests/support/token_peer.py",
                                     "--cert",
                                     certs + "/server.crt",
                                     "--key",
                                     certs + "/server.key",
                                     "--ca",
                                     certs + "/ca.crt",
                                     "--flavor",
                                     options.flavor,
                                     "--lifetime",
                                     std::to_string(options.lifetime),
                                     "--interval",
                                     std::to_string(options.interval),
                                     "--device-expires",
                                     std::to_string(options.deviceExpires),
                                     "--slow",
                                     std::to_string(options.slowSeconds)};
    // Each client becomes its own flag pair, so clients {"a", "b:s"} add "--client a --client
    // b:s".
    for (const std::string& c : options.clients) args.insert(args.end(), {"--client", c});
    if (!options.rotate) args.push_back("--no-rotate");
    if (!options.tokensFile.empty()) args.insert(args.end(), {"--tokens-file", options.tokensFile});

    // The child's stderr goes to a scratch file, which is read back only to explain a failed
    // start.
    const std::string errPath = scratch_.Path("stderr");
    const process::PortPeer peer = process::StartPortPeer(kPython, args, errPath);
    pid_ = peer.pid;
    stdinFd_ = peer.stdinFd;
    stdoutFd_ = peer.stdoutFd;
    port_ = peer.port;
    // A port of zero or less means the peer never reported one. The destructor does not run when a
    // constructor throws, so Stop is called here to reap the child and close the pipes.
    if (port_ <= 0) {
        Stop();
        throw std::runtime_error("token_peer.py did not start: " + ReadFileBytes(errPath));
    }
}

TokenPeer::~TokenPeer() { Stop(); }

void TokenPeer::Stop() {
    // Closing stdin first gives the child end of input on its control pipe before the wait below.
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        pollfd p{stdoutFd_, POLLIN, 0};
        char buf[256];
        // Reads and discards output until end of file, a read error, or 5 seconds with no data.
        while (::poll(&p, 1, 5000) == 1 && ::read(stdoutFd_, buf, sizeof buf) > 0) {
        }
        // WNOHANG reaps a child that has already exited; otherwise it is killed and waited for, so
        // no zombie is left.
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // stdout is closed only after the drain above, which still reads from it.
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
}

std::string TokenPeer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

nlohmann::json TokenPeer::Command(const std::string& line) {
    // Commands and answers are newline-terminated; a read may bring part of a following answer,
    // which stays in pending_ for the next call.
    const std::string text = line + "\n";
    if (::write(stdinFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("token peer: cannot write a command");
    for (;;) {
        const std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            const std::string answer = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return nlohmann::json::parse(answer);
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        // Each wait for more output is limited to 90 seconds.
        if (::poll(&p, 1, 90000) <= 0) throw std::runtime_error("token peer: no answer to " + line);
        char buf[4096];
        const ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
        // A read of zero bytes is end of file, meaning the peer closed its output.
        if (n <= 0) throw std::runtime_error("token peer: ended");
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void TokenPeer::Fail(const std::string& endpoint, const std::string& kind, int count) {
    // For example, Fail("token", "x") sends "fail token x 1"; the answer is read but not used.
    Command("fail " + endpoint + " " + kind + " " + std::to_string(count));
}

// Each answer is an object holding a key named after its command.
std::vector<std::string> TokenPeer::ValidTokens() { return Command("valid")["tokens"].get<std::vector<std::string>>(); }

std::vector<std::string> TokenPeer::Secrets() { return Command("secrets")["secrets"].get<std::vector<std::string>>(); }

std::vector<std::string> TokenPeer::Violations() {
    return Command("violations")["violations"].get<std::vector<std::string>>();
}

nlohmann::json TokenPeer::Requests() { return Command("requests")["requests"]; }

std::vector<std::string> TokenPeer::Grants() {
    std::vector<std::string> grants;
    for (const auto& r : Requests()) {
        // Requests to other endpoints, or with no endpoint field, are skipped, and so are those
        // whose grant_type is not a string.
        if (r.value("endpoint", "") == "token" && r["grant_type"].is_string())
            grants.push_back(r["grant_type"].get<std::string>());
    }
    return grants;
}
