// The SMTP client as a connection: greeting, hello, capabilities, goodbye,
// the settings that move together, STARTTLS and implicit TLS (through a
// transport that claims TLS), AUTH LOGIN and SASL. Every dialogue is checked
// byte for byte: most against a scripted peer held in memory, the connect
// failure table and the TLS paths against the scripted loopback server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coders/TIdEncoderMIME.h"
#include "platform/TransportErrors.h"
#include "smtp/AuthOffer.h"
#include "smtp/TIdSASL.h"
#include "smtp/TIdSMTP.h"
#include "smtp/connection/TIdReplySMTP.h"
#include "support/MemoryPeer.h"
#include "support/PretendTls.h"
#include "support/ScriptedSmtpServer.h"

namespace {

// Encodes text the same way the client encodes AUTH LOGIN and SASL responses, so expected wire
// bytes can be built from plain strings instead of hand-written encodings.
std::string B64(const std::string& s) {
    TIdEncoderMIME e;
    return e.EncodeText(s);
}

// Expected hello lines built from the same local host name the client falls back on when no HELO
// name is set; tests that call SetHeloName write their expectation out by hand.
const std::string kHelo = "HELO " + TIdSMTPBase::LocalHostName();
const std::string kEhlo = "EHLO " + TIdSMTPBase::LocalHostName();

// The fixture gives a client whose transport is a MemoryIOHandler over an in-memory MemoryPeer.
// Each test scripts the peer before opening, so the replies are ready when the client reads.
// status collects every OnStatus text in order, so tests can compare the whole connect and
// disconnect sequence.
class SMTPTest : public ::testing::Test {
protected:
    SMTPTest() {
        // A safety net: a dialogue that goes wrong fails the test instead
        // of waiting for ever.
        smtp.SetReadTimeout(5000);
        // Only the text is kept; the component and status value are dropped, so the status
        // assertions compare message strings alone.
        smtp.OnStatus = [this](TIdBaseComponent*, TIdStatus, const std::string& text) { status.push_back(text); };
    }
    // Puts the transport over the peer beneath the client.
    void Attach() {
        smtp.SetIOHandler(&io);
        smtp.SetHost("127.0.0.1");
    }
    // OpenConnection runs the greeting and the hello exchange itself, so the peer must already
    // hold those replies when this is called.
    void Open() {
        Attach();
        smtp.OpenConnection();
    }
    MemoryPeer server;
    // io is built from server, which is declared just above it; members are built in declaration
    // order, so the peer exists before the transport that wraps it.
    MemoryIOHandler io{server};
    // Declared after io and server, so it is destroyed first and never outlives the transport it
    // was given.
    TIdSMTP smtp;
    std::vector<std::string> status;
};

// With EHLO off the client sends HELO and learns no capabilities. CloseConnection with no argument
// sends QUIT and reads the 221 before it disconnects.
TEST_F(SMTPTest, HostFormSettingsGreetWithHeloAndSayGoodbye) {
    smtp.SetUseEhlo(false);
    // The greeting goes out unprompted; each Answer replies to the next client command in turn.
    server.SendLine("220 mail.example ESMTP").Answer("250 hello").Answer("221 bye");
    Open();
    EXPECT_TRUE(smtp.ServerCapabilities().Empty());
    EXPECT_TRUE(smtp.IsConnected());
    smtp.CloseConnection();
    EXPECT_EQ(server.Received(), kHelo + "\r\nQUIT\r\n");
    EXPECT_EQ(status,
              (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.", "Disconnected."}));
}

TEST_F(SMTPTest, LocalHostNameIsUsable) {
    const std::string n = TIdSMTPBase::LocalHostName();
    EXPECT_FALSE(n.empty());
    EXPECT_LE(n.size(), 250u);
    EXPECT_EQ(n.find_first_of("\r\n "), std::string::npos);
}

TEST_F(SMTPTest, EhloFillsTheCapabilities) {
    server.SendLine("220 ready")
        .Answer("250-mail server greets you")
        .SendLine("250-PIPELINING")
        .SendLine("250-AUTH LOGIN PLAIN")
        .SendLine("250 SIZE 1000");
    Open();
    EXPECT_EQ(smtp.ServerCapabilities().Lines(),
              (std::vector<std::string>{"PIPELINING", "AUTH LOGIN PLAIN", "SIZE 1000"}));
    // None of the listed extensions is STARTTLS, so no TLS offer is reported.
    EXPECT_FALSE(smtp.OffersTLS());
    // Passing false closes without QUIT. That is why no 221 is scripted and the wire ends after
    // EHLO.
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\n");
}

TEST_F(SMTPTest, EndlessEhloReplyEndsTheOpenWithoutQuit) {
    std::string endless;
    // Writes twice kMaxReplyLines continuation lines and no final line, so the client reaches its
    // line cap before the reply can ever end.
    for (int i = 0; i < 2 * TIdTCPConnection::kMaxReplyLines; ++i) endless += "250-EXT" + std::to_string(i) + "\r\n";
    // Read takes the EHLO line without answering it; then the whole endless reply is sent in one
    // piece.
    server.SendLine("220 ready").Read().Send(endless);
    Attach();
    // The oversize reply aborts the open and drops the connection.
    EXPECT_THROW(smtp.OpenConnection(), EIdReplyTooLarge);
    EXPECT_FALSE(smtp.IsConnected());
    // A QUIT would have been answered by the rest of the endless reply.
    EXPECT_EQ(server.Received(), kEhlo + "\r\n");
    EXPECT_EQ(status.back(), "Disconnected.");
}

// A 502 to EHLO makes the client repeat the same name with HELO. A HELO reply carries no
// extensions, so the capability list stays empty.
TEST_F(SMTPTest, RefusedEhloFallsBackToHelo) {
    smtp.SetHeloName("client.example");
    server.SendLine("220 ready").Answer("502 command not implemented").Answer("250 ok");
    Open();
    EXPECT_TRUE(smtp.ServerCapabilities().Empty());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), "EHLO client.example\r\nHELO client.example\r\n");
}

// A CR LF inside the name would split the hello line into a second command. The client refuses
// before writing any hello, yet the wire still shows QUIT, so the session it had greeted is closed
// in the usual way.
TEST_F(SMTPTest, HeloNameWithALineBreakCannotAddACommand) {
    smtp.SetUseEhlo(false);
    smtp.SetHeloName("x\r\nMAIL FROM:<evil@example>");
    server.SendLine("220 ready").Answer("221 bye");
    Attach();
    EXPECT_THROW(smtp.OpenConnection(), EIdInvalidCommand);
    EXPECT_EQ(server.Received(), "QUIT\r\n");
}

// Every step of the connect dialogue, broken in each way a server can
// break it: what the client raises and whether it still says QUIT.
TEST(SMTPConnectFailures, EveryStepEveryFault) {
    // Refuse answers 554 and stays open. CloseAfterRefusal answers 554 and hangs up. CloseSilently
    // hangs up with no reply. Garbage is a line with no reply code. OverLong is one line of 20000
    // characters. CutLine sends a continuation line and then part of another before hanging up.
    enum Fault { Refuse, CloseAfterRefusal, CloseSilently, Garbage, OverLong, CutLine };
    struct Case {
        int step;  // 0 greeting, 1 EHLO, 2 HELO
        Fault fault;
        const char* error;  // class name expected
        // Whether the string QUIT CR LF must appear anywhere on the wire.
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
    // Each case builds its own server and client, so nothing left over from one case can reach the
    // next.
    for (const Case& c : cases) {
        // The fault is printed as its enum ordinal, in declaration order starting from 0 for
        // Refuse.
        SCOPED_TRACE("step " + std::to_string(c.step) + " fault " + std::to_string(c.fault));
        ScriptedSmtpServer server;
        // With read true the server first takes the client's EHLO or HELO line, so the fault
        // becomes the reply to that command. At step 0 there is no command to read, so the fault
        // takes the place of the greeting.
        auto fault = [&](bool read) {
            if (read) server.Read();
            switch (c.fault) {
                case Refuse:
                    server.SendLine("554 5.7.1 no service");
                    break;
                case CloseAfterRefusal:
                    server.SendAndClose("554 no service\r\n");
                    break;
                case CloseSilently:
                    server.Close();
                    break;
                case Garbage:
                    server.SendLine("xyz what");
                    break;
                case OverLong:
                    server.SendLine("250 " + std::string(20000, 'x'));
                    break;
                case CutLine:
                    server.SendAndClose("250-first\r\n25");
                    break;
            }
        };
        if (c.step == 0) {
            fault(false);
        } else {
            server.SendLine("220 ready");
            if (c.step == 1) {
                fault(true);
            } else {
                // To reach HELO, EHLO is refused with 502 so that the client falls back. The fault
                // then answers the HELO.
                server.Answer("502 no EHLO");
                fault(true);
            }
        }
        // This is the only case meant to succeed: the HELO that follows the refused EHLO is
        // accepted, so the open completes.
        if (c.step == 1 && c.fault == Refuse) {
            server.Answer("250 ok");
        }
        // A 221 is always scripted in case QUIT comes. Whether QUIT was actually sent is judged
        // from the wire, not from this reply.
        server.Answer("221 bye");
        server.Start();

        TIdSMTP smtp;
        smtp.SetReadTimeout(5000);
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        std::string raised;
        try {
            smtp.OpenConnection();
        } catch (const Exception& e) {
            raised = e.ClassName();
            // A refusal's message is the reply text without the codes. For example, "554 5.7.1 no
            // service" yields "no service\r\n", with both the basic and the enhanced code
            // stripped.
            if (raised == "EIdSMTPReplyError") {
                EXPECT_EQ(e.Message(), "no service\r\n");
            }
        }
        // A null error means the open must succeed, and the client then closes normally with QUIT.
        if (c.error) {
            EXPECT_EQ(raised, c.error);
            EXPECT_FALSE(smtp.IsConnected());
        } else {
            EXPECT_EQ(raised, "");
            smtp.CloseConnection();
        }
        const std::string wire = server.Received();
        // The wire is streamed into the failure message so a wrong QUIT expectation shows exactly
        // what was sent.
        EXPECT_EQ(wire.find("QUIT\r\n") != std::string::npos, c.quitSent) << wire;
    }
}

// A 554 greeting is not raised at once. The client sends QUIT, reads the 221 and disconnects
// first, and only then raises with the reply code and text.
TEST_F(SMTPTest, GreetingRefusedReportsTheTextAfterQuit) {
    server.SendLine("554 no service").Answer("221 bye");
    Attach();
    try {
        smtp.OpenConnection();
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "no service\r\n");
        EXPECT_EQ(e.ReplyNumber(), 554);
    }
    EXPECT_EQ(server.Received(), "QUIT\r\n");
    // Even a refused greeting reports the same four status texts as a normal session.
    EXPECT_EQ(status,
              (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.", "Disconnected."}));
}

TEST_F(SMTPTest, SilentServerAtConnectIsLeftWithoutQuit) {
    // One silent step each: the greeting, and the reply to HELO. A server
    // that stopped answering gets no QUIT and no second wait.
    struct Case {
        const char* name;
        bool greet;
    };
    // With greet false the peer never sends a greeting. With greet true it greets, takes the HELO
    // line and then stays silent.
    for (const Case c : {Case{"greeting", false}, Case{"hello", true}}) {
        SCOPED_TRACE(c.name);
        MemoryPeer silent;
        if (c.greet) silent.SendLine("220 ready").Read();
        MemoryIOHandler io(silent);
        TIdSMTP client;
        client.SetIOHandler(&io);
        client.SetUseEhlo(false);
        // A short timeout keeps each stalled read brief; 200 ms is far below the fixture's 5000.
        client.SetReadTimeout(200);
        client.SetHost("127.0.0.1");
        EXPECT_THROW(client.OpenConnection(), EIdReadTimeout);
        EXPECT_FALSE(client.IsConnected());
        const std::string wire = silent.Received();
        EXPECT_EQ(wire.find("QUIT"), std::string::npos) << wire;
        // Only the HELO line, or nothing at all, reaches the wire. Both stay free of QUIT.
        EXPECT_EQ(wire, c.greet ? "HELO " + TIdSMTPBase::LocalHostName() + "\r\n" : "");
        // A single stall shows the client waited once and did not wait again for a QUIT reply.
        EXPECT_EQ(silent.Stalls(), 1);  // no second wait
        EXPECT_TRUE(silent.ClientClosed());
    }
}

// atNone makes LogIn succeed without any AUTH exchange. The 500 then answers QUIT: the client
// still disconnects and reports "Disconnected." before it raises.
TEST_F(SMTPTest, RefusedQuitStillClosesAndThenRaises) {
    smtp.SetUseEhlo(false);
    smtp.SetAuthType(TIdSMTPAuthenticationType::atNone);
    server.SendLine("220 ready").Answer("250 hello").Answer("500 what");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    try {
        smtp.CloseConnection();
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "what\r\n");
    }
    EXPECT_FALSE(smtp.IsConnected());
    // Compare AuthLoginWhenOffered, where a close that completes clears this flag.
    EXPECT_TRUE(smtp.Authenticated());  // kept when the close raised
    EXPECT_EQ(status.back(), "Disconnected.");
}

TEST_F(SMTPTest, ServerClosingAfterTheDialogueMeansNoQuit) {
    smtp.SetUseEhlo(false);
    // The server hangs up right after answering HELO. The client notices during the open, so it is
    // already disconnected, and the later CloseConnection sends nothing and reports no
    // "Disconnecting.".
    server.SendLine("220 ready").Answer("250 hello").Close();
    Open();
    EXPECT_FALSE(smtp.IsConnected());
    smtp.CloseConnection();
    EXPECT_EQ(server.Received(), kHelo + "\r\n");
    EXPECT_EQ(status, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnected."}));
}

// Defaults are port 25, EHLO on, pipelining on and atDefault. Turning EHLO off moves atSASL back
// to atDefault, because SASL depends on the AUTH offer from EHLO. Turning pipelining on switches
// EHLO back on.
TEST(SMTPSettings, MoveTogether) {
    TIdSMTP smtp;
    EXPECT_EQ(smtp.Port(), 25);
    EXPECT_TRUE(smtp.UseEhlo());
    EXPECT_TRUE(smtp.PipeLine());
    EXPECT_EQ(smtp.AuthType(), TIdSMTPAuthenticationType::atDefault);

    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    smtp.SetUseEhlo(false);
    EXPECT_EQ(smtp.AuthType(), TIdSMTPAuthenticationType::atDefault);
    EXPECT_TRUE(smtp.PipeLine());  // kept: HELO learns no extensions anyway
    smtp.SetPipeLine(true);
    EXPECT_TRUE(smtp.UseEhlo());

    try {
        // Without a transport that claims TLS, any TLS value is refused and the setting stays
        // unchanged.
        smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
        FAIL();
    } catch (const EIdTLSClientSSLIOHandlerRequred& e) {
        EXPECT_EQ(e.Message(), "SSL IOHandler is required for this setting");
    }
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utNoTLSSupport);
}

TEST(SMTPSettings, TLSValuesWithATLSCapableTransport) {
    TIdIOHandler tls;
    // PretendTls::On makes this plain handler claim TLS, which lets the client accept TLS values.
    PretendTls::On(tls);
    TIdSMTP smtp;
    smtp.SetIOHandler(&tls);
    // Implicit TLS moves the port from 25 to 465 only while the port is still at a default. A
    // hand-set 587 is kept when implicit TLS is chosen again.
    smtp.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
    EXPECT_EQ(smtp.Port(), 465);
    smtp.SetUseTLS(TIdUseTLS::utNoTLSSupport);
    EXPECT_EQ(smtp.Port(), 25);
    smtp.SetPort(587);
    smtp.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
    EXPECT_EQ(smtp.Port(), 587);

    smtp.SetUseEhlo(false);
    // Explicit TLS forces EHLO on. Turning EHLO off again drops TLS back to none, and after that
    // switch-off pipelining is off as well.
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    EXPECT_TRUE(smtp.UseEhlo());  // explicit TLS needs EHLO
    smtp.SetUseEhlo(false);
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utNoTLSSupport);
    EXPECT_FALSE(smtp.PipeLine());

    // A transport that cannot encrypt turns TLS off when installed.
    smtp.SetUseTLS(TIdUseTLS::utUseRequireTLS);
    TIdIOHandler plain;
    smtp.SetIOHandler(&plain);
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utNoTLSSupport);
    smtp.SetIOHandler(nullptr);

