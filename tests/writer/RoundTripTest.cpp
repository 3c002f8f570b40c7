// Messages the writer puts on the wire parse back, with Python's email package as
// an independent MIME reader, into the same body lines and the same
// attachment bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "message/TIdAttachmentFile.h"
#include "message/TIdMessage.h"
#include "message/TIdText.h"
#include "support/MimeReader.h"
#include "support/ScratchDir.h"
#include "writer/WriterTestSupport.h"

using namespace writertest;

namespace {

// The interpreter path that SetUp checks with access(X_OK); when it is not executable every test
// of the fixture is skipped, and the UU test also runs it directly through std::system.
const char kPython[] = "/usr/bin/python3";

// Undoes SMTP transparency as a server does: one leading "." removed per line.
std::string Unstuff(const std::string& wire) {
    // Each line loses at most one leading dot, so a body line ".." that went out stuffed as "..."
    // comes back as "..". Every line, the last included, gets its CR LF back, and SplitLines fails
    // the test on any bare CR or LF in the wire.
    std::string out;
    for (const auto& line : SplitLines(wire)) {
        out += line.size() > 0 && line[0] == '.' ? line.substr(1) : line;
        out += "\r\n";
    }
    return out;
}

// Puts a CR before each LF that lacks one and leaves existing CR LF pairs alone: "a\nb\r\n"
// becomes "a\r\nb\r\n". This lets a payload with bare LF line ends compare equal to the CR LF text
// the test expects.
std::string Crlf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

// The same seed always gives the same bytes, since std::mt19937 is fully specified by the
// standard; only the low 8 bits of each draw are kept.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    // Make sure the awkward bytes are there.
    if (n >= 8) s.replace(0, 8, std::string(".\r\n.\r\n\n\r", 8));
    return s;
}

// Manifest lines are tab-separated fields. payloads[i] belongs to manifest[i + 1], because the
// message line has no payload of its own.
struct Parsed {
    std::vector<std::string> manifest;  // first the message line, then one per leaf part
    std::vector<std::string> payloads;
};

// A read error fails the current test and returns an empty Parsed. The caller's ASSERT_EQ on the
// manifest size then stops the test before any index is used.
Parsed ParseWithPython(const std::string& mailData) {
    const mime::Message m = mime::Read(mailData);
    EXPECT_EQ(m.error, "");
    Parsed p;
    if (!m.error.empty()) return p;
    // The message line holds the content type, "1" or "0" for multipart, and the defects text; the
    // expectations show "-" where there are no defects or no file name.
    p.manifest.push_back("message\t" + m.contentType + "\t" + (m.multipart ? "1" : "0") + "\t" + m.defects);
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
        const mime::Part& part = m.parts[i];
        p.manifest.push_back(std::to_string(i) + "\t" + part.contentType + "\t" + part.fileName + "\t" + part.defects);
        p.payloads.push_back(part.payload);
    }
    return p;
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
    }
};

}  // namespace

// Body lines with leading dots, a ".." and a lone "." check that dot-stuffing followed by Unstuff
// restores them. The 300000 random bytes start with dots, CR and LF, and must come back byte for
// byte.
TEST_F(RoundTrip, BodyAndBinaryAttachment) {
    const std::string data = RandomBytes(300000, 1);
    TempFile file(data, "data.bin");
    TIdMessage m;
    m.From().SetAddress("alice@example.org");
    m.Recipients().Add().SetAddress("bob@example.org");
    m.SetSubject("Round trip");
    for (const char* line : {"Line one", ".hidden", "..", "", ".", "last"}) m.Body().Add(line);
    m.MessageParts().AddAttachmentFile(file.Path());

    Connection c;
    c.client.WriteMessage(m);
    Parsed p = ParseWithPython(Unstuff(c.Wire()));
    // One message line plus the text part and the attachment makes 3.
    ASSERT_EQ(p.manifest.size(), 3u);
    EXPECT_EQ(p.manifest[0], "message\tmultipart/mixed\t1\t-");
    EXPECT_EQ(p.manifest[1], "0\ttext/plain\t-\t-");
    EXPECT_EQ(p.manifest[2], "1\tapplication/octet-stream\tdata.bin\t-");
    EXPECT_EQ(Crlf(p.payloads[0]), "Line one\r\n.hidden\r\n..\r\n\r\n.\r\nlast\r\n");
    EXPECT_EQ(p.payloads[1], data);
}

