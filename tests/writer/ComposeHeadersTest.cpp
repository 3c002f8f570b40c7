// Header generation: the mode, the order of the header lines, the MIME
// content headers and the guards against header lines from outside.
#include <gtest/gtest.h>

#include "message/TIdAttachmentFile.h"
#include "message/TIdMessage.h"
#include "message/TIdText.h"
#include "writer/ComposeHeaders.h"
#include "writer/WriterTestSupport.h"
#include "writer/encoders/TIdMIMEBoundaryStrings.h"

using namespace writertest;

namespace {

// The expected Content-Type lines use the process-wide boundary, because ComposeHeaders takes its
// boundary from the same instance.
std::string B() { return TIdMIMEBoundaryStrings::Instance().SharedBoundary(); }

// From gets an address but no name; ComposeHeaders copies the address into the name, which gives
// "\"alice\" <alice>".
void Fill(TIdMessage& m) {
    m.From().SetAddress("alice");
    m.Recipients().Add().SetAddress("bob");
    m.Recipients().Add().SetAddress("carol");
    m.SetSubject("Hello");
    m.Body().Add("Line one");
}

// WithDateAsD replaces the Date value with "D", so the expected line lists do not depend on the
// clock.
Lines Compose(TIdMessage& m) {
    ComposeHeaders(m);
    return WithDateAsD(m.LastGeneratedHeaders().Lines());
}

}  // namespace

// The Bcc address never shows up in the generated lines, and an empty subject drops the Subject
// line altogether.
TEST(ComposeHeaders, PlainMessage) {
    TIdMessage m;
    Fill(m);
    m.BccList().Add().SetAddress("hidden");
    EXPECT_EQ(Compose(m), (Lines{"From: \"alice\" <alice>", "Subject: Hello", "To: bob, carol", "Date: D"}));
    EXPECT_EQ(m.Encoding(), TIdMessageEncoding::mePlainText);
    EXPECT_EQ(m.From().Name(), "alice");
    EXPECT_FALSE(m.SinglePartMime());

    m.SetSubject("");
    EXPECT_EQ(Compose(m), (Lines{"From: \"alice\" <alice>", "To: bob, carol", "Date: D"}));
}

// Asking for UUE still switches the message to MIME when it has an attachment; Encoding,
// AttachmentEncoding and ContentType are all rewritten.
TEST(ComposeHeaders, MessageWithAnAttachmentBecomesMultipartMixed) {
    TIdMessage m;
    Fill(m);
    m.SetAttachmentEncoding("UUE");
    m.MessageParts().AddAttachmentFile("/tmp/x.bin");
    Lines expected = {"From: \"alice\" <alice>", "Subject: Hello",
                      "To: bob, carol",          "Content-Type: multipart/mixed; boundary=\"" + B() + "\"",
                      "MIME-Version: 1.0",       "Date: D"};
    EXPECT_EQ(Compose(m), expected);
    EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meMIME);
    EXPECT_EQ(m.AttachmentEncoding(), "MIME");
    EXPECT_EQ(m.ContentType(), "multipart/mixed");

    // With no body and one part, the message is single-part MIME: MIME-Version stays but no
    // Content-Type line is written.
    m.Body().Clear();  // one part, blank body: single-part MIME
    m.SetContentType("");
    EXPECT_EQ(Compose(m),
              (Lines{"From: \"alice\" <alice>", "Subject: Hello", "To: bob, carol", "MIME-Version: 1.0", "Date: D"}));
    EXPECT_TRUE(m.SinglePartMime());
}

// In MIME mode, zero or one text part gives text/plain, two texts give multipart/alternative, and
// any attachment gives multipart/mixed.
TEST(ComposeHeaders, DefaultContentTypes) {
    struct Case {
        int texts, attachments;
        const char* type;
    } cases[] = {{0, 0, "text/plain"},
                 {1, 0, "text/plain"},
                 {2, 0, "multipart/alternative"},
                 {2, 1, "multipart/mixed"},
                 {0, 2, "multipart/mixed"}};
    for (const auto& c : cases) {
        TIdMessage m;
        Fill(m);
        m.SetEncoding(TIdMessageEncoding::meMIME);
        for (int i = 0; i < c.texts; ++i) m.MessageParts().AddText();
        for (int i = 0; i < c.attachments; ++i) m.MessageParts().AddAttachmentFile("/tmp/x");
        ComposeHeaders(m);
        EXPECT_EQ(m.ContentType(), c.type) << c.texts << " " << c.attachments;
    }
}

TEST(ComposeHeaders, CharsetParameter) {
    TIdMessage m;
    Fill(m);
    m.SetEncoding(TIdMessageEncoding::meMIME);
    m.SetCharSet("iso-8859-1");
    // Indexes 3 and 4 come after From, Subject and To; the charset goes on a tab-folded
    // continuation line.
    Lines lines = Compose(m);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3], "Content-Type: text/plain;");
    EXPECT_EQ(lines[4], "\tcharset=\"iso-8859-1\"");

    TIdMessage a;
    Fill(a);
    a.SetCharSet("iso-8859-1");
    a.MessageParts().AddAttachmentFile("/tmp/x");
    ComposeHeaders(a);
    // On a multipart type the charset stays on the same line, before the boundary parameter.
    EXPECT_EQ(a.LastGeneratedHeaders().ReadHeader("Content-Type"),
              "multipart/mixed; charset=\"iso-8859-1\"; boundary=\"" + B() + "\"");
}

