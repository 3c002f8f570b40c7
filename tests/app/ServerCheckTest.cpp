// /CHECK in-process over a peer in memory: what the capabilities say, the
// whole transcript of a check (EHLO and QUIT, never MAIL), and the step
// named when one fails. The real server (aiosmtpd, TLS, login) is the
// e2e suite's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/ServerCheck.h"
#include "platform/TStringList.h"
#include "support/MemoryPeer.h"
#include "support/ScratchDir.h"

namespace {

TStringList List(const std::vector<std::string>& lines) {
    TStringList list;
    for (const std::string& line : lines) list.Add(line);
    return list;
}

// The EHLO lines after the first, as the client keeps them.
TEST(ServerCheck, CapabilityLines) {
    const struct {
        std::vector<std::string> offered;
        std::vector<std::string> shown;
    } cases[] = {
        {{},
         {"SIZE: not offered (the server names no limit before the message is sent)", "AUTH: not offered",
          "PIPELINING: no", "8BITMIME: no", "SMTPUTF8: no"}},
        // Gmail's submission port after STARTTLS.
        {{"SIZE 35882577", "8BITMIME", "AUTH LOGIN PLAIN XOAUTH2 PLAIN-CLIENTTOKEN OAUTHBEARER XOAUTH", "ENHANCEDSTATUSCODES",
          "PIPELINING", "CHUNKING", "SMTPUTF8"},
         {"SIZE: 35882577 bytes (34.2 MiB), the largest message it takes",
          "AUTH: LOGIN PLAIN XOAUTH2 PLAIN-CLIENTTOKEN OAUTHBEARER XOAUTH", "PIPELINING: yes", "8BITMIME: yes",
          "SMTPUTF8: yes"}},
        // Lower case, the old AUTH= form, SIZE without a number or with 0.
        {{"size", "auth=login", "pipelining"},
         {"SIZE: offered without a limit", "AUTH: LOGIN", "PIPELINING: yes", "8BITMIME: no", "SMTPUTF8: no"}},
        {{"SIZE 0", "AUTH CRAM-MD5", "AUTH=PLAIN"},
         {"SIZE: offered without a limit", "AUTH: CRAM-MD5 PLAIN", "PIPELINING: no", "8BITMIME: no", "SMTPUTF8: no"}},
        {{"SIZE lots", "8BITMIMEX", "SMTPUTF8"},
         {"SIZE: offered without a readable limit (SIZE lots)", "AUTH: not offered", "PIPELINING: no", "8BITMIME: no",
          "SMTPUTF8: yes"}},
    };
    for (const auto& c : cases) EXPECT_EQ(program::CapabilityLines(List(c.offered)), c.shown);
}

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;  // standard output at CR LF
    std::string err;
    std::string wire;
    int connects = 0;
};

Outcome RunCheck(std::vector<std::string> words, const std::function<void(MemoryPeer&)>& script) {
    words.insert(words.begin(), "korvex");
    MemoryPeer peer;
    script(peer);
    MemoryIOHandler io(peer);
    program::RunSeams seams;
    seams.transport = &io;
    std::ostringstream out, err;
    Outcome r;
    r.status = program::RunProgram(words, out, err, seams);
    const std::string text = out.str();
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        r.lines.push_back(text.substr(start, end - start));
    r.err = err.str();
    r.wire = peer.Received();
    r.connects = peer.Connects();
    return r;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The lines from `first` on.
std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& first) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == first) return {lines.begin() + static_cast<long>(i), lines.end()};
    }
    return {};
}

// No /FROM, /TO or body: EHLO (even without TLS or login), the
// capabilities, QUIT; status 0; the report says "checked".
TEST(ServerCheck, PlainServerWithoutLogin) {
    ScratchDir dir("check");
    const std::string report = dir.Path("report.json");
    const Outcome r = RunCheck({"/SMTP:mail.example.com", "/HELO:client.example.com", "/CHECK", "/REPORT:" + report},
                           [](MemoryPeer& p) {
                               p.SendLine("220 mx.example.net ESMTP")
                                   .Answer("250-mx.example.net\r\n250-SIZE 10485760\r\n250-PIPELINING\r\n250 8BITMIME")
                                   .Answer("221 bye");
                           });
    EXPECT_EQ(r.status, program::kExitOk) << Joined(r.lines);
    EXPECT_EQ(r.wire, "EHLO client.example.com\r\nQUIT\r\n");
    ASSERT_GE(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[2], "Checking mail.example.com port 25 with no TLS, no login; nothing is sent.");
    const std::vector<std::string> expected = {
        "TLS: none, the connection is not encrypted",
        "SIZE: 10485760 bytes (10.0 MiB), the largest message it takes",
        "AUTH: not offered",
        "PIPELINING: yes",
        "8BITMIME: yes",
        "SMTPUTF8: no",
        "Login: none (no user is set)",
    };
    const std::vector<std::string> shown = From(r.lines, expected[0]);
    ASSERT_GE(shown.size(), expected.size()) << Joined(r.lines);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + static_cast<long>(expected.size())), expected);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Check passed.");
    // The warnings of a send (no subject, no body) are not a check's.
    EXPECT_EQ(Joined(r.lines).find("WARNING"), std::string::npos);
    const std::string json = ReadFileBytes(report);
    EXPECT_NE(json.find("\"ended\": \"checked\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"exit_status\": 0"), std::string::npos) << json;
}

