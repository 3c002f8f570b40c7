#include "platform/SecretSource.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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
// line passes the limit. With `drain` the rest is read to the end and
// dropped, so a command is never killed by a broken pipe because of us.
bool ReadFirstLine(int fd, bool drain, std::string& line, int& error) {
    bool sawLineEnd = false, tooLong = false;
    char buf[4096];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (got == 0) break;
        if (sawLineEnd || tooLong) {
            if (drain) continue;
            break;
        }
        const char* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(got)));
        std::size_t take = end ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(got);
        if (line.size() + take > kMaxSecretBytes) {
            tooLong = true;
            Wipe(line);
            if (drain) continue;
            break;
        }
        line.append(buf, take);
        if (end) {
            sawLineEnd = true;
            if (!drain) break;
        }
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

std::string FirstLineOfCommand(const std::string& command) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw ESecretUnavailable("Cannot run the secret command: " + SystemReason(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The secret is read from the command's output, never handed to it:
    // its arguments are the shell and the command text the user gave.
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    int spawnError = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawnError != 0) {
        ::close(out[0]);
        throw ESecretUnavailable("Cannot run the secret command: " + SystemReason(spawnError));
    }
    std::string line;
    int readError = 0;
    const bool fits = ReadFirstLine(out[0], true, line, readError);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string failure;
    if (WIFSIGNALED(status)) {
        failure = "was ended by signal " + std::to_string(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (readError != 0) {
        failure = "could not be read: " + SystemReason(readError);
    } else if (!fits) {
        failure = "printed a first line longer than " + std::to_string(kMaxSecretBytes) + " bytes";
    }
    if (!failure.empty()) {
        Wipe(line);
        throw ESecretUnavailable("The secret command " + failure + ".");
    }
    return line;
}

std::string FirstLineOfFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ESecretUnavailable("Cannot read the secret file \"" + path + "\": " + SystemReason(errno));
    std::string line;
    int readError = 0;
    const bool fits = ReadFirstLine(fd, false, line, readError);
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
