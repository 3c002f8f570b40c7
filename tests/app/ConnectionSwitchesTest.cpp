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

namespace {

using program::ConnectionSettings;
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
    const std::string ca = testing::TempDir() + "/korvex_switch_ca.pem";
    std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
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
        {{"/USER:u", "/SECRET"}, "The SECRET switch must say where the secret is"},
        {{"/AUTH:PLAIN"}, "The AUTH switch needs /USER:name"},
        {{"/USER:u", "/AUTH:GSSAPI"}, "The AUTH switch must be AUTO, PLAIN, LOGIN, CRAM-MD5, XOAUTH2 or OAUTHBEARER"},
        {{"/TLS:STARTTLS", "/CACERT:"}, "The CACERT switch needs a file"},
        {{"/TLS:STARTTLS", "/CACERT:/no/such/ca.pem"},
         "The CACERT file \"/no/such/ca.pem\" cannot be read: No such file or directory"},
        {{"/TLS:STARTTLS", "/CACERT:/"}, "The CACERT file \"/\" cannot be read: Is a directory"},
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
    args.back() = "/CACERT:x";
    args[5] = "/PIN:" + std::string(64, 'a');
    for (const char* name : {"SMTP", "PORT", "FROM", "TO", "SUBJECT", "BODYF", "BODYT", "ATTACH"}) {
        std::string value;
        EXPECT_FALSE(FindSwitch(args, name, value)) << name;
    }
}

TEST(ConnectionSwitches, AdviceNamesTheSwitchThatFits) {
    TlsInfo cert;
    cert.sha256 = "AB:CD:" + std::string("EF");
    cert.notAfter = "2025-01-02 03:04:05 UTC";
    struct Case {
        TlsFailure kind;
        TlsMode mode;
        std::string words;  // empty: no advice
    };
    const std::vector<Case> cases = {
        {TlsFailure::UnknownIssuer, TlsMode::StartTls, "/CACERT:file"},
        {TlsFailure::SelfSigned, TlsMode::Implicit, "/PIN:abcdef"},
        {TlsFailure::HostMismatch, TlsMode::StartTls, "/SMTP:"},
        {TlsFailure::Expired, TlsMode::StartTls, "valid until 2025-01-02 03:04:05 UTC"},
        {TlsFailure::PinMismatch, TlsMode::Implicit, "/PIN:"},
        {TlsFailure::NotTls, TlsMode::Implicit, "/TLS:STARTTLS"},
        {TlsFailure::NotTls, TlsMode::StartTls, ""},
        {TlsFailure::Other, TlsMode::StartTls, ""},
        {TlsFailure::TimedOut, TlsMode::Implicit, ""},
    };
    for (const Case& c : cases) {
        const std::string advice = program::HandshakeAdvice(c.kind, cert, c.mode);
        if (c.words.empty()) {
            EXPECT_EQ(advice, "") << static_cast<int>(c.kind);
        } else {
            EXPECT_NE(advice.find(c.words), std::string::npos) << static_cast<int>(c.kind) << ": " << advice;
        }
    }
    // Without a known certificate the pin is a placeholder, never an empty switch.
    EXPECT_NE(program::HandshakeAdvice(TlsFailure::SelfSigned, TlsInfo{}, TlsMode::Implicit).find("/PIN:<sha256>"),
              std::string::npos);

    EXPECT_NE(program::NoGreetingAdvice(TlsMode::None, 465).find("/TLS:IMPLICIT"), std::string::npos);
    EXPECT_NE(program::NoGreetingAdvice(TlsMode::StartTls, 465).find("/TLS:IMPLICIT"), std::string::npos);
    EXPECT_EQ(program::NoGreetingAdvice(TlsMode::Implicit, 465), "");
    EXPECT_EQ(program::NoGreetingAdvice(TlsMode::StartTls, 587), "");
}

}  // namespace