TEST(ComposeHeaders, PriorityExtraHeadersAndInReplyTo) {
    TIdMessage m;
    Fill(m);
    m.SetPriority(TIdMessagePriority::mpHigh);
    m.ExtraHeaders().Add("X-Test: 1");
    m.ExtraHeaders().Add("Subject: other");
    Lines lines = Compose(m);
    // X-Priority follows Date, then the ExtraHeaders in the order they were added; the second
    // Subject line is kept and not merged with the generated one.
    EXPECT_EQ(Lines(lines.end() - 4, lines.end()), (Lines{"Date: D", "X-Priority: 2", "X-Test: 1", "Subject: other"}));

    TIdMessage r;
    Fill(r);
    // Copied raw headers: the Message-ID leads the block and becomes the In-Reply-To at its end,
    // while the copied X-Priority and Bcc are dropped.
    r.RawHeaders().Add("Message-ID: <x1>");
    r.RawHeaders().Add("X-Priority: 1");
    r.RawHeaders().Add("Bcc: old");
    lines = Compose(r);
    EXPECT_EQ(lines.front(), "Message-ID: <x1>");
    EXPECT_EQ(lines.back(), "In-Reply-To: <x1>");
    for (const auto& line : lines) {
        EXPECT_NE(line.rfind("X-Priority", 0), 0u) << "mpNormal removes a copied X-Priority";
        EXPECT_NE(line.rfind("Bcc", 0), 0u);
    }

    // A Message-ID in ExtraHeaders is the message's own: no In-Reply-To
    // (the message would claim to answer itself), and one the caller gave
    // stays as it is.
    TIdMessage own;
    Fill(own);
    own.ExtraHeaders().Add("Message-ID: <own@x>");
    lines = Compose(own);
    EXPECT_EQ(lines.back(), "Message-ID: <own@x>");
    for (const auto& line : lines) EXPECT_NE(line.rfind("In-Reply-To", 0), 0u) << line;
    own.ExtraHeaders().Add("In-Reply-To: <parent@x>");
    lines = Compose(own);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"Message-ID: <own@x>", "In-Reply-To: <parent@x>"}));

    // mpHigh gives "2" above and the normal priority writes no X-Priority line; these three cover
    // the remaining levels.
    const std::pair<TIdMessagePriority, const char*> priorities[] = {
        {TIdMessagePriority::mpHighest, "1"}, {TIdMessagePriority::mpLow, "4"}, {TIdMessagePriority::mpLowest, "5"}};
    for (auto [p, text] : priorities) {
        TIdMessage x;
        Fill(x);
        x.SetPriority(p);
        ComposeHeaders(x);
        EXPECT_EQ(x.LastGeneratedHeaders().ReadHeader("X-Priority"), text);
    }
}

// In plain-text mode a base64 part becomes UUE, while XXE is kept as it is.
TEST(ComposeHeaders, PartTransferEncodingsAreNormalised) {
    TIdMessage plain;
    Fill(plain);
    plain.SetEncoding(TIdMessageEncoding::mePlainText);
    auto& p1 = plain.MessageParts().AddAttachmentFile("/tmp/x");
    p1.SetContentTransfer("base64");
    auto& p2 = plain.MessageParts().AddAttachmentFile("/tmp/y");
    p2.SetContentTransfer("XXE");
    ComposeHeaders(plain);
    EXPECT_EQ(p1.ContentTransfer(), "UUE");
    EXPECT_EQ(p2.ContentTransfer(), "XXE");

    TIdMessage mime;
    Fill(mime);
    auto& m1 = mime.MessageParts().AddAttachmentFile("/tmp/x");
    m1.SetContentTransfer("x-custom");
    auto& m2 = mime.MessageParts().AddAttachmentFile("/tmp/y");
    m2.SetContentTransfer("QUOTED-PRINTABLE");
    auto& m3 = mime.MessageParts().AddText();
    mime.SetContentTransferEncoding("base64");
    // In MIME mode an unknown encoding such as x-custom becomes base64, QUOTED-PRINTABLE is kept,
    // and a text part stays empty.
    ComposeHeaders(mime);
    EXPECT_EQ(m1.ContentTransfer(), "base64");
    EXPECT_EQ(m2.ContentTransfer(), "QUOTED-PRINTABLE");
    EXPECT_EQ(m3.ContentTransfer(), "");
    EXPECT_EQ(mime.ContentTransferEncoding(), "") << "no whole-body encoding with parts";

    // With parts, the base64 whole-message encoding was cleared above, but 8bit is kept.
    TIdMessage keep;
    Fill(keep);
    keep.MessageParts().AddText();
    keep.SetContentTransferEncoding("8bit");
    ComposeHeaders(keep);
    EXPECT_EQ(keep.ContentTransferEncoding(), "8bit");
}

