// 8-bit text and the server's 8BITMIME offer (RFC 6152), and the reply
// events the run report is built from, against a scripted peer held in
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"

namespace {

// Computed once; the HELO and EHLO lines the scripts expect must carry exactly this name.
const std::string kName = TIdSMTPBase::LocalHostName();

// The lines after DATA up to the "." line.
std::vector<std::string> DataLines(const std::vector<std::string>& lines) {
    // With no DATA line the result is empty; with no "." line after it, everything to the end is
    // returned.
    auto at = std::find(lines.begin(), lines.end(), "DATA");
    if (at == lines.end()) return {};
    auto end = std::find(at + 1, lines.end(), ".");
    return std::vector<std::string>(at + 1, end);
}

std::string LineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return l;
    // A readable marker, so a missing header shows up in EXPECT_EQ as a plain mismatch.
    return "<none>";
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The client talks to the in-memory peer through `io`, with no socket. The constructor scripts the
// greeting and hello, and Transaction or the test appends the rest. The whole script must be in
// place before Run, which connects, delivers, closes and checks that the peer saw no mismatch.
struct Session {
    MemoryPeer server;
    MemoryIOHandler io{server};
    TIdSMTP smtp;
    TIdMessage message;

    // greeting: "HELO" for a HELO session, else the EHLO reply.
    explicit Session(const std::string& hello) {
        smtp.SetIOHandler(&io);
        smtp.SetReadTimeout(5000);
        // Off by default, so each command waits for its reply; the pipelined reply-event case
        // turns it back on.
        smtp.SetPipeLine(false);
        // Any value other than "HELO" is the EHLO reply itself, possibly multi-line, e.g.
        // "250-mx\r\n250 8BITMIME".
        smtp.SetUseEhlo(hello != "HELO");
        if (hello == "HELO")
            server.Script().Greet("220 ready").Expect("HELO " + kName).Reply("250 hello");
        else
            server.Script().Greet("220 ready").Expect("EHLO " + kName).Reply(hello);
        message.From().SetAddress("s@example.com");
        message.Recipients().SetListText("r@example.com");
        message.SetSubject("s");
    }
    // One recipient, one at a time, each step accepted.
    void Transaction(const std::string& mailFrom = "MAIL FROM: <s@example.com>") {
        // The client opens each transaction with RSET before MAIL FROM; `mailFrom` varies so the
        // 8BITMIME cases can expect the BODY parameter.
        server.Script()
            .Expect("RSET")
            .Reply("250 reset")
            .Expect(mailFrom)
            .Reply("250 ok")
            .Expect("RCPT TO:<r@example.com>")
            .Reply("250 ok")
            .Expect("DATA")
            .Reply("354 go")
            .ExpectData()
            .Reply("250 ok");
    }
    std::vector<std::string> Run() {
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
        smtp.Deliver(message);
        smtp.CloseConnection(false);
        // An empty error means every line the client sent matched the script in order.
        EXPECT_EQ(server.Error(), "");
        EXPECT_EQ(server.Stalls(), 0);
        return server.ReceivedLines();
    }
};

// Each case gives the hello, the body, and the MAIL FROM, transfer-encoding header and body line
// expected on the wire. Without the offer, "caf\xC3\xA9" is re-encoded as "caf=C3=A9", each
// non-ASCII byte becoming =XX. The last case shows ASCII text with the offer gets no BODY=8BITMIME
// and keeps the 8bit header.
TEST(EightBitMime, PlainBodyFollowsTheServersOffer) {
    struct Case {
        const char* hello;
        const char* body;
        const char* mailFrom;
        const char* transfer;
        const char* bodyLine;
    } cases[] = {
        // Offered: announced, and the text goes as it is.
        {"250-mx\r\n250 8BITMIME", "caf\xC3\xA9", "MAIL FROM: <s@example.com> BODY=8BITMIME", "8bit", "caf\xC3\xA9"},
        // Not offered after EHLO: quoted-printable, nothing announced.
        {"250-mx\r\n250 SIZE 1000", "caf\xC3\xA9", "MAIL FROM: <s@example.com>", "quoted-printable", "caf=C3=A9"},
        {"250 mx", "caf\xC3\xA9", "MAIL FROM: <s@example.com>", "quoted-printable", "caf=C3=A9"},
        // After HELO no extension was negotiated: quoted-printable too.
        {"HELO", "caf\xC3\xA9", "MAIL FROM: <s@example.com>", "quoted-printable", "caf=C3=A9"},
        // ASCII text needs nothing.
        {"250-mx\r\n250 8BITMIME", "cafe", "MAIL FROM: <s@example.com>", "8bit", "cafe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hello) + " / " + c.body);
        Session s(c.hello);
        s.Transaction(c.mailFrom);
        s.message.Body().Add(c.body);
        s.message.SetContentType("text/plain; charset=\"UTF-8\"");
        // The message claims 8bit; the client decides from the server's offer whether that may
        // stand.
        s.message.SetContentTransferEncoding("8bit");
        std::vector<std::string> lines = s.Run();
        std::vector<std::string> data = DataLines(lines);
        EXPECT_EQ(LineStartingWith(data, "Content-Transfer-Encoding:"),
                  std::string("Content-Transfer-Encoding: ") + c.transfer);
        EXPECT_TRUE(Has(data, c.bodyLine));
    }
}

// Only the part holding non-ASCII bytes is touched. Though declared 7bit, it goes raw with
// BODY=8BITMIME when offered, and quoted-printable otherwise; the ASCII html part keeps its 7bit
// header in every case.
TEST(EightBitMime, TextPartGoesQuotedPrintableWithoutTheOffer) {
    struct Case {
        const char* hello;
        bool offered;
    } cases[] = {{"250-mx\r\n250 8BITMIME", true}, {"250-mx\r\n250 PIPELINING", false}, {"HELO", false}};
    for (const auto& [hello, offered] : cases) {
        SCOPED_TRACE(hello);
        Session s(hello);
        s.Transaction(offered ? "MAIL FROM: <s@example.com> BODY=8BITMIME" : "MAIL FROM: <s@example.com>");
        TIdText& text = s.message.PartList().AddText();
        text.Body().Add("na\xC3\xAFve");
        text.SetContentType("text/plain");
        text.SetContentTransfer("7bit");
        text.SetCharSet("UTF-8");
        TIdText& other = s.message.PartList().AddText();
        other.Body().Add("ascii");
        other.SetContentType("text/html");
        other.SetContentTransfer("7bit");
        std::vector<std::string> lines = s.Run();
        std::vector<std::string> data = DataLines(lines);
        EXPECT_EQ(Has(data, "Content-Transfer-Encoding: quoted-printable"), !offered);
        EXPECT_EQ(Has(data, "na=C3=AFve"), !offered);
        EXPECT_EQ(Has(data, "na\xC3\xAFve"), offered);
        EXPECT_TRUE(Has(data, "Content-Transfer-Encoding: 7bit"));  // the ASCII part is left alone
    }
}

TEST(ReplyEvents, EveryRecipientReplyAndTheFinalDotInOrder) {
    for (const bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one at a time");
        Session s(pipelined ? "250-mx\r\n250 PIPELINING" : "HELO");
        s.smtp.SetPipeLine(pipelined);
        s.message.Recipients().SetListText("a@example.com, refused@example.com");
        s.message.CCList().SetListText("c@example.com");
        s.message.Body().Add("b");
        const std::vector<std::string> commands = {"RSET",
                                                   "MAIL FROM: <s@example.com>",
                                                   "RCPT TO:<a@example.com>",
                                                   "RCPT TO:<refused@example.com>",
                                                   "RCPT TO:<c@example.com>",
                                                   "DATA"};
        // Pipelined, all six commands must arrive before any reply is sent, so the script passes
        // only if the client batches them; otherwise commands and replies alternate.
        if (pipelined) {
            for (const std::string& command : commands) s.server.Script().Expect(command);
            s.server.Script()
                .SendLine("250 reset")
                .SendLine("250 ok")
                .SendLine("250 2.1.5 a ok")
                .SendLine("550 5.1.1 no such user")
                .SendLine("251 2.1.5 will forward")
                .SendLine("354 go");
        } else {
            const char* const replies[] = {
                "250 reset", "250 ok", "250 2.1.5 a ok", "550 5.1.1 no such user", "251 2.1.5 will forward", "354 go"};
            for (std::size_t i = 0; i < commands.size(); ++i) s.server.Script().Expect(commands[i]).Reply(replies[i]);
        }
        s.server.Script().ExpectData().Reply("250-2.0.0 queued\r\n250 2.0.0 as 7");
        std::vector<std::string> seen;
        // Without this the 550 for the second address would end the transaction; with it, DATA
        // still follows for the other two.
        s.smtp.OnFailedRecipient = [](TIdBaseComponent*, const std::string&, const std::string&, const std::string&,
                                      bool& cont) { cont = true; };
        // From "250 2.1.5 a ok" the event gets code "250", enhanced code "2.1.5" and text "a
        // ok\r\n", the text keeping its line ending.
        s.smtp.OnRecipientReply = [&seen](const std::string& address, const TIdReplySMTP& reply) {
            seen.push_back(address + " " + reply.Code() + " " + reply.EnhancedCode().ReplyAsStr() + " " +
                           reply.Text().Text());
        };
        // The final reply is reported with an empty address, shown as "[]". The two-line
        // "250-2.0.0 queued\r\n250 2.0.0 as 7" gives a text count of 2.
        s.smtp.OnDataReply = [&seen](const std::string& address, const TIdReplySMTP& reply) {
            seen.push_back("[" + address + "] " + reply.Code() + " " + reply.EnhancedCode().ReplyAsStr() + " " +
                           std::to_string(reply.Text().Count()));
        };
        s.Run();
        EXPECT_EQ(seen, (std::vector<std::string>{"a@example.com 250 2.1.5 a ok\r\n",
                                                  "refused@example.com 550 5.1.1 no such user\r\n",
                                                  "c@example.com 251 2.1.5 will forward\r\n", "[] 250 2.0.0 2"}));
    }
}

// A 554 after the final dot is both passed to OnDataReply and thrown from Deliver. The script then
// expects RSET, so the client must reset the session after the refusal.
TEST(ReplyEvents, RefusedFinalDotIsReportedAndStillRaised) {
    Session s("HELO");
    s.server.Script()
        .Expect("RSET")
        .Reply("250 reset")
        .Expect("MAIL FROM: <s@example.com>")
        .Reply("250 ok")
        .Expect("RCPT TO:<r@example.com>")
        .Reply("250 ok")
        .Expect("DATA")
        .Reply("354 go")
        .ExpectData()
        .Reply("554 5.6.0 content rejected")
        .Expect("RSET")
        .Reply("250 reset");
    s.message.Body().Add("b");
    // Counting shows the event fires exactly once for the refused dot.
    int dataReplies = 0;
    std::string code;
    s.smtp.OnDataReply = [&](const std::string&, const TIdReplySMTP& reply) {
        ++dataReplies;
        code = reply.Code();
    };
    s.smtp.SetHost("127.0.0.1");
    s.smtp.OpenConnection();
    EXPECT_THROW(s.smtp.Deliver(s.message), EIdSMTPReplyError);
    EXPECT_EQ(dataReplies, 1);
    EXPECT_EQ(code, "554");
    s.smtp.CloseConnection(false);
    EXPECT_EQ(s.server.Error(), "");  // RSET after the refused dot
}

}  // namespace
