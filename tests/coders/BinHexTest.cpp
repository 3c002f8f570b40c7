// BinHex 4.0: checked by a decoder written here from the published format,
// a bit-at-a-time CRC, Python's binascii.crc_hqx values and, when installed,
// the hexbin tool of Debian's macutils.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "coders/TIdEncoderBinHex4.h"
#include "platform/Exception.h"
#include "platform/TMemoryStream.h"

namespace {

// A character's position in this string is the 6-bit value it carries; DecodeHqx maps each body
// character back through find().
const std::string kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// CRC-16, polynomial 0x1021, start 0, one bit at a time.
std::uint16_t BitCrc(const std::string& data) {
    // The register is held wider than 16 bits, and every shift is masked back to 16, so the bit
    // shifted out of the top never survives into the next step.
    unsigned crc = 0;
    for (unsigned char c : data) {
        // Each byte is XORed into the top half, then eight shifts feed its bits out most
        // significant first, XORing the polynomial in whenever the bit leaving position 15 was
        // set.
        crc ^= static_cast<unsigned>(c) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

std::uint32_t BigEndian(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    // s.at throws std::out_of_range when the field runs past the decoded bytes, so a short header
    // aborts the test rather than reading garbage; bytes 0x00 0x01 0x02 0x03 give 0x00010203.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// The defaults of 1 mean a decode that stops early cannot pass the round-trip test's checks that
// type, creator and resource length are 0.
struct Decoded {
    std::string name, data;
    std::uint32_t type = 1, creator = 1, rsrcLength = 1;
};

// Decodes the whole text, checking the layout, the CRCs and the lengths.
Decoded DecodeHqx(const std::string& text) {
    Decoded d;
    const std::string comment = "(This file must be converted with BinHex 4.0)\r\n";
    // The output must start with the exact comment line; the lines of encoded text begin right
    // after its CR LF.
    EXPECT_EQ(text.substr(0, comment.size()), comment);
    EXPECT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Lines between the markers: 64 characters each, the last one shorter.
    std::vector<std::string> lines;
    // Splits the rest at each CR LF; if the text does not end in CR LF, the loop stops with a
    // failure and the unterminated tail is not decoded.
    for (std::size_t at = comment.size(); at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF";
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    std::string body;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
        } else {
            EXPECT_LE(lines[i].size(), 64u);
            EXPECT_GE(lines[i].size(), 1u);
        }
        EXPECT_EQ(lines[i].find('\n'), std::string::npos);
        EXPECT_EQ(lines[i].find('\r'), std::string::npos);
        body += lines[i];
    }
    // The joined body must be wrapped in ':' markers; both are stripped before the characters are
    // mapped to bits.
    if (body.size() < 2 || body.front() != ':' || body.back() != ':') {
        ADD_FAILURE() << "markers missing";
        return d;
    }
    body = body.substr(1, body.size() - 2);
    std::string packed;
    unsigned acc = 0;
    int bits = 0;
    for (char c : body) {
        const std::size_t v = kAlphabet.find(c);
        if (v == std::string::npos) {
            ADD_FAILURE() << "character outside the alphabet: " << c;
            return d;
        }
        // Bits arrive 6 at a time, and once 8 or more are held the top 8 become a byte: two
        // characters give 12 bits, one byte out, 4 left. Fewer than 8 leftover bits at the end are
        // dropped, and higher bits lost to unsigned wrap have already been emitted.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            packed += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    std::string raw;
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const auto b = static_cast<unsigned char>(packed[i]);
        // 0x90 is the run marker; any other byte is copied as it stands.
        if (b != 0x90) {
            raw += static_cast<char>(b);
            continue;
        }
        if (++i >= packed.size()) {
            ADD_FAILURE() << "marker at the end";
            return d;
        }
        const auto count = static_cast<unsigned char>(packed[i]);
        // A zero count after the marker stands for a literal 0x90 byte.
        if (count == 0) {
            raw += '\x90';
        } else {
            EXPECT_GE(count, 3u) << "runs shorter than 3 are not worth packing";
            if (raw.empty()) {
                ADD_FAILURE() << "run without a byte";
                return d;
            }
            // The count includes the byte already written, so count - 1 copies follow: 'r' 0x90
            // 0x05 gives five 'r'. A run after an escaped 0x90 repeats 0x90, because raw.back()
            // holds the expanded byte.
            raw.append(count - 1u, raw.back());
        }
    }
    // Header layout: name length, name, a version byte, then type 4, creator 4, flags 2, data
    // length 4 and resource length 4 bytes, all big-endian.
    const std::size_t nameLen = static_cast<unsigned char>(raw.at(0));
    EXPECT_GE(nameLen, 1u);
    EXPECT_LE(nameLen, 63u);
    d.name = raw.substr(1, nameLen);
    std::size_t at = 1 + nameLen;
    EXPECT_EQ(raw.at(at), '\0');  // version
    d.type = BigEndian(raw, at + 1, 4);
    d.creator = BigEndian(raw, at + 5, 4);
    EXPECT_EQ(BigEndian(raw, at + 9, 2), 0u);  // flags
    const std::uint32_t dataLen = BigEndian(raw, at + 11, 4);
    d.rsrcLength = BigEndian(raw, at + 15, 4);
    // For "report.pdf" (10 bytes), headerEnd is 1 + 10 + 19 = 30, and the header CRC covers bytes
    // 0 to 29.
    const std::size_t headerEnd = at + 19;
    EXPECT_EQ(BigEndian(raw, headerEnd, 2), BitCrc(raw.substr(0, headerEnd))) << "header CRC";
    d.data = raw.substr(headerEnd + 2, dataLen);
    EXPECT_EQ(BigEndian(raw, headerEnd + 2 + dataLen, 2), BitCrc(d.data)) << "data CRC";
    // The resource fork must be empty, so only its CRC follows the data: two zero bytes.
    EXPECT_EQ(BigEndian(raw, headerEnd + 4 + dataLen, 2), 0u) << "resource CRC";
    // Nothing may follow the resource CRC: 2 header CRC bytes, the data, and 4 CRC bytes end the
    // stream.
    EXPECT_EQ(raw.size(), headerEnd + 2 + dataLen + 4) << "trailing bytes";
    return d;
}

std::string EncodeToText(const std::string& data, const std::string& name) {
    TMemoryStream src(data);
    src.SetPosition(src.Size());  // the encoder reads the whole stream anyway
    TMemoryStream dst;
    TIdEncoderBinHex4 enc;
    enc.EncodeFile(src, dst, name);
    return dst.DataString();
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // About one byte in seven is forced to 0x90, so escaped markers and runs of markers occur
    // often; the rest take the low byte of a further draw.
    for (auto& c : s) c = static_cast<char>(rng() % 7 == 0 ? 0x90 : rng() & 0xFF);
    return s;
}

}  // namespace

// The encoder's table CRC is checked against known values and against BitCrc, so both checks
// depend on the same definition.
TEST(BinHex4, CrcMatchesTheFormatsDefinition) {
    // Python: binascii.crc_hqx(b"123456789", 0) == 0x31C3,
    //         binascii.crc_hqx(b"", 0) == 0, binascii.crc_hqx(b"\x90" * 3, 0) == 0xE36B
    EXPECT_EQ(TIdEncoderBinHex4::Crc("123456789", 9), 0x31C3);
    EXPECT_EQ(TIdEncoderBinHex4::Crc("", 0), 0);
    EXPECT_EQ(TIdEncoderBinHex4::Crc("\x90\x90\x90", 3), 0xE36B);
    EXPECT_EQ(BitCrc("123456789"), 0x31C3);  // the checker's own CRC agrees
    // Continuing a CRC over a split gives the CRC of the whole.
    EXPECT_EQ(TIdEncoderBinHex4::Crc("6789", 4, TIdEncoderBinHex4::Crc("12345", 5)), 0x31C3);
}

TEST(BinHex4, DecodesBackForEveryShapeOfData) {
    std::string runs;
    // Run lengths straddle 3, the shortest run worth packing, and 255/256, the largest count one
    // byte holds; each run ends in 'x' so neighbouring runs cannot merge.
    for (int n : {1, 2, 3, 4, 254, 255, 256, 257, 600}) runs += std::string(static_cast<std::size_t>(n), 'r') + "x";
    struct Case {
        const char* label;
        std::string data;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "A"},
        {"two bytes", "AB"},
        {"text", "Hello, world!\r\n"},
        {"all byte values",
         [] {
             std::string s;
             for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
             return s;
         }()},
        {"runs around 255", runs},
        {"marker bytes", std::string(300, '\x90') + "\x90\x00\x90" + std::string(3, '\0')},
        {"random with markers", RandomBytes(200000, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Decoded d = DecodeHqx(EncodeToText(c.data, "report.pdf"));
        EXPECT_EQ(d.name, "report.pdf");
        EXPECT_EQ(d.data, c.data);
        // The encoder writes zero type and creator and an empty resource fork for every input.
        EXPECT_EQ(d.type, 0u);
        EXPECT_EQ(d.creator, 0u);
        EXPECT_EQ(d.rsrcLength, 0u);
    }
}

TEST(BinHex4, RunLengthEncodingShrinksRuns) {
    const std::string text = EncodeToText(std::string(100000, 'a'), "a");
    // Unpacked, 100000 bytes need about 133334 characters, so staying under 3000 shows the run was
    // packed.
    EXPECT_LT(text.size(), 3000u);
    EXPECT_EQ(DecodeHqx(text).data, std::string(100000, 'a'));
}

TEST(BinHex4, FileNames) {
    // An empty name is written as "untitled", and a 100-character name is cut to 63, the longest
    // DecodeHqx accepts.
    EXPECT_EQ(DecodeHqx(EncodeToText("x", "")).name, "untitled");
    EXPECT_EQ(DecodeHqx(EncodeToText("x", std::string(100, 'n'))).name, std::string(63, 'n'));
    EXPECT_EQ(DecodeHqx(EncodeToText("x", "my file.txt")).name, "my file.txt");
}

TEST(BinHex4, EncodeStreamBytesTakesTheLimitFromThePosition) {
    TIdEncoderBinHex4 enc;
    enc.SetFileName("part");
    TMemoryStream src(std::string("0123456789"));
    src.SetPosition(2);
    // Only 5 bytes from position 2 are encoded, under the name set by SetFileName, and the stream
    // is left just after them at 7.
    const Decoded d = DecodeHqx(enc.EncodeStreamBytes(src, 5));
    EXPECT_EQ(d.data, "23456");
    EXPECT_EQ(d.name, "part");
    EXPECT_EQ(src.Position(), 7);
}

TEST(BinHex4, SourceEndingEarlyRaises) {
    class ShortStream : public TMemoryStream {
    public:
        ShortStream() : TMemoryStream(std::string(10, 'x')) {}
        // Size claims 100000 bytes while only 10 exist, so the encoder meets end of data early and
        // must throw EReadError.
        std::int64_t Size() override { return 100000; }
    } src;
    TMemoryStream dst;
    TIdEncoderBinHex4 enc;
    EXPECT_THROW(enc.EncodeFile(src, dst, "f"), EReadError);
}

TEST(BinHex4, MacutilsHexbinReadsTheOutput) {
    // std::system returns nonzero when the shell cannot find hexbin, and the test is then skipped
    // rather than failed.
    if (std::system("command -v hexbin >/dev/null 2>&1") != 0) GTEST_SKIP() << "hexbin (macutils) not installed";
    namespace fs = std::filesystem;
    // The process id in the directory name keeps concurrent test runs apart.
    const fs::path dir = fs::temp_directory_path() / ("korvex-hqx-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Random bytes with markers, followed by a long run of 'q', expose the external tool to both
    // escapes and run packing.
    const std::string data = RandomBytes(70000, 9) + std::string(1000, 'q');
    {
        std::ofstream f(dir / "in.hqx", std::ios::binary);
        f << EncodeToText(data, "sample.bin");
    }
    // hexbin runs inside dir, and the test then expects the data fork in a file named after the
    // encoded name plus ".data".
    const std::string cmd = "cd '" + dir.string() + "' && hexbin -d in.hqx >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir / "sample.bin.data", std::ios::binary);
    ASSERT_TRUE(out.good()) << "hexbin wrote no data fork";
    const std::string got((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, data);
    fs::remove_all(dir);
}
