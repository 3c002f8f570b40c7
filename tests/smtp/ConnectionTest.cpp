// The command and reply engine: commands on the wire, reply reading,
// accepted codes, time-outs and the failure paths over a peer held in
// memory; the open and close with their status events, and a failed open,
// over a real loopback connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/connection/ReplyErrors.h"
#include "smtp/connection/TIdTCPClientCustom.h"
#include "support/MemoryPeer.h"
#include "support/ScriptedSmtpServer.h"

namespace {

// Records every OnStatus event as one string, tagged "client" when the sender is the connection
// itself and "transport" otherwise, so a test can compare the exact order of events from both
// layers.
struct Recorder {
    std::vector<std::string> lines;  // "<sender kind>: <text>"
    void Attach(TIdTCPConnection& c) {
        // The handler captures this and c by reference, so the Recorder and the connection must
        // both outlive any event raised; each test keeps them in the same scope.
        c.OnStatus = [this, &c](TIdBaseComponent* sender, TIdStatus, const std::string& text) {
            lines.push_back(std::string(sender == &c ? "client" : "transport") + ": " + text);
        };
    }
};

// Fixture that wires a client to a MemoryPeer through a MemoryIOHandler; each test scripts the
// peer, then calls Connect.
class EngineTest : public ::testing::Test {
protected:
    // Opening reads no greeting here: a test that wants an opening line read scripts it and reads
    // it itself, as ReplyWithoutEndIsCutOffAndTheConnectionClosed does with ReadReply.
    void Connect() {
        client.SetIOHandler(&io);
        client.SetHost("127.0.0.1");
        client.SetPort(25);
        client.OpenConnection();
    }
    // The members are declared in this order so that server is constructed before io takes it in
    // its initializer; swapping them would hand io a peer not yet built.
    MemoryPeer server;
    MemoryIOHandler io{server};
    TIdTCPClientCustom client;
};

// With -1 any code is accepted and returned; with an expected code, a different one raises
// EIdReplyRFCError, whose message is the reply text with CR LF line ends.
TEST_F(EngineTest, ExecuteCommandWritesTheLineAndReadsTheWholeReply) {
    server.Script().Expect("NOOP").Reply("250-first\r\n250-second\r\n250 last").Expect("VRFY x").Reply("501 bad");
    Connect();
    EXPECT_EQ(client.ExecuteCommand("NOOP", -1), 250);
    EXPECT_EQ(client.LastReply().Code(), "250");
    // The code and its separator are stripped from each line, so "250-first" keeps only "first".
    EXPECT_EQ(client.LastReply().Text().Lines(), (std::vector<std::string>{"first", "second", "last"}));
    try {
        client.ExecuteCommand("VRFY x", 250);
        FAIL();
    } catch (const EIdReplyRFCError& e) {
        EXPECT_EQ(e.Message(), "bad\r\n");
        EXPECT_EQ(e.ReplyNumber(), 501);
    }
    // The refused reply stays readable.
    EXPECT_EQ(client.LastReply().Code(), "501");
    client.CloseConnection();
    EXPECT_EQ(server.Error(), "");
}

// An accepted-code list passes any code in it, an empty list accepts every code, and a code
// outside a non-empty list raises.
TEST_F(EngineTest, AcceptedCodeLists) {
    server.Script().Expect("A").Reply("251 forwarded").Expect("B").Reply("252 maybe").Expect("C").Reply("252 maybe");
    Connect();
    EXPECT_EQ(client.ExecuteCommand("A", TIdReplyCodes{250, 251}), 251);
    EXPECT_EQ(client.ExecuteCommand("B", TIdReplyCodes{}), 252);
    EXPECT_THROW(client.ExecuteCommand("C", TIdReplyCodes{250, 251}), EIdReplyRFCError);
}

// Blank and whitespace-only lines before the code are skipped, and the first real line is trimmed,
// so "  250 OK  " reads as code 250 with the text "OK".
TEST_F(EngineTest, BlankLinesBeforeAReplyAreSkippedAndTheFirstLineTrimmed) {
    server.Script().Expect("NOOP").Send("\r\n  \r\n\t\r\n  250 OK  \r\n");
    Connect();
    EXPECT_EQ(client.ExecuteCommand("NOOP", 250), 250);
    EXPECT_EQ(client.LastReply().Text().Lines(), (std::vector<std::string>{"OK"}));
}

// The empty line inside the multi-line reply ends it as an empty text line, and "250 b" is left
// unread for the next ReadReply.
TEST_F(EngineTest, ShortContinuationLineEndsTheReply) {
    server.Script().Expect("NOOP").Send("250-a\r\n\r\n250 b\r\n");
    Connect();
    client.ExecuteCommand("NOOP", -1);
    EXPECT_EQ(client.LastReply().Text().Lines(), (std::vector<std::string>{"a", ""}));
    // The rest is the next reply.
    client.ReadReply(250);
    EXPECT_EQ(client.LastReply().Text().Lines(), (std::vector<std::string>{"b"}));
}

// The first three characters are taken as the code; "abc" is not a number, so the error quotes it
// and LastReply is left with no code.
TEST_F(EngineTest, GarbageCodeRaisesAndLeavesTheReplyEmpty) {
    server.Script().Expect("NOOP").Reply("abc text");
    Connect();
    try {
        client.ExecuteCommand("NOOP", -1);
        FAIL();
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "Reply Code is not valid: abc");
    }
    EXPECT_EQ(client.LastReply().Code(), "");
}

