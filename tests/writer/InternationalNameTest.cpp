// File names with bytes of 128 or above: RFC 2231 for "filename", RFC 2047
// encoded words for "name".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coders/HeaderEncoding.h"
#include "coders/TIdDecoderMIME.h"
#include "writer/encoders/HeaderText.h"

namespace {

using headertext::EncodedWordsParameter;
using headertext::ExtendedParameterLines;

// Space becomes %20 with upper-case hex, and the empty language gives the two quotes after the
// charset.
TEST(ExtendedParameterLines, PercentEncodesAllButAttrChars) {
    EXPECT_EQ(ExtendedParameterLines("filename", "\xC3\xA9t\xC3\xA9 1.txt", "UTF-8"),
              (std::vector<std::string>{"filename*=UTF-8''%C3%A9t%C3%A9%201.txt"}));
    // tspecials, "%", "*" and "'" are encoded too (RFC 2231 attribute-char).
    EXPECT_EQ(ExtendedParameterLines("filename", "a\"b;c%d*e'f(g)h=i\\j", "ISO-8859-1"),
              (std::vector<std::string>{"filename*=ISO-8859-1''a%22b%3Bc%25d%2Ae%27f%28g%29h%3Di%5Cj"}));
}

// The 40 two-byte characters give 80 bytes, which is 240 characters once escaped, so the value
// must run over several numbered sections.
TEST(ExtendedParameterLines, LongValuesAreContinuedWithoutSplittingAnEscape) {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\xA9";  // 240 characters once encoded
    name += ".pdf";
    const std::vector<std::string> lines = ExtendedParameterLines("filename", name, "UTF-8");
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // Only section 0 carries the charset and the two quotes; every section is named
        // filename*k* with k counting from zero.
        const std::string head = "filename*" + std::to_string(k) + "*=" + (k == 0 ? "UTF-8''" : "");
        ASSERT_EQ(lines[k].rfind(head, 0), 0u) << lines[k];
        std::string piece = lines[k].substr(head.size());
        if (k + 1 < lines.size()) {
            ASSERT_EQ(piece.back(), ';');
            piece.pop_back();
        }
        EXPECT_LE(piece.size(), 60u);
        // For the last piece this compares the value with itself, so only the other pieces are
        // checked; those hold escapes alone, so any length that is not a multiple of 3 means an
        // escape was split.
        EXPECT_EQ(piece.size() % 3, k + 1 < lines.size() ? 0u : piece.size() % 3) << "an escape was cut";
        joined += piece;
    }
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "%C3%A9";
    EXPECT_EQ(joined, expected + ".pdf");
}

// The cases cover a short name, a three-byte character after 100 ASCII bytes that falls near a
// word boundary, 180 bytes of three-byte characters, and single-byte ISO-8859-1.
TEST(EncodedWordsParameter, WordsOfAtMost75CharsThatDecodeBack) {
    struct Case {
        std::string text;
        const char* charset;
    } cases[] = {
        {"\xC3\xA9t\xC3\xA9.txt", "UTF-8"},
        {std::string(100, 'a') + "\xE2\x82\xAC", "UTF-8"},
        {[] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "\xE6\x97\xA5";  // three-byte characters
             return s;
         }(),
         "UTF-8"},
        {"caf\xE9 cr\xE8me.doc", "ISO-8859-1"},
    };
    for (const Case& c : cases) {
        const std::string words = EncodedWordsParameter(c.text, c.charset);
        const std::string prefix = "=?" + std::string(c.charset) + "?B?";
        std::string decoded;
        std::size_t at = 0;
        // Words are separated by single spaces; each word's base64 payload between the prefix and
        // "?=" is decoded separately.
        while (at < words.size()) {
            std::size_t end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(at, end - at);
            EXPECT_LE(word.size(), 75u) << word;
            ASSERT_EQ(word.rfind(prefix, 0), 0u) << word;
            ASSERT_EQ(word.substr(word.size() - 2), "?=");
            const std::string piece =
                TIdDecoderMIME().DecodeText(word.substr(prefix.size(), word.size() - prefix.size() - 2));
            // RFC 2047 section 5: each word holds whole characters.
            bool high = false;
            for (char ch : piece) high = high || static_cast<unsigned char>(ch) >= 128;
            // Only UTF-8 pieces with high bytes are checked for whole characters, since ISO-8859-1
            // bytes are never valid UTF-8 sequences.
            if (std::string(c.charset) == "UTF-8" && high) {
                EXPECT_TRUE(IsNonAsciiUtf8(piece)) << word;
            }
            decoded += piece;
            at = end + 1;
        }
        // Joined in order, the decoded pieces must give back the original bytes.
        EXPECT_EQ(decoded, c.text);
    }
}

}  // namespace
