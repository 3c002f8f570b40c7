// Message encoders (base64, quoted-printable, UU and XX blocks) and the
// registry that maps encoder names to them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/EIdException.h"
#include "platform/Exception.h"
#include "platform/TMemoryStream.h"
#include "writer/encoders/MailDataStream.h"
#include "writer/encoders/StreamSlices.h"
#include "writer/encoders/TIdMessageEncoderList.h"
#include "writer/encoders/TIdMessageEncoderMIME.h"
#include "writer/encoders/TIdMessageEncoderQuotedPrintable.h"
#include "writer/encoders/TIdMessageEncoderUUE.h"
#include "writer/encoders/TIdMessageEncoderXXE.h"

namespace {

// Encodes the whole string from position 0 and returns exactly the bytes the encoder wrote.
std::string Encode(TIdMessageEncoder& encoder, const std::string& data) {
    TMemoryStream source(data);
    TMemoryStream dest;
    encoder.EncodeToStream(source, dest);
    return dest.DataString();
}

// Splits text at CR LF and drops the terminators; empty text gives no lines. Text after the last
// CR LF fails the expectation and is not returned.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find("\r\n", start);
        if (at == std::string::npos) break;
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    EXPECT_EQ(start, text.size()) << "text must end with CR LF";
    return lines;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    // A fixed seed per call makes each size reproduce the same bytes; only the low 8 bits of each
    // draw are kept.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Independent 3-to-4 reference over a given alphabet (RFC 4648 style).
std::string Groups(const std::string& in, const std::string& alphabet, char fill) {
    // Turns each 3-byte group into 4 characters, reading missing bytes as zero and replacing the
    // characters they alone produce with fill. For example "a" (0x61) gives index 24 'Y', then
    // (0x610 & 63) = 16 'Q', then two fills: "YQ==".
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned b0 = static_cast<unsigned char>(in[i]);
        unsigned b1 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
        unsigned b2 = i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0;
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 << 4) | (b1 >> 4)) & 63];
        out += i + 1 < in.size() ? alphabet[((b1 << 2) | (b2 >> 6)) & 63] : fill;
        out += i + 2 < in.size() ? alphabet[b2 & 63] : fill;
    }
    return out;
}

const std::string kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kXX = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Index 0 is the backquote, not character 32, and indexes 1 to 63 are characters 33 to 95. A zero
// value therefore comes out as '`', matching the closing zero-length line the UU encoder writes.
std::string UUAlphabet() {
    std::string a = "`";
    for (int i = 1; i < 64; ++i) a += static_cast<char>(32 + i);
    return a;
}

// 57 input bytes make 19 groups, which is 76 characters per line, as LineLayout checks.
std::string ReferenceBase64Lines(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 57) out += Groups(data.substr(i, 57), kB64, '=') + "\r\n";
    return out;
}

// Each line holds up to 45 bytes and starts with the alphabet character for its byte count. In UU
// 45 is 'M' and 14 is '.'; in XX 45 is 'h' and 10 is '8'. The last partial group is padded with
// alphabet[0].
std::string ReferenceLengthLines(const std::string& data, const std::string& alphabet) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 45) {
        std::string piece = data.substr(i, 45);
        out += alphabet[piece.size()] + Groups(piece, alphabet, alphabet[0]) + "\r\n";
    }
    return out;
}

// A stream that hands out at most `step` bytes per read, as a pipe might.
class TrickleStream : public TMemoryStream {
public:
    // Caps each read at step bytes, so an encoder that assumes full reads would drop or misalign
    // data.
    TrickleStream(std::string data, std::size_t step) : TMemoryStream(std::move(data)), step_(step) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        return TMemoryStream::Read(buffer, std::min(count, step_));
    }

private:
    std::size_t step_;
};

