// The one list of switch names: it matches the usage text, it finds the
// switch a user meant, and the warnings about arguments no switch reads
// name the switch typed but never a value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/ComposeSwitches.h"
#include "app/ConnectionSwitches.h"
#include "app/OAuthLogin.h"
#include "app/Program.h"
#include "app/RunSettings.h"
#include "app/SecretStoreSwitches.h"
#include "app/SwitchNames.h"
#include "app/VersionText.h"
#include "platform/ByteString.h"

namespace {

// The switch a usage line describes ("/NAME:..." or "/NAME - ..."), empty
// for a line that describes none.
std::string UsageSwitch(const std::string& line) {
    if (line.empty() || line[0] != '/') return {};
    const std::size_t end = line.find_first_of(":[ ", 1);
    std::string name = line.substr(1, end - 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Every switch has its usage line (the fourteen lines, or the lines that
// /? /VERBOSE adds), and every usage line's switch is in the list: a switch
// added to the usage text but not to the list would be warned about as
// unknown, one added to the list alone would be undocumented.
TEST(SwitchNames, TheListAndTheUsageTextNameTheSameSwitches) {
    std::vector<std::string> lines = program::UsageText();
    for (const auto& more : {program::ConnectionUsageText(), program::ComposeUsageLines(),
                             program::SecretStoreUsageLines(), program::SettingsUsageLines(),
                             program::SignInUsageLines(), std::vector<std::string>{program::VersionUsageLine()}})
        lines.insert(lines.end(), more.begin(), more.end());
    std::vector<std::string> described;
    for (const std::string& line : lines) {
        const std::string name = UsageSwitch(line);
        if (name.empty()) continue;
        described.push_back(name);
        bool listed = false;
        for (std::string_view known : program::SwitchNames()) listed = listed || known == name;
        EXPECT_TRUE(listed) << "/" << name << " has a usage line but is not in SwitchNames()";
    }
    for (std::string_view known : program::SwitchNames()) {
        if (known == "?" || known == "HELP") continue;  // the usage text itself
        EXPECT_NE(std::find(described.begin(), described.end(), std::string(known)), described.end())
            << "/" << known << " has no usage line";
    }
    // Written as FindSwitch takes them, in the documented order.
    for (std::string_view known : program::SwitchNames()) {
        EXPECT_EQ(std::string(known), bytes::UpperCase(known));
        EXPECT_EQ(known.find_first_of("/: "), std::string_view::npos) << known;
    }
    EXPECT_TRUE(std::is_sorted(program::SwitchNames().begin(), program::SwitchNames().end()));
}

TEST(SwitchNames, ClosestNameToATypo) {
    const struct {
        const char* typed;
        const char* closest;
    } cases[] = {
        {"SUBJET", "SUBJECT"},  // a letter left out
        {"subjet", "SUBJECT"},  // any case
        {"FORM", "FROM"},       // two letters swapped
        {"SMPT", "SMTP"},
        {"ATACH", "ATTACH"},
        {"TOO", "TO"},           // one letter too many
        {"verbose", "VERBOSE"},  // written as other programs do (--verbose)
        {"SUBJ", "SUBJECT"},     // the only name that begins so
        {"HTML", "HTMLF"},
        {"VERB", "VERBOSE"},
        {"VERS", "VERSION"},
        {"V", ""},         // VERBOSE and VERSION begin so, and both are far
        {"PASSWORD", ""},  // nothing near
        {"notaswitch", ""},
        {"P", ""},  // PIN and PORT begin so, and both are far
        {"", ""},
        {"XQZ", ""},             // short: one slip at most
        {"TIMEOUTSECONDS", ""},  // far longer than any name
    };
    for (const auto& c : cases) EXPECT_EQ(program::ClosestSwitchName(c.typed), c.closest) << c.typed;
}

TEST(SwitchNames, HelpWordsAreExactAndLeaveOtherSwitchesAlone) {
    for (const char* word : {"-h", "-H", "--help", "--HELP", "-help", "-?", "/h", "/H"})
        EXPECT_TRUE(program::IsHelpWord(word)) << word;
    for (const char* word : {"/HELO:x", "/HEADER:X: 1", "/HTMLF:a", "/h:x", "-hx", "--helpme", "h", "/?", "/HELP"})
        EXPECT_FALSE(program::IsHelpWord(word)) << word;
}

TEST(SwitchNames, WarningsForArgumentsNoSwitchReads) {
    const std::string kNotASwitch =
        " is not a switch and is ignored (switches begin with /, and a value with spaces goes in quotes: "
        "\"/SUBJECT:Hello there\")";
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        // Known switches in every form, the help words, the program's path.
        {{"/SMTP:mx", "/to:a@b", "/VERBOSE", "/DRYRUN", "/?", "/?x", "/Helpme", "/HELO:x", "-h", "--help", "/h",
          "/FILE:a:b"},
         {}},
        {{"/SUBJET:x"}, {"WARNING: /SUBJET is not a switch and is ignored; did you mean /SUBJECT?"}},
        {{"/Xyzzy:1"}, {"WARNING: /Xyzzy is not a switch and is ignored; /? /VERBOSE lists every switch"}},
        {{"--verbose"}, {"WARNING: --verbose is ignored: switches begin with /; did you mean /VERBOSE?"}},
        {{"--subject=Hello"}, {"WARNING: --subject is ignored: switches begin with /; did you mean /SUBJECT?"}},
        {{"-x"}, {"WARNING: -x is ignored: switches begin with /"}},
        {{"/SUBJECT:Hello", "there"}, {"WARNING: argument 2" + kNotASwitch}},
        {{"notaswitch"}, {"WARNING: argument 1" + kNotASwitch}},
        {{"smtp:mx"}, {"WARNING: argument 1" + kNotASwitch + "; did you mean /SMTP?"}},
        // The prefix lookup reads these as the shorter switch without its value.
        {{"/SUBJECTS:x"},
         {"WARNING: /SUBJECTS is read as /SUBJECT with no value (a value follows the name and a colon: /SUBJECT:...)"}},
        {{"/TOP:a@b"}, {"WARNING: /TOP is read as /TO with no value (a value follows the name and a colon: /TO:...)"}},
        // What is shown: control characters replaced, a long name cut.
        {{"/A\x1b[2J:x"}, {"WARNING: /A?[2J is not a switch and is ignored; /? /VERBOSE lists every switch"}},
        {{"/" + std::string(60, 'Q')},
         {"WARNING: /" + std::string(39, 'Q') + "... is not a switch and is ignored; /? /VERBOSE lists every switch"}},
        {{"", "/"},
         {"WARNING: argument 1" + kNotASwitch,
          "WARNING: / is not a switch and is ignored; /? /VERBOSE lists every switch"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.words;
        args.insert(args.begin(), "/usr/local/bin/korvex");
        EXPECT_EQ(program::SwitchWarnings(args), c.warnings) << c.words.front();
    }
}

// A value typed after an unknown name may be a password given to the wrong
// switch, and a stray word may be one: neither is repeated.
TEST(SwitchNames, WarningsNeverRepeatAValue) {
    const std::vector<std::string> args = {"korvex", "/PASSWORD:hunter2", "--password=hunter2", "hunter2",
                                           "/SECRETS:hunter2"};
    const std::vector<std::string> warnings = program::SwitchWarnings(args);
    ASSERT_EQ(warnings.size(), 4u);
    for (const std::string& w : warnings) EXPECT_EQ(w.find("hunter2"), std::string::npos) << w;
}

}  // namespace