    // While loading a stored form the value is kept until Loaded().
    smtp.SetLoading(true);
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utUseExplicitTLS);
    smtp.Loaded();
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utNoTLSSupport);
}

// The default value is already utNoTLSSupport, so even setting the current value while connected
// raises.
TEST_F(SMTPTest, UseTLSCannotChangeWhileConnected) {
    smtp.SetUseEhlo(false);
    server.SendLine("220 ready").Answer("250 hello");
    Open();
    try {
        smtp.SetUseTLS(TIdUseTLS::utNoTLSSupport);
        FAIL();
    } catch (const EIdTLSClientCanNotSetWhileConnected& e) {
        EXPECT_EQ(e.Message(), "This value can not be set while the client is connected.");
    }
    smtp.CloseConnection(false);
}

// STARTTLS through a transport whose chain is a TCP connection to the
// loopback server and a step that pretends to encrypt.
class StartTLSTest : public ::testing::Test {
protected:
    StartTLSTest() {
        smtp.SetReadTimeout(5000);
        smtp.OnStatus = [this](TIdBaseComponent*, TIdStatus, const std::string& text) { status.push_back(text); };
        // Member initializers run before the constructor body, so pretend has already made tls
        // claim TLS when it is installed here. Later SetUseTLS calls in the tests therefore accept
        // TLS values.
        smtp.SetIOHandler(&tls);
        smtp.SetAuthType(TIdSMTPAuthenticationType::atNone);
    }
    // The server starts only when the test opens, after the test body has finished scripting it.
    void Open() {
        server.Start();
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        smtp.OpenConnection();
    }
    ScriptedSmtpServer server;
    TIdSMTP smtp;
    std::vector<std::string> status;
    // Scripts the greeting and a two-line EHLO reply whose only extension is either STARTTLS or a
    // SIZE line.
    void Greet(bool offered) {
        server.SendLine("220 ready").Answer("250-mx").SendLine(offered ? "250 STARTTLS" : "250 SIZE 10");
    }
    TIdIOHandler tls;
    std::shared_ptr<PretendTls> pretend = PretendTls::On(tls);
};

