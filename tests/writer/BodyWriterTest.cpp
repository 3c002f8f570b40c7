// Whole messages as they go on the wire: the header block, the body in its
// shape, boundaries and the leading-dot rule. B is the shared boundary, D
// the date text.
#include <gtest/gtest.h>

#include "message/TIdAttachmentFile.h"
#include "message/TIdMessage.h"
#include "message/TIdText.h"
#include "platform/EIdException.h"
#include "platform/Exception.h"
#include "writer/WriterTestSupport.h"
#include "writer/encoders/TIdMIMEBoundaryStrings.h"

using namespace writertest;

namespace {

// Drives the message client's writer through a test Connection, which records the written text,
// the status texts and the begin and end work counts, and compares the wire text line by line with
// expected lines. Fill builds the standard message, Send writes it and returns its lines with the
// date replaced, and Concat joins an expected header block to its body lines. Many tests also
// check what the write leaves on the message: the encoding chosen, parts added, the single-part
// flag and a boundary stack back at zero levels. Each test builds its own message and connection,
// so only the boundary text from the singleton is shared.
std::string B() { return TIdMIMEBoundaryStrings::Instance().SharedBoundary(); }

// The program's message: From alice, To bob, Subject Hello, and a body.
void Fill(TIdMessage& m, std::initializer_list<const char*> body = {"Line one", ".hidden"}) {
    // The address alone is set, and the expected From header shows it both quoted as the name and
    // in angle brackets.
    m.From().SetAddress("alice");
    m.Recipients().Add().SetAddress("bob");
    m.SetSubject("Hello");
    // Each entry becomes one body line; the default second line starts with a dot so that every
    // send using it also checks the leading-dot rule.
    for (const char* line : body) m.Body().Add(line);
}

// Statuses are copied out only when the caller asks for them; WithDateAsD lets expectations use
// "Date: D" in place of the real date.
Lines Send(TIdMessage& m, std::vector<std::string>* statuses = nullptr, bool headersOnly = false) {
    Connection c;
    c.client.WriteMessage(m, headersOnly);
    if (statuses) *statuses = c.statuses;
    return WithDateAsD(SplitLines(c.Wire()));
}

// Header order for a message with no parts; MIME messages put Content-Type and MIME-Version
// between To and Date.
const Lines kPlainHeaders = {"From: \"alice\" <alice>", "Subject: Hello", "To: bob", "Date: D"};

// Parts are appended in the order given, so the header block must come first in the list.
Lines Concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(BodyWriter, PlainMessageWithoutAttachment) {
    TIdMessage m;
    Fill(m);
    std::vector<std::string> statuses;
    // ".hidden" goes out as "..hidden", and a blank line divides the headers from the body.
    EXPECT_EQ(Send(m, &statuses), Concat({kPlainHeaders, {"", "Line one", "..hidden", ""}}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Encoding text"}));
    // Sending with no parts leaves the message's encoding set to plain text.
    EXPECT_EQ(m.Encoding(), TIdMessageEncoding::mePlainText);
}

TEST(BodyWriter, EmptyBodyWithoutAttachment) {
    TIdMessage m;
    Fill(m, {});
    // An empty body still gets the blank separator line after the headers.
    EXPECT_EQ(Send(m), Concat({kPlainHeaders, {"", ""}}));
}

TEST(BodyWriter, BodyAndAttachmentMakeMultipartMixed) {
    TempFile file("abc", "notes.txt");
    TIdMessage m;
    Fill(m);
    m.MessageParts().AddAttachmentFile(file.Path());
    std::vector<std::string> statuses;
    Lines expected = {"From: \"alice\" <alice>",
                      "Subject: Hello",
                      "To: bob",
                      "Content-Type: multipart/mixed; boundary=\"" + B() + "\"",
                      "MIME-Version: 1.0",
                      "Date: D",
                      "",
                      "This is a multi-part message in MIME format",
                      "",
                      "--" + B(),
                      "Content-Type: text/plain",
                      "Content-Transfer-Encoding: 7bit",
                      "",
                      "Line one",
                      "..hidden",
                      "",
                      "--" + B(),
                      "Content-Type: application/octet-stream;",
                      "        name=\"notes.txt\"",
                      "Content-Transfer-Encoding: base64",
                      "Content-Disposition: attachment;",
                      "        filename=\"notes.txt\"",
                      "",
                      "YWJj",
                      "",
                      "--" + B() + "--",
                      ""};
    EXPECT_EQ(Send(m, &statuses), expected);
    // Worked length: "Content-Type: multipart/mixed; boundary=\"" is 41 characters, the closing
    // quote is 1, and the 34-character boundary brings the line to 76.
    EXPECT_EQ(expected[3].size(), 76u);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Encoding text", "Encoding attachment"}));
    // The body was turned into a text part and added after the attachment, so the text part sits
    // at index 1.
    ASSERT_EQ(m.MessageParts().Count(), 2);
    EXPECT_NE(dynamic_cast<TIdText*>(&m.MessageParts()[1]), nullptr);
    // Every boundary level opened for the write is closed again before the write returns.
    EXPECT_EQ(m.BoundaryStack().LevelCount(), 0);
    EXPECT_EQ(m.AttachmentEncoding(), "MIME");
}

TEST(BodyWriter, EightBitBodyMakesTheConvertedPartEightBit) {
    TempFile file("abc", "notes.txt");
    TIdMessage m;
    // Byte 0xE9 is outside 7-bit range, which is what moves the converted part to 8bit.
    Fill(m, {"caf\xE9"});
    m.MessageParts().AddAttachmentFile(file.Path());
    Lines lines = Send(m);
    ASSERT_GT(lines.size(), 14u);
    // Index 10 is the first header of the first part: six message headers, a blank, the preamble,
    // a blank, then the boundary at 9.
    EXPECT_EQ(lines[10], "Content-Type: text/plain");
    EXPECT_EQ(lines[11], "Content-Transfer-Encoding: 8bit");
    EXPECT_EQ(lines[13], "caf\xE9");
}

TEST(BodyWriter, BlankBodyWithOneAttachmentIsSinglePart) {
    TempFile file("abc", "notes.txt");
    TIdMessage m;
    // Lines of spaces alone still count as a blank body, so no text part is made.
    Fill(m, {"  ", ""});
    m.MessageParts().AddAttachmentFile(file.Path());
    Lines expected = {"From: \"alice\" <alice>",
                      "Subject: Hello",
                      "To: bob",
                      "MIME-Version: 1.0",
                      "Date: D",
                      "Content-Type: application/octet-stream;",
                      "        name=\"notes.txt\"",
                      "Content-Transfer-Encoding: base64",
                      "Content-Disposition: attachment;",
                      "        filename=\"notes.txt\"",
                      "",
                      "YWJj",
                      ""};
    EXPECT_EQ(Send(m), expected);
    EXPECT_TRUE(m.SinglePartMime());
}

TEST(BodyWriter, BlankBodyWithTwoAttachments) {
    TempFile a("abc", "a.txt");
    // An empty file gives no base64 lines, so its blank header separator is followed directly by
    // another empty line and the closing boundary.
    TempFile b("", "b.txt");
    TIdMessage m;
    Fill(m, {});
    m.MessageParts().AddAttachmentFile(a.Path());
    m.MessageParts().AddAttachmentFile(b.Path());
    Lines expected = Concat({{"From: \"alice\" <alice>",
                              "Subject: Hello",
                              "To: bob",
                              "Content-Type: multipart/mixed; boundary=\"" + B() + "\"",
                              "MIME-Version: 1.0",
                              "Date: D",
                              "",
                              "This is a multi-part message in MIME format",
                              "",
                              "--" + B(),
                              "Content-Type: application/octet-stream;",
                              "        name=\"a.txt\"",
                              "Content-Transfer-Encoding: base64",
                              "Content-Disposition: attachment;",
                              "        filename=\"a.txt\"",
                              "",
                              "YWJj",
                              "",
                              "--" + B(),
                              "Content-Type: application/octet-stream;",
                              "        name=\"b.txt\"",
                              "Content-Transfer-Encoding: base64",
                              "Content-Disposition: attachment;",
                              "        filename=\"b.txt\"",
                              "",
                              "",
                              "--" + B() + "--",
                              ""}});
    EXPECT_EQ(Send(m), expected);
    EXPECT_EQ(m.MessageParts().Count(), 2) << "no text part is added for a blank body";
}

TEST(BodyWriter, PlainTextModeWritesUUAndXXBlocks) {
    struct Case {
        const char* attachmentEncoding;
        Lines block;
    } cases[] = {
        {"MIME", {"begin 660 a.bin", "#86)C", "`", "end"}},
        {"UUE", {"begin 660 a.bin", "#86)C", "`", "end"}},
        {"XXE", {"begin 660 a.bin", "1MK7X", "+", "end"}},
    };
    for (const auto& c : cases) {
        TempFile file("abc", "a.bin");
        TIdMessage m;
        Fill(m, {"Line one"});
        m.SetEncoding(TIdMessageEncoding::mePlainText);
        m.SetAttachmentEncoding(c.attachmentEncoding);
        m.MessageParts().AddAttachmentFile(file.Path());
        std::vector<std::string> statuses;
        // Each attachment block follows the body after one blank line.
        EXPECT_EQ(Send(m, &statuses), Concat({kPlainHeaders, {"", "Line one", ""}, c.block, {""}}))
            << c.attachmentEncoding;
        EXPECT_EQ(statuses, (std::vector<std::string>{"Encoding text", "Encoding attachment"}));
    }
}

TEST(BodyWriter, PlainTextModeWritesTextPartsBetweenMarkers) {
    TIdMessage m;
    Fill(m, {"Line one"});
    m.SetEncoding(TIdMessageEncoding::mePlainText);
    m.MessageParts().AddText().Body().Add("x");
    // Text parts keep their own headers, with quoted-printable chosen when none is set, and two
    // blank lines come before the start marker.
    EXPECT_EQ(Send(m), Concat({kPlainHeaders,
                               {"", "Line one", "", "", "------- Start of text attachment -------",
                                "Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "", "x",
                                "------- End of text attachment -------", ""}}));
}

TEST(BodyWriter, LeadingDotRuleOnBodyLines) {
    TIdMessage m;
    Fill(m, {".", "..", "", ". x", "x."});
    // Trace: "." becomes "..", ".." becomes "...", ". x" becomes ".. x"; the empty line and "x."
    // are unchanged because only a dot at the start is doubled.
    EXPECT_EQ(Send(m), Concat({kPlainHeaders, {"", "..", "...", "", ".. x", "x.", ""}}));
}

TEST(BodyWriter, Iso2022JpBodyLinesKeepTheLeadingDotRule) {
    TIdMessage m;
    Fill(m, {".x", "\x82\xa0"});  // a Shift_JIS hiragana after the dotted line
    // The callback selects the ISO-2022-JP transfer and charset, so body lines are converted
    // before they are written.
    m.OnInitializeISO = [](TTransfer& t, char&, std::string& cs) {
        t = TTransfer::iso2022jp;
        cs = "ISO-2022-JP";
    };
    Lines lines = Send(m);
    // Eight lines: four headers, the blank, the two body lines and the trailing empty entry.
    ASSERT_EQ(lines.size(), 8u);
    // The dot is doubled on the converted line as well.
    EXPECT_EQ(lines[5], "..x");
    EXPECT_EQ(lines[6], "\x1b$B$\"\x1b(B");
}

TEST(BodyWriter, WholeBodyBase64AndQuotedPrintable) {
    TIdMessage m;
    Fill(m, {});
    std::string line(100, 'a');
    m.Body().Add(line);
    m.Body().Add(".end");
    m.SetContentTransferEncoding("base64");
    Lines lines = Send(m);
    // Headers (with the transfer encoding), "", then base64 of the body text and nothing more.
    auto blank = std::find(lines.begin(), lines.end(), "");
    ASSERT_NE(blank, lines.end());
    EXPECT_NE(std::find(lines.begin(), blank, "Content-Transfer-Encoding: base64"), blank);
    Lines body(blank + 1, lines.end());
    // 108 bytes are the 100 letters, a line end, ".end" and a second line end.
    ASSERT_EQ(body.size(), 2u);  // 108 bytes: 57 + 51
    // 57 bytes fill a 76-character base64 line; the remaining 51 bytes make 68 characters.
    EXPECT_EQ(body[0].size(), 76u);
    EXPECT_EQ(body[1].size(), 68u);
    EXPECT_EQ(body[0].substr(0, 8), "YWFhYWFh");

    TIdMessage q;
    Fill(q, {".end", "caf\xE9"});
    // The transfer encoding name is matched here in mixed case.
    q.SetContentTransferEncoding("Quoted-Printable");
    lines = Send(q);
    blank = std::find(lines.begin(), lines.end(), "");
    // The leading dot is written in its encoded form, so no dot doubling is needed, and 0xE9
    // becomes an escape.
    EXPECT_EQ(Lines(blank + 1, lines.end()), (Lines{"=2Eend", "caf=E9"}));
}

TEST(BodyWriter, WholeBodyEncodingWithPartsIsRefused) {
    TIdMessage m;
    Fill(m);
    m.MessageParts().AddText().Body().Add("x");
    m.SetEncoding(TIdMessageEncoding::meMIME);
    m.SetContentTransferEncoding("base64");
    Connection c;
    try {
        // Only the body block is written here, so the refusal must come before any body output.
        c.client.WriteBodyBlock(m);
        ADD_FAILURE() << "no error";
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.ClassName(), "EIdException");
        EXPECT_EQ(e.Message(), "Message parts cannot be used in a message which has a ContentTransferEncoding value.");
    }
    EXPECT_EQ(c.Wire(), "") << "nothing of the body is written";
    // Work is begun once and ended once even though the write throws.
    EXPECT_EQ(c.workBegins, 1);
    EXPECT_EQ(c.workEnds, 1);
}

TEST(BodyWriter, NestedContainerParts) {
    TempFile file("abc", "a.bin");
    TIdMessage m;
    Fill(m, {});
    auto& container = m.MessageParts().AddText();
    container.SetContentType("multipart/alternative");
    auto& t1 = m.MessageParts().AddText();
    t1.Body().Add("one");
    t1.SetContentTransfer("7bit");
    // A parent index of 0 points at the container part made first, so both text parts are nested
    // inside it.
    t1.SetParentPart(0);
    auto& t2 = m.MessageParts().AddText();
    t2.Body().Add("two");
    t2.SetContentTransfer("7bit");
    t2.SetParentPart(0);
    m.MessageParts().AddAttachmentFile(file.Path());
    Lines lines = Send(m);
    auto first = std::find(lines.begin(), lines.end(), "--" + B());
    ASSERT_NE(first, lines.end());
    Lines body(first, lines.end());
    ASSERT_GE(body.size(), 3u);
    // Worked offsets: the line is eight spaces plus boundary=" (18 characters) before the inner
    // boundary, and one closing quote after it, hence size minus 19.
    std::string b2 = body[2].substr(18, body[2].size() - 19);
    // The inner boundary is the shared 34-character boundary plus one alphanumeric character.
    ASSERT_EQ(b2.size(), 35u);
    EXPECT_EQ(b2.substr(0, 34), B());
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(b2[34])));
    Lines expected = {"--" + B(),
                      "Content-Type: multipart/alternative;",
                      "        boundary=\"" + b2 + "\"",
                      "",
                      "--" + b2,
                      "Content-Type: text/plain",
                      "Content-Transfer-Encoding: 7bit",
                      "",
                      "one",
                      "",
                      "--" + b2,
                      "Content-Type: text/plain",
                      "Content-Transfer-Encoding: 7bit",
                      "",
                      "two",
                      "",
                      "--" + b2 + "--",
                      "",
                      "--" + B(),
                      "Content-Type: application/octet-stream;",
                      "        name=\"a.bin\"",
                      "Content-Transfer-Encoding: base64",
                      "Content-Disposition: attachment;",
                      "        filename=\"a.bin\"",
                      "",
                      "YWJj",
                      "",
                      "--" + B() + "--",
                      ""};
    EXPECT_EQ(body, expected);
    // Both the inner and outer levels are closed by the end of the write.
    EXPECT_EQ(m.BoundaryStack().LevelCount(), 0);
}

