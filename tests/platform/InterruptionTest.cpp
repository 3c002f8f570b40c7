// Interruption by real signals: what the handler records, waits on sockets
// that end at once however the signal arrives, nothing sent afterwards, a
// second signal that ends the process, a signal that was ignored at start,
// and a broken pipe that no longer ends the process. A program of its own:
// it installs process-wide signal handlers.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Interruption.h"
#include "platform/TIdIOHandler.h"
#include "support/MemoryPeer.h"
#include "support/ProcessRun.h"
#include "support/ScriptedSmtpServer.h"

namespace {

class Interruption : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        interruption::Install();
    }
    void TearDown() override { interruption::Uninstall(); }
};

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST_F(Interruption, ASignalIsRecordedWithItsStatusAndWakesWaits) {
    struct Case {
        int signal;
        int status;
        const char* name;
    };
    for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"}, Case{SIGHUP, 129, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        interruption::Reset();
        EXPECT_FALSE(interruption::Requested());
        EXPECT_EQ(interruption::ExitStatus(), 0);
        EXPECT_FALSE(Readable(interruption::WakeDescriptor()));
        ASSERT_EQ(::raise(c.signal), 0);
        EXPECT_TRUE(interruption::Requested());
        EXPECT_EQ(interruption::ExitStatus(), c.status);
        EXPECT_EQ(interruption::Name(), c.name);
        EXPECT_TRUE(Readable(interruption::WakeDescriptor()));
        try {
            interruption::ThrowIfRequested();
            ADD_FAILURE() << "no EInterrupted";
        } catch (const EInterrupted& e) {
            EXPECT_EQ(e.Message(), std::string("Interrupted by ") + c.name + ".");
        }
    }
    interruption::Reset();
}

// The signal is handled on another thread (this one blocks it), as it may
// be in any process with threads: the wait still ends, through the wake
// pipe, long before the reply time limit (which would end it with
// EIdReadTimeout instead).
TEST_F(Interruption, ASocketWaitEndsWithEInterrupted) {
    for (bool blockedWriting : {false, true}) {
        SCOPED_TRACE(blockedWriting ? "blocked writing" : "waiting for a reply");
        interruption::Reset();
        ScriptedSmtpServer server;
        server.Script().Pause(30000);  // neither answers nor reads
        server.Start();
        TIdIOHandler io;
        io.SetHost("127.0.0.1");
        io.SetPort(server.Port());
        io.SetReadTimeout(60000);
        io.Open();
        sigset_t term, previous;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
        std::thread signaller([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(::getpid(), SIGTERM);
        });
        const auto start = std::chrono::steady_clock::now();
        std::string caught;
        try {
            if (blockedWriting) {
                const std::string block(1 << 20, 'w');
                for (int i = 0; i < 256; ++i) io.Write(block);
            } else {
                io.ReadLn();
            }
        } catch (const EInterrupted&) {
            caught = "EInterrupted";
        } catch (const Exception& e) {
            caught = e.ClassName();
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        signaller.join();
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        EXPECT_EQ(caught, "EInterrupted");
        // Not at the end of the time limit (a loose bound: a wait that only
        // ends with its limit is the fault).
        EXPECT_LT(waited, std::chrono::seconds(30));
        io.Close();
    }
    interruption::Reset();
}

TEST_F(Interruption, NothingIsSentOnceInterrupted) {
    interruption::Reset();
    MemoryPeer peer;
    peer.Script().Greet("220 ready").Expect(".").Reply("250 ok");
    MemoryIOHandler io(peer);
    io.Open();
    EXPECT_EQ(io.ReadLn(), "220 ready");
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_THROW(io.WriteLn("."), EInterrupted);
    EXPECT_THROW(io.ReadLn(), EInterrupted);
    EXPECT_EQ(peer.Received(), "");
    interruption::Reset();
}

TEST_F(Interruption, ASecondSignalEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            ::raise(SIGINT);
            ::raise(SIGINT);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

// A program started with SIGINT ignored (nohup, a background job of a shell
// without job control) keeps ignoring it.
TEST_F(Interruption, ASignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            interruption::Uninstall();
            std::signal(SIGINT, SIG_IGN);
            interruption::Install();
            ::raise(SIGINT);
            std::_Exit(interruption::Requested() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Writing to a pipe whose reader has gone fails with EPIPE instead of ending
// the process; a program started afterwards still gets the default.
TEST_F(Interruption, ABrokenPipeIsAnErrorNotAnEnd) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    errno = 0;
    EXPECT_EQ(::write(p[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(p[1]);
    const process::Result child = process::Run("/bin/sh", {"-c", "kill -PIPE $$; exit 3"});
    EXPECT_EQ(child.status, -1) << "the child did not die of SIGPIPE";
}

}  // namespace
