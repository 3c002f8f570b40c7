// build/korvex with the TLS and login switches, run as a child against
// aiosmtpd in STARTTLS and implicit-TLS mode (aiosmtpd_peer.py) and against
// the scripted server: each login mechanism succeeds and fails, each
// certificate fault stops the run before any mail with advice that names
// the switch that fits, and the secret stays off the command line, out of
// the trace and off any unencrypted wire.
#include <gtest/gtest.h>
#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <future>

#include "e2e/TlsSupport.h"
#include "platform/SystemInfo.h"
#include "support/AiosmtpdPeer.h"
#include "support/ScriptedSmtpServer.h"

namespace {

using e2e::RunDetached;
using e2e::RunResult;

const std::string kSecret = "app-pw-Zq7 with space";

std::vector<std::string> Send(int port, std::vector<std::string> more) {
    std::vector<std::string> args = {"/SMTP:localhost",          "/PORT:" + std::to_string(port),
                                     "/FROM:sender@example.com", "/TO:alice@example.org",
                                     "/SUBJECT:Over TLS",        "/BODYT:Hello over TLS"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The server in mode (plain, starttls, implicit) with the certificate `cert`
// of CertDir() (server, wronghost, expired, self, unknown), taking
// bob@example.org with `secret`; authPlain offers AUTH without TLS.
AiosmtpdPeer::Options Server(std::string mode, const std::string& cert = "server", std::string secret = "",
                             std::vector<std::string> exclude = {}, bool authPlain = false) {
    AiosmtpdPeer::Options o;
    o.mode = std::move(mode);
    o.cert = e2e::CertDir() + "/" + cert + ".crt";
    o.key = e2e::CertDir() + "/" + (cert == "self" ? "self" : "server") + ".key";
    o.user = "bob@example.org";
    o.secret = std::move(secret);
    o.exclude = std::move(exclude);
    o.authWithoutTls = authPlain;
    return o;
}

std::string Ca() { return "/CACERT:" + e2e::CertDir() + "/ca.crt"; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program's EHLO line on this machine.
std::string EhloLine() {
    std::string name = sysinfo::HostName();
    if (name.empty()) name = sysinfo::ComputerName();
    return "EHLO " + name;
}

std::string Describe(const RunResult& r) { return "stdout:\n" + r.out + "stderr:\n" + r.err; }

std::string JoinEvents(const AiosmtpdPeer& server) {
    std::string all;
    for (const std::string& e : server.Events()) all += e + "\n";
    return all;
}

struct MechanismCase {
    const char* mode;
    std::vector<std::string> switches;  // besides /USER, /SECRET and the trust
    std::vector<std::string> exclude;
    std::string used;  // the event the server logged for the good secret
};

// Every mechanism logs in with the right secret and delivers over TLS;
// with a wrong one the server's 535 is reported, exit 1, and no MAIL.
TEST(TlsLogin, EachMechanismSucceedsAndFails) {
    const std::vector<MechanismCase> cases = {
        {"starttls", {"/AUTH:PLAIN"}, {}, "AUTH PLAIN ok tls=1"},
        {"starttls", {}, {}, "AUTH PLAIN ok tls=1"},
        {"starttls", {}, {"PLAIN"}, "AUTH LOGIN ok tls=1"},
        {"starttls", {"/AUTH:CRAM-MD5"}, {}, "AUTH CRAM-MD5 ok tls=1"},
        {"starttls", {}, {"PLAIN", "LOGIN"}, "AUTH CRAM-MD5 ok tls=1"},
        {"implicit", {"/TLS:IMPLICIT", "/AUTH:LOGIN"}, {}, "AUTH LOGIN ok tls=1"},
        {"implicit", {"/TLS:IMPLICIT", "/AUTH:XOAUTH2"}, {}, "AUTH XOAUTH2 ok tls=1"},
        {"implicit", {"/TLS:IMPLICIT", "/AUTH:OAUTHBEARER"}, {}, "AUTH OAUTHBEARER ok tls=1 ir=1 host=localhost port="},
    };
    for (const MechanismCase& c : cases) {
        const std::string label = std::string(c.mode) + " " + c.used;
        for (bool good : {true, false}) {
            AiosmtpdPeer server(Server(c.mode, "server", kSecret, c.exclude));
            std::vector<std::string> more = {Ca(), "/USER:bob@example.org", "/SECRET:env:KX_TEST_SECRET"};
            more.insert(more.end(), c.switches.begin(), c.switches.end());
            RunResult r = RunDetached(Send(server.Port(), more),
                                      {"KX_TEST_SECRET=" + (good ? kSecret : std::string("wrong secret"))});
            const std::string events = JoinEvents(server);
            ASSERT_FALSE(r.timedOut) << label;
            if (good) {
                EXPECT_EQ(r.status, 0) << label << Describe(r);
                EXPECT_TRUE(server.Saw(c.used)) << label << "\n" << events;
                EXPECT_TRUE(server.Saw("MAIL tls=1 auth=1")) << label << "\n" << events;
                EXPECT_EQ(server.Messages().size(), 1u) << label;
            } else {
                EXPECT_EQ(r.status, 1) << label << Describe(r);
                EXPECT_TRUE(Contains(r.out, "EIdSMTPReplyError")) << label << Describe(r);
                EXPECT_TRUE(Contains(r.out, "Authentication credentials invalid")) << label << Describe(r);
                EXPECT_FALSE(server.Saw("MAIL")) << label << "\n" << events;
            }
            EXPECT_FALSE(Contains(r.out + r.err, kSecret)) << label;
        }
    }
}

// A bad OAuth token: the server's 334 error challenge is answered as RFC
// 7628 says (XOAUTH2 an empty line, OAUTHBEARER 0x01) and its decoded
// JSON reaches the report.
TEST(TlsLogin, BadOAuthTokenReportsTheServersError) {
    for (const char* mechanism : {"XOAUTH2", "OAUTHBEARER"}) {
        AiosmtpdPeer server(Server("implicit", "server", kSecret));
        RunResult r = RunDetached(Send(server.Port(), {"/TLS:IMPLICIT", Ca(), "/USER:bob@example.org",
                                                       "/SECRET:env:KX_TOKEN", std::string("/AUTH:") + mechanism}),
                                  {"KX_TOKEN=expired-token"});
        EXPECT_EQ(r.status, 1) << mechanism << Describe(r);
        EXPECT_TRUE(server.Saw(std::string("AUTH ") + mechanism + " fail tls=1 answer=right")) << mechanism << "\n"
                                                                                               << JoinEvents(server);
        EXPECT_TRUE(Contains(r.out, "\"status\": \"401\"")) << mechanism << Describe(r);
        EXPECT_FALSE(server.Saw("MAIL"));
    }
}

// An access token far longer than a command line may be: sent after the
// 334, and the run succeeds.
TEST(TlsLogin, LongTokenGoesAfterTheChallenge) {
    std::string token;
    for (int i = 0; token.size() < 4000; ++i) token += "tok" + std::to_string(i) + "-";
    AiosmtpdPeer server(Server("starttls", "server", token));
    RunResult r =
        RunDetached(Send(server.Port(), {Ca(), "/USER:bob@example.org", "/SECRET:env:KX_TOKEN", "/AUTH:XOAUTH2"}),
                    {"KX_TOKEN=" + token});
    EXPECT_EQ(r.status, 0) << Describe(r);
    // The token went after the 334, not on the AUTH line.
    EXPECT_TRUE(server.Saw("AUTH XOAUTH2 ok tls=1 ir=0")) << JoinEvents(server);
}

struct CertCase {
    const char* cert;
    const char* mode;    // the server's mode
    std::string words;   // in the failure line
    std::string advice;  // in the advice line
};

// Each certificate fault: its reason, the switch that fits, exit 1, and
// the server saw no MAIL (nor any login).
TEST(TlsLogin, CertificateFaultsStopBeforeAnyMail) {
    const std::string selfPin = e2e::CertSha256(e2e::CertDir() + "/self.crt");
    ASSERT_EQ(selfPin.size(), 64u);
    const std::vector<CertCase> cases = {
        {"wronghost", "implicit", "valid for wrong.example, not localhost", "/SMTP:"},
        {"wronghost", "starttls", "valid for wrong.example, not localhost", "/SMTP:"},
        {"expired", "implicit", "expired on", "renew"},
        {"self", "implicit", "self-signed",
         "with the server's administrator first; if it is the same, trust exactly "
         "this certificate with /PIN:" +
             selfPin},
        // /CACERT was given: the file lacks the issuer.
        {"unknown", "implicit", "KORVEX Other CA", "given with /CACERT does not hold the issuer"},
        {"unknown", "starttls", "KORVEX Other CA", "given with /CACERT does not hold the issuer"},
    };
    for (const CertCase& c : cases) {
        const std::string label = std::string(c.cert) + "/" + c.mode;
        AiosmtpdPeer server(Server(c.mode, c.cert, kSecret));
        const std::string tls = std::string(c.mode) == "implicit" ? "/TLS:IMPLICIT" : "/TLS:STARTTLS";
        RunResult r = RunDetached(Send(server.Port(), {tls, Ca(), "/USER:bob@example.org", "/SECRET:env:KX_PW"}),
                                  {"KX_PW=" + kSecret});
        EXPECT_EQ(r.status, 1) << label << Describe(r);
        EXPECT_TRUE(Contains(r.out, c.words)) << label << Describe(r);
        EXPECT_TRUE(Contains(r.out, c.advice)) << label << Describe(r);
        // A ready-made pin only for a self-signed certificate: for a wrong
        // name or an expired certificate it would trust an interceptor.
        if (std::string(c.cert) != "self") {
            EXPECT_FALSE(Contains(r.out, "/PIN:")) << label << Describe(r);
        }
        EXPECT_FALSE(server.Saw("AUTH")) << label << "\n" << JoinEvents(server);
        EXPECT_FALSE(server.Saw("MAIL")) << label << "\n" << JoinEvents(server);
    }
}

// The ways to trust a server that the system store does not: its CA, its
// pinned certificate, or (with a warning every run) no check at all.
TEST(TlsLogin, CaFilePinAndInsecureConnect) {
    const std::string selfPin = e2e::CertSha256(e2e::CertDir() + "/self.crt");
    std::string colons;
    for (std::size_t i = 0; i < selfPin.size(); i += 2) colons += (i ? ":" : "") + selfPin.substr(i, 2);
    struct Case {
        const char* cert;
        std::string trust;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"server", Ca(), false},
        {"self", "/PIN:" + selfPin, false},
        {"self", "/PIN:" + colons, false},
        {"self", "/INSECURE", true},
    };
    for (const Case& c : cases) {
        AiosmtpdPeer server(Server("implicit", c.cert));
        RunResult r = RunDetached(Send(server.Port(), {"/TLS:IMPLICIT", c.trust}));
        EXPECT_EQ(r.status, 0) << c.trust << Describe(r);
        EXPECT_EQ(server.Messages().size(), 1u) << c.trust;
        EXPECT_EQ(Contains(r.err, "WARNING: /INSECURE"), c.warns) << c.trust << Describe(r);
        // Without /VERBOSE and without a warning, standard error stays empty.
        if (!c.warns) {
            EXPECT_EQ(r.err, "") << c.trust;
        }
    }
    // A pin that is not the server's certificate.
    AiosmtpdPeer server(Server("implicit", "self"));
    RunResult r = RunDetached(Send(server.Port(), {"/TLS:IMPLICIT", "/PIN:" + std::string(64, 'a')}));
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "/PIN:")) << Describe(r);
    EXPECT_FALSE(server.Saw("MAIL"));
}

// /REPORT records what the handshake settled: the version and the
// certificate's SHA-256 (as the openssl command computes it), next to the
// delivery; a run that never reached TLS records none.
TEST(TlsLogin, ReportCarriesTheTlsFacts) {
    std::string fingerprint;
    const std::string hex = e2e::CertSha256(e2e::CertDir() + "/server.crt");
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) fingerprint += ":";
        for (char c : hex.substr(i, 2)) fingerprint += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    ScratchDir scratch("report");
    const std::string report = scratch.Path("report.json");
    {
        AiosmtpdPeer server(Server("implicit"));
        RunResult r = RunDetached(Send(server.Port(), {"/TLS:IMPLICIT", Ca(), "/REPORT:" + report}));
        EXPECT_EQ(r.status, 0) << Describe(r);
        const std::string json = ReadFileBytes(report);
        EXPECT_TRUE(Contains(json, "\"tls\": {\"version\": \"TLSv1.")) << json;
        EXPECT_TRUE(Contains(json, "\"sha256\": \"" + fingerprint + "\"")) << json;
        EXPECT_TRUE(Contains(json, "CN=localhost")) << json;
    }
    {
        // A certificate for another host: the handshake never completes.
        AiosmtpdPeer server(Server("implicit", "wronghost"));
        RunResult r = RunDetached(Send(server.Port(), {"/TLS:IMPLICIT", Ca(), "/REPORT:" + report}));
        EXPECT_EQ(r.status, 1) << Describe(r);
        const std::string json = ReadFileBytes(report);
        EXPECT_TRUE(Contains(json, "\"tls\": null")) << json;
    }
}

