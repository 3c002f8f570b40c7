// A server that stops answering at any step of the dialogue cannot keep the
// client waiting: with ReadTimeout set, every wait for a reply ends with
// EIdReadTimeout "Read timed out." within the limit, and no QUIT follows
// (it would only start a second wait). Over real sockets and real time-outs;
// the same at every receive in memory is tests/app/FailEveryStepTest.cpp.
// The program's own limit is 10 minutes and no switch changes it, so these
// cells run here, on TIdSMTP as the program configures it (HELO, the
// failed-recipient handler letting the transaction go on), with a short
// ReadTimeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "platform/TransportErrors.h"
#include "smtp/TIdSMTP.h"
#include "support/ScriptedSmtpServer.h"

namespace {

enum Step { kGreeting, kHelo, kRset, kMail, kRcpt, kData, kEndOfData, kQuit };
const char* kNames[] = {"greeting", "HELO", "RSET", "MAIL FROM", "RCPT", "DATA", "end of data", "QUIT"};
const char* kNormal[] = {"220 ready", "250 hello",    "250 reset",    "250 sender ok",
                         "250 ok",    "354 go ahead", "250 accepted", "221 bye"};
constexpr int kTimeoutMs = 300;

TEST(StallTest, EveryStepEndsWithReadTimeout) {
    for (int stall = kGreeting; stall <= kQuit; ++stall) {
        SCOPED_TRACE(std::string("server silent at ") + kNames[stall]);
        ScriptedSmtpServer server;
        const std::string lines[] = {"",
                                     "HELO " + TIdSMTPBase::LocalHostName(),
                                     "RSET",
                                     "MAIL FROM: <sender@example.com>",
                                     "RCPT TO:<rcpt@example.org>",
                                     "DATA",
                                     "",
                                     "QUIT"};
        for (int k = kGreeting; k < stall; ++k) {
            if (k == kEndOfData)
                server.Script().ExpectData();
            else if (k != kGreeting)
                server.Script().Expect(lines[k]);
            server.Script().SendLine(kNormal[k]);
        }
        // From here on the server reads and records, and never answers.
        server.Start();

        TIdSMTP smtp;
        smtp.SetUseEhlo(false);
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        smtp.SetReadTimeout(kTimeoutMs);
        smtp.OnFailedRecipient = [](TIdBaseComponent*, const std::string&, const std::string&, const std::string&,
                                    bool& vContinue) { vContinue = true; };
        TIdMessage msg;
        msg.From().SetAddress("sender@example.com");
        msg.Recipients().SetListText("rcpt@example.org");
        msg.SetSubject("stall");
        msg.Body().Add("Hello");

        auto t0 = std::chrono::steady_clock::now();
        std::string caught;
        try {
            smtp.OpenConnection();
            smtp.Deliver(msg);
            if (smtp.IsConnected()) smtp.CloseConnection();
        } catch (const EIdReadTimeout& e) {
            caught = std::string(e.ClassName()) + " " + e.what();
        } catch (const Exception& e) {
            caught = std::string("unexpected ") + e.ClassName() + " " + e.what();
        }
        // After a failure the caller closes what is still open, as the program does.
        try {
            if (smtp.IsConnected()) smtp.CloseConnection();
        } catch (const EIdReadTimeout&) {
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(caught, "EIdReadTimeout Read timed out.");
        // The stalled wait and little else (a loose bound: a hang is the fault).
        EXPECT_LT(ms, 4 * kTimeoutMs + 1000) << "waited " << ms << " ms";
        EXPECT_FALSE(smtp.IsConnected());
        // A server that stopped answering gets no QUIT (the stalled one aside).
        server.Wait();
        const std::vector<std::string> sent = server.ReceivedLines();
        const long quits = std::count(sent.begin(), sent.end(), "QUIT");
        EXPECT_EQ(quits, stall == kQuit ? 1 : 0) << server.Received();
    }
}

}  // namespace
