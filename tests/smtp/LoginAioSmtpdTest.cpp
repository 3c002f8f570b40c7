// Every login mechanism against a real SMTP server (aiosmtpd on loopback,
// tests/support/aiosmtpd_peer.py): the right secret is accepted and the message
// sent; a wrong one is refused with the server's words (for the OAuth
// mechanisms after answering its error challenge); a token too long for
// the AUTH line (aiosmtpd refuses command lines past 512 bytes) still logs in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "smtp/SubmissionLogin.h"
#include "smtp/connection/ReplyErrors.h"
#include "support/AiosmtpdPeer.h"

namespace {

// AUTH offered without TLS, accepting alice@example.com with secret only.
AiosmtpdPeer::Options Server(const std::string& secret) {
    AiosmtpdPeer::Options o;
    o.user = "alice@example.com";
    o.secret = secret;
    o.authWithoutTls = true;
    return o;
}

// The event lines the server wrote after the first `from`.
std::vector<std::string> EventsSince(const AiosmtpdPeer& server, std::size_t from) {
    std::vector<std::string> all = server.Events();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines) {
        if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

struct Result {
    std::string error;
    std::string message;
    bool sent = false;
};

Result Send(int port, const std::string& mechanism, const std::string& secret) {
    TIdSMTP smtp;
    smtp.SetReadTimeout(15000);  // a safety net only
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(port);
    LoginSettings login;
    login.mechanism = mechanism;
    login.user = "alice@example.com";
    login.secret = secret;
    login.clearText = false;  // the test server allows AUTH in clear; the policy is tested elsewhere
    login.host = "127.0.0.1";
    login.port = port;
    ConfigureLogin(smtp, login);
    TIdMessage message;
    message.From().SetAddress("alice@example.com");
    message.Recipients().SetListText("bob@example.com");
    message.Body().Add("hello");
    Result r;
    try {
        smtp.OpenConnection();
        smtp.Deliver(message);
        r.sent = true;
    } catch (const Exception& e) {
        r.error = e.ClassName();
        r.message = e.Message();
    }
    if (smtp.IsConnected()) smtp.CloseConnection();
    return r;
}

TEST(LoginAioSmtpdTest, EveryMechanismWithTheRightAndAWrongSecret) {
    if (!AiosmtpdPeer::Available()) GTEST_SKIP() << "/usr/bin/python3 cannot import aiosmtpd";
    const std::string secret = "correct horse";
    AiosmtpdPeer sink(Server(secret));
    const std::string json = R"({"status": "401", "schemes": "bearer", "scope": "https://mail.example.net/"})";
    const struct Case {
        const char* mechanism;
        std::string wrongMessage;
    } cases[] = {
        {"AUTO", "Authentication credentials invalid\r\n"},
        {"PLAIN", "Authentication credentials invalid\r\n"},
        {"LOGIN", "Authentication credentials invalid\r\n"},
        {"CRAM-MD5", "Authentication credentials invalid\r\n"},
        {"XOAUTH2", "Authentication credentials invalid\r\nThe server reported: " + json + "\r\n"},
        {"OAUTHBEARER", "Authentication credentials invalid\r\nThe server reported: " + json + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mechanism);
        const std::string mechanism = c.mechanism;
        std::size_t seen = sink.Events().size();
        const Result ok = Send(sink.Port(), c.mechanism, secret);
        EXPECT_TRUE(ok.sent) << ok.error << " " << ok.message;
        if (mechanism != "AUTO") {
            EXPECT_TRUE(Has(EventsSince(sink, seen), "AUTH " + mechanism + " ok tls=0"));
        }
        seen = sink.Events().size();
        const Result bad = Send(sink.Port(), c.mechanism, "wrong");
        EXPECT_FALSE(bad.sent);
        EXPECT_EQ(bad.error, "EIdSMTPReplyError");
        EXPECT_EQ(bad.message, c.wrongMessage);
        if (mechanism == "XOAUTH2" || mechanism == "OAUTHBEARER") {
            // The client answered the error challenge as RFC 7628 3.2.2 asks.
            EXPECT_TRUE(Has(EventsSince(sink, seen), "AUTH " + mechanism + " fail tls=0 answer=right"));
        } else if (mechanism != "AUTO") {
            EXPECT_TRUE(Has(EventsSince(sink, seen), "AUTH " + mechanism + " fail tls=0"));
        }
    }
}

TEST(LoginAioSmtpdTest, ALongTokenLogsInAfterTheContinueReply) {
    if (!AiosmtpdPeer::Available()) GTEST_SKIP() << "/usr/bin/python3 cannot import aiosmtpd";
    std::string token;
    for (int i = 0; i < 600; ++i) token += "abcDEF123-_";  // 6600 bytes, about 8.9 KB once encoded
    AiosmtpdPeer sink(Server(token));
    for (const char* mechanism : {"XOAUTH2", "OAUTHBEARER", "PLAIN"}) {
        SCOPED_TRACE(mechanism);
        const Result r = Send(sink.Port(), mechanism, token);
        EXPECT_TRUE(r.sent) << r.error << " " << r.message;
    }
}

}  // namespace
