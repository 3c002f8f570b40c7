// build/korvex with a settings file against aiosmtpd: /CHECK with and
// without login and with a login the server refuses, an account that
// sends with nothing but /ACCOUNT and the message switches, and its
// Message-ID read back by Python's e-mail package. Each run gets a
// settings folder of its own (XDG_CONFIG_HOME), so the user's own file
// never takes part.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/TlsSupport.h"
#include "support/AiosmtpdPeer.h"
#include "support/MimeReader.h"

namespace {

using e2e::RunDetached;
using e2e::RunResult;

const std::string kSecret = "check-pw 7Qx";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string Describe(const RunResult& r) { return "stdout:\n" + r.out + "stderr:\n" + r.err; }

AiosmtpdPeer::Options StartTlsServer() {
    AiosmtpdPeer::Options o;
    o.mode = "starttls";
    o.cert = e2e::CertDir() + "/server.crt";
    o.key = e2e::CertDir() + "/server.key";
    o.user = "bob@example.org";
    o.secret = kSecret;
    return o;
}

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AiosmtpdPeer::Available()) GTEST_SKIP() << "aiosmtpd is not installed for /usr/bin/python3";
    }
    // The settings file in the run's own settings folder.
    std::string WriteSettings(const std::string& text) {
        std::filesystem::create_directories(home_.Path("korvex"));
        return home_.File("korvex/korvex.toml", text);
    }
    RunResult Korvex(const std::vector<std::string>& args, const std::string& secret = kSecret) {
        return RunDetached(args, {"XDG_CONFIG_HOME=" + home_.Dir(), "KX_ACCOUNT_SECRET=" + secret});
    }
    // An account "work" for the STARTTLS server on `port`.
    std::string WorkAccount(int port) {
        return "[account.work]\n"
               "server = \"localhost\"\n"
               "port = " +
               std::to_string(port) +
               "\n"
               "tls = \"starttls\"\n"
               "cacert = \"" +
               e2e::CertDir() +
               "/ca.crt\"\n"
               "user = \"bob@example.org\"\n"
               "secret = \"env:KX_ACCOUNT_SECRET\"\n"
               "from = \"Bob <bob@Example.ORG>\"\n"
               "helo = \"client.example.com\"\n";
    }

    ScratchDir home_{"account-home"};
};

// Without TLS and login: the capabilities, "Check passed.", no MAIL.
TEST_F(AccountTest, CheckWithoutLogin) {
    AiosmtpdPeer server;
    const RunResult r = Korvex({"/SMTP:127.0.0.1", "/PORT:" + std::to_string(server.Port()), "/CHECK"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << Describe(r);
    for (const char* line : {"TLS: none, the connection is not encrypted\r\n", "AUTH: not offered\r\n",
                             "8BITMIME: yes\r\n", "Login: none (no user is set)\r\n", "Check passed.\r\n"}) {
        EXPECT_TRUE(Contains(r.out, line)) << line << Describe(r);
    }
    EXPECT_TRUE(server.Saw("EHLO ")) << Describe(r);
    EXPECT_FALSE(server.Saw("MAIL"));
    EXPECT_TRUE(server.Messages().empty());
}

// Everything from the account: STARTTLS with the account's CA, the TLS
// facts, the mechanisms offered under TLS, the login; no /FROM, /TO or
// body needed, and no MAIL.
TEST_F(AccountTest, CheckWithLoginFromTheAccount) {
    AiosmtpdPeer server(StartTlsServer());
    WriteSettings(WorkAccount(server.Port()));
    const RunResult r = Korvex({"/ACCOUNT:work", "/CHECK"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Checking localhost port " + std::to_string(server.Port()) +
                                    " with STARTTLS, login as bob@example.org; nothing is sent.\r\n"))
        << Describe(r);
    EXPECT_TRUE(Contains(r.out, "\r\nTLS: TLSv1.")) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "SHA-256 ")) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "\r\nAUTH: ")) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "PLAIN")) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Login: bob@example.org accepted\r\nDisconnecting.")) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Check passed.\r\n")) << Describe(r);
    EXPECT_TRUE(server.Saw("AUTH PLAIN ok tls=1"));
    EXPECT_FALSE(server.Saw("MAIL"));
    EXPECT_FALSE(Contains(r.out + r.err, kSecret));
}

// A login the server refuses: status 1, the step and the server's words.
TEST_F(AccountTest, CheckWithARefusedLogin) {
    AiosmtpdPeer server(StartTlsServer());
    WriteSettings(WorkAccount(server.Port()));
    const RunResult r = Korvex({"/ACCOUNT:work", "/CHECK"}, "not the secret");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Check failed at the login: EIdSMTPReplyError")) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Authentication credentials invalid")) << Describe(r);
    EXPECT_FALSE(Contains(r.out, "Check passed.")) << Describe(r);
    EXPECT_TRUE(server.Saw("AUTH PLAIN fail tls=1"));
    EXPECT_FALSE(server.Saw("MAIL"));
}