// 57 * 3 + 1 = 172 bytes is one byte past three full groups of the 57 bytes that AppendBase64Lines
// puts on one line, so the data ends in a short remainder.
TEST_F(RoundTrip, SinglePartAttachment) {
    const std::string data = RandomBytes(57 * 3 + 1, 2);
    TempFile file(data, "one.bin");
    TIdMessage m;
    m.From().SetAddress("alice@example.org");
    m.Recipients().Add().SetAddress("bob@example.org");
    m.MessageParts().AddAttachmentFile(file.Path());
    Connection c;
    c.client.WriteMessage(m);
    Parsed p = ParseWithPython(Unstuff(c.Wire()));
    ASSERT_EQ(p.manifest.size(), 2u);
    // With one attachment and no body, the message itself is application/octet-stream and not
    // multipart ("0"), so payloads[0] is the whole decoded message body.
    EXPECT_EQ(p.manifest[0], "message\tapplication/octet-stream\t0\t-");
    EXPECT_EQ(p.payloads[0], data);
}

// Part 0 is a multipart/alternative container, and the two text parts name it with
// SetParentPart(0), so MimeBodySteps opens a nested boundary for them. Its closing boundary must
// come before the attachment, which the manifest shows as the third leaf part.
TEST_F(RoundTrip, NestedQuotedPrintableAndTextAttachment) {
    // A dot at the start of a line, a dot after 70 characters, a byte above 127 and a trailing
    // space; after Crlf the payload must equal this text exactly.
    std::string text = "line with dots\r\n.start\r\n" + std::string(70, 'a') + ".bbbb\r\ncaf\xE9 = ok \r\n";
    std::string textFile = "first\r\n.\r\n..second\r\nthird";
    TempFile file(textFile, "notes.txt");
    TIdMessage m;
    m.From().SetAddress("alice@example.org");
    m.Recipients().Add().SetAddress("bob@example.org");
    m.Body().Add("preamble");
    m.SetConvertPreamble(false);
    auto& alt = m.MessageParts().AddText();
    alt.SetContentType("multipart/alternative");
    auto& qp = m.MessageParts().AddText();
    qp.SetParentPart(0);
    qp.Body().SetText(text);
    auto& html = m.MessageParts().AddText();
    html.SetParentPart(0);
    html.SetContentType("text/html");
    html.SetContentTransfer("base64");
    html.Body().Add("<p>.x</p>");
    auto& att = m.MessageParts().AddAttachmentFile(file.Path());
    // The expectation below requires that the file's missing final line end is not added to the
    // decoded payload.
    att.SetContentTransfer("7bit");

    Connection c;
    c.client.WriteMessage(m);
    Parsed p = ParseWithPython(Unstuff(c.Wire()));
    ASSERT_EQ(p.manifest.size(), 4u);
    EXPECT_EQ(p.manifest[0], "message\tmultipart/mixed\t1\t-");
    EXPECT_EQ(p.manifest[1], "0\ttext/plain\t-\t-");
    EXPECT_EQ(p.manifest[2], "1\ttext/html\t-\t-");
    EXPECT_EQ(p.manifest[3], "2\ttext/plain\tnotes.txt\t-");
    EXPECT_EQ(Crlf(p.payloads[0]), text);
    EXPECT_EQ(p.payloads[1], "<p>.x</p>\r\n");
    EXPECT_EQ(Crlf(p.payloads[2]), textFile) << "the file has no last line end, and gets none";
}

// In mePlainText mode ComposeHeaders turns any transfer other than UUE or XXE into UUE, so the
// attachment travels as a "begin 660 u.bin" block inside the body. That is why the test decodes
// the block by itself instead of through the MIME reader.
TEST_F(RoundTrip, PlainTextMessageWithUUBlock) {
    const std::string data = RandomBytes(1000, 3);
    TempFile file(data, "u.bin");
    TIdMessage m;
    m.From().SetAddress("alice@example.org");
    m.Recipients().Add().SetAddress("bob@example.org");
    m.Body().Add("see below");
    m.SetEncoding(TIdMessageEncoding::mePlainText);
    m.MessageParts().AddAttachmentFile(file.Path());
    Connection c;
    c.client.WriteMessage(m);
    std::string mail = Unstuff(c.Wire());
    std::size_t begin = mail.find("begin 660 u.bin\r\n");
    ASSERT_NE(begin, std::string::npos);
    // Python's binascii decodes UU data lines on its own.
    TempFile block(mail.substr(begin), "block.uu");
    // The decoded output goes into the block's scratch directory, and the test removes it itself
    // at the end.
    std::string out = block.Dir() + "/out.bin";
    // The script drops the "begin" line ([1:]), stops at the "`" or "end" line, and decodes every
    // data line on its own with a2b_uu.
    std::string cmd = std::string(kPython) +
                      " -c \"import binascii,sys\n"
                      "lines=open(sys.argv[1],'rb').read().split(b'\\r\\n')[1:]\n"
                      "out=b''\n"
                      "for l in lines:\n"
                      "    if l in (b'\\x60', b'end'): break\n"
                      "    out+=binascii.a2b_uu(l)\n"
                      "open(sys.argv[2],'wb').write(out)\" " +
                      block.Path() + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(out), data);
    std::remove(out.c_str());
}
