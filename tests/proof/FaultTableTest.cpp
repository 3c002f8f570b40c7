// Faults at every step of the dialogue. The scripted server (tests/support)
// plays a normal transaction for build/korvex, run as a child process exactly
// as a user runs it, and fails at one step: with a refusal, by closing the
// connection, or with a malformed reply (a bad code, an over-long line, a
// close in the middle of a multi-line reply). For every cell: the failure
// line the program prints, what it sends after the fault (RSET, QUIT or
// nothing), its exit status (0 accepted, 1 failed send), and that it ends on
// its own without a crash.
//
// A server that stops answering keeps the program waiting up to its read
// time-out, the 10 minutes RFC 5321 allows, which the command line cannot
// change. Those cells run at library level (StallTest.cpp) with the client's
// ReadTimeout set by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/ProcessRun.h"
#include "support/ScriptedSmtpServer.h"

namespace {

using process::RunKorvex;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) break;
        lines.push_back(text.substr(pos, e - pos));
        pos = e + 2;
    }
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// The dialogue's steps, in order.
enum Step { kGreeting, kHelo, kRset, kMail, kRcpt1, kRcpt2, kData, kEndOfData, kQuit, kSteps };
const char* kStepNames[] = {"greeting", "HELO", "RSET", "MAIL FROM", "RCPT 1", "RCPT 2", "DATA", "end of data", "QUIT"};
const char* kNormal[] = {"220 fault.example ready",
                         "250 hello",
                         "250 reset",
                         "250 sender ok",
                         "250 ok",
                         "250 ok",
                         "354 go ahead",
                         "250 accepted",
                         "221 bye"};

enum class Fault { kRefuse, kClose, kBadCode, kLongLine, kCutMultiline };
const char* FaultName(Fault f) {
    switch (f) {
        case Fault::kRefuse:
            return "refusal";
        case Fault::kClose:
            return "close";
        case Fault::kBadCode:
            return "bad code";
        case Fault::kLongLine:
            return "over-long line";
        case Fault::kCutMultiline:
            return "close inside a multi-line reply";
    }
    return "?";
}

// The client line the server expects before answering step s (none for the
// greeting; the whole mail data for the end of data).
void ReadClientPart(ScriptedSmtpServer& server, int s) {
    static const std::string kLines[] = {"",
                                         process::ProgramHeloLine(),
                                         "RSET",
                                         "MAIL FROM: <sender@example.com>",
                                         "RCPT TO:<one@example.org>",
                                         "RCPT TO:<two@example.org>",
                                         "DATA",
                                         "",
                                         "QUIT"};
    if (s == kEndOfData)
        server.Script().ExpectData();
    else if (s != kGreeting)
        server.Script().Expect(kLines[s]);
}

// The client's lines after a refusal, each answered as a server would.
void ExpectAfterRefusal(ScriptedSmtpServer& server, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) server.Script().Expect(line).Reply(line == "RSET" ? "250 reset" : "221 bye");
}

std::vector<std::string> Args(int port, const std::string& attach = std::string()) {
    std::vector<std::string> a = {"/SMTP:127.0.0.1",          "/PORT:" + std::to_string(port),
                                  "/FROM:sender@example.com", "/TO:one@example.org,two@example.org",
                                  "/SUBJECT:Fault table",     "/BODYT:Hello"};
    if (!attach.empty()) a.push_back("/ATTACH:" + attach);
    return a;
}

// What the client sends on its own after the server's fault (the server
// expects these lines and answers them); and what the run must show.
struct Expect {
    std::vector<std::string> after;  // client lines after the faulted step's line
    int status;
    std::string failureLine;           // exact stdout line; empty: see classPrefix
    std::string classPrefix;           // stdout holds a line starting with one of these ("|" separated)
    std::vector<std::string> console;  // the whole of stdout, line by line; empty: not checked
    std::string err;                   // standard error, exact, when console is checked
};

const std::string kBanner = "KORVEX ver 1.0, command-line e-mail sender";

