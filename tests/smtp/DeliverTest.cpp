// The mail transaction on the wire: exact command transcripts against a
// scripted peer held in memory for the one-at-a-time and the pipelined
// forms, refused recipients, refusals at every step, and a failure inside
// the mail data.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "message/TIdAttachmentFile.h"
#include "message/TIdMessage.h"
#include "smtp/SMTPTestFixture.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"

namespace {

// Built from LocalHostName, so the expected hello matches what the client sends on whatever
// machine runs the test.
const std::string kHelo = "HELO " + TIdSMTPBase::LocalHostName();
const std::string kEhlo = "EHLO " + TIdSMTPBase::LocalHostName();
// MAIL FROM has a space after the colon and RCPT TO has none; these are the exact forms written.
const std::string kMail = "MAIL FROM: <sender@example.com>";
const std::string kRcptA = "RCPT TO:<a@example.com>";
const std::string kRcptB = "RCPT TO:<b@example.com>";

// The received lines with each data block (the lines after an accepted
// DATA up to ".") replaced by "<message>"; the blocks are kept apart.
struct Transcript {
    // Each received line in order, with "<message>" in place of each accepted data block.
    std::vector<std::string> commands;
    // One vector of lines for each accepted data block, in order.
    std::vector<std::vector<std::string>> data;
};

// Only the first acceptedDataCount DATA lines open a block, so a refused DATA stays a plain
// command. Example: lines {RSET, DATA, "Subject: Hi", "Hello", "."} with count 1 give commands
// {RSET, DATA, "<message>", "."} and data {{"Subject: Hi", "Hello"}}.
Transcript Split(const std::vector<std::string>& lines, int acceptedDataCount) {
    Transcript t;
    std::size_t i = 0;
    while (i < lines.size()) {
        t.commands.push_back(lines[i]);
        if (lines[i] == "DATA" && acceptedDataCount > 0) {
            --acceptedDataCount;
            std::vector<std::string> block;
            ++i;
            while (i < lines.size() && lines[i] != ".") block.push_back(lines[i++]);
            t.commands.push_back("<message>");
            t.data.push_back(block);
            continue;  // the "." line is pushed as a command next round
        }
        ++i;
    }
    return t;
}

class DeliverTest : public ::testing::Test {
protected:
    // Two recipients, and a body line that starts with a dot so that the leading-dot rule can be
    // checked; every status text is collected in order.
    DeliverTest() {
        smtp.SetReadTimeout(5000);
        smtp.OnStatus = [this](TIdBaseComponent*, TIdStatus, const std::string& t) { status.push_back(t); };
        message.From().SetAddress("sender@example.com");
        message.Recipients().SetListText("a@example.com, b@example.com");
        message.SetSubject("Hi");
        message.Body().Add("Hello");
        message.Body().Add(".dot");
    }
    // Host-form settings: HELO, no login, no pipelining known.
    void OpenHelo() {
        // With EHLO off the client greets with HELO and knows of no extensions, so nothing is
        // pipelined.
        smtp.SetUseEhlo(false);
        script().Greet("220 ready").Expect(kHelo).Reply("250 hello");
        // the test appends the transaction
    }
    PeerScript& script() { return server.Script(); }
    // RSET, MAIL, RCPT a and b, DATA and the message, each accepted.
    void Accepting() {
        // Each command gets its reply before the next one is expected: the one-at-a-time form.
        script()
            .Expect("RSET")
            .Reply("250 reset")
            .Expect(kMail)
            .Reply("250 ok")
            .Expect(kRcptA)
            .Reply("250 ok")
            .Expect(kRcptB)
            .Reply("250 ok")
            .Expect("DATA")
            .Reply("354 go")
            .ExpectData()
            .Reply("250 ok");
    }
    void Start() {
        smtp.SetIOHandler(&io);
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
    }
    void Record() {
        // Checks the sender and that cont arrives as true, records "address code text", then sets
        // cont from continueOnFailure so that a test can choose whether the transaction goes on.
        smtp.OnFailedRecipient = [this](TIdBaseComponent* sender, const std::string& address, const std::string& code,
                                        const std::string& text, bool& cont) {
            EXPECT_EQ(sender, &smtp);
            EXPECT_TRUE(cont);  // preset to true when a handler is assigned
            failed.push_back(address + " " + code + " " + text);
            cont = continueOnFailure;
        };
    }
    MemoryPeer server;
    MemoryIOHandler io{server};
    TIdSMTP smtp;
    TIdMessage message;
    std::vector<std::string> status;
    std::vector<std::string> failed;
    bool continueOnFailure = true;
};

// 251 is accepted for a recipient. The X-Mailer header set on the message is removed because
// MailAgent is empty, and the scripted QUIT is answered, so the default close sends it.
TEST_F(DeliverTest, PlainSendWithTheHostFormSettings) {
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 sender ok")
        .Expect(kRcptA)
        .Reply("250 a ok")
        .Expect(kRcptB)
        .Reply("251 b forwarded")
        .Expect("DATA")
        .Reply("354 go ahead")
        .ExpectData()
        .Reply("250 2.0.0 queued")
        .Expect("QUIT")
        .Reply("221 bye");
    message.ExtraHeaders().AssignHeader("X-Mailer", "old agent");
    Start();
    smtp.Deliver(message);
    EXPECT_EQ(smtp.LastReply().Code(), "250");
    EXPECT_FALSE(smtp.InMailData());
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
    // One DATA was accepted, so one block is split out.
    Transcript t = Split(server.ReceivedLines(), 1);
    ASSERT_EQ(t.data.size(), 1u);
    const std::vector<std::string>& d = t.data[0];
    auto has = [&d](const std::string& l) { return std::find(d.begin(), d.end(), l) != d.end(); };
    EXPECT_TRUE(has("Subject: Hi"));
    EXPECT_TRUE(has("Hello"));
    EXPECT_TRUE(has("..dot"));                                                  // the leading-dot rule
    for (const std::string& l : d) EXPECT_NE(l.rfind("X-Mailer", 0), 0u) << l;  // empty MailAgent removes it
    // The removal also empties the message's own ExtraHeaders, not only the text that was written.
    EXPECT_EQ(message.ExtraHeaders().Count(), 0);
    EXPECT_EQ(status.front(), "Connecting to 127.0.0.1.");
    EXPECT_EQ(status.back(), "Disconnected.");
}

TEST_F(DeliverTest, MailAgentBecomesTheXMailerHeader) {
    OpenHelo();
    Accepting();
    smtp.SetMailAgent("KORVEX test");
    Start();
    smtp.Deliver(message);
    // No QUIT is scripted, and in the tests that check it the peer reports no error after a close
    // with false, so this close sends no QUIT.
    smtp.CloseConnection(false);
    Transcript t = Split(server.ReceivedLines(), 1);
    ASSERT_EQ(t.data.size(), 1u);
    EXPECT_NE(std::find(t.data[0].begin(), t.data[0].end(), "X-Mailer: KORVEX test"), t.data[0].end());
}

// Recipient a was accepted, so after b's refusal is reported DATA still follows; the reported text
// has the enhanced code 5.1.1 stripped.
TEST_F(DeliverTest, SecondRecipientRefusedAndTheHandlerContinues) {
    Record();
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect(kRcptA)
        .Reply("250 ok")
        .Expect(kRcptB)
        .Reply("550 5.1.1 no such user")
        .Expect("DATA")
        .Reply("354 go")
        .ExpectData()
        .Reply("250 ok");
    Start();
    smtp.Deliver(message);
    EXPECT_EQ(failed, (std::vector<std::string>{"b@example.com 550 no such user\r\n"}));
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

// After the last refusal the client sends RSET and raises that last refusal, 553, with both of its
// continuation lines; the handler saw both refusals.
TEST_F(DeliverTest, EveryRecipientRefused) {
    Record();
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect(kRcptA)
        .Reply("550 first refusal")
        .Expect(kRcptB)
        .Reply("553-mailbox name\r\n553 not allowed")
        .Expect("RSET")
        .Reply("250 reset again");
    Start();
    try {
        smtp.Deliver(message);
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "mailbox name\r\nnot allowed\r\n");
        EXPECT_EQ(e.ReplyNumber(), 553);
    }
    EXPECT_EQ(failed, (std::vector<std::string>{"a@example.com 550 first refusal\r\n",
                                                "b@example.com 553 mailbox name\r\nnot allowed\r\n"}));
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

// Without a handler the first refusal raises at once and is followed by RSET; b is never
// announced, and the enhanced code is parsed from the text.
TEST_F(DeliverTest, WithoutHandlerTheFirstRefusalEndsTheTransaction) {
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect(kRcptA)
        .Reply("550 5.1.1 unknown")
        .Expect("RSET")
        .Reply("250 reset");
    Start();
    try {
        smtp.Deliver(message);
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "unknown\r\n");
        EXPECT_EQ(e.ReplyEnhancedCode().ReplyAsStr(), "5.1.1");
    }
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

// The handler sets cont to false, so only one failure is recorded and RCPT for b is never sent.
TEST_F(DeliverTest, HandlerThatStopsEndsTheTransaction) {
    Record();
    continueOnFailure = false;
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect(kRcptA)
        .Reply("550 no")
        .Expect("RSET")
        .Reply("250 reset");
    Start();
    EXPECT_THROW(smtp.Deliver(message), EIdSMTPReplyError);
    EXPECT_EQ(failed.size(), 1u);
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");  // RSET after the first refusal, and nothing more
}

TEST_F(DeliverTest, RecipientsOfToCcAndBccInThisOrder) {
    message.Recipients().SetListText("to@example.com");
    message.CCList().SetListText("cc@example.com, to@example.com");
    message.BccList().SetListText("Hidden <bcc@example.com>");
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect("RCPT TO:<to@example.com>")
        .Reply("250 ok")
        .Expect("RCPT TO:<cc@example.com>")
        .Reply("250 ok")
        .Expect("RCPT TO:<to@example.com>")
        .Reply("250 ok")
        .Expect("RCPT TO:<bcc@example.com>")
        .Reply("250 ok")
        .Expect("DATA")
        .Reply("354 go")
        .ExpectData()
        .Reply("250 ok");
    Start();
    smtp.Deliver(message);
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
    // One DATA was accepted, so the single block is data[0].
    Transcript t = Split(server.ReceivedLines(), 1);
    // The Bcc address is never shown in the message itself.
    for (const std::string& l : t.data[0]) EXPECT_EQ(l.find("bcc@example.com"), std::string::npos) << l;
}

// A Step with an empty line stands for the message up to "." in place of a command.
TEST_F(DeliverTest, RefusalAtEachStep) {
    struct Step {
        std::string line;  // empty: the message up to "."
        const char* reply;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;  // after HELO
    } cases[] = {
        {"MAIL FROM refused: no reset", {{"RSET", "250 reset"}, {kMail, "553 sender refused"}}},
        {"DATA refused",
         {{"RSET", "250 reset"},
          {kMail, "250 ok"},
          {kRcptA, "250 ok"},
          {kRcptB, "250 ok"},
          {"DATA", "554 no data"},
          {"RSET", "250 reset"}}},
        {"end of data refused",
         {{"RSET", "250 reset"},
          {kMail, "250 ok"},
          {kRcptA, "250 ok"},
          {kRcptB, "250 ok"},
          {"DATA", "354 go"},
          {"", "552 too big"},
          {"RSET", "250 reset"}}},
    };
    // Each case builds its own peer and client so that nothing left over from one case reaches the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPeer server;
        MemoryIOHandler io(server);
        TIdSMTP smtp;
        smtp.SetIOHandler(&io);
        smtp.SetReadTimeout(5000);
        smtp.SetUseEhlo(false);
        server.Script().Greet("220 ready").Expect(kHelo).Reply("250 hello");
        for (const Step& step : c.steps) {
            if (step.line.empty())
                server.Script().ExpectData();
            else
                server.Script().Expect(step.line);
            server.Script().Reply(step.reply);
        }
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
        EXPECT_THROW(smtp.Deliver(message), EIdSMTPReplyError);
        smtp.CloseConnection(false);
        EXPECT_EQ(server.Error(), "");
    }
}

// With no recipients no RCPT is sent at all; the server's 554 to DATA is raised and followed by
// RSET.
TEST_F(DeliverTest, EmptyRecipientListGoesStraightToData) {
    message.Recipients().Clear();
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect("DATA")
        .Reply("554 no valid recipients")
        .Expect("RSET")
        .Reply("250 reset");
    Start();
    try {
        smtp.Deliver(message);
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "no valid recipients\r\n");
    }
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

TEST_F(DeliverTest, AddressWithALineBreakCannotAddACommand) {
    // A recipient with a line break: whatever the address parser makes of
    // it, no command of its own reaches the wire.
    message.Recipients().Clear();
    message.Recipients().Add().SetAddress("a@example.com>\r\nRCPT TO:<evil@example.com");
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect("RCPT TO:<a@example.com>  RCPT TO:<evil@example.com>")  // one line: CR LF became spaces

        .Reply("550 no")
        .Expect("RSET")
        .Reply("250 reset");
    Start();
    EXPECT_ANY_THROW(smtp.Deliver(message));
    smtp.CloseConnection(false);
    // Whatever the refusal was, no received line is the injected RCPT on its own.
    for (const std::string& l : server.ReceivedLines()) EXPECT_NE(l, "RCPT TO:<evil@example.com>");

    // The recipient and sender lines themselves refuse a line break before
    // anything is written.
    MemoryPeer other;
    MemoryIOHandler otherIO(other);
    TIdSMTP second;
    second.SetIOHandler(&otherIO);
    second.SetReadTimeout(5000);
    second.SetUseEhlo(false);
    TIdMessage m;
    m.From().SetAddress("x@example.com>\nDATA");
    // Only RSET is scripted after the hello: the two recipient calls raise without writing, and
    // Deliver writes RSET before its MAIL line is refused.
    other.Script().Greet("220 ready").Expect(kHelo).Reply("250 hello").Expect("RSET").Reply("250 reset");
    second.SetHost("127.0.0.1");
    second.OpenConnection();
    TIdEMailAddressItem bad;
    bad.SetAddress("b@example.com>\r\nDATA");
    EXPECT_THROW(second.AnnounceRecipient(bad), EIdInvalidCommand);
    TIdEMailAddressList list;
    list.Add().SetAddress("c@example.com>\rRSET");
    EXPECT_THROW(second.QueueRecipients(list), EIdInvalidCommand);
    EXPECT_THROW(second.Deliver(m), EIdInvalidCommand);
    second.CloseConnection(false);
    EXPECT_EQ(other.Error(), "");
}

// The missing attachment file makes writing the message fail after 354, so the client is left
// inside the mail data.
TEST_F(DeliverTest, FailureInsideTheMailDataClosesWithoutQuit) {
    message.PartList().AddAttachmentFile("/nonexistent/korvex-missing-file.bin");
    OpenHelo();
    script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect(kMail)
        .Reply("250 ok")
        .Expect(kRcptA)
        .Reply("250 ok")
        .Expect(kRcptB)
        .Reply("250 ok")
        .Expect("DATA")
        .Reply("354 go");
    // The server is now reading message text: a QUIT would be taken as
    // text and never answered.
    Start();
    EXPECT_ANY_THROW(smtp.Deliver(message));
    EXPECT_TRUE(smtp.InMailData());
    status.clear();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(smtp.IsConnected());
    smtp.CloseConnection();  // notify requested, but no QUIT inside mail data
    // Under two seconds shows the close did not wait for a reply the server would never send.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(smtp.InMailData());
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_EQ(status, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
    std::vector<std::string> lines = server.ReceivedLines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "QUIT"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "."), lines.end());
    // HELO, RSET, MAIL, RCPT a, RCPT b, DATA: index 5, with nothing of the message after it.
    EXPECT_EQ(lines[5], "DATA");
}

