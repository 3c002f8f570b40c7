// STARTTLS and implicit TLS, with transports that only pretend to
// encrypt. The step of a submission session: required TLS that is missing
// or refused ends the session before AUTH or MAIL; after the handshake the
// capabilities are forgotten and EHLO comes first; a failed handshake is
// reported with the transport's reason and certificate facts. The client's
// own upgrade over the scripted loopback server (StartTLSTest): hello
// again after the upgrade, clear text when not offered, the failure table,
// implicit TLS from the connect.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "platform/TlsChannel.h"
#include "smtp/SubmissionLogin.h"
#include "smtp/connection/ConnectionErrors.h"
#include "support/FakeTLSIOHandler.h"
#include "support/ScriptedSmtpServer.h"

namespace {

const std::string kEhlo = "EHLO " + TIdSMTPBase::LocalHostName();
const int kPort = 587;

// Refuses every handshake the way the TLS transport does: it closes the
// connection and raises EIdTLSHandshakeError with its reason and facts.
class RefusingTLSIOHandler : public MemoryIOHandler {
public:
    using MemoryIOHandler::MemoryIOHandler;
    bool IsTLSCapable() const override { return true; }
    bool PassThrough() const override { return passThrough_; }
    void SetPassThrough(bool value) override {
        const bool wasPlain = passThrough_;
        passThrough_ = value;
        if (wasPlain && !value && Opened()) Refuse();
    }
    void Open() override {
        MemoryIOHandler::Open();
        if (!passThrough_) Refuse();
    }

private:
    void Refuse() {
        Close();
        TlsInfo info;
        info.subject = "CN=wrong.example";
        info.names = {"wrong.example"};
        throw EIdTLSHandshakeError(TlsFailure::HostMismatch,
                                   "certificate is for wrong.example, not 127.0.0.1 (hostname mismatch)", info);
    }
    bool passThrough_ = true;
};

class StartTlsStepTest : public ::testing::Test {
protected:
    void Configure(TIdIOHandler& io, TIdUseTLS use) {
        smtp.SetIOHandler(&io);
        smtp.SetUseTLS(use);
        smtp.SetReadTimeout(5000);
        smtp.OnTrace = [this](bool fromClient, const std::string& l) {
            trace.push_back((fromClient ? "C: " : "S: ") + l);
        };
        LoginSettings login;
        login.user = "user";
        login.secret = "pw";
        ConfigureLogin(smtp, login);
        message.From().SetAddress("from@example.com");
        message.Recipients().SetListText("to@example.com");
        message.Body().Add("hi");
    }
    void Connect() {
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(kPort);
    }
    MemoryPeer server;
    TIdSMTP smtp;
    TIdMessage message;
    std::vector<std::string> trace;
};

TEST_F(StartTlsStepTest, RequiredTlsMissingOrRefusedEndsBeforeAuthOrMail) {
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "refused" : "missing");
        MemoryPeer server;
        MemoryFakeTLSIOHandler tls(server);
        TIdSMTP smtp;
        smtp.SetIOHandler(&tls);
        smtp.SetUseTLS(TIdUseTLS::utUseRequireTLS);
        smtp.SetReadTimeout(5000);
        ConfigureLogin(smtp, LoginSettings{"AUTO", "user", "pw", false, "", 0});
        // AUTH is offered in clear: a stripped STARTTLS must not lead to it.
        server.SendLine("220 ready")
            .Answer("250-mx")
            .SendLine("250-AUTH PLAIN LOGIN")
            .SendLine(offered ? "250 STARTTLS" : "250 SIZE 1000");
        if (offered) server.Answer("454 4.7.0 TLS not available");
        server.Answer("221 bye");
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
        TIdMessage message;
        message.From().SetAddress("from@example.com");
        message.Recipients().SetListText("to@example.com");
        EXPECT_THROW(smtp.Deliver(message), EIdTLSClientTLSNotAvailable);
        EXPECT_FALSE(smtp.IsConnected());
        const std::vector<std::string> expected =
            offered ? std::vector<std::string>{kEhlo, "STARTTLS", "QUIT"} : std::vector<std::string>{kEhlo, "QUIT"};
        EXPECT_EQ(server.ReceivedLines(), expected);
    }
}

