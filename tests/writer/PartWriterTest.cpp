// Single parts: header lines, defaults stored into the part, content in its
// transfer encoding; ReadStuffedLine; the connection stream.
#include <gtest/gtest.h>

#include "coders/TIdEncoderBinHex4.h"
#include "message/TIdAttachmentFile.h"
#include "message/TIdMessage.h"
#include "message/TIdText.h"
#include "platform/TMemoryStream.h"
#include "writer/TIdTCPStream.h"
#include "writer/WriterTestSupport.h"

using namespace writertest;

namespace {

// Writes one text part on a fresh connection and returns the wire split into lines.
Lines TextPart(TIdText& part) {
    Connection c;
    c.client.EmitTextPart(part);
    return SplitLines(c.Wire());
}

// Writes one attachment on a fresh connection and returns the wire split into lines.
Lines Attachment(TIdAttachment& part) {
    Connection c;
    c.client.EmitAttachment(part);
    return SplitLines(c.Wire());
}

}  // namespace

TEST(EmitTextPart, DefaultsAndHeaderLines) {
    TIdMessage m;
    auto& t = m.MessageParts().AddText();
    t.Body().Add("a");
    // With no type or transfer set, the part goes out as text/plain in quoted-printable. Both
    // values are also stored back on the part.
    EXPECT_EQ(TextPart(t), (Lines{"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "", "a"}));
    EXPECT_EQ(t.ContentType(), "text/plain");
    EXPECT_EQ(t.ContentTransfer(), "quoted-printable");

    auto& cs = m.MessageParts().AddText();
    cs.SetContentType("text/plain; charset=us-ascii");
    // A separate charset replaces the one inside the type string. Extra headers follow Content-ID,
    // and a dot at the start of one is doubled.
    cs.SetCharSet("utf-8");
    cs.SetContentTransfer("7bit");
    cs.SetContentID("<id1>");
    cs.ExtraHeaders().Add("X-Part: 1");
    cs.ExtraHeaders().Add(".X-Dotted: 2");
    cs.Body().Add("b");
    EXPECT_EQ(TextPart(cs), (Lines{"Content-Type: text/plain ; charset=\"utf-8\"", "Content-Transfer-Encoding: 7bit",
                                   "Content-ID: <id1>", "X-Part: 1", "..X-Dotted: 2", "", "b"}));
}

TEST(EmitTextPart, EightBitTextIsAnnouncedUnlessEncoded) {
    struct Case {
        const char* transfer;
        const char* announced;
    } cases[] = {{"7bit", "8bit"}, {"binary", "8bit"}, {"base64", "base64"}, {"quoted-printable", "quoted-printable"}};
    for (const auto& c : cases) {
        TIdMessage m;
        auto& t = m.MessageParts().AddText();
        t.SetContentTransfer(c.transfer);
        // 8-bit bytes cannot go as 7bit or binary, so the part is announced and stored as 8bit.
        // Base64 and quoted-printable encode the bytes and are kept.
        t.Body().Add("caf\xE9");
        Lines lines = TextPart(t);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], std::string("Content-Transfer-Encoding: ") + c.announced) << c.transfer;
        EXPECT_EQ(t.ContentTransfer(), c.announced);
    }
}

TEST(EmitTextPart, ContentInEachTransferEncoding) {
    TIdMessage m;
    auto& qp = m.MessageParts().AddText();
    qp.Body().Add(".x");
    qp.Body().Add("a = b");
    // The 70 'a' characters force a soft break with a trailing "=", and the text after it starts
    // with ".". The test accepts either an encoded or a dot-stuffed dot there.
    qp.Body().Add(std::string(70, 'a') + ".bbbb");  // a soft break brings the dot to a line start
    Lines lines = TextPart(qp);
    // Skipping three lines drops the type, transfer and blank header lines.
    EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
              (Lines{"=2Ex", "a =3D b", std::string(70, 'a') + "=", lines.back()}));
    EXPECT_TRUE(lines.back() == "=2Ebbbb" || lines.back() == "..bbbb") << lines.back();
    EXPECT_EQ(qp.Body()[0], ".x") << "the body is not changed";

    auto& seven = m.MessageParts().AddText();
    seven.SetContentTransfer("7bit");
    seven.Body().Add(".x");
    seven.Body().Add("");
    lines = TextPart(seven);
    // 7bit content is dot-stuffed, and an empty body line is kept.
    EXPECT_EQ(Lines(lines.begin() + 3, lines.end()), (Lines{"..x", ""}));

    auto& b64 = m.MessageParts().AddText();
    b64.SetContentTransfer("base64");
    b64.Body().Add("abc");
    lines = TextPart(b64);
    // Body lines are joined with CR LF before encoding, so "abc" becomes "abc\r\n" and encodes to
    // "YWJjDQo=".
    EXPECT_EQ(Lines(lines.begin() + 3, lines.end()), (Lines{"YWJjDQo="}));
}

