// The connection switches read on their own: implied TLS modes and ports,
// the values each switch takes, the one-line problems that end a run with
// status 2, and the advice printed after a TLS failure.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/ConnectionSwitches.h"
#include "app/SwitchLookup.h"
#include "app/SwitchNames.h"
#include "platform/TlsPolicy.h"

namespace {

using program::ConnectionSettings;

// A self-signed CA certificate (P-256, valid until 2126), made with
// openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1.
const std::string kCaPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBezCCASGgAwIBAgIUX2Sr9e8B3nLaL3c65VONVt0oAlUwCgYIKoZIzj0EAwIw\n"
    "EjEQMA4GA1UEAwwHVGVzdCBDQTAgFw0yNjEyMTQxNjQ1NTBaGA8yMTI2MTEyMDE2\n"
    "NDU1MFowEjEQMA4GA1UEAwwHVGVzdCBDQTBZMBMGByqGSM49AgEGCCqGSM49AwEH\n"
    "A0IABK4drxT8wILj4kVrdbAO6+loO94IXB3bMacGwhpQzNMiQwpWXqvkjNECNEhv\n"
    "0mEB+COqmB36SN7P4WPjmzAT8UGjUzBRMB0GA1UdDgQWBBTt2E0hP+hP1TcAuhr4\n"
    "0Yfy/le9TTAfBgNVHSMEGDAWgBTt2E0hP+hP1TcAuhr40Yfy/le9TTAPBgNVHRMB\n"
    "Af8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIFKT9L+cATyVFV2iqMecMGwqVRSr\n"
    "juFCEDw9o1bVMiARAiEA6jne30ILilzDGwZv9C0qVKwOof2zIFs4XB8BzJDXKCY=\n"
    "-----END CERTIFICATE-----\n";

std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}
using program::TlsMode;

program::SwitchReading Read(std::vector<std::string> words, std::optional<int> port = std::nullopt) {
    words.insert(words.begin(), "/usr/bin/korvex");
    return program::ReadConnectionSwitches(words, port);
}

const char* ModeName(TlsMode m) {
    return m == TlsMode::None ? "NONE" : m == TlsMode::StartTls ? "STARTTLS" : "IMPLICIT";
}

TEST(ConnectionSwitches, ModeAndPortFollowFromTlsUserAndPort) {
    struct Case {
        std::vector<std::string> words;
        std::optional<int> port;  // the /PORT value, when given
        TlsMode mode;
        int expectedPort;
        bool ehlo;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, TlsMode::None, 25, false},
        {{}, 2525, TlsMode::None, 2525, false},
        {{"/TLS:NONE"}, std::nullopt, TlsMode::None, 25, false},
        {{"/TLS:STARTTLS"}, std::nullopt, TlsMode::StartTls, 587, true},
        {{"/tls:starttls"}, std::nullopt, TlsMode::StartTls, 587, true},
        {{"/TLS:Implicit"}, std::nullopt, TlsMode::Implicit, 465, true},
        {{"/TLS:STARTTLS"}, 2525, TlsMode::StartTls, 2525, true},
        {{"/TLS:IMPLICIT"}, 2465, TlsMode::Implicit, 2465, true},
        // Port 465 without /TLS is TLS from the first byte.
        {{}, 465, TlsMode::Implicit, 465, true},
        {{"/TLS:NONE"}, 465, TlsMode::None, 465, false},
        {{"/TLS:STARTTLS"}, 465, TlsMode::StartTls, 465, true},
        // A login without /TLS never goes out in clear text.
        {{"/USER:bob"}, std::nullopt, TlsMode::StartTls, 587, true},
        {{"/USER:bob"}, 25, TlsMode::StartTls, 25, true},
        {{"/USER:bob"}, 465, TlsMode::Implicit, 465, true},
        {{"/USER:bob", "/TLS:NONE"}, std::nullopt, TlsMode::None, 25, true},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& w : c.words) label += w + " ";
        if (c.port) label += "/PORT:" + std::to_string(*c.port);
        program::SwitchReading r = Read(c.words, c.port);
        ASSERT_EQ(r.error, "") << label;
        EXPECT_STREQ(ModeName(r.settings.tls), ModeName(c.mode)) << label;
        EXPECT_EQ(r.settings.port, c.expectedPort) << label;
        EXPECT_EQ(r.settings.UseEhlo(), c.ehlo) << label;
    }
}

