// How a session ends when the server ends it: a 421 at any step is the
// error reported, with nothing sent after it; a refusal stays the error
// when the cleanup RSET meets a closed connection; and after a wait that
// ran out, closing sends no QUIT (which would only wait once more).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"
#include "smtp/connection/ReplyErrors.h"
#include "support/MemoryPeer.h"

namespace {

const std::string kEhlo = "EHLO " + TIdSMTPBase::LocalHostName();
const std::string k421 = "421 4.3.2 Service shutting down\r\n";
const std::string kMail = "MAIL FROM: <from@example.com>";
const std::string kRcpt = "RCPT TO:<to@example.com>";

struct Result {
    std::string error;
    std::string message;
    int replyNumber = 0;
    bool connectedAfter = true;
    std::vector<std::string> received;
    std::string peerError;
};

// Opens, delivers one message to one recipient, and closes the way the
// program does (QUIT only while connected).
Result Session(MemoryPeer& server, int readTimeoutMs = 5000) {
    MemoryIOHandler io(server);
    TIdSMTP smtp;
    smtp.SetIOHandler(&io);
    smtp.SetReadTimeout(readTimeoutMs);
    smtp.SetHost("127.0.0.1");
    TIdMessage message;
    message.From().SetAddress("from@example.com");
    message.Recipients().SetListText("to@example.com");
    message.Body().Add("hello");
    Result r;
    try {
        smtp.OpenConnection();
        smtp.Deliver(message);
    } catch (const EIdSMTPReplyError& e) {
        r.error = e.ClassName();
        r.message = e.Message();
        r.replyNumber = e.ReplyNumber();
    } catch (const Exception& e) {
        r.error = e.ClassName();
        r.message = e.Message();
    }
    r.connectedAfter = smtp.IsConnected();
    if (smtp.IsConnected()) smtp.CloseConnection(true);
    r.received = server.ReceivedLines();
    r.peerError = server.Error();
    EXPECT_EQ(server.Stalls(), 0) << "the client waited after the server had ended the session";
    return r;
}

TEST(ClosingTest, A421AtAnyStepIsReportedAndNothingFollowsIt) {
    const struct Case {
        const char* step;
        int answered;  // client lines answered normally before the 421
    } cases[] = {
        {"greeting", -1}, {"EHLO", 0}, {"MAIL", 2}, {"RCPT", 3}, {"DATA", 4}, {"end of data", 5},
    };
    const std::vector<std::string> lines = {kEhlo, "RSET", kMail, kRcpt, "DATA"};
    const std::vector<std::string> replies = {"250 mx", "250 reset", "250 sender ok", "250 rcpt ok", "354 go"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        MemoryPeer server;
        if (c.answered >= 0) server.Script().Greet("220 ready");
        for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(c.answered, 0)); ++i)
            server.Script().Expect(lines[i]).Reply(replies[i]);
        if (c.answered == 5)
            server.Script().ExpectData();
        else if (c.answered >= 0)
            server.Script().Expect(lines[static_cast<std::size_t>(c.answered)]);
        server.Script().Send(k421).Close();
        const Result r = Session(server);
        EXPECT_EQ(r.error, "EIdSMTPReplyError");
        EXPECT_EQ(r.replyNumber, 421);
        EXPECT_EQ(r.message, "Service shutting down\r\n");
        EXPECT_FALSE(r.connectedAfter);
        EXPECT_EQ(r.peerError, "");
        if (c.answered == 5) {
            ASSERT_FALSE(r.received.empty());
            EXPECT_EQ(r.received.back(), ".");  // no RSET, no QUIT after the final dot
        } else {
            // The script's lines and nothing after the 421.
            EXPECT_EQ(r.received.size(), static_cast<std::size_t>(c.answered + 1));
        }
    }
}

TEST(ClosingTest, A421InsideAPipelinedBatchEndsItAtOnce) {
    MemoryPeer server;
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 PIPELINING")
        .Expect("RSET")
        .Expect(kMail)
        .Expect(kRcpt)
        .Expect("DATA")
        .Send("250 reset\r\n" + k421)
        .Close();
    const Result r = Session(server);
    EXPECT_EQ(r.replyNumber, 421);
    EXPECT_EQ(r.message, "Service shutting down\r\n");
    EXPECT_EQ(r.peerError, "");
    EXPECT_EQ(r.received.size(), 5u);  // the batch and nothing after it
}

TEST(ClosingTest, ARefusalStaysTheErrorWhenTheServerHasGone) {
    // The cleanup RSET meets a closed connection; its failure must not
    // replace the refusal.
    MemoryPeer server;
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250 mx")
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect(kRcpt)
        .Send("550 5.1.1 no such user\r\n")
        .Close();
    const Result r = Session(server);
    EXPECT_EQ(r.error, "EIdSMTPReplyError");
    EXPECT_EQ(r.replyNumber, 550);
    EXPECT_EQ(r.message, "no such user\r\n");
    EXPECT_EQ(r.peerError, "");
}

TEST(ClosingTest, AfterAReadTimeOutClosingSendsNoQuit) {
    MemoryPeer server;
    MemoryPeer second;
    MemoryIOHandler io(server);
    MemoryIOHandler secondIO(second);
    // The server takes MAIL FROM and never answers it: the wait runs out.
    server.Script().Greet("220 ready").Expect(kEhlo).Reply("250 mx").Expect("RSET").Reply("250 reset").Expect(kMail);
    TIdSMTP smtp;
    smtp.SetIOHandler(&io);
    smtp.SetReadTimeout(300);
    smtp.SetHost("127.0.0.1");
    TIdMessage message;
    message.From().SetAddress("from@example.com");
    message.Recipients().SetListText("to@example.com");
    smtp.OpenConnection();
    EXPECT_THROW(smtp.Deliver(message), EIdReadTimeout);
    EXPECT_TRUE(smtp.TimedOut());
    smtp.CloseConnection(true);  // a library user's ordinary close
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_EQ(server.Error(), "");  // nothing after MAIL FROM
    // The one wait that ran out was the one for the reply to MAIL FROM, and
    // it asked for the read time-out; closing did not wait again.
    EXPECT_EQ(server.Stalls(), 1);
    std::vector<MemoryPeer::Call> waits;
    for (const MemoryPeer::Call& call : server.Calls())
        if (!call.send && call.timeoutMs != 0) waits.push_back(call);
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back().timeoutMs, 300);
    EXPECT_EQ(waits.back().receivedBefore, server.Received().size());

    // The next connection starts afresh and says goodbye again.
    second.Script().Greet("220 ready").Expect(kEhlo).Reply("250 mx").Expect("QUIT").Reply("221 bye");
    smtp.SetIOHandler(&secondIO);
    smtp.OpenConnection();
    EXPECT_FALSE(smtp.TimedOut());
    smtp.CloseConnection(true);
    EXPECT_EQ(second.Error(), "");
}

}  // namespace
