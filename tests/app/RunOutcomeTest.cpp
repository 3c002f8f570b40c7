// What a run tells when it ends, run in-process on the peer held in memory:
// the report of each way a run can end (reply codes, enhanced codes, the
// failure and whether it is temporary, the error text), and an interruption
// at each point of the dialogue, recorded as the signal handler records it.
// Real signals against the built program: tests/e2e/InterruptionTest.cpp.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "platform/Interruption.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"
#include "support/ScratchDir.h"

namespace {

const std::vector<std::string> kSend = {"/SMTP:127.0.0.1",   "/PORT:25",   "/FROM:a@example.com",
                                        "/TO:b@example.org", "/SUBJECT:s", "/BODYT:b"};

struct Outcome {
    int status = -1;
    std::string out, err, report;
};

// The value of one top-level key of the report, as written (the report puts
// each key on a line of its own), without the comma after it.
std::string Key(const std::string& report, const std::string& key) {
    const std::string head = "\n  \"" + key + "\": ";
    const std::size_t at = report.find(head);
    if (at == std::string::npos) return "<no " + key + ">";
    const std::size_t start = at + head.size();
    std::string value = report.substr(start, report.find('\n', start) - start);
    if (!value.empty() && value.back() == ',') value.pop_back();
    return value;
}

// A step over the peer's channel that records an interruption once the
// client has sent `trigger`, as the handler of a signal arriving then would.
class InterruptAfter final : public ChannelStep {
public:
    InterruptAfter(MemoryPeer& peer, std::string trigger) : peer_(peer), trigger_(std::move(trigger)) {}

    std::unique_ptr<Channel> Wrap(std::unique_ptr<Channel> inner, const StepContext&) override {
        class Watch : public Channel {
        public:
            Watch(std::unique_ptr<Channel> inner, MemoryPeer& peer, const std::string& trigger)
                : inner_(std::move(inner)), peer_(peer), trigger_(trigger) {}
            void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) override {
                inner_->Send(pieces, count, timeoutMs);
                if (!trigger_.empty() && peer_.Received().find(trigger_) != std::string::npos) {
                    trigger_.clear();
                    interruption::Simulate(SIGTERM);
                }
            }
            long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override {
                return inner_->Receive(buffer, capacity, timeoutMs);
            }
            std::size_t Pending() const override { return inner_->Pending(); }
            void Close() override { inner_->Close(); }

        private:
            std::unique_ptr<Channel> inner_;
            MemoryPeer& peer_;
            std::string trigger_;
        };
        return std::make_unique<Watch>(std::move(inner), peer_, trigger_);
    }

private:
    MemoryPeer& peer_;
    std::string trigger_;
};

// The memory peer with the interruption step on top.
class InterruptingIOHandler : public MemoryIOHandler {
public:
    InterruptingIOHandler(MemoryPeer& peer, std::string trigger) : MemoryIOHandler(peer) {
        AddStep(std::make_shared<InterruptAfter>(peer, std::move(trigger)));
    }
};

class RunOutcome : public testing::Test {
protected:
    void TearDown() override { interruption::Reset(); }

    Outcome RunOn(TIdIOHandler* io, std::vector<std::string> words) {
        words.insert(words.begin(), "korvex");
        words.push_back("/REPORT:" + reportPath_);
        program::RunSeams seams;
        seams.transport = io;
        seams.replyTimeoutMs = 300;
        std::ostringstream out, err;
        Outcome o;
        o.status = program::RunProgram(words, out, err, seams);
        o.out = out.str();
        o.err = err.str();
        o.report = ReadFileBytes(reportPath_);
        return o;
    }

    ScratchDir dir_{"outcome"};
    std::string reportPath_ = dir_.Path("report.json");
};

const std::string kHelo = "HELO " + TIdSMTPBase::LocalHostName();
const std::string kMail = "MAIL FROM: <a@example.com>";
const std::string kRcpt = "RCPT TO:<b@example.org>";

// The greeting and hello, then the script of the case.
void Greet(MemoryPeer& peer) { peer.Script().Greet("220 ready").Expect(kHelo).Reply("250 hello"); }

// RSET, MAIL, RCPT and DATA answered with the replies given, in turn.
PeerScript& Envelope(MemoryPeer& peer, const char* reset, const char* mail, const char* rcpt, const char* data) {
    return peer.Script()
        .Expect("RSET")
        .Reply(reset)
        .Expect(kMail)
        .Reply(mail)
        .Expect(kRcpt)
        .Reply(rcpt)
        .Expect("DATA")
        .Reply(data);
}