// After the 220 to STARTTLS, the handshake runs on the existing chain and EHLO is sent again. Its
// reply replaces the capabilities learned before the upgrade.
TEST_F(StartTLSTest, UpgradesAndSaysHelloAgain) {
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    Greet(true);
    server.Answer("220 go ahead").Answer("250-mx").SendLine("250 AUTH LOGIN");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    EXPECT_EQ(pretend->events, (std::vector<std::string>{"handshake on the running chain"}));
    EXPECT_EQ(smtp.ServerCapabilities().Lines(), (std::vector<std::string>{"AUTH LOGIN"}));
    // PassThrough false means the transport now encrypts instead of passing bytes straight
    // through.
    EXPECT_FALSE(tls.PassThrough());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\nSTARTTLS\r\n" + kEhlo + "\r\n");
}

// With no OnTLSNotAvailable handler, explicit TLS that is not offered carries on in clear without
// raising. The table below shows a handler that answers stop making the same case raise.
TEST_F(StartTLSTest, NotOfferedWithoutHandlerGoesOnInClear) {
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    Greet(false);
    Open();
    EXPECT_TRUE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\n");
}

TEST_F(StartTLSTest, FailureTable) {
    struct Case {
        TIdUseTLS use;
        bool offered;
        const char* starttlsReply;  // null: not sent
        bool failHandshake;
        // One lambda serves all three TLS events; cont set to true means carry on in clear.
        int handler;  // -1 none, 0 handler says stop, 1 handler says continue
        const char* error;
        const char* message;
    } cases[] = {
        {TIdUseTLS::utUseExplicitTLS, false, nullptr, false, 0, "EIdTLSClientTLSNotAvailable",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseExplicitTLS, false, nullptr, false, 1, nullptr, nullptr},
        {TIdUseTLS::utUseRequireTLS, false, nullptr, false, 1, "EIdTLSClientTLSNotAvailable",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseExplicitTLS, true, "454 TLS not available", false, -1, "EIdTLSClientTLSNotAvailable",
         "Start SSL negotiation command failed."},
        {TIdUseTLS::utUseExplicitTLS, true, "454 TLS not available", false, 0, "EIdTLSClientTLSNotAvailable",
         "Start SSL negotiation command failed."},
        {TIdUseTLS::utUseExplicitTLS, true, "454 TLS not available", false, 1, nullptr, nullptr},
        {TIdUseTLS::utUseRequireTLS, true, "454 TLS not available", false, 1, "EIdTLSClientTLSNotAvailable",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseExplicitTLS, true, "220 go", true, -1, "EIdTLSClientTLSHandShakeFailed",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseRequireTLS, true, "220 go", true, 1, "EIdTLSClientTLSHandShakeFailed",
         "SSL is not available on this server."},
        // A failed handshake has closed the connection (as a real TLS step
        // does): going on in clear finds no connection.
        {TIdUseTLS::utUseExplicitTLS, true, "220 go", true, 1, "EIdClosedSocket", "Socket is closed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.starttlsReply ? c.starttlsReply : "not offered") + " handler " +
                     std::to_string(c.handler));
        ScriptedSmtpServer server;
        TIdIOHandler tls;
        PretendTls::On(tls)->failHandshake = c.failHandshake;
        TIdSMTP smtp;
        smtp.SetReadTimeout(5000);
        smtp.SetIOHandler(&tls);
        smtp.SetAuthType(TIdSMTPAuthenticationType::atNone);
        smtp.SetUseTLS(c.use);
        // Counts handler calls across all three events.
        int fired = 0;
        if (c.handler >= 0) {
            auto h = [&](TIdBaseComponent*, bool& cont) {
                ++fired;
                cont = c.handler == 1;
            };
            smtp.OnTLSNotAvailable = h;
            smtp.OnTLSCommandRefused = h;
            smtp.OnTLSHandshakeError = h;
        }
        server.SendLine("220 ready").Answer("250-mx").SendLine(c.offered ? "250 STARTTLS" : "250 SIZE 10");
        if (c.starttlsReply) server.Answer(c.starttlsReply);
        // EHLO is sent again only after a successful upgrade, so its reply is scripted only for a
        // 220 in a case that is not expected to raise.
        if (c.starttlsReply && std::string(c.starttlsReply).rfind("220", 0) == 0 && !c.error)
            server.Answer("250 mx again");
        server.Answer("221 bye");
        server.Start();
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        // The open sits outside the try block. STARTTLS and its failures happen in LogIn, which is
        // where the expected errors must surface.
        smtp.OpenConnection();
        std::string raised, message;
        try {
            smtp.LogIn();
        } catch (const Exception& e) {
            raised = e.ClassName();
            message = e.Message();
        }
        if (c.error) {
            EXPECT_EQ(raised, c.error);
            EXPECT_EQ(message, c.message);
            // Every raising path leaves the client disconnected and unauthenticated.
            EXPECT_FALSE(smtp.IsConnected());
            EXPECT_FALSE(smtp.Authenticated());
        } else {
            EXPECT_EQ(raised, "");
            EXPECT_TRUE(smtp.Authenticated());
            smtp.CloseConnection();
        }
        // Required TLS never asks the handlers, even when they would say carry on. It always
        // raises.
        if (c.use == TIdUseTLS::utUseRequireTLS) {
            EXPECT_EQ(fired, 0);
        }
        std::string wire = server.Received();
        // Every path with a connection left says goodbye.
        EXPECT_EQ(wire.find("QUIT\r\n") != std::string::npos, !c.failHandshake) << wire;
        EXPECT_EQ(wire.find("STARTTLS") != std::string::npos, c.offered) << wire;
    }
}

