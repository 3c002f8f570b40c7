// The socket transport against a scripted loopback server: connect and
// status events, line writing and reading, buffered writing, time-outs,
// line length limit, the peer's close, and refused ports. Line splitting,
// which needs replies cut at chosen places, runs over a peer held in memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/TIdIOHandler.h"
#include "support/MemoryPeer.h"
#include "support/ScriptedSmtpServer.h"

namespace {

struct StatusLog {
    std::vector<std::string> texts;
    std::vector<TIdStatus> kinds;
    void Attach(TIdIOHandler& io) {
        io.OnStatus = [this](TIdBaseComponent*, TIdStatus s, const std::string& t) {
            kinds.push_back(s);
            texts.push_back(t);
        };
    }
};

void OpenTo(TIdIOHandler& io, int port, const std::string& host = "127.0.0.1") {
    io.SetHost(host);
    io.SetPort(port);
    io.Open();
}

TEST(TIdIOHandler, StatusEventsForNameAndLiteral) {
    {
        ScriptedSmtpServer server;
        server.Start();
        TIdIOHandler io;
        StatusLog log;
        log.Attach(io);
        OpenTo(io, server.Port(), "localhost");
        EXPECT_EQ(log.texts, (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1."}));
        EXPECT_EQ(io.PeerIP(), "127.0.0.1");
    }
    {
        ScriptedSmtpServer server;
        server.Start();
        TIdIOHandler io;
        StatusLog log;
        log.Attach(io);
        OpenTo(io, server.Port());
        EXPECT_EQ(log.texts, (std::vector<std::string>{"Connecting to 127.0.0.1."}));
        EXPECT_EQ(log.kinds, (std::vector<TIdStatus>{TIdStatus::hsConnecting}));
        EXPECT_TRUE(io.Opened());
        EXPECT_TRUE(io.Connected());
    }
}

TEST(TIdIOHandler, WritesLinesExactly) {
    ScriptedSmtpServer server;
    server.Start();
    TIdIOHandler io;
    OpenTo(io, server.Port());
    io.WriteLn("HELO x");
    io.WriteLn("");
    TStringList lines;
    lines.Add("a");
    lines.Add(".b");
    io.WriteLines(lines);
    io.Write(std::string("raw\0bytes", 9));
    io.Close();
    EXPECT_EQ(server.Received(), std::string("HELO x\r\n\r\na\r\n.b\r\nraw\0bytes", 26));
}

TEST(TIdIOHandler, BufferedWritingSendsEverythingInOrder) {
    ScriptedSmtpServer server;
    server.Start();
    TIdIOHandler io;
    OpenTo(io, server.Port());
    std::string big(3 * TIdIOHandler::kWriteBufferFlushSize + 17, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    std::string expected;
    io.WriteBufferOpen();
    EXPECT_TRUE(io.WriteBuffering());
    for (int i = 0; i < 1000; ++i) {
        io.WriteLn("line " + std::to_string(i));
        expected += "line " + std::to_string(i) + "\r\n";
    }
    io.WriteBytes(big.data(), big.size());  // larger than the flush size
    expected += big;
    io.Write("tail");
    expected += "tail";
    io.WriteBufferClose();
    EXPECT_FALSE(io.WriteBuffering());
    io.Close();
    EXPECT_EQ(server.Received(), expected);
}

TEST(TIdIOHandler, BufferScopeSendsWhenAnExceptionPasses) {
    ScriptedSmtpServer server;
    server.Start();
    TIdIOHandler io;
    OpenTo(io, server.Port());
    try {
        TIdIOHandler::WriteBufferScope scope(io);
        io.WriteLn("RSET");
        io.WriteLn("MAIL FROM: <a@b>");
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(io.WriteBuffering());
    io.Close();
    EXPECT_EQ(server.Received(), "RSET\r\nMAIL FROM: <a@b>\r\n");
}

TEST(TIdIOHandler, ReadLnSplitsAtLFAndRemovesOneCR) {
    // The bytes arrive whole, then in pieces of every size down to one byte
    // per receive, so that every line (and every CR LF) is split somewhere.
    const std::string bytes = "a\r\nb\nc\r\r\n\r\nsplit line\r\n";
    for (std::size_t piece = 0; piece <= bytes.size(); ++piece) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        MemoryPeer peer;
        peer.Send(bytes);
        peer.SetChunkSize(piece);
        MemoryIOHandler io(peer);
        OpenTo(io, 25);
        EXPECT_EQ(io.ReadLn(), "a");
        EXPECT_EQ(io.ReadLn(), "b");
        EXPECT_EQ(io.ReadLn(), "c\r");
        EXPECT_EQ(io.ReadLn(), "");
        EXPECT_FALSE(io.ReadLnTimedOut());
        EXPECT_EQ(io.ReadLn(), "split line");
    }
}

TEST(TIdIOHandler, ReadFlushesBufferedWritesFirst) {
    ScriptedSmtpServer server;
    server.Answer("250 got it");
    server.Start();
    TIdIOHandler io;
    io.SetReadTimeout(5000);
    OpenTo(io, server.Port());
    io.WriteBufferOpen();
    io.WriteLn("NOOP");
    // Without the flush the server would wait for the line and we for the
    // reply: the read would run out of time.
    EXPECT_EQ(io.ReadLn(), "250 got it");
    EXPECT_FALSE(io.ReadLnTimedOut());
}

TEST(TIdIOHandler, MaxLineLength) {
    ScriptedSmtpServer server;
    server.Send(std::string(16384, 'a') + "\r\n" + std::string(16385, 'b') + "\r\n");
    server.Start();
    TIdIOHandler io;
    OpenTo(io, server.Port());
    EXPECT_EQ(io.ReadLn().size(), 16384u);
    try {
        io.ReadLn();
        FAIL();
    } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        EXPECT_EQ(e.Message(), "Max line length exceeded.");
    }
}

TEST(TIdIOHandler, EndlessLineWithoutLFIsCutOff) {
    ScriptedSmtpServer server;
    server.Send(std::string(100000, 'z'));
    server.Start();
    TIdIOHandler io;
    OpenTo(io, server.Port());
    EXPECT_THROW(io.ReadLn(), EIdReadLnMaxLineLengthExceeded);
}

TEST(TIdIOHandler, ReadTimeoutReturnsAnEmptyTimedOutLine) {
    ScriptedSmtpServer server;  // says nothing until the client closes
    server.Start();
    TIdIOHandler io;
    io.SetReadTimeout(100);
    OpenTo(io, server.Port());
    EXPECT_EQ(io.ReadLn(), "");
    EXPECT_TRUE(io.ReadLnTimedOut());
    char b;
    EXPECT_THROW(io.ReadBytes(&b, 1), EIdReadTimeout);
}

TEST(TIdIOHandler, PeerCloseDuringReadReportsOnceAndRaises) {
    ScriptedSmtpServer server;
    server.Send("250 partial").Close();  // no line end before the close
    server.Start();
    TIdIOHandler io;
    StatusLog log;
    log.Attach(io);
    OpenTo(io, server.Port());
    log.texts.clear();
    try {
        io.ReadLn();
        FAIL();
    } catch (const EIdConnClosedGracefully& e) {
        EXPECT_STREQ(e.ClassName(), "EIdConnClosedGracefully");
        EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
    EXPECT_FALSE(io.Opened());
    EXPECT_FALSE(io.Connected());
    EXPECT_THROW(io.ReadLn(), EIdConnClosedGracefully);
    EXPECT_THROW(io.WriteLn("QUIT"), EIdConnClosedGracefully);
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Disconnected."}));
}

TEST(TIdIOHandler, ConnectedNoticesThePeersClose) {
    ScriptedSmtpServer server;
    server.SendLine("221 bye").Close();
    server.Start();
    TIdIOHandler io;
    StatusLog log;
    log.Attach(io);
    OpenTo(io, server.Port());
    EXPECT_EQ(io.ReadLn(), "221 bye");
    server.Wait();
    log.texts.clear();
    EXPECT_FALSE(io.Connected());
    EXPECT_FALSE(io.Connected());
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Disconnected."}));
}

TEST(TIdIOHandler, UnreadDataKeepsItConnected) {
    ScriptedSmtpServer server;
    server.SendLine("250 one").SendLine("250 two").Close();
    server.Start();
    TIdIOHandler io;
    OpenTo(io, server.Port());
    server.Wait();
    EXPECT_EQ(io.ReadLn(), "250 one");
    EXPECT_TRUE(io.Connected());
    EXPECT_EQ(io.ReadLn(), "250 two");
    EXPECT_FALSE(io.Connected());
}

TEST(TIdIOHandler, ConnectedNoticesTheCloseAfterReadBytesEmptiedAFullBuffer) {
    // 64 KiB is the receive buffer's first size: ReadBytes takes it whole
    // and leaves the read position at the very end of the buffer.
    const std::string block(64 * 1024, 'b');
    ScriptedSmtpServer server;
    server.Send(block).Close();
    server.Start();
    TIdIOHandler io;
    OpenTo(io, server.Port());
    server.Wait();
    std::string got(block.size(), '\0');
    io.ReadBytes(got.data(), got.size());
    EXPECT_EQ(got, block);
    EXPECT_FALSE(io.Connected());
    EXPECT_FALSE(io.Opened());
}

TEST(TIdIOHandler, PortsOutsideTheTCPRangeAreRefused) {
    for (int port : {0, -1, -65511, 65536, 65561, 1 << 20}) {
        TIdIOHandler io;
        StatusLog log;
        log.Attach(io);
        io.SetHost("127.0.0.1");
        io.SetPort(port);
        try {
            io.Open();
            ADD_FAILURE() << port;
        } catch (const EIdSocketError& e) {
            EXPECT_NE(e.Message().find(std::to_string(port)), std::string::npos) << e.Message();
        }
        EXPECT_TRUE(log.texts.empty()) << port;  // nothing resolved, nothing connected
        EXPECT_FALSE(io.Opened());
    }
}

TEST(TIdIOHandler, RefusedConnectCarriesTheSystemReason) {
    int port;
    {
        ScriptedSmtpServer closed;  // take a free port, then let it go
        port = closed.Port();
    }
    TIdIOHandler io;
    try {
        OpenTo(io, port);
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), ECONNREFUSED);
        EXPECT_NE(e.Message().find("Connection refused"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(io.Opened());
}

TEST(TIdIOHandler, UnknownHostIsASocketError) {
    // A label of 64 octets cannot be put in a DNS query (RFC 1035 2.3.4: 63
    // at most), so the resolver fails before it sends anything: the test
    // asks no name server, whatever the machine's network.
    const std::string host = std::string(64, 'n') + ".invalid";
    TIdIOHandler io;
    StatusLog log;
    log.Attach(io);
    io.SetHost(host);
    io.SetPort(25);
    EXPECT_THROW(io.Open(), EIdSocketError);
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Resolving hostname " + host + "."}));
}

TEST(TIdIOHandler, ConnectTimeout) {
    // A listener that never accepts, with its queue filled: further SYNs
    // are dropped, so the connect can only end by the time limit.
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    TIdIOHandler io;
    io.SetConnectTimeout(300);
    io.SetHost("127.0.0.1");
    io.SetPort(ntohs(a.sin_port));
    auto start = std::chrono::steady_clock::now();
    try {
        io.Open();
        // Some kernels still complete the handshake; nothing to check then.
        io.Close();
    } catch (const EIdConnectTimeout& e) {
        EXPECT_EQ(e.Message(), "Connect timed out.");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(io.Opened());
    }
    for (int f : fillers) ::close(f);
    ::close(lfd);
}

TEST(TIdIOHandler, BoundLocalAddressAndPort) {
    ScriptedSmtpServer server;
    server.Start();
    int local;
    {
        ScriptedSmtpServer probe;
        local = probe.Port();
    }
    TIdIOHandler io;
    io.SetBoundIP("127.0.0.1");
    io.SetBoundPort(local);
    OpenTo(io, server.Port());
    EXPECT_EQ(io.LocalPort(), local);
}

TEST(TIdIOHandler, IPv6WhenAsked) {
    int lfd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (lfd >= 0) ::close(lfd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ::listen(lfd, 1);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    TIdIOHandler io;
    StatusLog log;
    log.Attach(io);
    io.SetIPVersion(TIdIPVersion::Id_IPv6);
    OpenTo(io, ntohs(a.sin6_port), "::1");
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Connecting to ::1."}));
    io.Close();
    // The default family is IPv4: an IPv6 literal does not resolve there.
    TIdIOHandler v4;
    v4.SetHost("::1");
    v4.SetPort(ntohs(a.sin6_port));
    EXPECT_THROW(v4.Open(), EIdSocketError);
    ::close(lfd);
}

TEST(TIdIOHandler, WritingToAResetPeerRaisesAndDoesNotKillTheProcess) {
    ScriptedSmtpServer server;
    // The reset waits for a line from the client, so that it cannot race
    // with the connect itself (a reset during the connect fails the open).
    server.Read().Reset();
    server.Start();
    TIdIOHandler io;
    OpenTo(io, server.Port());
    io.WriteLn("HELLO");
    server.Wait();
    std::string chunk(65536, 'x');
    bool raised = false;
    for (int i = 0; i < 200 && !raised; ++i) {
        try {
            io.Write(chunk);
        } catch (const EIdSocketError&) {
            raised = true;
        }
    }
    EXPECT_TRUE(raised);  // and we are still alive: no SIGPIPE
}

TEST(TIdIOHandler, ClosedTransportRefusesIO) {
    TIdIOHandler io;
    EXPECT_FALSE(io.Connected());
    EXPECT_THROW(io.WriteLn("x"), EIdClosedSocket);
    EXPECT_THROW(io.ReadLn(), EIdClosedSocket);
    io.Close();  // harmless
    EXPECT_THROW(io.SetPassThrough(false), EIdSocketError);
    EXPECT_FALSE(io.IsTLSCapable());
    EXPECT_TRUE(io.PassThrough());
}

}  // namespace
