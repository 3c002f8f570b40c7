// The /HTMLF body is read from its file while the message is written. Each
// fixture's part must go out exactly as it did when the file was read whole
// and split into lines (the part made that way is built here beside it),
// with the same charset, transfer encoding and inline files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ComposeSwitches.h"
#include "coders/HeaderEncoding.h"
#include "message/TIdMessage.h"
#include "message/TIdTextFile.h"
#include "platform/TSizedFileStream.h"
#include "support/MemoryPeer.h"
#include "support/ScratchDir.h"
#include "writer/TIdMessageClient.h"

namespace {

// The lines of a text as the HTML body had them: split at LF, one CR
// before it (or at the very end) left out, no empty line after a last LF.
TStringList WholeFileLines(const std::string& text) {
    TStringList lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.Add(line);
        start = end + 1;
    }
    return lines;
}

// The HTML part made from the whole text, as before.
void MakeWholeTextPart(TIdMessage& message, TIdText& part, const std::string& text) {
    const TStringList lines = WholeFileLines(text);
    part.Body().Assign(lines);
    part.SetContentType("text/html");
    std::size_t longest = 0;
    std::string joined;
    for (const auto& line : lines) {
        longest = std::max(longest, line.size());
        joined += line + "\n";
    }
    part.SetContentTransfer(longest > 998 ? "quoted-printable" : "7bit");
    if (std::any_of(joined.begin(), joined.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; })) {
        TTransfer transfer = TTransfer::bit8;
        char letter = 'B';
        std::string charset;
        message.ObtainIsoDefaults(transfer, letter, charset);
        ChooseTextCharset(joined, transfer, charset, message.LegacyCharSetFor(charset));
        part.SetCharSet(charset);
    }
}

// What the writer sends for one text part.
std::string PartBytes(TIdText& part, bool eightBitAllowed) {
    MemoryPeer peer;
    MemoryIOHandler io{peer};
    io.SetHost("127.0.0.1");
    io.SetPort(25);
    io.Open();
    TIdMessageClient client;
    client.SetIOHandler(&io);
    client.SetEightBitAllowed(eightBitAllowed);
    client.EmitTextPart(part);
    io.Close();
    return peer.Received();
}

TIdTextFile* HtmlPartOf(TIdMessage& message) {
    for (int i = 0; i < message.MessageParts().Count(); ++i)
        if (auto* part = dynamic_cast<TIdTextFile*>(&message.MessageParts()[i])) return part;
    return nullptr;
}

// Equal texts, or where they first differ.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << at << ": «" << got.substr(at, 60) << "» vs «" << want.substr(at, 60) << "»";
}

constexpr std::size_t kSlice = 64 * 1024;  // the slice the file is read in

}  // namespace

TEST(HtmlBodyFile, StreamedPartIsTheWholeFilePartByteForByte) {
    const std::string longLine = [] {
        std::string s;
        while (s.size() < 3000) s += ".a =\t b ";
        return s;
    }();
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"ASCII with LF", "<p>one</p>\n<p>two</p>\n"},
        {"CR LF", "<p>one</p>\r\n<p>two</p>\r\n"},
        {"last line without a line end", "<p>one</p>\n<p>two</p>"},
        {"a CR ending the file", "<p>one</p>\r"},
        {"a lone CR inside a line, and CR CR LF", "a\rb\nc\r\r\nd\n"},
        {"leading dots", ".\n..x\r\n.y\n."},
        {"UTF-8", "<p>caf\xC3\xA9 \xE2\x82\xAC</p>\n"},
        {"Latin-1", "<p>caf\xE9</p>\n"},
        {"UTF-8 cut at the end", "caf\xC3"},
        {"trailing blanks", "a  \nb\t\r\n"},
        {"empty file", ""},
        {"one empty line", "\n"},
        {"998 and 999 bytes", std::string(998, 'x') + "\n" + std::string(999, 'y') + "\n"},
        {"long line", longLine + "\n" + longLine},
        {"long 8-bit line", std::string(1500, '\xE9') + "\n"},
        {"CR LF split by the slice", std::string(kSlice - 1, 'a') + "\r\nb\n"},
        {"UTF-8 split by the slice", std::string(kSlice - 1, 'a') + "\xC3\xA9\n"},
        {"Latin-1 after the slice", std::string(kSlice + 10, 'a') + "\xE9\n"},
        // The scan carries the open character to the next slice: the line
        // ends at the start of this one must still be counted.
        {"line ends before a UTF-8 character the slice splits",
         "\n\r\n" + std::string(kSlice - 4, 'a') + "\xE2\x82\xAC\n"},
        {"several slices of short lines",
         [] {
             std::string s;
             for (int i = 0; s.size() < 3 * kSlice; ++i) s += (i % 7 == 0 ? "." : "") + std::to_string(i) + "\r\n";
             return s;
         }()},
        {"a long line over several slices", std::string(2 * kSlice + 5, 'q') + "\r"},
    };
    for (const auto& c : cases) {
        for (const bool eightBit : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (eightBit ? ", 8BITMIME" : ", 7-bit session"));
            ScratchDir dir("html-body");
            program::ComposeSwitches switches;
            switches.htmlGiven = true;
            switches.htmlFile = dir.File("body.html", c.text);
            TIdMessage streamed;
            program::ApplyComposeSwitches(streamed, switches, nullptr);
            TIdTextFile* part = HtmlPartOf(streamed);
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->Facts().fileSize, static_cast<std::int64_t>(c.text.size()));

            TIdMessage whole;
            TIdText& before = whole.MessageParts().AddText();
            MakeWholeTextPart(whole, before, c.text);
            EXPECT_EQ(part->TextSize(), before.TextSize());
            EXPECT_EQ(part->HasEightBitText(), before.HasEightBitText());
            EXPECT_TRUE(SameBytes(PartBytes(*part, eightBit), PartBytes(before, eightBit)));
        }
    }
}