// A stream that claims a size above the 32-bit range and counts reads.
class HugeStream : public TMemoryStream {
public:
    // Reports 2^31 bytes while holding none. The read counter lets a test prove the encoder
    // rejected the size before reading.
    std::int64_t Size() override { return 0x80000000LL; }
    std::size_t Read(void* buffer, std::size_t count) override {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int reads = 0;
};

// A mail-data stream that takes lines in place and checks what the encoder
// commits: whole lines that need no filtering. Everything it receives, in
// order, is in `all`; what came through Write alone is in `written`.
class CheckingLinesStream : public MailDataStream {
public:
    // Hands out a zeroed buffer of the asked size. The buffer is kept until the next commit takes
    // its first count bytes.
    char* LinesRoom(std::size_t size) override {
        room_.assign(size, '\0');
        return room_.data();
    }
    void CommitLines(std::size_t count) override {
        EXPECT_LE(count, room_.size());
        std::string lines = room_.substr(0, count);
        room_.clear();
        // Every committed byte must belong to a whole CR LF line that is neither empty nor starts
        // with ".". Lines placed here skip the dot-stuffing a Write would get.
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = lines.find("\r\n", at);
            // A failed ASSERT returns from CommitLines at once, so that commit is never appended
            // to all.
            ASSERT_NE(end, std::string::npos) << "committed text ends inside a line";
            const std::string line = lines.substr(at, end - at);
            EXPECT_FALSE(line.empty() || line[0] == '.') << "line «" << line << "» needs the filter";
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
            at = end + 2;
        }
        all += lines;
        ++commits;
    }
    // Text written the ordinary way goes to both strings, so a test can tell in-place lines from
    // written ones.
    std::size_t Write(const void* buffer, std::size_t count) override {
        all.append(static_cast<const char*>(buffer), count);
        written.append(static_cast<const char*>(buffer), count);
        return count;
    }
    // Output only: reads give nothing and seeking stays at 0.
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

    std::string all, written;
    int commits = 0;

private:
    std::string room_;
};

}  // namespace

// The first four registry names must come in this order. Lookup ignores case, and each entry must
// name its encoder's Create function and build a non-null encoder.
TEST(MessageEncoderList, FilledInOrderAndFoundWithoutRegardToCase) {
    auto names = TIdMessageEncoderList::Names();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"UUE", "XXE", "MIME", "QP"}));

    struct Case {
        const char* name;
        TIdMessageEncoderClass cls;
    } cases[] = {
        {"qp", &TIdMessageEncoderQuotedPrintable::Create},
        {"QP", &TIdMessageEncoderQuotedPrintable::Create},
        {"mime", &TIdMessageEncoderMIME::Create},
        {"Uue", &TIdMessageEncoderUUE::Create},
        {"xXe", &TIdMessageEncoderXXE::Create},
    };
    for (const auto& c : cases) {
        auto& entry = TIdMessageEncoderList::FindMessageEncoder(c.name);
        EXPECT_EQ(entry.EncoderClass(), c.cls) << c.name;
        EXPECT_NE(entry.CreateEncoder(), nullptr);
    }
    // The XXE entry must build an object whose dynamic type is the XX encoder.
    EXPECT_NE(
        dynamic_cast<TIdMessageEncoderXXE*>(TIdMessageEncoderList::FindMessageEncoder("XXE").CreateEncoder().get()),
        nullptr);
}

TEST(MessageEncoderList, UnknownNameRaises) {
    // Not registered, empty, one with a trailing space (no trimming) and a bare prefix (no prefix
    // match) must all throw.
    for (const char* name : {"BASE64", "", "UUE ", "Q"}) {
        try {
            TIdMessageEncoderList::FindMessageEncoder(name);
            ADD_FAILURE() << "no error for «" << name << "»";
        } catch (const EIdException& e) {
            // The error is the base EIdException, and its message ends with the name exactly as
            // given.
            EXPECT_STREQ(e.ClassName(), "EIdException");
            EXPECT_EQ(e.Message(), std::string("Message encoder not found: ") + name);
        }
    }
}

TEST(MessageEncoderList, RegisteredEntriesAppendAndFirstMatchWins) {
    // A second "mime" entry is appended after the built-in one, so lookup still returns the
    // built-in MIME encoder. A new name is found without regard to case.
    TIdMessageEncoderList::RegisterMessageEncoder("mime", std::make_unique<TIdMessageEncoderInfoUUE>());
    TIdMessageEncoderList::RegisterMessageEncoder("X-Test", std::make_unique<TIdMessageEncoderInfoXXE>());
    EXPECT_EQ(TIdMessageEncoderList::FindMessageEncoder("MIME").EncoderClass(), &TIdMessageEncoderMIME::Create);
    EXPECT_EQ(TIdMessageEncoderList::FindMessageEncoder("x-test").EncoderClass(), &TIdMessageEncoderXXE::Create);
}

