// A whole run of the program (connect, greeting, hello, RSET, MAIL, two
// RCPT, DATA, a message with an attachment, ".", QUIT) over a peer held in
// memory, once cleanly and then once for every receive and every send of
// that run with each way the transport can fail there. Each failed run must
// report the failure the transport raised, send nothing more (no QUIT into
// mail data, none after a time-out or a dead connection), end with the
// right exit status and never wait a second time.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"
#include "support/ScratchDir.h"

namespace {

enum class Dialect { Helo, EhloPipelining };

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class FailEveryStep : public ::testing::TestWithParam<Dialect> {
protected:
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<ScratchDir>("fail-every-step");
        // Large enough that the encoded attachment leaves in several sends.
        std::string bytes(600 * 1024, '\0');
        unsigned state = 12345;
        for (char& c : bytes) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 16);
        }
        attachment_ = scratch_->File("report.bin", bytes);
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    static void Script(MemoryPeer& peer, Dialect dialect) {
        const std::string name = TIdSMTPBase::LocalHostName();
        const std::string mail = "MAIL FROM: <sender@example.com>";
        const std::string alice = "RCPT TO:<alice@example.org>";
        const std::string bob = "RCPT TO:<bob@example.org>";
        PeerScript& script = peer.Script().Greet("220 mail.example.com ready");
        if (dialect == Dialect::Helo) {
            script.Expect("HELO " + name)
                .Reply("250 mail.example.com")
                .Expect("RSET")
                .Reply("250 reset")
                .Expect(mail)
                .Reply("250 sender ok")
                .Expect(alice)
                .Reply("250 alice ok")
                .Expect(bob)
                .Reply("250 bob ok")
                .Expect("DATA")
                .Reply("354 go ahead");
        } else {
            script.Expect("EHLO " + name)
                .Reply("250-mail.example.com\r\n250 PIPELINING")
                .Expect("RSET")
                .Expect(mail)
                .Expect(alice)
                .Expect(bob)
                .Expect("DATA")
                .Send("250 reset\r\n250 sender ok\r\n250 alice ok\r\n250 bob ok\r\n354 go ahead\r\n");
        }
        script.ExpectData().Reply("250 queued").Expect("QUIT").Reply("221 bye");
    }

    static Outcome Run(MemoryPeer& peer, Dialect dialect) {
        MemoryIOHandler io(peer);
        program::RunSeams seams;
        seams.transport = &io;
        if (dialect == Dialect::EhloPipelining) {
            seams.adjustClient = [](TIdSMTP& smtp) {
                smtp.SetUseEhlo(true);
                smtp.SetPipeLine(true);
            };
        }
        const std::vector<std::string> args = {"korvex",
                                               "/SMTP:mail.example.com",
                                               "/FROM:sender@example.com",
                                               "/TO:alice@example.org,bob@example.org",
                                               "/SUBJECT:Report",
                                               "/BODYT:See the attached file.",
                                               "/ATTACH:" + attachment_};
        std::ostringstream out, err;
        Outcome o;
        o.status = program::RunProgram(args, out, err, seams);
        o.out = out.str();
        o.err = err.str();
        return o;
    }

    static std::unique_ptr<ScratchDir> scratch_;
    static std::string attachment_;
};

std::unique_ptr<ScratchDir> FailEveryStep::scratch_;
std::string FailEveryStep::attachment_;

// The last complete line in the first `size` bytes of wire.
std::string LastLineBefore(const std::string& wire, std::size_t size) {
    if (size < 2) return std::string();
    const std::string head = wire.substr(0, size - 2);
    const std::size_t start = head.rfind("\r\n");
    return start == std::string::npos ? head : head.substr(start + 2);
}

std::string FirstLineAt(const std::string& wire, std::size_t offset) {
    return wire.substr(offset, wire.find("\r\n", offset) - offset);
}

TEST_P(FailEveryStep, CleanRunSendsTheWholeDialogue) {
    MemoryPeer peer;
    Script(peer, GetParam());
    const Outcome o = Run(peer, GetParam());
    EXPECT_EQ(o.status, program::kExitOk) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(peer.Error(), "");  // every line of the script, nothing after QUIT
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_EQ(peer.Stalls(), 0);
    // The encoded attachment must take more than one send, so that a send
    // fails in the middle of the message somewhere in the loop below.
    const std::size_t dataStart = peer.Received().find("\r\nDATA\r\n") + 8;
    const std::size_t dotLine = peer.Received().find("\r\n.\r\n", dataStart) + 2;
    int dataSends = 0;
    for (const MemoryPeer::Call& call : peer.Calls())
        if (call.send && call.receivedBefore >= dataStart && call.receivedBefore < dotLine) ++dataSends;
    EXPECT_GE(dataSends, 2);
}