TEST_F(StartTlsStepTest, AfterTheHandshakeCapabilitiesAreForgottenAndEhloComesFirst) {
    MemoryFakeTLSIOHandler tls(server);
    Configure(tls, TIdUseTLS::utUseRequireTLS);
    // Before TLS the server offers PIPELINING and no usable AUTH; after TLS
    // it answers 503 to anything but EHLO, then offers PLAIN only.
    server.SendLine("220 ready")
        .Answer("250-mx")
        .SendLine("250-PIPELINING")
        .SendLine("250-AUTH GSSAPI")
        .SendLine("250 STARTTLS")
        .Answer("220 go ahead")
        .Answer("250-mx again")
        .SendLine("250 AUTH PLAIN")
        .Answer("235 ok")
        .Answer("250 reset")
        .Answer("250 sender")
        .Answer("250 rcpt")
        .Answer("354 go")
        .ReadData()
        .SendLine("250 queued")
        .Answer("221 bye");
    Connect();
    smtp.OpenConnection();
    smtp.Deliver(message);
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(server.Stalls(), 0);
    EXPECT_EQ(tls.events, (std::vector<std::string>{"plain", "plain", "encrypted", "handshake"}));
    const std::vector<std::string> lines = server.ReceivedLines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], kEhlo);
    EXPECT_EQ(lines[1], "STARTTLS");
    EXPECT_EQ(lines[2], kEhlo);  // the first command over TLS
    EXPECT_EQ(lines[3].rfind("AUTH PLAIN ", 0), 0u);
    // PIPELINING was forgotten: one command at a time (each answered in turn).
    EXPECT_EQ(lines[4], "RSET");
    EXPECT_EQ(lines[5], "MAIL FROM: <from@example.com>");
    // The trace goes on after STARTTLS.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "S: 250 AUTH PLAIN"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "C: AUTH PLAIN <redacted, 12 bytes>"), trace.end());
}

TEST_F(StartTlsStepTest, AFailedStartTlsHandshakeKeepsTheTransportsReason) {
    RefusingTLSIOHandler io(server);
    Configure(io, TIdUseTLS::utUseRequireTLS);
    server.SendLine("220 ready").Answer("250-mx").SendLine("250 STARTTLS").Answer("220 go ahead");
    Connect();
    smtp.OpenConnection();
    try {
        smtp.Deliver(message);
        FAIL() << "no error";
    } catch (const EIdTLSClientTLSHandShakeFailed& e) {
        EXPECT_EQ(e.Message(), "TLS to 127.0.0.1:" + std::to_string(kPort) +
                                   " failed: certificate is for wrong.example, not 127.0.0.1 (hostname mismatch)");
        EXPECT_EQ(e.Kind(), TlsFailure::HostMismatch);
        EXPECT_EQ(e.Certificate().names, (std::vector<std::string>{"wrong.example"}));
        EXPECT_EQ(e.Certificate().subject, "CN=wrong.example");
    }
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_EQ(server.ReceivedLines(), (std::vector<std::string>{kEhlo, "STARTTLS"}));
}

TEST_F(StartTlsStepTest, AFailedImplicitHandshakeIsTheSameError) {
    RefusingTLSIOHandler io(server);
    Configure(io, TIdUseTLS::utUseImplicitTLS);
    server.SendLine("220 ready");
    Connect();
    try {
        smtp.OpenConnection();
        FAIL() << "no error";
    } catch (const EIdTLSClientTLSHandShakeFailed& e) {
        EXPECT_EQ(e.Message(), "TLS to 127.0.0.1:" + std::to_string(kPort) +
                                   " failed: certificate is for wrong.example, not 127.0.0.1 (hostname mismatch)");
        EXPECT_EQ(e.Kind(), TlsFailure::HostMismatch);
        EXPECT_EQ(e.Certificate().names, (std::vector<std::string>{"wrong.example"}));
    }
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_EQ(server.Received(), "");
}

TEST_F(StartTlsStepTest, AnyOtherHandshakeFailureKeepsTheOldWordsAndNoKind) {
    MemoryFakeTLSIOHandler tls(server);
    tls.failHandshake = true;
    Configure(tls, TIdUseTLS::utUseRequireTLS);
    server.SendLine("220 ready").Answer("250-mx").SendLine("250 STARTTLS").Answer("220 go ahead").Answer("221 bye");
    Connect();
    smtp.OpenConnection();
    try {
        smtp.LogIn();
        FAIL() << "no error";
    } catch (const EIdTLSClientTLSHandShakeFailed& e) {
        EXPECT_EQ(e.Message(), "SSL is not available on this server.");
        EXPECT_FALSE(e.Kind().has_value());
    }
}

// STARTTLS through the TLS-claiming transport, which runs over the
// loopback server.
class StartTLSTest : public ::testing::Test {
protected:
    StartTLSTest() {
        smtp.SetReadTimeout(5000);
        smtp.OnStatus = [this](TIdBaseComponent*, TIdStatus, const std::string& text) { status.push_back(text); };
        smtp.SetIOHandler(&tls);
        smtp.SetAuthType(TIdSMTPAuthenticationType::atNone);
    }
    void Open() {
        server.Start();
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        smtp.OpenConnection();
    }
    ScriptedSmtpServer server;
    TIdSMTP smtp;
    std::vector<std::string> status;
    void Greet(bool offered) {
        server.SendLine("220 ready").Answer("250-mx").SendLine(offered ? "250 STARTTLS" : "250 SIZE 10");
    }
    FakeTLSIOHandler tls;
};

TEST_F(StartTLSTest, UpgradesAndSaysHelloAgain) {
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    Greet(true);
    server.Answer("220 go ahead").Answer("250-mx").SendLine("250 AUTH LOGIN");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    EXPECT_EQ(tls.events, (std::vector<std::string>{"plain", "plain", "encrypted", "handshake"}));
    EXPECT_EQ(smtp.ServerCapabilities().Lines(), (std::vector<std::string>{"AUTH LOGIN"}));
    EXPECT_FALSE(tls.PassThrough());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\nSTARTTLS\r\n" + kEhlo + "\r\n");
}