// The console of a run up to the connection: banner, empty line, the
// connect's two status lines; then `rest`.
std::vector<std::string> Console(std::initializer_list<std::string> rest) {
    std::vector<std::string> lines = {kBanner, "", "Connecting to 127.0.0.1.", "Connected."};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// Index in the client's lines (HELO, RSET, MAIL, RCPT, RCPT, DATA, data
// lines, ".", QUIT) of the line that step s answers; 0 for the greeting;
// past the end when the client never sent it.
size_t FaultIndex(const std::vector<std::string>& sent, int s) {
    if (s == kGreeting) return 0;
    if (s <= kData) return static_cast<size_t>(s - 1) < sent.size() ? static_cast<size_t>(s - 1) : sent.size() + 1;
    size_t dot = 6;
    while (dot < sent.size() && sent[dot] != ".") ++dot;  // data lines that begin with "." are doubled
    if (dot >= sent.size()) return sent.size() + 1;
    if (s == kEndOfData) return dot;
    return dot + 1 < sent.size() ? dot + 1 : sent.size() + 1;
}

class FaultTable : public ::testing::Test {};

TEST_F(FaultTable, EveryStepEveryFault) {
    for (Fault fault : {Fault::kRefuse, Fault::kClose, Fault::kBadCode, Fault::kLongLine, Fault::kCutMultiline}) {
        for (int s = kGreeting; s < kSteps; ++s) {
            SCOPED_TRACE(std::string(FaultName(fault)) + " at " + kStepNames[s]);
            ScriptedSmtpServer server;
            // The steps before the fault go as normal.
            for (int k = kGreeting; k < s; ++k) {
                ReadClientPart(server, k);
                server.Script().SendLine(kNormal[k]);
            }
            ReadClientPart(server, s);
            Expect want;
            const bool accepted = s == kQuit;  // the message was accepted before the fault
            switch (fault) {
                case Fault::kRefuse: {
                    static const char* kRefusals[] = {
                        "554 no service",         "501 bad hello",          "500 no reset", "550 5.7.1 sender refused",
                        "550 5.1.1 no such user", "550 5.1.1 no such user", "554 no data",  "554 5.6.0 rejected",
                        "500 5.5.1 not now"};
                    server.Script().SendLine(kRefusals[s]);
                    std::string text = std::string(kRefusals[s]).substr(4);
                    if (text.rfind("5.", 0) == 0) text = text.substr(6);  // enhanced code removed
                    const std::string error = "EIdSMTPReplyError " + text;
                    switch (s) {
                        case kGreeting:
                        case kHelo:
                            // The connect fails: its error is printed after the close.
                            want = {{"QUIT"}, 1, error, "", Console({"Disconnecting.", "Disconnected.", error, ""}),
                                    ""};
                            break;
                        case kMail:
                            want = {{"QUIT"}, 1, error, "", Console({error, "", "Disconnecting.", "Disconnected."}),
                                    ""};
                            break;
                        case kRset:  // RSET accepts every code: the send goes on
                        case kRcpt1:
                        case kRcpt2: {  // a refused recipient is reported, the others get the mail
                            for (int k = s + 1; k < kSteps; ++k) {
                                ReadClientPart(server, k);
                                server.Script().SendLine(kNormal[k]);
                            }
                            want = {{}, 0, "", "", Console({"Encoding text", "Disconnecting.", "Disconnected."}), ""};
                            if (s != kRset) {
                                std::string who = s == kRcpt1 ? "one@example.org" : "two@example.org";
                                want.failureLine = "Failed Recipient: " + who + " (550) " + text;
                                want.console =
                                    Console({want.failureLine, "", "Encoding text", "Disconnecting.", "Disconnected."});
                            }
                            break;
                        }
                        case kData:
                            want = {{"RSET", "QUIT"},
                                    1,
                                    error,
                                    "",
                                    Console({error, "", "Disconnecting.", "Disconnected."}),
                                    ""};
                            break;
                        case kEndOfData:
                            want = {{"RSET", "QUIT"},
                                    1,
                                    error,
                                    "",
                                    Console({"Encoding text", error, "", "Disconnecting.", "Disconnected."}),
                                    ""};
                            break;
                        case kQuit:
                            // The message is out: a failing goodbye is reported on
                            // standard error, but a failure status would make a caller
                            // send it twice.
                            want = {{},
                                    0,
                                    "",
                                    "",
                                    Console({"Encoding text", "Disconnecting.", "Disconnected."}),
                                    "EIdSMTPReplyError: not now\r\n"};
                            break;
                    }
                    ExpectAfterRefusal(server, want.after);
                    break;
                }
                case Fault::kClose:
                    server.Script().Close();
                    want = {{},
                            accepted ? 0 : 1,
                            accepted ? "" : "EIdConnClosedGracefully Connection Closed Gracefully.",
                            "",
                            {},
                            ""};
                    break;
                case Fault::kBadCode:
                    // Not an SMTP reply: the engine raises; no RSET follows (only
                    // refusals are reset), QUIT does when the connection is up.
                    server.Script().SendLine("xyz what is this");
                    if (!accepted) server.Script().Expect("QUIT").Reply("221 bye");
                    want = {{}, accepted ? 0 : 1, "", accepted ? "" : "EIdException Reply Code is not valid: xyz", {},
                            ""};
                    break;
                case Fault::kLongLine:
                    server.Script().SendAndClose(std::string(20000, 'x') + "\r\n");
                    want = {
                        {}, accepted ? 0 : 1,
                        "", accepted ? "" : "EIdReadLnMaxLineLengthExceeded |EIdConnClosedGracefully |EIdSocketError ",
                        {}, ""};
                    break;
                case Fault::kCutMultiline:
                    server.Script().SendAndClose(std::string(kNormal[s]).substr(0, 3) + "-first line of two\r\n");
                    want = {{},
                            accepted ? 0 : 1,
                            accepted ? "" : "EIdConnClosedGracefully Connection Closed Gracefully.",
                            "",
                            {},
                            ""};
                    break;
            }
            server.Start();
            process::Result run = RunKorvex(Args(server.Port()));
            ASSERT_FALSE(run.timedOut) << "korvex did not end\n" << run.out;
            EXPECT_EQ(run.status, want.status) << run.out << run.err;
            std::vector<std::string> out = Lines(run.out);
            EXPECT_EQ(run.out.size(), run.out.empty() ? 0 : run.out.rfind("\r\n") + 2) << "console line without CR LF";
            if (!want.failureLine.empty()) {
                EXPECT_TRUE(Contains(out, want.failureLine)) << run.out;
            }
            if (!want.console.empty()) {
                EXPECT_EQ(out, want.console) << run.out;
                EXPECT_EQ(run.err, want.err);
            }
            if (!want.classPrefix.empty()) {
                bool found = false;
                size_t start = 0;
                while (start <= want.classPrefix.size()) {
                    size_t bar = want.classPrefix.find('|', start);
                    std::string prefix =
                        want.classPrefix.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
                    for (const auto& l : out) found = found || l.rfind(prefix, 0) == 0;
                    if (bar == std::string::npos) break;
                    start = bar + 1;
                }
                EXPECT_TRUE(found) << "expected a line starting with " << want.classPrefix << "\n" << run.out;
            }
            // What the client sent after the client line that the fault answered.
            std::vector<std::string> sent = server.ReceivedLines();
            size_t faultIndex = FaultIndex(sent, s);
            ASSERT_LE(faultIndex, sent.size()) << "the client never reached the faulted step: " << server.Received();
            std::vector<std::string> after(sent.begin() + static_cast<long>(faultIndex), sent.end());
            if (s != kGreeting) after.erase(after.begin());
            const std::vector<std::string> none, quit{"QUIT"};
            switch (fault) {
                case Fault::kRefuse:
                    if (s == kRset || s == kRcpt1 || s == kRcpt2) {
                        // The send goes on: the message goes out to the other
                        // recipient, the whole dialogue runs, then QUIT.
                        EXPECT_NE(std::find(sent.begin(), sent.end(), "DATA"), sent.end()) << server.Received();
                        EXPECT_NE(std::find(sent.begin(), sent.end(), "."), sent.end()) << server.Received();
                        EXPECT_EQ(server.Error(), "");
                        EXPECT_EQ(sent.back(), "QUIT") << server.Received();
                    } else {
                        EXPECT_EQ(server.Error(), "");  // want.after and nothing else
                    }
                    break;
                case Fault::kBadCode:
                    // QUIT follows while the connection is up (the end of data
                    // included: the server has left the data phase by then);
                    // nothing after an accepted message.
                    EXPECT_EQ(server.Error(), "");
                    break;
                case Fault::kClose:
                case Fault::kCutMultiline:
                    // The client has read the close: nothing more goes out.
                    EXPECT_EQ(after, none) << server.Received();
                    break;
                case Fault::kLongLine:
                    // The close may not have been seen yet: a QUIT may follow.
                    EXPECT_TRUE(after == none || (after == quit && !accepted)) << server.Received();
                    break;
            }
        }
    }
}

// Both recipients refused: RSET, the last refusal, QUIT; status 1.
TEST_F(FaultTable, EveryRecipientRefused) {
    ScriptedSmtpServer server;
    server.Script()
        .Greet("220 ready")
        .Expect(process::ProgramHeloLine())
        .Reply("250 hello")
        .Expect("RSET")
        .Reply("250 reset")
        .Expect("MAIL FROM: <sender@example.com>")
        .Reply("250 sender ok")
        .Expect("RCPT TO:<one@example.org>")
        .Reply("550 5.1.1 first unknown")
        .Expect("RCPT TO:<two@example.org>")
        .Reply("550 5.1.1 second unknown")
        .Expect("RSET")  // no DATA
        .Reply("250 reset")
        .Expect("QUIT")
        .Reply("221 bye");
    server.Start();
    process::Result run = RunKorvex(Args(server.Port()));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), Console({"Failed Recipient: one@example.org (550) first unknown", "",
                                       "Failed Recipient: two@example.org (550) second unknown", "",
                                       "EIdSMTPReplyError second unknown", "", "Disconnecting.", "Disconnected."}))
        << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(server.Error(), "");
}

