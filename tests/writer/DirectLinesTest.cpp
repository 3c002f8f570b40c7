// Encoded lines that go straight into the connection's send buffer (base64
// lines, full UU and XX lines) must put the same bytes on the wire as the
// same encoder writing into memory, with the result passed through the
// mail-data filter afterwards. Sizes sit at line and slice boundaries, and
// UU's 14-byte last line begins with "." and must still be doubled.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "message/TIdAttachmentFile.h"
#include "message/TIdMessage.h"
#include "platform/TMemoryStream.h"
#include "writer/TIdTCPStream.h"
#include "writer/WriterTestSupport.h"
#include "writer/encoders/MailDataFilter.h"
#include "writer/encoders/StreamSlices.h"
#include "writer/encoders/TIdMessageEncoderMIME.h"
#include "writer/encoders/TIdMessageEncoderUUE.h"
#include "writer/encoders/TIdMessageEncoderXXE.h"

using namespace writertest;

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

enum class Kind { kMIME, kUUE, kXXE };

std::unique_ptr<TIdMessageEncoder> MakeEncoder(Kind kind) {
    std::unique_ptr<TIdMessageEncoder> enc = kind == Kind::kMIME  ? TIdMessageEncoderMIME::Create(nullptr)
                                             : kind == Kind::kUUE ? TIdMessageEncoderUUE::Create(nullptr)
                                                                  : TIdMessageEncoderXXE::Create(nullptr);
    enc->SetFilename("f.bin");
    return enc;
}

const char* NameOf(Kind kind) { return kind == Kind::kMIME ? "MIME" : kind == Kind::kUUE ? "UUE" : "XXE"; }

// The slow path: the encoder writes into memory, then the filter applies
// the leading-dot and line-end rules to the prefix and the encoded text.
std::string ThroughFilter(Kind kind, const std::string& prefix, const std::string& data) {
    TMemoryStream source(data);
    TMemoryStream encoded;
    MakeEncoder(kind)->EncodeToStream(source, encoded);
    std::string wire;
    MailDataFilter filter([&](std::string_view s) { wire.append(s); });
    filter.Bytes(prefix);
    filter.Bytes(encoded.DataString());
    filter.Flush();
    return wire;
}

// The path of a real send: the connection stream, encoded lines in place.
std::string ThroughConnection(Kind kind, const std::string& prefix, const std::string& data) {
    Connection c;
    TIdTCPStream out(c.client);
    if (!prefix.empty()) out.Write(prefix.data(), prefix.size());
    TMemoryStream source(data);
    MakeEncoder(kind)->EncodeToStream(source, out);
    return c.Wire();
}

// Equal texts, or where they first differ (large texts are not printed whole).
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << at << ": «" << got.substr(at, 40) << "» vs «" << want.substr(at, 40) << "»";
}

}  // namespace

TEST(DirectLines, EncodersPutTheSameBytesOnTheWireAsThroughTheFilter) {
    const std::size_t b64 = streamslices::kBase64Slice;
    const std::size_t uu = streamslices::kUUSlice;
    struct Case {
        Kind kind;
        std::size_t size;
    } cases[] = {
        {Kind::kMIME, 0},      {Kind::kMIME, 1},       {Kind::kMIME, 56},
        {Kind::kMIME, 57},     {Kind::kMIME, 58},      {Kind::kMIME, b64 - 1},
        {Kind::kMIME, b64},    {Kind::kMIME, b64 + 1}, {Kind::kMIME, 2 * b64 + 58},
        {Kind::kUUE, 0},       {Kind::kUUE, 1},        {Kind::kUUE, 14},
        {Kind::kUUE, 44},      {Kind::kUUE, 45},       {Kind::kUUE, 46},
        {Kind::kUUE, 45 + 14}, {Kind::kUUE, uu - 1},   {Kind::kUUE, uu},
        {Kind::kUUE, uu + 1},  {Kind::kUUE, uu + 14},  {Kind::kUUE, 2 * uu - 31},
        {Kind::kXXE, 0},       {Kind::kXXE, 14},       {Kind::kXXE, 45 + 14},
        {Kind::kXXE, uu - 1},  {Kind::kXXE, uu + 14},
    };
    for (const auto& c : cases) {
        const std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size) + 1);
        // "open" leaves a line open, so the lines cannot go in place and take the filter.
        for (const std::string prefix : {"", "open"}) {
            const std::string wire = ThroughConnection(c.kind, prefix, data);
            ASSERT_TRUE(SameBytes(wire, ThroughFilter(c.kind, prefix, data)))
                << NameOf(c.kind) << " " << c.size << " bytes, prefix «" << prefix << "»";
        }
    }
}

TEST(DirectLines, UULastLineOfFourteenBytesIsDoubledAfterSlices) {
    // The last data line after two full slices: its length character is ".".
    const std::size_t size = 2 * streamslices::kUUSlice + 14;
    const std::string wire = ThroughConnection(Kind::kUUE, "", RandomBytes(size, 5));
    const std::size_t end = wire.rfind("\r\n`\r\nend\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::size_t start = wire.rfind("\r\n", end - 1) + 2;
    EXPECT_EQ(wire.substr(start, 2), "..");
    EXPECT_EQ(end - start, 2 + 20u);
}

TEST(DirectLines, LargeAttachmentInAWholeMessage) {
    // Header lines, part header lines and encoded lines share the send
    // buffer; the encoded lines on the wire are those of the plain encoder.
    const std::string data = RandomBytes(3 * streamslices::kBase64Slice + 100, 9);
    TempFile file(data, "big.bin");
    TIdMessage m;
    m.From().SetAddress("alice");
    m.Recipients().Add().SetAddress("bob");
    m.MessageParts().AddAttachmentFile(file.Path());
    Connection c;
    c.client.WriteMessage(m);
    const std::string wire = c.Wire();

    TMemoryStream source(data);
    TMemoryStream encoded;
    TIdMessageEncoderMIME().EncodeToStream(source, encoded);
    // The empty line after the part headers, the lines, the empty line after the part.
    const std::string body = "\r\n\r\n" + encoded.DataString() + "\r\n";
    ASSERT_GE(wire.size(), body.size());
    EXPECT_TRUE(SameBytes(wire.substr(wire.size() - body.size()), body));
    SplitLines(wire);  // no bare CR or LF anywhere
}
