// The program's way to its server, run as a user would: IPv6 literals in
// both written forms, and real proxies (Dante for SOCKS5, tinyproxy for
// HTTP CONNECT) started on loopback by the test, with aiosmtpd behind them
// speaking STARTTLS with a login: the certificate checked is the server's.
//
// Dante's username method checks system users (passwd/shadow): the login
// cases create the user "korvexproxy" when the test runs as root, and are
// skipped otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/E2ESupport.h"
#include "e2e/TlsSupport.h"
#include "oauth/TokenPeer.h"
#include "support/AiosmtpdPeer.h"
#include "support/ScratchDir.h"

namespace {

using e2e::ConsoleLines;
using e2e::RunKorvex;
using e2e::RunResult;

// Asks the kernel to bind a TCP socket to ::1 (port 0), which fails where IPv6 is disabled or
// absent.
bool HasIPv6Loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The program must accept ::1 both bare and in brackets. With either form it must connect and
// report the address without brackets.
TEST(TransportE2E, IPv6LiteralWithAndWithoutBrackets) {
    if (!HasIPv6Loopback()) GTEST_SKIP() << "the kernel offers no IPv6 loopback here";
    AiosmtpdPeer::Options options;
    options.host = "::1";
    AiosmtpdPeer server(options);
    // Both forms go to the same server, so it should hold one message per form when the loop ends.
    for (const std::string smtp : {"/SMTP:::1", "/SMTP:[::1]"}) {
        SCOPED_TRACE(smtp);
        RunResult r = RunKorvex({smtp, "/PORT:" + std::to_string(server.Port()), "/FROM:sender@example.com",
                                 "/TO:alice@example.org", "/SUBJECT:v6", "/BODYT:over IPv6"});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> lines = ConsoleLines(r.out);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[2], "Connecting to ::1.");
        EXPECT_EQ(lines[3], "Connected.");
    }
    EXPECT_EQ(server.Messages().size(), 2u);
}

