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
#include "smtp/SMTPTestFixture.h"
#include "smtp/SubmissionLogin.h"
#include "smtp/connection/ConnectionErrors.h"
#include "support/MemoryPeer.h"
#include "support/PretendTls.h"
#include "support/ScriptedSmtpServer.h"

namespace {

// The same hello line as smtptest::kEhlo, kept here as a file-level constant.
const std::string kEhlo = "EHLO " + TIdSMTPBase::LocalHostName();
const int kPort = 587;

// Refuses every handshake the way the TLS step does: it closes the
// connection and raises EIdTLSHandshakeError with its reason and facts.
class RefusingTls final : public ChannelStep {
public:
    // Reporting that it encrypts lets the client accept this handler for the TLS settings.
    bool Encrypts() const override { return true; }
    std::unique_ptr<Channel> Wrap(std::unique_ptr<Channel> inner, const StepContext&) override {
        // The inner channel is closed before the throw, so the client afterwards finds no
        // connection, just as after a real failed handshake.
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
    // Puts the refusing step on top of the chain to the memory peer.
    explicit RefusingTLSIOHandler(MemoryPeer& peer) : MemoryIOHandler(peer) {
        AddStep(std::make_shared<RefusingTls>());
    }
};

// The memory peer with a pretend TLS step on top.
class MemoryTls : public MemoryIOHandler {
public:
    explicit MemoryTls(MemoryPeer& peer) : MemoryIOHandler(peer) {}
    // Declared after the base is built, so On can add the pretend step to this handler. Tests use
    // the returned step to read events and set failHandshake.
    std::shared_ptr<PretendTls> pretend = PretendTls::On(*this);
};

class StartTlsStepTest : public ::testing::Test {
protected:
    // The handler must be set before SetUseTLS, because a TLS value without a transport that
    // encrypts raises.
    void Configure(TIdIOHandler& io, TIdUseTLS use) {
        smtp.SetIOHandler(&io);
        smtp.SetUseTLS(use);
        smtp.SetReadTimeout(5000);
        // Each traced line is prefixed with "C: " when the client sent it and "S: " when the
        // server did.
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
    // Only sets the address and port 587; each test calls OpenConnection itself.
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
    // Two passes with TLS required: STARTTLS missing from the EHLO reply, or offered and refused
    // with 454.
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "refused" : "missing");
        MemoryPeer server;
        // These locals shadow the fixture's server and smtp, so each pass starts fresh.
        MemoryTls tls(server);
        TIdSMTP smtp;
        smtp.SetIOHandler(&tls);
        smtp.SetUseTLS(TIdUseTLS::utUseRequireTLS);
        smtp.SetReadTimeout(5000);
        ConfigureLogin(smtp, LoginSettings{"AUTO", "user", "pw", false, "", 0});
        // AUTH is offered in clear: a stripped STARTTLS must not lead to it.
        server.Script()
            .Greet("220 ready")
            .Expect(kEhlo)
            .Reply(std::string("250-mx\r\n250-AUTH PLAIN LOGIN\r\n") + (offered ? "250 STARTTLS" : "250 SIZE 1000"));
        // After the refusal the script accepts only QUIT, so any AUTH or MAIL sent after it would
        // show up in Error().
        if (offered) server.Script().Expect("STARTTLS").Reply("454 4.7.0 TLS not available");
        server.Script().Expect("QUIT").Reply("221 bye");
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
        TIdMessage message;
        message.From().SetAddress("from@example.com");
        message.Recipients().SetListText("to@example.com");
        // Delivery raises before any AUTH or MAIL and leaves the client disconnected.
        EXPECT_THROW(smtp.Deliver(message), EIdTLSClientTLSNotAvailable);
        EXPECT_FALSE(smtp.IsConnected());
        EXPECT_EQ(server.Error(), "");
    }
}

TEST_F(StartTlsStepTest, AfterTheHandshakeCapabilitiesAreForgottenAndEhloComesFirst) {
    MemoryTls tls(server);
    // The fixture's server and smtp are used here, with the pretend step in place.
    Configure(tls, TIdUseTLS::utUseRequireTLS);
    // Before TLS the server offers PIPELINING and no usable AUTH; after TLS
    // it answers 503 to anything but EHLO, then offers PLAIN only.
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250-PIPELINING\r\n250-AUTH GSSAPI\r\n250 STARTTLS")
        .Expect("STARTTLS")
        .Reply("220 go ahead")
        .Expect(kEhlo)  // the first command over TLS
        .Reply("250-mx again\r\n250 AUTH PLAIN")
        .Expect("AUTH PLAIN " + smtptest::B64(std::string("\0user\0pw", 8)))
        .Reply("235 ok")
        // PIPELINING was forgotten: one command at a time (each answered in turn).
        .Expect("RSET")
        .Reply("250 reset")
        .Expect("MAIL FROM: <from@example.com>")
        .Reply("250 sender")
        .Expect("RCPT TO:<to@example.com>")
        .Reply("250 rcpt")
        .Expect("DATA")
        .Reply("354 go")
        .ExpectData()
        .Reply("250 queued")
        .Expect("QUIT")
        .Reply("221 bye");
    Connect();
    smtp.OpenConnection();
    smtp.Deliver(message);
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
    // Zero stalls: every read the client made was already answered, with no waiting on the peer.
    EXPECT_EQ(server.Stalls(), 0);
    // The upgrade produces exactly one handshake, done on the already open connection.
    EXPECT_EQ(tls.pretend->events, (std::vector<std::string>{"handshake on the running chain"}));
    // The trace goes on after STARTTLS.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "S: 250 AUTH PLAIN"), trace.end());
    // The AUTH PLAIN payload "\0user\0pw" is 8 bytes, which base64 turns into 12 characters; the
    // trace shows only that count.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "C: AUTH PLAIN <redacted, 12 bytes>"), trace.end());
}

TEST_F(StartTlsStepTest, AFailedStartTlsHandshakeKeepsTheTransportsReason) {
    // The handshake fails with a host mismatch after the server has accepted STARTTLS.
    RefusingTLSIOHandler io(server);
    Configure(io, TIdUseTLS::utUseRequireTLS);
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 STARTTLS")
        .Expect("STARTTLS")
        .Reply("220 go ahead");
    Connect();
    smtp.OpenConnection();
    try {
        smtp.Deliver(message);
        FAIL() << "no error";
    } catch (const EIdTLSClientTLSHandShakeFailed& e) {
        // The message combines host, port and the transport's reason, and the failure kind and
        // certificate facts carry over from EIdTLSHandshakeError.
        EXPECT_EQ(e.Message(), "TLS to 127.0.0.1:" + std::to_string(kPort) +
                                   " failed: certificate is for wrong.example, not 127.0.0.1 (hostname mismatch)");
        EXPECT_EQ(e.Kind(), TlsFailure::HostMismatch);
        EXPECT_EQ(e.Certificate().names, (std::vector<std::string>{"wrong.example"}));
        EXPECT_EQ(e.Certificate().subject, "CN=wrong.example");
    }
    EXPECT_FALSE(smtp.IsConnected());
    // The client sends no QUIT after the failure, because the step has already closed the
    // connection.
    EXPECT_EQ(server.Error(), "");
}

TEST_F(StartTlsStepTest, AFailedImplicitHandshakeIsTheSameError) {
    RefusingTLSIOHandler io(server);
    // With implicit TLS the handshake happens at connect, so the same error comes from
    // OpenConnection.
    Configure(io, TIdUseTLS::utUseImplicitTLS);
    server.Script().Greet("220 ready");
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
    // Nothing reaches the server: the handshake fails before any SMTP line is written.
    EXPECT_EQ(server.Received(), "");
}

TEST_F(StartTlsStepTest, AnyOtherHandshakeFailureKeepsTheOldWordsAndNoKind) {
    MemoryTls tls(server);
    // The pretend step fails without a TlsFailure kind, which gives the generic message and an
    // empty Kind().
    tls.pretend->failHandshake = true;
    Configure(tls, TIdUseTLS::utUseRequireTLS);
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 STARTTLS")
        .Expect("STARTTLS")
        .Reply("220 go ahead");
    Connect();
    smtp.OpenConnection();
    try {
        // LogIn runs the STARTTLS step, and that is where the handshake fails.
        smtp.LogIn();
        FAIL() << "no error";
    } catch (const EIdTLSClientTLSHandShakeFailed& e) {
        EXPECT_EQ(e.Message(), "SSL is not available on this server.");
        EXPECT_FALSE(e.Kind().has_value());
    }
}

// STARTTLS through a transport whose chain is a TCP connection to the
// loopback server and a step that pretends to encrypt.
class StartTLSTest : public ::testing::Test {
protected:
    // The handler is set before any test picks a TLS value. atNone lets LogIn succeed without AUTH
    // once TLS is settled.
    StartTLSTest() {
        smtp.SetReadTimeout(5000);
        smtp.OnStatus = [this](TIdBaseComponent*, TIdStatus, const std::string& text) { status.push_back(text); };
        smtp.SetIOHandler(&tls);
        smtp.SetAuthType(TIdSMTPAuthenticationType::atNone);
    }
    // The server must be started before its port is read.
    void Open() {
        server.Start();
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        smtp.OpenConnection();
    }
    ScriptedSmtpServer server;
    TIdSMTP smtp;
    std::vector<std::string> status;
    // Scripts the greeting and an EHLO reply that either offers STARTTLS or does not.
    void Greet(bool offered) {
        server.Script()
            .Greet("220 ready")
            .Expect(kEhlo)
            .Reply(offered ? "250-mx\r\n250 STARTTLS" : "250-mx\r\n250 SIZE 10");
    }
    TIdIOHandler tls;
    // Initialised from tls, so it has to be declared after it.
    std::shared_ptr<PretendTls> pretend = PretendTls::On(tls);
};

TEST_F(StartTLSTest, UpgradesAndSaysHelloAgain) {
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    Greet(true);
    // After "220 go ahead" and the handshake, the client sends EHLO again.
    server.Script().Expect("STARTTLS").Reply("220 go ahead").Expect(kEhlo).Reply("250-mx\r\n250 AUTH LOGIN");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    EXPECT_EQ(pretend->events, (std::vector<std::string>{"handshake on the running chain"}));
    // The second EHLO reply replaces the first, so only AUTH LOGIN remains.
    EXPECT_EQ(smtp.ServerCapabilities().Lines(), (std::vector<std::string>{"AUTH LOGIN"}));
    // PassThrough false means the pretend step is now encrypting.
    EXPECT_FALSE(tls.PassThrough());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

TEST_F(StartTLSTest, NotOfferedWithoutHandlerGoesOnInClear) {
    smtp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    // With no handler for the missing STARTTLS, explicit TLS carries on in clear and LogIn
    // succeeds.
    Greet(false);
    Open();
    EXPECT_TRUE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

TEST_F(StartTLSTest, FailureTable) {
    struct Case {
        TIdUseTLS use;
        bool offered;
        // When null, the server sends no reply to STARTTLS.
        const char* starttlsReply;  // null: not sent
        bool failHandshake;
        // -1 installs no handler. 0 and 1 install one that sets cont to false or true.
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
        // A failed handshake has closed the connection (as a real TLS step
        // does): going on in clear finds no connection.
        {TIdUseTLS::utUseExplicitTLS, true, "220 go", true, 1, "EIdClosedSocket", "Socket is closed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.starttlsReply ? c.starttlsReply : "not offered") + " handler " +
                     std::to_string(c.handler));
        ScriptedSmtpServer server;
        TIdIOHandler tls;
        // The failure switch goes on this row's own pretend step.
        PretendTls::On(tls)->failHandshake = c.failHandshake;
        TIdSMTP smtp;
        smtp.SetReadTimeout(5000);
        smtp.SetIOHandler(&tls);
        smtp.SetAuthType(TIdSMTPAuthenticationType::atNone);
        smtp.SetUseTLS(c.use);
        int fired = 0;
        if (c.handler >= 0) {
            // One lambda serves all three events. It counts how often it fires and answers with
            // the row's choice.
            auto h = [&](TIdBaseComponent*, bool& cont) {
                ++fired;
                cont = c.handler == 1;
            };
            smtp.OnTLSNotAvailable = h;
            smtp.OnTLSCommandRefused = h;
            smtp.OnTLSHandshakeError = h;
        }
        server.Script()
            .Greet("220 ready")
            .Expect(kEhlo)
            .Reply(c.offered ? "250-mx\r\n250 STARTTLS" : "250-mx\r\n250 SIZE 10");
        if (c.starttlsReply) server.Script().Expect("STARTTLS").Reply(c.starttlsReply);
        // A second EHLO is scripted only when STARTTLS was accepted with 220 and no error is
        // expected.
        if (c.starttlsReply && std::string(c.starttlsReply).rfind("220", 0) == 0 && !c.error)
            server.Script().Expect(kEhlo).Reply("250 mx again");
        server.Script().Expect("QUIT").Reply("221 bye");
        server.Start();
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        smtp.OpenConnection();
        std::string raised, message, refusal;
        try {
            // LogIn runs the TLS step, so every row's outcome shows up here.
            smtp.LogIn();
        } catch (const EIdTLSClientTLSNotAvailable& e) {
            raised = e.ClassName();
            message = e.Message();
            refusal = e.Refusal();
        } catch (const Exception& e) {
            raised = e.ClassName();
            message = e.Message();
        }
        if (c.error) {
            EXPECT_EQ(raised, c.error);
            EXPECT_EQ(message, c.message);
            // A refusal carries the server's reply (kept before the QUIT
            // replaced it); STARTTLS not offered carries none.
            const bool refused = c.starttlsReply && std::string(c.starttlsReply).rfind("454", 0) == 0;
            EXPECT_EQ(refusal, refused ? c.starttlsReply : "");
            EXPECT_FALSE(smtp.IsConnected());
            EXPECT_FALSE(smtp.Authenticated());
        } else {
            EXPECT_EQ(raised, "");
            EXPECT_TRUE(smtp.Authenticated());
            smtp.CloseConnection();
        }
        // Required TLS never consults the handlers: fired stays 0 and the row fails even when the
        // handler says continue.
        if (c.use == TIdUseTLS::utUseRequireTLS) {
            EXPECT_EQ(fired, 0);
        }
        std::string wire = server.Received();
        // Every path with a connection left says goodbye.
        EXPECT_EQ(wire.find("QUIT\r\n") != std::string::npos, !c.failHandshake) << wire;
        // STARTTLS is sent only when the EHLO reply offers it.
        EXPECT_EQ(wire.find("STARTTLS") != std::string::npos, c.offered) << wire;
    }
}

TEST_F(StartTLSTest, ImplicitTLSEncryptsFromTheConnect) {
    smtp.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
    // Implicit TLS moves the default port to 465; Open then sets the loopback server's port.
    EXPECT_EQ(smtp.Port(), 465);
    server.Script().Greet("220 ready").Expect(kEhlo).Reply("250-mx\r\n250 STARTTLS");
    Open();
    // The only handshake happens at connect, not on an already running chain.
    EXPECT_EQ(pretend->events, (std::vector<std::string>{"handshake at connect"}));
    EXPECT_FALSE(tls.PassThrough());
    // The EHLO reply offers STARTTLS, but an encrypted connection does not send it.
    EXPECT_TRUE(smtp.LogIn());  // already encrypted: no STARTTLS
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

TEST_F(StartTLSTest, NoTLSValueLeavesACapableTransportPlain) {
    Greet(true);
    Open();
    // With the default utNoTLSSupport, an offered STARTTLS is ignored: no handshake takes place
    // and the step passes data through.
    EXPECT_TRUE(pretend->events.empty());
    EXPECT_TRUE(tls.PassThrough());
    EXPECT_TRUE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

}  // namespace
