// The driver run in-process on command lines that end before any network
// use: usage text, missing switches, switch values that cannot be used,
// files and addresses that cannot be used. The transport is a peer in
// memory that refuses the connect, so a run that should have stopped
// earlier is seen (and never reaches a real server).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "smtp/TIdSMTPBase.h"
#include "support/MemoryPeer.h"

namespace {

struct Outcome {
    int status;
    std::vector<std::string> lines;  // standard output split at CR LF
    std::string err;
    int connects;  // connects tried
};

Outcome RunWith(std::vector<std::string> words) {
    words.insert(words.begin(), "/opt/korvex/bin/korvex");
    std::ostringstream out, err;
    Outcome o;
    MemoryPeer peer;
    peer.FailConnect();
    MemoryIOHandler io(peer);
    program::RunSeams seams;
    seams.transport = &io;
    o.status = program::RunProgram(words, out, err, seams);
    o.connects = peer.Connects();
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

TEST(Driver, OtherProgramsHelpWordsPrintTheUsage) {
    for (const char* word : {"--help", "--HELP", "-help", "-h", "-?", "/h", "/H"}) {
        Outcome o = RunWith({word});
        EXPECT_EQ(o.status, program::kExitOk) << word;
        EXPECT_EQ(o.lines, UsageThen(kNoServer)) << word;
        EXPECT_EQ(o.err, "") << word;
    }
    // /HELO, /HEADER and /HTMLF begin with H but are switches of their own.
    for (const char* word : {"/HELO:client.example.net", "/HEADER:X-A: 1", "/HTMLF:a.html"}) {
        Outcome o = RunWith({word});
        EXPECT_EQ(o.status, program::kExitBadCommand) << word;
        EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, "", kNoServer})) << word;
        EXPECT_EQ(o.err, "") << word;
    }
}

// A word no switch reads changes nothing but standard error.
TEST(Driver, UnknownArgumentsAreWarnedAboutOnStandardErrorOnly) {
    const std::vector<std::string> base = {"/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.org", "/SUBJECT:s",
                                           "/BODYT:b"};
    std::vector<std::string> words = base;
    words.insert(words.begin() + 2, {"/SUBJET:x", "--verbose", "there"});
    Outcome plain = RunWith(base), warned = RunWith(words);
    EXPECT_EQ(warned.status, plain.status);
    EXPECT_EQ(warned.lines, plain.lines);
    EXPECT_EQ(warned.connects, 1);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(warned.err,
              "WARNING: /SUBJET is not a switch and is ignored; did you mean /SUBJECT?\r\n"
              "WARNING: --verbose is ignored: switches begin with /; did you mean /VERBOSE?\r\n"
              "WARNING: argument 5 is not a switch and is ignored (switches begin with /, and a value with spaces "
              "goes in quotes: \"/SUBJECT:Hello there\")\r\n");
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
    };
    for (const Case& c : cases) {
        Outcome o = RunWith(c.words);
        EXPECT_EQ(o.status, program::kExitBadCommand);
        EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, "", c.message}));
        EXPECT_EQ(o.err, "");
    }
    // Not the switch looked for (-SMTP:, SMTP: without slash): the same
    // console, and a warning for each on standard error.
    Outcome o = RunWith({"-SMTP:mx", "SMTP:mx", "/FROM:a@b", "/TO:c@d"});
    EXPECT_EQ(o.status, program::kExitBadCommand);
    EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, "", kNoServer}));
    EXPECT_EQ(o.err,
              "WARNING: -SMTP is ignored: switches begin with /; did you mean /SMTP?\r\n"
              "WARNING: argument 2 is not a switch and is ignored (switches begin with /, and a value with spaces "
              "goes in quotes: \"/SUBJECT:Hello there\"); did you mean /SMTP?\r\n");
}

