#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "message/TIdHeaderList.h"
#include "platform/ByteString.h"

namespace {

using Lines = std::vector<std::string>;

Lines LinesOf(const TIdHeaderList& h) { return h.Lines(); }

// ---------------------------------------------------------------------------
// Folding when stored

struct FoldCase {
    const char* name;
    std::string value;
    Lines lines;
};

TEST(HeaderList, FoldsAtSeventyEightColumns) {
    const std::string word100(100, 'w');
    const std::vector<FoldCase> cases = {
        {"Subject",
         "Quarterly report for the northern region with all figures and the attached spreadsheet summary",
         {"Subject: Quarterly report for the northern region with all figures and the",
          " attached spreadsheet summary"}},
        {"To",
         "alpha one, beta two, gamma three, delta four, epsilon five, zeta six, eta seven, theta eight",
         {"To: alpha one, beta two, gamma three, delta four, epsilon five, zeta six, eta", " seven, theta eight"}},
        {"Content-Type",
         "text/plain;\r\n\tcharset=\"us-ascii\"",
         {"Content-Type: text/plain;", "\tcharset=\"us-ascii\""}},
        {"X-Long", word100, {"X-Long:", " " + word100}},
        {"Short", "fits on one line", {"Short: fits on one line"}},
        // 78 columns stay whole; so do 79 (a break leaves at least two
        // characters for the next line); 80 fold at the last space.
        {"X",
         std::string(36, 'a') + " " + std::string(38, 'b'),
         {"X: " + std::string(36, 'a') + " " + std::string(38, 'b')}},
        {"X",
         std::string(36, 'a') + " " + std::string(39, 'b'),
         {"X: " + std::string(36, 'a') + " " + std::string(39, 'b')}},
        {"X",
         std::string(36, 'a') + " " + std::string(40, 'b'),
         {"X: " + std::string(36, 'a'), " " + std::string(40, 'b')}},
        // A word is never split, however long.
        {"X-Token", std::string(200, 'z'), {"X-Token:", " " + std::string(200, 'z')}},
    };
    for (const auto& c : cases) {
        TIdHeaderList h;
        h.AssignHeader(c.name, c.value);
        EXPECT_EQ(LinesOf(h), c.lines) << c.name << ": " << c.value;
    }
}

// A value that already holds folds (CR LF space), as a run of RFC 2047
// encoded words does: each fold counts as a break, so the columns start
// again after it and a short tail stays on the line of the last word.
TEST(HeaderList, FoldsInTheValueRestartTheColumnCount) {
    const std::string w1 = "=?ISO-8859-1?Q?" + std::string(57, 'e') + "?=";  // 74 characters
    const std::string w2 = "=?ISO-8859-1?Q?=E9t=E9?=";
    TIdHeaderList h;
    h.AssignHeader("Subject", "Re: " + w1 + "\r\n " + w2 + " tail words here");
    EXPECT_EQ(LinesOf(h), (Lines{"Subject: Re:", " " + w1, " " + w2 + " tail words here"}));
    EXPECT_EQ(h.ReadHeader("Subject"), "Re: " + w1 + " " + w2 + " tail words here");

    // Three encoded words, as the header encoder folds forty accented bytes.
    const std::string q19 = "=?ISO-8859-1?Q?" + [] {
        std::string s;
        for (int i = 0; i < 19; ++i) s += "=E9";
        return s;
    }() + "?=";
    TIdHeaderList k;
    k.AssignHeader("Subject", q19 + "\r\n " + q19 + "\r\n =?ISO-8859-1?Q?=E9=E9?= x");
    EXPECT_EQ(LinesOf(k), (Lines{"Subject:", " " + q19, " " + q19, " =?ISO-8859-1?Q?=E9=E9?= x"}));
}

TEST(HeaderList, NeverFoldsInsideQuotes) {
    TIdHeaderList h;
    const std::string quoted = "\"" + std::string(30, 'q') + " " + std::string(60, 'r') + ", s\"";
    h.AssignHeader("X-Quoted", "lead " + quoted + " tail");
    ASSERT_GE(h.Count(), 2);
    for (const auto& line : h) {
        std::size_t open = line.find('"');
        if (open != std::string::npos) {
            EXPECT_NE(line.find('"', open + 1), std::string::npos) << line;
        }
    }
    EXPECT_EQ(h.ReadHeader("X-Quoted"), "lead " + quoted + " tail");
}

// A fold must unfold to the text it replaced: only after a single space
// between two visible characters, or after a comma and one space.
TEST(HeaderList, FoldsOnlyWhereUnfoldingRestoresTheValue) {
    const std::vector<std::string> values = {
        std::string(70, 'a') + ",bbbbbbbbbb,cccccccccc",    // commas without a space
        std::string(70, 'a') + "  bbbbbbbbbb  cccccccccc",  // runs of spaces
        std::string(70, 'a') + "\tbbbbbbbbbb\tcccccccccc",  // tabs
        std::string(70, 'a') + ", bbbbbbbbbb, cccccccccc",  // comma and space
        "one, two,three four  five\tsix " + std::string(60, 'x') + " seven,eight  nine",
    };
    for (const auto& v : values) {
        TIdHeaderList h;
        h.AssignHeader("Subject", v);
        EXPECT_EQ(h.ReadHeader("Subject"), v);
    }
}

TEST(HeaderList, RandomValuesReadBackUnchanged) {
    const std::string alphabet = "ab, \t\"xyz,  .";
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> len(0, 300);
    for (int n = 0; n < 20000; ++n) {
        std::string v;
        for (int i = len(rng); i > 0; --i) v.push_back(alphabet[pick(rng)]);
        v = bytes::Trim(v);
        TIdHeaderList h;
        h.Add("Before: 1");
        h.AssignHeader("Subject", v);
        h.Add("After: 2");
        ASSERT_EQ(h.ReadHeader("Subject"), v);
        ASSERT_EQ(h.ReadHeader("After"), "2");
        for (int i = 2; i < h.Count() - 1; ++i) {
            ASSERT_TRUE(h[i][0] == ' ' || h[i][0] == '\t') << v;
        }
    }
}

// A line break in a value (a subject from the command line, say) must not
// start a header line of its own, nor end the header block with an empty line.
TEST(HeaderList, LineBreaksInValueStayInsideTheHeader) {
    const std::vector<std::string> values = {
        "hello\r\nBcc: victim@example.com",
        "hello\nBcc: victim@example.com",
        "hello\rBcc: victim@example.com",
        "hello\r\n\r\nbody text",
        "hello\r\n \r\n\t\r\nmore",
        "trailing break\r\n",
        "\r\nleading break",
    };
    for (const auto& v : values) {
        TIdHeaderList h;
        h.AssignHeader("Subject", v);
        ASSERT_GE(h.Count(), 1);
        EXPECT_EQ(h.FindHeader("Bcc"), -1) << v;
        EXPECT_EQ(h[0].rfind("Subject:", 0), 0u);
        for (int i = 0; i < h.Count(); ++i) {
            EXPECT_EQ(h[i].find_first_of("\r\n"), std::string::npos) << v;
            EXPECT_FALSE(h[i].empty()) << v;
            if (i > 0) {
                EXPECT_TRUE(h[i][0] == ' ' || h[i][0] == '\t') << v;
            }
        }
    }
    TIdHeaderList h;
    h.AssignHeader("Subject", "hello\r\nBcc: victim@example.com");
    EXPECT_EQ(h.ReadHeader("Subject"), "hello Bcc: victim@example.com");
}

// ---------------------------------------------------------------------------
// Reading

TEST(HeaderList, ReadsNamesAndUnfoldedValues) {
    TIdHeaderList h;
    h.Add("Content-Type: text/plain;");
    h.Add("\tcharset=us-ascii");
    h.Add("X-Spaced : value");
    h.Add("Empty:");
    h.Add(" continuation: with colon");
    EXPECT_EQ(h.FindHeader("content-type"), 0);
    EXPECT_EQ(h.ReadHeader("CONTENT-TYPE"), "text/plain; charset=us-ascii");
    EXPECT_EQ(h.NameAtLine(0), "CONTENT-TYPE");
    EXPECT_EQ(h.NameAtLine(1), "");
    EXPECT_EQ(h.FindHeader("X-Spaced"), -1);  // names are not trimmed
    EXPECT_EQ(h.FindHeader("X-Spaced "), 2);
    EXPECT_EQ(h.ReadHeader("Empty"), "continuation: with colon");
    EXPECT_EQ(h.FindHeader("continuation"), -1);
    EXPECT_EQ(h.ReadHeader("Missing"), "");
    EXPECT_EQ(h.ValueAtLine(-1), "");
    EXPECT_EQ(h.ValueAtLine(99), "");
    EXPECT_EQ(h.ValueAtLine(1), "charset=us-ascii");  // no colon: whole line
}

// ---------------------------------------------------------------------------
// Replacing and removing

TEST(HeaderList, ReplacesInPlaceAndRemoves) {
    const std::string longValue =
        "word word word word word word word word word word word word word word word word word word word word "
        "word word word word word word word word word word word word word word";
    TIdHeaderList h;
    h.AssignHeader("From", "a@b.c");
    h.AssignHeader("Subject", longValue);
    h.AssignHeader("To", "d@e.f");
    ASSERT_EQ(h.Count(), 5);  // Subject takes three lines
    EXPECT_EQ(h.ReadHeader("Subject"), longValue);

    h.AssignHeader("subject", "short");
    EXPECT_EQ(LinesOf(h), (Lines{"From: a@b.c", "subject: short", "To: d@e.f"}));

    h.AssignHeader("Subject", longValue);
    h.AssignHeader("Subject", "");
    EXPECT_EQ(LinesOf(h), (Lines{"From: a@b.c", "To: d@e.f"}));

    h.AssignHeader("Bcc", "");  // absent: nothing happens
    EXPECT_EQ(LinesOf(h), (Lines{"From: a@b.c", "To: d@e.f"}));
    h.AssignHeader("Cc", "g@h.i");
    EXPECT_EQ(h[2], "Cc: g@h.i");
}

TEST(HeaderList, DropContinuationLinesStopsAtEmptyOrPlainLine) {
    TIdHeaderList h;
    h.Add("A: 1");
    h.Add(" x");
    h.Add("\ty");
    h.Add("");
    h.Add(" z");
    h.DropContinuationLines(0);
    EXPECT_EQ(LinesOf(h), (Lines{"A: 1", "", " z"}));
    h.DropContinuationLines(2);  // last line: nothing follows
    h.DropContinuationLines(-1);
    EXPECT_EQ(h.Count(), 3);
}

TEST(HeaderList, CopiesLinesWithoutRefolding) {
    TIdHeaderList a;
    a.Add("X-Raw: " + std::string(100, 'v') + " tail");
    TIdHeaderList b;
    b.Assign(a);
    b.AddStrings(a);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_EQ(b[0], a[0]);
}

}  // namespace