// Pipelining (RFC 2920): the server reads the whole batch before it
// answers anything, which only works when the client sends it at once.
class PipelineTest : public DeliverTest {
protected:
    // The EHLO reply advertises PIPELINING, so Deliver sends RSET through DATA as one batch.
    void OpenEhlo() { script().Greet("220 ready").Expect(kEhlo).Reply("250-mx\r\n250-PIPELINING\r\n250 SIZE 1000"); }
    // The whole batch, read before any reply.
    PeerScript& Batch() { return script().Expect("RSET").Expect(kMail).Expect(kRcptA).Expect(kRcptB).Expect("DATA"); }
};

// The five replies arrive in one chunk, in command order, after the whole batch was read.
TEST_F(PipelineTest, WholeBatchThenReplies) {
    OpenEhlo();
    Batch()
        .Send("250 reset\r\n250 sender ok\r\n250 a ok\r\n250 b ok\r\n354 go\r\n")
        .ExpectData()
        .Reply("250 queued")
        .Expect("QUIT")
        .Reply("221 bye");
    Start();
    smtp.Deliver(message);
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
}

// The refused sender is raised only after all five batch replies are read, so none is left to be
// taken for a later command; then RSET.
TEST_F(PipelineTest, RefusedSenderIsReportedAfterEveryReply) {
    Record();
    OpenEhlo();
    Batch()
        .Send("250 reset\r\n553 5.1.8 bad sender\r\n554 no a\r\n554 no b\r\n554 no data\r\n")
        .Expect("RSET")
        .Reply("250 reset");
    Start();
    try {
        smtp.Deliver(message);
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.ReplyNumber(), 553);
        EXPECT_EQ(e.Message(), "bad sender\r\n");
        EXPECT_EQ(e.ReplyEnhancedCode().ReplyAsStr(), "5.1.8");
    }
    EXPECT_TRUE(failed.empty());  // refusals after a recorded failure are not reported
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