TEST_F(StartTLSTest, NotOfferedWithoutHandlerGoesOnInClear) {
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    Greet(false);
    Open();
    EXPECT_TRUE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\n");
}

TEST_F(StartTLSTest, FailureTable) {
    struct Case {
        TIdUseTLS use;
        bool offered;
        const char* starttlsReply;  // null: not sent
        bool failHandshake;
        int handler;  // -1 none, 0 handler says stop, 1 handler says continue
        const char* error;
        const char* message;
    } cases[] = {
        {TIdUseTLS::utUseExplicitTLS, false, nullptr, false, 0, "EIdTLSClientTLSNotAvailable",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseExplicitTLS, false, nullptr, false, 1, nullptr, nullptr},
        {TIdUseTLS::utUseRequireTLS, false, nullptr, false, 1, "EIdTLSClientTLSNotAvailable",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseExplicitTLS, true, "454 TLS not available", false, -1, "EIdTLSClientTLSNotAvailable",
         "Start SSL negotiation command failed."},
        {TIdUseTLS::utUseExplicitTLS, true, "454 TLS not available", false, 0, "EIdTLSClientTLSNotAvailable",
         "Start SSL negotiation command failed."},
        {TIdUseTLS::utUseExplicitTLS, true, "454 TLS not available", false, 1, nullptr, nullptr},
        {TIdUseTLS::utUseRequireTLS, true, "454 TLS not available", false, 1, "EIdTLSClientTLSNotAvailable",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseExplicitTLS, true, "220 go", true, -1, "EIdTLSClientTLSHandShakeFailed",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseRequireTLS, true, "220 go", true, 1, "EIdTLSClientTLSHandShakeFailed",
         "SSL is not available on this server."},
        {TIdUseTLS::utUseExplicitTLS, true, "220 go", true, 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.starttlsReply ? c.starttlsReply : "not offered") + " handler " +
                     std::to_string(c.handler));
        ScriptedSmtpServer server;
        FakeTLSIOHandler tls;
        tls.failHandshake = c.failHandshake;
        TIdSMTP smtp;
        smtp.SetReadTimeout(5000);
        smtp.SetIOHandler(&tls);
        smtp.SetAuthType(TIdSMTPAuthenticationType::atNone);
        smtp.SetUseTLS(c.use);
        int fired = 0;
        if (c.handler >= 0) {
            auto h = [&](TIdBaseComponent*, bool& cont) {
                ++fired;
                cont = c.handler == 1;
            };
            smtp.OnTLSNotAvailable = h;
            smtp.OnTLSCommandRefused = h;
            smtp.OnTLSHandshakeError = h;
        }
        server.SendLine("220 ready").Answer("250-mx").SendLine(c.offered ? "250 STARTTLS" : "250 SIZE 10");
        if (c.starttlsReply) server.Answer(c.starttlsReply);
        if (c.starttlsReply && std::string(c.starttlsReply).rfind("220", 0) == 0 && !c.error)
            server.Answer("250 mx again");
        server.Answer("221 bye");
        server.Start();
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        smtp.OpenConnection();
        std::string raised, message;
        try {
            smtp.LogIn();
        } catch (const Exception& e) {
            raised = e.ClassName();
            message = e.Message();
        }
        if (c.error) {
            EXPECT_EQ(raised, c.error);
            EXPECT_EQ(message, c.message);
            EXPECT_FALSE(smtp.IsConnected());
            EXPECT_FALSE(smtp.Authenticated());
        } else {
            EXPECT_EQ(raised, "");
            EXPECT_TRUE(smtp.Authenticated());
            smtp.CloseConnection();
        }
        if (c.use == TIdUseTLS::utUseRequireTLS) {
            EXPECT_EQ(fired, 0);
        }
        std::string wire = server.Received();
        EXPECT_NE(wire.find("QUIT\r\n"), std::string::npos) << wire;  // every path says goodbye
        EXPECT_EQ(wire.find("STARTTLS") != std::string::npos, c.offered) << wire;
    }
}

TEST_F(StartTLSTest, ImplicitTLSEncryptsFromTheConnect) {
    smtp.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
    EXPECT_EQ(smtp.Port(), 465);
    server.SendLine("220 ready").Answer("250-mx").SendLine("250 STARTTLS");
    Open();
    EXPECT_EQ(tls.events, (std::vector<std::string>{"encrypted", "handshake"}));
    EXPECT_TRUE(smtp.LogIn());  // already encrypted: no STARTTLS
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\n");
}

TEST_F(StartTLSTest, NoTLSValueLeavesACapableTransportPlain) {
    Greet(true);
    Open();
    EXPECT_EQ(tls.events, (std::vector<std::string>{"plain"}));
    EXPECT_TRUE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Received(), kEhlo + "\r\n");
}

}  // namespace
