#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/SwitchLookup.h"

namespace {

std::vector<std::string> Args(std::initializer_list<const char*> words) {
    std::vector<std::string> a{"/usr/local/bin/korvex"};
    for (const char* w : words) a.emplace_back(w);
    return a;
}

struct SwitchCase {
    std::vector<std::string> args;
    const char* name;
    bool found;
    const char* value;  // value after the call; the variable starts as "old"
};

class FindSwitchTable : public testing::TestWithParam<SwitchCase> {};

TEST_P(FindSwitchTable, MatchesAndValue) {
    const SwitchCase& c = GetParam();
    std::string value = "old";
    EXPECT_EQ(FindSwitch(c.args, c.name, value), c.found);
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindSwitchTable,
    testing::Values(
        // Case-insensitive name; the last value form wins.
        SwitchCase{Args({"/to:a", "/TO:b"}), "TO", true, "b"}, SwitchCase{Args({"/TO:b", "/to:a"}), "to", true, "a"},
        // A bare form never touches the value, before or after a value form.
        SwitchCase{Args({"/TO:a", "/TO"}), "TO", true, "a"}, SwitchCase{Args({"/TO", "/TO:a"}), "TO", true, "a"},
        SwitchCase{Args({"/TO"}), "TO", true, "old"}, SwitchCase{Args({"/TO:"}), "TO", true, ""},
        // Not a switch of that name.
        SwitchCase{Args({"-TO:a", "TO:a", "/T", "/", ""}), "TO", false, "old"},
        SwitchCase{Args({}), "TO", false, "old"},
        // The bare form is a prefix test unless a colon follows the name.
        SwitchCase{Args({"/SUBJECTS"}), "SUBJECT", true, "old"}, SwitchCase{Args({"/TOP:x"}), "TO", true, "old"},
        SwitchCase{Args({"/BODYTEXT"}), "BODYT", true, "old"}, SwitchCase{Args({"/BODYF:x"}), "BODYT", false, "old"},
        SwitchCase{Args({"/BODYT:x"}), "BODYF", false, "old"},
        // Usage switches.
        SwitchCase{Args({"/?"}), "?", true, "old"}, SwitchCase{Args({"/?x"}), "?", true, "old"},
        SwitchCase{Args({"/help"}), "help", true, "old"}, SwitchCase{Args({"/HELP"}), "help", true, "old"},
        SwitchCase{Args({"/Helpme"}), "help", true, "old"},
        // The value is verbatim: spaces, colons, slashes, case.
        SwitchCase{Args({"/SUBJECT: Re: a/b  C "}), "SUBJECT", true, " Re: a/b  C "},
        SwitchCase{Args({"/ATTACH:/tmp/x:y"}), "ATTACH", true, "/tmp/x:y"},
        // Only ASCII letters fold: bytes above 127 match byte for byte.
        SwitchCase{Args({"/\xE9T\xC9:v"}), "\xE9t\xC9", true, "v"},
        SwitchCase{Args({"/\xC9T\xC9:v"}), "\xE9t\xC9", false, "old"}));

TEST(FindSwitch, ProgramPathIsNotASwitch) {
    // Argument 0 is the program's path, which may start with "/" here.
    std::vector<std::string> args{"/TO:from-the-path"};
    std::string value = "old";
    EXPECT_FALSE(FindSwitch(args, "TO", value));
    EXPECT_EQ(value, "old");
    args = {"/help/korvex", "/SMTP:h"};
    EXPECT_FALSE(FindSwitch(args, "help", value));
    EXPECT_TRUE(FindSwitch(args, "SMTP", value));
    EXPECT_EQ(value, "h");
}

TEST(FindSwitch, EmptyArgumentListFindsNothing) {
    std::string value = "old";
    EXPECT_FALSE(FindSwitch({}, "TO", value));
    EXPECT_EQ(value, "old");
}

struct SplitCase {
    std::string text;
    std::string delimiter;
    std::vector<std::string> fields;  // all five
};

class SplitQuotedFieldsTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitQuotedFieldsTable, Fields) {
    const SplitCase& c = GetParam();
    std::string f1 = "x", f2 = "x", f3 = "x", f4 = "x", f5 = "x";
    SplitQuotedFields(c.text, c.delimiter, f1, f2, f3, f4, f5);
    EXPECT_EQ((std::vector<std::string>{f1, f2, f3, f4, f5}), c.fields);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitQuotedFieldsTable,
                         testing::Values(SplitCase{"", "\r", {"", "", "", "", ""}},
                                         SplitCase{"abc", "\r", {"abc", "", "", "", ""}},
                                         SplitCase{"a\rb", "\r", {"a", "b", "", "", ""}},
                                         SplitCase{"a\r", "\r", {"a", "", "", "", ""}},
                                         SplitCase{"\r\r", "\r", {"", "", "", "", ""}},
                                         // A delimiter between quotes is an ordinary character; quotes vanish.
                                         SplitCase{"x\"a\rb\"y", "\r", {"xa\rby", "", "", "", ""}},
                                         SplitCase{"\"\"", "\r", {"", "", "", "", ""}},
                                         // A quote left open keeps the rest of the text together.
                                         SplitCase{"a\r\"b\rc\rd", "\r", {"a", "b\rc\rd", "", "", ""}},
                                         // After the fifth delimiter nothing is stored.
                                         SplitCase{"1\r2\r3\r4\r5\r6\r7", "\r", {"1", "2", "3", "4", "5"}},
                                         SplitCase{"1,2,3,4,5,6", ",", {"1", "2", "3", "4", "5"}},
                                         // A delimiter of any length other than one never matches.
                                         SplitCase{"a\r\nb\"c\"", "\r\n", {"a\r\nbc", "", "", "", ""}},
                                         SplitCase{"a,b", "", {"a,b", "", "", "", ""}}));

TEST(SplitQuotedFields, ReturningFormMatchesTheFiveVariables) {
    TQuotedFields f = SplitQuotedFields("a;\"b;c\";d", ";");
    EXPECT_EQ(f.field[0], "a");
    EXPECT_EQ(f.field[1], "b;c");
    EXPECT_EQ(f.field[2], "d");
    EXPECT_EQ(f.field[3], "");
}

}  // namespace