TEST_F(RunOutcome, ReportTellsEachReplyAndWhatEndedTheRun) {
    struct Case {
        const char* name;
        std::function<void(MemoryPeer&)> script;
        int status;
        const char* recipient;  // the recipient's entry, or "" to skip
        const char* failure;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"replies without an enhanced code carry none of an earlier reply's",
         [](MemoryPeer& p) {
             Greet(p);
             Envelope(p, "250 2.0.0 reset", "250 2.1.0 sender ok", "250 recipient ok", "354 go ahead")
                 .ExpectData()
                 .Reply("250 queued")
                 .Expect("QUIT")
                 .Reply("221 bye");
         },
         0, R"("accepted": true, "reply": {"code": 250, "enhanced_code": null, "text": "recipient ok"})", "null",
         "null"},
        {"a refusal of the message: its code, permanent",
         [](MemoryPeer& p) {
             Greet(p);
             Envelope(p, "250 reset", "250 2.1.0 ok", "250 2.1.5 ok", "354 go")
                 .ExpectData()
                 .Reply("552-5.3.4 Message too big\r\n552 5.3.4 for this server")
                 .Expect("RSET")
                 .Reply("250 reset")
                 .Expect("QUIT")
                 .Reply("221 bye");
         },
         1, R"("accepted": true, "reply": {"code": 250, "enhanced_code": "2.1.5", "text": "ok"})",
         R"({"temporary": false, "reply": {"code": 552, "enhanced_code": "5.3.4", "text": "Message too big\u000afor this server"}})",
         R"("EIdSMTPReplyError Message too big\u000afor this server")"},
        {"a 421: temporary, and not mistaken for a 550",
         [](MemoryPeer& p) {
             Greet(p);
             p.Script().Expect("RSET").Reply("250 reset").Expect(kMail).Reply("421 4.3.2 Service shutting down");
         },
         1, "",
         R"({"temporary": true, "reply": {"code": 421, "enhanced_code": "4.3.2", "text": "Service shutting down"}})",
         R"("EIdSMTPReplyError Service shutting down")"},
        {"every recipient refused: the refusal's code, permanent",
         [](MemoryPeer& p) {
             Greet(p);
             p.Script()
                 .Expect("RSET")
                 .Reply("250 reset")
                 .Expect(kMail)
                 .Reply("250 ok")
                 .Expect(kRcpt)
                 .Reply("550 5.1.1 No such user")
                 .Expect("RSET")
                 .Reply("250 reset")
                 .Expect("QUIT")
                 .Reply("221 bye");
         },
         1, R"("accepted": false, "reply": {"code": 550, "enhanced_code": "5.1.1", "text": "No such user"})",
         R"({"temporary": false, "reply": {"code": 550, "enhanced_code": "5.1.1", "text": "No such user"}})",
         R"("EIdSMTPReplyError No such user")"},
        {"a server that stops answering: temporary, no reply",
         [](MemoryPeer& p) {
             Greet(p);
             p.Script().Expect("RSET").Reply("250 reset").Expect(kMail).Reply("250 ok").Expect(kRcpt);  // no reply
         },
         1, R"("accepted": false, "reply": null)", R"({"temporary": true, "reply": null})",
         R"("EIdReadTimeout Read timed out.")"},
        {"a refused connection: temporary", [](MemoryPeer& p) { p.FailConnect(); }, 1, "",
         R"({"temporary": true, "reply": null})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPeer peer;
        c.script(peer);
        MemoryIOHandler io(peer);
        const Outcome o = RunOn(&io, kSend);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(Key(o.report, "exit_status"), std::to_string(c.status));
        EXPECT_EQ(Key(o.report, "ended"), c.status == 0 ? "\"accepted\"" : "\"failed\"");
        EXPECT_EQ(Key(o.report, "interrupted"), "false");
        EXPECT_EQ(Key(o.report, "failure"), c.failure) << o.report;
        if (*c.error) {
            EXPECT_EQ(Key(o.report, "error"), c.error);
        }
        if (*c.recipient) {
            EXPECT_NE(o.report.find(R"({"address": "b@example.org", "list": "to", )" + std::string(c.recipient) + "}"),
                      std::string::npos)
                << o.report;
        }
        // No text of the report ends a line with CR (error strings did).
        EXPECT_EQ(o.report.find('\r'), std::string::npos);
        EXPECT_EQ(o.report.find("\\r"), std::string::npos);
    }
    // The reply to the final "." carries only its own (absent) code.
    MemoryPeer peer;
    Greet(peer);
    Envelope(peer, "250 2.0.0 reset", "250 2.1.0 ok", "250 2.1.5 ok", "354 go")
        .ExpectData()
        .Reply("250 queued as 7")
        .Expect("QUIT")
        .Reply("221 bye");
    MemoryIOHandler io(peer);
    const Outcome o = RunOn(&io, kSend);
    EXPECT_EQ(peer.Error(), "");
    EXPECT_EQ(Key(o.report, "data_reply"), R"({"code": 250, "enhanced_code": null, "text": "queued as 7"})");
}

