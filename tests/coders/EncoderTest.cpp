// Base64, UU and XX encoders and the base64 decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "coders/TIdDecoderMIME.h"
#include "coders/TIdEncoderMIME.h"
#include "coders/TIdEncoderUUE.h"
#include "coders/TIdEncoderXXE.h"
#include "platform/Exception.h"
#include "platform/TMemoryStream.h"

namespace {

// Straightforward bit-at-a-time reference, independent of the table-driven core.
std::string Reference3to4(const std::string& in, const std::string& alphabet, char fill) {
    // Each 3-byte group, with missing bytes taken as zero, is spread over four 6-bit indexes into
    // the given alphabet.
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned bits = 0;
        int have = 0;
        // have ends up counting the real bytes in the group, 1 to 3.
        for (std::size_t k = i; k < i + 3; ++k) {
            bits = (bits << 8) | (k < in.size() ? static_cast<unsigned char>(in[k]) : 0u);
            if (k < in.size()) ++have;
        }
        for (int d = 0; d < 4; ++d) {
            // Character d takes bits 23-18, 17-12, 11-6 or 5-0 of the 24-bit group.
            const unsigned v = (bits >> (18 - 6 * d)) & 63;
            // With have real bytes, have + 1 characters carry data and the rest are fill: "a"
            // (have 1) gives "YQ" plus two fills, "YQ==".
            out += d <= have ? alphabet[v] : fill;
        }
    }
    return out;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// The reference uses the encoder's own alphabet, so these tests check the grouping and fill, not
// the table.
const std::string kB64 = TIdEncoderMIME::kBase64Alphabet;

}  // namespace

// RFC 4648 section 10 vectors plus the worked examples of this system.
struct Base64Vector {
    std::string plain, encoded;
};
// None of the expected strings has a line break, not even the 256-byte one, so EncodeText and
// EncodeGroups are expected to add none at these lengths.
const Base64Vector kBase64Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"a", "YQ=="},
    {"ab", "YWI="},
    {"abc", "YWJj"},
    {"abcd", "YWJjZA=="},
    {"\xFF\xFF\xFF", "////"},
    {std::string(3, '\0'), "AAAA"},
    // Python base64.b64encode(bytes(range(256)))
    {AllBytes(),
     "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH"
     "SElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P"
     "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
     "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w=="},
};

TEST(Base64, KnownVectorsEncodeAndDecode) {
    TIdEncoderMIME enc;
    TIdDecoderMIME dec;
    for (const auto& v : kBase64Vectors) {
        EXPECT_EQ(enc.EncodeText(v.plain), v.encoded) << v.plain;
        EXPECT_EQ(enc.EncodeGroups(v.plain), v.encoded);
        EXPECT_EQ(dec.DecodeText(v.encoded), v.plain) << v.encoded;
    }
}

TEST(Base64, EverySplitPointOfEveryVector) {
    // Two EncodeStreamBytes calls split the input at k: each returns the
    // encoding of its own slice and the stream ends up after what it read.
    TIdEncoderMIME enc;
    TIdDecoderMIME dec;
    for (const auto& v : kBase64Vectors) {
        // k runs up to the full size, so both an empty first slice and an empty second slice are
        // tried.
        for (std::size_t k = 0; k <= v.plain.size(); ++k) {
            TMemoryStream s(v.plain);
            const std::string a = enc.EncodeStreamBytes(s, static_cast<std::int32_t>(k));
            EXPECT_EQ(s.Position(), static_cast<std::int64_t>(k));
            // 1 << 30 is larger than any vector, so the second call takes whatever remains.
            const std::string b = enc.EncodeStreamBytes(s, 1 << 30);
            EXPECT_EQ(s.Position(), static_cast<std::int64_t>(v.plain.size()));
            EXPECT_EQ(a, Reference3to4(v.plain.substr(0, k), kB64, '='));
            EXPECT_EQ(b, Reference3to4(v.plain.substr(k), kB64, '='));
            EXPECT_EQ(dec.DecodeText(a) + dec.DecodeText(b), v.plain);
            // Only a split on a 3-byte boundary leaves the first slice without fill: "fo" split at
            // 1 gives "Zg==" + "bw==", not "Zm8=".
            if (k % 3 == 0) {
                EXPECT_EQ(a + b, v.encoded);
            }
        }
    }
}

