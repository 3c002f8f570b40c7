// The driver run in-process on command lines that end before any network
// use: usage text, missing switches, bad ports, files and addresses that
// cannot be used, and the connect checks that fail before a socket opens.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "support/MemoryPeer.h"

namespace {

struct Outcome {
    int status;
    std::vector<std::string> lines;  // standard output split at CR LF
    std::string err;
};

Outcome RunWith(std::vector<std::string> words) {
    words.insert(words.begin(), "/opt/korvex/bin/korvex");
    std::ostringstream out, err;
    Outcome o;
    o.status = program::RunProgram(words, out, err);
    o.err = err.str();
    const std::string text = out.str();
    std::size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        o.lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "output does not end with CR LF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "LF without CR at " << i;
        }
    }
    return o;
}

const std::string kBanner = "KORVEX ver 1.0, command-line e-mail sender";
const std::string kNoServer = "You must specify an SMTP Server eg /SMTP:mail.example.com";
const std::string kNoFrom = "You must a FROM email address eg /FROM:sender@example.com";
const std::string kNoTo = "You must specify TO email address(es) eg /TO:alice@example.org;bob@example.org";
const std::string kBadPort = "The PORT switch must only have numbers specified";
const std::string kUnknown = "An unknown Error has occured sending email. Most likely check your /TO: switch syntax";

// Written out in full, independently of the program's own strings.
const std::vector<std::string> kUsage = {
    "Command Line:",
    "KORVEX /FROM:emailaddr /TO:emailaddr /SUBJECT:subject /ATTACH:file </BODYT:text or "
    "/BODYF:file> /SMTP:servername [/PORT:number]",
    "Switches",
    "/FROM:emailaddr - Required. The address the email comes from, eg sender@example.com",
    "/TO:emailaddr - Required. The address(es) the email goes to. Separate with commas. eg "
    "alice@example.org,bob@example.org",
    "/SUBJECT:subject - Optional. The subject of the email. If this is blank email might be "
    "rejected",
    R"(/ATTACH:file - Optional. The path to a file to attach to the email eg C:\BOB\TEXT.DOC or "C:\New Folder\picture.jpg")",
    "/BODYT:text - Optional. The body text (written message). If both /BODYT and /BODYF are "
    "specified, BODYT will be used",
    "/BODYF:file - Optional. The Body text from a file. Note you should specify either BODYT or "
    "BODYF to prevent your email being rejected",
    "/SMTP:server - Required. The server hostname responsible for transmitting the message. eg "
    "mail.example.com",
    "/PORT:number - Optional. The port number for the mail server. If not specified the default "
    "25 is assumed",
    "Example:",
    R"(KORVEX /FROM:sender@example.com /TO:alice@example.org /SUBJECT:"Registration Information" /BODYF:"C:\Emails\StandardRego.txt" /SMTP:mail.example.com)",
    R"(KORVEX /FROM:sender@example.com /TO:alice@example.org /SUBJECT:"Registration Information" /BODYT:"Please read attachment" /ATTACH:"c:\emails\welcome.pdf" /SMTP:mail.example.com)",
};

std::vector<std::string> UsageThen(const std::string& last) {
    std::vector<std::string> v{kBanner, ""};
    v.insert(v.end(), kUsage.begin(), kUsage.end());
    v.push_back(last);
    return v;
}

TEST(Driver, UsageTextIsTheFourteenLines) { EXPECT_EQ(program::UsageText(), kUsage); }

TEST(Driver, NoArgumentsPrintsUsageAndFailsOnTheServerSwitch) {
    Outcome o = RunWith({});
    EXPECT_EQ(o.status, program::kExitBadCommand);
    EXPECT_EQ(o.lines, UsageThen(kNoServer));
    EXPECT_EQ(o.err, "");
}