TEST(Driver, BadPortStopsBeforeTheOtherChecks) {
    for (const char* port : {"/PORT:abc", "/PORT:", "/PORT:25x", "/PORT: 25 ", "/PORT:1e3", "/PORT"}) {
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

// Values that cannot be used are found before anything connects, each with
// a line that says what to write, and the run ends with status 2. An empty
// value of a required switch counts as missing.
TEST(Driver, UnusableValuesStopBeforeConnecting) {
    const std::string kPortRange = "The PORT switch must be a port number from 1 to 65535 eg /PORT:587";
    const std::string kBadServer =
        "The SMTP switch needs the server's name or address, without spaces eg /SMTP:mail.example.com";
    const std::string kBadSender =
        "The FROM switch must be an address, or a name and the address in angle brackets eg "
        "/FROM:\"Alice <sender@example.com>\"";
    const std::string kBadCharset =
        "The CHARSET switch needs a charset name, eg /CHARSET:windows-1252 or /CHARSET:ISO-8859-15";
    const std::string kUtf8Charset =
        "The CHARSET switch names the charset of text that is not valid UTF-8, so it cannot be UTF-8 (valid UTF-8 "
        "always goes as UTF-8), eg /CHARSET:windows-1252";
    struct Case {
        std::vector<std::string> change;  // replaces the base switch of the same name, or is added
        std::string line;                 // the last console line
    };
    const std::vector<Case> cases = {
        {{"/SMTP:"}, kNoServer},
        {{"/SMTP"}, kNoServer},
        {{"/SMTP:mail example.com"}, kBadServer},
        {{"/SMTP:mx\r\nRSET"}, kBadServer},
        {{"/PORT:0"}, kPortRange},
        {{"/PORT:65536"}, kPortRange},
        {{"/PORT:70000"}, kPortRange},
        {{"/PORT:-1"}, kPortRange},
        {{"/PORT:4294967321"}, kPortRange},
        {{"/PORT:$FFFFFFFFF"}, kPortRange},
        {{"/PORT:abc"}, kBadPort},
        {{"/FROM:"}, kNoFrom},
        {{"/FROM:  "}, kNoFrom},
        {{"/FROM"}, kNoFrom},
        {{"/FROM:a@example.com\r\nRCPT TO:<x@example.net>"}, "The FROM switch must not hold a line break (CR or LF)"},
        {{"/FROM:Alice <a@example.com"}, kBadSender},
        {{"/FROM:Alice <>"}, kBadSender},
        {{"/FROM:<a@example.com> b@example.com"}, kBadSender},
        {{"/TO:"}, kNoTo},
        {{"/TO"}, kNoTo},
        {{"/TO:, ;"}, kNoTo},
        {{"/TO:a@example.org\r\nb@example.org"},
         "The TO switch must not hold a line break (CR or LF): separate addresses with commas, or give /TO again"},
        {{"/TO:ok@example.org", "/TO:b@example.org\nBcc: x@example.net"},
         "The TO switch must not hold a line break (CR or LF): separate addresses with commas, or give /TO again"},
        {{"/TO:John Doe"},
         "The TO switch has an entry with no address: write the address alone or after the name in angle brackets "
         "eg /TO:\"Alice <alice@example.org>\""},
        {{"/CC:c@example.org\rd@example.org"},
         "The CC switch must not hold a line break (CR or LF): separate addresses with commas, or give /CC again"},
        {{"/BCC:c@example.org\n"},
         "The BCC switch must not hold a line break (CR or LF): separate addresses with commas, or give /BCC again"},
        {{"/HEADER:From: x@example.net"},
         "The HEADER switch cannot add \"From\": the program writes it from /FROM (a name goes there too: "
         "/FROM:\"Alice <sender@example.com>\")"},
        {{"/HEADER:date: today"},
         "The HEADER switch cannot add \"date\": the program always writes it, with the time "
         "of sending"},
        {{"/HEADER:Message-ID: <1@x>", "/HEADER:message-id: <2@x>"},
         "The HEADER switch gives \"Message-ID\" twice: a message has at most one (RFC 5322 section 3.6)"},
        {{"/HEADER:Message-ID: <" + std::string(996, 'm') + ">"},
         "The HEADER switch has a word of 998 characters in \"Message-ID\": a header line holds at most 998 (RFC 5322 "
         "section 2.1.1)"},
        {{"/CHARSET:"}, kBadCharset},
        {{"/CHARSET:latin 1"}, kBadCharset},
        {{"/CHARSET:iso-8859-1\r\nBcc: x@example.net"}, kBadCharset},
        {{"/CHARSET:\"windows-1252\""}, kBadCharset},
        {{"/CHARSET:" + std::string(41, 'x')}, kBadCharset},
        {{"/CHARSET:utf-8"}, kUtf8Charset},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"/SMTP:127.0.0.1",   "/PORT:25",   "/FROM:a@example.com",
                                          "/TO:b@example.org", "/SUBJECT:s", "/BODYT:b"};
        std::vector<bool> replaced(words.size(), false);
        for (const std::string& change : c.change) {
            const std::string name = change.substr(0, change.find(':'));
            bool done = false;
            for (std::size_t i = 0; i < replaced.size() && !done; ++i) {
                if (!replaced[i] && words[i].substr(0, words[i].find(':')) == name) {
                    words[i] = change;
                    replaced[i] = done = true;
                }
            }
            if (!done) words.push_back(change);
        }
        SCOPED_TRACE(words[0] + " " + words[1] + " " + words[2] + " " + words[3] + " " + words.back());
        Outcome o = RunWith(words);
        EXPECT_EQ(o.status, program::kExitBadCommand);
        EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, "", c.line}));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.connects, 0);
    }
}