// Binding to port 0 lets the kernel choose an unused loopback port; its number is read back with
// getsockname and the socket is closed. Nothing listens on the port afterwards, which
// RefusalsNameTheHop relies on.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Tells whether something is listening on the loopback port, by trying a plain TCP connect.
bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A proxy daemon in the foreground, output to a file, stopped (SIGTERM) when
// the object goes.
class Daemon {
public:
    // The child sends its stdout and stderr to `log` and runs argv[0] as a path, without PATH
    // lookup. If exec fails, the child exits with 127. The parent polls the port for up to 100 ×
    // 50 ms = 5 s, then records whether it is listening.
    Daemon(const std::vector<std::string>& argv, const std::string& log, int port) {
        pid_ = ::fork();
        if (pid_ == 0) {
            FILE* out = std::fopen(log.c_str(), "w");
            if (out) {
                ::dup2(fileno(out), 1);
                ::dup2(fileno(out), 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        for (int i = 0; i < 100 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up_ = Accepts(port);
    }
    // Runs only when fork gave a pid; it waits for the daemon to exit so the port and the process
    // are freed before the next case.
    ~Daemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool Up() const { return up_; }

private:
    pid_t pid_ = -1;
    bool up_ = false;
};

const char* const kProxyUser = "korvexproxy";
const std::string kProxySecret = "proxy-pw-Kx9";
const std::string kMailSecret = "mail-pw-Qz4";

// The system user Dante's username method checks, made once when root.
bool ProxyUserExists() {
    // Runs once per process; a second call returns the first result. When not root, the result is
    // false without trying. The useradd runs only if `id` fails, so an existing user is reused.
    // The result is the exit status of chpasswd, which sets the password every time.
    static const bool made = [] {
        if (::geteuid() != 0) return false;
        std::system((std::string("id -u ") + kProxyUser +
                     " >/dev/null 2>&1 || /usr/sbin/useradd -M -s /usr/sbin/nologin " + kProxyUser + " >/dev/null 2>&1")
                        .c_str());
        const std::string set = "echo '" + std::string(kProxyUser) + ":" + kProxySecret + "' | /usr/sbin/chpasswd";
        return std::system(set.c_str()) == 0;
    }();
    return made;
}

class ThroughProxy : public testing::Test {
protected:
    void SetUp() override {
        // Checks both daemons, so every ThroughProxy test is skipped when either one is missing.
        if (::access("/usr/sbin/danted", X_OK) != 0 || ::access("/usr/bin/tinyproxy", X_OK) != 0)
            GTEST_SKIP() << "dante-server and tinyproxy are not installed (scripts/deps.sh)";
    }
    // Writes a fresh config into the fixture's scratch directory and starts Dante on a newly
    // chosen port, which is returned through `port`. With `login`, the socks method is "username",
    // checked against the system user; otherwise no method is needed.
    std::unique_ptr<Daemon> StartDante(bool login, int& port) {
        port = FreePort();
        const std::string conf = scratch_.Path("danted.conf");
        // The temporary stream is flushed and closed at the end of this statement, before the
        // daemon reads the file.
        std::ofstream(conf) << "logoutput: " << scratch_.Path("danted.log") << "\n"
                            << "internal: 127.0.0.1 port = " << port << "\n"
                            << "external: 127.0.0.1\n"
                            << "clientmethod: none\n"
                            << "socksmethod: " << (login ? "username" : "none") << "\n"
                            << "user.privileged: root\nuser.unprivileged: nobody\n"
                            << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                            << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
        return std::make_unique<Daemon>(
            std::vector<std::string>{"/usr/sbin/danted", "-f", conf, "-p", scratch_.Path("danted.pid"), "-N", "1"},
            scratch_.Path("danted.out"), port);
    }
    std::unique_ptr<Daemon> StartTinyproxy(bool login, int& port) {
        port = FreePort();
        const std::string conf = scratch_.Path("tinyproxy.conf");
        std::ofstream out(conf);
        out << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\nAllow 127.0.0.1\n"
            << "LogLevel Info\nPidFile \"" << scratch_.Path("tinyproxy.pid") << "\"\n";
        // Under root, tinyproxy is told to switch to an unprivileged user and group.
        if (::geteuid() == 0) out << "User nobody\nGroup nogroup\n";
        // With `login`, HTTP Basic credentials are required: the same user and password as the
        // system user Dante checks.
        if (login) out << "BasicAuth " << kProxyUser << " " << kProxySecret << "\n";
        // Closed explicitly, so the config is complete on disk before the fork below.
        out.close();
        return std::make_unique<Daemon>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf},
                                        scratch_.Path("tinyproxy.out"), port);
    }
    // STARTTLS with a login at aiosmtpd, through the proxy URL.
    e2e::RunResult Send(int serverPort, const std::string& proxy, const std::string& proxySecret) {
        // The mail password reaches the program only through this variable, which
        // /SECRET:env:KX_MAIL_SECRET names.
        std::vector<std::string> env = {"KX_MAIL_SECRET=" + kMailSecret};
        // An empty proxySecret means no proxy password is in the environment at all; the
        // login-refusal tests use this to send none.
        if (!proxySecret.empty()) env.push_back("KORVEX_PROXY_SECRET=" + proxySecret);
        return e2e::RunDetached({"/SMTP:localhost", "/PORT:" + std::to_string(serverPort), "/FROM:sender@example.com",
                                 "/TO:alice@example.org", "/SUBJECT:Through a proxy", "/BODYT:Hello through a proxy",
                                 "/CACERT:" + e2e::CertDir() + "/ca.crt", "/USER:bob@example.org",
                                 "/SECRET:env:KX_MAIL_SECRET", "/PROXY:" + proxy, "/VERBOSE"},
                                env);
    }
    // Only the certificate varies. The key is always server.key, so a "wronghost" server presents
    // a certificate that the CA signed but that is for another name.
    static AiosmtpdPeer::Options Server(const std::string& cert = "server") {
        AiosmtpdPeer::Options o;
        o.mode = "starttls";
        o.cert = e2e::CertDir() + "/" + cert + ".crt";
        o.key = e2e::CertDir() + "/server.key";
        o.user = "bob@example.org";
        o.secret = kMailSecret;
        return o;
    }
    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // Every Start… call reuses fixed file names here, so starting the same daemon twice in one
    // test overwrites its config and logs.
    ScratchDir scratch_{"proxy"};
};

// A message goes through each proxy with STARTTLS and a login end to end;
// the proxy password reaches neither the console nor the trace.
TEST_F(ThroughProxy, MessageArrivesThroughEachProxy) {
    // socks chooses Dante over tinyproxy; login puts the proxy user in the URL and sets the proxy
    // password.
    struct Case {
        const char* name;
        bool socks;
        bool login;
    };
    for (const Case& c : {Case{"Dante", true, false}, Case{"Dante with login", true, true},
                          Case{"tinyproxy", false, false}, Case{"tinyproxy with login", false, true}}) {
        SCOPED_TRACE(c.name);
        // This skips only this case, with a note on stderr, so the other three still run without
        // root.
        if (c.socks && c.login && !ProxyUserExists()) {
            std::cerr << "skipped: " << c.name << " needs the system user " << kProxyUser << " (run as root)\n";
            continue;
        }
        int proxyPort = 0;
        std::unique_ptr<Daemon> proxy = c.socks ? StartDante(c.login, proxyPort) : StartTinyproxy(c.login, proxyPort);
        ASSERT_TRUE(proxy->Up()) << c.name << " did not start";
        AiosmtpdPeer server(Server());
        const std::string url = std::string(c.socks ? "socks5://" : "http://") +
                                (c.login ? std::string(kProxyUser) + "@" : "") +
                                "127.0.0.1:" + std::to_string(proxyPort);
        e2e::RunResult r = Send(server.Port(), url, c.login ? kProxySecret : "");
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Proves that the mail login happened inside TLS, after STARTTLS, at the real server
        // behind the tunnel.
        EXPECT_TRUE(server.Saw("AUTH PLAIN ok tls=1")) << r.out;
        EXPECT_EQ(server.Messages().size(), 1u);
        EXPECT_TRUE(Contains(r.out, "Connecting to 127.0.0.1.")) << r.out;
        // With /VERBOSE the program names the proxy kind, the proxy address and the target it
        // asked for, which is localhost and the server's port.
        EXPECT_TRUE(Contains(r.out, "Asking the " + std::string(c.socks ? "SOCKS5" : "HTTP") +
                                        " proxy 127.0.0.1:" + std::to_string(proxyPort) +
                                        " for localhost:" + std::to_string(server.Port()) + "."))
            << r.out;
        EXPECT_FALSE(Contains(r.out + r.err, kProxySecret));
        // Also checks the user:password pair in base64, the form HTTP Basic authentication sends,
        // so an echoed header would be caught as well.
        EXPECT_FALSE(Contains(r.out + r.err, e2e::Base64(std::string(kProxyUser) + ":" + kProxySecret)));
    }
}

// The certificate checked through the tunnel is the mail server's.
TEST_F(ThroughProxy, TheServersCertificateIsChecked) {
    int proxyPort = 0;
    std::unique_ptr<Daemon> proxy = StartDante(false, proxyPort);
    ASSERT_TRUE(proxy->Up());
    // The server presents the "wronghost" certificate. The handshake must fail through the SOCKS5
    // tunnel and no mail may be delivered, which shows that the name checked is the mail server's
    // and not the proxy's.
    AiosmtpdPeer server(Server("wronghost"));
    e2e::RunResult r = Send(server.Port(), "socks5://127.0.0.1:" + std::to_string(proxyPort), "");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "EIdTLSClientTLSHandShakeFailed")) << r.out;
    EXPECT_EQ(server.Messages().size(), 0u);
}

