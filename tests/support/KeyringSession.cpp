/*
 * Starts a private D-Bus session through /usr/bin/env, dbus-run-session and keyring_session.sh in
 * a scratch home, then reads the bus address that the script prints as its first output line. The
 * child gets a cleared environment with only PATH, HOME and the XDG directories set. For BusOnly
 * it also gets a bus configuration file. The parent keeps the write end of the child's stdin open
 * for the session's life. The destructor closes that pipe and waits up to ten seconds before
 * killing the child. OfThisProcess creates one Keyring session that is never freed and points this
 * process's DBUS_SESSION_BUS_ADDRESS at it.
 */
#include "support/KeyringSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/ProcessRun.h"

#ifndef KORVEX_SOURCE_DIR
#error KORVEX_SOURCE_DIR must be defined
#endif

// Defined outside the unnamed namespace so the header's extern declaration links to it; it is used
// both in the spawn arguments and in Environment.
const char* const kChildPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

namespace {

// A bus configuration that allows everything and can start nothing: no
// service directories, so no Secret Service is ever activated on it.
const char* const kBareBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The message is built from errno, so this must be called right after the failing call, before
// anything else can change errno.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Polls with WNOHANG every 20 ms until waitpid returns something other than 0 (reaped, or an
// error). Once past the deadline it sends SIGKILL and blocks until the child is reaped.
void WaitOrKill(pid_t pid, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        ::usleep(20 * 1000);
    }
}

}  // namespace

KeyringSession::KeyringSession(Kind kind) {
    const std::string home = scratch_.Path("home");
    const std::string runtime = scratch_.Path("run");
    ::mkdir(home.c_str(), 0700);
    ::mkdir(runtime.c_str(), 0700);
    // A clean environment: no DISPLAY either, so a prompt of the keyring
    // fails at once instead of waiting for someone to answer it.
    std::vector<std::string> args = {
        "-i",
        kChildPath,
        "HOME=" + home,
        "XDG_RUNTIME_DIR=" + runtime,
        "XDG_DATA_HOME=" + home + "/.local/share",
        "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_CACHE_HOME=" + home + "/.cache",
        "dbus-run-session",
    };
    // Only BusOnly passes a config file, written into the scratch directory; the other kinds run
    // dbus-run-session without --config-file.
    if (kind == Kind::BusOnly) args.push_back("--config-file=" + scratch_.File("bus.conf", kBareBusConfig));
    // Only Keyring passes "keyring" to the script; BusOnly and NoKeyring both pass "bare".
    args.insert(args.end(), {"--", "/bin/sh", std::string(KORVEX_SOURCE_DIR) + "/tests/support/keyring_session.sh",
                             kind == Kind::Keyring ? "keyring" : "bare"});

    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) Fail("pipe");
    const std::string logPath = scratch_.Path("session.log");
    // The child's stderr goes to this log, so its messages can be put into the exception text when
    // startup fails.
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0) Fail("open " + logPath);
    pid_ = process::Spawn("/usr/bin/env", args, inPipe[0], outPipe[1], logFd);
    ::close(logFd);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    stdinFd_ = inPipe[1];

    // Reads one byte at a time, so nothing past the first newline is consumed. The time left is
    // recomputed on each turn, which bounds the whole wait to 20 seconds rather than 20 seconds
    // per poll.
    std::string line;
    pollfd p{outPipe[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char c;
        if (::read(outPipe[0], &c, 1) != 1) break;
        line += c;
    }
    ::close(outPipe[0]);
    // A line that is only "\n" also counts as failure. Closing stdin first lets the script end on
    // its own before WaitOrKill falls back to SIGKILL after five seconds.
    if (line.find('\n') == std::string::npos || line.size() < 2) {
        ::close(stdinFd_);
        stdinFd_ = -1;
        WaitOrKill(pid_, 5000);
        pid_ = -1;
        throw std::runtime_error("the D-Bus session with gnome-keyring did not come up: " + ReadFileBytes(logPath));
    }
    // Drops the trailing newline, so "unix:path=/tmp/x\n" becomes "unix:path=/tmp/x".
    address_ = line.substr(0, line.size() - 1);
}

KeyringSession::~KeyringSession() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (pid_ > 0) WaitOrKill(pid_, 10000);
}

std::vector<std::string> KeyringSession::Environment() const {
    return {kChildPath, "HOME=" + scratch_.Path("home"), "DBUS_SESSION_BUS_ADDRESS=" + address_};
}

const KeyringSession& KeyringSession::OfThisProcess() {
    // Never destroyed: see the header.
    static KeyringSession* session = [] {
        auto* s = new KeyringSession(Kind::Keyring);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s->Address().c_str(), 1);
        // The scratch home goes at exit; the bus ends when the process has
        // gone and its end of the pipe is closed.
        static const std::string dir = s->scratch_.Dir();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        return s;
    }();
    return *session;
}
