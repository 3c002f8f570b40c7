// The HTTP/1.1 client of the OAuth engine on the in-memory peer: the exact
// request, every reply framing (each also handed over one byte at a time),
// and the malformed, oversized, cut and missing replies a token endpoint or
// something in front of it can send.
#include <gtest/gtest.h>

#include <string>

#include "app/oauth/HttpClient.h"
#include "platform/TransportErrors.h"
#include "support/MemoryPeer.h"

namespace {

HttpReply Exchange(MemoryPeer& peer, int timeoutMs = 5000, const HttpLimits& limits = {}) {
    std::unique_ptr<Channel> channel = peer.Connect();
    return HttpExchange(*channel, "POST /token HTTP/1.1\r\n\r\n", timeoutMs, limits);
}

}  // namespace

TEST(HttpClient, FormatsAFormPostThatAsksForJson) {
    std::string problem;
    const auto url = ParseHttpsUrl("https://login.example:8443/t/oauth2/token?api-version=2", &problem);
    ASSERT_TRUE(url) << problem;
    EXPECT_EQ(FormatFormPost(*url, {{"Authorization", "Basic YTpi"}}, "grant_type=client_credentials"),
              "POST /t/oauth2/token?api-version=2 HTTP/1.1\r\n"
              "Host: login.example:8443\r\n"
              "User-Agent: korvex/1.0\r\n"
              "Accept: application/json\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 29\r\n"
              "Authorization: Basic YTpi\r\n"
              "Connection: close\r\n"
              "\r\n"
              "grant_type=client_credentials");
    EXPECT_EQ(url->Shown(), "https://login.example:8443/t/oauth2/token");
}

TEST(HttpClient, TakesHttpsAddressesApart) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
        const char* target;
        const char* authority;
    } const cases[] = {
        {"https://login.microsoftonline.com/organizations/oauth2/v2.0/token", "login.microsoftonline.com", 443,
         "/organizations/oauth2/v2.0/token", "login.microsoftonline.com"},
        {"HTTPS://oauth2.googleapis.com", "oauth2.googleapis.com", 443, "/", "oauth2.googleapis.com"},
        {"https://127.0.0.1:4443?x=1", "127.0.0.1", 4443, "/?x=1", "127.0.0.1:4443"},
        {"https://[::1]:8443/token", "::1", 8443, "/token", "[::1]:8443"},
        {"https://[::1]/token", "::1", 443, "/token", "[::1]"},
        {"http://login.example/token", nullptr, 0, nullptr, nullptr},
        {"https://user:pass@login.example/token", nullptr, 0, nullptr, nullptr},
        {"https://login.example/token#frag", nullptr, 0, nullptr, nullptr},
        {"https://login.example:0/", nullptr, 0, nullptr, nullptr},
        {"https://login.example:65536/", nullptr, 0, nullptr, nullptr},
        {"https://login.example:/", nullptr, 0, nullptr, nullptr},
        {"https://login.example:44x/", nullptr, 0, nullptr, nullptr},
        {"https:///token", nullptr, 0, nullptr, nullptr},
        {"https://[::1/token", nullptr, 0, nullptr, nullptr},
        {"https://login.example/to ken", nullptr, 0, nullptr, nullptr},
        {"https://login.example/\r\nX: y", nullptr, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto url = ParseHttpsUrl(c.text, &problem);
        if (c.host == nullptr) {
            EXPECT_FALSE(url);
            EXPECT_FALSE(problem.empty());
            continue;
        }
        ASSERT_TRUE(url) << problem;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->Authority(), c.authority);
    }
}

// Every way a reply may be framed, read whole and byte by byte.
TEST(HttpClient, ReadsEveryReplyFraming) {
    struct Case {
        const char* name;
        std::string reply;
        int status;
        std::string body;
    } const cases[] = {
        {"content length",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"a\":\"b\"}\r\n", 200,
         "{\"a\":\"b\"}\r\n"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;name=v\r\n{\"a\"\r\nA\r\n:\"bcdefgh\"\r\n0\r\n"
         "X-Trailer: 1\r\n\r\n",
         200, "{\"a\":\"bcdefgh\""},
        {"chunked wins over Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\ntransfer-encoding: gzip, CHUNKED\r\n\r\n2\r\nok\r\n0\r\n\r\n", 200,
         "ok"},
        {"until the connection closes", "HTTP/1.0 400 Bad Request\r\n\r\n{\"error\":\"x\"}", 400, "{\"error\":\"x\"}"},
        {"interim replies first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
         200, "hi"},
        {"bare LF line ends and folded header",
         "HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic\n realm=x\n"
         "Content-Length: 0\n\n",
         401, ""},
        {"equal repeated lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
        {"no reason phrase", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", 500, ""},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (chunk ? " byte by byte" : ""));
            MemoryPeer peer;
            peer.SetChunkSize(chunk);
            peer.Script().Send(c.reply).Close();
            const HttpReply reply = Exchange(peer);
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.body, c.body);
            EXPECT_EQ(peer.Received(), "POST /token HTTP/1.1\r\n\r\n");
        }
    }
    MemoryPeer peer;
    peer.Script().Send(
        "HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Basic\r\n realm=\"t\"\r\nContent-Length: 0\r\n\r\n");
    const HttpReply reply = Exchange(peer);
    EXPECT_EQ(reply.reason, "Unauthorized");
    EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"t\"");
    EXPECT_EQ(reply.Header("Retry-After"), "");
}

