#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/MemoLayout.h"
#include "app/TMemo.h"
#include "platform/Exception.h"

namespace {

using memolayout::kInnerWidth;
using memolayout::TextWidth;
using memolayout::WrapToDisplayLines;

std::vector<std::string> LinesOf(const TMemo& m) { return m.Lines().Lines(); }

std::string WriteTemp(const std::string& name, const std::string& bytes) {
    std::string path = testing::TempDir() + "/korvex_memo_" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string TrimBlanksRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

std::string FirstWord(const std::string& s) { return s.substr(0, s.find_first_of(" \t")); }

// Checks the greedy word-wrap contract on one logical line: the display lines
// give the line back when joined, each fits the box (blanks may hang), and
// the first word of the next line would not have fitted on the line before.
void ExpectGreedyWrap(const std::string& line, const std::vector<std::string>& shown) {
    std::string joined;
    for (const auto& d : shown) joined += d;
    EXPECT_EQ(joined, line);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_LE(TextWidth(TrimBlanksRight(shown[i])), kInnerWidth) << "line " << i;
        if (i + 1 < shown.size()) {
            EXPECT_GT(TextWidth(shown[i] + FirstWord(shown[i + 1])), kInnerWidth) << "line " << i;
        }
    }
}

TEST(MemoLayout, InnerWidthOfTheBox) {
    // 381 pixels less a one-pixel border and a two-pixel margin on each side.
    EXPECT_EQ(kInnerWidth, 375);
    // 'a' is 5 pixels: 75 fill the box exactly, the 76th wraps.
    EXPECT_EQ(WrapToDisplayLines(std::string(75, 'a')).size(), 1u);
    EXPECT_EQ(WrapToDisplayLines(std::string(76, 'a')), (std::vector<std::string>{std::string(75, 'a'), "a"}));
}

TEST(MemoLayout, CharacterWidthsFollowTheFont) {
    EXPECT_EQ(TextWidth(""), 0);
    EXPECT_EQ(TextWidth("0123456789"), 50);  // tabular digits
    EXPECT_LT(TextWidth("iiii"), TextWidth("mmmm"));
    EXPECT_LT(TextWidth("llll"), TextWidth("WWWW"));
    // A tab advances to the next 40-pixel stop.
    EXPECT_EQ(TextWidth("\t"), 40);
    EXPECT_EQ(TextWidth("a\t"), 40);
    EXPECT_EQ(TextWidth("aaaaaaaa\t"), 80);
    // A UTF-8 character is one character whatever its byte count.
    EXPECT_EQ(TextWidth("\xC3\xA9"), TextWidth("\xE2\x82\xAC"));
    EXPECT_EQ(TextWidth("\xF0\x9F\x98\x80"), TextWidth("\xC3\xA9"));
    // A byte that starts no well-formed sequence is a character by itself.
    EXPECT_EQ(TextWidth("\xC3"), TextWidth("\xE9"));
    EXPECT_EQ(TextWidth("\xC3\xA9"), TextWidth("\xE9"));
    EXPECT_EQ(TextWidth("\xC3"
                        "a"),
              TextWidth("\xE9"
                        "a"));
}

TEST(MemoLayout, BreaksAtSpacesGreedily) {
    std::string line;
    for (int i = 0; i < 40; ++i) line += "The quick brown fox jumps over the lazy dog. ";
    line += "End";
    auto shown = WrapToDisplayLines(line);
    ASSERT_GT(shown.size(), 5u);
    ExpectGreedyWrap(line, shown);
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        EXPECT_EQ(shown[i].back(), ' ') << "broken inside a word: " << shown[i];
        EXPECT_NE(shown[i + 1].front(), ' ');
    }
    EXPECT_EQ(shown.back().substr(shown.back().size() - 4), " End");
}