// Implicit TLS moves to port 465 and handshakes at connect. Even though STARTTLS is offered, LogIn
// does not send it.
TEST_F(StartTLSTest, ImplicitTLSEncryptsFromTheConnect) {
    smtp.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
    EXPECT_EQ(smtp.Port(), 465);
    server.SendLine("220 ready").Answer("250-mx").SendLine("250 STARTTLS");
    Open();
    EXPECT_EQ(pretend->events, (std::vector<std::string>{"handshake at connect"}));
    EXPECT_FALSE(tls.PassThrough());
    EXPECT_TRUE(smtp.LogIn());  // already encrypted: no STARTTLS
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\n");
}

// The TLS value defaults to none, so an offered STARTTLS is ignored and the capable transport
// stays pass-through.
TEST_F(StartTLSTest, NoTLSValueLeavesACapableTransportPlain) {
    Greet(true);
    Open();
    EXPECT_TRUE(pretend->events.empty());
    EXPECT_TRUE(tls.PassThrough());
    EXPECT_TRUE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\n");
}

// LOGIN is picked from the offer. Each 334 prompt is answered with one encoded line: the username
// first, then the password.
TEST_F(SMTPTest, AuthLoginWhenOffered) {
    smtp.SetUsername("user@example");
    smtp.SetPassword("s3cret");
    server.SendLine("220 ready")
        .Answer("250-mx")
        .SendLine("250 AUTH PLAIN LOGIN")
        .Answer("334 VXNlcm5hbWU6")
        .Answer("334 UGFzc3dvcmQ6")
        .Answer("235 2.7.0 Authentication successful")
        .Answer("221 bye");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    EXPECT_TRUE(smtp.Authenticated());
    // Once authenticated, LogIn returns true again without sending anything. A close that
    // completes with QUIT then clears the flag.
    EXPECT_TRUE(smtp.LogIn());  // remembered: nothing sent
    smtp.CloseConnection();
    EXPECT_FALSE(smtp.Authenticated());
    EXPECT_EQ(server.Received(),
              kEhlo + "\r\nAUTH LOGIN\r\n" + B64("user@example") + "\r\n" + B64("s3cret") + "\r\nQUIT\r\n");
}