TEST(MessageEncoderMIME, LineLayout) {
    TIdMessageEncoderMIME enc;
    // Empty input writes nothing, not even a line end.
    EXPECT_EQ(Encode(enc, ""), "");
    EXPECT_EQ(Encode(enc, "abc"), "YWJj\r\n");
    // 57 bytes fill exactly one 76-character line; one more byte spills onto a second line, "x"
    // becoming "eA==".
    auto l57 = Lines(Encode(enc, std::string(57, 'x')));
    ASSERT_EQ(l57.size(), 1u);
    EXPECT_EQ(l57[0].size(), 76u);
    auto l58 = Lines(Encode(enc, std::string(58, 'x')));
    ASSERT_EQ(l58.size(), 2u);
    EXPECT_EQ(l58[0].size(), 76u);
    EXPECT_EQ(l58[1], "eA==");
}

TEST(MessageEncoderMIME, LargeContentAcrossSlicesMatchesLineByLineEncoding) {
    const std::size_t slice = streamslices::kBase64Slice;
    // The sizes straddle one and two slice lengths, plus one large odd size. A slice join must not
    // pad a group or end a line early.
    for (std::size_t size : {slice - 1, slice, slice + 1, 2 * slice + 58, std::size_t{300001}}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size));
        TIdMessageEncoderMIME enc;
        EXPECT_EQ(Encode(enc, data), ReferenceBase64Lines(data)) << size;
    }
}

TEST(MessageEncoderMIME, ShortReadsDoNotChangeTheLines) {
    std::string data = RandomBytes(1000, 7);
    // Reads of 7 bytes fit neither the 3-byte group nor the 57-byte line, yet the lines must
    // match.
    TrickleStream source(data, 7);
    TMemoryStream dest;
    TIdMessageEncoderMIME enc;
    enc.EncodeToStream(source, dest);
    EXPECT_EQ(dest.DataString(), ReferenceBase64Lines(data));
}

TEST(MessageEncoderMIME, RewindsASourceAtItsEnd) {
    TMemoryStream source(std::string("abc"));
    // Left at its end, the source is still encoded from the start, so the MIME encoder rewinds.
    // The quoted-printable test shows that encoder does not.
    source.Seek(0, TSeekOrigin::soEnd);
    TMemoryStream dest;
    TIdMessageEncoderMIME enc;
    enc.EncodeToStream(source, dest);
    EXPECT_EQ(dest.DataString(), "YWJj\r\n");
}

// A block is the begin line with mode and name, data lines, a zero-length line ('`' in UU, '+' in
// XX) and "end". For "abc" the UU length character '#' is 32 + 3, and the XX one is '1'.
TEST(MessageEncoderUUE, BlocksForKnownInputs) {
    struct Case {
        bool xx;
        std::string data;
        std::string expected;
    } cases[] = {
        {false, "", "begin 660 a.bin\r\n`\r\nend\r\n"},
        {false, "abc", "begin 660 a.bin\r\n#86)C\r\n`\r\nend\r\n"},
        {true, "abc", "begin 660 a.bin\r\n1MK7X\r\n+\r\nend\r\n"},
        {true, "", "begin 660 a.bin\r\n+\r\nend\r\n"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TIdMessageEncoder> enc =
            c.xx ? TIdMessageEncoderXXE::Create(nullptr) : TIdMessageEncoderUUE::Create(nullptr);
        EXPECT_EQ(enc->PermissionCode(), 660);
        enc->SetFilename("a.bin");
        EXPECT_EQ(Encode(*enc, c.data), c.expected) << (c.xx ? "XX " : "UU ") << c.data;
    }
}

// 100 bytes split 45 + 45 + 10. That gives begin, three data lines of 1 + 60, 1 + 60 and 1 + 16
// characters, the zero-length line and end.
TEST(MessageEncoderUUE, HundredBytesGiveThreeDataLines) {
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i);
    for (bool xx : {false, true}) {
        std::unique_ptr<TIdMessageEncoder> enc =
            xx ? TIdMessageEncoderXXE::Create(nullptr) : TIdMessageEncoderUUE::Create(nullptr);
        enc->SetFilename("a.bin");
        auto lines = Lines(Encode(*enc, data));
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[1].size(), 61u);
        EXPECT_EQ(lines[2].size(), 61u);
        EXPECT_EQ(lines[3].size(), 17u);
        EXPECT_EQ(lines[1][0], xx ? 'h' : 'M');
        EXPECT_EQ(lines[3][0], xx ? '8' : '*');
        EXPECT_EQ(lines[4], xx ? "+" : "`");
        EXPECT_EQ(lines[5], "end");
    }
}

