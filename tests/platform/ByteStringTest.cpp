/*
 * Checks the byte-string helpers and TStringList. Trimming and case changes touch only ASCII
 * bytes, integer parsing takes decimal and several hex prefixes but rejects overflow and trailing
 * text, and list text splits at any line ending.
 */
#include <gtest/gtest.h>

#include "platform/ByteString.h"
#include "platform/Exception.h"
#include "platform/TStringList.h"

TEST(ByteString, TrimRemovesSpacesAndControlBytesOnly) {
    EXPECT_EQ(bytes::Trim("\t\r\n a b \x01\x1f "), "a b");
    EXPECT_EQ(bytes::TrimLeft("  a "), "a ");
    EXPECT_EQ(bytes::TrimRight("  a \n"), "  a");
    // Bytes 0x80 and above count as text, not as white space.
    EXPECT_EQ(bytes::Trim("\x80x\xff"), "\x80x\xff");  // high bytes stay
    EXPECT_EQ(bytes::Trim(""), "");
}

TEST(ByteString, UpperCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(bytes::UpperCase("abz{`@\xe9"), "ABZ{`@\xe9");
    EXPECT_TRUE(bytes::SameText("HeLo", "hElO"));
    EXPECT_FALSE(bytes::SameText("a", "ab"));
}

TEST(ByteString, StrToIntAcceptsDecimalAndHexForms) {
    struct Case {
        const char* in;
        bool ok;
        int value;
    };
    // "$1D", "x1d" and "0x1D" all give hex 1*16+13 = 29. Leading spaces are accepted but a
    // trailing space fails. "2147483648", one past the int maximum, fails.
    const Case cases[] = {
        {"25", true, 25},
        {"  25", true, 25},
        {"+7", true, 7},
        {"-1", true, -1},
        {"$1D", true, 29},
        {"x1d", true, 29},
        {"0x1D", true, 29},
        {"X10", true, 16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"25x", false, 0},
        {"25 ", false, 0},
        {"$", false, 0},
        {"-", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        auto r = bytes::TryStrToInt(c.in);
        EXPECT_EQ(r.has_value(), c.ok) << c.in;
        // The value is compared only when a parse was expected and succeeded, so a wrong has_value
        // is reported once.
        if (c.ok && r) {
            EXPECT_EQ(*r, c.value) << c.in;
        }
    }
}

TEST(StringList, TextSplitsAtEveryLineEndAndJoinsWithCrLf) {
    TStringList l;
    l.SetText("a\r\nb\nc\rd");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[3], "d");
    // Every line gets CRLF, including the last. "x\r\n\r\n" gives two lines, the second empty, so
    // a final line end adds no extra entry.
    EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
    l.SetText("x\r\n\r\n");
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l[1], "");
    EXPECT_THROW(l[2], Exception);
}