TEST(BodyWriter, OpenContainerIsClosedAtTheEnd) {
    TIdMessage m;
    Fill(m, {});
    m.MessageParts().AddText().SetContentType("multipart/related");
    auto& t = m.MessageParts().AddText();
    t.Body().Add("in");
    t.SetParentPart(0);
    // No attachment follows the child, so the inner level is left open after the last part and
    // must be closed by the end of the write.
    Lines lines = Send(m);
    ASSERT_GE(lines.size(), 6u);
    const std::string& b2line = lines[lines.size() - 4];
    // The closing inner line is "--", the 35-character inner boundary, and "--".
    ASSERT_EQ(b2line.size(), 2 + 35 + 2u) << b2line;
    EXPECT_EQ(b2line.substr(0, 36), "--" + B());
    // The inner level is closed first, then the outer closing boundary follows.
    EXPECT_EQ(Lines(lines.end() - 6, lines.end()), (Lines{"in", "", b2line, "", "--" + B() + "--", ""}));
    EXPECT_EQ(m.BoundaryStack().LevelCount(), 0);
}

TEST(BodyWriter, PartWithUnknownParentClosesLevelsThenFails) {
    TIdMessage m;
    Fill(m, {"preamble"});
    auto& t = m.MessageParts().AddText();
    t.Body().Add("x");
    // No part has index 5, so finding the parent fails.
    t.SetParentPart(5);
    Connection c;
    EXPECT_THROW(c.client.WriteMessage(m), EListError);
    Lines lines = SplitLines(c.Wire());
    ASSERT_GE(lines.size(), 2u);
    // Even on this failure the outer multipart is closed before the error leaves the write, and
    // work is still ended once.
    EXPECT_EQ(lines[lines.size() - 2], "--" + B() + "--");
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(c.workBegins, 1);
    EXPECT_EQ(c.workEnds, 1);
}