TEST(EmitAttachment, DefaultsAndHeaderLines) {
    TempFile file("", "report.pdf");
    TIdMessage m;
    auto& a = m.MessageParts().AddAttachmentFile(file.Path());
    // Name parameters go on continuation lines indented eight spaces, and the part's defaults are
    // stored back on it.
    EXPECT_EQ(Attachment(a), (Lines{"Content-Type: application/octet-stream;", "        name=\"report.pdf\"",
                                    "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                                    "        filename=\"report.pdf\"", ""}))
        << "an empty file sends no content line";
    EXPECT_EQ(a.ContentTransfer(), "base64");
    EXPECT_EQ(a.ContentType(), "application/octet-stream");
    EXPECT_EQ(a.ContentDisposition(), "attachment");
}

TEST(EmitAttachment, SevenBitContentIsCopiedLineByLine) {
    TempFile file("a\r\n.\r\nb", "t.txt");
    TIdMessage m;
    auto& a = m.MessageParts().AddAttachmentFile(file.Path());
    a.SetContentTransfer("7bit");
    a.SetContentID("<c1>");
    // The ".txt" file comes out as text/plain where report.pdf got application/octet-stream. The
    // lone "." line is doubled and the file's unended last line "b" still forms a line.
    EXPECT_EQ(Attachment(a), (Lines{"Content-Type: text/plain;", "        name=\"t.txt\"",
                                    "Content-Transfer-Encoding: 7bit", "Content-Disposition: attachment;",
                                    "        filename=\"t.txt\"", "Content-ID: <c1>", "", "a", "..", "b"}))
        << "on its own, the part's last line is ended when the write ends";

    // Inside a message, the body writer's empty line ends the last line.
    TIdMessage msg;
    msg.From().SetAddress("a@b");
    msg.Body().Add("x");
    auto& b = msg.MessageParts().AddAttachmentFile(file.Path());
    b.SetContentTransfer("7bit");
    Connection c;
    c.client.WriteMessage(msg);
    Lines lines = SplitLines(c.Wire());
    ASSERT_GE(lines.size(), 7u);
    // The last six lines are the blank line before the content, the three content lines, the
    // closing boundary and an empty line.
    EXPECT_EQ(Lines(lines.end() - 6, lines.end()), (Lines{"", "a", "..", "b", lines[lines.size() - 2], ""}));
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 2), "--");
}

TEST(EmitAttachment, BinHexHeaderLinesAndContent) {
    TempFile file("hello", "x.bin");
    TIdMessage m;
    auto& a = m.MessageParts().AddAttachmentFile(file.Path());
    a.SetContentTransfer("binhex40");
    a.SetCharSet("x");
    a.SetContentType("image/png");
    Lines lines = Attachment(a);
    ASSERT_GE(lines.size(), 5u);
    // BinHex replaces the type with application/mac-binhex40 but keeps the charset. It writes no
    // transfer-encoding line and puts a notice line before the data.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
              (Lines{"Content-Type: application/mac-binhex40; charset=\"x\";", "        name=\"x.bin\"", "",
                     "(This file must be converted with BinHex 4.0)"}));
    EXPECT_EQ(a.ContentType(), "application/mac-binhex40");
    EXPECT_EQ(lines[4].front(), ':');
    EXPECT_EQ(lines.back().back(), ':');
    // Data lines between the first and last are 64 characters long, and the data is enclosed by
    // ':' at both ends.
    for (std::size_t i = 4; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u);

    // The same text as the encoder gives on its own.
    TMemoryStream src(std::string("hello")), dst;
    TIdEncoderBinHex4().EncodeFile(src, dst, "x.bin");
    Lines direct = SplitLines(dst.DataString());
    // Everything from the notice line on must equal what the BinHex encoder writes for the same
    // file and name.
    EXPECT_EQ(Lines(lines.begin() + 3, lines.end()), direct);
}