TEST(Base64, FastCoreMatchesReferenceAtEveryLengthAndRoundTrips) {
    // Lengths around the 12-byte unrolled step and the 12 KiB read chunk.
    TIdEncoderMIME enc;
    TIdDecoderMIME dec;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
    // 12288 bytes is 12 KiB, so these lengths fall one short of, on, and just past one or two read
    // chunks.
    for (std::size_t n : {12287u, 12288u, 12289u, 12290u, 24577u, 100000u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(n));
        const std::string want = Reference3to4(data, kB64, '=');
        EXPECT_EQ(enc.EncodeGroups(data), want) << n;
        TMemoryStream s(data);
        // 0x7FFFFFFF, the largest int32 limit, makes the stream path read all of the data.
        EXPECT_EQ(enc.EncodeStreamBytes(s, 0x7FFFFFFF), want) << n;
        EXPECT_EQ(dec.DecodeText(want), data) << n;
    }
}

TEST(Base64, LineBoundariesAndStreamLimits) {
    TIdEncoderMIME enc;
    // 57 bytes make 19 full groups, 76 characters and no fill.
    const std::string e57 = enc.EncodeText(RandomBytes(57, 1));
    EXPECT_EQ(e57.size(), 76u);
    EXPECT_EQ(e57.find('='), std::string::npos);
    // 58 bytes need a 20th group holding one byte, giving 80 characters that end in two fills,
    // while the first 76 match the 57-byte result.
    const std::string e58 = enc.EncodeText(RandomBytes(58, 1));
    EXPECT_EQ(e58.size(), 80u);
    EXPECT_EQ(e58.substr(76, 4).substr(2), "==");
    EXPECT_EQ(e58.substr(0, 76), e57);

    TMemoryStream s(RandomBytes(100, 2));
    EXPECT_EQ(enc.EncodeStreamBytes(s, 57).size(), 76u);
    EXPECT_EQ(s.Position(), 57);
    const std::string second = enc.EncodeStreamBytes(s, 57);  // the remaining 43
    // The remaining 43 bytes are 14 full groups plus one byte, 15 groups or 60 characters ending
    // in "==".
    EXPECT_EQ(second.size(), 60u);
    EXPECT_EQ(second.substr(58), "==");
    EXPECT_EQ(s.Position(), 100);
    // At the end of the stream nothing is read or written.
    EXPECT_EQ(enc.EncodeStreamBytes(s, 57), "");  // at the end
    s.SetPosition(10);
    // A zero or negative limit reads nothing, and the position stays at 10.
    EXPECT_EQ(enc.EncodeStreamBytes(s, 0), "");
    EXPECT_EQ(enc.EncodeStreamBytes(s, -5), "");
    EXPECT_EQ(s.Position(), 10);
}

TEST(Base64, FillCharChangesOnlyTheFill) {
    TIdEncoderMIME enc;
    // Only the padding changes; CodingTable still returns the standard alphabet.
    enc.SetFillChar('*');
    EXPECT_EQ(enc.EncodeText("a"), "YQ**");
    EXPECT_EQ(enc.EncodeText("ab"), "YWI*");
    EXPECT_EQ(enc.EncodeText("abc"), "YWJj");
    EXPECT_EQ(enc.CodingTable(), kB64);
}

TEST(Base64, BulkLinesMatchTheSlicedStreamPath) {
    TIdEncoderMIME enc;
    // Sizes around one 57-byte line, plus a long input ending in a 7-byte partial line.
    for (std::size_t n : {0u, 1u, 56u, 57u, 58u, 114u, 171u, 1000u, 57u * 300u + 7u}) {
        const std::string data = RandomBytes(n, 7);
        // The expected text is the stream path cut into 57-byte slices, each followed by CR LF,
        // the short last one included; empty data gives no lines at all.
        std::string want;
        TMemoryStream s(data);
        while (s.Position() < s.Size()) want += enc.EncodeStreamBytes(s, 57) + "\r\n";
        // For n = 58 the size is 76 + 2 for the full line plus 4 + 2 for the one-byte line, 84.
        const std::size_t size = TIdEncoder3to4::LinesOutputSize(n, 57);
        ASSERT_EQ(size, want.size()) << n;
        // The '#' guard bytes past size must come back untouched.
        std::string out(size + 8, '#');  // guard bytes catch an overrun
        EXPECT_EQ(enc.EncodeLinesTo(data.data(), n, 57, out.data()), size);
        EXPECT_EQ(out.substr(0, size), want) << n;
        EXPECT_EQ(out.substr(size), std::string(8, '#'));
    }
}