TEST_P(FailEveryStep, EveryReceiveAndEverySendFailsInEachWay) {
    const Dialect dialect = GetParam();
    MemoryPeer clean;
    Script(clean, dialect);
    ASSERT_EQ(Run(clean, dialect).status, program::kExitOk);
    const std::string wire = clean.Received();
    const std::vector<MemoryPeer::Call> calls = clean.Calls();
    const std::size_t dataStart = wire.find("\r\nDATA\r\n") + 8;
    const std::size_t dotLine = wire.find("\r\n.\r\n", dataStart) + 2;

    using Fault = MemoryPeer::Fault;
    int receives = 0, sends = 0;
    for (const MemoryPeer::Call& call : calls) {
        const int n = call.send ? ++sends : ++receives;
        // What the call was doing in the clean run.
        const bool look = !call.send && call.timeoutMs == 0;
        const std::string command =
            call.send ? FirstLineAt(wire, call.receivedBefore) : LastLineBefore(wire, call.receivedBefore);
        const bool inData = call.send && call.receivedBefore >= dataStart && call.receivedBefore < dotLine;
        const bool quit = command == "QUIT";

        for (Fault fault : {Fault::SocketError, Fault::PeerClose, Fault::TimeOut}) {
            std::string what;
            switch (fault) {
                case Fault::SocketError:
                    what = "EIdSocketError Socket error 104: Connection reset by peer.";
                    break;
                case Fault::PeerClose:
                    what = call.send ? "EIdSocketError Socket error 32: Broken pipe."
                                     : "EIdConnClosedGracefully Connection Closed Gracefully.";
                    break;
                case Fault::TimeOut:
                    what = call.send ? "EIdWriteTimeout Write timed out." : "EIdReadTimeout Read timed out.";
                    break;
            }
            SCOPED_TRACE(std::string(call.send ? "send " : "receive ") + std::to_string(n) + " (" +
                         (look     ? "a look at the connection"
                          : inData ? "mail data"
                                   : "'" + command + "'") +
                         "), " + what);
            MemoryPeer peer;
            Script(peer, dialect);
            if (call.send)
                peer.FailSend(n, fault);
            else
                peer.FailReceive(n, fault);
            const Outcome o = Run(peer, dialect);
            SCOPED_TRACE("console:\n" + o.out + "error: " + o.err);
            ASSERT_TRUE(peer.FaultHit());
            EXPECT_EQ(peer.Stalls(), 0) << "waited again after the failure";
            EXPECT_TRUE(peer.ClientClosed());

            if (look) {
                // The close looks whether the server is still there. A
                // time-out of a look only means "nothing to read": QUIT
                // follows. A reset or close means it is gone: no QUIT. The
                // message was accepted either way.
                EXPECT_EQ(o.status, program::kExitOk);
                EXPECT_EQ(o.err, "");
                EXPECT_EQ(peer.SentAfterFault(), fault == Fault::TimeOut ? "QUIT\r\n" : "");
                continue;
            }
            EXPECT_EQ(peer.SentAfterFault(), "") << "sent after the failure";
            if (quit) {
                // The message is out: a failing goodbye reaches the top level
                // and must not ask the caller to send the message again.
                EXPECT_EQ(o.status, program::kExitOk);
                const std::size_t space = what.find(' ');
                EXPECT_EQ(o.err, what.substr(0, space) + ":" + what.substr(space) + "\r\n");
            } else {
                EXPECT_EQ(o.status, program::kExitFailure);
                EXPECT_NE(o.out.find("\r\n" + what + "\r\n"), std::string::npos) << o.out;
                EXPECT_EQ(o.err, "");
            }
        }
    }
    // Every receive and every send of the clean run was failed once.
    EXPECT_EQ(receives, clean.ReceiveCalls());
    EXPECT_EQ(sends, clean.SendCalls());
}

INSTANTIATE_TEST_SUITE_P(Dialects, FailEveryStep, ::testing::Values(Dialect::Helo, Dialect::EhloPipelining),
                         [](const ::testing::TestParamInfo<Dialect>& info) {
                             return info.param == Dialect::Helo ? std::string("Helo") : std::string("EhloPipelining");
                         });

TEST(FailEveryStepConnect, RefusedConnectReportsTheReasonAndSendsNothing) {
    MemoryPeer peer;
    peer.Script().Greet("220 never seen");
    peer.FailConnect();
    MemoryIOHandler io(peer);
    program::RunSeams seams;
    seams.transport = &io;
    std::ostringstream out, err;
    const int status = program::RunProgram(
        {"korvex", "/SMTP:mail.example.com", "/FROM:a@example.com", "/TO:b@example.org", "/SUBJECT:s", "/BODYT:x"}, out,
        err, seams);
    EXPECT_EQ(status, program::kExitFailure);
    EXPECT_NE(out.str().find("\r\nResolving hostname mail.example.com.\r\nConnecting to 127.0.0.1.\r\n"
                             "EIdSocketError Socket error 111: Connection refused.\r\n"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(peer.Received(), "");
    EXPECT_EQ(err.str(), "");
}

}  // namespace