// CR or LF embedded, trailing or leading each raises EIdInvalidCommand before anything is written;
// the peer scripted only NOOP and reports no error, so none of these reached it.
TEST_F(EngineTest, CommandWithALineBreakIsRefusedBeforeAnythingIsSent) {
    server.Script().Expect("NOOP").Reply("250 ok");
    Connect();
    for (const char* bad : {"RCPT TO:<a@b>\r\nDATA", "X\n", "\rY", "MAIL FROM: <a@b>\r\n"}) {
        try {
            client.ExecuteCommand(bad, -1);
            ADD_FAILURE() << bad;
        } catch (const EIdInvalidCommand& e) {
            EXPECT_STREQ(e.ClassName(), "EIdInvalidCommand");
            EXPECT_NE(e.Message().find("CR or LF"), std::string::npos);
        }
    }
    client.ExecuteCommand("NOOP", 250);
    client.CloseConnection();
    EXPECT_EQ(server.Error(), "");  // NOOP only
}

// The time-out set before Connect is still read back afterwards, and the single unanswered wait
// counts as one stall.
TEST_F(EngineTest, ReadTimeoutRaisesInsteadOfSkippingEmptyLinesForEver) {
    server.Script().Expect("NOOP");  // and no reply
    client.SetReadTimeout(150);
    Connect();
    EXPECT_EQ(client.ReadTimeout(), 150);
    try {
        client.ExecuteCommand("NOOP", -1);
        FAIL();
    } catch (const EIdReadTimeout& e) {
        EXPECT_STREQ(e.ClassName(), "EIdReadTimeout");
        EXPECT_EQ(e.Message(), "Read timed out.");
    }
    EXPECT_EQ(server.Stalls(), 1);  // one wait, not one per empty line
}

// A reply cut off after its first continuation line times out the same way, with one stall.
TEST_F(EngineTest, ReadTimeoutInTheMiddleOfAReply) {
    server.Script().Expect("NOOP").Send("250-first\r\n");  // and the rest never comes
    client.SetReadTimeout(150);
    Connect();
    EXPECT_THROW(client.ExecuteCommand("NOOP", -1), EIdReadTimeout);
    EXPECT_EQ(server.Stalls(), 1);
}

// The recorder is attached after the open, so the only event it sees is the transport's
// Disconnected when the peer closes mid-line.
TEST_F(EngineTest, ServerClosingMidReply) {
    server.Script().Expect("NOOP").Send("250-first\r\n250-sec").Close();
    Connect();
    Recorder rec;
    rec.Attach(client);
    EXPECT_THROW(client.ExecuteCommand("NOOP", -1), EIdConnClosedGracefully);
    EXPECT_FALSE(client.IsConnected());
    client.CloseConnection();  // nothing left to close: no further events
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"transport: Disconnected."}));
}

