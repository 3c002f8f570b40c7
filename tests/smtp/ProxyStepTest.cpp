// The proxy step over a peer held in memory: the bytes it sends, what it
// makes of every malformed or refusing answer, and the /PROXY URL forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ProxyStep.h"
#include "support/MemoryPeer.h"
#include "support/PretendTls.h"

namespace {

ProxySettings Proxy(ProxySettings::Kind kind, std::string user = "", std::string secret = "") {
    ProxySettings p;
    p.kind = kind;
    p.host = "proxy.example";
    p.port = 1080;
    p.user = std::move(user);
    p.secret = std::move(secret);
    return p;
}

// The transport: memory peer, proxy step, pretend TLS, listed in order.
struct Chain {
    explicit Chain(MemoryPeer& peer, const ProxySettings& proxy) {
        io.SetConnectStep(std::make_shared<MemoryConnect>(peer));
        io.AddStep(MakeProxyStep(proxy));
        tls = PretendTls::On(io);
        io.SetHost("mail.example.com");
        io.SetPort(587);
        io.SetReadTimeout(1000);
    }
    TIdIOHandler io;
    std::shared_ptr<PretendTls> tls;
};

const std::string kSocksOk = std::string("\x05\x00", 2) + std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10);

TEST(ProxyStep, Socks5AsksForTheNameAndTheServerFollows) {
    MemoryPeer peer;
    peer.Script().Send(kSocksOk).SendLine("220 mail.example.com ready");
    Chain chain(peer, Proxy(ProxySettings::Kind::Socks5));
    chain.io.SetPassThrough(false);  // implicit TLS: laid over the tunnel at the connect
    chain.io.Open();
    // No login method offered; CONNECT with the name (ATYP 3), port 587.
    EXPECT_EQ(peer.Received(), std::string("\x05\x01\x00", 3) + std::string("\x05\x01\x00\x03\x10", 5) +
                                   "mail.example.com" + std::string("\x02\x4b", 2));
    EXPECT_EQ(chain.tls->events, (std::vector<std::string>{"handshake at connect"}));
    // The bytes after the proxy's answer are the server's.
    EXPECT_EQ(chain.io.ReadLn(), "220 mail.example.com ready");
}

TEST(ProxyStep, Socks5LoginAndHttpConnectBytes) {
    {
        MemoryPeer peer;
        peer.Script().Send(std::string("\x05\x02", 2) + std::string("\x01\x00", 2) + kSocksOk.substr(2));
        Chain chain(peer, Proxy(ProxySettings::Kind::Socks5, "ann", "pw"));
        chain.io.Open();
        EXPECT_EQ(peer.Received().substr(0, 4 + 8), std::string("\x05\x02\x00\x02", 4) + std::string("\x01\x03", 2) +
                                                        "ann" + std::string("\x02", 1) + "pw");
        // STARTTLS later lays TLS onto the tunnel.
        EXPECT_TRUE(chain.tls->events.empty());
        chain.io.SetPassThrough(false);
        EXPECT_EQ(chain.tls->events, (std::vector<std::string>{"handshake on the running chain"}));
    }
    {
        MemoryPeer peer;
        peer.Script().Send("HTTP/1.1 200 Connection established\r\nX-Proxy: yes\r\n\r\n220 ready\r\n");
        ProxySettings http = Proxy(ProxySettings::Kind::Http, "ann", "pw");
        Chain chain(peer, http);
        chain.io.SetHost("::1");
        chain.io.Open();
        EXPECT_EQ(peer.Received(),
                  "CONNECT [::1]:587 HTTP/1.1\r\nHost: [::1]:587\r\nProxy-Authorization: Basic YW5uOnB3\r\n\r\n");
        EXPECT_EQ(chain.io.ReadLn(), "220 ready");
    }
}

