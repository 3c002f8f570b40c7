// Which texts are labelled UTF-8: valid UTF-8 (RFC 3629) that is not ASCII.
#include <gtest/gtest.h>

#include <string>

#include "coders/HeaderEncoding.h"

namespace {

TEST(IsNonAsciiUtf8, ValidSequencesOnly) {
    struct Case {
        std::string text;
        bool expected;
    } cases[] = {
        {"", false},
        {"plain ascii", false},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},      // U+20AC, three bytes
        {"\xF0\x9F\x98\x80", true},  // U+1F600, four bytes
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last code point
        {"caf\xE9", false},          // Latin-1
        {"\xC3", false},             // cut short at the end
        {"\xE2\x82", false},
        {"\xC3(", false},     // not a continuation byte
        {"\x80", false},      // a lone continuation byte
        {"\xC0\xAF", false},  // overlong "/"
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xF0\x80\x80\xAF", false},  // overlong, four bytes
        {"\xED\xA0\x80", false},      // U+D800, a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"ok \xC3\xA9 then \xE9", false},  // one bad byte spoils the text
    };
    for (const Case& c : cases) EXPECT_EQ(IsNonAsciiUtf8(c.text), c.expected) << c.text;
}

TEST(ChooseTextCharset, Utf8OverridesTheLocaleOtherTextKeepsIt) {
    struct Case {
        std::string text;
        TTransfer transfer;
        const char* charset;
        TTransfer expectedTransfer;
        const char* expectedCharset;
    } cases[] = {
        {"caf\xC3\xA9", TTransfer::bit8, "ISO-8859-1", TTransfer::bit8, "UTF-8"},
        {"caf\xE9", TTransfer::bit8, "ISO-8859-1", TTransfer::bit8, "ISO-8859-1"},
        {"ascii", TTransfer::bit8, "KOI8-R", TTransfer::bit8, "KOI8-R"},
        // UTF-8 text is never taken for Shift_JIS.
        {"\xE6\x97\xA5", TTransfer::iso2022jp, "ISO-2022-JP", TTransfer::bit8, "UTF-8"},
        {"\x93\xFA", TTransfer::iso2022jp, "ISO-2022-JP", TTransfer::iso2022jp, "ISO-2022-JP"},
    };
    for (const Case& c : cases) {
        TTransfer transfer = c.transfer;
        std::string charset = c.charset;
        ChooseTextCharset(c.text, transfer, charset);
        EXPECT_EQ(charset, c.expectedCharset) << c.text;
        EXPECT_EQ(transfer, c.expectedTransfer) << c.text;
    }
}

// Text that is not valid UTF-8 takes the legacy charset when one is given
// (the /CHARSET name, or the system's where the locale says UTF-8); valid
// UTF-8 and ASCII never do.
TEST(ChooseTextCharset, TextThatIsNotUtf8TakesTheLegacyCharset) {
    struct Case {
        std::string text;
        const char* legacy;
        TTransfer expectedTransfer;
        const char* expectedCharset;
    } cases[] = {
        {"caf\xE9", "windows-1252", TTransfer::bit8, "windows-1252"},
        {"caf\xC3\xA9", "windows-1252", TTransfer::bit8, "UTF-8"},  // valid UTF-8 stays UTF-8
        {"ascii", "windows-1252", TTransfer::bit8, "UTF-8"},        // nothing to name: the defaults
        {"ok \xC3\xA9 then \xE9", "ISO-8859-15", TTransfer::bit8, "ISO-8859-15"},
        {"\x93\xFA", "ISO-2022-JP", TTransfer::iso2022jp, "ISO-2022-JP"},  // converted from Shift_JIS
        {"\x93\xFA", "Shift_JIS", TTransfer::bit8, "Shift_JIS"},           // named as it is
        {"caf\xE9", "", TTransfer::bit8, "UTF-8"},                         // none given: the defaults
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.legacy);
        TTransfer transfer = TTransfer::bit8;
        std::string charset = "UTF-8";
        ChooseTextCharset(c.text, transfer, charset, c.legacy);
        EXPECT_EQ(charset, c.expectedCharset);
        EXPECT_EQ(transfer, c.expectedTransfer);
    }
}

TEST(LegacyCharsetFor, UnlessTheDefaultsSayUtf8TheyNameIt) {
    EXPECT_EQ(LegacyCharsetFor("ISO-8859-1"), "ISO-8859-1");
    EXPECT_EQ(LegacyCharsetFor("KOI8-R"), "KOI8-R");
    EXPECT_EQ(LegacyCharsetFor("ISO-2022-JP"), "ISO-2022-JP");
    EXPECT_EQ(LegacyCharsetFor("UTF-8"), sysinfo::AnsiCharset());
    EXPECT_EQ(LegacyCharsetFor("utf8"), sysinfo::AnsiCharset());
}

}  // namespace
