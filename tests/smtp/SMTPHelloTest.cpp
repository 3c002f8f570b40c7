// The SMTP client as a connection: greeting, hello, capabilities, goodbye,
// the connect dialogue failed at every step, EXPN and VRFY. Every dialogue
// is checked byte for byte: most against a scripted peer held in memory,
// the connect failure table against the scripted loopback server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/TransportErrors.h"
#include "smtp/SMTPTestFixture.h"
#include "smtp/TIdSMTP.h"
#include "smtp/connection/TIdReplySMTP.h"
#include "support/MemoryPeer.h"
#include "support/ScriptedSmtpServer.h"

namespace {

using smtptest::kEhlo;
using smtptest::kHelo;
using smtptest::SMTPTest;

// With UseEhlo off the client greets with HELO and records no capabilities. Closing sends QUIT, so
// the status texts include "Disconnecting." between "Connected." and "Disconnected.".
TEST_F(SMTPTest, HostFormSettingsGreetWithHeloAndSayGoodbye) {
    smtp.SetUseEhlo(false);
    server.Script().Greet("220 mail.example ESMTP").Expect(kHelo).Reply("250 hello").Expect("QUIT").Reply("221 bye");
    Open();
    EXPECT_TRUE(smtp.ServerCapabilities().Empty());
    EXPECT_TRUE(smtp.IsConnected());
    smtp.CloseConnection();
    // An empty Error() is how these tests check that the client sent exactly the scripted lines,
    // in order.
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(status,
              (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.", "Disconnected."}));
}

TEST_F(SMTPTest, LocalHostNameIsUsable) {
    // kHelo and kEhlo are built from this name, so it must fit on one command line as a single
    // argument. The checks require it to be non-empty, at most 250 characters, and free of CR, LF
    // and spaces.
    const std::string n = TIdSMTPBase::LocalHostName();
    EXPECT_FALSE(n.empty());
    EXPECT_LE(n.size(), 250u);
    EXPECT_EQ(n.find_first_of("\r\n "), std::string::npos);
}

// A multiline reply continues with "250-" and ends with a "250 " line, so the client reads all
// four lines as one reply.
TEST_F(SMTPTest, EhloFillsTheCapabilities) {
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mail server greets you\r\n250-PIPELINING\r\n250-AUTH LOGIN PLAIN\r\n250 SIZE 1000");
    Open();
    // The first line of the EHLO reply, the server's greeting text, is not a capability. The other
    // three lines are kept without their "250-" or "250 " prefix.
    EXPECT_EQ(smtp.ServerCapabilities().Lines(),
              (std::vector<std::string>{"PIPELINING", "AUTH LOGIN PLAIN", "SIZE 1000"}));
    // No line names STARTTLS, so OffersTLS reports false.
    EXPECT_FALSE(smtp.OffersTLS());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

TEST_F(SMTPTest, EndlessEhloReplyEndsTheOpenWithoutQuit) {
    std::string endless;
    // Builds twice the client's reply-line limit as continuation lines, with no final "250 " line,
    // so the reply never ends within the limit.
    for (int i = 0; i < 2 * TIdTCPConnection::kMaxReplyLines; ++i) endless += "250-EXT" + std::to_string(i) + "\r\n";
    server.Script().Greet("220 ready").Expect(kEhlo).Send(endless);
    Attach();
    // The client stops reading at the limit and OpenConnection raises EIdReplyTooLarge rather than
    // waiting for the reply to end.
    EXPECT_THROW(smtp.OpenConnection(), EIdReplyTooLarge);
    // The connection is dropped without a QUIT, yet the status still ends with "Disconnected.".
    EXPECT_FALSE(smtp.IsConnected());
    // A QUIT would have been answered by the rest of the endless reply.
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(status.back(), "Disconnected.");
}

TEST_F(SMTPTest, RefusedEhloFallsBackToHelo) {
    // A set HELO name replaces LocalHostName in both the EHLO and the fallback HELO line.
    smtp.SetHeloName("client.example");
    server.Script()
        .Greet("220 ready")
        .Expect("EHLO client.example")
        .Reply("502 command not implemented")
        .Expect("HELO client.example")
        .Reply("250 ok");
    // The 502 to EHLO is not an error: the client retries with HELO, and the HELO reply carries no
    // capabilities.
    Open();
    EXPECT_TRUE(smtp.ServerCapabilities().Empty());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

TEST_F(SMTPTest, HeloNameWithALineBreakCannotAddACommand) {
    smtp.SetUseEhlo(false);
    // The name carries a CR LF and a second command.
    smtp.SetHeloName("x\r\nMAIL FROM:<evil@example>");
    server.Script().Greet("220 ready").Expect("QUIT").Reply("221 bye");
    Attach();
    // The client raises EIdInvalidCommand instead of writing the hello line. It still says QUIT,
    // which is the only line the script accepts after the greeting.
    EXPECT_THROW(smtp.OpenConnection(), EIdInvalidCommand);
    EXPECT_EQ(server.Error(), "");  // QUIT only
}

// Every step of the connect dialogue, broken in each way a server can
// break it: what the client raises and whether it still says QUIT.
TEST(SMTPConnectFailures, EveryStepEveryFault) {
    // Refuse sends a 554 and keeps the connection. CloseAfterRefusal sends a 554 and closes.
    // CloseSilently closes with no reply. Garbage sends a line without a reply code. OverLong
    // sends a 250 line of 20004 characters. CutLine closes in the middle of a multiline reply.
    enum Fault { Refuse, CloseAfterRefusal, CloseSilently, Garbage, OverLong, CutLine };
    struct Case {
        int step;  // 0 greeting, 1 EHLO, 2 HELO
        Fault fault;
        const char* error;  // class name expected
        // Whether "QUIT\r\n" must appear in what the server received.
        bool quitSent;
    } cases[] = {
        {0, Refuse, "EIdSMTPReplyError", true},
        {0, CloseAfterRefusal, "EIdSMTPReplyError", false},
        {0, CloseSilently, "EIdConnClosedGracefully", false},
        {0, Garbage, "EIdException", true},
        {0, OverLong, "EIdReadLnMaxLineLengthExceeded", true},
        {0, CutLine, "EIdConnClosedGracefully", false},
        {1, Refuse, nullptr, true},  // EHLO refused: HELO follows (accepted below)
        {1, CloseSilently, "EIdConnClosedGracefully", false},
        {1, Garbage, "EIdException", true},
        {1, CutLine, "EIdConnClosedGracefully", false},
        {2, Refuse, "EIdSMTPReplyError", true},
        {2, CloseAfterRefusal, "EIdSMTPReplyError", false},
        {2, CloseSilently, "EIdConnClosedGracefully", false},
        {2, OverLong, "EIdReadLnMaxLineLengthExceeded", true},
    };
    // Each case gets its own server and client, so nothing carries from one row to the next.
    for (const Case& c : cases) {
        // The fault is printed as its enum number, for example 3 for Garbage.
        SCOPED_TRACE("step " + std::to_string(c.step) + " fault " + std::to_string(c.fault));
        ScriptedSmtpServer server;
        // Appends the faulty answer to the script. When the client's line is given, it is expected
        // first; an empty line means the fault takes the place of the greeting.
        auto fault = [&](const std::string& line) {
            if (!line.empty()) server.Script().Expect(line);
            switch (c.fault) {
                case Refuse:
                    server.Script().SendLine("554 5.7.1 no service");
                    break;
                case CloseAfterRefusal:
                    server.Script().SendAndClose("554 no service\r\n");
                    break;
                case CloseSilently:
                    server.Script().Close();
                    break;
                case Garbage:
                    server.Script().SendLine("xyz what");
                    break;
                case OverLong:
                    server.Script().SendLine("250 " + std::string(20000, 'x'));
                    break;
                case CutLine:
                    // "25" has no line end and the server then closes, so the client hits end of
                    // stream inside a line and raises EIdConnClosedGracefully.
                    server.Script().SendAndClose("250-first\r\n25");
                    break;
            }
        };
        // Step 0 breaks the greeting. Step 1 greets normally and breaks the EHLO reply. Step 2
        // refuses EHLO with 502 so the client falls back to HELO, and then breaks the HELO reply.
        if (c.step == 0) {
            fault("");
        } else {
            server.Script().Greet("220 ready");
            if (c.step == 1) {
                fault(kEhlo);
            } else {
                server.Script().Expect(kEhlo).Reply("502 no EHLO");
                fault(kHelo);
            }
        }
        // A refused EHLO is the one row with no error, so HELO must be accepted for the open to
        // succeed.
        if (c.step == 1 && c.fault == Refuse) {
            server.Script().Expect(kHelo).Reply("250 ok");
        }
        // QUIT is scripted for every row; whether the client actually sent it is checked on the
        // wire at the end.
        server.Script().Expect("QUIT").Reply("221 bye");
        server.Start();

        TIdSMTP smtp;
        // A 5-second read time-out keeps a row that goes wrong from hanging the whole table.
        smtp.SetReadTimeout(5000);
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        std::string raised;
        try {
            smtp.OpenConnection();
        } catch (const Exception& e) {
            raised = e.ClassName();
            // Both refusal forms yield the same message. For "554 5.7.1 no service" the code and
            // the enhanced status are dropped and a line end is added, giving "no service\r\n".
            if (raised == "EIdSMTPReplyError") {
                EXPECT_EQ(e.Message(), "no service\r\n");
            }
        }
        if (c.error) {
            EXPECT_EQ(raised, c.error);
            EXPECT_FALSE(smtp.IsConnected());
        } else {
            EXPECT_EQ(raised, "");
            smtp.CloseConnection();
        }
        const std::string wire = server.Received();
        // QUIT appears exactly when the connection survived the fault (Refuse, Garbage and
        // OverLong). It is absent whenever the server had closed.
        EXPECT_EQ(wire.find("QUIT\r\n") != std::string::npos, c.quitSent) << wire;
    }
}

TEST_F(SMTPTest, GreetingRefusedReportsTheTextAfterQuit) {
    // A refused greeting still gets a QUIT. The error is raised only after that exchange, and
    // carries the text and the number 554.
    server.Script().Greet("554 no service").Expect("QUIT").Reply("221 bye");
    Attach();
    try {
        smtp.OpenConnection();
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "no service\r\n");
        EXPECT_EQ(e.ReplyNumber(), 554);
    }
    EXPECT_EQ(server.Error(), "");  // QUIT only
    // "Disconnecting." appears because a QUIT was exchanged before the error was raised.
    EXPECT_EQ(status,
              (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.", "Disconnected."}));
}

// A peer that never answers: in the "greeting" row nothing at all is scripted; in the "hello" row
// the peer greets, takes HELO, then stays silent.
TEST_F(SMTPTest, SilentServerAtConnectIsLeftWithoutQuit) {
    // One silent step each: the greeting, and the reply to HELO. A server
    // that stopped answering gets no QUIT and no second wait.
    struct Case {
        const char* name;
        bool greet;
    };
    for (const Case c : {Case{"greeting", false}, Case{"hello", true}}) {
        SCOPED_TRACE(c.name);
        MemoryPeer silent;
        if (c.greet) silent.Script().Greet("220 ready").Expect(kHelo);
        MemoryIOHandler io(silent);
        TIdSMTP client;
        client.SetIOHandler(&io);
        client.SetUseEhlo(false);
        // 200 ms keeps the expected EIdReadTimeout quick.
        client.SetReadTimeout(200);
        client.SetHost("127.0.0.1");
        EXPECT_THROW(client.OpenConnection(), EIdReadTimeout);
        EXPECT_FALSE(client.IsConnected());
        const std::string wire = silent.Received();
        EXPECT_EQ(wire.find("QUIT"), std::string::npos) << wire;
        EXPECT_EQ(silent.Error(), "");  // the hello (after a greeting), nothing more
        // Stalls() counts the reads the peer left unanswered. A count of 1 shows the client gave
        // up after its first time-out instead of waiting again, for example for a reply to QUIT.
        EXPECT_EQ(silent.Stalls(), 1);  // no second wait
        EXPECT_TRUE(silent.ClientClosed());
    }
}

TEST_F(SMTPTest, RefusedQuitStillClosesAndThenRaises) {
    smtp.SetUseEhlo(false);
    // With atNone, LogIn needs no AUTH exchange and still marks the client authenticated.
    smtp.SetAuthType(TIdSMTPAuthenticationType::atNone);
    server.Script().Greet("220 ready").Expect(kHelo).Reply("250 hello").Expect("QUIT").Reply("500 what");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    try {
        // The QUIT is answered with 500. CloseConnection still disconnects, then raises
        // EIdSMTPReplyError with "what\r\n".
        smtp.CloseConnection();
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "what\r\n");
    }
    EXPECT_FALSE(smtp.IsConnected());
    // A close that raised leaves the Authenticated flag as it was.
    EXPECT_TRUE(smtp.Authenticated());  // kept when the close raised
    EXPECT_EQ(status.back(), "Disconnected.");
}

TEST_F(SMTPTest, ServerClosingAfterTheDialogueMeansNoQuit) {
    smtp.SetUseEhlo(false);
    // The server closes right after its HELO reply, so the open succeeds but the connection is
    // already gone.
    server.Script().Greet("220 ready").Expect(kHelo).Reply("250 hello").Close();
    Open();
    EXPECT_FALSE(smtp.IsConnected());
    // Closing a connection the server already ended sends nothing, so the status has no
    // "Disconnecting.".
    smtp.CloseConnection();
    EXPECT_EQ(server.Received(), kHelo + "\r\n");  // after a close the script takes any line: no QUIT
    EXPECT_EQ(status, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnected."}));
}

TEST_F(SMTPTest, ExpnAndVrfy) {
    smtp.SetUseEhlo(false);
    server.Script()
        .Greet("220 ready")
        .Expect(kHelo)
        .Reply("250 hi")
        .Expect("EXPN staff")
        .Reply("250-Ann <ann@example>\r\n250 Bob <bob@example>")
        .Expect("VRFY someone")
        .Reply("252 2.1.5 Cannot verify, will attempt delivery")
        .Expect("VRFY nobody")
        .Reply("550 5.1.1 unknown");
    Open();
    smtp.ExpandMailingList("staff");
    // The two-line EXPN reply leaves two text lines in LastReply.
    EXPECT_EQ(smtp.LastReply().Text().Count(), 2);
    // Only 250 and 251 count as success for VRFY, so both the 252 and the 550 raise.
    EXPECT_THROW(smtp.VerifyMailbox("someone"), EIdSMTPReplyError);  // 252 is not 250/251
    EXPECT_THROW(smtp.VerifyMailbox("nobody"), EIdSMTPReplyError);
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

}  // namespace