// STARTTLS mode: the hello before TLS, STARTTLS, then a fresh EHLO inside
// TLS, with the /HELO name both times; the trace shows it in order with the
// TLS facts between, and never the secret or any base64 form of it.
TEST(TlsLogin, VerboseTraceOfAStartTlsSession) {
    AiosmtpdPeer server(Server("starttls", "server", kSecret));
    RunResult r = RunDetached(Send(server.Port(), {Ca(), "/USER:bob@example.org", "/SECRET:env:KX_PW",
                                                   "/HELO:client.example.net", "/VERBOSE"}),
                              {"KX_PW=" + kSecret});
    ASSERT_EQ(r.status, 0) << Describe(r);
    const std::vector<std::string> events = server.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "EHLO client.example.net tls=0");
    EXPECT_EQ(events[1], "EHLO client.example.net tls=1");

    const std::string& err = r.err;
    const std::size_t starttls = err.find("C: STARTTLS\r\n");
    const std::size_t facts = err.find("TLS: TLSv1.");
    const std::size_t ehlo2 = err.find("C: EHLO client.example.net", starttls);
    const std::size_t auth = err.find("C: AUTH PLAIN <redacted");
    ASSERT_NE(starttls, std::string::npos) << err;
    ASSERT_NE(facts, std::string::npos) << err;
    ASSERT_NE(ehlo2, std::string::npos) << err;
    ASSERT_NE(auth, std::string::npos) << err;
    EXPECT_LT(starttls, facts);
    EXPECT_LT(facts, ehlo2);
    EXPECT_LT(ehlo2, auth);
    EXPECT_TRUE(Contains(err, "S: 220")) << err;
    EXPECT_TRUE(Contains(err, "issuer CN=KORVEX Test CA")) << err;
    EXPECT_TRUE(Contains(err, "SHA-256 ")) << err;
    // Nothing new on standard output: the trace is on standard error only.
    EXPECT_FALSE(Contains(r.out, "C: ")) << r.out;

    EXPECT_FALSE(Contains(err, kSecret));
    EXPECT_FALSE(Contains(err, e2e::Base64(std::string("\0bob@example.org\0", 17) + kSecret)));
    for (const std::string& trace : e2e::Base64Traces(kSecret)) EXPECT_FALSE(Contains(err, trace)) << trace;
}