// In each case LogIn writes nothing past the hello. The offer lacks LOGIN, or the username is
// empty, or HELO was used so nothing is offered, or atNone skips AUTH. Only atNone reports
// success.
TEST_F(SMTPTest, LoginSendsNothingWhenItCannot) {
    struct Case {
        bool ehlo;
        const char* offer;
        const char* user;
        TIdSMTPAuthenticationType type;
        bool authenticated;
    } cases[] = {
        {true, "250 AUTH PLAIN", "u", TIdSMTPAuthenticationType::atDefault, false},
        {true, "250 AUTH LOGIN", "", TIdSMTPAuthenticationType::atDefault, false},
        {false, nullptr, "u", TIdSMTPAuthenticationType::atDefault, false},
        {true, "250 AUTH LOGIN", "u", TIdSMTPAuthenticationType::atNone, true},
    };
    for (const Case& c : cases) {
        ScriptedSmtpServer server;
        TIdSMTP smtp;
        smtp.SetReadTimeout(5000);
        smtp.SetUseEhlo(c.ehlo);
        smtp.SetUsername(c.user);
        smtp.SetAuthType(c.type);
        server.SendLine("220 ready");
        if (c.ehlo) {
            server.Answer("250-mx").SendLine(c.offer);
        } else {
            server.Answer("250 hello");
        }
        server.Start();
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        smtp.OpenConnection();
        EXPECT_EQ(smtp.LogIn(), c.authenticated);
        smtp.CloseConnection(false);
        EXPECT_EQ(server.Received(), (c.ehlo ? kEhlo : kHelo) + "\r\n");
    }
}