// A server that refuses EHLO is checked with HELO: no capabilities to show.
TEST(ServerCheck, HeloOnlyServer) {
    const Outcome r = RunCheck({"/SMTP:old.example.com", "/HELO:c.example.com", "/CHECK"}, [](MemoryPeer& p) {
        p.SendLine("220 old").Answer("502 what").Answer("250 old").Answer("221 bye");
    });
    EXPECT_EQ(r.status, program::kExitOk) << Joined(r.lines);
    EXPECT_EQ(r.wire, "EHLO c.example.com\r\nHELO c.example.com\r\nQUIT\r\n");
    EXPECT_FALSE(From(r.lines, "Capabilities: none, the server refused EHLO and took HELO").empty()) << Joined(r.lines);
}

// Each step that fails is named, status 1, and nothing like MAIL is sent;
// after a refused login the session still ends with QUIT.
TEST(ServerCheck, TheStepThatFailedIsNamed) {
    ::setenv("KX_CHECK_SECRET", "pw", 1);
    const std::vector<std::string> login = {"/SMTP:mail.example.com", "/HELO:c.example.com", "/CHECK",
                                            "/TLS:NONE",             "/USER:me@example.com", "/AUTH:PLAIN",
                                            "/SECRET:env:KX_CHECK_SECRET"};
    const struct {
        const char* label;
        std::vector<std::string> words;
        std::function<void(MemoryPeer&)> script;
        std::string failed;  // the beginning of the "Check failed" line
        std::string wire;
    } cases[] = {
        {"refused connect",
         {"/SMTP:mail.example.com", "/CHECK"},
         [](MemoryPeer& p) { p.FailConnect(); },
         "Check failed at the connection: EIdSocketError Socket error 111",
         ""},
        {"refused greeting",
         {"/SMTP:mail.example.com", "/HELO:c.example.com", "/CHECK"},
         [](MemoryPeer& p) { p.SendLine("554 go away").Answer("221 bye"); },
         "Check failed at the connection: ",
         "QUIT\r\n"},
        {"refused login",
         login,
         [](MemoryPeer& p) {
             p.SendLine("220 hi").Answer("250-mx\r\n250 AUTH PLAIN").Answer("535 5.7.8 Bad credentials").Answer(
                 "221 bye");
         },
         "Check failed at the login: EIdSMTPReplyError Bad credentials",
         "EHLO c.example.com\r\nAUTH PLAIN AG1lQGV4YW1wbGUuY29tAHB3\r\nQUIT\r\n"},
        {"login not offered",
         login,
         [](MemoryPeer& p) { p.SendLine("220 hi").Answer("250-mx\r\n250 8BITMIME").Answer("221 bye"); },
         "Check failed at the login: EIdSASLMechNotOffered The server offers no login mechanism",
         "EHLO c.example.com\r\nQUIT\r\n"},
        {"refused QUIT",
         {"/SMTP:mail.example.com", "/HELO:c.example.com", "/CHECK"},
         [](MemoryPeer& p) { p.SendLine("220 hi").Answer("250 mx").Answer("500 no"); },
         "Check failed at QUIT: ",
         "EHLO c.example.com\r\nQUIT\r\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = RunCheck(c.words, c.script);
        EXPECT_EQ(r.status, program::kExitFailure) << c.label << "\n" << Joined(r.lines);
        std::string failedLine;
        for (const std::string& line : r.lines)
            if (line.rfind("Check failed at ", 0) == 0) failedLine = line;
        EXPECT_EQ(failedLine.rfind(c.failed, 0), 0u) << c.label << "\n" << Joined(r.lines);
        EXPECT_EQ(r.wire, c.wire) << c.label;
        EXPECT_LE(r.connects, 1) << c.label;
        EXPECT_EQ(Joined(r.lines).find("Check passed."), std::string::npos) << c.label;
    }
    // The successful login is shown.
    const Outcome ok = RunCheck(login, [](MemoryPeer& p) {
        p.SendLine("220 hi").Answer("250-mx\r\n250 AUTH PLAIN").Answer("235 ok").Answer("221 bye");
    });
    EXPECT_EQ(ok.status, program::kExitOk) << Joined(ok.lines);
    EXPECT_FALSE(From(ok.lines, "Login: me@example.com accepted").empty()) << Joined(ok.lines);
    ::unsetenv("KX_CHECK_SECRET");
}

// A check connects; a dry run never does: the two together are refused.
TEST(ServerCheck, RefusedWithDryRun) {
    ScratchDir dir("check");
    const Outcome r =
        RunCheck({"/SMTP:mail.example.com", "/CHECK", "/DRYRUN:" + dir.Path("out.eml")}, [](MemoryPeer&) {});
    EXPECT_EQ(r.status, program::kExitBadCommand);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Use only one of /CHECK and /DRYRUN");
    EXPECT_EQ(r.connects, 0);
}

}  // namespace