// While the run waits for its /SECRET command, neither its command line,
// its environment nor its children's command lines hold the secret; the
// token it then gets logs in over implicit TLS, and the /VERBOSE trace
// holds neither the token nor any base64 of it.
TEST(TlsLogin, SecretStaysOffCommandLinesAndTheTrace) {
    const std::string token = "ya29.token-" + std::string(300, 'Q') + "-end";
    AiosmtpdPeer server(Server("implicit", "server", token));
    ScratchDir scratch("fifo");
    const std::string dir = scratch.Dir();
    const std::string fifo = dir + "/token";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::string seen;
    bool fed = false;
    RunResult r = RunDetached(
        Send(server.Port(), {"/TLS:IMPLICIT", Ca(), "/USER:bob@example.org", "/AUTH:XOAUTH2",
                             "/SECRET:cmd:cat '" + fifo + "'", "/VERBOSE"}),
        {}, 30, [&](pid_t pid) {
            // An open for writing returns once the helper command has the
            // FIFO open for reading: the run is then waiting for the secret.
            auto opener = std::async(std::launch::async, [&] { return ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); });
            int fd = -1;
            if (opener.wait_for(std::chrono::seconds(15)) == std::future_status::ready) {
                fd = opener.get();
            } else {
                // No reader came: an open for reading of our own releases it.
                const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                const int late = opener.get();
                if (late >= 0) ::close(late);
                if (release >= 0) ::close(release);
            }
            if (fd < 0) return;
            const std::string proc = "/proc/" + std::to_string(pid);
            seen = ReadFileBytes(proc + "/cmdline") + "\n" + ReadFileBytes(proc + "/environ");
            std::string children = ReadFileBytes(proc + "/task/" + std::to_string(pid) + "/children");
            std::size_t start = 0;
            while (start < children.size()) {
                std::size_t end = children.find(' ', start);
                if (end == std::string::npos) end = children.size();
                const std::string child = children.substr(start, end - start);
                if (!child.empty()) seen += "\n" + ReadFileBytes("/proc/" + child + "/cmdline");
                start = end + 1;
            }
            const std::string line = token + "\n";
            fed = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            ::close(fd);
        });
    ASSERT_TRUE(fed) << Describe(r);
    EXPECT_TRUE(Contains(seen, "/SECRET:cmd:cat")) << "not the program's command line: " << seen;
    EXPECT_TRUE(Contains(seen, std::string("sh\0-c\0cat '", 11) + fifo)) << "the helper command was not seen: " << seen;
    EXPECT_FALSE(Contains(seen, token));
    EXPECT_FALSE(Contains(seen, "Q" + std::string(20, 'Q')));

    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(server.Saw("AUTH XOAUTH2 ok tls=1")) << JoinEvents(server);
    EXPECT_TRUE(Contains(r.err, "C: AUTH XOAUTH2")) << r.err;
    EXPECT_TRUE(Contains(r.err, "TLS: TLSv1.")) << r.err;
    EXPECT_FALSE(Contains(r.err + r.out, std::string(40, 'Q')));
    EXPECT_FALSE(Contains(r.err, e2e::Base64("user=bob@example.org\x01"
                                             "auth=Bearer " +
                                             token + "\x01\x01")));
    for (const std::string& trace : e2e::Base64Traces(token)) EXPECT_FALSE(Contains(r.err, trace)) << trace;
}

