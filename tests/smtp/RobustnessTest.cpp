// Whatever the server sends, and wherever it closes, the client ends with
// an exception of its own kind: no crash, and no wait once the server has
// closed (the peer held in memory answers a wait it cannot serve with an
// instant time-out, and any such wait fails the test).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"

namespace {

// One whole send with the host form's settings, as the driver runs it.
std::string RunSend(MemoryPeer& server) {
    MemoryIOHandler io(server);
    TIdSMTP smtp;
    smtp.SetIOHandler(&io);
    smtp.SetReadTimeout(8000);
    smtp.SetUseEhlo(false);
    smtp.SetHost("127.0.0.1");
    TIdMessage m;
    m.From().SetAddress("s@example.com");
    m.Recipients().SetListText("r@example.com");
    m.Body().Add("text");
    std::string raised;
    try {
        smtp.OpenConnection();
        smtp.Deliver(m);
    } catch (const Exception& e) {
        raised = e.ClassName();
    }
    try {
        if (smtp.IsConnected()) smtp.CloseConnection();
    } catch (const Exception& e) {
        if (raised.empty()) raised = e.ClassName();
    }
    EXPECT_EQ(server.Stalls(), 0) << "the client waited after the server had closed";
    return raised;
}

TEST(Robustness, ServerClosingAtEveryByte) {
    const std::vector<std::string> replies = {"220 ready\r\n", "250 hello\r\n", "250 reset\r\n",  "250 ok\r\n",
                                              "250 ok\r\n",    "354 go\r\n",    "250 queued\r\n", "221 bye\r\n"};
    // The client line each reply answers (after the greeting; "" for the
    // message up to ".").
    const std::vector<std::string> lines = {"",
                                            "HELO " + TIdSMTPBase::LocalHostName(),
                                            "RSET",
                                            "MAIL FROM: <s@example.com>",
                                            "RCPT TO:<r@example.com>",
                                            "DATA",
                                            "",
                                            "QUIT"};
    std::size_t total = 0;
    for (const auto& r : replies) total += r.size();
    // Each reply arrives whole, or one byte per receive as a slow network
    // may hand it over.
    for (std::size_t chunk : {std::size_t(0), std::size_t(1)})
        for (std::size_t cut = 0; cut < total; ++cut) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut) + ", receive size " + std::to_string(chunk));
            MemoryPeer server;
            server.SetChunkSize(chunk);
            std::size_t left = cut;
            for (std::size_t i = 0; i < replies.size(); ++i) {
                if (i > 0) {
                    if (i == 6) {
                        server.Script().ExpectData();
                    } else {
                        server.Script().Expect(lines[i]);
                    }
                }
                if (left < replies[i].size()) {
                    server.Script().Send(replies[i].substr(0, left)).Close();
                    break;
                }
                server.Script().Send(replies[i]);
                left -= replies[i].size();
            }
            const std::string raised = RunSend(server);
            EXPECT_NE(raised, "") << "the send cannot succeed";
            EXPECT_NE(raised, "EIdReadTimeout") << "the client waited after the server had closed";
        }
}

TEST(Robustness, GarbageFromTheServer) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; ++round) {
        std::string junk;
        const int n = static_cast<int>(rng() % 3000);
        for (int i = 0; i < n; ++i) {
            const unsigned r = rng() % 10;
            junk += r == 0   ? '\n'
                    : r == 1 ? '\r'
                    : r < 4  ? static_cast<char>('0' + rng() % 10)
                             : static_cast<char>(rng() % 256);
        }
        MemoryPeer server;
        server.Script().Send(junk).Close();
        const std::string raised = RunSend(server);
        EXPECT_NE(raised, "") << round;
        EXPECT_NE(raised, "EIdReadTimeout") << round;
    }
}

TEST(Robustness, OverLongAndOddReplies) {
    const std::vector<std::string> greetings = {
        "220 " + std::string(100000, 'x') + "\r\n",                        // over-long line
        std::string(20000, '\n'),                                          // only blank lines
        "220-" + std::string(50, 'a') + "\r\n" + std::string(3000, '\0'),  // NULs, no end
        "2200 ready\r\n",                                                  // four-digit code
        "220-ok\r\n220-ok\r\n220x\r\n",                                    // odd 4th character continues
        "\xff\xfe\xfd\r\n",
    };
    for (const std::string& g : greetings) {
        MemoryPeer server;
        server.Script().Send(g).Close();
        const std::string raised = RunSend(server);
        EXPECT_NE(raised, "");
        EXPECT_NE(raised, "EIdReadTimeout");
    }
}

}  // namespace
