#include "platform/SecretSource.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/Interruption.h"

extern char** environ;

namespace secrets {

namespace {

std::string SystemReason(int error) { return std::strerror(error); }

// Cuts the line end (LF, or CR LF) off a first line.
void CutLineEnd(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Overwrites a buffer that held secret bytes before it is freed.
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Reads the bytes before the first LF of fd. Returns false when that first
// line passes the limit.
bool ReadFirstLine(int fd, std::string& line, int& error) {
    bool tooLong = false;
    char buf[4096];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (got == 0) break;
        const char* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(got)));
        std::size_t take = end ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(got);
        if (line.size() + take > kMaxSecretBytes) {
            tooLong = true;
            Wipe(line);
            break;
        }
        line.append(buf, take);
        if (end) break;
    }
    ::explicit_bzero(buf, sizeof buf);
    error = 0;
    if (tooLong) return false;
    CutLineEnd(line);
    return true;
}

// The terminal state to put back if a signal ends the prompt.
int gTtyFd = -1;
termios gSavedTty;

void RestoreTtyAndReraise(int signal) {
    if (gTtyFd >= 0) ::tcsetattr(gTtyFd, TCSAFLUSH, &gSavedTty);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

bool HaveTerminal() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string ReadFromTerminal(const std::string& prompt) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw ESecretUnavailable("There is no terminal to ask for the secret on.");
    termios saved{};
    const bool isTty = ::tcgetattr(fd, &saved) == 0;
    // Not SIGTSTP: after a stop and continue the read would go on with
    // echo restored, showing the rest of the secret.
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    constexpr int kSignalCount = 4;
    struct sigaction previous[kSignalCount];
    if (isTty) {
        gTtyFd = fd;
        gSavedTty = saved;
        struct sigaction restore {};
        restore.sa_handler = RestoreTtyAndReraise;
        sigemptyset(&restore.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &restore, &previous[i]);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ssize_t ignored = ::write(fd, prompt.data(), prompt.size());
    (void)ignored;

    std::string line;
    bool complete = false, tooLong = false;
    char c;
    for (;;) {
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (c == '\n') {
            complete = true;
            break;
        }
        if (line.size() >= kMaxSecretBytes) tooLong = true;
        if (!tooLong) line.push_back(c);
    }
    c = 0;

    if (isTty) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
        gTtyFd = -1;
    }
    // The user's Enter was not echoed: end the prompt line ourselves.
    ignored = ::write(fd, "\n", 1);
    ::close(fd);
    if (!complete || tooLong) {
        Wipe(line);
        throw ESecretUnavailable(tooLong ? "The secret typed on the terminal is too long."
                                         : "The terminal input ended before the secret was given.");
    }
    CutLineEnd(line);
    return line;
}