// The secret's sources and what goes wrong with them: each problem ends the
// run with status 2 before anything is sent (the server sees no
// connection); a secret file others may read is used with a warning.
TEST(TlsLogin, SecretSources) {
    ScratchDir scratch("secrets");
    const std::string dir = scratch.Dir();
    const std::string privateFile = dir + "/private", openFile = dir + "/open";
    e2e::WriteFile(privateFile, kSecret + "\nsecond line\n");
    e2e::WriteFile(openFile, kSecret + "\n");
    ::chmod(privateFile.c_str(), 0600);
    ::chmod(openFile.c_str(), 0644);

    struct Good {
        std::string secretSwitch;  // empty: none
        std::vector<std::string> env;
        bool warns;
    };
    const std::vector<Good> good = {
        {"/SECRET:file:" + privateFile, {}, false},
        {"/SECRET:file:" + openFile, {}, true},
        {"/SECRET:cmd:printf '%s\\n' \"$KX_FROM_HELPER\"", {"KX_FROM_HELPER=" + kSecret}, false},
        {"/SECRET:env:KX_PW", {"KX_PW=" + kSecret}, false},
        {"", {"KORVEX_SECRET=" + kSecret}, false},
    };
    for (const Good& g : good) {
        AiosmtpdPeer server(Server("starttls", "server", kSecret));
        std::vector<std::string> more = {Ca(), "/USER:bob@example.org"};
        if (!g.secretSwitch.empty()) more.push_back(g.secretSwitch);
        RunResult r = RunDetached(Send(server.Port(), more), g.env);
        EXPECT_EQ(r.status, 0) << g.secretSwitch << Describe(r);
        EXPECT_TRUE(server.Saw("AUTH PLAIN ok tls=1")) << g.secretSwitch << "\n" << JoinEvents(server);
        EXPECT_EQ(Contains(r.err, "can be read by other users"), g.warns) << g.secretSwitch << Describe(r);
    }

    struct Bad {
        std::string secretSwitch;
        std::vector<std::string> env;
        std::string message;  // the last console line starts with it
        std::string errors;   // standard error, exactly
        std::vector<std::string> more = {};
    };
    const std::vector<Bad> bad = {
        {"", {}, "No secret for /USER:", ""},
        {"/SECRET:tty", {}, "There is no terminal to ask for the secret on.", ""},
        {"/SECRET:env:KX_NOT_SET", {}, "The environment variable KX_NOT_SET named by /SECRET is not set", ""},
        {"/SECRET:env:KX_EMPTY", {"KX_EMPTY="}, "The secret from /SECRET:env:KX_EMPTY is empty", ""},
        {"/SECRET:file:" + dir + "/missing",
         {},
         "Cannot read the secret file \"" + dir + "/missing\": No such file",
         ""},
        // The helper's own complaint is shown, marked as its own; what it
        // printed on standard output never is.
        {"/SECRET:cmd:echo printed-but-failed; echo 'no such entry' >&2; exit 3",
         {},
         "The secret command exited with status 3.",
         "secret command: no such entry\r\n"},
        // The run's time limit bounds the helper too.
        {"/SECRET:cmd:echo printed-but-failed; sleep 30",
         {},
         "The secret command did not finish within 1 second and was ended.",
         "",
         {"/TIMEOUT:1"}},
    };
    for (const Bad& b : bad) {
        ScriptedSmtpServer server;
        server.Script().SendLine("220 must not be reached");
        server.Start();
        std::vector<std::string> more = {"/USER:bob@example.org", "/TLS:STARTTLS"};
        if (!b.secretSwitch.empty()) more.push_back(b.secretSwitch);
        more.insert(more.end(), b.more.begin(), b.more.end());
        RunResult r = RunDetached(Send(server.Port(), more), b.env, 15);
        std::vector<std::string> lines = e2e::ConsoleLines(r.out);
        EXPECT_EQ(r.status, 2) << b.secretSwitch << Describe(r);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(b.message, 0), 0u) << b.secretSwitch << Describe(r);
        EXPECT_EQ(r.err, b.errors) << b.secretSwitch << Describe(r);
        EXPECT_FALSE(Contains(r.out + r.err, "printed-but-failed"));
        EXPECT_FALSE(server.Accepted()) << b.secretSwitch;
    }
}