TEST(Driver, UsageRequestSucceedsEvenWhenSwitchesAreMissing) {
    for (const char* word : {"/?", "/help", "/HELP", "/Helpme", "/?x"}) {
        Outcome o = RunWith({word});
        EXPECT_EQ(o.status, program::kExitOk) << word;
        EXPECT_EQ(o.lines, UsageThen(kNoServer)) << word;
    }
    Outcome o = RunWith({"/SMTP:mx", "/help"});
    EXPECT_EQ(o.status, program::kExitOk);
    EXPECT_EQ(o.lines, UsageThen(kNoFrom));
}

TEST(Driver, FirstMissingRequiredSwitchIsTheOnlyOneReported) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"/FROM:a@b", "/TO:c@d"}, kNoServer},
        {{"/SMTP:mx"}, kNoFrom},
        {{"/SMTP:mx", "/TO:c@d"}, kNoFrom},
        {{"/SMTP:mx", "/FROM:a@b"}, kNoTo},
        // Not the switch looked for: -SMTP:, SMTP: without slash.
        {{"-SMTP:mx", "SMTP:mx", "/FROM:a@b", "/TO:c@d"}, kNoServer},
    };
    for (const Case& c : cases) {
        Outcome o = RunWith(c.words);
        EXPECT_EQ(o.status, program::kExitBadCommand);
        EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, "", c.message}));
        EXPECT_EQ(o.err, "");
    }
}

TEST(Driver, BadPortStopsBeforeTheOtherChecks) {
    for (const char* port : {"/PORT:abc", "/PORT:", "/PORT:25x", "/PORT: 25 ", "/PORT:99999999999", "/PORT"}) {
        // FROM and TO are missing too: the port is checked first.
        Outcome o = RunWith({"/SMTP:mx", port});
        EXPECT_EQ(o.status, program::kExitBadCommand) << port;
        EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, "", kBadPort})) << port;
    }
}

TEST(Driver, PortValues) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> port;
    };
    const std::vector<Case> cases = {
        {"25", 25},
        {"  587", 587},
        {"+25", 25},
        {"-1", -1},
        {"$1D", 29},
        {"x1d", 29},
        {"X1D", 29},
        {"0x1D", 29},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"25x", std::nullopt},
        {"25 ", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"1e3", std::nullopt},
        {"- 1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(program::ParsePort(c.text), c.port) << "\"" << c.text << "\"";
    }
}

TEST(Driver, FailuresBeforeTheSocketOpensArePrintedByTheSendFrame) {
    // Port 0 and an empty host (a bare /SMTP) raise with an empty message:
    // the class name, a space, and the second line.
    struct Case {
        std::vector<std::string> words;
        std::string className;
    };
    const std::vector<Case> cases = {
        {{"/SMTP:127.0.0.1", "/PORT:0", "/FROM:a@example.com", "/TO:b@example.com", "/SUBJECT:s", "/BODYT:b"},
         "EIdPortRequired"},
        {{"/SMTP", "/FROM:a@example.com", "/TO:b@example.com", "/SUBJECT:s", "/BODYT:b"}, "EIdHostRequired"},
    };
    for (const Case& c : cases) {
        Outcome o = RunWith(c.words);
        EXPECT_EQ(o.status, program::kExitFailure);
        EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, "", c.className + " ", kUnknown}));
        EXPECT_EQ(o.err, "");
    }
}

TEST(Driver, WarningsForMissingSubjectAndBody) {
    Outcome o = RunWith({"/SMTP:127.0.0.1", "/PORT:0", "/FROM:a@example.com", "/TO:b@example.com"});
    ASSERT_GE(o.lines.size(), 4u);
    EXPECT_EQ(o.lines[2],
              "WARNING: Sending an email without a subject may trigger some SPAM filters and "
              "render your message undeliverable. Use /SUBJECT to add subject.");
    EXPECT_EQ(o.lines[3],
              "WARNING: Sending an Email without a body (the written message) may trigger some "
              "SPAM filters and render your message undeliverable. Use /BODYF or /BODYT to add "
              "your written message.");
    // A bare /SUBJECT counts as given: no warning, and the subject is empty.
    o = RunWith({"/SMTP:127.0.0.1", "/PORT:0", "/FROM:a@example.com", "/TO:b@example.com", "/SUBJECT", "/BODYT"});
    EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, "", "EIdPortRequired ", kUnknown}));
}