// Recipient b was accepted and DATA got 354, so the message is written despite a's refusal, which
// goes to the handler with its enhanced code stripped.
TEST_F(PipelineTest, RefusedRecipientWithContinue) {
    Record();
    OpenEhlo();
    Batch()
        .Send("250 reset\r\n250 ok\r\n550 5.1.1 no such user\r\n250 ok\r\n354 go\r\n")
        .ExpectData()
        .Reply("250 queued");
    Start();
    smtp.Deliver(message);
    EXPECT_EQ(failed, (std::vector<std::string>{"a@example.com 550 no such user\r\n"}));
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");  // nothing after the final "."
}

// With 354 the message is still written and ended; although the end of data is refused with 554,
// the error raised is a recipient refusal, and RSET follows.
TEST_F(PipelineTest, AllRecipientsRefusedButDataAcceptedStillWritesTheMessage) {
    Record();
    OpenEhlo();
    Batch()
        .Send("250 reset\r\n250 ok\r\n550 no a\r\n551 no b\r\n354 go\r\n")
        .ExpectData()
        .Reply("554 no recipients")
        .Expect("RSET")
        .Reply("250 reset");
    Start();
    try {
        smtp.Deliver(message);
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.ReplyNumber(), 551);  // the last refusal, recorded first
    }
    EXPECT_EQ(failed.size(), 2u);
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