TEST(Base64Decoder, Cases) {
    TIdDecoderMIME dec;
    struct Case {
        std::string text;
        std::string want;
    };
    // The decoder works in whole groups of four characters, and a trailing partial group is
    // dropped.
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJjZ", "abc"},  // a short last group is not decoded
        {"", ""},
        {"YQ=", ""},  // fewer than four characters: nothing
        {"YWJjZA==", "abcd"},
    };
    for (const auto& c : cases) EXPECT_EQ(dec.DecodeText(c.text), c.want) << c.text;

    // A fill in an earlier group stops decoding; the output keeps its full
    // size less 2, zero after the decoded group.
    const std::string early = dec.DecodeText("YQ==YWJj");
    // Eight characters make two groups or 6 bytes, and 2 less gives 4, of which only the first
    // holds a decoded byte.
    ASSERT_EQ(early.size(), 4u);
    EXPECT_EQ(early[0], 'a');
    EXPECT_EQ(early[3], '\0');
    // Characters outside the alphabet (line ends, high bytes, NUL) take part
    // as 255 without crashing; sizes follow the group count.
    EXPECT_EQ(dec.DecodeText("YW\r\nJjZA").size(), 6u);
    EXPECT_EQ(dec.DecodeText(std::string("\xFF\x80\0a", 4)).size(), 3u);
}

// UU and XX: the worked examples, then the bulk path and the limits.
TEST(UUXX, LineVectors) {
    struct Case {
        std::string plain, uu, xx;
    };
    // Each UU or XX line starts with the alphabet character for its byte count: "a" gives UU '!'
    // (index 1), two data characters and two fills, and empty input gives the index-0 character
    // alone.
    const Case cases[] = {
        {"", "`", "+"},
        {"a", "!80``", "-ME++"},
        {"abc", "#86)C", "1MK7X"},
        {"abcd", "$86)C9```", "2MK7XN+++"},
        // Python binascii.b2a_uu(bytes(range(45)), backtick=True)
        {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14"
                     "\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21\x22\x23\x24\x25\x26\x27\x28\x29"
                     "\x2a\x2b\x2c",
                     45),
         "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL", ""},
    };
    TIdEncoderUUE uu;
    TIdEncoderXXE xx;
    EXPECT_EQ(uu.FillChar(), '`');
    EXPECT_EQ(xx.FillChar(), '+');
    for (const auto& c : cases) {
        EXPECT_EQ(uu.EncodeText(c.plain), c.uu);
        if (!c.xx.empty()) {
            EXPECT_EQ(xx.EncodeText(c.plain), c.xx);
        }
    }
    // 45 bytes give length character 'h' (XX index 45) and 15 groups of 4, 61 characters in all.
    const std::string line45 = xx.EncodeText(cases[4].plain);
    EXPECT_EQ(line45.size(), 61u);
    EXPECT_EQ(line45[0], 'h');
    EXPECT_EQ(line45.substr(1), Reference3to4(cases[4].plain, TIdEncoderXXE::kXXAlphabet, '+'));
}