// A server that never ends its reply (endless continuation lines, lines
// long enough to pass the byte bound, or blank lines only) is cut off with
// EIdReplyTooLarge and the connection is closed, so that the rest of the
// reply can never be taken as the answer to a later command.
TEST(Engine, ReplyWithoutEndIsCutOffAndTheConnectionClosed) {
    // The loop runs from 0 to kMaxReplyLines inclusive, one continuation line more than the line
    // bound allows.
    std::string manyLines;
    for (int i = 0; i <= TIdTCPConnection::kMaxReplyLines; ++i) manyLines += "250-x\r\n";
    std::string longLines;
    // Each line is about 16006 bytes; the loop stops once the total passes kMaxReplyBytes, so with
    // the 1048576-byte bound named below it takes about 66 lines, far below the line bound.
    const std::string wide = "250-" + std::string(16000, 'w') + "\r\n";
    while (longLines.size() <= static_cast<std::size_t>(TIdTCPConnection::kMaxReplyBytes)) longLines += wide;
    // Bare LF lines, each one blank: they are skipped like blank lines, yet they still count
    // against the byte bound.
    const std::string blankLines(static_cast<std::size_t>(TIdTCPConnection::kMaxReplyBytes) + 2, '\n');
    const struct {
        const char* name;
        // A reference to the local strings above; the cases array lives in the same scope, so it
        // cannot outlive them.
        const std::string& reply;
        const char* bound;
    } cases[] = {
        {"continuation lines", manyLines, "10000 lines"},
        {"long continuation lines", longLines, "1048576 bytes"},
        {"blank lines", blankLines, "1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPeer server;
        // "250 earlier" is read first so that LastReply holds a reply; the later checks prove the
        // cut-off clears it, and "250 end" after the flood is never read as an answer.
        server.Script().SendLine("250 earlier").Expect("NOOP").Send(c.reply).Send("250 end\r\n");
        MemoryIOHandler io(server);
        TIdTCPClientCustom client;
        client.SetIOHandler(&io);
        Recorder rec;
        rec.Attach(client);
        client.SetReadTimeout(5000);
        client.SetHost("127.0.0.1");
        client.SetPort(25);
        client.OpenConnection();
        client.ReadReply(250);
        try {
            client.ExecuteCommand("NOOP", -1);
            FAIL();
        } catch (const EIdReplyTooLarge& e) {
            EXPECT_STREQ(e.ClassName(), "EIdReplyTooLarge");
            EXPECT_NE(e.Message().find(c.bound), std::string::npos) << e.Message();
        }
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.LastReply().Code(), "");  // nothing of the earlier reply is left
        EXPECT_TRUE(client.LastReply().Text().Empty());
        EXPECT_EQ(rec.lines.back(), "client: Disconnected.");
        client.CloseConnection();  // already closed: nothing more happens
        EXPECT_EQ(rec.lines.back(), "client: Disconnected.");
    }
}

// kMaxReplyLines minus one continuation lines plus the final line gives exactly kMaxReplyLines
// lines, and they are read in full: a reply that reaches the bound exactly is allowed.
TEST_F(EngineTest, LongRepliesBelowTheBoundsAreRead) {
    std::string reply;
    for (int i = 1; i < TIdTCPConnection::kMaxReplyLines; ++i) reply += "250-line" + std::to_string(i) + "\r\n";
    reply += "250 last\r\n";
    server.Script().Expect("NOOP").Send(reply);
    Connect();
    EXPECT_EQ(client.ExecuteCommand("NOOP", 250), 250);
    ASSERT_EQ(client.LastReply().Text().Count(), TIdTCPConnection::kMaxReplyLines);
    EXPECT_EQ(client.LastReply().Text()[0], "line1");
    EXPECT_EQ(client.LastReply().Text()[TIdTCPConnection::kMaxReplyLines - 1], "last");
}