// Replies that cannot be trusted end the exchange with a clause naming the
// fault and no byte of the reply.
TEST(HttpClient, RefusesMalformedCutAndOversizedReplies) {
    using Kind = EHttpError::Kind;
    struct Case {
        const char* name;
        std::string reply;
        bool close;
        Kind kind;
        const char* message;
    } const cases[] = {
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", true, Kind::Malformed, "sent a reply that is not HTTP/1.x"},
        {"HTTP/2 preface", "HTTP/2 200\r\n\r\n", true, Kind::Malformed, "sent a reply that is not HTTP/1.x"},
        {"letters for status", "HTTP/1.1 2OO OK\r\n\r\n", true, Kind::Malformed,
         "sent a reply with a malformed status line"},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", true, Kind::Malformed, "sent a reply with a malformed status line"},
        {"header without colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\n", true, Kind::Malformed,
         "sent a reply with a malformed header"},
        {"space in header name", "HTTP/1.1 200 OK\r\nContent Length: 5\r\n\r\n", true, Kind::Malformed,
         "sent a reply with a malformed header"},
        {"fold before any header", "HTTP/1.1 200 OK\r\n folded\r\n\r\n", true, Kind::Malformed,
         "sent a reply with a malformed header"},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", true,
         Kind::Malformed, "sent a reply with conflicting Content-Length headers"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", true, Kind::Malformed,
         "sent a reply with a malformed Content-Length"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, Kind::Malformed,
         "sent a reply with a malformed chunk size"},
        {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\n", true,
         Kind::Malformed, "sent a reply with a malformed chunk size"},
        {"chunk longer than said", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", true,
         Kind::Malformed, "sent a chunk longer than its size"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", true, Kind::Malformed,
         "switched protocols instead of answering"},
        {"cut in the headers", "HTTP/1.1 200 OK\r\nContent-Le", true, Kind::Closed,
         "closed the connection before its reply was complete"},
        {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"", true, Kind::Closed,
         "closed the connection before its reply was complete"},
        {"cut in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", true, Kind::Closed,
         "closed the connection before its reply was complete"},
        {"nothing at all", "", true, Kind::Closed, "closed the connection before its reply was complete"},
        {"no answer", "", false, Kind::TimedOut, "did not answer within 2 s"},
        {"stops in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{", false, Kind::TimedOut,
         "did not answer within 2 s"},
        {"headers too large", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", true, Kind::TooLarge,
         "sent reply headers larger than 64 KiB"},
        {"endless header line", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'), false, Kind::TooLarge,
         "sent reply headers larger than 64 KiB"},
        {"body length too large", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n", false, Kind::TooLarge,
         "sent a reply body larger than 1024 KiB"},
        {"chunks too large",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n" + std::string(0x80000, 'a') + "\r\n80001\r\n",
         false, Kind::TooLarge, "sent a reply body larger than 1024 KiB"},
        {"close-delimited too large", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1048577, 'a'), false, Kind::TooLarge,
         "sent a reply body larger than 1024 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPeer peer;
        peer.Script().Send(c.reply);
        if (c.close) peer.Script().Close();
        try {
            Exchange(peer, 1500);
            ADD_FAILURE() << "no exception";
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.GetKind(), c.kind);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A failure of the transport itself passes through as what it is.
TEST(HttpClient, TransportFailuresPassThrough) {
    MemoryPeer peer;
    peer.Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    peer.FailReceive(2, MemoryPeer::Fault::SocketError);
    EXPECT_THROW(Exchange(peer), EIdSocketError);

    MemoryPeer refusing;
    refusing.FailSend(1, MemoryPeer::Fault::TimeOut);
    EXPECT_THROW(Exchange(refusing), EIdWriteTimeout);
}