TEST(HtmlBodyFile, FilesReferredToByCidGoInlineWhereverTheSliceCuts) {
    const std::string pad(kSlice - 8, ' ');
    const struct {
        std::string html;
        bool inlined;
    } cases[] = {
        {"<img src=\"cid:pic.png\">\n", true},
        {"<img src=\"cid:pic.pngx\">\n", false},
        {"<img src=\"cid:other.png\">\n", false},
        {"see cid:pic.png", true},                  // at the end of the file
        {pad + "<img src=\"cid:pic.png\">", true},  // cut by the first slice
        {pad + "xx cid:pic.png", true},             // ends exactly at the slice end, then the file ends
        {pad + "xx cid:pic.png" + "x", false},      // ... and the next slice goes on with the name
        {pad + "xx cid:pic.png" + ">", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html.substr(c.html.size() > 40 ? c.html.size() - 40 : 0));
        EXPECT_EQ(program::HtmlRefersTo(c.html, "pic.png"), c.inlined);
        ScratchDir dir("html-cid");
        program::ComposeSwitches switches;
        switches.htmlGiven = true;
        switches.htmlFile = dir.File("body.html", c.html);
        switches.files = {dir.File("pic.png", "PNG"), dir.File("notes.txt", "cid:pic.png")};
        TIdMessage message;
        program::ApplyComposeSwitches(message, switches, nullptr);
        int inlineParts = 0, attached = 0;
        for (int i = 0; i < message.MessageParts().Count(); ++i) {
            auto* file = dynamic_cast<TIdAttachmentFile*>(&message.MessageParts()[i]);
            if (!file) continue;
            if (file->ContentDisposition() == "inline") {
                ++inlineParts;
                EXPECT_EQ(file->BareFileName(), "pic.png");
                EXPECT_EQ(file->ContentID(), "<pic.png>");
            } else {
                ++attached;
            }
        }
        EXPECT_EQ(inlineParts, c.inlined ? 1 : 0);
        EXPECT_EQ(attached, c.inlined ? 1 : 2);
    }
}

TEST(HtmlBodyFile, AFileThatChangesLengthBeforeOrWhileSentFailsTheSend) {
    ScratchDir dir("html-changed");
    const std::string text = std::string(3 * kSlice, 'a') + "\n";
    const std::string path = dir.File("body.html", text);
    const TextFileFacts facts = ScanTextFile(path);
    for (const std::string& now : {text.substr(0, 100), text + "more\n"}) {
        TIdMessage message;
        TIdTextFile& part = message.MessageParts().Add<TIdTextFile>(path, facts);
        dir.File("body.html", now);
        EXPECT_THROW(PartBytes(part, true), EFileChanged);
    }
    // Shorter once the first slice is read.
    {
        dir.File("body.html", text);
        TIdMessage message;
        TIdTextFile& part = message.MessageParts().Add<TIdTextFile>(path, facts);
        std::unique_ptr<TStream> stream = part.OpenText();
        char buffer[1000];
        ASSERT_EQ(stream->Read(buffer, sizeof buffer), sizeof buffer);
        dir.File("body.html", text.substr(0, 2000));
        EXPECT_THROW(
            {
                while (stream->Read(buffer, sizeof buffer) > 0) {
                }
            },
            EFileChanged);
    }
}
