// The STARTTLS step of a submission session, with transports that only
// pretend to encrypt: required TLS that is missing or refused ends the
// session before AUTH or MAIL; after the handshake the capabilities are
// forgotten and EHLO comes first; a failed handshake is reported with the
// transport's reason and certificate facts, for STARTTLS and implicit TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message/TIdMessage.h"
#include "platform/TlsChannel.h"
#include "smtp/SubmissionLogin.h"
#include "support/PretendTls.h"

namespace {

const std::string kEhlo = "EHLO " + TIdSMTPBase::LocalHostName();
const int kPort = 587;

// Refuses every handshake the way the TLS step does: it closes the
// connection and raises EIdTLSHandshakeError with its reason and facts.
class RefusingTls final : public ChannelStep {
public:
    bool Encrypts() const override { return true; }
    std::unique_ptr<Channel> Wrap(std::unique_ptr<Channel> inner, const StepContext&) override {
        inner->Close();
        TlsInfo info;
        info.subject = "CN=wrong.example";
        info.names = {"wrong.example"};
        throw EIdTLSHandshakeError(TlsFailure::HostMismatch,
                                   "certificate is for wrong.example, not 127.0.0.1 (hostname mismatch)", info);
    }
};

// The memory peer with a refusing TLS step on top.
class RefusingTLSIOHandler : public MemoryIOHandler {
public:
    explicit RefusingTLSIOHandler(MemoryPeer& peer) : MemoryIOHandler(peer) {
        AddStep(std::make_shared<RefusingTls>());
    }
};

// The memory peer with a pretend TLS step on top.
class MemoryTls : public MemoryIOHandler {
public:
    explicit MemoryTls(MemoryPeer& peer) : MemoryIOHandler(peer) {}
    std::shared_ptr<PretendTls> pretend = PretendTls::On(*this);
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
        MemoryTls tls(server);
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
    MemoryTls tls(server);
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
    EXPECT_EQ(tls.pretend->events, (std::vector<std::string>{"handshake on the running chain"}));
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
    MemoryTls tls(server);
    tls.pretend->failHandshake = true;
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

}  // namespace
