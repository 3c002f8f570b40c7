// The dialogue trace of a whole session and the SIZE parameter: the trace
// holds every command and reply line (pipelined ones too) with the mail
// data as one line giving its size; SIZE= is exactly the number of mail
// data bytes the server receives, and only a server offering SIZE (to a
// client that announces sizes) makes the client count them at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"

namespace {

const std::string kEhlo = "EHLO " + TIdSMTPBase::LocalHostName();
const std::string kMail = "MAIL FROM: <from@example.com>";

// The mail data as received: after "DATA" CR LF up to (without) the final
// "." line.
std::string MailData(const std::string& wire) {
    const std::size_t start = wire.find("DATA\r\n");
    if (start == std::string::npos) return "";
    const std::size_t end = wire.find("\r\n.\r\n", start + 6);
    if (end == std::string::npos) return "";
    return wire.substr(start + 6, end + 2 - (start + 6));
}

// EHLO answered with the given capability lines, then RSET, MAIL, RCPT,
// DATA and the message, each accepted; MAIL is checked as far as the size.
void AcceptOneAtATime(PeerScript& script, const std::string& ehloReply, const std::string& mailStart) {
    script.Greet("220 ready")
        .Expect(kEhlo)
        .Reply(ehloReply)
        .Expect("RSET")
        .Reply("250 reset")
        .ExpectStart(mailStart)
        .Reply("250 sender")
        .Expect("RCPT TO:<to@example.com>")
        .Reply("250 rcpt")
        .Expect("DATA")
        .Reply("354 go")
        .ExpectData()
        .Reply("250 queued");
}

class TraceAndSizeTest : public ::testing::Test {
protected:
    TraceAndSizeTest() {
        smtp.SetReadTimeout(5000);
        smtp.OnTrace = [this](bool fromClient, const std::string& l) {
            trace.push_back((fromClient ? "C: " : "S: ") + l);
        };
        message.From().SetAddress("from@example.com");
        message.Recipients().SetListText("to@example.com");
        message.SetSubject("Size");
        // Leading dots are doubled on the wire and count as sent.
        message.Body().Add(".one dot");
        message.Body().Add("..two dots");
        message.Body().Add(".");
        message.Body().Add("end");
    }
    ~TraceAndSizeTest() override {
        if (!attachment.empty()) std::remove(attachment.c_str());
    }
    void Attach(const std::string& content) {
        attachment = std::string(KORVEX_BINARY_DIR) + "/trace_size_attachment.txt";
        std::ofstream(attachment, std::ios::binary) << content;
        message.MessageParts().AddAttachmentFile(attachment);
    }
    void Connect() {
        smtp.SetIOHandler(&io);
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
    }
    MemoryPeer server;
    MemoryIOHandler io{server};
    TIdSMTP smtp;
    TIdMessage message;
    std::vector<std::string> trace;
    std::string attachment;
};

TEST_F(TraceAndSizeTest, PipelinedSessionTraceAndExactSize) {
    smtp.SetUseSize(true);
    Attach(".dotted first line\r\nsecond\r\n" + std::string(5000, 'x'));
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250-PIPELINING\r\n250 SIZE 10000000")
        .Expect("RSET")
        .ExpectStart(kMail + " SIZE=")  // the trace below holds the whole line
        .Expect("RCPT TO:<to@example.com>")
        .Expect("DATA")
        .Send("250 reset\r\n250 sender\r\n250 rcpt\r\n354 go\r\n")
        .ExpectData()
        .Reply("250 queued")
        .Expect("QUIT")
        .Reply("221 bye");
    int workBegins = 0, attachmentReports = 0;
    smtp.OnWorkBegin = [&workBegins](auto&&...) { ++workBegins; };
    smtp.OnStatus = [&attachmentReports](TIdBaseComponent*, TIdStatus, const std::string& text) {
        if (text == "Encoding attachment") ++attachmentReports;
    };
    Connect();
    smtp.Deliver(message);
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(server.Stalls(), 0);
    // The counting pass reports no work and no status of its own.
    EXPECT_EQ(workBegins, 1);
    EXPECT_EQ(attachmentReports, 1);
    const std::string data = MailData(server.Received());
    ASSERT_FALSE(data.empty());
    const std::string n = std::to_string(data.size());
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "S: 220 ready", "C: " + kEhlo, "S: 250-mx", "S: 250-PIPELINING", "S: 250 SIZE 10000000",
                         "C: RSET", "C: MAIL FROM: <from@example.com> SIZE=" + n, "C: RCPT TO:<to@example.com>",
                         "C: DATA", "S: 250 reset", "S: 250 sender", "S: 250 rcpt", "S: 354 go",
                         "C: <message data, " + n + " bytes>", "C: .", "S: 250 queued", "C: QUIT", "S: 221 bye"}));
    EXPECT_NE(data.find("\r\n..one dot\r\n"), std::string::npos);  // stuffed, so the count had to include it
    // The counting pass left the message as it was: the body made into a
    // text part once, not also sent as the preamble.
    EXPECT_EQ(data.find("..one dot"), data.rfind("..one dot"));
    EXPECT_NE(data.find("This is a multi-part message in MIME format"), std::string::npos);
    EXPECT_EQ(message.MessageParts().Count(), 2);  // the attachment and the text part of the real write
}