// The Message-ID header's value in mail data; empty when there is none.
std::string MessageIdOf(const std::string& data) {
    const std::size_t at = data.find("\r\nMessage-ID: ");
    if (at == std::string::npos) return {};
    const std::size_t from = at + 14;
    return data.substr(from, data.find("\r\n", from) - from);
}

// A few sends through the account: each message carries its own
// Message-ID on the sender's domain, which Python's e-mail package reads
// without a defect, and no In-Reply-To; the same send naming its server
// and no account has none, as before.
TEST_F(AccountTest, AccountSendsWithAMessageId) {
    AiosmtpdPeer server(StartTlsServer());
    WriteSettings(WorkAccount(server.Port()));
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const RunResult r =
            Korvex({"/ACCOUNT:work", "/TO:alice@example.org", "/SUBJECT:Nightly", "/BODYT:Backup finished"});
        ASSERT_EQ(r.status, 0) << Describe(r);
    }
    // The account's switches with /SMTP and no account: no Message-ID.
    const RunResult plain =
        Korvex({"/SMTP:localhost", "/PORT:" + std::to_string(server.Port()), "/TLS:STARTTLS",
                "/CACERT:" + e2e::CertDir() + "/ca.crt", "/USER:bob@example.org", "/SECRET:env:KX_ACCOUNT_SECRET",
                "/FROM:Bob <bob@Example.ORG>", "/TO:alice@example.org", "/SUBJECT:Nightly", "/BODYT:Backup finished"});
    ASSERT_EQ(plain.status, 0) << Describe(plain);

    const std::vector<ReceivedMessage> messages = server.Messages();
    ASSERT_EQ(messages.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const std::string& data = messages[i].data;
        EXPECT_EQ(messages[i].mailFrom, "bob@Example.ORG");
        const std::string id = MessageIdOf(data);
        ASSERT_EQ(id.size(), 1 + 32 + std::string("@example.org>").size()) << data;
        EXPECT_EQ(id.substr(33), "@example.org>");
        ids.insert(id);
        EXPECT_FALSE(Contains(data, "In-Reply-To")) << data;
        const mime::Message read = mime::Read(data);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.defects, "-") << data;
        // Python's own reading of the header.
        ScratchDir dir("msgid-e2e");
        const std::string eml = dir.File("m.eml", data);
        const std::string script =
            dir.File("id.py",
                     "import email, email.policy, sys\n"
                     "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                     "h = m['Message-ID']\n"
                     "print(type(h).__name__, len(h.defects), str(h), m['In-Reply-To'])\n");
        const process::Result py = process::Run(mime::kPython, {script, eml});
        EXPECT_EQ(py.out, "_MessageIDHeader 0 " + id + " None\n") << py.err;
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(MessageIdOf(messages[3].data), "") << messages[3].data;
}

// The same sends with /MSGID:OFF, and with msgid = false in the account:
// no Message-ID; and /MSGID without an account gives one.
TEST_F(AccountTest, MessageIdSwitchAndKey) {
    AiosmtpdPeer server;
    const std::string port = std::to_string(server.Port());
    WriteSettings("[account.quiet]\nserver = \"127.0.0.1\"\nport = " + port +
                  "\nfrom = \"q@example.net\"\nmsgid = false\n"
                  "[account.loud]\nserver = \"127.0.0.1\"\nport = " +
                  port + "\nfrom = \"l@example.net\"\n");
    const std::vector<std::string> message = {"/TO:alice@example.org", "/SUBJECT:s", "/BODYT:b"};
    const struct {
        std::vector<std::string> words;
        bool withId;
    } cases[] = {
        {{"/ACCOUNT:quiet"}, false},
        {{"/ACCOUNT:loud"}, true},
        {{"/ACCOUNT:loud", "/MSGID:OFF"}, false},
        {{"/ACCOUNT:quiet", "/MSGID"}, true},
        {{"/SMTP:127.0.0.1", "/PORT:" + port, "/FROM:x@example.com", "/MSGID"}, true},
        {{"/SMTP:127.0.0.1", "/PORT:" + port, "/FROM:x@example.com"}, false},
        {{"/SMTP:127.0.0.1", "/PORT:" + port, "/FROM:x@example.com", "/MSGID",
          "/HEADER:Message-ID: <mine@example.com>"},
         true},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.end(), message.begin(), message.end());
        const RunResult r = Korvex(words);
        ASSERT_EQ(r.status, 0) << Describe(r);
        const std::vector<ReceivedMessage> messages = server.Messages();
        ASSERT_EQ(messages.size(), ++n);
        const std::string id = MessageIdOf(messages.back().data);
        EXPECT_EQ(!id.empty(), c.withId) << words[0] << " " << words.back() << "\n" << messages.back().data;
        if (Contains(words[words.size() - 4], "/HEADER:")) {
            EXPECT_EQ(id, "<mine@example.com>");
        }
    }
}

}  // namespace