TEST(ComposeHeaders, NewsgroupsCommaText) {
    TIdMessage m;
    Fill(m);
    m.NewsGroups().Add("a.b");
    m.NewsGroups().Add("c d");
    m.NewsGroups().Add("say \"hi\"");
    ComposeHeaders(m);
    // A name with a space or a quote is quoted, with its inner quotes doubled; a plain name stays
    // bare.
    EXPECT_EQ(m.LastGeneratedHeaders().ReadHeader("Newsgroups"), "a.b,\"c d\",\"say \"\"hi\"\"\"");

    TIdMessage one;
    Fill(one);
    one.NewsGroups().Add("");
    ComposeHeaders(one);
    // A single empty name still writes a quoted empty value instead of an empty header.
    EXPECT_EQ(one.LastGeneratedHeaders().ReadHeader("Newsgroups"), "\"\"");
}

TEST(ComposeHeaders, OtherAddressHeadersAndDate) {
    TIdMessage m;
    Fill(m);
    m.CCList().Add().SetAddress("cc@x");
    m.ReplyTo().Add().SetAddress("reply@x");
    m.Sender().SetAddress("sender@x");
    m.ReceiptRecipient().SetAddress("rr@x");
    m.SetOrganization("Org");
    m.SetReferences("<r1> <r2>");
    m.SetDate(datetime::Encode(2026, 3, 1, 0, 0, 0));
    ComposeHeaders(m);
    const auto& h = m.LastGeneratedHeaders();
    std::vector<std::string> names;
    // Each name is the text before the first ':', so the check covers only the order of the header
    // lines.
    for (int i = 0; i < h.Count(); ++i) names.push_back(h[i].substr(0, h[i].find(':')));
    EXPECT_EQ(names, (std::vector<std::string>{"From", "Subject", "To", "Cc", "Sender", "Reply-To", "Organization",
                                               "Disposition-Notification-To", "References", "Date"}));
    EXPECT_EQ(h.ReadHeader("Reply-To"), "reply@x");
    EXPECT_EQ(h.ReadHeader("Disposition-Notification-To"), "rr@x");
    // The first 25 characters stop before the zone offset, so only the weekday, the day without a
    // leading zero, the month, the year and the time are compared.
    EXPECT_EQ(h.ReadHeader("Date").substr(0, 25), "Sun, 1 Mar 2026 00:00:00 ");
}

// Values from outside (subject, names, addresses, settings) must not be able
// to add header lines: a line break inside one becomes a fold.
TEST(ComposeHeaders, LineBreaksInValuesCannotAddHeaderLines) {
    TIdMessage m;
    m.From().SetAddress("alice@example.org");
    m.From().SetName("Alice\r\nBcc: evil1@example.org");
    m.Recipients().Add().SetAddress("bob@example.org\r\nBcc: evil2@example.org");
    m.SetSubject("Hi\r\nBcc: evil3@example.org\r\n\r\nbody");
    m.SetOrganization("Org\nX-Evil: 1");
    m.SetReferences("<r>\rX-Evil: 2");
    m.SetInReplyTo("id\r\nX-Evil: 3");
    m.SetEncoding(TIdMessageEncoding::meMIME);
    m.SetContentType("text/plain\r\nX-Evil: 4");
    m.SetCharSet("utf-8\r\nX-Evil: 5");
    Connection c;
    c.client.WriteMessage(m, true);
    Lines lines = SplitLines(c.Wire());
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_FALSE(line.empty()) << "no empty line inside the header block";
        // Folded continuation lines are allowed; only lines that start a header can carry a name
        // such as Bcc or X-Evil.
        bool continuation = line[0] == ' ' || line[0] == '\t';
        if (continuation) continue;
        std::string name = line.substr(0, line.find(':'));
        EXPECT_NE(name, "Bcc") << line;
        EXPECT_NE(name, "X-Evil") << line;
    }
}

// Each rejected text breaks one rule: a zero-padded day, a missing comma, a one-digit hour, an
// unsigned offset, a non-English weekday, or trailing text.
TEST(WriterTestSupport, DateTextCheckRejectsMalformedDates) {
    EXPECT_TRUE(IsDateText("Sun, 5 Jan 2025 09:03:07 +0100"));
    EXPECT_TRUE(IsDateText("Wed, 31 Dec 2025 23:59:59 -0530"));
    EXPECT_FALSE(IsDateText("Sun, 05 Jan 2025 09:03:07 +0100"));
    EXPECT_FALSE(IsDateText("Sun 5 Jan 2025 09:03:07 +0100"));
    EXPECT_FALSE(IsDateText("Sun, 5 Jan 2025 9:03:07 +0100"));
    EXPECT_FALSE(IsDateText("Sun, 5 Jan 2025 09:03:07 0100"));
    EXPECT_FALSE(IsDateText("Dim, 5 Jan 2025 09:03:07 +0100"));
    EXPECT_FALSE(IsDateText("Sun, 5 Jan 2025 09:03:07 +0100 x"));
}
