// The script both test peers play: a client line that differs from the one
// the script expects fails the test at once, names the step and both lines,
// and ends the connection, so the client stops with an error instead of
// waiting; the same script run by a client that keeps to it passes. Shown
// for the peer in memory and the one on a loopback socket.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"
#include "support/PeerScript.h"
#include "support/ScriptedSmtpServer.h"

namespace {

const std::string kHelo = "HELO " + TIdSMTPBase::LocalHostName();
// What the client writes, and a line one space away from it.
const std::string kMailLine = "MAIL FROM: <sender@example.com>";
const std::string kOtherMailLine = "MAIL FROM:<sender@example.com>";

PeerScript MailScript(const std::string& mailLine) {
    PeerScript s;
    s.Greet("220 ready")
        .Expect(kHelo)
        .Reply("250 hello")
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(mailLine)
        .Reply("250 sender ok")  // step 6
        .Expect("RCPT TO:<a@example.com>")
        .Reply("250 ok")
        .Expect("DATA")
        .Reply("354 go")
        .ExpectData()
        .Reply("250 queued")
        .Expect("QUIT")
        .Reply("221 bye");
    return s;
}

// What one send over a peer came to.
struct Played {
    std::string raised;  // the client's exception, empty when it sent
    std::vector<std::string> lines;
    std::string peerError;
};

Played played;

void Send(TIdSMTP& smtp) {
    TIdMessage message;
    message.From().SetAddress("sender@example.com");
    message.Recipients().SetListText("a@example.com");
    message.SetSubject("Hi");
    message.Body().Add("Hello");
    smtp.SetUseEhlo(false);
    smtp.SetReadTimeout(5000);
    smtp.SetHost("127.0.0.1");
    played = Played{};
    try {
        smtp.OpenConnection();
        smtp.Deliver(message);
        smtp.CloseConnection();
    } catch (const Exception& e) {
        played.raised = e.ClassName();
    }
}

// Free functions: the gtest-spi macros take no local variables.
void PlayInMemory(const std::string& mailLine) {
    MemoryPeer peer(MailScript(mailLine));
    MemoryIOHandler io(peer);
    TIdSMTP smtp;
    smtp.SetIOHandler(&io);
    Send(smtp);
    played.lines = peer.ReceivedLines();
    played.peerError = peer.Error();
}

void PlayOnSocket(const std::string& mailLine) {
    ScriptedSmtpServer server(MailScript(mailLine));
    server.Start();
    TIdSMTP smtp;
    smtp.SetPort(server.Port());
    Send(smtp);
    played.lines = server.ReceivedLines();
    played.peerError = server.Error();
}
void PlayInMemoryOff() { PlayInMemory(kOtherMailLine); }
void PlayOnSocketOff() { PlayOnSocket(kOtherMailLine); }

// The first differing line, and nothing the script holds after it.
void ExpectStoppedAtTheMailLine(const char* peer) {
    SCOPED_TRACE(peer);
    EXPECT_EQ(played.peerError.rfind("step 6 of 15 (PeerScriptTest.cpp:", 0), 0u) << played.peerError;
    EXPECT_NE(played.peerError.find("expected «" + kOtherMailLine + "», the client sent «" + kMailLine + "»"),
              std::string::npos)
        << played.peerError;
    // The peer reset the connection: the client failed on the wire, not by
    // waiting out its time-out, and sent nothing the script would answer.
    EXPECT_EQ(played.raised, "EIdSocketError");
    EXPECT_EQ(played.lines, (std::vector<std::string>{kHelo, "RSET", kMailLine}));
}

TEST(PeerScript, TheFirstDifferingClientLineFailsInMemory) {
    EXPECT_NONFATAL_FAILURE(
        PlayInMemoryOff(),
        "expected «MAIL FROM:<sender@example.com>», the client sent «MAIL FROM: <sender@example.com>»");
    ExpectStoppedAtTheMailLine("memory");
}

TEST(PeerScript, TheFirstDifferingClientLineFailsOnASocket) {
    // The server's thread reports it.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        PlayOnSocketOff(),
        "expected «MAIL FROM:<sender@example.com>», the client sent «MAIL FROM: <sender@example.com>»");
    ExpectStoppedAtTheMailLine("socket");
}

TEST(PeerScript, AClientThatKeepsToTheScriptPassesOnBothPeers) {
    PlayInMemory(kMailLine);
    EXPECT_EQ(played.raised, "");
    EXPECT_EQ(played.peerError, "");
    EXPECT_EQ(played.lines.back(), "QUIT");
    PlayOnSocket(kMailLine);
    EXPECT_EQ(played.raised, "");
    EXPECT_EQ(played.peerError, "");
    EXPECT_EQ(played.lines.back(), "QUIT");
}

TEST(PeerScript, ErrorNamesAStepNotReachedAndALineAfterTheEnd) {
    struct Case {
        const char* what;
        PeerScript script;
        const char* error;  // its start
    } cases[] = {
        {"the client ends before the last step",
         PeerScript()
             .Greet("220 ready")
             .Expect(kHelo)
             .Reply("250 hello")
             .Expect("QUIT")
             .Reply("221 bye")
             .Expect("NOOP"),
         "step 6 of 6 (PeerScriptTest.cpp:"},
        {"the client sends QUIT after the last step", PeerScript().Greet("220 ready").Expect(kHelo).Reply("250 hello"),
         "after the last step (3) the client sent «QUIT»"},
        {"a script that closes lets the client say what it likes",
         PeerScript().Greet("220 ready").Expect(kHelo).Reply("250 hello").Close(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPeer peer(c.script);
        MemoryIOHandler io(peer);
        TIdSMTP smtp;
        smtp.SetUseEhlo(false);
        smtp.SetReadTimeout(5000);
        smtp.SetIOHandler(&io);
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
        try {
            smtp.CloseConnection();  // QUIT; its reply may not be in the script
        } catch (const Exception&) {
        }
        if (*c.error == '\0')
            EXPECT_EQ(peer.Error(), "");
        else
            EXPECT_EQ(peer.Error().rfind(c.error, 0), 0u) << peer.Error();
    }
}

}  // namespace