TEST(ConnectionSwitches, ValuesAsTheClientNeedsThem) {
    const std::string ca = WriteFile("korvex_switch_ca.pem", kCaPem);
    program::SwitchReading r =
        Read({"/USER:bob@example.org", "/SECRET:FILE:/run/secret", "/AUTH:xoauth2", "/TLS:IMPLICIT", "/CACERT:" + ca,
              "/HELO:client.example.net", "/TIMEOUT:2.5", "/verbose"});
    ASSERT_EQ(r.error, "");
    const ConnectionSettings& s = r.settings;
    EXPECT_TRUE(s.login);
    EXPECT_EQ(s.user, "bob@example.org");
    EXPECT_EQ(s.secretSource, "file:/run/secret");
    EXPECT_EQ(s.mechanism, "XOAUTH2");
    EXPECT_EQ(s.caFile, ca);
    EXPECT_EQ(s.heloName, "client.example.net");
    EXPECT_EQ(s.timeoutMs, 2500);
    EXPECT_TRUE(s.verbose);
    EXPECT_TRUE(s.tlsNamed);

    // The command keeps its spelling; only the kind is folded.
    r = Read({"/USER:u", "/SECRET:Cmd:pass show Mail/Token"});
    EXPECT_EQ(r.settings.secretSource, "cmd:pass show Mail/Token");
    r = Read({"/USER:u", "/SECRET:TTY"});
    EXPECT_EQ(r.settings.secretSource, "tty");
    r = Read({"/USER:u", "/SECRET:Store:Work Account"});
    EXPECT_EQ(r.settings.secretSource, "store:Work Account");

    r = Read({"/TLS:STARTTLS", "/PIN:AB:cd:" + std::string(60, 'E')});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.settings.pinSha256, "abcd" + std::string(60, 'e'));

    r = Read({"/TLS:STARTTLS", "/INSECURE"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.settings.insecure);
}