// The AUTH=LOGIN form of the offer is recognised as well. The 535 refusal raises with its text,
// and the enhanced code 5.7.8 is available separately.
TEST_F(SMTPTest, RefusedPasswordRaises) {
    smtp.SetUsername("u");
    smtp.SetPassword("wrong");
    server.SendLine("220 ready")
        .Answer("250-mx")
        .SendLine("250 AUTH=LOGIN")
        .Answer("334 VXNlcm5hbWU6")
        .Answer("334 UGFzc3dvcmQ6")
        .Answer("535 5.7.8 Authentication credentials invalid");
    Open();
    try {
        smtp.LogIn();
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "Authentication credentials invalid\r\n");
        EXPECT_EQ(e.ReplyEnhancedCode().ReplyAsStr(), "5.7.8");
    }
    EXPECT_FALSE(smtp.Authenticated());
    smtp.CloseConnection(false);
}

// An offered AUTH is not enough with atSASL: an empty mechanism list raises before anything is
// sent.
TEST_F(SMTPTest, SASLWithoutMechanisms) {
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    server.SendLine("220 ready").Answer("250-mx").SendLine("250 AUTH LOGIN");
    Open();
    try {
        smtp.LogIn();
        FAIL();
    } catch (const EIdSASLMechNeeded& e) {
        EXPECT_STREQ(e.ClassName(), "EIdSASLMechNeeded");
        EXPECT_EQ(e.Message(), "Need SASL mechanisms to login with it!!");
    }
    smtp.CloseConnection(false);
}

// A mechanism of the tests only: answers each challenge with a scripted
// response and records what it was asked.
class ScriptMechanism : public TIdSASL {
public:
    ScriptMechanism(std::string name, std::vector<std::string> responses)
        : name_(std::move(name)), responses_(std::move(responses)) {}
    std::string MechanismName() const override { return name_; }
    std::string BeginExchange(const std::string& challenge) override { return Next(challenge); }
    std::string ContinueExchange(const std::string& challenge) override { return Next(challenge); }
    void EndExchange() override { ++ended; }
    std::vector<std::string> challenges;
    int ended = 0;

private:
    std::string Next(const std::string& challenge) {
        challenges.push_back(challenge);
        return next_ < responses_.size() ? responses_[next_++] : std::string();
    }
    std::string name_;
    std::vector<std::string> responses_;
    std::size_t next_ = 0;
};