namespace {

// A pipe whose two ends close with it; both are close-on-exec, so no other
// child of this process ever holds one.
struct Pipe {
    int read = -1, write = -1;
    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Pipe() {
        Close(read);
        Close(write);
    }
};

// "1 second", "2.5 seconds": a time limit as a user wrote it.
std::string Seconds(int ms) {
    std::string text = std::to_string(ms / 1000);
    if (int fraction = ms % 1000; fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text + (ms == 1000 ? " second" : " seconds");
}

int MillisLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
}

// The terminal this process may hand to the command while it runs, so a
// helper that asks on /dev/tty is not stopped for reading from the
// background: -1 unless this process is in the terminal's foreground.
int ForegroundTerminal() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::tcgetpgrp(fd) != ::getpgrp()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes the terminal back for this process group once the command is done;
// a call from the background would stop us with SIGTTOU unless blocked.
void ReclaimTerminal(int fd) {
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    ::tcsetpgrp(fd, ::getpgrp());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Ends the command's whole process group: a polite SIGTERM, then SIGKILL
// for whatever is left after a short grace. Returns the shell's status.
int EndGroup(pid_t pid) {
    ::kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ::kill(-pid, SIGKILL);  // anything the shell left behind
            return status;
        }
        ::usleep(20 * 1000);
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

std::string FirstLineOfCommand(const std::string& command, int timeoutMs, std::string* errorOutput) {
    Pipe in, out, err;
    if (!in.Open() || !out.Open() || !err.Open()) {
        throw ESecretUnavailable("Cannot run the secret command: " + SystemReason(errno));
    }
    const int terminal = ForegroundTerminal();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is a pipe nobody writes to: the command reads an end of
    // file at once, whatever the system's null device holds.
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    if (terminal >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions, terminal);
    // Nothing else of this process (sockets, files, a test's descriptors)
    // reaches the command or what it starts.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so that a limit ends everything it
    // started; signals this process ignores or blocks are the defaults
    // again for the command.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
    sigemptyset(&none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The secret is read from the command's output, never handed to it:
    // its arguments are the shell and the command text the user gave.
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    int spawnError = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Pipe::Close(in.read);
    Pipe::Close(in.write);
    Pipe::Close(out.write);
    Pipe::Close(err.write);
    if (spawnError != 0) {
        if (terminal >= 0) ::close(terminal);
        throw ESecretUnavailable("Cannot run the secret command: " + SystemReason(spawnError));
    }
    // Readable once the shell has ended, so a background process it left
    // holding the pipe does not keep us waiting.
    int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

    std::string line, errors;
    bool sawLineEnd = false, lineTooLong = false, tooMuch = false, timedOut = false;
    std::size_t total = 0;
    int readError = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    auto takeOutput = [&](const char* data, std::size_t n) {
        total += n;
        if (sawLineEnd || lineTooLong) return;
        const char* end = static_cast<const char*>(std::memchr(data, '\n', n));
        const std::size_t take = end ? static_cast<std::size_t>(end - data) : n;
        if (line.size() + take > kMaxSecretBytes) {
            lineTooLong = true;
            Wipe(line);
            return;
        }
        line.append(data, take);
        sawLineEnd = end != nullptr;
    };
    // Reads from one pipe: one read, or (untilEmpty, on a non-blocking pipe)
    // all it holds now. Closes it at its end.
    auto drain = [&](int& fd, bool output, bool untilEmpty) {
        for (;;) {
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return true;
            if (got <= 0) {
                if (got < 0 && output) readError = errno;
                Pipe::Close(fd);
                return false;
            }
            if (output) {
                takeOutput(buf, static_cast<std::size_t>(got));
            } else if (errors.size() < kMaxCommandErrorOutput) {
                errors.append(
                    buf, std::min<std::size_t>(static_cast<std::size_t>(got), kMaxCommandErrorOutput - errors.size()));
            }
            // A process the shell left behind may write without end.
            if (!untilEmpty || total > kMaxCommandOutput) return true;
        }
    };
    bool shellEnded = false, pollFailed = false, interrupted = false;
    while (!shellEnded && !interrupted) {
        if (total > kMaxCommandOutput) {
            tooMuch = true;
            break;
        }
        const int left = MillisLeft(deadline);
        if (left == 0) {
            timedOut = true;
            break;
        }
        if (interruption::Requested()) {
            interrupted = true;
            break;
        }
        pollfd watch[4];
        nfds_t count = 0;
        // An interruption of the run ends the command too.
        if (const int wake = interruption::WakeDescriptor(); wake >= 0) watch[count++] = {wake, POLLIN, 0};
        if (out.read >= 0) watch[count++] = {out.read, POLLIN, 0};
        if (err.read >= 0) watch[count++] = {err.read, POLLIN, 0};
        if (exited >= 0) watch[count++] = {exited, POLLIN, 0};
        // Without a process descriptor (an old kernel), look at the shell
        // now and then.
        const int ready = ::poll(watch, count, exited >= 0 ? left : std::min(left, 100));
        if (ready < 0 && errno != EINTR) {
            readError = errno;
            pollFailed = true;
            break;
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            if (watch[i].revents == 0) continue;
            if (watch[i].fd == interruption::WakeDescriptor()) {
                interrupted = interruption::Requested();
            } else if (watch[i].fd == exited) {
                shellEnded = true;
            } else if (watch[i].fd == out.read) {
                drain(out.read, true, false);
            } else {
                drain(err.read, false, false);
            }
        }
        if (exited < 0) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                shellEnded = true;
            }
        }
    }
    if (shellEnded) {
        // What the shell wrote before it ended is in the pipes already; a
        // process it left behind may keep them open, so read without waiting.
        for (int* fd : {&out.read, &err.read}) {
            if (*fd < 0) continue;
            ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
            drain(*fd, fd == &out.read, true);
        }
        tooMuch = total > kMaxCommandOutput;
    }
    ::explicit_bzero(buf, sizeof buf);
    int status = 0;
    if (timedOut || tooMuch || pollFailed || interrupted) {
        status = EndGroup(pid);
    } else {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (exited >= 0) ::close(exited);
    if (terminal >= 0) {
        ReclaimTerminal(terminal);
        ::close(terminal);
        // Ctrl-C typed while the command had the terminal reached only the
        // command: it was meant for the whole run.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ::raise(SIGINT);
    }
    if (interrupted || interruption::Requested()) {
        Wipe(line);
        interruption::ThrowIfRequested();
    }
    std::string failure;
    if (timedOut) {
        failure = "did not finish within " + Seconds(timeoutMs) + " and was ended";
    } else if (tooMuch) {
        failure = "printed more than " + std::to_string(kMaxCommandOutput) +
                  " bytes and was ended (the secret goes on its first line)";
    } else if (WIFSIGNALED(status)) {
        failure = "was ended by signal " + std::to_string(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (readError != 0) {
        failure = "could not be read: " + SystemReason(readError);
    } else if (lineTooLong) {
        failure = "printed a first line longer than " + std::to_string(kMaxSecretBytes) + " bytes";
    }
    if (!failure.empty()) {
        Wipe(line);
        if (errorOutput) *errorOutput = std::move(errors);
        throw ESecretUnavailable("The secret command " + failure + ".");
    }
    CutLineEnd(line);
    return line;
}

std::string FirstLineOfFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ESecretUnavailable("Cannot read the secret file \"" + path + "\": " + SystemReason(errno));
    std::string line;
    int readError = 0;
    const bool fits = ReadFirstLine(fd, line, readError);
    ::close(fd);
    if (readError != 0) {
        throw ESecretUnavailable("Cannot read the secret file \"" + path + "\": " + SystemReason(readError));
    }
    if (!fits) {
        throw ESecretUnavailable("The first line of the secret file \"" + path + "\" is longer than " +
                                 std::to_string(kMaxSecretBytes) + " bytes.");
    }
    return line;
}

bool ReadableByOthers(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::optional<std::string> Environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace secrets