// Command lines with an unusable connection switch end with status 2 and
// one line saying why, before any connection.
TEST(TlsLogin, UnusableSwitchValuesExitWithTwo) {
    const std::string pin(64, 'a');
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"/TLS:SSL"}, "The TLS switch must be NONE, STARTTLS or IMPLICIT eg /TLS:STARTTLS"},
        {{"/USER:u", "/AUTH:NTLM"}, "The AUTH switch must be AUTO, PLAIN, LOGIN, CRAM-MD5, XOAUTH2 or OAUTHBEARER"},
        {{"/USER:u", "/SECRET:hunter2"},
         "The SECRET switch must say where the secret is: env:NAME, file:PATH, cmd:COMMAND, store:NAME or tty "
         "(never the secret itself)"},
        {{"/TLS:IMPLICIT", "/PIN:12:34"},
         "The PIN switch must be the server certificate's SHA-256: 64 hexadecimal digits, colons allowed"},
        {{"/TLS:IMPLICIT", "/INSECURE", "/PIN:" + pin}, "Use only one of /CACERT, /PIN and /INSECURE"},
        {{"/INSECURE"}, "The CACERT, PIN and INSECURE switches need TLS: add /TLS:STARTTLS or /TLS:IMPLICIT"},
        {{"/TIMEOUT:0"}, "The TIMEOUT switch must be a positive number of seconds eg /TIMEOUT:60"},
        {{"/HELO:my host"}, "The HELO switch needs a host name without spaces eg /HELO:client.example.com"},
    };
    for (const Case& c : cases) {
        ScriptedSmtpServer server;
        server.Script().SendLine("220 must not be reached");
        server.Start();
        RunResult r = RunDetached(Send(server.Port(), c.words), {}, 15);
        EXPECT_EQ(r.status, 2) << c.message << Describe(r);
        EXPECT_EQ(e2e::ConsoleLines(r.out),
                  (std::vector<std::string>{"KORVEX ver 1.0, command-line e-mail sender", "", c.message}));
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(Contains(r.out, "hunter2"));
        EXPECT_FALSE(server.Accepted()) << c.message;
    }
}