// Mechanisms are tried from the last list entry backwards. XSECOND comes first and is tried once
// despite being listed twice. Its refusal leads on to XFIRST, and XNONE is skipped because the
// server never offered it.
TEST_F(SMTPTest, SASLTriesOfferedMechanismsFromTheLastEntry) {
    ScriptMechanism first("XFIRST", {"r1", "r2"});
    ScriptMechanism second("XSECOND", {"bad"});
    ScriptMechanism unoffered("XNONE", {});
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    smtp.SASLMechanisms().Add(&first);
    smtp.SASLMechanisms().Add(&unoffered);
    smtp.SASLMechanisms().Add(&second);
    smtp.SASLMechanisms().Add(&second);  // listed twice, tried once
    server.SendLine("220 ready")
        .Answer("250-mx")
        .SendLine("250 AUTH XFIRST XSECOND")
        // XSECOND first (last entry), refused after its response.
        .Answer("334 " + B64("who?"))
        .Answer("535 no")
        // Then XFIRST: two challenges, then success.
        .Answer("334 " + B64("c1"))
        .Answer("334-" + B64("c2").substr(0, 2))
        .SendLine("334 " + B64("c2").substr(2))
        .Answer("235 ok");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(second.challenges, (std::vector<std::string>{"who?"}));
    // EndExchange is called once for each tried mechanism, whether the server refused it or
    // accepted it.
    EXPECT_EQ(second.ended, 1);
    // A challenge spread over two lines is joined with CR LF before decoding.
    ASSERT_EQ(first.challenges.size(), 2u);
    EXPECT_EQ(first.challenges[0], "c1");
    EXPECT_EQ(first.ended, 1);
    EXPECT_TRUE(unoffered.challenges.empty());
    EXPECT_EQ(server.Received(), kEhlo + "\r\nAUTH XSECOND\r\n" + B64("bad") + "\r\nAUTH XFIRST\r\n" + B64("r1") +
                                     "\r\n" + B64("r2") + "\r\n");
}