TEST_F(TraceAndSizeTest, SizeEqualsTheDataReceivedForEveryMessageShape) {
    const std::string file = std::string(KORVEX_BINARY_DIR) + "/size_shapes_attachment.bin";
    std::string content = ".first\r\n";
    for (int i = 0; i < 3000; ++i) content += static_cast<char>(i * 7 % 256);
    std::ofstream(file, std::ios::binary) << content;
    const struct Case {
        const char* name;
        void (*shape)(TIdMessage&, const std::string&);
    } cases[] = {
        {"plain text with a UU attachment",
         [](TIdMessage& m, const std::string& f) {
             m.SetEncoding(TIdMessageEncoding::mePlainText);
             m.MessageParts().AddAttachmentFile(f);
         }},
        {"plain text with an XX attachment",
         [](TIdMessage& m, const std::string& f) {
             m.SetEncoding(TIdMessageEncoding::mePlainText);
             m.SetAttachmentEncoding("XXE");
             m.MessageParts().AddAttachmentFile(f);
         }},
        {"MIME, body kept as the preamble",
         [](TIdMessage& m, const std::string& f) {
             m.SetConvertPreamble(false);
             m.MessageParts().AddAttachmentFile(f);
         }},
        {"whole-body quoted-printable",
         [](TIdMessage& m, const std::string&) { m.SetContentTransferEncoding("quoted-printable"); }},
        {"whole-body base64", [](TIdMessage& m, const std::string&) { m.SetContentTransferEncoding("base64"); }},
        {"raw headers and body",
         [](TIdMessage& m, const std::string&) {
             m.SetNoEncode(true);
             m.RawHeaders().Add("Subject: raw");
             m.RawHeaders().Add(".X-Dotted: yes");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPeer server;
        MemoryIOHandler io(server);
        TIdSMTP smtp;
        smtp.SetIOHandler(&io);
        smtp.SetReadTimeout(5000);
        smtp.SetUseSize(true);
        TIdMessage m;
        m.From().SetAddress("from@example.com");
        m.Recipients().SetListText("to@example.com");
        m.Body().Add(".dot");
        m.Body().Add("caf\xc3\xa9 = long line " + std::string(100, 'y'));
        c.shape(m, file);
        AcceptOneAtATime(server.Script(), "250-mx\r\n250 SIZE", kMail + " SIZE=");
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
        smtp.Deliver(m);
        smtp.CloseConnection(false);
        EXPECT_EQ(server.Error(), "");
        const std::vector<std::string> lines = server.ReceivedLines();
        const std::string data = MailData(server.Received());
        ASSERT_GE(lines.size(), 3u);
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(lines[2], "MAIL FROM: <from@example.com> SIZE=" + std::to_string(data.size()));
    }
    std::remove(file.c_str());
}

TEST_F(TraceAndSizeTest, OneAtATimeSizeWithoutALimit) {
    smtp.SetUseSize(true);
    AcceptOneAtATime(server.Script(), "250-mx\r\n250 size", kMail + " SIZE=");
    Connect();
    smtp.Deliver(message);
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
    const std::vector<std::string> lines = server.ReceivedLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "MAIL FROM: <from@example.com> SIZE=" + std::to_string(MailData(server.Received()).size()));
}

TEST_F(TraceAndSizeTest, NoSizeOfferedOrNotAskedMeansNoCountingPass) {
    // An attachment that cannot be read: a counting pass would fail before
    // MAIL FROM; without one the failure comes inside the mail data.
    const struct Case {
        const char* name;
        bool useSize;
        bool ehlo;
        const char* capability;
    } cases[] = {
        {"HELO session", true, false, ""},
        {"SIZE not offered", true, true, "250 8BITMIME"},
        {"sizes not announced", false, true, "250 SIZE 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPeer server;
        MemoryIOHandler io(server);
        TIdSMTP smtp;
        smtp.SetIOHandler(&io);
        smtp.SetReadTimeout(5000);
        smtp.SetUseEhlo(c.ehlo);
        smtp.SetUseSize(c.useSize);
        TIdMessage message;
        message.From().SetAddress("from@example.com");
        message.Recipients().SetListText("to@example.com");
        message.Body().Add("x");
        message.MessageParts().AddAttachmentFile(std::string(KORVEX_BINARY_DIR) + "/no/such/file.bin");
        server.Script().Greet("220 ready");
        if (c.ehlo)
            server.Script().Expect(kEhlo).Reply(std::string("250-mx\r\n") + c.capability);
        else
            server.Script().Expect("HELO " + TIdSMTPBase::LocalHostName()).Reply("250 mx");
        server.Script()
            .Expect("RSET")
            .Reply("250 reset")
            .Expect(kMail)  // no SIZE=
            .Reply("250 sender")
            .Expect("RCPT TO:<to@example.com>")
            .Reply("250 rcpt")
            .Expect("DATA")
            .Reply("354 go");
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
        EXPECT_ANY_THROW(smtp.Deliver(message));
        EXPECT_TRUE(smtp.InMailData());
        smtp.CloseConnection(true);
        EXPECT_TRUE(server.ScriptDone());  // through DATA; what follows is the broken mail data
    }
}

TEST_F(TraceAndSizeTest, SizeAskedWithAnUnreadableAttachmentFailsBeforeMail) {
    smtp.SetUseSize(true);
    message.MessageParts().AddAttachmentFile(std::string(KORVEX_BINARY_DIR) + "/no/such/file.bin");
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 SIZE")
        .Expect("RSET")
        .Reply("250 reset")
        .Expect("QUIT")  // no MAIL
        .Reply("221 bye");
    Connect();
    EXPECT_ANY_THROW(smtp.Deliver(message));
    EXPECT_FALSE(smtp.InMailData());
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
}

}  // namespace