// A server that hides STARTTLS (a stripping attacker, say): with /USER and
// no /TLS the run stops after EHLO; neither AUTH nor MAIL is sent, and the
// secret never crosses the plain connection.
TEST(TlsLogin, StrippedStartTlsStopsBeforeLogin) {
    ScriptedSmtpServer server;
    server.Script()
        .Greet("220 mx ready")
        .Expect(EhloLine())
        .Reply("250-mx.example.net\r\n250-AUTH PLAIN LOGIN CRAM-MD5\r\n250 SIZE 1000000")
        .Expect("QUIT")
        .Reply("221 bye");
    server.Start();
    RunResult r =
        RunDetached(Send(server.Port(), {"/USER:bob@example.org", "/SECRET:env:KX_PW"}), {"KX_PW=" + kSecret});
    server.Wait();
    const std::string wire = server.Received();
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(server.Error(), "");
    EXPECT_FALSE(Contains(wire, "AUTH")) << wire;
    EXPECT_FALSE(Contains(wire, "MAIL")) << wire;
    for (const std::string& trace : e2e::Base64Traces(kSecret)) EXPECT_FALSE(Contains(wire, trace));
    EXPECT_FALSE(Contains(wire, kSecret));
    EXPECT_TRUE(Contains(r.out, "EIdTLSClientTLSNotAvailable")) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "/TLS:IMPLICIT")) << Describe(r);
}