TEST_F(RunOutcome, RunsThatSendNothingSayWhyInTheReport) {
    struct Case {
        std::vector<std::string> words;
        int status;
        const char* ended;
        const char* failure;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"/SMTP:127.0.0.1", "/FROM:a@example.com"},
         program::kExitBadCommand,
         "\"bad_command\"",
         R"({"temporary": false, "reply": null})",
         R"("You must specify TO email address(es) eg /TO:alice@example.org;bob@example.org")"},
        {{"/SMTP:127.0.0.1", "/PORT:25x", "/FROM:a@example.com", "/TO:b@example.org"},
         program::kExitBadCommand,
         "\"bad_command\"",
         R"({"temporary": false, "reply": null})",
         R"("The PORT switch must only have numbers specified")"},
        {{"/?"},
         program::kExitOk,
         "\"usage\"",
         "null",
         R"("You must specify an SMTP Server eg /SMTP:mail.example.com")"},
        {{"/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.org", "/SUBJECT:s", "/BODYT:b", "/DRYRUN"},
         program::kExitOk,
         "\"dry_run\"",
         "null",
         "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words.back());
        const Outcome o = RunOn(nullptr, c.words);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(Key(o.report, "ended"), c.ended);
        EXPECT_EQ(Key(o.report, "failure"), c.failure);
        EXPECT_EQ(Key(o.report, "error"), c.error) << o.report;
    }
}

// An interruption at each point: nothing more is sent (above all not the
// final "."), no QUIT, the status says so unless the message was accepted,
// and the report (replacing the previous run's) tells it.
TEST_F(RunOutcome, InterruptionStopsTheRunWhereItCame) {
    struct Case {
        const char* after;  // the client's bytes after which the signal comes
        int status;
        const char* ended;
        const char* line;  // the console line that says so, "" for none
        bool dataEnded;    // the server saw the final "."
    };
    const std::vector<Case> cases = {
        {"HELO", 143, "\"interrupted\"",
         "EInterrupted Interrupted by SIGTERM before the message was complete: it was not sent.", false},
        {"DATA\r\n", 143, "\"interrupted\"",
         "EInterrupted Interrupted by SIGTERM before the message was complete: it was not sent.", false},
        {"\r\n.\r\n", 143, "\"interrupted\"",
         "EInterrupted Interrupted by SIGTERM while waiting for the server's answer to the message: it may have been "
         "accepted.",
         true},
        {"QUIT", 0, "\"accepted\"", "Interrupted by SIGTERM after the message was accepted.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        interruption::Reset();
        const std::string previous = "{\"exit_status\": 0, \"from\": \"the previous run\"}\n";
        std::ofstream(reportPath_, std::ios::binary) << previous;
        MemoryPeer peer;
        Greet(peer);
        Envelope(peer, "250 reset", "250 ok", "250 ok", "354 go")
            .ExpectData()
            .Reply("250 queued")
            .Expect("QUIT")
            .Reply("221 bye");
        InterruptingIOHandler io(peer, c.after);
        const Outcome o = RunOn(&io, kSend);
        EXPECT_EQ(o.status, c.status);
        const bool dataEnded = peer.Received().find("\r\n.\r\n") != std::string::npos;
        EXPECT_EQ(dataEnded, c.dataEnded) << peer.Received();
        // Nothing after the line during which the interruption came.
        const std::string& received = peer.Received();
        const std::size_t at = received.find(c.after);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(received.find('\n', at + std::string(c.after).size() - 1) + 1, received.size()) << received;
        EXPECT_TRUE(peer.ClientClosed());
        EXPECT_NE(o.out.find("\r\n" + std::string(c.line) + "\r\n"), std::string::npos) << o.out;
        EXPECT_EQ(Key(o.report, "exit_status"), std::to_string(c.status));
        EXPECT_EQ(Key(o.report, "ended"), c.ended);
        EXPECT_EQ(Key(o.report, "interrupted"), "true");
        EXPECT_EQ(o.report.find("previous run"), std::string::npos);
    }
}

// A dry run into a file that is interrupted leaves neither the file nor its
// temporary ".part".
TEST_F(RunOutcome, InterruptedDryRunLeavesNoPartialFile) {
    const std::string eml = dir_.Path("out.eml");
    const std::string attachment = dir_.File("data.bin", std::string(3 << 20, 'x'));
    std::vector<std::string> words = {"/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.org", "/SUBJECT:s",
                                      "/BODYT:b",        "/FILE:" + attachment, "/DRYRUN:" + eml};
    // The interruption comes while the attachment is written.
    program::RunSeams seams;
    int statuses = 0;
    seams.adjustClient = [&statuses](TIdSMTP& smtp) {
        TIdStatusEvent print = smtp.OnStatus;
        smtp.OnStatus = [print, &statuses](TIdBaseComponent* s, TIdStatus st, const std::string& text) {
            if (text == "Encoding attachment") interruption::Simulate(SIGINT);
            ++statuses;
            if (print) print(s, st, text);
        };
    };
    words.insert(words.begin(), "korvex");
    words.push_back("/REPORT:" + reportPath_);
    std::ostringstream out, err;
    const int status = program::RunProgram(words, out, err, seams);
    EXPECT_EQ(status, 130);
    EXPECT_GT(statuses, 0);
    EXPECT_FALSE(std::filesystem::exists(eml));
    EXPECT_FALSE(std::filesystem::exists(eml + ".part"));
    EXPECT_NE(out.str().find("EInterrupted Interrupted by SIGINT: the dry run was not written.\r\n"), std::string::npos)
        << out.str();
    EXPECT_EQ(Key(ReadFileBytes(reportPath_), "ended"), "\"interrupted\"");
}

}  // namespace

