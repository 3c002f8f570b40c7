// CountMessageBytes: the bytes the next WriteMessage sends, found without
// sending (a base64 attachment from its length alone), with the message's
// parts left as they were; and each public writer is one data phase.
#include <gtest/gtest.h>

#include <functional>

#include "message/TIdAttachmentFile.h"
#include "message/TIdMessage.h"
#include "message/TIdText.h"
#include "message/TIdTextFile.h"
#include "platform/EIdException.h"
#include "writer/WriterTestSupport.h"
#include "writer/encoders/StreamSlices.h"

using namespace writertest;

namespace {

// Builds the smallest message the tests need: a sender, one recipient, a subject and two body
// lines. The second body line starts with ".", so the write dot-stuffs it and the count must
// include that extra dot.
void Fill(TIdMessage& m) {
    m.From().SetAddress("alice");
    m.Recipients().Add().SetAddress("bob");
    m.SetSubject("Hello");
    m.Body().Add("Line one");
    m.Body().Add(".hidden");
}

// Gives deterministic binary content, so an attachment's encoded size is the same on every run; n
// of zero gives an empty file.
std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    // Mixing i with i / 7 keeps the bytes from repeating every 256, so the encoded lines are not
    // uniform.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

}  // namespace

// Each case builds a fresh message, counts it, then writes it on the same connection. The count
// must not add or remove parts, leave a boundary level pushed, report a status or begin work
// events. It must also equal both the writer's own sent total and the bytes that reached the wire.
TEST(MessageCount, IsWhatTheWriteSendsAndLeavesThePartsAsTheyWere) {
    ScratchDir dir("count");
    const std::size_t slice = streamslices::kBase64Slice;
    // Each case pairs a trace name with whether the connection allows 8-bit data and a builder
    // that fills the message.
    const struct {
        std::string name;
        bool eightBitAllowed;
        std::function<void(TIdMessage&)> make;
    } cases[] = {
        {"plain text", true, [](TIdMessage& m) { Fill(m); }},
        {"plain text with a UU block", true,
         [&](TIdMessage& m) {
             Fill(m);
             // Plain-text encoding with an attachment puts the file in the message as a UU block,
             // not as a MIME part.
             m.SetEncoding(TIdMessageEncoding::mePlainText);
             m.MessageParts().AddAttachmentFile(dir.File("u.bin", Bytes(100)));
         }},
        {"whole body base64", true,
         [](TIdMessage& m) {
             Fill(m);
             m.SetContentTransferEncoding("base64");
         }},
        {"8-bit text part without 8BITMIME", false,
         [](TIdMessage& m) {
             Fill(m);
             TIdText& text = m.MessageParts().AddText();
             // With 8-bit not allowed, the non-ASCII bytes and the 300-character line mean this
             // part cannot go out as it stands. The count has to follow whatever transfer encoding
             // the write picks for it.
             text.Body().Add("caf\xC3\xA9 .x");
             text.Body().Add(std::string(300, 'w'));
             m.MessageParts().AddText().Body().Add("second");
         }},
        {"text read from a file", true,
         [&](TIdMessage& m) {
             Fill(m);
             // The file mixes a CR LF ending, a bare LF, a leading dot, a 2000-byte line and a
             // non-ASCII byte, so the count must read the file as the write does.
             const std::string path = dir.File("page.html", ".a\r\n" + std::string(2000, 'h') + "\n\xE9\n");
             m.MessageParts().Add<TIdTextFile>(path, ScanTextFile(path)).SetContentType("text/html");
             m.MessageParts().AddText().Body().Add("plain");
         }},
    };
    auto check = [](const std::string& name, bool eightBitAllowed, TIdMessage& m) {
        SCOPED_TRACE(name);
        Connection c;
        c.client.SetEightBitAllowed(eightBitAllowed);
        // Taken before counting, so the next check proves the count left the part list as it was.
        const int parts = m.MessageParts().Count();
        const std::uint64_t counted = c.client.CountMessageBytes(m);
        EXPECT_EQ(m.MessageParts().Count(), parts);
        EXPECT_EQ(m.BoundaryStack().LevelCount(), 0);
        // No statuses and no work begin show that counting put nothing on the connection.
        EXPECT_TRUE(c.statuses.empty());
        EXPECT_EQ(c.workBegins, 0);
        c.client.WriteMessage(m);
        EXPECT_EQ(counted, c.client.DataBytesSent());
        EXPECT_EQ(counted, c.Wire().size());
    };
    for (const auto& c : cases) {
        TIdMessage m;
        c.make(m);
        check(c.name, c.eightBitAllowed, m);
    }
    // Base64 attachments around the line and slice lengths, after a body
    // that the write turns into a text part (the count only writes it).
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{56}, std::size_t{57}, std::size_t{58},
                             slice - 1, slice, slice + 1}) {
        TIdMessage m;
        Fill(m);
        m.MessageParts().AddAttachmentFile(dir.File("a.bin", Bytes(size)));
        m.MessageParts().AddAttachmentFile(dir.File("b.bin", Bytes(size / 2 + 3)));
        check("base64 of " + std::to_string(size) + " bytes", true, m);
        // Two attachments plus the text part that the write made from the body. The count alone
        // left the total unchanged, as check confirmed before the write.
        EXPECT_EQ(m.MessageParts().Count(), 3) << "the write keeps the text part it made";
    }
}

// A missing attachment file makes the count throw EFOpenError. It adds no part and sends nothing.
TEST(MessageCount, AFileThatCannotBeOpenedFailsTheCount) {
    ScratchDir dir("count-missing");
    TIdMessage m;
    Fill(m);
    m.MessageParts().AddAttachmentFile(dir.Path("gone.bin"));
    Connection c;
    EXPECT_THROW(c.client.CountMessageBytes(m), EFOpenError);
    EXPECT_EQ(m.MessageParts().Count(), 1);
    EXPECT_EQ(c.Wire(), "");
}

// OnWork fires while WriteMessage is sending, and each nested WriteTextLines from there must throw
// EIdException instead of starting a second data phase.
TEST(DataPhase, AWriterCalledInsideAnotherIsRefused) {
    TIdMessage m;
    Fill(m);
    Connection c;
    TStringList lines;
    lines.Add("inner");
    int refused = 0;
    c.client.OnWork = [&](TIdBaseComponent*, TWorkMode, std::int64_t) {
        try {
            c.client.WriteTextLines(lines);
        } catch (const EIdException&) {
            ++refused;
        }
    };
    c.client.WriteMessage(m);
    EXPECT_GE(refused, 1);
    const std::string wire = c.Wire();
    // No refused call may leave its lines on the wire.
    EXPECT_EQ(wire.find("inner"), std::string::npos);
    // The wire must still end with the blank line, the body with its dot-stuffed second line and
    // the closing empty line, so the outer write finished intact.
    const std::string end = "\r\n\r\nLine one\r\n..hidden\r\n\r\n";
    ASSERT_GE(wire.size(), end.size());
    EXPECT_EQ(wire.substr(wire.size() - end.size()), end);
}
