// The built program against a scripted SMTP server: exact wire transcripts,
// and a server that goes away with a 421. The refusals and failures at each
// step of the dialogue are in tests/proof/FaultTableTest.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2ESupport.h"
#include "support/ScriptedSmtpServer.h"

namespace {

using e2e::ConsoleLines;
using e2e::HeloLine;
using e2e::RunKorvex;
using e2e::RunResult;

const std::string kBanner = "KORVEX ver 1.0, command-line e-mail sender";

std::vector<std::string> Args(const ScriptedSmtpServer& server, std::initializer_list<std::string> more) {
    std::vector<std::string> a = {"/SMTP:127.0.0.1", "/PORT:" + std::to_string(server.Port()),
                                  "/FROM:sender@example.com", "/TO:alice@example.org"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Lines of the wire transcript from `from` (inclusive) to the first `to`.
std::vector<std::string> Between(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : lines) {
        if (l == from) in = true;
        if (in) out.push_back(l);
        if (in && l == to && l != from) break;
    }
    return out;
}

// The dialogue of one successful send, up to the data.
PeerScript& Greeted(ScriptedSmtpServer& s) {
    return s.Script()
        .Greet("220 mx.example.net ESMTP ready")
        .Expect(HeloLine())
        .Reply("250 mx.example.net")
        .Expect("RSET")
        .Reply("250 2.0.0 Reset")
        .Expect("MAIL FROM: <sender@example.com>")
        .Reply("250 2.1.0 Sender OK")
        .Expect("RCPT TO:<alice@example.org>");
}

TEST(AgainstScriptedServer, PlainSendTranscript) {
    ScriptedSmtpServer server;
    Greeted(server)
        .Reply("250 2.1.5 Recipient OK")
        .Expect("DATA")
        .Reply("354 Go ahead")
        .ExpectData()
        .Reply("250 2.0.0 Queued")
        .Expect("QUIT")
        .Reply("221 2.0.0 Bye");
    server.Start();
    RunResult r = RunKorvex(Args(server, {"/SUBJECT:Hi", "/BODYT:.hidden"}));
    server.Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ConsoleLines(r.out), (std::vector<std::string>{kBanner, "", "Connecting to 127.0.0.1.", "Connected.",
                                                             "Encoding text", "Disconnecting.", "Disconnected."}));
    auto wire = server.ReceivedLines();
    ASSERT_GE(wire.size(), 8u);
    // The body line that starts with "." goes out with one more ".".
    auto data = Between(wire, "DATA", ".");
    ASSERT_GE(data.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(data.end() - 3, data.end()), (std::vector<std::string>{"..hidden", "", "."}));
}

TEST(AgainstScriptedServer, BodyFileThenInlineTextAsTheLastLines) {
    // The file's lines come first; the inline text follows. A CR ends the
    // inline text (only its first field is used), while an LF in it (which
    // a shell argument can hold here) makes one more line.
    ScriptedSmtpServer server;
    Greeted(server)
        .Reply("250 OK")
        .Expect("DATA")
        .Reply("354 Go ahead")
        .ExpectData()
        .Reply("250 Queued")
        .Expect("QUIT")
        .Reply("221 Bye");
    server.Start();
    ScratchDir scratch("body");
    const std::string& dir = scratch.Dir();
    e2e::WriteFile(dir + "/body.txt", "one\r\n\r\n.three\n");
    RunResult r = RunKorvex(Args(server, {"/SUBJECT:s", "/BODYF:" + dir + "/body.txt", "/BODYT:four\nfive\rdropped"}));
    server.Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server.Error(), "");
    auto data = Between(server.ReceivedLines(), "DATA", ".");
    ASSERT_GE(data.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(data.end() - 7, data.end()),
              (std::vector<std::string>{"one", "", "..three", "four", "five", "", "."}));
}

TEST(AgainstScriptedServer, ServerThatHangsUpIsReportedAndTheRunEnds) {
    ScriptedSmtpServer server;
    server.Script().Greet("421 4.3.2 Shutting down").Close();
    server.Start();
    RunResult r = RunKorvex(Args(server, {"/SUBJECT:s", "/BODYT:b"}));
    server.Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    auto lines = ConsoleLines(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "EIdSMTPReplyError Shutting down"), lines.end()) << r.out;
    // After a 421 the server is gone: no QUIT is sent.
    EXPECT_EQ(server.Received(), "");
}

}  // namespace
