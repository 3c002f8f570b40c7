// build/korvex with content it cannot send as given: a /FILE that is a pipe
// or device (refused before anything connects), and a /FILE whose length
// changes while it is sent (the message is broken off before the final
// ".", so the server stores nothing). Against the scripted server, which
// records every byte it got.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/E2ESupport.h"
#include "support/ScriptedSmtpServer.h"

namespace {

using namespace e2e;

std::vector<std::string> Send(int port, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"/SMTP:127.0.0.1",     "/PORT:" + std::to_string(port),
                                     "/FROM:a@example.com", "/TO:b@example.org",
                                     "/SUBJECT:s",          "/BODYT:b"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool WaitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A named pipe (no writer: the check must not wait for one), standard input
// (here the null device) and /dev/zero: each /FILE, /ATTACH or /HTMLF is
// refused before the run connects, with status 1.
TEST(ContentFaults, APipeOrDeviceIsRefusedBeforeConnecting) {
    ScratchDir dir("pipe");
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string arg, path, use;
    } cases[] = {
        {"/FILE:", fifo, "attached"},
        {"/FILE:", "/dev/stdin", "attached"},
        {"/ATTACH:", "/dev/zero", "attached"},
        {"/HTMLF:", fifo, "sent as the HTML body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg + c.path);
        ScriptedSmtpServer server;
        server.Start();
        const RunResult r = RunKorvex(Send(server.Port(), {c.arg + c.path}), 20);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "EFOpenError: Cannot open file \"" + c.path +
                             "\". It is a pipe or a device, not a file, and a pipe cannot be " + c.use +
                             ": save its output to a file and give that file instead.\r\n");
        EXPECT_FALSE(server.Accepted());
    }
}

// A text body larger than the bound is refused before connecting (memory
// stays bounded for any file); /FILE is the way to send it. An HTML body has
// no such bound: it is read from its file as it is sent
// (AgainstAiosmtpd.HtmlBodyPastTheTextBoundArrivesIntact).
TEST(ContentFaults, ABodyOverTheBoundIsRefusedBeforeConnecting) {
    ScratchDir dir("large-body");
    const std::string big = dir.Path("big.txt");
    {
        // Text lines, one byte past 10 MiB (a NUL would be refused first).
        std::ofstream out(big, std::ios::binary | std::ios::trunc);
        const std::string line(1023, 'x');
        for (int i = 0; i < 10 * 1024; ++i) out << line << '\n';
        out << 'y';
    }
    const struct {
        std::string arg, message;
    } cases[] = {
        {"/BODYF:", "EBodyFileError: The body file \"" + big +
                        "\" holds more than 10 MiB, the most a text body may hold: attach the file with /FILE "
                        "instead.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        ScriptedSmtpServer server;
        server.Start();
        const RunResult r = RunKorvex(Send(server.Port(), {c.arg + big}), 20);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(server.Accepted());
    }
}

// The file (attached, or the HTML body) is cut to a fraction, or grows,
// while the server holds the send back: the run fails naming the file, no
// final "." and no QUIT go out.
TEST(ContentFaults, AFileThatChangesWhileSentBreaksTheMessageOff) {
    for (const char* use : {"/FILE:", "/HTMLF:"}) {
        SCOPED_TRACE(use);
        const struct {
            const char* name;
            std::function<void(const std::string&)> change;
            const char* now;
        } cases[] = {
            {"cut", [](const std::string& p) { std::filesystem::resize_file(p, 1 << 20); }, "1048576 now"},
            {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << std::string(4096, 'g'); },
             "25169920 now"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ScratchDir dir("changed");
            // Large enough that a server that stops reading blocks the send.
            const std::string big = dir.File("big.bin", std::string(24 << 20, 'k'));
            ScriptedSmtpServer server;
            UpToData(server).Pause(3000);
            server.Start();
            process::Options options;
            bool changed = false;
            options.whileRunning = [&](pid_t) {
                const bool sending =
                    WaitUntil([&] { return server.ReceivedSoFar().find("DATA\r\n") != std::string::npos; });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (sending) c.change(big);
                changed = sending;
            };
            const RunResult r = process::Run(KorvexPath(), Send(server.Port(), {use + big}), options);
            ASSERT_TRUE(changed);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            const std::string line = "EFileChanged The file \"" + big +
                                     "\" changed while it was being sent (25165824 " + "bytes at the start, " + c.now +
                                     "): the message was broken off before its end, so it is not delivered";
            bool said = false;
            for (const std::string& l : ConsoleLines(r.out)) said = said || l == line;
            EXPECT_TRUE(said) << r.out;
            const std::string received = server.Received();
            EXPECT_EQ(received.find("\r\n.\r\n"), std::string::npos);
            EXPECT_EQ(received.find("QUIT"), std::string::npos);
        }
    }
}

}  // namespace