TEST(MessageEncoderUUE, LargeContentAcrossSlicesMatchesReference) {
    const std::size_t slice = streamslices::kUUSlice;
    // The trickle step of 4096 + 3 lines up with neither 3-byte groups nor 45-byte lines, and the
    // sizes straddle the UU slice.
    for (std::size_t size : {slice - 1, slice, slice + 46, std::size_t{200003}}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size));
        for (bool xx : {false, true}) {
            std::unique_ptr<TIdMessageEncoder> enc =
                xx ? TIdMessageEncoderXXE::Create(nullptr) : TIdMessageEncoderUUE::Create(nullptr);
            enc->SetFilename("f");
            const std::string alphabet = xx ? kXX : UUAlphabet();
            std::string expected =
                "begin 660 f\r\n" + ReferenceLengthLines(data, alphabet) + std::string(1, alphabet[0]) + "\r\nend\r\n";
            TrickleStream source(data, 4096 + 3);
            TMemoryStream dest;
            enc->EncodeToStream(source, dest);
            EXPECT_EQ(dest.DataString(), expected) << size << (xx ? " XX" : " UU");
        }
    }
}

TEST(MessageEncoderUUE, BeginLineTakesPermissionInDecimalAndNoControlBytes) {
    TIdMessageEncoderUUE enc;
    enc.SetPermissionCode(644);
    enc.SetFilename("my file.txt");
    // The permission is written as the decimal digits given, and a space in the name is kept.
    EXPECT_EQ(Lines(Encode(enc, ""))[0], "begin 644 my file.txt");

    // A name must not be able to end the "begin" line and add lines of its own.
    enc.SetFilename(std::string("evil\r\n.\r\nQUIT\x7f\t\x01.bin"));
    // CR, LF, DEL, tab and 0x01 are dropped from the name, giving "evil.QUIT.bin". The four lines
    // (begin, one data line, zero-length line, end) show that nothing was added.
    auto lines = Lines(Encode(enc, "abc"));
    EXPECT_EQ(lines[0], "begin 644 evil.QUIT.bin");
    EXPECT_EQ(lines.size(), 4u);
}

// The shared UU/XX block writer exists only as the UU and XX encoders, each
// with its line encoder; a bare one would have no way to encode the lines.
TEST(MessageEncoderUUE, OnlyUUAndXXEncodersExistEachWithALineEncoder) {
    // Neither a default nor a component-owner constructor is available on the shared base.
    EXPECT_FALSE((std::is_constructible_v<TIdMessageEncoderUUEBase>));
    EXPECT_FALSE((std::is_constructible_v<TIdMessageEncoderUUEBase, TIdBaseComponent*>));
    TIdMessageEncoderUUE uu;
    TIdMessageEncoderXXE xx;
    ASSERT_NE(uu.LineEncoderClass(), nullptr);
    ASSERT_NE(xx.LineEncoderClass(), nullptr);
    // Each fill character is index 0 of that encoder's alphabet, the same character as its
    // zero-length line.
    EXPECT_EQ(uu.LineEncoderClass()()->FillChar(), '`');
    EXPECT_EQ(xx.LineEncoderClass()()->FillChar(), '+');
}

TEST(MessageEncoderUUE, RewindsASourceAtItsEnd) {
    TMemoryStream source(std::string("abc"));
    source.Seek(0, TSeekOrigin::soEnd);
    TMemoryStream dest;
    TIdMessageEncoderUUE enc;
    enc.SetFilename("a.bin");
    enc.EncodeToStream(source, dest);
    // The UU encoder also rewinds a source left at its end.
    EXPECT_EQ(dest.DataString(), "begin 660 a.bin\r\n#86)C\r\n`\r\nend\r\n");
}