// Bytes that follow the server's 220 to STARTTLS, before the handshake,
// could have been put there by anyone on the path: the run ends there.
TEST(TlsLogin, BytesAfterTheStartTlsGoAheadEndTheRun) {
    ScriptedSmtpServer server;
    server.Script()
        .Greet("220 mx ready")
        .Expect(EhloLine())
        .Reply("250-mx.example.net\r\n250 STARTTLS")
        .Expect("STARTTLS")
        .Reply("220 go ahead\r\n250 injected");
    server.Start();
    RunResult r = RunDetached(Send(server.Port(), {"/TLS:STARTTLS", Ca()}));
    server.Wait();
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(server.Error(), "");  // EHLO, STARTTLS and nothing after them
    EXPECT_TRUE(Contains(r.out, "before the TLS handshake")) << Describe(r);
}

// A login over a plain connection only with /TLS:NONE said out loud, and
// then with a warning; AUTO then picks nothing that reveals the secret.
TEST(TlsLogin, ClearTextLoginOnlyWhenAskedFor) {
    {
        AiosmtpdPeer server(Server("plain", "server", kSecret, {}, true));
        RunResult r =
            RunDetached(Send(server.Port(), {"/TLS:NONE", "/USER:bob@example.org", "/AUTH:PLAIN", "/SECRET:env:KX_PW"}),
                        {"KX_PW=" + kSecret});
        EXPECT_EQ(r.status, 0) << Describe(r);
        EXPECT_TRUE(server.Saw("AUTH PLAIN ok tls=0")) << JoinEvents(server);
        EXPECT_TRUE(Contains(r.err, "WARNING: /TLS:NONE with /USER")) << Describe(r);
    }
    {
        // AUTO without TLS: only CRAM-MD5, which this server does not offer.
        AiosmtpdPeer server(Server("plain", "server", kSecret, {"CRAM-MD5"}, true));
        RunResult r = RunDetached(Send(server.Port(), {"/TLS:NONE", "/USER:bob@example.org", "/SECRET:env:KX_PW"}),
                                  {"KX_PW=" + kSecret});
        EXPECT_EQ(r.status, 1) << Describe(r);
        EXPECT_FALSE(server.Saw("AUTH")) << JoinEvents(server);
        EXPECT_FALSE(server.Saw("MAIL")) << JoinEvents(server);
        EXPECT_TRUE(Contains(r.out, "EIdSASLMechNotOffered")) << Describe(r);
    }
    {
        AiosmtpdPeer server(Server("plain", "server", kSecret, {}, true));
        RunResult r = RunDetached(Send(server.Port(), {"/TLS:NONE", "/USER:bob@example.org", "/SECRET:env:KX_PW"}),
                                  {"KX_PW=" + kSecret});
        EXPECT_EQ(r.status, 0) << Describe(r);
        EXPECT_TRUE(server.Saw("AUTH CRAM-MD5 ok tls=0")) << JoinEvents(server);
    }
}

// Implicit TLS against a server that speaks plain SMTP: the reason and
// the mode that fits.
TEST(TlsLogin, PlainServerInImplicitModeNamesStartTls) {
    AiosmtpdPeer server(Server("plain"));
    RunResult r = RunDetached(Send(server.Port(), {"/TLS:IMPLICIT", Ca()}));
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "plain text")) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "/TLS:STARTTLS")) << Describe(r);
    EXPECT_FALSE(server.Saw("EHLO"));
}

// /TIMEOUT bounds the wait for the greeting (the default is 10 minutes).
TEST(TlsLogin, TimeoutBoundsASilentServer) {
    ScriptedSmtpServer server;
    server.Start();
    auto start = std::chrono::steady_clock::now();
    RunResult r = RunDetached(Send(server.Port(), {"/TIMEOUT:1"}), {}, 20);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "EIdReadTimeout")) << Describe(r);
    EXPECT_LT(took, std::chrono::seconds(10));
}

