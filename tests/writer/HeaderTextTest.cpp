// Guards for header text from outside: folds instead of new header lines,
// quoted parameter values, bare file names.
#include <gtest/gtest.h>

#include "writer/encoders/HeaderText.h"

using headertext::BareName;
using headertext::FoldHeaderLine;
using headertext::FoldLineBreaks;
using headertext::QuotedParameterValue;

TEST(FoldLineBreaks, LineBreaksBecomeFolds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Hello", "Hello"},
        {"", ""},
        {"Hi\r\nBcc: evil@example.org", "Hi\r\n Bcc: evil@example.org"},
        {"Hi\nBcc: x", "Hi\r\n Bcc: x"},
        {"Hi\rBcc: x", "Hi\r\n Bcc: x"},
        {"a\r\n\tb", "a\r\n\tb"},  // an existing fold stays as it is
        {"a\r\n b", "a\r\n b"},
        {"a\r\n\r\nb", "a\r\n b"},         // no empty line: it would end the header block
        {"a\r\n \r\n\t\r\nb", "a\r\n b"},  // nor a line of white space only
        {"a\r\n", "a"},
        {"\r\nb", "\r\n b"},
        {"text/plain;\r\n\tcharset=\"x\"", "text/plain;\r\n\tcharset=\"x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(FoldLineBreaks(c.in), c.out) << "«" << c.in << "»";
}

TEST(FoldLineBreaks, EveryLineAfterTheFirstIsAContinuation) {
    std::string noise;
    for (int i = 0; i < 300; ++i) noise += "\r\nX: \t"[(i * 5 + i / 7) % 6];
    std::string folded = FoldLineBreaks(noise);
    for (std::size_t at = folded.find('\n'); at != std::string::npos; at = folded.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ(folded[at - 1], '\r');
        ASSERT_LT(at + 1, folded.size()) << "no line break at the end";
        EXPECT_TRUE(folded[at + 1] == ' ' || folded[at + 1] == '\t');
    }
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (folded[i] == '\r') {
            EXPECT_EQ(folded[i + 1], '\n');
        }
    }
}

// Whole header lines: none may be empty or white space alone, which would
// end the header block (or be read as its end) and push later lines into the body.
TEST(FoldHeaderLine, NoBlankLineInTheHeaderBlock) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"X-A: 1", "X-A: 1"},
        {" continued", " continued"},
        {"", ""},
        {"   ", ""},
        {"\t\x01", ""},
        {"\r\nX-Evil: 1", " X-Evil: 1"},  // stays a continuation, never a header of its own
        {" \r\n\r\nX-Evil: 1", " X-Evil: 1"},
        {"X-A: 1\r\nX-Evil: 2", "X-A: 1\r\n X-Evil: 2"},
        {"\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FoldHeaderLine(c.in), c.out) << "«" << c.in << "»";
}

TEST(QuotedParameterValue, EscapesQuotesAndDropsControlBytes) {
    EXPECT_EQ(QuotedParameterValue("report.pdf"), "report.pdf");
    EXPECT_EQ(QuotedParameterValue("my \"best\" file.txt"), "my \\\"best\\\" file.txt");
    EXPECT_EQ(QuotedParameterValue("back\\slash"), "back\\\\slash");
    EXPECT_EQ(QuotedParameterValue(std::string("a\r\nContent-Type: x\x7f\t\x00z", 22)), "aContent-Type: xz");
    EXPECT_EQ(QuotedParameterValue("caf\xE9.txt"), "caf\xE9.txt");
}

TEST(BareName, TextAfterTheLastSeparator) {
    EXPECT_EQ(BareName("report.pdf"), "report.pdf");
    EXPECT_EQ(BareName("C:\\Users\\me\\report.pdf"), "report.pdf");
    EXPECT_EQ(BareName("/home/me/report.pdf"), "report.pdf");
    EXPECT_EQ(BareName("dir\\a.txt"), "a.txt");
    EXPECT_EQ(BareName("c:a.txt"), "a.txt");
    EXPECT_EQ(BareName("a/b\\c:d"), "d");
    EXPECT_EQ(BareName("dir/"), "");
}
