/*
 * Checks the message parts. First come TIdAttachmentFile's bare-name parsing, opening a stream
 * only on demand, reading from disk in slices, copying to streams and files, and temporary files
 * tied to a message's directory. Then come the TIdMessageParts collection, header-backed part
 * fields, parsing and editing of Content-Type parameters, and TIdText copying and 8-bit detection.
 * ScratchDir gives each test a directory: Path names a file inside it, and File also writes the
 * given bytes and returns the path. FailingStream drives the error path of SaveContentToStream.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "message/TIdMessage.h"
#include "platform/TFileStream.h"
#include "platform/TMemoryStream.h"
#include "platform/TSizedFileStream.h"
#include "support/ScratchDir.h"
#include "writer/encoders/TIdMessageEncoderList.h"

namespace fs = std::filesystem;

namespace {

// A stream that fails on the n-th write.
class FailingStream : public TMemoryStream {
public:
    // Every call throws, so the first write of any copy into this stream fails and nothing is
    // stored.
    std::size_t Write(const void*, std::size_t) override { throw EWriteError("disk full"); }
};

// ---------------------------------------------------------------------------
// Attachment files

TEST(AttachmentFile, BareFileNameIsTheTextAfterTheLastSeparator) {
    // BareFileName is the text after the last "/", "\" or ":", so drive-letter and mixed-separator
    // paths work and a trailing separator gives "". SourcePath keeps the full input, and a new
    // part has no stream, empty content fields and parent -1.
    const struct {
        const char* path;
        const char* bare;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"C:\\Users\\ann\\Documents\\report.pdf", "report.pdf"},
        {"/home/ann/private/report.pdf", "report.pdf"},
        {"./report.pdf", "report.pdf"},
        {"C:report.pdf", "report.pdf"},
        {"mixed/dir\\sub:name.txt", "name.txt"},
        {"/home/ann/dir/", ""},
        {"", ""},
    };
    TIdMessageParts parts;
    for (const auto& c : cases) {
        auto& a = parts.Add<TIdAttachmentFile>(c.path);
        EXPECT_EQ(a.BareFileName(), c.bare) << c.path;
        EXPECT_EQ(a.SourcePath(), c.path);
        EXPECT_EQ(a.ContentStream(), nullptr);
        EXPECT_FALSE(a.IsTemporaryFile());
        EXPECT_EQ(a.ContentType(), "");
        EXPECT_EQ(a.ContentTransfer(), "");
        EXPECT_EQ(a.ContentDisposition(), "");
        EXPECT_EQ(a.ParentPart(), -1);
    }
}

// Adding the part does not check the file. OpenContentStream raises EFOpenError with the quoted
// path and the system error text, and leaves no stream open.
TEST(AttachmentFile, MissingFileFailsOnlyWhenOpened) {
    ScratchDir dir;
    const std::string missing = dir.Path("nope.bin");
    TIdMessageParts parts;
    auto& a = parts.AddAttachmentFile(missing);  // creating it does not look at the file
    try {
        a.OpenContentStream();
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.ClassName(), "EFOpenError");
        EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
    }
    EXPECT_EQ(a.ContentStream(), nullptr);
}

TEST(AttachmentFile, StreamsTheFileInSlices) {
    ScratchDir dir;
    std::string content;
    // 300000 varied bytes, many times the 4096-byte read buffer, so a lost or misplaced slice
    // would change the result.
    for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 7 + i / 251));
    const std::string path = dir.File("data.bin", content);
    TIdMessageParts parts;
    auto& a = parts.AddAttachmentFile(path);

    // The attachment holds the opened stream: ContentStream returns it until CloseContentStream
    // sets it back to null.
    TStream& s = a.OpenContentStream();
    EXPECT_EQ(a.ContentStream(), &s);
    EXPECT_NE(dynamic_cast<TSizedFileStream*>(&s), nullptr);  // read from disk, not a copy in memory
    EXPECT_EQ(a.ExpectedSize(), 300000);                      // held to the length seen at the first open
    std::string got;
    char buf[4096];
    // Read returns 0 at end of file, and each slice is appended in order.
    for (std::size_t n; (n = s.Read(buf, sizeof buf)) > 0;) got.append(buf, n);
    EXPECT_EQ(got, content);
    a.CloseContentStream();
    EXPECT_EQ(a.ContentStream(), nullptr);

    // Opened again, it starts from the beginning.
    TStream& again = a.OpenContentStream();
    EXPECT_EQ(again.Position(), 0);
    a.CloseContentStream();

    // SaveContentToStream opens, copies and closes on its own, which is why ContentStream is null
    // again afterwards.
    TMemoryStream out;
    a.SaveContentToStream(out);
    EXPECT_EQ(out.DataString(), content);
    EXPECT_EQ(a.ContentStream(), nullptr);
}

// Even when the target throws, the source file is closed before EWriteError propagates.
TEST(AttachmentFile, SaveContentToStreamClosesTheFileWhenTheCopyFails) {
    ScratchDir dir;
    TIdMessageParts parts;
    auto& a = parts.AddAttachmentFile(dir.File("a.txt", "hello"));
    FailingStream out;
    EXPECT_THROW(a.SaveContentToStream(out), EWriteError);
    EXPECT_EQ(a.ContentStream(), nullptr);
}

// An existing target raises "Error saving attachment." and keeps its bytes, and a missing source
// raises without creating the target.
TEST(AttachmentFile, SaveContentToFileCopiesButNeverOverwrites) {
    ScratchDir dir;
    TIdMessageParts parts;
    auto& a = parts.AddAttachmentFile(dir.File("src.txt", std::string(100000, 'x') + "end"));
    const std::string target = dir.Path("copy.txt");
    a.SaveContentToFile(target);
    EXPECT_EQ(ReadFileBytes(target), std::string(100000, 'x') + "end");

    const std::string existing = dir.File("existing.txt", "keep me");
    try {
        a.SaveContentToFile(existing);
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "Error saving attachment.");
    }
    EXPECT_EQ(ReadFileBytes(existing), "keep me");

    auto& gone = parts.AddAttachmentFile(dir.Path("missing"));
    EXPECT_THROW(gone.SaveContentToFile(dir.Path("never.txt")), EIdException);
    EXPECT_FALSE(fs::exists(dir.Path("never.txt")));
}

// With a temp directory set on the message, CreateTemporaryStream writes into a file there.
// FinishTemporaryStream records that file as SourcePath and marks the part temporary, and
// ResetBody deletes the file along with the part.
TEST(AttachmentFile, TemporaryFilesLiveInTheMessagesDirectoryAndDieWithThePart) {
    ScratchDir dir;
    TIdMessage message;
    // The trailing "/" is dropped by the message, so parent_path below matches dir.Dir() exactly.
    message.SetAttachmentTempDirectory(dir.Dir() + "/");
    EXPECT_EQ(message.AttachmentTempDirectory(), dir.Dir());
    // An empty path, because the part's file name comes from the temporary file created next.
    auto& a = message.PartList().AddAttachmentFile("");
    TStream& s = a.CreateTemporaryStream();
    s.WriteString("received bytes");
    a.FinishTemporaryStream();
    EXPECT_TRUE(a.IsTemporaryFile());
    EXPECT_FALSE(a.AttachmentBlocked());
    const std::string path = a.SourcePath();
    EXPECT_EQ(fs::path(path).parent_path().string(), dir.Dir());
    EXPECT_EQ(ReadFileBytes(path), "received bytes");
    message.ResetBody();
    EXPECT_FALSE(fs::exists(path));
}

// If the temporary file is gone when FinishTemporaryStream runs, the part is marked blocked. With
// ExceptionOnBlockedAttachments set on the owning message, the same case throws
// EIdMessageCannotLoad naming the path.
TEST(AttachmentFile, AVanishedTemporaryFileIsBlocked) {
    ScratchDir dir;
    TIdMessage message;
    message.SetAttachmentTempDirectory(dir.Dir());
    auto& quiet = message.PartList().AddAttachmentFile("");
    quiet.CreateTemporaryStream();
    // Deleting the file between create and finish is what makes the part blocked.
    fs::remove(quiet.SourcePath());
    quiet.FinishTemporaryStream();
    EXPECT_TRUE(quiet.AttachmentBlocked());

    message.SetExceptionOnBlockedAttachments(true);
    auto& loud = message.PartList().AddAttachmentFile("");
    loud.CreateTemporaryStream();
    fs::remove(loud.SourcePath());
    try {
        loud.FinishTemporaryStream();
        FAIL() << "no exception";
    } catch (const EIdMessageCannotLoad& e) {
        EXPECT_EQ(e.Message(), "Attachment " + loud.SourcePath() + " is blocked.");
    }
}

// ---------------------------------------------------------------------------
// Parts and the collection

TEST(MessageParts, CountsTextAttachmentAndRelatedParts) {
    // CountParts recomputes all three totals on each call. A text part counts as text and an
    // attachment as an attachment, and an attachment with a Content-ID counts in both the
    // attachment and related totals.
    TIdMessageParts parts;
    parts.CountParts();
    EXPECT_EQ(parts.TextPartTotal() + parts.AttachmentTotal() + parts.RelatedPartTotal(), 0);
    parts.AddText();
    auto& a = parts.AddAttachmentFile("x.bin");
    parts.CountParts();
    EXPECT_EQ(parts.TextPartTotal(), 1);
    EXPECT_EQ(parts.AttachmentTotal(), 1);
    EXPECT_EQ(parts.RelatedPartTotal(), 0);
    a.SetContentID("<part1@example.com>");
    parts.CountParts();
    EXPECT_EQ(parts.RelatedPartTotal(), 1);
    EXPECT_EQ(parts.AttachmentTotal(), 1);  // counting again starts from zero
}

// Parts keep insertion order and point back to their collection, and PartKind is 0 for text and 1
// for attachment files. An out-of-range index or Delete throws EListError, and Delete shifts later
// parts down.
TEST(MessageParts, OwnsItsPartsInOrder) {
    TIdMessageParts parts;
    auto& t = parts.AddText();
    auto& a = parts.AddAttachmentFile("a.bin");
    EXPECT_EQ(parts.Count(), 2);
    EXPECT_EQ(&parts[0], &t);
    EXPECT_EQ(&parts[1], &a);
    EXPECT_EQ(t.Collection(), &parts);
    EXPECT_EQ(t.PartKind(), 0);
    EXPECT_EQ(a.PartKind(), 1);
    EXPECT_THROW(parts[2], EListError);
    EXPECT_THROW(parts.Delete(-1), EListError);
    parts.Delete(0);
    EXPECT_EQ(&parts[0], &a);
    parts.Clear();
    EXPECT_EQ(parts.Count(), 0);
}

// The collection starts with "MIME" and keeps a pointer to the matching registry entry. An unknown
// name throws and leaves both the name and the entry unchanged.
TEST(MessageParts, AttachmentEncodingMustBeRegistered) {
    TIdMessageParts parts;
    EXPECT_EQ(parts.AttachmentEncoding(), "MIME");
    TIdMessageEncoderInfo* mime = parts.AttachmentEncoderEntry();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime, &TIdMessageEncoderList::FindMessageEncoder("MIME"));
    parts.SetAttachmentEncoding("UUE");
    EXPECT_EQ(parts.AttachmentEncoding(), "UUE");
    EXPECT_EQ(parts.AttachmentEncoderEntry(), &TIdMessageEncoderList::FindMessageEncoder("UUE"));
    EXPECT_THROW(parts.SetAttachmentEncoding("NOPE"), EIdException);
    EXPECT_EQ(parts.AttachmentEncoding(), "UUE");
    EXPECT_EQ(parts.AttachmentEncoderEntry(), &TIdMessageEncoderList::FindMessageEncoder("UUE"));
}

// These fields live in PartHeaders. ContentDisposition returns the value without its parameters
// while the header keeps the full text, and an empty Content-ID removes the header.
TEST(MessagePart, HeaderBackedFields) {
    TIdMessageParts parts;
    auto& a = parts.AddAttachmentFile("a.bin");
    a.SetContentID("<id@x>");
    a.SetContentLocation("http://example.com/a");
    a.SetContentDescription("A picture");
    a.SetContentDisposition("attachment; filename=\"a.bin\"");
    EXPECT_EQ(a.ContentID(), "<id@x>");
    EXPECT_EQ(a.ContentLocation(), "http://example.com/a");
    EXPECT_EQ(a.ContentDescription(), "A picture");
    EXPECT_EQ(a.ContentDisposition(), "attachment");
    EXPECT_EQ(a.PartHeaders().ReadHeader("Content-Disposition"), "attachment; filename=\"a.bin\"");
    a.SetContentDisposition("inline");
    EXPECT_EQ(a.ContentDisposition(), "inline");
    a.SetContentID("");
    EXPECT_EQ(a.PartHeaders().FindHeader("Content-ID"), -1);
    a.SetHeaderContentType("image/png");
    a.SetHeaderContentTransfer("base64");
    EXPECT_EQ(a.HeaderContentType(), "image/png");
    EXPECT_EQ(a.HeaderContentTransfer(), "base64");
    EXPECT_EQ(a.ContentType(), "");  // the writer's fields are separate
}

// Rows cover: matching the name parameter regardless of case, trimming spaces around "=" and the
// value, and unquoting with backslash escapes. They also cover skipping ";" and "name=" inside
// another parameter's quotes or in filename, and returning "" for a bare name or the rest of the
// text after an unclosed quote.
TEST(Attachment, ContentTypeNameReadsTheNameParameter) {
    const struct {
        const char* contentType;
        const char* name;
    } cases[] = {
        {"", ""},
        {"application/octet-stream", ""},
        {"application/pdf; name=report.pdf", "report.pdf"},
        {"application/pdf; NAME = report.pdf ", "report.pdf"},
        {"application/pdf; name=\"a; b \\\"c\\\".pdf\"; x=1", "a; b \"c\".pdf"},
        {"text/plain; charset=\"x;name=no\"; name=yes", "yes"},
        {"text/plain; filename=f; name=n", "n"},
        {"text/plain; name", ""},
        {"text/plain; name=\"open", "open"},
    };
    TIdMessageParts parts;
    auto& a = parts.AddAttachmentFile("a.bin");
    for (const auto& c : cases) {
        a.SetHeaderContentType(c.contentType);
        EXPECT_EQ(a.ContentTypeName(), c.name) << c.contentType;
    }
}

// SetHeaderCharSet adds, replaces or removes the charset parameter and appends a new one at the
// end, so the flowed row keeps the old separator space. A missing type becomes text/plain, and
// values with spaces or ";" are quoted with CR and LF dropped.
TEST(Text, HeaderCharSetSetsTheContentTypeParameter) {
    const struct {
        const char* before;
        const char* charSet;
        const char* after;
    } cases[] = {
        {"", "", ""},
        {"", "utf-8", "text/plain; charset=utf-8"},
        {"text/html", "utf-8", "text/html; charset=utf-8"},
        {"text/plain; charset=us-ascii", "ISO-8859-1", "text/plain; charset=ISO-8859-1"},
        {"text/plain; charset=us-ascii; format=flowed", "utf-8", "text/plain;  format=flowed; charset=utf-8"},
        {"text/plain; charset=us-ascii", "", "text/plain"},
        {"text/plain", "a b;c", "text/plain; charset=\"a b;c\""},
        // A line break cannot reach the header through the charset.
        {"text/plain", "x\r\nBcc: y", "text/plain; charset=\"xBcc: y\""},
    };
    TIdMessageParts parts;
    for (const auto& c : cases) {
        auto& t = parts.AddText();
        // An empty "before" leaves the part without a Content-Type header, and with an empty
        // charset no header is created at all.
        if (*c.before) t.SetHeaderContentType(c.before);
        t.SetHeaderCharSet(c.charSet);
        EXPECT_EQ(t.HeaderContentType(), c.after) << c.before << " + " << c.charSet;
        EXPECT_EQ(t.PartHeaders().Count(), *c.after ? 1 : 0);
    }
}

// Text-to-text Assign copies body lines and headers into separate storage, so editing the copy
// leaves the source alone.
TEST(Text, AssignCopiesLinesAndHeaders) {
    TIdMessageParts parts;
    TStringList lines;
    lines.Add("first");
    lines.Add("second");
    auto& source = parts.Add<TIdText>(lines);
    source.ExtraHeaders().AssignHeader("X-One", "1");
    source.SetContentID("<t@x>");
    auto& copy = parts.AddText();
    copy.Assign(source);
    EXPECT_EQ(copy.Body().Lines(), lines.Lines());
    EXPECT_EQ(copy.ExtraHeaders().ReadHeader("X-One"), "1");
    EXPECT_EQ(copy.ContentID(), "<t@x>");
    copy.Body().Add("third");
    copy.Body()[0] = "changed";
    EXPECT_EQ(source.Body().Lines(), lines.Lines());

    // An attachment copies headers and bare name, never a text body.
    auto& a = parts.AddAttachmentFile("/x/y/pic.png");
    auto& b = parts.AddAttachmentFile("other");
    b.Assign(a);
    EXPECT_EQ(b.BareFileName(), "pic.png");
    EXPECT_EQ(b.SourcePath(), "other");
    copy.Assign(a);
    EXPECT_EQ(copy.Body().Count(), 3);  // its own lines stay
}

// True when any byte of any line is 0x80 or above. 0x7F and control bytes count as 7-bit, and a
// body with no lines gives false.
TEST(Text, HasEightBitText) {
    const struct {
        std::vector<std::string> lines;
        bool eight;
    } cases[] = {
        {{}, false},           {{"plain ascii", "~\x7f\x01"}, false}, {{"ok", "caf\xc3\xa9"}, true}, {{"\x80"}, true},
        {{"", "x\xff"}, true},
    };
    TIdMessageParts parts;
    for (const auto& c : cases) {
        auto& t = parts.AddText();
        for (const auto& l : c.lines) t.Body().Add(l);
        EXPECT_EQ(t.HasEightBitText(), c.eight);
    }
}

}  // namespace
