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
        {{"SIZE 35882577", "8BITMIME", "AUTH LOGIN PLAIN XOAUTH2 PLAIN-CLIENTTOKEN OAUTHBEARER XOAUTH",
          "ENHANCEDSTATUSCODES", "PIPELINING", "CHUNKING", "SMTPUTF8"},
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
    std::string peerError;  // a client line the script did not expect, or one missing
    int connects = 0;
    // What the peer saw of an injected failure.
    bool faultHit = false;
    std::string sentAfterFault;
    int stalls = 0;
    bool clientClosed = false;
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
    r.peerError = peer.Error();
    r.connects = peer.Connects();
    r.faultHit = peer.FaultHit();
    r.sentAfterFault = peer.SentAfterFault();
    r.stalls = peer.Stalls();
    r.clientClosed = peer.ClientClosed();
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
    const Outcome r = RunCheck(
        {"/SMTP:mail.example.com", "/HELO:client.example.com", "/CHECK", "/REPORT:" + report}, [](MemoryPeer& p) {
            p.Script()
                .Greet("220 mx.example.net ESMTP")
                .Expect("EHLO client.example.com")
                .Reply("250-mx.example.net\r\n250-SIZE 10485760\r\n250-PIPELINING\r\n250 8BITMIME")
                .Expect("QUIT")
                .Reply("221 bye");
        });
    EXPECT_EQ(r.status, program::kExitOk) << Joined(r.lines);
    EXPECT_EQ(r.peerError, "");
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
        p.Script()
            .Greet("220 old")
            .Expect("EHLO c.example.com")
            .Reply("502 what")
            .Expect("HELO c.example.com")
            .Reply("250 old")
            .Expect("QUIT")
            .Reply("221 bye");
    });
    EXPECT_EQ(r.status, program::kExitOk) << Joined(r.lines);
    EXPECT_EQ(r.peerError, "");
    EXPECT_FALSE(From(r.lines, "Capabilities: none, the server refused EHLO and took HELO").empty()) << Joined(r.lines);
}

// Each step that fails is named, status 1, and nothing like MAIL is sent;
// after a refused login the session still ends with QUIT.
TEST(ServerCheck, TheStepThatFailedIsNamed) {
    ::setenv("KX_CHECK_SECRET", "pw", 1);
    const std::vector<std::string> login = {"/SMTP:mail.example.com",
                                            "/HELO:c.example.com",
                                            "/CHECK",
                                            "/TLS:NONE",
                                            "/USER:me@example.com",
                                            "/AUTH:PLAIN",
                                            "/SECRET:env:KX_CHECK_SECRET"};
    const struct {
        const char* label;
        std::vector<std::string> words;
        std::function<void(MemoryPeer&)> script;
        std::string failed;  // the beginning of the "Check failed" line
    } cases[] = {
        {"refused connect",
         {"/SMTP:mail.example.com", "/CHECK"},
         [](MemoryPeer& p) { p.FailConnect(); },
         "Check failed at the connection: EIdSocketError Socket error 111"},
        {"refused greeting",
         {"/SMTP:mail.example.com", "/HELO:c.example.com", "/CHECK"},
         [](MemoryPeer& p) { p.Script().Greet("554 go away").Expect("QUIT").Reply("221 bye"); },
         "Check failed at the connection: "},
        {"refused login", login,
         [](MemoryPeer& p) {
             p.Script()
                 .Greet("220 hi")
                 .Expect("EHLO c.example.com")
                 .Reply("250-mx\r\n250 AUTH PLAIN")
                 .Expect("AUTH PLAIN AG1lQGV4YW1wbGUuY29tAHB3")
                 .Reply("535 5.7.8 Bad credentials")
                 .Expect("QUIT")
                 .Reply("221 bye");
         },
         "Check failed at the login: EIdSMTPReplyError Bad credentials"},
        {"login not offered", login,
         [](MemoryPeer& p) {
             p.Script()
                 .Greet("220 hi")
                 .Expect("EHLO c.example.com")
                 .Reply("250-mx\r\n250 8BITMIME")
                 .Expect("QUIT")
                 .Reply("221 bye");
         },
         "Check failed at the login: EIdSASLMechNotOffered The server offers no login mechanism"},
        {"refused QUIT",
         {"/SMTP:mail.example.com", "/HELO:c.example.com", "/CHECK"},
         [](MemoryPeer& p) {
             p.Script().Greet("220 hi").Expect("EHLO c.example.com").Reply("250 mx").Expect("QUIT").Reply("500 no");
         },
         "Check failed at QUIT: "},
    };
    for (const auto& c : cases) {
        const Outcome r = RunCheck(c.words, c.script);
        EXPECT_EQ(r.status, program::kExitFailure) << c.label << "\n" << Joined(r.lines);
        std::string failedLine;
        for (const std::string& line : r.lines)
            if (line.rfind("Check failed at ", 0) == 0) failedLine = line;
        EXPECT_EQ(failedLine.rfind(c.failed, 0), 0u) << c.label << "\n" << Joined(r.lines);
        EXPECT_EQ(r.peerError, "") << c.label;  // the script's lines and nothing else
        EXPECT_LE(r.connects, 1) << c.label;
        EXPECT_EQ(Joined(r.lines).find("Check passed."), std::string::npos) << c.label;
    }
    // The successful login is shown.
    const Outcome ok = RunCheck(login, [](MemoryPeer& p) {
        p.Script()
            .Greet("220 hi")
            .Expect("EHLO c.example.com")
            .Reply("250-mx\r\n250 AUTH PLAIN")
            .Expect("AUTH PLAIN AG1lQGV4YW1wbGUuY29tAHB3")
            .Reply("235 ok")
            .Expect("QUIT")
            .Reply("221 bye");
    });
    EXPECT_EQ(ok.status, program::kExitOk) << Joined(ok.lines);
    EXPECT_EQ(ok.peerError, "");
    EXPECT_FALSE(From(ok.lines, "Login: me@example.com accepted").empty()) << Joined(ok.lines);
    ::unsetenv("KX_CHECK_SECRET");
}

