// The TLS client over real sockets, against a Python TLS peer on loopback
// with throw-away certificates (tests/support/make_test_certs.sh). Expected
// certificate facts come from the openssl command, not from the code under test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/SocketChannel.h"
#include "platform/TlsChannel.h"
#include "platform/TlsIOHandler.h"

namespace {

const char* const kPython = "/usr/bin/python3";

std::string CertDir() {
    static const std::string dir = [] {
        std::string d = std::string(KORVEX_BINARY_DIR) + "/tls-test-certs";
        std::string cmd = "bash '" + std::string(KORVEX_SOURCE_DIR) + "/tests/support/make_test_certs.sh' '" + d + "'";
        if (std::system(cmd.c_str()) != 0) return std::string();
        return d;
    }();
    return dir;
}

std::string Cert(const std::string& name) { return CertDir() + "/" + name; }

std::string Capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// "AB:CD:..." as the openssl command prints it.
std::string OpensslSha256(const std::string& cert) {
    std::string line = Capture("openssl x509 -noout -fingerprint -sha256 -in '" + cert + "'");
    return line.substr(line.find('=') + 1);
}

// notAfter as "YYYY-MM-DD HH:MM:SS UTC", from "notAfter=Dec 13 09:09:19 2026 GMT".
std::string OpensslNotAfter(const std::string& cert) {
    std::string line = Capture("openssl x509 -noout -enddate -in '" + cert + "'");
    std::tm tm{};
    if (!::strptime(line.substr(line.find('=') + 1).c_str(), "%b %d %H:%M:%S %Y", &tm)) return "unparsed " + line;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// tests/support/tls_echo_server.py in one mode, for the life of the object.
class TlsPeer {
public:
    TlsPeer(const std::string& mode, const std::string& cert = {}, const std::string& key = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const std::string script = std::string(KORVEX_SOURCE_DIR) + "/tests/support/tls_echo_server.py";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (cert.empty())
                ::execl(kPython, "python3", script.c_str(), mode.c_str(), (char*)nullptr);
            else
                ::execl(kPython, "python3", script.c_str(), mode.c_str(), cert.c_str(), key.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        std::string line = ReadLine(20000);
        if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    }
    ~TlsPeer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    int Port() const { return port_; }

    // The next line the server printed ("" when none came within timeoutMs).
    std::string ReadLine(int timeoutMs) {
        for (;;) {
            std::size_t lf = out_.find('\n');
            if (lf != std::string::npos) {
                std::string line = out_.substr(0, lf);
                out_.erase(0, lf + 1);
                return line;
            }
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return {};
            char buf[256];
            ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) return {};
            out_.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::unique_ptr<Channel> Connect() {
        ConnectRequest request;
        request.host = "127.0.0.1";
        request.port = port_;
        request.connectTimeoutMs = 10000;
        return ConnectTcp(request, nullptr).channel;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    std::string out_;
};

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is missing";
        ASSERT_FALSE(CertDir().empty()) << "make_test_certs.sh failed";
    }

    static TlsOptions Trusting(const std::string& serverName) {
        TlsOptions o;
        o.serverName = serverName;
        o.trust = TlsTrust::CaFile(Cert("ca.crt"));
        o.timeoutMs = 10000;
        return o;
    }
};

void SendText(Channel& c, const std::string& text) {
    ConstBytes piece{text.data(), text.size()};
    c.Send(&piece, 1, 10000);
}

// Reads exactly n bytes (fails the test on close or time-out).
std::string ReceiveExactly(Channel& c, std::size_t n) {
    std::string got(n, '\0');
    std::size_t at = 0;
    while (at < n) {
        long long r = c.Receive(got.data() + at, n - at, 10000);
        if (r <= 0) {
            ADD_FAILURE() << "Receive returned " << r << " after " << at << " of " << n << " bytes";
            got.resize(at);
            return got;
        }
        at += static_cast<std::size_t>(r);
    }
    return got;
}

}  // namespace

// A trusted certificate under each name it is valid for: the session works
// and its facts are those the openssl command reads from the certificate.
TEST_F(TlsTest, TrustedCertificateConnectsUnderEachOfItsNames) {
    TlsPeer peer("tls", Cert("server.crt"), Cert("server.key"));
    ASSERT_GT(peer.Port(), 0);
    struct Case {
        const char* name;
        const char* sni;  // what the server must see; "-": none (RFC 6066: no address literals)
    } const cases[] = {
        {"localhost", "localhost"},
        {"LOCALHOST", "LOCALHOST"},
        {"localhost.", "localhost"},
        {"127.0.0.1", "-"},
        {"::1", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsInfo info;
        std::unique_ptr<Channel> tls = StartTlsClient(peer.Connect(), Trusting(c.name), info);
        EXPECT_EQ(peer.ReadLine(10000), std::string("SNI ") + c.sni);
        EXPECT_TRUE(info.version == "TLSv1.3" || info.version == "TLSv1.2") << info.version;
        EXPECT_NE(info.cipher.find("GCM"), std::string::npos) << info.cipher;
        EXPECT_EQ(info.subject, "CN=localhost");
        EXPECT_EQ(info.issuer, "CN=KORVEX Test CA");
        EXPECT_EQ(info.sha256, OpensslSha256(Cert("server.crt")));
        EXPECT_EQ(info.notAfter, OpensslNotAfter(Cert("server.crt")));
        EXPECT_EQ(info.names, (std::vector<std::string>{"localhost", "127.0.0.1", "::1"}));
        SendText(*tls, "ping\r\n");
        EXPECT_EQ(ReceiveExactly(*tls, 6), "ping\r\n");
        tls->Close();
    }
}

// A wildcard certificate covers each single label in its place.
TEST_F(TlsTest, WildcardCoversOneWholeLabel) {
    TlsPeer peer("tls", Cert("wildcard.crt"), Cert("server.key"));
    ASSERT_GT(peer.Port(), 0);
    TlsInfo info;
    std::unique_ptr<Channel> tls = StartTlsClient(peer.Connect(), Trusting("mail.wild.example"), info);
    EXPECT_EQ(info.names, (std::vector<std::string>{"*.wild.example", "w*.part.example"}));
}

// Every refused certificate: the kind, the words a user can act on, and
// the certificate's facts kept in the exception.
TEST_F(TlsTest, RefusedCertificatesSayWhy) {
    struct Case {
        const char* cert;
        const char* key;
        const char* serverName;
        bool systemStore;  // no CA file: the system's anchors, which do not know the test CA
        TlsFailure kind;
        std::vector<std::string> words;
    };
    const std::string selfSha = OpensslSha256(Cert("self.crt"));
    const std::string expiredDate = OpensslNotAfter(Cert("expired.crt"));
    const Case cases[] = {
        {"wronghost.crt",
         "server.key",
         "localhost",
         false,
         TlsFailure::HostMismatch,
         {"valid for wrong.example", "not localhost"}},
        {"wronghost.crt",
         "server.key",
         "127.0.0.1",
         false,
         TlsFailure::HostMismatch,
         {"valid for wrong.example", "not 127.0.0.1"}},
        {"server.crt",
         "server.key",
         "other.localhost",
         false,
         TlsFailure::HostMismatch,
         {"localhost, 127.0.0.1, ::1", "not other.localhost"}},
        // A wildcard stands for one whole label: not two, not part of one.
        {"wildcard.crt",
         "server.key",
         "a.b.wild.example",
         false,
         TlsFailure::HostMismatch,
         {"*.wild.example, w*.part.example", "not a.b.wild.example"}},
        {"wildcard.crt", "server.key", "www.part.example", false, TlsFailure::HostMismatch, {"not www.part.example"}},
        {"expired.crt", "server.key", "localhost", false, TlsFailure::Expired, {"expired on " + expiredDate}},
        {"self.crt", "self.key", "localhost", false, TlsFailure::SelfSigned, {"self-signed", selfSha}},
        {"unknown.crt",
         "server.key",
         "localhost",
         false,
         TlsFailure::UnknownIssuer,
         {"issued by CN=KORVEX Other CA", "not a trusted authority"}},
        {"server.crt",
         "server.key",
         "localhost",
         true,
         TlsFailure::UnknownIssuer,
         {"issued by CN=KORVEX Test CA", "not a trusted authority"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " as " + c.serverName);
        TlsPeer peer("tls", Cert(c.cert), Cert(c.key));
        ASSERT_GT(peer.Port(), 0);
        TlsOptions options = Trusting(c.serverName);
        if (c.systemStore) options.trust = TlsTrust::SystemStore();
        TlsInfo info;
        try {
            StartTlsClient(peer.Connect(), options, info);
            ADD_FAILURE() << "the handshake succeeded";
        } catch (const EIdTLSHandshakeError& e) {
            EXPECT_EQ(e.Kind(), c.kind) << e.what();
            for (const std::string& w : c.words)
                EXPECT_NE(std::string(e.what()).find(w), std::string::npos) << e.what();
            EXPECT_EQ(e.Certificate().sha256, OpensslSha256(Cert(c.cert)));
            EXPECT_EQ(e.Certificate().notAfter, OpensslNotAfter(Cert(c.cert)));
        }
    }
}

// A pin trusts exactly one certificate, whatever its chain and names; any
// other certificate is refused with both fingerprints named.
TEST_F(TlsTest, PinTrustsExactlyThatCertificate) {
    const std::string selfSha = OpensslSha256(Cert("self.crt"));
    std::string bare = Lower(selfSha);
    bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());

    TlsPeer self("tls", Cert("self.crt"), Cert("self.key"));
    TlsPeer wrongHost("tls", Cert("wronghost.crt"), Cert("server.key"));
    TlsPeer server("tls", Cert("server.crt"), Cert("server.key"));
    ASSERT_GT(self.Port(), 0);
    ASSERT_GT(wrongHost.Port(), 0);
    ASSERT_GT(server.Port(), 0);

    for (const std::string& pin : {bare, selfSha}) {
        SCOPED_TRACE(pin);
        TlsOptions o;
        o.serverName = "mail.example.org";  // neither the name nor the chain counts
        o.trust = TlsTrust::Pin(pin);
        o.timeoutMs = 10000;
        TlsInfo info;
        std::unique_ptr<Channel> tls = StartTlsClient(self.Connect(), o, info);
        EXPECT_EQ(info.sha256, selfSha);
        SendText(*tls, "x");
        EXPECT_EQ(ReceiveExactly(*tls, 1), "x");
    }

    TlsOptions pinned;
    pinned.serverName = "localhost";
    pinned.trust = TlsTrust::Pin(bare);
    pinned.timeoutMs = 10000;
    // A certificate the CA vouches for is still not the pinned one.
    for (TlsPeer* peer : {&wrongHost, &server}) {
        TlsInfo info;
        try {
            StartTlsClient(peer->Connect(), pinned, info);
            ADD_FAILURE() << "a certificate other than the pinned one was accepted";
        } catch (const EIdTLSHandshakeError& e) {
            EXPECT_EQ(e.Kind(), TlsFailure::PinMismatch) << e.what();
            EXPECT_NE(std::string(e.what()).find(selfSha), std::string::npos) << e.what();
            EXPECT_FALSE(e.Certificate().sha256.empty());
            EXPECT_NE(std::string(e.what()).find(e.Certificate().sha256), std::string::npos) << e.what();
        }
    }
}

// Without checks, any certificate goes (and its facts are still reported).
TEST_F(TlsTest, InsecureAcceptsAnyCertificate) {
    for (const char* cert : {"self.crt", "expired.crt", "wronghost.crt"}) {
        SCOPED_TRACE(cert);
        TlsPeer peer("tls", Cert(cert), Cert(std::string(cert) == "self.crt" ? "self.key" : "server.key"));
        ASSERT_GT(peer.Port(), 0);
        TlsOptions o;
        o.serverName = "localhost";
        o.trust = TlsTrust::None();
        o.timeoutMs = 10000;
        TlsInfo info;
        std::unique_ptr<Channel> tls = StartTlsClient(peer.Connect(), o, info);
        EXPECT_EQ(info.sha256, OpensslSha256(Cert(cert)));
        SendText(*tls, "ok");
        EXPECT_EQ(ReceiveExactly(*tls, 2), "ok");
    }
}

// Peers that do not speak TLS at all.
TEST_F(TlsTest, PeersThatDoNotSpeakTls) {
    struct Case {
        const char* mode;
        int timeoutMs;
        TlsFailure kind;
        const char* words;
    } const cases[] = {
        {"plain", 10000, TlsFailure::NotTls, "plain text, not TLS (\"220 plain.example ESMTP\")"},
        {"close", 10000, TlsFailure::Closed, "during the TLS handshake"},
        {"silent", 300, TlsFailure::TimedOut, "in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TlsPeer peer(c.mode);
        ASSERT_GT(peer.Port(), 0);
        TlsOptions o = Trusting("localhost");
        o.timeoutMs = c.timeoutMs;
        TlsInfo info;
        try {
            StartTlsClient(peer.Connect(), o, info);
            ADD_FAILURE() << "the handshake succeeded";
        } catch (const EIdTLSHandshakeError& e) {
            EXPECT_EQ(e.Kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
            EXPECT_TRUE(e.Certificate().sha256.empty());
        }
    }
}

// Options that cannot work are refused before anything is sent.
TEST_F(TlsTest, BadOptionsAreNamed) {
    const std::string emptyFile = CertDir() + "/../tls-test-empty.pem";
    {
        FILE* f = std::fopen(emptyFile.c_str(), "w");
        if (f) std::fclose(f);
    }
    struct Case {
        TlsOptions options;
        const char* words;
    };
    auto with = [](auto change) {
        TlsOptions o = Trusting("localhost");
        change(o);
        return o;
    };
    const Case cases[] = {
        {with([](TlsOptions& o) { o.trust = TlsTrust::CaFile("/nonexistent/ca.pem"); }), "/nonexistent/ca.pem"},
        {with([&](TlsOptions& o) { o.trust = TlsTrust::CaFile(emptyFile); }), "holds no PEM certificate"},
        {with([&](TlsOptions& o) { o.trust = TlsTrust::CaFile(Cert("server.key")); }), "holds no PEM certificate"},
        {with([](TlsOptions& o) { o.trust = TlsTrust::Pin("abcd"); }), "not a SHA-256"},
        {with([](TlsOptions& o) { o.serverName.clear(); }), "no server name"},
    };
    TlsPeer peer("tls", Cert("server.crt"), Cert("server.key"));
    ASSERT_GT(peer.Port(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        TlsInfo info;
        try {
            StartTlsClient(peer.Connect(), c.options, info);
            ADD_FAILURE() << "accepted";
        } catch (const EIdTLSHandshakeError& e) {
            EXPECT_EQ(e.Kind(), TlsFailure::BadOptions) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
}

// Receive: data, a wait that runs out (bounded and "only look"), and the
// peer's close_notify as the end of the stream.
TEST_F(TlsTest, ReceiveReportsDataTimeOutAndClose) {
    TlsPeer peer("tls", Cert("server.crt"), Cert("server.key"));
    ASSERT_GT(peer.Port(), 0);
    TlsInfo info;
    std::unique_ptr<Channel> tls = StartTlsClient(peer.Connect(), Trusting("localhost"), info);
    char buf[64];
    EXPECT_EQ(tls->Receive(buf, sizeof buf, 0), Channel::kTimedOut);
    EXPECT_EQ(tls->Receive(buf, sizeof buf, 200), Channel::kTimedOut);
    SendText(*tls, "hello");
    EXPECT_EQ(ReceiveExactly(*tls, 5), "hello");
    // Several small pieces of one send arrive whole and in order.
    const std::string a = "MAIL FROM:<a@example.com>\r\n", b = "RCPT TO:<b@example.com>\r\n", d = "DATA\r\n";
    ConstBytes pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}, {d.data(), d.size()}};
    tls->Send(pieces, 3, 10000);
    EXPECT_EQ(ReceiveExactly(*tls, a.size() + b.size() + d.size()), a + b + d);
    EXPECT_GT(tls->LocalPort(), 0);
    tls->Close();
    tls->Close();  // safe to repeat
}

TEST_F(TlsTest, ReceiveSeesThePeersCloseAsEndOfStream) {
    TlsPeer peer("tls", Cert("server.crt"), Cert("server.key"));
    ASSERT_GT(peer.Port(), 0);
    // With close_notify, and a server that just drops the connection after
    // its last reply (common after 221): both are the end of the stream.
    for (const char* how : {"CLOSE", "DROP"}) {
        SCOPED_TRACE(how);
        TlsInfo info;
        std::unique_ptr<Channel> tls = StartTlsClient(peer.Connect(), Trusting("localhost"), info);
        SendText(*tls, how);
        char buf[16];
        EXPECT_EQ(tls->Receive(buf, sizeof buf, 10000), 0);
        tls->Close();
        EXPECT_THROW(SendText(*tls, "after close"), EIdException);
    }
}

// A peer that stops reading cannot hold a send for ever.
TEST_F(TlsTest, SendIsBoundedWhenThePeerStopsReading) {
    TlsPeer peer("tls", Cert("server.crt"), Cert("server.key"));
    ASSERT_GT(peer.Port(), 0);
    TlsInfo info;
    std::unique_ptr<Channel> tls = StartTlsClient(peer.Connect(), Trusting("localhost"), info);
    SendText(*tls, "STALL");
    // Far more than the socket buffers of both sides hold.
    const std::string block(1024 * 1024, 'x');
    ConstBytes piece{block.data(), block.size()};
    try {
        for (int i = 0; i < 256; ++i) tls->Send(&piece, 1, 300);
        ADD_FAILURE() << "256 MiB went to a peer that reads nothing";
    } catch (const EIdWriteTimeout& e) {
        EXPECT_STREQ(e.what(), "Write timed out.");
    }
    tls->Close();
}

// 5 MB each way in pieces that straddle TLS record boundaries (16 KiB) and
// the gathering threshold: every byte comes back in order.
TEST_F(TlsTest, LargeRoundTripKeepsEveryByte) {
    TlsPeer peer("tls", Cert("server.crt"), Cert("server.key"));
    ASSERT_GT(peer.Port(), 0);
    TlsInfo info;
    std::unique_ptr<Channel> tls = StartTlsClient(peer.Connect(), Trusting("127.0.0.1"), info);

    std::mt19937 rng(9);
    std::string data(5 * 1024 * 1024, '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    const std::size_t sizes[] = {1, 100, 16383, 16384, 16385, 65536 + 7, 3, 40000};
    std::size_t at = 0, turn = 0;
    while (at < data.size()) {
        // Alternate single sends with gathers of three pieces.
        std::size_t n1 = std::min(sizes[turn % 8], data.size() - at);
        std::size_t n2 = std::min(sizes[(turn + 3) % 8], data.size() - at - n1);
        std::size_t n3 = std::min(sizes[(turn + 5) % 8], data.size() - at - n1 - n2);
        ConstBytes pieces[] = {{data.data() + at, n1}, {data.data() + at + n1, n2}, {data.data() + at + n1 + n2, n3}};
        const std::size_t count = turn % 2 ? 3 : 1;
        const std::size_t sent = count == 3 ? n1 + n2 + n3 : n1;
        tls->Send(pieces, count, 10000);
        std::string back = ReceiveExactly(*tls, sent);
        ASSERT_TRUE(back == data.substr(at, sent)) << "bytes differ in the chunk at " << at;
        at += sent;
        ++turn;
    }
    EXPECT_EQ(at, data.size());
}

// STARTTLS through the TLS-capable transport: a clean go-ahead leads to an
// encrypted session; a go-ahead followed by an extra line is refused
// before the handshake, and nothing from before it is used.
TEST_F(TlsTest, TransportRefusesBytesReceivedBeforeTheHandshake) {
    for (const char* mode : {"starttls", "inject"}) {
        SCOPED_TRACE(mode);
        TlsPeer peer(mode, Cert("server.crt"), Cert("server.key"));
        ASSERT_GT(peer.Port(), 0);
        TlsIOHandler io;
        io.SetHost("127.0.0.1");
        io.SetPort(peer.Port());
        io.SetReadTimeout(10000);
        io.SetOptions(Trusting(""));  // the name checked is Host
        io.Open();
        EXPECT_EQ(io.ReadLn(), "220 ready");
        io.WriteLn("STARTTLS");
        EXPECT_EQ(io.ReadLn(), "220 go");
        if (std::string(mode) == "starttls") {
            io.SetPassThrough(false);
            EXPECT_TRUE(io.Encrypted());
            EXPECT_EQ(io.Info().sha256, OpensslSha256(Cert("server.crt")));
            io.WriteLn("EHLO again");
            EXPECT_EQ(io.ReadLn(), "EHLO again");
        } else {
            try {
                io.SetPassThrough(false);
                ADD_FAILURE() << "the handshake went ahead";
            } catch (const EIdTLSHandshakeError& e) {
                EXPECT_NE(std::string(e.what()).find("before the TLS handshake"), std::string::npos) << e.what();
            }
            EXPECT_FALSE(io.Opened());
            EXPECT_FALSE(io.Encrypted());
            EXPECT_EQ(peer.ReadLine(500), "");  // no handshake reached the server
        }
        io.Close();
    }
}

// Implicit TLS: the transport handshakes as it connects; the same failure
// reaches the caller with the connection closed.
TEST_F(TlsTest, TransportHandshakesAtConnectInImplicitMode) {
    TlsPeer good("tls", Cert("server.crt"), Cert("server.key"));
    TlsPeer wrong("tls", Cert("wronghost.crt"), Cert("server.key"));
    ASSERT_GT(good.Port(), 0);
    ASSERT_GT(wrong.Port(), 0);
    TlsIOHandler io;
    io.SetHost("localhost");
    io.SetPort(good.Port());
    io.SetReadTimeout(10000);
    TlsOptions o;
    o.trust = TlsTrust::CaFile(Cert("ca.crt"));
    io.SetOptions(o);
    io.SetPassThrough(false);
    io.Open();
    EXPECT_TRUE(io.Encrypted());
    EXPECT_EQ(good.ReadLine(10000), "SNI localhost");
    io.WriteLn("QUIT");
    EXPECT_EQ(io.ReadLn(), "QUIT");
    io.Close();

    io.SetPort(wrong.Port());
    try {
        io.Open();
        ADD_FAILURE() << "connected to a certificate for another host";
    } catch (const EIdTLSHandshakeError& e) {
        EXPECT_EQ(e.Kind(), TlsFailure::HostMismatch) << e.what();
    }
    EXPECT_FALSE(io.Opened());
}