TEST(Driver, UnreadableBodyFileEndsAtTheTopLevel) {
    const std::string missing = testing::TempDir() + "/korvex-no-such-body.txt";
    Outcome o = RunWith({"/SMTP:127.0.0.1", "/PORT:0", "/FROM:a@example.com", "/TO:b@example.com", "/SUBJECT:s",
                         "/BODYF:" + missing, "/BODYT:text"});
    EXPECT_EQ(o.status, program::kExitFailure);
    EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, ""}));
    EXPECT_EQ(o.err, "EFOpenError: Cannot open file \"" + missing + "\". No such file or directory\r\n");
}

}  // namespace

namespace {

TEST(Driver, RejectedAddressTextEndsAtTheTopLevel) {
    Outcome o = RunWith(
        {"/SMTP:127.0.0.1", "/PORT:0", "/FROM:a@example.com", "/TO:<bob>@example.org", "/SUBJECT:s", "/BODYT:b"});
    EXPECT_EQ(o.status, program::kExitFailure);
    EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, ""}));
    EXPECT_EQ(o.err, "EIdEmailParseError: @ Outside address\r\n");
}

}  // namespace

namespace {

// A server that stops answering during the mail transaction: once the reply
// wait has run out, the run reports it and closes at once. A QUIT would only
// start a second wait of the same length, and a late reply could be taken as
// the answer to it. The peer in memory answers the unanswered wait at once
// as a time-out.
TEST(Driver, SilentServerIsReportedAndLeftWithoutQuit) {
    struct Case {
        const char* silentAt;
        int answered;   // commands answered after the greeting
        bool readData;  // the message text is read before the silence
    };
    const std::vector<Case> cases = {
        {"RSET", 1, false}, {"RCPT TO", 3, false}, {"DATA", 4, false}, {"final dot", 5, true}};
    const char* const kReplies[] = {"250 hi", "250 reset", "250 sender ok", "250 recipient ok", "354 go ahead"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silentAt);
        MemoryPeer peer;
        peer.SendLine("220 ready");
        for (int i = 0; i < c.answered; ++i) peer.Answer(kReplies[i]);
        if (c.readData) peer.ReadData();
        MemoryIOHandler io(peer);
        program::RunSeams seams;
        seams.transport = &io;
        seams.replyTimeoutMs = 300;
        std::ostringstream out, err;
        int status = program::RunProgram({"korvex", "/SMTP:127.0.0.1", "/PORT:25", "/FROM:a@example.com",
                                          "/TO:b@example.com", "/SUBJECT:s", "/BODYT:b"},
                                         out, err, seams);
        EXPECT_EQ(status, program::kExitFailure);
        const std::string text = out.str();
        EXPECT_NE(text.find("\r\nEIdReadTimeout Read timed out.\r\nDisconnecting.\r\n"
                            "Disconnected.\r\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(peer.Error(), "");
        EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos) << peer.Received();
        // One wait ran out; every wait used the reply time-out asked for (a
        // 0 is a look without waiting), and nothing was sent after the last.
        EXPECT_EQ(peer.Stalls(), 1);
        const std::vector<MemoryPeer::Call>& calls = peer.Calls();
        std::size_t lastWait = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].send || calls[i].timeoutMs == 0) continue;
            EXPECT_EQ(calls[i].timeoutMs, 300);
            lastWait = i;
        }
        ASSERT_LT(lastWait, calls.size());
        for (std::size_t i = lastWait + 1; i < calls.size(); ++i) EXPECT_FALSE(calls[i].send);
        EXPECT_TRUE(peer.ClientClosed());
        EXPECT_EQ(err.str(), "");
    }
}

}  // namespace
