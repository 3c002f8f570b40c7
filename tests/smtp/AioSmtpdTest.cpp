// The client against a real SMTP server (aiosmtpd on loopback): connect,
// greet, log in with AUTH LOGIN where offered, send, and say QUIT, with
// the status lines in order; the message arrives as sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"
#include "support/AiosmtpdPeer.h"

namespace {

// AUTH offered without TLS, accepting user with password only.
AiosmtpdPeer::Options Login(const std::string& user, const std::string& password) {
    AiosmtpdPeer::Options o;
    o.user = user;
    o.secret = password;
    // The AUTH tests below run on a plain connection, so the peer must offer AUTH there; the peer
    // then logs each attempt with "tls=0", which the tests look for.
    o.authWithoutTls = true;
    return o;
}

// Each test builds its own peer and client; Prepare must run before OpenConnection, since it sets
// the port and status hook and fills the shared message.
class AioSmtpdTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AiosmtpdPeer::Available()) GTEST_SKIP() << "/usr/bin/python3 cannot import aiosmtpd";
    }
    void Prepare(TIdSMTP& smtp, int port) {
        smtp.SetReadTimeout(15000);  // a safety net only
        smtp.SetHost("localhost");
        smtp.SetPort(port);
        // Every status text is appended in the order OnStatus fires, so the tests can compare the
        // whole sequence, not just membership.
        smtp.OnStatus = [this](TIdBaseComponent*, TIdStatus, const std::string& t) { status.push_back(t); };
        message.From().SetAddress("sender@example.com");
        message.Recipients().SetListText("rcpt@example.com");
        message.SetSubject("aiosmtpd check");
        message.Body().Add("First line");
        // A body line starting with "." must be dot-stuffed on the wire and unstuffed by the
        // server; the delivered text is checked for the single-dot line.
        message.Body().Add(".leading dot");
    }
    std::vector<std::string> status;
    TIdMessage message;
};

TEST_F(AioSmtpdTest, HeloSendAndQuit) {
    AiosmtpdPeer sink;
    TIdSMTP smtp;
    Prepare(smtp, sink.Port());
    smtp.SetUseEhlo(false);
    smtp.OpenConnection();
    smtp.Deliver(message);
    smtp.CloseConnection();
    // The list is exact: with HELO there is no login, and any extra, missing or reordered status
    // fails the test.
    EXPECT_EQ(status, (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                                "Connected.", "Encoding text", "Disconnecting.", "Disconnected."}));
    const std::vector<ReceivedMessage> got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].data.find("Subject: aiosmtpd check\r\n"), std::string::npos) << got[0].data;
    EXPECT_NE(got[0].data.find("\r\nFirst line\r\n.leading dot\r\n"), std::string::npos) << got[0].data;
    EXPECT_EQ(got[0].mailFrom, "sender@example.com");
    EXPECT_EQ(got[0].rcptTos, std::vector<std::string>{"rcpt@example.com"});
}

TEST_F(AioSmtpdTest, EhloAuthLoginSendAndQuit) {
    AiosmtpdPeer sink(Login("user", "pa55word"));
    TIdSMTP smtp;
    Prepare(smtp, sink.Port());
    smtp.SetUsername("user");
    smtp.SetPassword("pa55word");
    smtp.OpenConnection();
    // After EHLO the client holds the server's capability lines; at least one is expected.
    EXPECT_GE(smtp.ServerCapabilities().Count(), 1);
    smtp.Deliver(message);
    EXPECT_TRUE(smtp.Authenticated());
    // The peer's log records mechanism, outcome and TLS state, so this shows LOGIN was chosen and
    // accepted on the plain connection.
    EXPECT_TRUE(sink.Saw("AUTH LOGIN ok tls=0"));
    smtp.CloseConnection();
    // Closing the connection clears the authenticated state.
    EXPECT_FALSE(smtp.Authenticated());
    EXPECT_EQ(status.back(), "Disconnected.");
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_NE(sink.Messages()[0].data.find(".leading dot"), std::string::npos);
}

TEST_F(AioSmtpdTest, WrongPasswordIsRefused) {
    AiosmtpdPeer sink(Login("user", "pa55word"));
    TIdSMTP smtp;
    Prepare(smtp, sink.Port());
    smtp.SetUsername("user");
    smtp.SetPassword("wrong");
    smtp.OpenConnection();
    try {
        smtp.Deliver(message);
        // Reached only if Deliver returns normally, which a refused login must not allow.
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        // The server's 535 refusal surfaces as the reply error carrying that number.
        EXPECT_EQ(e.ReplyNumber(), 535);
    }
    EXPECT_TRUE(sink.Saw("AUTH LOGIN fail tls=0"));
    smtp.CloseConnection();
    // Nothing may be delivered once the login is refused.
    EXPECT_TRUE(sink.Messages().empty());
}

}  // namespace
