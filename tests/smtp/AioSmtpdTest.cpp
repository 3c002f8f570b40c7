// The client against a real SMTP server (aiosmtpd on loopback): connect,
// greet, log in with AUTH LOGIN where offered, send, and say QUIT, with
// the status lines in order; the message arrives as sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"
#include "support/AioSmtpdSink.h"

namespace {

class AioSmtpdTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AioSmtpdSink::Available()) GTEST_SKIP() << "/usr/bin/python3 cannot import aiosmtpd";
    }
    void Prepare(TIdSMTP& smtp, int port) {
        smtp.SetReadTimeout(15000);  // a safety net only
        smtp.SetHost("localhost");
        smtp.SetPort(port);
        smtp.OnStatus = [this](TIdBaseComponent*, TIdStatus, const std::string& t) { status.push_back(t); };
        message.From().SetAddress("sender@example.com");
        message.Recipients().SetListText("rcpt@example.com");
        message.SetSubject("aiosmtpd check");
        message.Body().Add("First line");
        message.Body().Add(".leading dot");
    }
    std::vector<std::string> status;
    TIdMessage message;
};

TEST_F(AioSmtpdTest, HeloSendAndQuit) {
    AioSmtpdSink sink;
    ASSERT_TRUE(sink.Started()) << sink.StartError();
    TIdSMTP smtp;
    Prepare(smtp, sink.Port());
    smtp.SetUseEhlo(false);
    smtp.OpenConnection();
    smtp.Deliver(message);
    smtp.CloseConnection();
    EXPECT_EQ(status, (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                                "Connected.", "Encoding text", "Disconnecting.", "Disconnected."}));
    const std::string got = sink.Message(1);
    EXPECT_NE(got.find("Subject: aiosmtpd check\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\nFirst line\r\n.leading dot\r\n"), std::string::npos) << got;
    EXPECT_EQ(sink.Envelope(1), "MAIL FROM sender@example.com\nRCPT TO rcpt@example.com\n");
}

TEST_F(AioSmtpdTest, EhloAuthLoginSendAndQuit) {
    AioSmtpdSink sink("user", "pa55word");
    ASSERT_TRUE(sink.Started()) << sink.StartError();
    TIdSMTP smtp;
    Prepare(smtp, sink.Port());
    smtp.SetUsername("user");
    smtp.SetPassword("pa55word");
    smtp.OpenConnection();
    EXPECT_GE(smtp.ServerCapabilities().Count(), 1);
    smtp.Deliver(message);
    EXPECT_TRUE(smtp.Authenticated());
    smtp.CloseConnection();
    EXPECT_FALSE(smtp.Authenticated());
    EXPECT_EQ(status.back(), "Disconnected.");
    EXPECT_NE(sink.Message(1).find(".leading dot"), std::string::npos);
}

TEST_F(AioSmtpdTest, WrongPasswordIsRefused) {
    AioSmtpdSink sink("user", "pa55word");
    ASSERT_TRUE(sink.Started()) << sink.StartError();
    TIdSMTP smtp;
    Prepare(smtp, sink.Port());
    smtp.SetUsername("user");
    smtp.SetPassword("wrong");
    smtp.OpenConnection();
    try {
        smtp.Deliver(message);
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.ReplyNumber(), 535);
    }
    smtp.CloseConnection();
    EXPECT_EQ(sink.Message(1), "");
}

}  // namespace