// The server sends one challenge to AUTH and then kMaxSASLRounds more. The mechanism answers the
// first kMaxSASLRounds. When one more challenge arrives, the client sends "*" to cancel, reads the
// 501 and raises.
TEST_F(SMTPTest, SASLServerThatNeverStopsChallengingIsCutOff) {
    // Five spare responses, so running out of script cannot end the exchange before the round cap
    // does.
    ScriptMechanism m("XLOOP", std::vector<std::string>(TIdSASLEntries::kMaxSASLRounds + 5, "r"));
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    smtp.SASLMechanisms().Add(&m);
    server.SendLine("220 ready").Answer("250-mx").SendLine("250 AUTH XLOOP").Answer("334 " + B64("more"));
    for (int i = 0; i < TIdSASLEntries::kMaxSASLRounds; ++i) server.Answer("334 " + B64("more"));
    server.Answer("501 5.7.0 cancelled").Answer("221 bye");
    Open();
    try {
        smtp.LogIn();
        FAIL();
    } catch (const EIdSASLTooManyRounds& e) {
        EXPECT_STREQ(e.ClassName(), "EIdSASLTooManyRounds");
        // The message must state the round count as text.
        EXPECT_NE(e.Message().find("50 responses"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(smtp.Authenticated());
    EXPECT_EQ(m.ended, 1);
    EXPECT_EQ(m.challenges.size(), static_cast<std::size_t>(TIdSASLEntries::kMaxSASLRounds));
    // The cancel was answered, so the connection is still in step.
    EXPECT_EQ(smtp.LastReply().Code(), "501");
    smtp.CloseConnection();
    std::string expected = kEhlo + "\r\nAUTH XLOOP\r\n";
    for (int i = 0; i < TIdSASLEntries::kMaxSASLRounds; ++i) expected += B64("r") + "\r\n";
    EXPECT_EQ(server.Received(), expected + "*\r\nQUIT\r\n");
}

// A 235 straight after AUTH ends the exchange before any challenge, so the mechanism is never
// asked. The second client uses HELO, gets no offer, returns false and writes nothing past its
// hello.
TEST_F(SMTPTest, SASLImmediateSuccessAndNothingOffered) {
    ScriptMechanism m("XQUICK", {});
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    smtp.SASLMechanisms().Add(&m);
    server.SendLine("220 ready").Answer("250-mx").SendLine("250 AUTH XQUICK").Answer("235 fine");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    EXPECT_TRUE(m.challenges.empty());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\nAUTH XQUICK\r\n");

    ScriptedSmtpServer other;
    TIdSMTP helo;
    helo.SetUseEhlo(false);
    helo.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    helo.SASLMechanisms().Add(&m);
    other.SendLine("220 ready").Answer("250 hi");
    other.Start();
    helo.SetHost("127.0.0.1");
    helo.SetPort(other.Port());
    helo.OpenConnection();
    EXPECT_FALSE(helo.LogIn());  // HELO: nothing offered, nothing sent
    helo.CloseConnection(false);
    EXPECT_EQ(other.Received(), kHelo + "\r\n");
}

// Lines match when they begin with AUTH, in any case, followed by a space or "=". Names are split
// on runs of spaces or "=", upper-cased, and repeated names kept once. So the two AUTH lines in
// the first case give LOGIN and PLAIN. AUTHX does not match. An empty list gives an empty result,
// and only a null list gives null.
TEST(ParseAuthOffer, Table) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> names;
    } cases[] = {
        {{"SIZE 1000", "auth=login", "AUTH LOGIN PLAIN"}, {"LOGIN", "PLAIN"}},
        {{"AUTH"}, {}},
        {{"AUTHX LOGIN"}, {}},
        {{"Auth  cram-md5   login"}, {"CRAM-MD5", "LOGIN"}},
        {{"AUTH=LOGIN=PLAIN"}, {"LOGIN", "PLAIN"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        TStringList l;
        for (const auto& s : c.lines) l.Add(s);
        auto r = ParseAuthOffer(&l, "AUTH");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Lines(), c.names);
    }
    EXPECT_EQ(ParseAuthOffer(nullptr, "AUTH"), nullptr);
}

// LiveCount counts live TIdSASL objects across the process. Lists hold pointers, and destroying a
// mechanism removes every entry that points at it, in every list, including copies made by Assign.
TEST(SASLList, ProcessWideRegistryAndFreedMechanisms) {
    const std::size_t before = TIdSASL::LiveCount();
    TIdSASLEntries entries;
    {
        auto a = std::make_unique<ScriptMechanism>("A", std::vector<std::string>{});
        ScriptMechanism b("B", {});
        EXPECT_EQ(TIdSASL::LiveCount(), before + 2);
        entries.Add(a.get());
        entries.Add(&b);
        entries.Add(a.get());
        // Adds an empty entry with no mechanism; its display name falls back to the entry's class
        // name.
        entries.Add();
        EXPECT_EQ(entries.Items(0).DisplayName(), "A");
        EXPECT_EQ(entries.Items(3).DisplayName(), "TIdSASLListEntry");
        TIdSASLEntries copy;
        copy.Assign(entries);
        // Duplicates are kept in the list itself; only a login attempt tries a mechanism once.
        EXPECT_EQ(copy.Count(), 4);
        EXPECT_EQ(copy.Items(1).SASL(), &b);
        // Both entries for A go, so each list drops from 4 entries to 2, leaving B and the empty
        // entry.
        a.reset();  // both entries of A go, in this list and in the copy
        EXPECT_EQ(entries.Count(), 2);
        EXPECT_EQ(entries.Items(0).SASL(), &b);
        EXPECT_EQ(copy.Count(), 2);
    }
    // Leaving the scope destroys b, which takes its entry with it.
    EXPECT_EQ(entries.Count(), 1);  // only the empty entry is left
    EXPECT_EQ(TIdSASL::LiveCount(), before);
    // A bad index is an error, never a stray access.
    for (int bad : {-1, 1, 1000}) {
        // Items and Delete raise for -1 and for any index at or past the count, and leave the list
        // unchanged.
        EXPECT_THROW(entries.Items(bad), EListError) << bad;
        EXPECT_THROW(entries.Delete(bad), EListError) << bad;
    }
    EXPECT_EQ(entries.Count(), 1);
    TIdSASL base;
    TStringList names;
    names.Add("");
    // The base mechanism is never offered when there is no list to check, and it answers any
    // challenge with an empty response.
    EXPECT_FALSE(base.IsOfferedBy(nullptr));
    EXPECT_EQ(base.BeginExchange("x"), "");
}

// Assign copies the connection settings, credentials, names, authentication type, tag and event
// handler from a to b.
TEST(SMTPAssign, CopiesSettings) {
    TIdSMTP a, b;
    a.SetHost("mx.example");
    a.SetPort(2525);
    a.SetUsername("u");
    a.SetPassword("p");
    a.SetMailAgent("agent");
    a.SetHeloName("me");
    a.SetAuthType(TIdSMTPAuthenticationType::atNone);
    a.SetTag(7);
    a.OnStatus = [](TIdBaseComponent*, TIdStatus, const std::string&) {};
    b.Assign(a);
    EXPECT_EQ(b.Host(), "mx.example");
    EXPECT_EQ(b.Port(), 2525);
    EXPECT_EQ(b.Username(), "u");
    EXPECT_EQ(b.Password(), "p");
    EXPECT_EQ(b.MailAgent(), "agent");
    EXPECT_EQ(b.HeloName(), "me");
    EXPECT_EQ(b.AuthType(), TIdSMTPAuthenticationType::atNone);
    EXPECT_EQ(b.Tag(), 7);
    EXPECT_TRUE(static_cast<bool>(b.OnStatus));
}

TEST_F(SMTPTest, ExpnAndVrfy) {
    smtp.SetUseEhlo(false);
    server.SendLine("220 ready")
        .Answer("250 hi")
        .Answer("250-Ann <ann@example>")
        .SendLine("250 Bob <bob@example>")
        .Answer("252 2.1.5 Cannot verify, will attempt delivery")
        .Answer("550 5.1.1 unknown");
    Open();
    smtp.ExpandMailingList("staff");
    EXPECT_EQ(smtp.LastReply().Text().Count(), 2);
    EXPECT_THROW(smtp.VerifyMailbox("someone"), EIdSMTPReplyError);  // 252 is not 250/251
    EXPECT_THROW(smtp.VerifyMailbox("nobody"), EIdSMTPReplyError);
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kHelo + "\r\nEXPN staff\r\nVRFY someone\r\nVRFY nobody\r\n");
}

}  // namespace