namespace {

// The dry run says it is one, prints no line about connections, and shows
// MAIL FROM as the session the switches call for would send it: HELO and no
// parameters by default; EHLO with SIZE (the mail data's bytes) and, for
// 8-bit text, BODY=8BITMIME after /TLS or /USER.
TEST(DryRun, TellsTheTruthAboutItselfAndTheEnvelope) {
    struct Case {
        std::vector<std::string> words;
        std::string parameters;  // after MAIL FROM's address; "SIZE" stands for SIZE=<bytes>
    };
    const std::vector<Case> cases = {
        {{"/BODYT:plain"}, ""},
        {{"/BODYT:plain", "/TLS:STARTTLS"}, " SIZE"},
        {{"/BODYT:plain", "/USER:me@example.com"}, " SIZE"},
        {{"/BODYT:Gr\xC3\xBC\xC3\x9F"
          "e",
          "/PORT:465"},
         " SIZE BODY=8BITMIME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        std::vector<std::string> words = {"korvex",     "/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.org",
                                          "/SUBJECT:s", "/DRYRUN"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::ostringstream out, err;
        ASSERT_EQ(program::RunProgram(words, out, err), program::kExitOk) << err.str();
        EXPECT_EQ(err.str(),
                  "KORVEX ver 1.0, command-line e-mail sender\r\n\r\n"
                  "Dry run: nothing is sent to 127.0.0.1; the envelope and the mail data go to standard output.\r\n"
                  "Encoding text\r\n");
        const std::string dry = out.str();
        const std::string rcpt = "RCPT TO:<b@example.org>\r\n";
        const std::size_t dataAt = dry.find(rcpt);
        ASSERT_NE(dataAt, std::string::npos) << dry;
        const std::size_t dataBytes = dry.size() - (dataAt + rcpt.size()) - 3;  // without ".\r\n"
        std::string parameters = c.parameters;
        if (const std::size_t size = parameters.find("SIZE"); size != std::string::npos)
            parameters.replace(size, 4, "SIZE=" + std::to_string(dataBytes));
        EXPECT_EQ(dry.substr(0, dataAt), "MAIL FROM: <a@example.com>" + parameters + "\r\n") << dry;
        EXPECT_EQ(dry.substr(dry.size() - 5), "\r\n.\r\n");
    }
}

}  // namespace