// Each hop's refusal says which hop and why, with status 1.
TEST_F(ThroughProxy, RefusalsNameTheHop) {
    // A port nothing listens on, used in two ways: as the proxy's port, where the first hop fails,
    // and as the mail server's port behind a working proxy, where the second hop fails.
    const int nothing = FreePort();
    int socksPort = 0, httpPort = 0, loginPort = 0;
    std::unique_ptr<Daemon> socks = StartDante(false, socksPort);
    std::unique_ptr<Daemon> http = StartTinyproxy(false, httpPort);
    ASSERT_TRUE(socks->Up() && http->Up());
    AiosmtpdPeer server(Server());
    const std::string p = std::to_string(nothing);
    struct Case {
        std::string url;
        int serverPort;
        std::string secret;
        // Each expected text is a prefix that stops before the part that varies, such as the
        // system's error text, the SOCKS reply code or the HTTP status line.
        std::string says;
    } cases[] = {
        {"socks5://127.0.0.1:" + p, server.Port(), "",
         "EIdProxyError The SOCKS5 proxy 127.0.0.1:" + p + " cannot be reached (proxy unreachable): "},
        {"http://127.0.0.1:" + p, server.Port(), "",
         "EIdProxyError The HTTP proxy 127.0.0.1:" + p + " cannot be reached (proxy unreachable): "},
        {"socks5://127.0.0.1:" + std::to_string(socksPort), nothing, "",
         "EIdProxyError The SOCKS5 proxy 127.0.0.1:" + std::to_string(socksPort) + " could not reach localhost:" + p +
             " (SOCKS reply "},
        {"http://127.0.0.1:" + std::to_string(httpPort), nothing, "",
         "EIdProxyError The HTTP proxy 127.0.0.1:" + std::to_string(httpPort) +
             " could not open a tunnel to localhost:" + p + " (\"HTTP/1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        e2e::RunResult r = Send(c.serverPort, c.url, c.secret);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, c.says)) << r.out;
    }
    (void)loginPort;
}

// A proxy that wants a login it did not get, or refuses the one given.
TEST_F(ThroughProxy, LoginRefusals) {
    // Every attempt below must fail before mail is sent, so the server must hold no messages at
    // the end.
    AiosmtpdPeer server(Server());
    int httpPort = 0;
    std::unique_ptr<Daemon> http = StartTinyproxy(true, httpPort);
    ASSERT_TRUE(http->Up());
    const std::string hp = std::to_string(httpPort);
    // No user and no password are given to a tinyproxy that requires Basic auth.
    e2e::RunResult none = Send(server.Port(), "http://127.0.0.1:" + hp, "");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Contains(none.out, "The HTTP proxy 127.0.0.1:" + hp + " requires a login")) << none.out;
    // The user is right and the password is wrong; the wrong password must not be echoed.
    e2e::RunResult wrong = Send(server.Port(), std::string("http://") + kProxyUser + "@127.0.0.1:" + hp, "wrong-pw");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(Contains(wrong.out, "proxy login refused")) << wrong.out;
    EXPECT_FALSE(Contains(wrong.out + wrong.err, "wrong-pw"));
    // Skipped only here, so the HTTP checks above still count when the test is not run as root.
    if (!ProxyUserExists()) GTEST_SKIP() << "Dante's login needs the system user " << kProxyUser << " (run as root)";
    int socksPort = 0;
    std::unique_ptr<Daemon> socks = StartDante(true, socksPort);
    ASSERT_TRUE(socks->Up());
    const std::string sp = std::to_string(socksPort);
    // Dante's username method is offered no credentials.
    e2e::RunResult noUser = Send(server.Port(), "socks5://127.0.0.1:" + sp, "");
    EXPECT_EQ(noUser.status, 1);
    EXPECT_TRUE(Contains(noUser.out, "The SOCKS5 proxy 127.0.0.1:" + sp + " requires a login")) << noUser.out;
    e2e::RunResult bad = Send(server.Port(), std::string("socks5://") + kProxyUser + "@127.0.0.1:" + sp, "wrong-pw");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(Contains(bad.out, "proxy login refused")) << bad.out;
    EXPECT_EQ(server.Messages().size(), 0u);
}

