// build/korvex as a user runs it, when the run is cut short from outside or
// its outputs cannot be written: real signals while it waits for a server
// or is blocked sending to one, a standard output whose reader has gone or
// that is full, report and dry-run files that cannot be written. Against the
// scripted server (tests/support), which records every byte it got.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/E2ESupport.h"
#include "support/ScriptedSmtpServer.h"

namespace {

using namespace e2e;

std::vector<std::string> Send(int port, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"/SMTP:127.0.0.1",     "/PORT:" + std::to_string(port),
                                     "/FROM:a@example.com", "/TO:b@example.org",
                                     "/SUBJECT:s",          "/BODYT:b"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Waits (bounded) until `ready` holds; false when it never did.
bool WaitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The value of one top-level key of the report (one key per line).
std::string Key(const std::string& report, const std::string& key) {
    const std::string head = "\n  \"" + key + "\": ";
    const std::size_t at = report.find(head);
    if (at == std::string::npos) return "<no " + key + ">";
    const std::size_t start = at + head.size();
    std::string value = report.substr(start, report.find('\n', start) - start);
    if (!value.empty() && value.back() == ',') value.pop_back();
    return value;
}

std::vector<std::string> PartFiles(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".part") found.push_back(entry.path().string());
    return found;
}

// A signal while the program waits for the greeting, while it is blocked
// sending the message to a server that stopped reading, and after the
// server accepted the message (waiting for the answer to QUIT): it ends at
// once, sends nothing more (no final "."), removes nothing but leaves no
// partial file, and writes the report in place of the previous run's. After
// the acceptance the status stays 0: a caller must not send it again.
TEST(RunOutcome, SignalStopsTheRunAndTheReportSaysSo) {
    enum class Stall { kGreeting, kData, kQuit };
    struct Case {
        const char* name;
        int signal;
        Stall stall;
        int status;
        const char* ended;
        const char* line;  // begins the console line that says so
    };
    const std::vector<Case> cases = {
        {"SIGINT while waiting for the greeting", SIGINT, Stall::kGreeting, 130, "\"interrupted\"",
         "EInterrupted Interrupted by SIGINT before the message was complete"},
        {"SIGTERM while blocked sending the data", SIGTERM, Stall::kData, 143, "\"interrupted\"",
         "EInterrupted Interrupted by SIGTERM before the message was complete"},
        {"SIGINT while blocked sending the data", SIGINT, Stall::kData, 130, "\"interrupted\"",
         "EInterrupted Interrupted by SIGINT before the message was complete"},
        {"SIGHUP while waiting for the greeting", SIGHUP, Stall::kGreeting, 129, "\"interrupted\"",
         "EInterrupted Interrupted by SIGHUP before the message was complete"},
        {"SIGTERM after the message was accepted", SIGTERM, Stall::kQuit, 0, "\"accepted\"",
         "Interrupted by SIGTERM after the message was accepted."},
    };
    ScratchDir dir("signal");
    // Large enough that a server that stops reading blocks the send.
    const std::string big = dir.File("big.bin", std::string(24 << 20, 'k'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = dir.Path("report.json");
        WriteFile(report, "{\"exit_status\": 0, \"run\": \"previous\"}\n");
        ScriptedSmtpServer server;
        std::string marker;  // what the server has received when the signal goes
        if (c.stall == Stall::kGreeting) {
            server.Script().Pause(30000);
        } else {
            UpToData(server);
            if (c.stall == Stall::kData) {
                // Long enough for the signal; then the rest is read, to see
                // that no final "." was among it.
                server.Script().Pause(3000);
                marker = "DATA\r\n";
            } else {
                server.Script().ExpectData().Reply("250 queued").Expect("QUIT").Pause(30000);
                marker = "QUIT\r\n";
            }
        }
        server.Start();
        std::vector<std::string> args = Send(server.Port(), {"/REPORT:" + report});
        if (c.stall == Stall::kData) args.push_back("/FILE:" + big);

        process::Options options;
        bool signalled = false;
        options.whileRunning = [&](pid_t pid) {
            const bool reached = WaitUntil([&] {
                return marker.empty() ? server.Accepted() : server.ReceivedSoFar().find(marker) != std::string::npos;
            });
            // Time to settle into the wait (or fill the socket buffers).
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            signalled = reached && ::kill(pid, c.signal) == 0;
        };
        const RunResult r = process::Run(KorvexPath(), args, options);
        ASSERT_TRUE(signalled);
        // Ended by itself (its reply time limit is 10 minutes), not killed.
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        bool said = false;
        for (const std::string& line : ConsoleLines(r.out)) said = said || line.rfind(c.line, 0) == 0;
        EXPECT_TRUE(said) << r.out;
        const std::string received = server.Received();
        EXPECT_EQ(received.find("\r\n.\r\n") != std::string::npos, c.stall == Stall::kQuit);
        EXPECT_EQ(received.find("QUIT"), c.stall == Stall::kQuit ? received.size() - 6 : std::string::npos);
        const std::string json = ReadFileBytes(report);
        EXPECT_EQ(Key(json, "exit_status"), std::to_string(c.status)) << json;
        EXPECT_EQ(Key(json, "ended"), c.ended);
        EXPECT_EQ(Key(json, "interrupted"), "true");
        EXPECT_EQ(PartFiles(dir.Dir()), std::vector<std::string>{});
    }
}

// A dry run into a file, stopped while it writes: neither the file nor its
// ".part" stays. The program is held (SIGSTOP) once the ".part" appears, so
// the signal surely comes before the end.
TEST(RunOutcome, SignalDuringADryRunLeavesNoFile) {
    ScratchDir dir("dryrun-signal");
    const std::string big = dir.File("big.bin", std::string(48 << 20, 'd'));
    const std::string eml = dir.Path("out.eml");
    const std::string report = dir.Path("report.json");
    process::Options options;
    bool held = false;
    options.whileRunning = [&](pid_t pid) {
        held = WaitUntil([&] { return std::filesystem::exists(eml + ".part"); }) && ::kill(pid, SIGSTOP) == 0;
        held = held && !std::filesystem::exists(eml);
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
    };
    const RunResult r =
        process::Run(KorvexPath(), Send(9, {"/FILE:" + big, "/DRYRUN:" + eml, "/REPORT:" + report}), options);
    ASSERT_TRUE(held) << "the dry run ended before it could be held";
    EXPECT_EQ(r.status, 143) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(eml));
    EXPECT_EQ(PartFiles(dir.Dir()), std::vector<std::string>{});
    EXPECT_NE(r.out.find("EInterrupted Interrupted by SIGTERM: the dry run was not written.\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(Key(ReadFileBytes(report), "ended"), "\"interrupted\"");
}

// Runs the program with standard output on `outFd` and standard error
// collected; returns the exit status (-1: ended by a signal).
int RunWithOutput(const std::vector<std::string>& args, int outFd, std::string& err) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return -2;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = process::Spawn(KorvexPath(), args, devNull, outFd, errPipe[1]);
    ::close(devNull);
    ::close(errPipe[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(errPipe[0], buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<std::size_t>(n));
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A console that cannot be written changes nothing about the message: the
// send goes on and the status and report tell its fate. Where the output
// is the product (a dry run onto standard output or a file) a failed write
// is a failed run, with the system's reason. A report that cannot be
// written says why and leaves the status to the message.
TEST(RunOutcome, OutputsThatCannotBeWritten) {
    enum class Out { kClosedPipe, kFull };
    struct Case {
        const char* name;
        Out out;
        std::vector<std::string> more;
        bool sends;  // the message reaches the server
        int status;
        std::string err;  // a line standard error must hold, "" for none
    };
    ScratchDir dir("outputs");
    const std::string report = dir.Path("report.json");
    // The full device through a link of our own: a program that replaced
    // the file it writes would replace the link, never the device.
    const std::string full = dir.Path("full");
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    const std::string bigger = dir.File("data.bin", std::string(1 << 20, 'z'));
    const std::vector<Case> cases = {
        {"console read by a program that quit", Out::kClosedPipe, {"/REPORT:" + report}, true, 0, ""},
        {"console on a full disk", Out::kFull, {"/REPORT:" + report}, true, 0, ""},
        {"dry run onto a closed pipe",
         Out::kClosedPipe,
         {"/DRYRUN"},
         false,
         1,
         "EWriteError Cannot write the dry run to standard output: Broken pipe."},
        {"dry run onto a full disk",
         Out::kFull,
         {"/DRYRUN", "/FILE:" + bigger},
         false,
         1,
         "EWriteError Cannot write the dry run to standard output: No space left on device."},
        {"dry run into a full device", Out::kClosedPipe, {"/DRYRUN:" + full}, false, 1, ""},
        {"report onto a full device",
         Out::kFull,
         {"/REPORT:" + full},
         true,
         0,
         "Cannot write the report file \"" + full + "\": No space left on device."},
        {"report into a missing folder",
         Out::kFull,
         {"/REPORT:" + dir.Path("none/report.json")},
         true,
         0,
         "Cannot write the report file \"" + dir.Path("none/report.json") + "\": No such file or directory."},
        {"report onto a folder",
         Out::kFull,
         {"/REPORT:" + dir.Dir()},
         true,
         0,
         "Cannot write the report file \"" + dir.Dir() + "\": Is a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(report);
        ScriptedSmtpServer server;
        if (c.sends) {
            UpToData(server).ExpectData().Reply("250 queued").Expect("QUIT").Reply("221 bye");
            server.Start();
        }
        int outFd = -1;
        if (c.out == Out::kFull) {
            outFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else {
            int p[2];
            ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
            ::close(p[0]);  // the reader has gone before the first line
            outFd = p[1];
        }
        std::string err;
        const int status = RunWithOutput(Send(server.Port(), c.more), outFd, err);
        ::close(outFd);
        EXPECT_EQ(status, c.status) << err;
        const std::string received = server.Received();
        EXPECT_EQ(received.find("\r\n.\r\n") != std::string::npos, c.sends) << received;
        if (!c.err.empty()) {
            EXPECT_NE(err.find(c.err + "\r\n"), std::string::npos) << err;
        }
        if (c.more[0] == "/REPORT:" + report) {
            EXPECT_EQ(Key(ReadFileBytes(report), "ended"), "\"accepted\"");
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(full));
}

}  // namespace
