/*
 * Compares SplitCommandLine with a table of cases. Quotes may open and close anywhere in a word
 * and are dropped. Backslashes are plain bytes. Spaces, tabs and control bytes outside quotes
 * separate words, while bytes above 127 stay in them. A quote left open runs to the end of the
 * line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CommandLine.h"

namespace {

// name labels a failing case in the test output; words is the expected split, empty for blank
// lines.
struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> words;
};

}  // namespace

TEST(SplitCommandLine, WordsQuotesAndWhiteSpace) {
    const std::vector<SplitCase> cases = {
        {"plain words", "korvex.exe /TO:a@b.c /SMTP:host", {"korvex.exe", "/TO:a@b.c", "/SMTP:host"}},
        {"whole word quoted", "k \"/SUBJECT:Hello there\"", {"k", "/SUBJECT:Hello there"}},
        {"quotes in the middle of a word", "k /SUBJECT:\"Hello there\"", {"k", "/SUBJECT:Hello there"}},
        {"quoted stretch then more word", "k /A:\"x y\"z\" w\"", {"k", "/A:x yz w"}},
        {"backslashes kept", "k /ATTACH:\"C:\\New Folder\\picture.jpg\"", {"k", "/ATTACH:C:\\New Folder\\picture.jpg"}},
        // No escape character: the backslash stays and the quote still closes.
        {"trailing backslash before a quote", "k \"C:\\dir\\\" next", {"k", "C:\\dir\\", "next"}},
        {"backslash before a quote inside", "k /S:a\\\"b c\"", {"k", "/S:a\\b c"}},
        {"empty quotes are an empty word", "k \"\" x", {"k", "", "x"}},
        {"empty quotes inside a word vanish", "k /TO:\"\"a", {"k", "/TO:a"}},
        {"tabs separate words", "k\t/TO:a\t\t/FROM:b", {"k", "/TO:a", "/FROM:b"}},
        {"tab inside quotes is kept", "k \"/S:a\tb\"", {"k", "/S:a\tb"}},
        {"control bytes separate words", std::string("k\x01/TO:a\x1f/X\r\n", 13), {"k", "/TO:a", "/X"}},
        {"leading and trailing white space", "   k  /TO:a   ", {"k", "/TO:a"}},
        {"quote left open runs to the end", "k \"/S:a b   ", {"k", "/S:a b   "}},
        {"bytes above 127 are word bytes", "k /S:caf\xc3\xa9 \xe6\x97\xa5", {"k", "/S:caf\xc3\xa9", "\xe6\x97\xa5"}},
        {"empty line", "", {}},
        {"white space only", " \t ", {}},
    };
    for (const auto& c : cases) {
        // Whole vectors are compared, so the word count, the order and any empty words are all
        // checked.
        EXPECT_EQ(cmdline::SplitCommandLine(c.line), c.words) << c.name;
    }
}