// The sender line is checked before any of the batch is written: after the hello no command is
// scripted, and the peer reports no error.
TEST_F(PipelineTest, LineBreakInTheSenderSendsNothingOfTheBatch) {
    message.From().SetAddress("s@example.com>\r\nRSET");
    OpenEhlo();
    Start();
    EXPECT_THROW(smtp.Deliver(message), EIdInvalidCommand);
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");  // the hello and nothing after it
}

// With PipeLine off, commands go one at a time even though PIPELINING is advertised, which
// Accepting's reply after each command proves.
TEST_F(PipelineTest, PipeLineOffSendsOneAtATime) {
    smtp.SetPipeLine(false);
    OpenEhlo();
    Accepting();
    Start();
    smtp.Deliver(message);
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

TEST_F(DeliverTest, LoginOnceThenTwoMessages) {
    smtp.SetUsername("u");
    smtp.SetPassword("p");
    smtp.SetPipeLine(false);
    // The username and password go out base64-encoded through smtptest::B64, each after a 334
    // prompt, and 235 ends the login.
    script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 AUTH LOGIN")
        .Expect("AUTH LOGIN")
        .Reply("334 VXNlcm5hbWU6")
        .Expect(smtptest::B64("u"))
        .Reply("334 UGFzc3dvcmQ6")
        .Expect(smtptest::B64("p"))
        .Reply("235 ok");
    // The login happens once per connection; each Deliver starts again with RSET, and the closing
    // QUIT is answered.
    Accepting();  // each message: RSET to the final ".", no second login
    Accepting();
    script().Expect("QUIT").Reply("221 bye");
    Start();
    smtp.Deliver(message);
    smtp.Deliver(message);
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
}

}  // namespace