// The edges of what the checks let through: these reach the connect.
TEST(Driver, UsableValuesReachTheConnect) {
    const std::vector<std::vector<std::string>> cases = {
        {"/PORT:1"},
        {"/PORT:65535"},
        {"/PORT:$1D"},
        {"/SMTP:[::1]"},
        {"/FROM:<a@example.com>"},
        {"/FROM:\"Smith, Alice\" <a@example.com>"},
        {"/TO:b@example.org", "/TO:c@example.org"},
        {"/HEADER:Reply-To: r@example.org", "/HEADER:Sender: s@example.com", "/HEADER:Message-ID: <1@x>"},
        {"/HEADER:X-Tag: 1", "/HEADER:X-Tag: 2"},
    };
    for (const std::vector<std::string>& more : cases) {
        std::vector<std::string> words = {"/SMTP:127.0.0.1",   "/PORT:25",   "/FROM:a@example.com",
                                          "/TO:b@example.org", "/SUBJECT:s", "/BODYT:b"};
        words.insert(words.end(), more.begin(), more.end());
        SCOPED_TRACE(more.front());
        Outcome o = RunWith(words);
        EXPECT_EQ(o.connects, 1);
        EXPECT_EQ(o.status, program::kExitFailure);
        ASSERT_FALSE(o.lines.empty());
        EXPECT_EQ(o.lines.back().rfind("EIdSocketError ", 0), 0u) << o.lines.back();
    }
}

TEST(Driver, WarningsForMissingSubjectAndBody) {
    Outcome o = RunWith({"/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.com"});
    ASSERT_GE(o.lines.size(), 4u);
    EXPECT_EQ(o.lines[2],
              "WARNING: Sending an email without a subject may trigger some SPAM filters and "
              "render your message undeliverable. Use /SUBJECT to add subject.");
    EXPECT_EQ(o.lines[3],
              "WARNING: Sending an Email without a body (the written message) may trigger some "
              "SPAM filters and render your message undeliverable. Use /BODYF or /BODYT to add "
              "your written message.");
    // A bare /SUBJECT counts as given: no warning, and the subject is empty.
    o = RunWith({"/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.com", "/SUBJECT", "/BODYT"});
    ASSERT_GE(o.lines.size(), 3u);
    EXPECT_EQ(o.lines[2], "Connecting to 127.0.0.1.");
}