TEST(ConnectionSwitches, UnusableValuesAreOneLineProblems) {
    const std::string pin(64, 'a');
    struct Case {
        std::vector<std::string> words;
        const char* starts;  // how the message begins
    };
    const std::vector<Case> cases = {
        {{"/TLS:SSL"}, "The TLS switch must be NONE, STARTTLS or IMPLICIT"},
        {{"/TLS:"}, "The TLS switch must be"},
        {{"/TLS"}, "The TLS switch must be"},
        {{"/USER:"}, "The USER switch needs the login name"},
        {{"/USER:a\rb"}, "The USER switch needs the login name"},
        {{"/SECRET:env:PW"}, "The SECRET switch needs /USER:name"},
        {{"/USER:u", "/SECRET:hunter2"}, "The SECRET switch must say where the secret is"},
        {{"/USER:u", "/SECRET:env:"}, "The SECRET switch must say where the secret is"},
        {{"/USER:u", "/SECRET:cmd:"}, "The SECRET switch must say where the secret is"},
        {{"/USER:u", "/SECRET:store:"}, "The SECRET switch must say where the secret is"},
        {{"/USER:u", "/SECRET"}, "The SECRET switch must say where the secret is"},
        {{"/AUTH:PLAIN"}, "The AUTH switch needs /USER:name"},
        {{"/USER:u", "/AUTH:GSSAPI"}, "The AUTH switch must be AUTO, PLAIN, LOGIN, CRAM-MD5, XOAUTH2 or OAUTHBEARER"},
        {{"/TLS:STARTTLS", "/CACERT:"}, "The CACERT switch needs a file"},
        {{"/TLS:STARTTLS", "/CACERT:/no/such/ca.pem"},
         "The CACERT file \"/no/such/ca.pem\" cannot be read: No such file or directory"},
        {{"/TLS:STARTTLS", "/CACERT:/"}, "The CACERT file \"/\" cannot be read: Is a directory"},
        {{"/TLS:STARTTLS", "/CACERT:" + WriteFile("korvex_empty_ca.pem", "")}, "The CACERT file \""},
        {{"/TLS:STARTTLS", "/PIN:abc"}, "The PIN switch must be the server certificate's SHA-256"},
        {{"/TLS:STARTTLS", "/PIN:" + pin + "a"}, "The PIN switch must be"},
        {{"/TLS:STARTTLS", "/PIN:" + std::string(63, 'a') + "g"}, "The PIN switch must be"},
        {{"/TLS:STARTTLS", "/INSECURE", "/PIN:" + pin}, "Use only one of /CACERT, /PIN and /INSECURE"},
        {{"/PIN:" + pin}, "The CACERT, PIN and INSECURE switches need TLS"},
        {{"/TLS:NONE", "/INSECURE"}, "The CACERT, PIN and INSECURE switches need TLS"},
        {{"/HELO:"}, "The HELO switch needs a host name without spaces"},
        {{"/HELO:two words"}, "The HELO switch needs a host name"},
        {{"/TIMEOUT:0"}, "The TIMEOUT switch must be a positive number of seconds"},
        {{"/TIMEOUT:-5"}, "The TIMEOUT switch must be"},
        {{"/TIMEOUT:"}, "The TIMEOUT switch must be"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& w : c.words) label += w + " ";
        program::SwitchReading r = Read(c.words);
        EXPECT_EQ(r.error.rfind(c.starts, 0), 0u) << label << "-> " << r.error;
    }
    // The value of /SECRET may be the secret itself, typed by mistake: it is
    // never repeated.
    EXPECT_EQ(Read({"/USER:u", "/SECRET:hunter2"}).error.find("hunter2"), std::string::npos);
}

