// Where secrets come from: a helper command's first output line, a file's
// first line, the environment, and the terminal with echo off (driven
// through a pseudo-terminal). Failures name the source and its status,
// never what the source printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Interruption.h"
#include "platform/SecretSource.h"

namespace {

std::string TempPath(const std::string& name) {
    return testing::TempDir() + "/korvex_secret_" + std::to_string(::getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

// The message of the ESecretUnavailable the call raises ("" when none).
template <typename F>
std::string FailureOf(F call) {
    try {
        call();
    } catch (const ESecretUnavailable& e) {
        return e.Message();
    }
    return "";
}

// Commands run by these tests find the system's own tools: the PATH of a
// developer's or CI machine may start with other tools' shims, whose
// hooks print where a test reads.
const bool kSystemPath = [] { return ::setenv("PATH", "/usr/bin:/bin", 1) == 0; }();

// A limit no well-behaved case comes near.
constexpr int kLimitMs = 20000;

TEST(SecretCommand, FirstLineOfTheOutputWithoutItsLineEnd) {
    ASSERT_TRUE(kSystemPath);
    struct Case {
        const char* command;
        std::string secret;
    };
    const std::vector<Case> cases = {
        {"printf 'tok-1\\nsecond line\\n'", "tok-1"},
        {"printf 'tok-2\\r\\n'", "tok-2"},
        {"printf 'no line end'", "no line end"},
        {"printf ' spaces kept \\n'", " spaces kept "},
        // Standard input is empty: cat ends at once with nothing.
        {"cat; printf after-stdin", "after-stdin"},
        // A process left running in the background keeps the output open;
        // the shell's end is what counts.
        {"sleep 30 & echo tok-bg", "tok-bg"},
        // More output after the first line is read and dropped, so the
        // command is not killed by a broken pipe.
        {"echo tok-3; head -c 2000000 /dev/zero; exit 0", "tok-3"},
        // A long OAuth-sized token.
        {"head -c 6000 /dev/zero | tr '\\0' 'a'; echo", std::string(6000, 'a')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(secrets::FirstLineOfCommand(c.command, kLimitMs), c.secret) << c.command;
    }
}

TEST(SecretCommand, FailuresGiveTheStatusAndNeverTheOutput) {
    struct Case {
        const char* command;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"echo leaked-secret; exit 3", "exited with status 3"},
        {"echo leaked-secret >&1; kill -TERM $$", "ended by signal 15"},
        {"head -c 70000 /dev/zero | tr '\\0' 'x'; echo leaked-secret", "longer than 65536 bytes"},
        {"/no/such/helper-command", "exited with status 127"},
    };
    for (const Case& c : cases) {
        const std::string message = FailureOf([&] { secrets::FirstLineOfCommand(c.command, kLimitMs); });
        EXPECT_NE(message.find(c.words), std::string::npos) << c.command << ": " << message;
        EXPECT_EQ(message.find("leaked-secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("xxxx"), std::string::npos) << message;
    }
}

// True once the process has ended: gone, or a zombie its new parent has
// not reaped yet.
bool ProcessEnded(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        const std::size_t close = fields.rfind(')');
        if (close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'Z') return true;
        ::usleep(10 * 1000);
    }
    return false;
}

// A command that runs too long or prints without end is ended with all it
// started; the message says which limit, never what it printed.
TEST(SecretCommand, LimitsEndTheCommandAndWhatItStarted) {
    const std::string pidFile = TempPath("pid");
    struct Case {
        std::string command;
        int limitMs;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"echo leaked-secret; sleep 30 & echo $! >" + pidFile + "; wait", 300,
         "The secret command did not finish within 0.3 seconds and was ended."},
        {"sleep 30 & echo $! >" + pidFile + "; yes leaked-secret", kLimitMs,
         "The secret command printed more than 4194304 bytes and was ended (the secret goes on its first line)."},
        {"sleep 30 & echo $! >" + pidFile + "; exec >&- 2>&-; wait", 1000,
         "The secret command did not finish within 1 second and was ended."},
    };
    for (const Case& c : cases) {
        ::unlink(pidFile.c_str());
        EXPECT_EQ(FailureOf([&] { secrets::FirstLineOfCommand(c.command, c.limitMs); }), c.message) << c.command;
        std::ifstream in(pidFile);
        pid_t background = 0;
        ASSERT_TRUE(in >> background) << c.command;
        EXPECT_TRUE(ProcessEnded(background)) << c.command << ": the background process " << background << " lives on";
    }
    ::unlink(pidFile.c_str());
}

// An interruption of the run (Ctrl-C, SIGTERM) ends the command and all it
// started at once, instead of after its time limit.
TEST(SecretCommand, InterruptionEndsTheCommand) {
    const std::string pidFile = TempPath("interrupted-pid");
    ::unlink(pidFile.c_str());
    interruption::Install();
    std::thread interrupter([&] {
        for (int i = 0; i < 1000 && ::access(pidFile.c_str(), R_OK) != 0; ++i) ::usleep(10 * 1000);
        ::usleep(50 * 1000);
        interruption::Simulate(SIGTERM);
    });
    bool interrupted = false;
    try {
        secrets::FirstLineOfCommand("sleep 30 & echo $! >" + pidFile + "; wait", kLimitMs);
    } catch (const EInterrupted&) {
        interrupted = true;
    }
    interrupter.join();
    interruption::Reset();
    interruption::Uninstall();
    EXPECT_TRUE(interrupted);
    std::ifstream in(pidFile);
    pid_t background = 0;
    ASSERT_TRUE(in >> background);
    EXPECT_TRUE(ProcessEnded(background)) << "the background process " << background << " lives on";
    ::unlink(pidFile.c_str());
}

// Standard error is kept for a failure only, bounded; standard output is
// never part of it.
TEST(SecretCommand, StandardErrorOnFailureOnly) {
    std::string errors = "untouched";
    EXPECT_EQ(secrets::FirstLineOfCommand("echo tok; echo just a warning >&2", kLimitMs, &errors), "tok");
    EXPECT_EQ(errors, "untouched");

    EXPECT_EQ(FailureOf([&] {
                  secrets::FirstLineOfCommand("echo leaked-secret; echo 'no key for mail' >&2; exit 4", kLimitMs,
                                              &errors);
              }),
              "The secret command exited with status 4.");
    EXPECT_EQ(errors, "no key for mail\n");

    FailureOf(
        [&] { secrets::FirstLineOfCommand("head -c 70000 /dev/zero | tr '\\0' e >&2; exit 1", kLimitMs, &errors); });
    EXPECT_EQ(errors, std::string(secrets::kMaxCommandErrorOutput, 'e'));
}

// The command sees no descriptor of this process but its three standard
// ones, so nothing of ours (a socket, a file, a pipe of another child)
// reaches it or whatever it starts.
TEST(SecretCommand, NoDescriptorOfThisProcessReachesTheCommand) {
    if (::access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "no /proc/self/fd to list descriptors with";
    const std::string marker = TempPath("inherited-marker");
    WriteFile(marker, "x");
    // Inheritable on purpose, at a number no shell uses for itself.
    const int opened = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    const int leaked = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(leaked, 57);
    const std::string seen = secrets::FirstLineOfCommand(
        "for f in /proc/$$/fd/*; do printf '%s=%s ' \"${f##*/}\" \"$(readlink $f)\"; done; echo", kLimitMs);
    ::close(leaked);
    ::unlink(marker.c_str());
    EXPECT_NE(seen.find("0=pipe:"), std::string::npos) << seen;
    EXPECT_NE(seen.find("1=pipe:"), std::string::npos) << seen;
    EXPECT_NE(seen.find("2=pipe:"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("inherited-marker"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(std::to_string(leaked) + "="), std::string::npos) << seen;
}

TEST(SecretFile, FirstLineAndItsFailures) {
    const std::string path = TempPath("file");
    WriteFile(path, "pa ss\r\nsecond\n");
    EXPECT_EQ(secrets::FirstLineOfFile(path), "pa ss");
    WriteFile(path, "no-line-end");
    EXPECT_EQ(secrets::FirstLineOfFile(path), "no-line-end");
    WriteFile(path, "");
    EXPECT_EQ(secrets::FirstLineOfFile(path), "");

    WriteFile(path, std::string(70000, 'x') + "\n");
    std::string message = FailureOf([&] { secrets::FirstLineOfFile(path); });
    EXPECT_NE(message.find("longer than"), std::string::npos) << message;
    EXPECT_EQ(message.find("xxxx"), std::string::npos);

    message = FailureOf([&] { secrets::FirstLineOfFile(path + ".missing"); });
    EXPECT_NE(message.find(path + ".missing"), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    ::unlink(path.c_str());
}

TEST(SecretFile, ReadableByOthers) {
    const std::string path = TempPath("mode");
    const struct {
        mode_t mode;
        bool others;
    } cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0644, true}};
    for (const auto& c : cases) {
        WriteFile(path, "x\n", c.mode);
        EXPECT_EQ(secrets::ReadableByOthers(path), c.others) << std::oct << c.mode;
    }
    ::unlink(path.c_str());
    EXPECT_FALSE(secrets::ReadableByOthers(path));
}

TEST(SecretEnvironment, SetEmptyAndUnset) {
    const char* name = "KORVEX_SECRET_SOURCE_TEST";
    ::unsetenv(name);
    EXPECT_EQ(secrets::Environment(name), std::nullopt);
    ::setenv(name, "", 1);
    EXPECT_EQ(secrets::Environment(name), std::string());
    ::setenv(name, "v a l", 1);
    EXPECT_EQ(secrets::Environment(name), std::string("v a l"));
    ::unsetenv(name);
}

// Reads from fd until `want` has appeared in `got` or the fd ends; bounded.
bool ReadUntil(int fd, std::string& got, const std::string& want, int limitMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (want.empty() || got.find(want) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return want.empty();
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The prompt runs in a child whose controlling terminal is a
// pseudo-terminal: what the child's terminal shows is read from its master
// side, so an echoed secret would be seen there.
TEST(SecretTerminal, PromptReadsWithoutEchoAndRestoresTheTerminal) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(result[0]);
        std::string answer;
        try {
            answer = secrets::ReadFromTerminal("Secret for bob: ");
        } catch (const std::exception& e) {
            answer = std::string("failed: ") + e.what();
        }
        termios after{};
        ::tcgetattr(0, &after);
        answer += (after.c_lflag & ECHO) ? "|echo-on" : "|echo-off";
        ssize_t ignored = ::write(result[1], answer.data(), answer.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(result[1]);
    std::string screen;
    ASSERT_TRUE(ReadUntil(master, screen, "Secret for bob: ")) << screen;
    const std::string typed = "hunter2 with spaces\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string answer;
    EXPECT_TRUE(ReadUntil(result[0], answer, ""));
    ReadUntil(master, screen, "", 2000);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    ::close(result[0]);
    EXPECT_EQ(answer, "hunter2 with spaces|echo-on");
    EXPECT_EQ(screen.find("hunter2"), std::string::npos) << screen;
}

// Ctrl-C at the prompt ends the program, and the terminal is left echoing
// again, not silent for the shell that follows.
TEST(SecretTerminal, InterruptAtThePromptRestoresEcho) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            secrets::ReadFromTerminal("Secret: ");
        } catch (...) {
        }
        ::_exit(0);
    }
    std::string screen;
    ASSERT_TRUE(ReadUntil(master, screen, "Secret: ")) << screen;
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    ::close(master);
}

// Without a controlling terminal (a new session), there is nobody to ask.
TEST(SecretTerminal, NoTerminalIsReportedNotWaitedFor) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(result[0]);
        ::setsid();
        std::string answer = secrets::HaveTerminal() ? "terminal" : "none";
        try {
            secrets::ReadFromTerminal("Secret: ");
            answer += "|read";
        } catch (const ESecretUnavailable& e) {
            answer += std::string("|") + e.what();
        }
        ssize_t ignored = ::write(result[1], answer.data(), answer.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(result[1]);
    std::string answer;
    EXPECT_TRUE(ReadUntil(result[0], answer, ""));
    ::close(result[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(answer, "none|There is no terminal to ask for the secret on.");
}

}  // namespace
