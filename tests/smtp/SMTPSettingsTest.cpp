// The client's settings: the ones that move together, the TLS values
// with a TLS-capable transport, what cannot change while connected, and
// Assign.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "smtp/SMTPTestFixture.h"
#include "smtp/TIdSMTP.h"
#include "smtp/connection/ConnectionErrors.h"
#include "support/MemoryPeer.h"
#include "support/PretendTls.h"

namespace {

using smtptest::SMTPTest;

// Default settings: port 25, EHLO and pipelining both on, authentication atDefault.
TEST(SMTPSettings, MoveTogether) {
    TIdSMTP smtp;
    EXPECT_EQ(smtp.Port(), 25);
    EXPECT_TRUE(smtp.UseEhlo());
    EXPECT_TRUE(smtp.PipeLine());
    EXPECT_EQ(smtp.AuthType(), TIdSMTPAuthenticationType::atDefault);

    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    // Turning EHLO off resets a SASL authentication type to atDefault, since SASL relies on what
    // EHLO announces.
    smtp.SetUseEhlo(false);
    EXPECT_EQ(smtp.AuthType(), TIdSMTPAuthenticationType::atDefault);
    EXPECT_TRUE(smtp.PipeLine());  // kept: HELO learns no extensions anyway
    // Turning pipelining on switches EHLO back on.
    smtp.SetPipeLine(true);
    EXPECT_TRUE(smtp.UseEhlo());

    try {
        // Without a transport that encrypts, any TLS value other than utNoTLSSupport raises, and
        // the setting stays utNoTLSSupport.
        smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
        FAIL();
    } catch (const EIdTLSClientSSLIOHandlerRequred& e) {
        EXPECT_EQ(e.Message(), "SSL IOHandler is required for this setting");
    }
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utNoTLSSupport);
}

TEST(SMTPSettings, TLSValuesWithATLSCapableTransport) {
    TIdIOHandler tls;
    // Marks the handler as able to encrypt, which the TLS settings below require.
    PretendTls::On(tls);
    TIdSMTP smtp;
    smtp.SetIOHandler(&tls);
    // Implicit TLS moves the default port from 25 to 465, and utNoTLSSupport moves it back. A port
    // set by hand, such as 587, is left alone.
    smtp.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
    EXPECT_EQ(smtp.Port(), 465);
    smtp.SetUseTLS(TIdUseTLS::utNoTLSSupport);
    EXPECT_EQ(smtp.Port(), 25);
    smtp.SetPort(587);
    smtp.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
    EXPECT_EQ(smtp.Port(), 587);

    smtp.SetUseEhlo(false);
    // Explicit TLS needs EHLO, so it turns EHLO on. Turning EHLO off afterwards drops TLS to
    // utNoTLSSupport and also turns pipelining off.
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    EXPECT_TRUE(smtp.UseEhlo());  // explicit TLS needs EHLO
    smtp.SetUseEhlo(false);
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utNoTLSSupport);
    EXPECT_FALSE(smtp.PipeLine());

    // A transport that cannot encrypt turns TLS off when installed.
    smtp.SetUseTLS(TIdUseTLS::utUseRequireTLS);
    TIdIOHandler plain;
    smtp.SetIOHandler(&plain);
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utNoTLSSupport);
    smtp.SetIOHandler(nullptr);

    // While loading a stored form the value is kept until Loaded().
    smtp.SetLoading(true);
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utUseExplicitTLS);
    smtp.Loaded();
    EXPECT_EQ(smtp.UseTLS(), TIdUseTLS::utNoTLSSupport);
}

TEST_F(SMTPTest, UseTLSCannotChangeWhileConnected) {
    smtp.SetUseEhlo(false);
    server.Script().Greet("220 ready").Expect(smtptest::kHelo).Reply("250 hello");
    Open();
    try {
        // Setting the value already in force (utNoTLSSupport is the default) still raises while
        // connected.
        smtp.SetUseTLS(TIdUseTLS::utNoTLSSupport);
        FAIL();
    } catch (const EIdTLSClientCanNotSetWhileConnected& e) {
        EXPECT_EQ(e.Message(), "This value can not be set while the client is connected.");
    }
    smtp.CloseConnection(false);
}

TEST(SMTPAssign, CopiesSettings) {
    TIdSMTP a, b;
    a.SetHost("mx.example");
    a.SetPort(2525);
    a.SetUsername("u");
    a.SetPassword("p");
    a.SetMailAgent("agent");
    a.SetHeloName("me");
    a.SetAuthType(TIdSMTPAuthenticationType::atNone);
    a.SetTag(7);
    a.OnStatus = [](TIdBaseComponent*, TIdStatus, const std::string&) {};
    // Assign copies host, port, credentials, mail agent, HELO name, authentication type, tag and
    // the OnStatus handler.
    b.Assign(a);
    EXPECT_EQ(b.Host(), "mx.example");
    EXPECT_EQ(b.Port(), 2525);
    EXPECT_EQ(b.Username(), "u");
    EXPECT_EQ(b.Password(), "p");
    EXPECT_EQ(b.MailAgent(), "agent");
    EXPECT_EQ(b.HeloName(), "me");
    EXPECT_EQ(b.AuthType(), TIdSMTPAuthenticationType::atNone);
    EXPECT_EQ(b.Tag(), 7);
    EXPECT_TRUE(static_cast<bool>(b.OnStatus));
}

}  // namespace