// A failure inside the mail data (the attachment cannot be opened when it is
// written): nothing is sent after it, no QUIT, no final "."; the run ends at
// once with the failure line and status 1.
TEST_F(FaultTable, FailureInsideMailDataSendsNothingMore) {
    for (bool withBody : {true, false}) {
        SCOPED_TRACE(withBody ? "with body" : "without body");
        ScriptedSmtpServer server;
        server.Script()
            .Greet("220 ready")
            .Expect(process::ProgramHeloLine())
            .Reply("250 hello")
            .Expect("RSET")
            .Reply("250 reset")
            .Expect("MAIL FROM: <sender@example.com>")
            .Reply("250 sender ok")
            .Expect("RCPT TO:<one@example.org>")
            .Reply("250 ok")
            .Expect("RCPT TO:<two@example.org>")
            .Reply("250 ok")
            .Expect("DATA")
            .Reply("354 go ahead")
            .TakeTheRest();  // the message broken off: checked below
        server.Start();
        std::string missing = std::string(KORVEX_BINARY_DIR) + "/no-such-dir/missing.bin";
        std::vector<std::string> args = Args(server.Port(), missing);
        if (!withBody) args.erase(args.begin() + 5);
        auto t0 = std::chrono::steady_clock::now();
        process::Result run = RunKorvex(args);
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_FALSE(run.timedOut);
        EXPECT_LT(seconds, 5.0) << "the run waited for the server";
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> out = Lines(run.out);
        const std::string failure = "EFOpenError Cannot open file \"" + missing + "\". No such file or directory";
        if (withBody) {
            EXPECT_EQ(out,
                      Console({"Encoding text", "Encoding attachment", failure, "Disconnecting.", "Disconnected."}))
                << run.out;
        } else {
            ASSERT_GE(out.size(), 3u) << run.out;
            EXPECT_EQ(std::vector<std::string>(out.end() - 3, out.end()),
                      (std::vector<std::string>{failure, "Disconnecting.", "Disconnected."}));
        }
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(server.Error(), "");
        std::vector<std::string> sent = server.ReceivedLines();
        auto data = std::find(sent.begin(), sent.end(), "DATA");
        ASSERT_NE(data, sent.end());
        for (auto it = data + 1; it != sent.end(); ++it) {
            EXPECT_NE(*it, "QUIT");
            EXPECT_NE(*it, ".");
            EXPECT_NE(*it, "RSET");
        }
    }
}

}  // namespace
