#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "coders/TIdEncoderQuotedPrintable.h"
#include "platform/TMemoryStream.h"

namespace {

std::string Qp(const std::string& in) {
    TIdEncoderQuotedPrintable enc;
    return enc.EncodeText(in);
}

std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// RFC 2045 decoder for the check: soft breaks join lines, =XX gives a byte.
std::string DecodeQp(const std::string& text) {
    std::string out;
    for (const std::string& line : SplitCrLf(text)) {
        bool soft = !line.empty() && line.back() == '=';
        std::string body = soft ? line.substr(0, line.size() - 1) : line;
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '=' && i + 2 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
                out += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += body[i];
            }
        }
        if (!soft) out += "\r\n";
    }
    return out;
}

}  // namespace

TEST(QuotedPrintable, WorkedExamples) {
    const std::string a70(70, 'a');
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"Hello world\r\n", "Hello world\r\n"},
        {"a = b", "a =3D b\r\n"},
        {"end ", "end=20\r\n"},
        {"tab\t", "tab=09\r\n"},
        {"mid\tdle", "mid\tdle\r\n"},
        {".dot", "=2Edot\r\n"},
        {"a.dot", "a.dot\r\n"},
        {"caf\xE9", "caf=E9\r\n"},
        {std::string(100, 'a'), a70 + "=\r\n" + std::string(30, 'a') + "\r\n"},
        {std::string(73, 'a'), std::string(73, 'a') + "\r\n"},
        {std::string(74, 'a'), a70 + "=\r\n" + "aaaa\r\n"},
        {std::string(30, '\xE9'),
         [] {
             std::string s;
             for (int i = 0; i < 23; ++i) s += "=E9";
             s += "=\r\n";
             for (int i = 0; i < 7; ++i) s += "=E9";
             return s + "\r\n";
         }()},
        {"", ""},
        {"a\r\n\r\nb", "a\r\n\r\nb\r\n"},
        {"a\rb\nc", "a\r\nb\r\nc\r\n"},
        {std::string("\0\x7F\x1F~!<>", 7), "=00=7F=1F~!<>\r\n"},
        // A "." that would open a line after a soft break is escaped too.
        {a70 + ".bbbb", a70 + "=\r\n=2Ebbbb\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Qp(c.in), c.want) << c.in;
}

TEST(QuotedPrintable, ByteCountDoesNotShortenAndStreamEndsAtEnd) {
    TIdEncoderQuotedPrintable enc;
    TMemoryStream s(std::string("line one\r\nline two"));
    s.SetPosition(5);
    EXPECT_EQ(enc.EncodeStreamBytes(s, 3), "one\r\nline two\r\n");
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_EQ(enc.EncodeStreamBytes(s, 3), "");
}

TEST(QuotedPrintable, RandomLinesRoundTripWithinLimits) {
    // Random lines over an alphabet rich in the interesting bytes: every output
    // line is at most 76 characters, never starts with ".", never ends in a raw
    // space or tab, and decoding gives the input back.
    std::mt19937 rng(42);
    const std::string pool = std::string("ab.= \t\xE9\x01~") + '\0';
    for (int round = 0; round < 400; ++round) {
        std::string in;
        const int lines = 1 + static_cast<int>(rng() % 3);
        for (int l = 0; l < lines; ++l) {
            const std::size_t len = rng() % 200;
            for (std::size_t i = 0; i < len; ++i) in += pool[rng() % pool.size()];
            in += "\r\n";
        }
        const std::string out = Qp(in);
        for (const std::string& line : SplitCrLf(out)) {
            EXPECT_LE(line.size(), 76u) << line;
            EXPECT_TRUE(line.empty() || line[0] != '.') << line;
            EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
        }
        EXPECT_EQ(DecodeQp(out), in);
    }
}

// Input given in pieces gives the output of the whole input: every split
// point into two pieces, and byte by byte (a CR LF pair, a blank that ends
// its line and a dot that opens one are each cut somewhere).
TEST(QuotedPrintable, PiecesOfAnyLengthEncodeAsTheWhole) {
    const std::string a70(70, 'a');
    const std::string cases[] = {
        "Hello world\r\n",
        "end \r\nnext",
        "a\r\n\r\nb\rc\nd\r",
        "tab\t\r\n \t \n",
        a70 + ".bbbb " + a70 + "\t",
        std::string(200, '\xE9') + "\r\n.x",
        std::string("\0=\x7F", 3) + "\r\r\n\n",
        "",
    };
    for (const std::string& in : cases) {
        SCOPED_TRACE(in);
        const std::string whole = Qp(in);
        for (std::size_t cut = 0; cut <= in.size(); ++cut) {
            QuotedPrintableStream encoder;
            std::string out;
            encoder.Add(std::string_view(in).substr(0, cut), out);
            encoder.Add(std::string_view(in).substr(cut), out);
            encoder.Finish(out);
            EXPECT_EQ(out, whole) << "cut at " << cut;
        }
        QuotedPrintableStream encoder;
        std::string out;
        for (char c : in) encoder.Add(std::string_view(&c, 1), out);
        encoder.Finish(out);
        EXPECT_EQ(out, whole) << "byte by byte";
        // Every line is encoded as EncodeLine encodes it alone.
        std::string byLine;
        std::size_t start = 0;
        while (start < in.size()) {
            const std::size_t end = std::min(in.find_first_of("\r\n", start), in.size());
            TIdEncoderQuotedPrintable::EncodeLine(std::string_view(in).substr(start, end - start), byLine);
            start = end + (in.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
        EXPECT_EQ(whole, byLine);
    }
}