TEST(Engine, OpenAndCloseReportStatusInOrder) {
    ScriptedSmtpServer server;
    TIdTCPClientCustom client;
    Recorder rec;
    rec.Attach(client);
    int connected = 0, disconnected = 0;
    client.OnConnected = [&](TIdBaseComponent*) { ++connected; };
    client.OnDisconnected = [&](TIdBaseComponent*) { ++disconnected; };
    server.Start();
    client.SetHost("localhost");
    client.SetPort(server.Port());
    client.OpenConnection();
    EXPECT_TRUE(client.IsConnected());
    client.CloseConnection();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"transport: Resolving hostname localhost.",
                                                   "transport: Connecting to 127.0.0.1.", "client: Connected.",
                                                   "client: Disconnecting.", "client: Disconnected."}));
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(disconnected, 1);
    // The transport object is kept for the next open.
    EXPECT_NE(client.IOHandler(), nullptr);
}

// A second open raises EIdAlreadyConnected; on a fresh client the host is checked before the port,
// and neither failed check creates a transport.
TEST_F(EngineTest, OpeningTwiceAndMissingSettings) {
    Connect();
    EXPECT_THROW(client.OpenConnection(), EIdAlreadyConnected);
    TIdTCPClientCustom other;
    try {
        other.OpenConnection();
        FAIL();
    } catch (const EIdHostRequired& e) {
        EXPECT_EQ(e.Message(), "No host to connect to: set Host to the server's name or address.");
    }
    other.SetHost("127.0.0.1");
    try {
        other.OpenConnection();
        FAIL();
    } catch (const EIdPortRequired& e) {
        EXPECT_EQ(e.Message(), "No port to connect to: set Port to the server's TCP port (1 to 65535).");
    }
    EXPECT_EQ(other.IOHandler(), nullptr);
}

// With no transport the client is not connected, commands and reads raise EIdNotConnected, and a
// close raises no status event.
TEST(Engine, NoTransportMeansNotConnected) {
    TIdTCPClientCustom client;
    Recorder rec;
    rec.Attach(client);
    EXPECT_FALSE(client.IsConnected());
    try {
        client.ExecuteCommand("NOOP", -1);
        FAIL();
    } catch (const EIdNotConnected& e) {
        EXPECT_EQ(e.Message(), "Not connected.");
    }
    EXPECT_THROW(client.ReadReply(250), EIdNotConnected);
    client.CloseConnection();
    EXPECT_TRUE(rec.lines.empty());
}

// The server is built and destroyed inside the block, so its port is not expected to have a
// listener; the transport created by the open is freed when the connect fails.
TEST(Engine, FailedOpenFreesTheTransportItCreated) {
    int port;
    {
        ScriptedSmtpServer gone;
        port = gone.Port();
    }
    TIdTCPClientCustom client;
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    EXPECT_THROW(client.OpenConnection(), EIdSocketError);
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_FALSE(client.IsConnected());
}

// -25 passes the client's own check and reaches the transport, whose EIdSocketError names the
// value.
TEST(Engine, PortOutsideTheRangeIsRefusedByTheTransport) {
    TIdTCPClientCustom client;
    client.SetHost("127.0.0.1");
    client.SetPort(-25);  // the client only refuses 0
    try {
        client.OpenConnection();
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_NE(e.Message().find("-25"), std::string::npos);
    }
}

// Setters on the client reach the assigned transport, and ReadTimeout is read from it, so 11 set
// on io shows through the client.
TEST(Engine, SettingsReachAnExistingTransport) {
    TIdIOHandler io;
    TIdTCPClientCustom client;
    client.SetIOHandler(&io);
    client.SetHost("h");
    client.SetPort(2525);
    client.SetConnectTimeout(7);
    client.SetReadTimeout(9);
    EXPECT_EQ(io.Host(), "h");
    EXPECT_EQ(io.Port(), 2525);
    EXPECT_EQ(io.ConnectTimeout(), 7);
    io.SetReadTimeout(11);
    EXPECT_EQ(client.ReadTimeout(), 11);
    client.SetIOHandler(nullptr);
}

}  // namespace