// The check with a login, once cleanly and then once for every receive
// and every send of it with each way the transport can fail there: the
// step and the transport's error are reported, status 1, nothing more is
// sent (no QUIT on a dead connection or after a time-out), no second wait.
TEST(ServerCheck, EveryReceiveAndEverySendFailsInEachWay) {
    ::setenv("KX_CHECK_SECRET", "pw", 1);
    const std::vector<std::string> words = {"/SMTP:mail.example.com",
                                            "/HELO:c.example.com",
                                            "/CHECK",
                                            "/TLS:NONE",
                                            "/USER:me@example.com",
                                            "/AUTH:PLAIN",
                                            "/SECRET:env:KX_CHECK_SECRET"};
    const auto script = [](MemoryPeer& p) {
        p.Script()
            .Greet("220 hi")
            .Expect("EHLO c.example.com")
            .Reply("250-mx\r\n250 AUTH PLAIN")
            .Expect("AUTH PLAIN AG1lQGV4YW1wbGUuY29tAHB3")
            .Reply("235 ok")
            .Expect("QUIT")
            .Reply("221 bye");
    };
    using Fault = MemoryPeer::Fault;
    // The clean run, and the calls it made.
    MemoryPeer clean;
    script(clean);
    std::vector<MemoryPeer::Call> calls;
    {
        MemoryIOHandler io(clean);
        program::RunSeams seams;
        seams.transport = &io;
        std::ostringstream out, err;
        ASSERT_EQ(program::RunProgram({"korvex", words[0], words[1], words[2], words[3], words[4], words[5], words[6]},
                                      out, err, seams),
                  program::kExitOk)
            << out.str();
        calls = clean.Calls();
    }
    ASSERT_EQ(clean.Error(), "");
    const std::string wire = clean.Received();
    // At least the three commands and the four replies.
    ASSERT_GE(calls.size(), 7u);
    int receives = 0, sends = 0;
    for (const MemoryPeer::Call& call : calls) {
        const int n = call.send ? ++sends : ++receives;
        const bool look = !call.send && call.timeoutMs == 0;
        // The command the call sent, or the last one before it read.
        std::string command;
        if (call.send) {
            command = wire.substr(call.receivedBefore, wire.find("\r\n", call.receivedBefore) - call.receivedBefore);
        } else if (call.receivedBefore >= 2) {
            const std::size_t start = wire.rfind("\r\n", call.receivedBefore - 3);
            command = wire.substr(start == std::string::npos ? 0 : start + 2,
                                  call.receivedBefore - 2 - (start == std::string::npos ? 0 : start + 2));
        }
        const std::string step = command.empty()                 ? "the connection"
                                 : command.rfind("EHLO", 0) == 0 ? "the connection"
                                 : command.rfind("AUTH", 0) == 0 ? "the login"
                                                                 : "QUIT";
        for (Fault fault : {Fault::SocketError, Fault::PeerClose, Fault::TimeOut}) {
            std::string what;
            switch (fault) {
                case Fault::SocketError:
                    what = "EIdSocketError Socket error 104: Connection reset by peer.";
                    break;
                case Fault::PeerClose:
                    what = call.send ? "EIdSocketError Socket error 32: Broken pipe."
                                     : "EIdConnClosedGracefully Connection Closed Gracefully.";
                    break;
                case Fault::TimeOut:
                    what = call.send ? "EIdWriteTimeout Write timed out." : "EIdReadTimeout Read timed out.";
                    break;
            }
            SCOPED_TRACE(std::string(call.send ? "send " : "receive ") + std::to_string(n) + " (" +
                         (look ? std::string("a look") : "'" + command + "'") + "), " + what);
            const Outcome o = RunCheck(words, [&](MemoryPeer& p) {
                script(p);
                if (call.send) {
                    p.FailSend(n, fault);
                } else {
                    p.FailReceive(n, fault);
                }
            });
            const std::string all = Joined(o.lines);
            ASSERT_TRUE(o.faultHit);
            EXPECT_EQ(o.stalls, 0) << "waited again after the failure";
            EXPECT_TRUE(o.clientClosed);
            if (look) {
                // The close looks whether the server is still there: the
                // check itself is done.
                EXPECT_EQ(o.status, program::kExitOk) << all;
                continue;
            }
            EXPECT_EQ(o.sentAfterFault, "") << "sent after the failure";
            EXPECT_EQ(o.status, program::kExitFailure) << all;
            EXPECT_NE(all.find("Check failed at " + step + ": " + what + "\n"), std::string::npos) << all;
            EXPECT_EQ(all.find("Check passed."), std::string::npos) << all;
            EXPECT_EQ(o.wire.find("MAIL"), std::string::npos);
            EXPECT_EQ(o.err.find("pw"), std::string::npos);
        }
    }
    EXPECT_EQ(receives, clean.ReceiveCalls());
    EXPECT_EQ(sends, clean.SendCalls());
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