TEST(ProxyStep, EveryRefusalAndMalformedAnswerNamesTheHop) {
    struct Case {
        const char* name;
        ProxySettings::Kind kind;
        std::string user;
        std::string answer;  // all the proxy sends, then it closes
        std::string says;
    };
    const auto socks = ProxySettings::Kind::Socks5;
    const auto http = ProxySettings::Kind::Http;
    const std::string hop = "The SOCKS5 proxy proxy.example:1080 ";
    const std::string hhop = "The HTTP proxy proxy.example:1080 ";
    const std::vector<Case> cases = {
        {"not SOCKS", socks, "", "HTTP/1.1 400 Bad\r\n", hop + "answered with something that is not SOCKS5"},
        {"silent", socks, "", "", hop + "closed the connection while its choice of login method was awaited."},
        {"cut greeting", socks, "", std::string("\x05", 1), hop + "closed the connection while its choice"},
        {"wants a login", socks, "", std::string("\x05\xff", 2), hop + "requires a login"},
        {"no method fits", socks, "ann", std::string("\x05\xff", 2), hop + "accepts none of the login methods"},
        {"method not offered", socks, "", std::string("\x05\x02", 2), hop + "chose the username/password method"},
        {"odd method", socks, "", std::string("\x05\x01", 2), hop + "chose login method 1, which was not offered."},
        {"login refused", socks, "ann", std::string("\x05\x02\x01\x01", 4),
         hop + "refused the login of user \"ann\" (proxy login refused)."},
        {"host unreachable", socks, "", std::string("\x05\x00\x05\x04\x00\x01", 6),
         hop + "could not reach mail.example.com:587 (SOCKS reply 4: host unreachable)."},
        {"ruleset", socks, "", std::string("\x05\x00\x05\x02\x00\x01", 6),
         hop + "could not reach mail.example.com:587 (SOCKS reply 2: connection not allowed by ruleset)."},
        {"bad address type", socks, "", std::string("\x05\x00\x05\x00\x00\x07", 6),
         hop + "answered the connect request with an unknown address type 7."},
        {"cut bound address", socks, "", std::string("\x05\x00\x05\x00\x00\x04\x00", 7),
         hop + "closed the connection while the bound address was awaited."},
        {"not HTTP", http, "", "SSH-2.0-OpenSSH\r\n\r\n", hhop + "answered CONNECT with something that is not HTTP"},
        {"HTTP cut", http, "", "HTTP/1.1 200 OK\r\n", hhop + "closed the connection while the answer to CONNECT"},
        {"HTTP 407", http, "", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", hhop + "requires a login"},
        {"HTTP 407 with user", http, "ann", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
         hhop + "refused the login of user \"ann\" (proxy login refused: \"HTTP/1.1 407 Proxy Authentication "
                "Required\")."},
        {"HTTP 502", http, "", "HTTP/1.1 502 Bad Gateway\r\n\r\n",
         hhop + "could not open a tunnel to mail.example.com:587 (\"HTTP/1.1 502 Bad Gateway\")."},
        {"control bytes in status", http, "", "HTTP/1.1 403 No\x1b[2J\r\n\r\n", "(\"HTTP/1.1 403 No?[2J\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPeer peer;
        if (!c.answer.empty()) peer.Script().Send(c.answer);
        peer.Script().Close();
        Chain chain(peer, Proxy(c.kind, c.user, c.user.empty() ? "" : "s3cret"));
        try {
            chain.io.Open();
            ADD_FAILURE() << "no error";
        } catch (const EIdProxyError& e) {
            EXPECT_NE(e.Message().find(c.says), std::string::npos) << e.Message();
            EXPECT_EQ(e.Message().find("s3cret"), std::string::npos);
        }
        EXPECT_FALSE(chain.io.Opened());
        EXPECT_TRUE(peer.ClientClosed());
        EXPECT_TRUE(chain.tls->events.empty());
    }
}

TEST(ProxyStep, AProxyThatIsSilentTimesOutWithinTheLimit) {
    MemoryPeer peer;  // answers nothing: every wait is a time-out at once
    Chain chain(peer, Proxy(ProxySettings::Kind::Socks5));
    try {
        chain.io.Open();
        ADD_FAILURE() << "no error";
    } catch (const EIdProxyError& e) {
        EXPECT_EQ(e.Message(),
                  "The SOCKS5 proxy proxy.example:1080 did not send its choice of login method within the time limit.");
    }
    EXPECT_EQ(peer.Calls().back().timeoutMs, 1000);
}

TEST(ProxyStep, UnreachableProxyIsNamed) {
    MemoryPeer peer;
    peer.FailConnect();
    Chain chain(peer, Proxy(ProxySettings::Kind::Http));
    try {
        chain.io.Open();
        ADD_FAILURE() << "no error";
    } catch (const EIdProxyError& e) {
        EXPECT_EQ(e.Message().rfind("The HTTP proxy proxy.example:1080 cannot be reached (proxy unreachable): Socket "
                                    "error 111",
                                    0),
                  0u)
            << e.Message();
    }
}

TEST(ProxyUrl, FormsAndRefusals) {
    struct Case {
        const char* url;
        bool ok;
        ProxySettings::Kind kind;
        const char* host;
        int port;
        const char* user;
        const char* problem;  // part of it
    };
    const auto socks = ProxySettings::Kind::Socks5;
    const auto http = ProxySettings::Kind::Http;
    const auto none = ProxySettings::Kind::None;
    const Case cases[] = {
        {"socks5://127.0.0.1:1080", true, socks, "127.0.0.1", 1080, "", ""},
        {"SOCKS5H://ann@proxy:1080/", true, socks, "proxy", 1080, "ann", ""},
        {"http://[::1]:3128", true, http, "::1", 3128, "", ""},
        {"http://bob@[2001:db8::1]:8080", true, http, "2001:db8::1", 8080, "bob", ""},
        {"socks4://proxy:1080", false, none, "", 0, "", "scheme"},
        {"proxy:1080", false, none, "", 0, "", "scheme"},
        {"http://ann:hunter2@proxy:3128", false, none, "", 0, "", "holds a password"},
        {"http://proxy", false, none, "", 0, "", "needs a port"},
        {"http://proxy:0", false, none, "", 0, "", "from 1 to 65535"},
        {"http://proxy:65536", false, none, "", 0, "", "from 1 to 65535"},
        {"http://proxy:80x", false, none, "", 0, "", "from 1 to 65535"},
        {"http://:8080", false, none, "", 0, "", "needs a host"},
        {"http://proxy:80/path", false, none, "", 0, "", "holds a path"},
        {"http://@proxy:80", false, none, "", 0, "", "1 to 255 bytes"},
        {"http://::1:80", false, none, "", 0, "", "needs a port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ProxySettings p;
        std::string problem;
        EXPECT_EQ(ParseProxyUrl(c.url, p, problem), c.ok) << problem;
        if (c.ok) {
            EXPECT_EQ(p.kind, c.kind);
            EXPECT_EQ(p.host, c.host);
            EXPECT_EQ(p.port, c.port);
            EXPECT_EQ(p.user, c.user);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_EQ(problem.find("hunter2"), std::string::npos);
            EXPECT_FALSE(p.Given());
        }
    }
}

}  // namespace