TEST(MessageEncoderQuotedPrintable, EncodesFromTheCurrentPosition) {
    TIdMessageEncoderQuotedPrintable enc;
    EXPECT_EQ(Encode(enc, ""), "");
    // '=' becomes =3D, and a line end is added even though the input has none.
    EXPECT_EQ(Encode(enc, "a = b"), "a =3D b\r\n");
    // A leading dot becomes =2E, so the line never needs dot-stuffing, and 0xE9 becomes =E9.
    EXPECT_EQ(Encode(enc, ".x\r\ncaf\xE9\r\n"), "=2Ex\r\ncaf=E9\r\n");

    TMemoryStream source(std::string("abc"));
    source.Seek(0, TSeekOrigin::soEnd);
    TMemoryStream dest;
    enc.EncodeToStream(source, dest);
    EXPECT_EQ(dest.DataString(), "") << "not rewound: nothing left to encode";

    TMemoryStream part(std::string("skip\r\nkeep"));
    // From position 6 only "keep" is left, and it is encoded with a closing CR LF.
    part.SetPosition(6);
    enc.EncodeToStream(part, dest);
    EXPECT_EQ(dest.DataString(), "keep\r\n");
}

TEST(MessageEncoderQuotedPrintable, RefusesMoreThan32BitCountBeforeWriting) {
    // 2^31 is one past the largest signed 32-bit value. The encoder must throw ERangeError from
    // the size alone, before any read or write.
    HugeStream source;
    TMemoryStream dest;
    TIdMessageEncoderQuotedPrintable enc;
    EXPECT_THROW(enc.EncodeToStream(source, dest), ERangeError);
    EXPECT_EQ(source.reads, 0);
    EXPECT_EQ(dest.Size(), 0);
}

TEST(MessageEncoders, BulkLinesGoInPlaceAndOnlyLinesThatNeedNoFilter) {
    const std::size_t b64 = streamslices::kBase64Slice;
    const std::size_t uu = streamslices::kUUSlice;
    // All base64 lines arrive in place and nothing through Write, since the alphabet has no "."
    // and lines are never empty. There is one commit per started slice: 0 bytes make 0 commits, 58
    // make 1, and one or two slice lengths plus one or exactly two make 2.
    for (std::size_t size : {std::size_t{0}, std::size_t{58}, b64 + 1, 2 * b64}) {
        const std::string data = RandomBytes(size, 3);
        TIdMessageEncoderMIME enc;
        TMemoryStream source(data);
        CheckingLinesStream dest;
        enc.EncodeToStream(source, dest);
        EXPECT_EQ(dest.all, ReferenceBase64Lines(data)) << size;
        EXPECT_EQ(dest.written, "") << size;
        EXPECT_EQ(dest.commits, static_cast<int>((size + b64 - 1) / b64)) << size;
    }
    // UU and XX: the begin line, a last short line (which may begin with
    // ".") and the closing lines go through Write; full lines in place.
    for (std::size_t size : {std::size_t{14}, std::size_t{45}, uu + 14, 2 * uu + 1}) {
        for (bool xx : {false, true}) {
            const std::string data = RandomBytes(size, 4);
            std::unique_ptr<TIdMessageEncoder> enc =
                xx ? TIdMessageEncoderXXE::Create(nullptr) : TIdMessageEncoderUUE::Create(nullptr);
            enc->SetFilename("f");
            TMemoryStream source(data);
            CheckingLinesStream dest;
            enc->EncodeToStream(source, dest);
            const std::string alphabet = xx ? kXX : UUAlphabet();
            const std::string tail = std::string(1, alphabet[0]) + "\r\nend\r\n";
            EXPECT_EQ(dest.all, "begin 660 f\r\n" + ReferenceLengthLines(data, alphabet) + tail) << size;
            // whole is the bytes in full 45-byte lines, e.g. 59 gives 45. Everything after it,
            // with the begin and closing lines, must have come through Write.
            const std::size_t whole = size - size % 45;
            EXPECT_EQ(dest.written, "begin 660 f\r\n" + ReferenceLengthLines(data.substr(whole), alphabet) + tail)
                << size << (xx ? " XX" : " UU");
        }
    }
}