TEST(BodyWriter, NoEncodeSendsRawHeadersAndBody) {
    TIdMessage m;
    m.SetNoEncode(true);
    m.RawHeaders().Add("X-Raw: 1");
    // Raw headers pass through unchanged except for the leading-dot rule.
    m.RawHeaders().Add(".dotted: yes");
    m.Body().Add(".");
    m.Body().Add("plain");
    // With NoEncode set, the subject is not written and no status is reported.
    m.SetSubject("ignored");
    Connection c;
    c.client.WriteMessage(m);
    EXPECT_EQ(SplitLines(c.Wire()), (Lines{"X-Raw: 1", "..dotted: yes", "", "..", "plain"}));
    EXPECT_TRUE(c.statuses.empty());
    EXPECT_EQ(c.workBegins, 1);
    EXPECT_EQ(c.workEnds, 1);

    Connection h;
    h.client.WriteMessage(m, true);
    // The headers-only write with NoEncode still ends with the blank separator after the raw
    // headers.
    EXPECT_EQ(SplitLines(h.Wire()), (Lines{"X-Raw: 1", "..dotted: yes", ""}));
}

// Header lines taken over as they stand (ExtraHeaders of the message and of
// parts, RawHeaders) cannot end a header block early: an empty line or one
// of white space alone is left out, so the lines after it stay headers.
TEST(BodyWriter, BlankHeaderLinesDoNotEndTheHeaderBlock) {
    TIdMessage m;
    Fill(m, {"Line one"});
    m.ExtraHeaders().Add("");
    m.ExtraHeaders().Add("X-A: 1");
    m.ExtraHeaders().Add(" \t");
    // The line end at the start of this value leaves " X-B: 2", a line starting with a space,
    // while the blank entries before it are dropped.
    m.ExtraHeaders().Add("\r\nX-B: 2");
    m.SetInReplyTo("<r1>");
    EXPECT_EQ(Send(m), Concat({kPlainHeaders, {"X-A: 1", " X-B: 2", "In-Reply-To: <r1>", "", "Line one", ""}}));

    // A part with no owning message can be written on its own; its extra headers come after the
    // writer's Content-Type and Content-Transfer-Encoding.
    TIdText part(nullptr);
    part.ExtraHeaders().Add("");
    part.ExtraHeaders().Add("X-C: 3");
    part.Body().Add("x");
    Connection c;
    c.client.EmitTextPart(part);
    EXPECT_EQ(SplitLines(c.Wire()),
              (Lines{"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "X-C: 3", "", "x"}));

    TIdMessage raw;
    raw.SetNoEncode(true);
    raw.RawHeaders().Add("X-Raw: 1");
    raw.RawHeaders().Add("");
    raw.RawHeaders().Add("X-Raw: 2");
    raw.Body().Add("b");
    Connection r;
    r.client.WriteMessage(raw);
    // The empty raw header is dropped, so "X-Raw: 2" stays in the header block.
    EXPECT_EQ(SplitLines(r.Wire()), (Lines{"X-Raw: 1", "X-Raw: 2", "", "b"}));
}

TEST(BodyWriter, HeadersOnlyWritesNoEmptyLine) {
    TIdMessage m;
    Fill(m);
    // With headersOnly, the result is exactly the header lines, with no blank separator.
    EXPECT_EQ(Send(m, nullptr, true), kPlainHeaders);
}

TEST(BodyWriter, SecondSendOfTheSameMessageSendsTheAddedTextPart) {
    TempFile file("abc", "notes.txt");
    TIdMessage m;
    Fill(m, {"Line one"});
    m.MessageParts().AddAttachmentFile(file.Path());
    // The first send turns the body into a text part and adds it to the message, which is left
    // with two parts.
    Send(m);
    ASSERT_EQ(m.MessageParts().Count(), 2);
    Lines second = Send(m);
    // The body is now the preamble, and the added part goes out as an ordinary part.
    auto blank = std::find(second.begin(), second.end(), "");
    ASSERT_NE(blank, second.end());
    EXPECT_EQ(*(blank + 1), "Line one");
    // Two opening boundaries appear, one for the attachment and one for the text part added by the
    // first send.
    EXPECT_EQ(std::count(second.begin(), second.end(), "--" + B()), 2);
}

TEST(BodyWriter, MissingAttachmentFailsAfterItsHeaderLines) {
    TIdMessage m;
    Fill(m, {"Line one"});
    m.MessageParts().AddAttachmentFile("/nonexistent/dir/missing.bin");
    Connection c;
    // The attachment's headers are written before its file is opened, so the failure leaves them
    // on the wire.
    EXPECT_THROW(c.client.WriteMessage(m), EFOpenError);
    Lines lines = SplitLines(c.Wire());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "        filename=\"missing.bin\"");
    EXPECT_EQ(lines.back(), "");
    // Work is still ended once after the open error.
    EXPECT_EQ(c.workEnds, 1);

    TIdMessage p;
    Fill(p, {"Line one"});
    p.SetEncoding(TIdMessageEncoding::mePlainText);
    p.MessageParts().AddAttachmentFile("/nonexistent/dir/missing.bin");
    Connection d;
    EXPECT_THROW(d.client.WriteMessage(p), EFOpenError);
    Lines plain = WithDateAsD(SplitLines(d.Wire()));
    // In plain-text mode the file is opened before any line of the attachment block is written.
    EXPECT_EQ(plain, Concat({kPlainHeaders, {"", "Line one", ""}})) << "nothing of the part is written";
}

TEST(BodyWriter, WritingWithoutAConnectionIsRefused) {
    TIdMessage m;
    Fill(m);
    TIdMessageClient client;
    // With no connection the write throws before producing anything.
    EXPECT_THROW(client.WriteMessage(m), EIdException);
}

// Line ends inside message text (body lines, text parts, attachment text)
// end the line there; none reaches the wire alone, and no forged end of
// data ("." alone on a line) can be made from inside the message.
TEST(BodyWriter, BareLineEndsNeverReachTheWire) {
    // The file mixes LF, CR and CRLF line ends, each followed by dots or text.
    TempFile file("a\nb\r.c\n.\r\n.\rQUIT\r\n", "t.txt");
    TIdMessage m;
    // Trace: the first entry splits into "x", "..", "MAIL FROM:..." at its CRLFs; "y\n." and
    // "z\r." each end in a doubled dot; ".\r" gives ".." and an empty line.
    Fill(m, {"x\r\n.\r\nMAIL FROM:<evil@example.org>", "y\n.", "z\r.", ".\r"});
    auto& text = m.MessageParts().AddText();
    text.SetContentTransfer("7bit");
    text.Body().Add("p\n.\nq");
    auto& a = m.MessageParts().AddAttachmentFile(file.Path());
    a.SetContentTransfer("7bit");
    Connection c;
    c.client.WriteMessage(m);
    std::string wire = c.Wire();
    Lines lines = SplitLines(wire);  // fails on any bare CR or LF
    for (const auto& line : lines) EXPECT_NE(line, ".") << "a line holding only a dot would end the data";
    auto at = std::find(lines.begin(), lines.end(), "x");
    ASSERT_NE(at, lines.end());
    // Nine lines cover all four body entries, with the final empty line coming from ".\r".
    EXPECT_EQ(Lines(at, at + 9), (Lines{"x", "..", "MAIL FROM:<evil@example.org>", "y", "..", "z", "..", "..", ""}));
    auto p = std::find(lines.begin(), lines.end(), "p");
    ASSERT_NE(p, lines.end());
    // A text part's body is split at bare LF the same way, and its lone dot line is doubled.
    EXPECT_EQ(Lines(p, p + 3), (Lines{"p", "..", "q"}));
    auto f = std::find(lines.begin(), lines.end(), "a");
    ASSERT_NE(f, lines.end());
    // Attachment text sent as 7bit is split at each LF, CR or CRLF, and each line starting with a
    // dot has it doubled.
    EXPECT_EQ(Lines(f, f + 6), (Lines{"a", "b", "..c", "..", "..", "QUIT"}));
}
