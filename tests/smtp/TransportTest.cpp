// The socket transport against a scripted loopback server: connect and
// status events, line writing and reading, buffered writing, time-outs,
// line length limit, the peer's close, and refused ports. Line splitting,
// which needs replies cut at chosen places, runs over a peer held in memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
        peer.Script().Send(bytes);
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
    server.Script().Expect("NOOP").Reply("250 got it");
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
    server.Script().Send(std::string(16384, 'a') + "\r\n" + std::string(16385, 'b') + "\r\n");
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
    server.Script().Send(std::string(100000, 'z'));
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
    server.Script().Send("250 partial").Close();  // no line end before the close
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
    server.Script().SendLine("221 bye").Close();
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
    server.Script().SendLine("250 one").SendLine("250 two").Close();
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
    server.Script().Send(block).Close();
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

// A listener on the IPv6 loopback, or -1 when the kernel has no IPv6.
int ListenOnIPv6Loopback(int& port) {
    int lfd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 4) != 0) {
        if (lfd >= 0) ::close(lfd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin6_port);
    return lfd;
}

// Every address of a name, as the resolver gives them, numeric.
std::vector<std::string> AddressesOf(const std::string& name) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* head = nullptr;
    std::vector<std::string> out;
    if (getaddrinfo(name.c_str(), "25", &hints, &head) != 0) return out;
    for (addrinfo* a = head; a; a = a->ai_next) {
        char buf[NI_MAXHOST] = {};
        if (getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
            out.push_back(buf);
    }
    freeaddrinfo(head);
    return out;
}

TEST(TIdIOHandler, IPv6LiteralsWithAndWithoutBracketsUnderEveryFamilySetting) {
    int port = 0;
    const int lfd = ListenOnIPv6Loopback(port);
    if (lfd < 0) GTEST_SKIP() << "the kernel offers no IPv6 loopback here";
    struct Case {
        const char* host;
        TIdIPVersion version;
    };
    for (const Case& c : {Case{"::1", TIdIPVersion::Id_IPv4}, Case{"[::1]", TIdIPVersion::Id_IPv4},
                          Case{"::1", TIdIPVersion::Id_IPv6}, Case{"[::1]", TIdIPVersion::Id_IPv6}}) {
        SCOPED_TRACE(c.host);
        TIdIOHandler io;
        StatusLog log;
        log.Attach(io);
        io.SetIPVersion(c.version);
        OpenTo(io, port, c.host);
        // A literal is not resolved: no "Resolving hostname" line.
        EXPECT_EQ(log.texts, (std::vector<std::string>{"Connecting to ::1."}));
        EXPECT_EQ(io.PeerIP(), "::1");
        EXPECT_GT(io.LocalPort(), 0);
        io.Close();
    }
    // IPv6 alone was asked for: an IPv4 literal has no address there.
    TIdIOHandler v6only;
    v6only.SetIPVersion(TIdIPVersion::Id_IPv6);
    v6only.SetHost("127.0.0.1");
    v6only.SetPort(port);
    EXPECT_THROW(v6only.Open(), EIdSocketError);
    ::close(lfd);
}

TEST(TIdIOHandler, ANameReachesTheServerOnWhicheverFamilyItListens) {
    // The name must resolve to both families for the case to mean anything.
    const char* names[] = {"localhost", "ip6-localhost", "localhost6"};
    std::string name;
    std::vector<std::string> addresses;
    for (const char* n : names) {
        addresses = AddressesOf(n);
        const bool v6 = std::find(addresses.begin(), addresses.end(), "::1") != addresses.end();
        const bool v4 = std::find(addresses.begin(), addresses.end(), "127.0.0.1") != addresses.end();
        if (v6 && v4) {
            name = n;
            break;
        }
    }
    int port = 0;
    const int lfd = ListenOnIPv6Loopback(port);
    if (lfd < 0) GTEST_SKIP() << "the kernel offers no IPv6 loopback here";
    if (name.empty()) {
        ::close(lfd);
        GTEST_SKIP() << "no name here resolves to both ::1 and 127.0.0.1 (see /etc/hosts)";
    }
    // Only IPv6 listens: an IPv4 address before it is refused and the next tried.
    TIdIOHandler io;
    StatusLog log;
    log.Attach(io);
    OpenTo(io, port, name);
    EXPECT_EQ(io.PeerIP(), "::1");
    ASSERT_FALSE(log.texts.empty());
    EXPECT_EQ(log.texts.front(), "Resolving hostname " + name + ".");
    EXPECT_EQ(log.texts.back(), "Connecting to ::1.");
    ::close(lfd);
}

TEST(TIdIOHandler, WritingToAResetPeerRaisesAndDoesNotKillTheProcess) {
    ScriptedSmtpServer server;
    // The reset waits for a line from the client, so that it cannot race
    // with the connect itself (a reset during the connect fails the open).
    server.Script().Expect("HELLO").Reset();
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