// STARTTLS refused or not offered, and a server that sends no greeting:
// each says what happened, with the server's own words where it gave some.
TEST(TlsLogin, StartTlsRefusalsAndSilenceSayWhatHappened) {
    struct Case {
        const char* what;
        // Each command after the greeting and its reply; empty: no greeting.
        std::vector<std::pair<std::string, std::string>> script;
        std::vector<std::string> switches;
        std::vector<std::string> lines;  // console lines, in this order
    };
    const std::vector<Case> cases = {
        {"454 to STARTTLS",
         {{EhloLine(), "250-mx.example.net\r\n250 STARTTLS"},
          {"STARTTLS", "454 4.7.0 TLS not available due to temporary reason"},
          {"QUIT", "221 bye"}},
         {"/TLS:STARTTLS"},
         {"EIdTLSClientTLSNotAvailable SSL is not available on this server.",
          "The server refused STARTTLS: \"454 4.7.0 TLS not available due to temporary reason\". This is "
          "temporary: try again later. Use /TLS:IMPLICIT if it takes TLS on port 465; only on a network you "
          "trust, /TLS:NONE."}},
        {"STARTTLS not offered",
         {{EhloLine(), "250-mx.example.net\r\n250 SIZE 1000000"}, {"QUIT", "221 bye"}},
         {"/TLS:STARTTLS"},
         {"EIdTLSClientTLSNotAvailable SSL is not available on this server.",
          "The server does not offer STARTTLS here: use /TLS:IMPLICIT if it takes TLS on port 465; only on a "
          "network you trust, /TLS:NONE."}},
        {"no greeting in STARTTLS mode",
         {},
         {"/TLS:STARTTLS", "/TIMEOUT:0.5"},
         {"EIdReadTimeout Read timed out.", "The wait for the server's greeting ran out after 0.5 s.",
          "The server sent no greeting: a server that expects TLS at once (usually on port 465) waits silently; if "
          "this is one, use /TLS:IMPLICIT."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSmtpServer server;
        if (!c.script.empty()) {
            server.Script().Greet("220 mx ready");
            for (const auto& [line, reply] : c.script) server.Script().Expect(line).Reply(reply);
        }
        server.Start();
        RunResult r = RunDetached(Send(server.Port(), c.switches), {}, 20);
        server.Wait();
        EXPECT_EQ(r.status, 1) << Describe(r);
        std::string expected;
        for (const std::string& line : c.lines) expected += line + "\r\n";
        EXPECT_TRUE(Contains(r.out, expected)) << Describe(r);
        EXPECT_FALSE(Contains(server.Received(), "MAIL")) << server.Received();
        if (!c.script.empty()) {
            EXPECT_EQ(server.Error(), "");
        }
    }
}

// The TLS module is found through the program's own path: beside it, or in
// ../lib/korvex/ as installed. A tree laid out as installed still does TLS
// after it was moved; without the module the run says so (and does not
// fall back on the build folder it came from).
TEST(TlsLogin, ModuleIsFoundFromTheProgramsOwnPlace) {
    namespace fs = std::filesystem;
    const fs::path build = fs::path(process::KorvexPath()).parent_path();
    const fs::path scratch = fs::temp_directory_path() / ("korvex-install-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    struct Layout {
        const char* what;
        const char* program;  // relative to the tree
        const char* module;   // relative to the tree; empty: none
        bool works;
    };
    const std::vector<Layout> layouts = {
        {"installed", "bin/korvex", "lib/korvex/korvex-tls.so", true},
        {"side by side", "korvex", "korvex-tls.so", true},
        {"no module", "bin/korvex", "", false},
        {"module in the wrong place", "bin/korvex", "lib/korvex-tls.so", false},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        const fs::path tree = scratch / "first";
        fs::remove_all(scratch);
        fs::create_directories((tree / l.program).parent_path());
        fs::copy_file(build / "korvex", tree / l.program);
        if (*l.module) {
            fs::create_directories((tree / l.module).parent_path());
            fs::copy_file(build / "korvex-tls.so", tree / l.module);
        }
        // Moved after it was laid out: nothing may depend on where it was.
        const fs::path moved = scratch / "moved";
        fs::rename(tree, moved);

        AiosmtpdPeer server(Server("implicit"));
        process::Options options;
        options.limitSeconds = 30;
        options.newSession = true;
        const RunResult r =
            process::Run((moved / l.program).string(), Send(server.Port(), {"/TLS:IMPLICIT", Ca()}), options);
        if (l.works) {
            EXPECT_EQ(r.status, 0) << Describe(r);
            EXPECT_EQ(server.Messages().size(), 1u);
        } else {
            EXPECT_EQ(r.status, 1) << Describe(r);
            EXPECT_TRUE(Contains(r.out, "TLS is not available: the module korvex-tls.so could not be loaded (" +
                                            (moved / l.program).parent_path().string() +
                                            "/korvex-tls.so: no such file"))
                << Describe(r);
            EXPECT_FALSE(Contains(r.out, build.string())) << Describe(r);
            EXPECT_TRUE(server.Messages().empty());
        }
    }
    fs::remove_all(scratch);
}

}  // namespace