TEST(ConnectionSwitches, PinAndTimeoutSpellings) {
    const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string colons;
    for (std::size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
    EXPECT_EQ(program::NormalisePin(hex), hex);
    EXPECT_EQ(program::NormalisePin(colons), hex);
    std::string upper = colons;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(program::NormalisePin(upper), hex);
    for (const std::string& bad : {std::string(""), hex.substr(1), hex + "0", "sha256:" + hex, hex.substr(0, 63) + "z",
                                   hex.substr(0, 32) + " " + hex.substr(32)}) {
        EXPECT_EQ(program::NormalisePin(bad), std::nullopt) << bad;
    }

    const struct {
        const char* text;
        std::optional<int> ms;
    } timeouts[] = {
        {"30", 30000},
        {"1", 1000},
        {"2.5", 2500},
        {"0.25", 250},
        {".5", 500},
        {"86400", 86400000},
        {"0.0001", std::nullopt},
        {"0", std::nullopt},
        {"00", std::nullopt},
        {"86401", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1e3", std::nullopt},
        {"5.", std::nullopt},
        {" 5", std::nullopt},
        {"5s", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& t : timeouts) {
        EXPECT_EQ(program::ParseTimeoutSeconds(t.text), t.ms) << "\"" << t.text << "\"";
    }
}

// A file that holds no certificate is found before anything connects, not
// by the TLS engine after the server has been reached.
TEST(ConnectionSwitches, CaFileMustHoldAPemCertificate) {
    std::string der;  // the certificate's base64 decoded, as a binary .der/.cer file holds it
    {
        std::string b64;
        for (char c : kCaPem.substr(kCaPem.find('\n') + 1, kCaPem.find("-----END") - kCaPem.find('\n') - 1))
            if (c != '\n') b64 += c;
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        unsigned bits = 0;
        int count = 0;
        for (char c : b64) {
            if (c == '=') break;
            bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
            count += 6;
            if (count >= 8) {
                count -= 8;
                der += static_cast<char>((bits >> count) & 0xFF);
            }
        }
    }
    std::string crlf;
    for (char c : kCaPem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string body = kCaPem.substr(0, kCaPem.find("-----END"));
    struct Case {
        const char* name;
        std::string content;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"one certificate", kCaPem, true},
        {"CR LF line ends", crlf, true},
        {"a bundle with text and a key before the certificate",
         "# Company CA\n-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" + kCaPem, true},
        {"empty", "", false},
        {"a private key alone", "-----BEGIN PRIVATE KEY-----\nMIGHAgEA\n-----END PRIVATE KEY-----\n", false},
        {"binary DER", der, false},
        {"begin line only", "-----BEGIN CERTIFICATE-----\n", false},
        {"no end line", body, false},
        {"half the base64", body.substr(0, body.size() / 2) + "\n-----END CERTIFICATE-----\n", false},
        {"not base64", "-----BEGIN CERTIFICATE-----\nnot a certificate!\n-----END CERTIFICATE-----\n", false},
    };
    ASSERT_EQ(der.size(), 383u);
    for (const Case& c : cases) {
        const std::string path = WriteFile("korvex_ca_case.pem", c.content);
        const std::string problem = program::CaFileProblem(path);
        if (c.usable) {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_EQ(problem, "The CACERT file \"" + path +
                                   "\" holds no certificate: it must hold PEM certificates (\"-----BEGIN "
                                   "CERTIFICATE-----\"), eg the company's root CA exported as PEM")
                << c.name;
        }
    }
}

// The lookup is a prefix test: no new switch may be taken for an existing
// one or the other way round.
TEST(ConnectionSwitches, NewAndExistingSwitchesDoNotCatchEachOther) {
    const std::vector<std::string> existing = {"/SMTP:mx", "/PORT:25", "/FROM:a@b", "/TO:c@d", "/SUBJECT:s",
                                               "/BODYF:f", "/BODYT:t", "/ATTACH:a", "/?",      "/HELP"};
    program::SwitchReading r = Read(existing);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.settings.tls, TlsMode::None);
    EXPECT_FALSE(r.settings.login || r.settings.insecure || r.settings.verbose);
    EXPECT_EQ(r.settings.heloName, "");
    EXPECT_EQ(r.settings.timeoutMs, 0);

    std::vector<std::string> args = {"korvex",    "/TLS:STARTTLS", "/USER:u",    "/SECRET:tty", "/AUTH:PLAIN",
                                     "/INSECURE", "/HELO:h",       "/TIMEOUT:9", "/VERBOSE"};
    for (const char* name : {"SMTP", "PORT", "FROM", "TO", "SUBJECT", "BODYF", "BODYT", "ATTACH", "?", "HELP"}) {
        std::string value;
        EXPECT_FALSE(FindSwitch(args, name, value)) << name;
    }

    // The secret store's switches and /SIGNIN against every other name, both
    // ways (the names other work adds are listed too).
    const std::vector<std::string> storeSwitches = {"STORESECRET", "DELETESECRET", "SIGNIN"};
    const std::vector<std::string> others = {
        "SMTP",    "PORT",    "FROM",    "TO",     "SUBJECT", "BODYF",  "BODYT",  "ATTACH",   "?",
        "HELP",    "TLS",     "USER",    "SECRET", "AUTH",    "CACERT", "PIN",    "INSECURE", "HELO",
        "TIMEOUT", "VERBOSE", "CC",      "BCC",    "FILE",    "HTMLF",  "HEADER", "DRYRUN",   "REPORT",
        "CHARSET", "PROXY",   "ACCOUNT", "CONFIG", "SIGNIN",  "MSGID",  "CHECK",  "VERSION"};
    for (const std::string& mine : storeSwitches) {
        for (const std::string& other : others) {
            if (other == mine) continue;
            std::string value;
            EXPECT_FALSE(FindSwitch({"korvex", "/" + mine + ":x"}, other, value)) << other << " catches /" << mine;
            EXPECT_FALSE(FindSwitch({"korvex", "/" + other + ":x"}, mine, value)) << mine << " catches /" << other;
        }
        std::string value;
        EXPECT_TRUE(FindSwitch({"korvex", "/" + mine + ":work"}, mine, value));
        EXPECT_EQ(value, "work");
    }
    std::string value;
    EXPECT_FALSE(FindSwitch({"korvex", "/STORESECRET:x"}, "DELETESECRET", value));
    EXPECT_FALSE(FindSwitch({"korvex", "/DELETESECRET:x"}, "STORESECRET", value));
    args.back() = "/CACERT:x";
    args[5] = "/PIN:" + std::string(64, 'a');
    for (const char* name : {"SMTP", "PORT", "FROM", "TO", "SUBJECT", "BODYF", "BODYT", "ATTACH"}) {
        std::string value;
        EXPECT_FALSE(FindSwitch(args, name, value)) << name;
    }

    // Every registered switch, written in either form, is found by its own
    // name only: the list in app/SwitchNames.cpp holds every switch, so a
    // name added there is checked against all the others here.
    for (std::string_view written : program::SwitchNames()) {
        for (const std::string& form : {"/" + std::string(written), "/" + std::string(written) + ":v"}) {
            for (std::string_view looked : program::SwitchNames()) {
                std::string value;
                EXPECT_EQ(FindSwitch({"korvex", form}, looked, value), looked == written)
                    << form << " looked up as " << looked;
            }
        }
    }
}

// The advice after a refused certificate names the switch that fits; a
// ready-made /PIN: only for a self-signed certificate (never for a name
// mismatch or an expired certificate, where it would trust an interceptor),
// and with /CACERT given, that the file lacks the issuer.
TEST(ConnectionSwitches, AdviceNamesTheSwitchThatFits) {
    TlsInfo cert;
    cert.sha256 = "AB:CD:" + std::string("EF");
    cert.notAfter = "2025-01-02 03:04:05 UTC";
    cert.issuer = "CN=Other CA";
    const std::string selfPin = "0a" + std::string(62, 'b');
    TlsInfo selfSigned;
    selfSigned.sha256 = TlsFingerprintColons(selfPin);
    const TlsInfo unknown;  // no certificate facts (Case holds a reference: no temporary)
    program::ConnectionSettings startTls;
    startTls.tls = TlsMode::StartTls;
    program::ConnectionSettings implicit;
    implicit.tls = TlsMode::Implicit;
    program::ConnectionSettings withCa = startTls;
    withCa.caFile = "/etc/company-ca.pem";
    struct Case {
        const char* what;
        TlsFailure kind;
        const TlsInfo& cert;
        const program::ConnectionSettings& settings;
        std::string advice;  // the whole line; empty: no advice
    };
    const std::vector<Case> cases = {
        {"unknown issuer", TlsFailure::UnknownIssuer, cert, startTls,
         "The certificate's issuer is not trusted here. For a company or private authority, give its certificate "
         "with /CACERT:file."},
        {"unknown issuer with /CACERT", TlsFailure::UnknownIssuer, cert, withCa,
         "The file \"/etc/company-ca.pem\" given with /CACERT does not hold the issuer of the server's certificate "
         "(CN=Other CA): give the certificate of the authority that issued it."},
        {"self-signed", TlsFailure::SelfSigned, selfSigned, implicit,
         "The server's certificate is self-signed. Confirm its SHA-256 fingerprint " + selfSigned.sha256 +
             " with the server's administrator first; if it is the same, trust exactly this certificate with /PIN:" +
             selfPin},
        {"self-signed, fingerprint unknown", TlsFailure::SelfSigned, unknown, implicit,
         "The server's certificate is self-signed. Ask the server's administrator for its SHA-256 fingerprint and "
         "trust exactly that certificate with /PIN:<sha256>."},
        {"name mismatch", TlsFailure::HostMismatch, selfSigned, startTls,
         "Check the name in /SMTP: (it must be one the certificate is valid for). A private server with an "
         "authority of its own needs that authority's certificate in /CACERT:file."},
        {"expired", TlsFailure::Expired, selfSigned, startTls,
         "The server's certificate is out of date: its administrator must renew it."},
        {"expired, date known", TlsFailure::Expired, cert, startTls,
         "The server's certificate is out of date (valid until 2025-01-02 03:04:05 UTC): its administrator must "
         "renew it."},
        {"pin mismatch", TlsFailure::PinMismatch, cert, implicit,
         "The server's certificate is not the one /PIN: names: check the fingerprint, the server may have a new "
         "certificate."},
        {"plain SMTP in implicit mode", TlsFailure::NotTls, cert, implicit,
         "The server answered in plain SMTP, not TLS: use /TLS:STARTTLS."},
        {"not TLS after STARTTLS", TlsFailure::NotTls, cert, startTls, ""},
        {"other", TlsFailure::Other, cert, startTls, ""},
        {"timed out", TlsFailure::TimedOut, cert, implicit, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string advice = program::HandshakeAdvice(c.kind, c.cert, c.settings);
        EXPECT_EQ(advice, c.advice);
        // A fingerprint ready for /PIN: only where the certificate is self-signed.
        if (c.kind != TlsFailure::SelfSigned) {
            EXPECT_EQ(advice.find("/PIN:"),
                      c.kind == TlsFailure::PinMismatch ? advice.find("/PIN: names") : std::string::npos);
        }
    }
}

// What follows a refused STARTTLS, silence instead of a greeting, and a
// wait that ran out.
TEST(ConnectionSwitches, RefusalsAndWaitsAreExplained) {
    const std::string noGreeting =
        "The server sent no greeting: a server that expects TLS at once (usually on port 465) waits silently; if "
        "this is one, use /TLS:IMPLICIT.";
    EXPECT_EQ(program::NoGreetingAdvice(TlsMode::None), noGreeting);
    EXPECT_EQ(program::NoGreetingAdvice(TlsMode::StartTls), noGreeting);
    EXPECT_EQ(program::NoGreetingAdvice(TlsMode::Implicit), "");

    EXPECT_EQ(program::NoStartTlsAdvice(),
              "The server does not offer STARTTLS here: use /TLS:IMPLICIT if it takes TLS on port 465; only on a "
              "network you trust, /TLS:NONE.");
    EXPECT_EQ(program::NoStartTlsAdvice("454 4.7.0 TLS not available due to temporary reason"),
              "The server refused STARTTLS: \"454 4.7.0 TLS not available due to temporary reason\". This is "
              "temporary: try again later. Use /TLS:IMPLICIT if it takes TLS on port 465; only on a network you "
              "trust, /TLS:NONE.");
    EXPECT_EQ(program::NoStartTlsAdvice("502 5.5.1 Not implemented"),
              "The server refused STARTTLS: \"502 5.5.1 Not implemented\". Use /TLS:IMPLICIT if it takes TLS on port "
              "465; only on a network you trust, /TLS:NONE.");

    struct Wait {
        std::string awaited;
        int ms;
        std::string line;
    };
    const std::vector<Wait> waits = {
        {"the greeting", 300, "The wait for the server's greeting ran out after 0.3 s."},
        {"the reply to DATA", 600000, "The wait for the reply to DATA ran out after 600 s."},
        {"the reply to EHLO", 2500, "The wait for the reply to EHLO ran out after 2.5 s."},
        {"the reply to MAIL", 1, "The wait for the reply to MAIL ran out after 0.001 s."},
        {"the reply to the end of the message", 30000,
         "The wait for the reply to the end of the message ran out after 30 s: the server may still have taken the "
         "message."},
        {"", 30000, ""},
    };
    for (const Wait& w : waits) EXPECT_EQ(program::TimeOutExplanation(w.awaited, w.ms), w.line) << w.awaited;
}

}  // namespace