// An OAuth account with a proxy: /SIGNIN and the refresh of a send reach
// the token peer (tests/support/token_peer.py) through the account's
// proxy, as the mail does; a proxy that is not there fails the token
// request before anything goes out directly, and /PROXY wins over the key.
TEST_F(ThroughProxy, TokenRequestsTakeTheProxy) {
    // Both the token peer and the mail server need python3, so without it the test is skipped
    // rather than failed.
    if (!TokenPeer::Available() || !AiosmtpdPeer::Available()) GTEST_SKIP() << "python3 or aiosmtpd missing";
    struct Case {
        const char* name;
        bool socks;
        bool login;
    };
    // Two cases cover both proxy kinds and both with and without a proxy login.
    for (const Case& c : {Case{"tinyproxy with login", false, true}, Case{"Dante", true, false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir home("oauth-proxy");
        int proxyPort = 0;
        std::unique_ptr<Daemon> proxy = c.socks ? StartDante(c.login, proxyPort) : StartTinyproxy(c.login, proxyPort);
        ASSERT_TRUE(proxy->Up()) << c.name << " did not start";
        // Tokens that live 30 s: the send after the sign-in must refresh.
        TokenPeer peer({.lifetime = 30, .interval = 1, .tokensFile = home.Path("tokens")});
        AiosmtpdPeer::Options mail;
        mail.mode = "starttls";
        mail.cert = TokenPeer::CertDir() + "/server.crt";
        mail.key = TokenPeer::CertDir() + "/server.key";
        mail.user = "bob@example.org";
        // The mail server and the token peer are given the same tokens file.
        mail.tokensFile = home.Path("tokens");
        AiosmtpdPeer server(mail);
        const std::string proxyUrl = std::string(c.socks ? "socks5://" : "http://") +
                                     (c.login ? std::string(kProxyUser) + "@" : "") +
                                     "127.0.0.1:" + std::to_string(proxyPort);
        const std::string base = peer.Url("/organizations/oauth2/v2.0/");
        const std::string config = home.Path("korvex.toml");
        // Rewrites the whole config with the given proxy. The proxy password always comes from
        // KX_PROXY, so only the proxy URL differs between runs.
        auto writeConfig = [&](const std::string& proxyKey) {
            e2e::WriteFile(config, "[account.work]\nserver = \"127.0.0.1\"\nport = " + std::to_string(server.Port()) +
                                       "\nuser = \"bob@example.org\"\nfrom = \"bob@example.org\"\ncacert = \"" +
                                       TokenPeer::CertDir() + "/ca.crt\"\nproxy = \"" + proxyKey +
                                       "\"\nproxy_secret = \"env:KX_PROXY\"\n[account.work.oauth]\nprovider = "
                                       "\"microsoft\"\nclient_id = \"public-app\"\ntoken_url = \"" +
                                       base + "token\"\ndevice_url = \"" + base + "devicecode\"\n");
        };
        // A full environment instead of the inherited one, so HOME and XDG_STATE_HOME point into
        // the scratch directory and each case starts with no earlier sign-in.
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.Path("home"),
                                              "XDG_STATE_HOME=" + home.Path("state"), "KX_PROXY=" + kProxySecret};
        std::vector<std::string> printed;
        // Collects every run's output in `printed` for the secret check at the end. With
        // `approve`, it plays the user who approves the device code.
        auto run = [&](const std::vector<std::string>& args, bool approve = false) {
            process::Options options;
            options.environment = &env;
            options.limitSeconds = 60;
            std::jthread user;
            if (approve) {
                options.whileRunning = [&](pid_t) {
                    // Polls the peer for up to 400 × 50 ms = 20 s until the program has called the
                    // device endpoint, then tells the peer to approve the sign-in.
                    user = std::jthread([&peer] {
                        for (int i = 0; i < 400; ++i) {
                            for (const auto& r : peer.Requests()) {
                                if (r.value("endpoint", "") == "device") {
                                    peer.Command("approve");
                                    return;
                                }
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                    });
                };
            }
            e2e::RunResult r = process::Run(e2e::KorvexPath(), args, options);
            // Joined after the run, so the thread never outlives `peer` or this iteration.
            if (user.joinable()) user.join();
            printed.push_back(r.out + r.err);
            return r;
        };
        const std::vector<std::string> send = {"/CONFIG:" + config, "/ACCOUNT:work", "/TO:carol@example.org",
                                               "/SUBJECT:s", "/BODYT:b"};

        // A proxy that is not there, as the account's key or as /PROXY
        // over a good key: nothing reaches the token peer.
        const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
        const std::string unreachable = "Cannot reach the device authorization endpoint " + base +
                                        "devicecode: The HTTP proxy " + dead.substr(7) + " cannot be reached";
        writeConfig(dead);
        e2e::RunResult r = run({"/CONFIG:" + config, "/SIGNIN:work"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, unreachable)) << r.out;
        writeConfig(proxyUrl);
        // A good proxy is in the config, but /PROXY names the dead one, and the run must still
        // fail.
        r = run({"/CONFIG:" + config, "/SIGNIN:work", "/PROXY:" + dead});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, unreachable)) << r.out;
        // Neither failed sign-in may reach the token peer, directly or otherwise.
        EXPECT_EQ(peer.Requests().size(), 0u);

        // Only this run approves. After it, the peer's request count is the baseline for the sends
        // below.
        r = run({"/CONFIG:" + config, "/SIGNIN:work", "/VERBOSE"}, true);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::size_t signedIn = peer.Requests().size();
        std::vector<std::string> withDead = send;
        withDead.push_back("/PROXY:" + dead);
        // The refresh must go through the dead proxy given by /PROXY. It fails before reaching the
        // peer, and no mail goes out.
        r = run(withDead);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "Cannot reach the token endpoint " + base + "token: The HTTP proxy")) << r.out;
        EXPECT_EQ(peer.Requests().size(), signedIn);
        EXPECT_EQ(server.Messages().size(), 0u);

        // With the account's proxy, the send makes exactly one token request, a refresh_token
        // grant, and then delivers with XOAUTH2.
        r = run(send);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(peer.Requests().size(), signedIn + 1);  // the refresh
        EXPECT_EQ(peer.Requests()[signedIn]["grant_type"], "refresh_token");
        EXPECT_EQ(server.Messages().size(), 1u);
        EXPECT_TRUE(server.Saw("AUTH XOAUTH2 ok")) << r.out;
        EXPECT_EQ(peer.Violations(), std::vector<std::string>());
        // The peer's secrets and the proxy password must not appear in the output of any run in
        // this case, including the failed ones.
        std::vector<std::string> secrets = peer.Secrets();
        secrets.push_back(kProxySecret);
        for (const std::string& secret : secrets) {
            for (const std::string& text : printed) EXPECT_FALSE(Contains(text, secret)) << text;
        }
    }
}

}  // namespace