TEST(EmitAttachment, FileNameCannotBreakTheHeader) {
    TIdMessage m;
    TempFile file("abc", "plain.txt");
    auto& a = m.MessageParts().AddAttachmentFile(file.Path());
    // Only the text after the last backslash is used, and the CR, LF and DEL in it are dropped,
    // leaving "name.txt".
    a.SetBareFileName(std::string("dir\\sub:we\"ird\\\\na\rme\n.txt\x7f"));
    a.SetContentType("text/plain\r\nBcc: evil@example.org");
    Lines lines = Attachment(a);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Content-Type: text/plain");
    // The content type's CR LF turns into a folded line that starts with a space, so its text
    // cannot become a header of its own.
    EXPECT_EQ(lines[1], " Bcc: evil@example.org;") << "a continuation, not a header line";
    EXPECT_EQ(lines[2], "        name=\"name.txt\"") << "the text after the last separator, without control bytes";

    a.SetBareFileName("we\"ird na\rme\n.txt");
    a.SetContentType("");
    lines = Attachment(a);
    // A quote in the name is escaped with a backslash. The empty type falls back to a default, so
    // the name is still on the second line and the filename on the fifth.
    EXPECT_EQ(lines[1], "        name=\"we\\\"ird name.txt\"");
    EXPECT_EQ(lines[4], "        filename=\"we\\\"ird name.txt\"");
}

TEST(EmitPlainAttachment, UUBlockWithDottedLengthLine) {
    // 14 bytes make 5 groups, which is 20 characters after the length character, and that
    // character must be dot-stuffed.
    std::string data(59, 'x');  // 45 + 14: the second data line's length character is "."
    TempFile file(data, "d.bin");
    TIdMessage m;
    auto& a = m.MessageParts().AddAttachmentFile(file.Path());
    Connection c;
    c.client.EmitPlainAttachment(a);
    Lines lines = SplitLines(c.Wire());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "begin 660 d.bin");
    EXPECT_EQ(lines[1][0], 'M');
    EXPECT_EQ(lines[2].substr(0, 2), "..");
    EXPECT_EQ(lines[2].size(), 2 + 20u);
    EXPECT_EQ(lines[3], "`");
    EXPECT_EQ(lines[4], "end");
    EXPECT_EQ(a.ContentTransfer(), "UUE") << "the message's MIME encoder name is not a UU/XX choice";
}

TEST(ContentTypeLine, WithAndWithoutCharset) {
    // An empty charset leaves the type as given. Otherwise any charset in the type is dropped and
    // a quoted one is appended after " ; ".
    EXPECT_EQ(TIdMessageClient::ContentTypeLine("text/plain", ""), "Content-Type: text/plain");
    EXPECT_EQ(TIdMessageClient::ContentTypeLine("text/plain; charset=us-ascii", "utf-8"),
              "Content-Type: text/plain ; charset=\"utf-8\"");
    EXPECT_EQ(TIdMessageClient::ContentTypeLine("text/html", "iso-8859-1"),
              "Content-Type: text/html ; charset=\"iso-8859-1\"");
}

TEST(ReadStuffedLine, SplitsAtCRAndKeepsTheByteAfterIt) {
    struct Case {
        std::string data;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a\r\n.\r\nb", {"a\r\n", "..\r\n", "b"}},
        {"a\rb", {"a\r\n", "b"}},           // the byte after a lone CR begins the next line
        {"a\r.b\r", {"a\r\n", "..b\r\n"}},  // ... and still gets the leading-dot rule
        {"a\nb\r\n", {"a\nb\r\n"}},         // a LF without CR stays inside the line
        {"\r\n\r\n", {"\r\n", "\r\n"}},
        {".", {".."}},
        {"x\r", {"x\r\n"}},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.data);
        Lines got;
        std::string line;
        while (TIdMessageClient::ReadStuffedLine(s, line)) got.push_back(line);
        EXPECT_EQ(got, c.lines) << "«" << c.data << "»";
    }
}

TEST(ReadStuffedLine, LongLinesAcrossReadChunks) {
    // The lines are longer than one read, and the 'b' line is one short of 4096 before its lone
    // CR. Each line must come back whole.
    std::string data = std::string(5000, 'a') + "\r" + std::string(4095, 'b') + "\rc\r\n" + std::string(9000, 'd');
    TMemoryStream s(data);
    Lines got;
    std::string line;
    while (TIdMessageClient::ReadStuffedLine(s, line)) got.push_back(line);
    EXPECT_EQ(got, (Lines{std::string(5000, 'a') + "\r\n", std::string(4095, 'b') + "\r\n", "c\r\n",
                          std::string(9000, 'd')}));
}

TEST(TIdTCPStream, WritesThroughTheConnectionAndHasNoPosition) {
    Connection c;
    TIdTCPStream s(c.client);
    // Bytes go through the connection's line filter: the bare LF becomes CR LF, and the dot after
    // it is doubled.
    EXPECT_EQ(s.Write("ab\n.c", 5), 5u);
    // The stream has no position: seeking, Position and Size all give 0, and SetSize changes
    // nothing.
    EXPECT_EQ(s.Seek(100, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Size(), 0);
    s.SetSize(10);
    s.Write("\r\n", 2);
    EXPECT_EQ(c.Wire(), "ab\r\n..c\r\n");
}