TEST(MemoLayout, TableOfLines) {
    struct Case {
        std::string line;
        std::vector<std::string> shown;
    };
    const std::string a74(74, 'a'), a75(75, 'a');
    const std::vector<Case> cases = {
        {"", {""}},
        {"short line", {"short line"}},
        {"   ", {"   "}},
        // Blanks hang past the edge and stay with the line they follow.
        {a75 + "     b", {a75 + "     ", "b"}},
        {a74 + " bb", {a74 + " ", "bb"}},
        {a74 + "\tbb", {a74 + "\t", "bb"}},
        // A word wider than the box breaks at the edge, then wrapping goes on.
        {std::string(160, 'a'), {a75, a75, std::string(10, 'a')}},
        {"x " + std::string(80, 'a') + " y", {"x ", a75, "aaaaa y"}},
        // Leading blanks then a word that does not fit after them.
        {std::string(200, ' ') + "word", {std::string(200, ' '), "word"}},
        // Control characters are measured, never cause trouble.
        {std::string(3, '\x01'), {std::string(3, '\x01')}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WrapToDisplayLines(c.line), c.shown) << "line: " << c.line;
    }
}

TEST(MemoLayout, NeverSplitsAUtf8Character) {
    // 62 x "é" (6 pixels each) make 372 pixels; the 63rd wraps whole.
    std::string e;
    for (int i = 0; i < 130; ++i) e += "\xC3\xA9";
    auto shown = WrapToDisplayLines(e);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].size(), 62u * 2);
    EXPECT_EQ(shown[1].size(), 62u * 2);
    EXPECT_EQ(shown[2].size(), 6u * 2);
    // Four-byte characters mixed with ASCII: no line starts inside a sequence.
    std::string mixed;
    for (int i = 0; i < 100; ++i) mixed += "ab\xF0\x9F\x98\x80";
    for (const auto& d : WrapToDisplayLines(mixed)) {
        ASSERT_FALSE(d.empty());
        EXPECT_NE(static_cast<unsigned char>(d[0]) & 0xC0, 0x80) << "starts mid-character";
    }
}

TEST(MemoLayout, NarrowBoxStillMakesProgress) {
    auto shown = WrapToDisplayLines("mmm mm", 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"m", "m", "m ", "m", "m"}));
}

TEST(Memo, EmptyMemoHasNoLines) {
    TMemo m;
    EXPECT_EQ(m.LineCount(), 0);
    EXPECT_THROW(m.Line(0), EListError);
    m.Append("x");
    m.Clear();
    EXPECT_EQ(m.LineCount(), 0);
}

TEST(Memo, LoadFileLineEnds) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"crlf", "one\r\ntwo\r\nthree\r\n", {"one", "two", "three"}},
        {"lf", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"cr", "one\rtwo\rthree\r", {"one", "two", "three"}},
        {"mixed", "one\r\ntwo\nthree\rfour", {"one", "two", "three", "four"}},
        {"noend", "one\r\ntwo", {"one", "two"}},
        {"blank", "one\r\n\r\ntwo\r\n\r\n", {"one", "", "two", ""}},
        {"lfcr", "a\n\rb", {"a", "", "b"}},
        {"empty", "", {}},
        {"onlyend", "\r\n", {""}},
        {"dots", ".\r\n..x\r\n", {".", "..x"}},
    };
    for (const Case& c : cases) {
        TMemo m;
        m.Append("old content");
        m.LoadFromFile(WriteTemp(c.name, c.bytes));
        EXPECT_EQ(LinesOf(m), c.lines) << c.name;
    }
}

TEST(Memo, LoadBigFileAcrossReadChunks) {
    // Lines cross the 64 KiB read slices.
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + "\n";
    TMemo m;
    m.LoadFromFile(WriteTemp("big", bytes));
    ASSERT_EQ(m.LineCount(), 20000);
    EXPECT_EQ(m.Line(0), "line 0");
    EXPECT_EQ(m.Line(19999), "line 19999");
    EXPECT_GT(bytes.size(), 65536u * 2);
}

// A NUL byte cannot be text: the file is refused, with the byte's offset,
// and nothing of it reaches the memo (no line may be dropped in silence).
TEST(Memo, LoadRefusesANulByteWithItsOffset) {
    std::string far;
    for (int i = 0; i < 20000; ++i) far += "line " + std::to_string(i) + "\n";
    const std::size_t farOffset = far.size();
    far += std::string(1, '\0') + "after\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t offset;
    } cases[] = {
        {"nul", std::string("abc\0def\nghi\n", 12), 3},
        {"leadnul", std::string("\0abc", 4), 0},
        {"lastnul", std::string("one\r\ntwo\0", 9), 8},
        {"far", far, farOffset},  // past the first 64 KiB read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteTemp(c.name, c.bytes);
        TMemo m;
        m.Append("kept");
        try {
            m.LoadFromFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const EBodyFileError& e) {
            EXPECT_STREQ(e.ClassName(), "EBodyFileError");
            EXPECT_EQ(e.Message(), "The body file \"" + path + "\" holds a NUL byte at offset " +
                                       std::to_string(c.offset) +
                                       ", so it is not text: attach the file with /FILE instead.");
        }
        EXPECT_EQ(LinesOf(m), (std::vector<std::string>{"kept"}));
    }
}