TEST(UUXX, AlphabetsAreTheDocumentedOnes) {
    TIdEncoderUUE uu;
    std::string want = "`";
    // The UU alphabet puts '`' at index 0 and characters 33 to 95 at indexes 1 to 63.
    for (int i = 33; i <= 95; ++i) want += static_cast<char>(i);
    EXPECT_EQ(uu.CodingTable(), want);
    TIdEncoderXXE xx;
    EXPECT_EQ(xx.CodingTable(), "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

TEST(UUXX, SlicesOf45AndTheLengthLimit) {
    const std::string data = RandomBytes(100, 3);
    for (int variant = 0; variant < 2; ++variant) {
        TIdEncoderUUE uu;
        TIdEncoderXXE xx;
        // Both encoders are driven through the shared TIdEncoder00E reference, so the same checks
        // cover each.
        TIdEncoder00E& enc = variant == 0 ? static_cast<TIdEncoder00E&>(uu) : xx;
        TMemoryStream s(data);
        const std::string l1 = enc.EncodeStreamBytes(s, 45);
        const std::string l2 = enc.EncodeStreamBytes(s, 45);
        const std::string l3 = enc.EncodeStreamBytes(s, 45);
        EXPECT_EQ(s.Position(), 100);
        EXPECT_EQ(l1.size(), 61u);
        EXPECT_EQ(l2.size(), 61u);
        // The last 10 bytes are 4 groups, 16 characters plus the length character: index 10 is '*'
        // in UU and '8' in XX.
        EXPECT_EQ(l3.size(), 17u);
        EXPECT_EQ(l3[0], variant == 0 ? '*' : '8');
        EXPECT_EQ(l3.substr(1), Reference3to4(data.substr(90), enc.CodingTable(), enc.FillChar()));
        // At the end of the stream a line holds only the index-0 length character, which equals
        // the fill in both alphabets.
        EXPECT_EQ(enc.EncodeStreamBytes(s, 45), std::string(1, enc.FillChar()));

        // 63 bytes is the longest run with a length character.
        const std::string e63 = enc.EncodeText(data.substr(0, 63));
        // 63 bytes give length character index 63 and 21 groups of 4, 85 characters.
        EXPECT_EQ(e63[0], enc.CodingTable()[63]);
        EXPECT_EQ(e63.size(), 85u);
        TMemoryStream big(data);
        // A 64-byte slice has no length character and throws ERangeError, but its bytes have
        // already been taken from the stream.
        EXPECT_THROW(enc.EncodeStreamBytes(big, 64), ERangeError);
        EXPECT_EQ(big.Position(), 64);  // the run counts as read
        EXPECT_THROW(enc.EncodeText(data.substr(0, 64)), ERangeError);
    }
}

TEST(UUXX, FillCharChangesOnlyTheFill) {
    TIdEncoderUUE uu;
    uu.SetFillChar('~');
    EXPECT_EQ(uu.EncodeText("a"), "!80~~");
    // An empty line still starts with the alphabet's index-0 character, not the changed fill.
    EXPECT_EQ(uu.EncodeText(""), "`");  // the length character is the alphabet's
}

TEST(UUXX, BulkLinesMatchTheSlicedStreamPath) {
    TIdEncoderUUE uu;
    TIdEncoderXXE xx;
    for (TIdEncoder00E* enc : {static_cast<TIdEncoder00E*>(&uu), static_cast<TIdEncoder00E*>(&xx)}) {
        // Sizes around one 45-byte line, plus a long input ending in a 13-byte partial line.
        for (std::size_t n : {0u, 1u, 14u, 44u, 45u, 46u, 59u, 90u, 45u * 200u + 13u}) {
            const std::string data = RandomBytes(n, 11);
            // The expected text is 45-byte stream slices, each followed by CR LF.
            std::string want;
            TMemoryStream s(data);
            while (s.Position() < s.Size()) want += enc->EncodeStreamBytes(s, 45) + "\r\n";
            // For n = 46 the size is 61 + 2 for the full line plus 1 + 4 + 2 for the one-byte
            // line, 70.
            const std::size_t size = TIdEncoder00E::LengthLinesOutputSize(n, 45);
            ASSERT_EQ(size, want.size()) << n;
            std::string out(size + 8, '#');
            EXPECT_EQ(enc->EncodeLengthLinesTo(data.data(), n, 45, out.data()), size);
            EXPECT_EQ(out.substr(0, size), want) << n;
            EXPECT_EQ(out.substr(size), std::string(8, '#'));
        }
        char dummy[8];
        // Line lengths of 64 and 0 are both rejected before anything is written.
        EXPECT_THROW(enc->EncodeLengthLinesTo("x", 1, 64, dummy), ERangeError);
        EXPECT_THROW(enc->EncodeLengthLinesTo("x", 1, 0, dummy), ERangeError);
    }
    // A 14-byte UU line starts with "." (the writer's leading-dot rule doubles it).
    EXPECT_EQ(uu.EncodeText(std::string(14, 'z'))[0], '.');
}

TEST(Encoders, ReadErrorsOfTheSourcePropagate) {
    // A stream whose size claims more than it can deliver.
    class ShortStream : public TMemoryStream {
    public:
        ShortStream() : TMemoryStream(std::string(10, 'x')) {}
        // Size reports 100 bytes while 10 exist, so a 57-byte read runs out and must raise
        // EReadError.
        std::int64_t Size() override { return 100; }
    } s;
    TIdEncoderMIME enc;
    EXPECT_THROW(enc.EncodeStreamBytes(s, 57), EReadError);
}