TEST(Driver, UnreadableBodyFileEndsAtTheTopLevel) {
    // A file that cannot be opened, and one that cannot be a text body (a
    // NUL byte would cut the text): both end the run before it connects.
    const std::string missing = testing::TempDir() + "/korvex-no-such-body.txt";
    const std::string binary = testing::TempDir() + "/korvex-nul-body.txt";
    {
        std::ofstream f(binary, std::ios::binary);
        f << std::string("abc\0def\nghi\n", 12);
    }
    const struct {
        std::string file, err;
    } cases[] = {
        {missing, "EFOpenError: Cannot open file \"" + missing + "\". No such file or directory\r\n"},
        {binary, "EBodyFileError: The body file \"" + binary +
                     "\" holds a NUL byte at offset 3, so it is not text: attach the file with /FILE instead.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Outcome o = RunWith({"/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.com", "/SUBJECT:s",
                             "/BODYF:" + c.file, "/BODYT:text"});
        EXPECT_EQ(o.status, program::kExitFailure);
        EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, ""}));
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.connects, 0);
    }
}

}  // namespace

namespace {

TEST(Driver, RejectedAddressTextEndsAtTheTopLevel) {
    Outcome o = RunWith({"/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:<bob>@example.org", "/SUBJECT:s", "/BODYT:b"});
    EXPECT_EQ(o.status, program::kExitFailure);
    EXPECT_EQ(o.lines, (std::vector<std::string>{kBanner, ""}));
    EXPECT_EQ(o.err, "EIdEmailParseError: @ Outside address\r\n");
    EXPECT_EQ(o.connects, 0);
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
        int answered;   // commands answered after the greeting (-1: no greeting)
        bool readData;  // the message text is read before the silence
        // The lines after the exception's: what the wait was for.
        std::string said;
    };
    const std::string kNoGreeting =
        "The server sent no greeting: a server that expects TLS at once (usually on port 465) waits silently; if "
        "this is one, use /TLS:IMPLICIT.\r\n";
    const std::vector<Case> cases = {
        {"greeting", -1, false, "The wait for the server's greeting ran out after 0.3 s.\r\n" + kNoGreeting},
        {"HELO", 0, false, "The wait for the reply to HELO ran out after 0.3 s.\r\n"},
        {"RSET", 1, false, "The wait for the reply to RSET ran out after 0.3 s.\r\nDisconnecting.\r\n"},
        {"RCPT TO", 3, false, "The wait for the reply to RCPT ran out after 0.3 s.\r\nDisconnecting.\r\n"},
        {"DATA", 4, false, "The wait for the reply to DATA ran out after 0.3 s.\r\nDisconnecting.\r\n"},
        {"final dot", 5, true,
         "The wait for the reply to the end of the message ran out after 0.3 s: the server may still have taken "
         "the message.\r\nDisconnecting.\r\n"},
    };
    const char* const kReplies[] = {"250 hi", "250 reset", "250 sender ok", "250 recipient ok", "354 go ahead"};
    const std::string kLines[] = {"HELO " + TIdSMTPBase::LocalHostName(), "RSET", "MAIL FROM: <a@example.com>",
                                  "RCPT TO:<b@example.com>", "DATA"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silentAt);
        MemoryPeer peer;
        if (c.answered >= 0) peer.Script().Greet("220 ready");
        for (int i = 0; i < c.answered; ++i) peer.Script().Expect(kLines[i]).Reply(kReplies[i]);
        if (c.readData)
            peer.Script().ExpectData();
        else if (c.answered >= 0)
            peer.Script().Expect(kLines[c.answered]);  // the command the wait is for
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
        EXPECT_NE(text.find("\r\nEIdReadTimeout Read timed out.\r\n" + c.said), std::string::npos) << text;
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