// The body is held in memory: up to the bound it loads, one byte more is
// refused before it is read whole.
TEST(Memo, LoadRefusesAFileOverTheBound) {
    const std::string line(99, 'x');
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(TMemo::kMaxFileBytes) + 1);
    while (bytes.size() + 100 <= static_cast<std::size_t>(TMemo::kMaxFileBytes)) bytes += line + "\n";
    bytes.append(static_cast<std::size_t>(TMemo::kMaxFileBytes) - bytes.size(), 'y');
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(TMemo::kMaxFileBytes));
    TMemo m;
    m.LoadFromFile(WriteTemp("atbound", bytes));
    EXPECT_EQ(m.TextLines().Count(), static_cast<int>(bytes.size() / 100) + 1);

    bytes += "z";
    const std::string path = WriteTemp("overbound", bytes);
    TMemo over;
    try {
        over.LoadFromFile(path);
        ADD_FAILURE() << "no exception";
    } catch (const EBodyFileError& e) {
        EXPECT_EQ(e.Message(), "The body file \"" + path +
                                   "\" holds more than 10 MiB, the most a text body may hold: attach the file "
                                   "with /FILE instead.");
    }
    EXPECT_EQ(over.LineCount(), 0);
}

TEST(Memo, LoadMissingFileRaisesOpenErrorAndKeepsText) {
    TMemo m;
    m.Append("kept");
    try {
        m.LoadFromFile("/nonexistent/korvex/body.txt");
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.ClassName(), "EFOpenError");
        EXPECT_EQ(e.Message(), "Cannot open file \"/nonexistent/korvex/body.txt\". No such file or directory");
    }
    EXPECT_EQ(LinesOf(m), (std::vector<std::string>{"kept"}));
    EXPECT_THROW(m.LoadFromFile(testing::TempDir()), EFOpenError);  // a directory
}

TEST(Memo, AppendAddsLinesAfterTheText) {
    TMemo m;
    m.SetText("one\r\ntwo");
    m.Append("three");
    EXPECT_EQ(LinesOf(m), (std::vector<std::string>{"one", "two", "three"}));
    // Line ends inside the appended text make several lines.
    m.Append("four\nfive\rsix\r\nseven");
    EXPECT_EQ(m.LineCount(), 7);
    EXPECT_EQ(m.Line(3), "four");
    EXPECT_EQ(m.Line(6), "seven");
    // An empty line and a line ending in a line end both leave an empty line.
    TMemo e;
    e.Append("");
    EXPECT_EQ(LinesOf(e), (std::vector<std::string>{""}));
    e.Append("x\n");
    EXPECT_EQ(LinesOf(e), (std::vector<std::string>{"", "x", ""}));
}

TEST(Memo, LongLinesBecomeDisplayLines) {
    std::string para;
    for (int i = 0; i < 30; ++i) para += "word" + std::to_string(i) + " ";
    TMemo m;
    m.SetText("first\r\n" + para + "\r\nlast\r\n");
    ASSERT_GT(m.LineCount(), 3);
    EXPECT_EQ(m.Line(0), "first");
    EXPECT_EQ(m.Line(m.LineCount() - 1), "last");
    std::vector<std::string> middle(m.Lines().begin() + 1, m.Lines().end() - 1);
    ExpectGreedyWrap(para, middle);
    EXPECT_EQ(m.TextLines().Count(), 3);
    // A narrower box rewraps the same text into more lines.
    int before = m.LineCount();
    m.SetBounds(4, 4, 200, 421);
    EXPECT_GT(m.LineCount(), before);
    EXPECT_EQ(m.Width(), 200);
}

}  // namespace
