/*
 * Tests for the text helpers: Internet date formatting with zone offsets, header folding by
 * WrapLine, header parameter removal, cutting at a delimiter, case-insensitive list lookup, checks
 * on characters at a 1-based position, line reading from memory streams, byte-exact stream writing
 * and the local computer name. WrapLine and CutAtDelimiter each take a lead-byte predicate, so one
 * pair of helpers runs the same code with and without double-byte characters. The only state the
 * tests share is the process environment; ScopedTz puts TZ back, and the zone test unsets LC_ALL
 * itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "coders/TextUtils.h"
#include "platform/SystemInfo.h"
#include "platform/TMemoryStream.h"

using namespace std::chrono_literals;

namespace {
// Lead-byte predicate for single-byte text: no byte starts a double-byte character, so every break
// or delimiter byte counts wherever it falls.
bool NoLeadBytes(unsigned char) { return false; }
// True when the byte opens a two-byte Shift_JIS character, so the byte after it is a trail byte
// and is never taken as a break or delimiter.
bool ShiftJisLead(unsigned char c) { return sysinfo::IsLeadByteIn("Shift_JIS", c); }

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTz {
public:
    // The old value is copied into saved_ before setenv, because setenv may invalidate the pointer
    // getenv returned; tzset makes the C library's local-time functions see the new zone.
    explicit ScopedTz(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the old TZ, or unsets it if there was none, and calls tzset again so later tests
    // see the original zone.
    ~ScopedTz() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ apart from an empty one, which a saved string alone could not.
    bool had_ = false;
    std::string saved_;
};
}  // namespace

// The offset is given in minutes and printed as a sign and HHMM: 330 gives +0530, -90 gives -0130,
// and 765 (12 h 45 min) gives +1245; the day of the month is not zero-padded but the time fields
// are.
TEST(FormatInternetDate, FieldsAndZoneTable) {
    struct Case {
        int y, mo, d, h, mi, s;
        std::chrono::minutes off;
        const char* want;
    };
    const Case cases[] = {
        {2026, 3, 1, 0, 0, 0, 0min, "Sun, 1 Mar 2026 00:00:00 +0000"},
        {2025, 1, 5, 9, 3, 7, 60min, "Sun, 5 Jan 2025 09:03:07 +0100"},
        {2025, 1, 5, 9, 3, 7, -300min, "Sun, 5 Jan 2025 09:03:07 -0500"},
        {2025, 1, 5, 9, 3, 7, 330min, "Sun, 5 Jan 2025 09:03:07 +0530"},
        {2025, 1, 5, 9, 3, 7, -90min, "Sun, 5 Jan 2025 09:03:07 -0130"},
        {1999, 12, 31, 23, 59, 59, 765min, "Fri, 31 Dec 1999 23:59:59 +1245"},
        {2024, 2, 29, 12, 0, 0, 0min, "Thu, 29 Feb 2024 12:00:00 +0000"},
        {2023, 10, 23, 5, 6, 7, 0min, "Mon, 23 Oct 2023 05:06:07 +0000"},
        {2024, 6, 18, 1, 2, 3, 0min, "Tue, 18 Jun 2024 01:02:03 +0000"},
        {2024, 7, 10, 1, 2, 3, 0min, "Wed, 10 Jul 2024 01:02:03 +0000"},
        {2024, 8, 3, 1, 2, 3, 0min, "Sat, 3 Aug 2024 01:02:03 +0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatInternetDate(datetime::Encode(c.y, c.mo, c.d, c.h, c.mi, c.s), c.off), c.want);
    }
}

// In POSIX TZ syntax "XYZ+5" means local time is UTC minus five hours, hence -300 minutes;
// "XYZ-5:30" is east, hence +330. The German LC_ALL checks that day and month names stay English.
// The two ScopedTz objects are destroyed in reverse order, so east first restores "XYZ+5" and tz
// then restores the original TZ.
TEST(FormatInternetDate, UsesTheZoneInForceAndEnglishNames) {
    ScopedTz tz("XYZ+5");  // POSIX sign: five hours west of UTC
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(LocalOffsetFromUtc(), -300min);
    EXPECT_EQ(FormatInternetDate(datetime::Encode(2025, 5, 1, 8, 0, 0)), "Thu, 1 May 2025 08:00:00 -0500");
    unsetenv("LC_ALL");
    ScopedTz east("XYZ-5:30");
    EXPECT_EQ(LocalOffsetFromUtc(), 330min);
}

TEST(WrapLine, HeaderListFolding) {
    // The break text is inserted after the last break character that keeps the line within max,
    // for example "Subject: one two " (17 characters) before "three" would pass 20.
    const std::string brk = "\r\n ";
    const std::string chars = "\t ,";
    struct Case {
        const char* line;
        int max;
        const char* want;
    };
    const Case cases[] = {
        {"Subject: one two three four five six seven eight", 20,
         "Subject: one two \r\n three four five six \r\n seven eight"},
        {"To: alpha, beta, gamma", 10, "To: alpha,\r\n  beta, gamma"},
        // The comma inside the quotes is no break; the closing quote moves its
        // pending text on without a break text.
        {"To: \"Doe, John\" x, y", 8, "To: \"Doe, John\" \r\n x, y"},
        // No break characters: never split.
        {"Subject:abcdefghijklmnopqrstuvwxyz0123456789", 10, "Subject:abcdefghijklmnopqrstuvwxyz0123456789"},
        // Not longer than the maximum: unchanged.
        {"To: a, b", 8, "To: a, b"},
        {"", 5, ""},
        // An existing CR LF space is kept and no second break is added there.
        {"Subject: aaaa\r\n bbbb", 78, "Subject: aaaa\r\n bbbb"},
        {"Subject: aaaa\r\n bbbb cccc dddd eeee", 14, "Subject: aaaa\r\n bbbb cccc \r\n dddd eeee"},
        // Overflow on the very last byte: the piece moves on, no break text.
        {"Subject: aaaa\r\n bbbb cccc dddd", 14, "Subject: aaaa\r\n bbbb cccc dddd"},
        // Case-insensitive match of the break text.
        {"X: a\r\n b", 78, "X: a\r\n b"},
        // A trailing run of break characters gets no break text after it.
        {"ab cd  ", 3, "ab \r\n cd  "},
    };
    // NoLeadBytes makes every tab, space and comma a break candidate.
    for (const auto& c : cases) {
        EXPECT_EQ(WrapLine(c.line, brk, chars, c.max, NoLeadBytes), c.want) << c.line;
    }
}

TEST(WrapLine, NeverLosesOrReordersBytes) {
    // Removing the inserted break texts must give back the original line.
    const std::string brk = "\r\n ";
    std::string line = "Subject:";
    // Every seventh piece is a quoted "q, r" whose comma must not break; the others are " word,"
    // or a tab-led "\tx", so break characters of all three kinds occur.
    for (int i = 0; i < 60; ++i) line += (i % 7 == 0) ? " \"q, r\"" : (i % 3 ? " word," : "\tx");
    for (int max : {1, 5, 20, 40, 78, 200}) {
        std::string out = WrapLine(line, brk, "\t ,", max, NoLeadBytes);
        std::string back;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Each "\r\n " triple is skipped whole (two here plus the loop's increment); this only
            // works because the original line holds no such triple itself.
            if (out.compare(i, 3, brk) == 0) {
                i += 2;
                continue;
            }
            back += out[i];
        }
        EXPECT_EQ(back, line) << "max " << max;
        // From max 20 up to 78 the line is far longer than the limit and holds break points, so at
        // least one break must be inserted; at 200 the line is still longer than that.
        if (max >= 20) {
            EXPECT_NE(out, line);
        }
    }
}

TEST(WrapLine, DoubleByteCharacterIsNeverBroken) {
    // 0x81 0x20 is one Shift_JIS character whose trail byte is a space.
    const std::string line = "Subject: \x81\x20\x81\x20\x81\x20\x81\x20 tail";
    const std::string run = "\x81\x20\x81\x20\x81\x20\x81\x20";
    // Each 0x81 consumes the following 0x20, so the four characters move as one unbreakable run
    // even though max is only 4.
    const std::string sjis = WrapLine(line, "\r\n ", "\t ,", 4, ShiftJisLead);
    EXPECT_EQ(sjis, "Subject: \r\n " + run + " \r\n tail");
    // Without lead bytes the trail spaces are break points.
    EXPECT_EQ(WrapLine(line, "\r\n ", "\t ,", 4, NoLeadBytes).find(run), std::string::npos);
    // A lead byte as the very last byte is harmless.
    EXPECT_EQ(WrapLine("ab \x81", "\r\n ", " ", 1, ShiftJisLead), "ab \x81");
}

// The name matches case-insensitively and a quoted value may hold ';'. A removed middle parameter
// leaves its surrounding spaces (two spaces remain), and a removed last parameter takes its ';'
// too.
TEST(RemoveHeaderParameter, Cases) {
    struct Case {
        const char* value;
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"text/plain; charset=us-ascii; format=flowed", "charset", "text/plain;  format=flowed"},
        {"text/plain; charset=us-ascii", "charset", "text/plain"},
        {"text/plain; CHARSET=\"a;b\"", "charset", "text/plain"},
        {"text/plain; charset=\"a;b\"; x=1", "Charset", "text/plain;  x=1"},
        {"text/plain", "charset", "text/plain"},
        {"", "charset", ""},
        {"charset=x", "charset", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoveHeaderParameter(c.value, c.name), c.want) << c.value;
}

// The text before the delimiter is returned. With remove set, src keeps only what follows the
// delimiter, or becomes empty when there is none; without it, src is untouched. cs selects
// case-sensitive matching, and an empty delimiter returns the whole text.
TEST(CutAtDelimiter, Cases) {
    struct Case {
        const char* src;
        const char* delim;
        bool remove, cs;
        const char *want, *rest;
    };
    const Case cases[] = {
        {"abc", ":", true, true, "abc", ""},
        {"a:b:c", ":", true, true, "a", "b:c"},
        {"a:b:c", ":", false, true, "a", "a:b:c"},
        {"abc", ":", false, true, "abc", "abc"},
        {"userXYZhost", "xyz", true, false, "user", "host"},
        {"userXYZhost", "xyz", true, true, "userXYZhost", ""},
        {"a::b", "::", true, true, "a", "b"},
        {"", ":", true, true, "", ""},
        {"abc", "", true, true, "abc", ""},
    };
    for (const auto& c : cases) {
        std::string src = c.src;
        EXPECT_EQ(CutAtDelimiter(src, c.delim, c.remove, c.cs, NoLeadBytes), c.want) << c.src;
        EXPECT_EQ(src, c.rest) << c.src;
    }
    // A match on the trail byte of a double-byte character does not count.
    std::string src = "\x81:a:b";
    // The first ':' is the trail byte of 0x81 and is skipped, so the cut is at the second ':'.
    EXPECT_EQ(CutAtDelimiter(src, ":", true, true, ShiftJisLead), "\x81:a");
    EXPECT_EQ(src, "b");
}

// IndexInTextList returns the first index, matching case-insensitively unless the third argument
// is true, and -1 when not found. Character positions are 1-based: past the end gives false, while
// 0 or a negative position throws EIdException with the message checked below.
TEST(TextLists, IndexAndCharTests) {
    TStringList list;
    list.Add("HELO");
    list.Add("ehlo");
    list.Add("Ehlo");
    EXPECT_EQ(IndexInTextList("EHLO", list), 1);
    EXPECT_EQ(IndexInTextList("Ehlo", list, true), 2);
    EXPECT_EQ(IndexInTextList("QUIT", list), -1);
    EXPECT_EQ(IndexInTextList("b", {"a", "B", "b"}), 1);
    EXPECT_EQ(IndexInTextList("b", {"a", "B", "b"}, true), 2);
    EXPECT_EQ(IndexInTextList("x", {}), -1);

    EXPECT_TRUE(CharIsInSet("a-b", 2, "+-"));
    EXPECT_FALSE(CharIsInSet("a-b", 1, "+-"));
    EXPECT_FALSE(CharIsInSet("a-b", 4, "+-"));
    EXPECT_TRUE(CharIsInEOF("a\r\n", 2));
    EXPECT_TRUE(CharIsInEOF("a\r\n", 3));
    EXPECT_FALSE(CharIsInEOF("a\r\n", 1));
    EXPECT_FALSE(CharIsInEOF("a", 9));
    for (int bad : {0, -1}) {
        try {
            CharIsInSet("abc", bad, "a");
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_STREQ(e.ClassName(), "EIdException");
            EXPECT_EQ(e.Message(), "Invalid ACharPos in CharIsInSet.");
        }
        try {
            CharIsInEOF("abc", bad);
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), "Invalid ACharPos in CharIsInEOF.");
        }
    }
}

// CR LF, a lone LF and a lone CR each end one line, so LF then CR are two ends. At the end, with
// raise off, the result is "" and the position does not move.
TEST(ReadLineFromStream, LineEndsAndEnd) {
    struct Case {
        std::string data;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"x\r\ny", {"x", "y"}},       {"x\ny\n", {"x", "y"}}, {"x\ry\r", {"x", "y"}}, {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},  // LF then a lone CR: two line ends
        {"a\r\r\nb", {"a", "", "b"}}, {"\n", {""}},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.data);
        for (const auto& want : c.lines) EXPECT_EQ(ReadLineFromStream(s, -1, false), want);
        EXPECT_EQ(s.Position(), static_cast<std::int64_t>(c.data.size()));
        EXPECT_EQ(ReadLineFromStream(s, -1, false), "");
        EXPECT_EQ(s.Position(), static_cast<std::int64_t>(c.data.size()));
    }
}

// Reading goes in 2048-byte chunks; a CR LF that straddles a chunk boundary must still count as
// one line end, leaving the position just past both bytes.
TEST(ReadLineFromStream, ChunkBoundariesAndLongLines) {
    // CR LF split across the 2048-byte chunk boundary, and lines longer than a chunk.
    for (std::size_t first : {2046u, 2047u, 2048u, 2049u, 5000u}) {
        std::string data = std::string(first, 'a') + "\r\n" + std::string(3000, 'b') + "\rc";
        TMemoryStream s(data);
        EXPECT_EQ(ReadLineFromStream(s), std::string(first, 'a'));
        EXPECT_EQ(s.Position(), static_cast<std::int64_t>(first + 2));
        EXPECT_EQ(ReadLineFromStream(s), std::string(3000, 'b'));
        EXPECT_EQ(ReadLineFromStream(s), "c");
    }
}

// A max length of 4 cuts "abcd" without consuming a line end; the next call returns "ef" and
// consumes the CR LF, reaching 8. Raising at the end is the default, as the empty stream shows.
TEST(ReadLineFromStream, MaxLengthAndRaiseAtEnd) {
    TMemoryStream s(std::string("abcdef\r\nxy"));
    EXPECT_EQ(ReadLineFromStream(s, 4), "abcd");
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(ReadLineFromStream(s, 4), "ef");
    EXPECT_EQ(s.Position(), 8);
    EXPECT_EQ(ReadLineFromStream(s, 2), "xy");
    try {
        ReadLineFromStream(s, -1, true);
        ADD_FAILURE() << "no exception";
    } catch (const EIdEndOfStream& e) {
        EXPECT_STREQ(e.ClassName(), "EIdEndOfStream");
        EXPECT_EQ(e.Message(), "End of stream: Class  at 10");
    }
    TMemoryStream empty;
    EXPECT_THROW(ReadLineFromStream(empty), EIdEndOfStream);
    EXPECT_EQ(ReadLineFromStream(empty, -1, false), "");
}

// Embedded NUL and CR LF bytes are written as they are, and an empty string writes nothing.
TEST(WriteTextToStream, WritesBytesUnchanged) {
    TMemoryStream s;
    WriteTextToStream(s, "");
    EXPECT_EQ(s.Size(), 0);
    WriteTextToStream(s, std::string("a\0b\r\n", 5));
    EXPECT_EQ(s.DataString(), std::string("a\0b\r\n", 5));
}

// The name is expected to be at most 15 characters, with no domain part, and equal to the system's
// own computer name.
TEST(LocalComputerName, MatchesSystemName) {
    const std::string name = LocalComputerName();
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find('.'), std::string::npos);
    EXPECT_EQ(name, sysinfo::ComputerName());
}
