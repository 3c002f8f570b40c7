// Sends of an OAuth account: the connection setup of the program with the
// account of a settings file, the token peer (tests/support/token_peer.py)
// and aiosmtpd taking only the access tokens the peer issued, until they
// expire (--tokens-file). The sign-in is the built program's own
// (/SIGNIN:work, device flow); each send then runs in this process, the
// way the driver runs it: the token from the store while it lives, else a
// refresh whose rotated refresh token is stored, or the client-credentials
// grant with the client secret from gnome-keyring.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ConnectionSetup.h"
#include "app/Program.h"
#include "app/SettingsFile.h"
#include "app/TConsole.h"
#include "e2e/E2ESupport.h"
#include "message/TIdMessage.h"
#include "oauth/TokenPeer.h"
#include "platform/SecretStore.h"
#include "smtp/TIdSMTP.h"
#include "support/AiosmtpdPeer.h"
#include "support/KeyringSession.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SendResult {
    int status = 0;
    std::string out;  // the console
    std::string err;  // warnings and the trace
};

class OAuthSend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TokenPeer::Available() || !AiosmtpdPeer::Available()) GTEST_SKIP() << "python3 or aiosmtpd missing";
        // The file store of this process and of the program signing in.
        ::setenv("XDG_STATE_HOME", scratch_.Path("state").c_str(), 1);
    }

    void TearDown() override {
        if (!peer_) return;
        for (const std::string& secret : peer_->Secrets()) {
            for (const std::string& text : printed_) EXPECT_FALSE(Contains(text, secret)) << text;
        }
        EXPECT_EQ(peer_->Violations(), std::vector<std::string>());
    }

    void Start(TokenPeer::Options options = {}, const std::string& smtpUser = "bob@example.org") {
        options.interval = 1;
        options.tokensFile = scratch_.Path("tokens");
        peer_ = std::make_unique<TokenPeer>(options);
        AiosmtpdPeer::Options mail;
        mail.mode = "starttls";
        mail.cert = TokenPeer::CertDir() + "/server.crt";
        mail.key = TokenPeer::CertDir() + "/server.key";
        mail.user = smtpUser;
        mail.tokensFile = options.tokensFile;
        mail_ = std::make_unique<AiosmtpdPeer>(mail);
    }

    // Writes the settings file with account work; its OAuth endpoints are
    // the peer's, in Microsoft's path layout.
    void Settings(const std::string& oauth) {
        const std::string base = peer_->Url("/organizations/oauth2/v2.0/");
        text_ = "[account.work]\nserver = \"127.0.0.1\"\nport = " + std::to_string(mail_->Port()) +
                "\nuser = \"bob@example.org\"\nfrom = \"bob@example.org\"\ncacert = \"" + TokenPeer::CertDir() +
                "/ca.crt\"\n\n[account.work.oauth]\nprovider = \"microsoft\"\ntoken_url = \"" + base +
                "token\"\ndevice_url = \"" + base + "devicecode\"\n" + oauth;
        e2e::WriteFile(scratch_.Path("korvex.toml"), text_);
        file_ = settings::ParseSettings(text_, scratch_.Path("korvex.toml"));
    }

    // /SIGNIN:work by the built program, the test consenting as the user.
    void SignIn() {
        std::vector<std::string> env = {kChildPath, "HOME=" + scratch_.Path("home"),
                                        "XDG_STATE_HOME=" + scratch_.Path("state")};
        process::Options options;
        options.environment = &env;
        std::jthread user;
        options.whileRunning = [&](pid_t) {
            user = std::jthread([this] {
                for (int i = 0; i < 200; ++i) {
                    for (const auto& r : peer_->Requests()) {
                        if (r.value("endpoint", "") == "device") {
                            peer_->Command("approve");
                            return;
                        }
                    }
                    std::this_thread::sleep_for(50ms);
                }
            });
        };
        const process::Result r =
            process::Run(e2e::KorvexPath(), {"/CONFIG:" + scratch_.Path("korvex.toml"), "/SIGNIN:work"}, options);
        if (user.joinable()) user.join();
        printed_.push_back(r.out + r.err);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // One send, as the driver does it: the switches a resolved account
    // gives, the connection set up with the account, then the session.
    SendResult Send(const std::vector<std::string>& extra = {}) {
        std::ostringstream out, err;
        TConsole console(out), errors(err);
        std::vector<std::string> args = {"korvex",
                                         "/USER:bob@example.org",
                                         "/TLS:STARTTLS",
                                         "/PORT:" + std::to_string(mail_->Port()),
                                         "/CACERT:" + TokenPeer::CertDir() + "/ca.crt",
                                         "/TIMEOUT:10"};
        args.insert(args.end(), extra.begin(), extra.end());
        const program::RunSettings settings(args);
        program::ConnectionSetup setup(settings, console, errors);
        setup.UseAccount(&file_.accounts.front());
        TIdSMTP smtp;
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(mail_->Port());
        SendResult r;
        r.status = setup.Apply(smtp);
        if (r.status == program::kExitOk) {
            TIdMessage message;
            message.From().SetAddress("bob@example.org");
            message.Recipients().SetListText("carol@example.org");
            message.SetSubject("oauth");
            message.Body().Add("hello");
            try {
                smtp.OpenConnection();
                smtp.Deliver(message);
            } catch (const Exception& e) {
                console.WriteLine(std::string(e.ClassName()) + " " + e.Message());
                setup.Explain(std::current_exception(), smtp);
                r.status = program::kExitFailure;
            }
            if (smtp.IsConnected()) smtp.CloseConnection(r.status == program::kExitOk);
        }
        r.out = out.str();
        r.err = err.str();
        printed_.push_back(r.out + r.err);
        return r;
    }

    std::vector<std::string> Grants() {
        std::vector<std::string> grants;
        for (const auto& r : peer_->Requests()) {
            if (r.value("endpoint", "") == "token" && r["grant_type"].is_string())
                grants.push_back(r["grant_type"].get<std::string>());
        }
        return grants;
    }

    std::string TokenFile() const { return scratch_.Path("state") + "/korvex/oauth-work.json"; }
    nlohmann::json Record() const { return nlohmann::json::parse(ReadAll(TokenFile())); }
    // Moves the stored access token's expiry, as if time had passed.
    void ExpireStoredToken(long long secondsLeft) {
        nlohmann::json record = Record();
        record["access_expires_at"] =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            secondsLeft;
        e2e::WriteFile(TokenFile(), record.dump());
    }

    int Logins(const std::string& outcome) const {
        int n = 0;
        for (const std::string& e : mail_->Events()) n += e.rfind("AUTH XOAUTH2 " + outcome, 0) == 0 ? 1 : 0;
        return n;
    }

    ScratchDir scratch_{"oauth-send"};
    std::unique_ptr<TokenPeer> peer_;
    std::unique_ptr<AiosmtpdPeer> mail_;
    std::string text_;
    settings::SettingsFile file_;
    std::vector<std::string> printed_;
};

// The story of a new user: one /SIGNIN:work, then sends with XOAUTH2; the
// second makes no token request; once the access token has less than a
// minute left, a send refreshes it and the rotated refresh token is kept;
// /VERBOSE shows that request's method, URL and status.
TEST_F(OAuthSend, SignInOnceThenSendRefreshAndKeepTheRotatedToken) {
    Start();
    Settings("client_id = \"public-app\"\n");
    SignIn();
    const std::size_t afterSignIn = peer_->Requests().size();
    const std::string signedInRefresh = Record()["refresh_token"];

    SendResult r = Send();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = Send();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(peer_->Requests().size(), afterSignIn);  // no token request
    EXPECT_EQ(mail_->Messages().size(), 2u);
    EXPECT_EQ(Logins("ok"), 2);

    ExpireStoredToken(59);
    r = Send({"/VERBOSE"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Grants().back(), "refresh_token");
    EXPECT_EQ(peer_->Requests().size(), afterSignIn + 1);
    EXPECT_TRUE(Contains(r.err, "HTTP POST " + peer_->Url("/organizations/oauth2/v2.0/token") + ": 200\r\n")) << r.err;
    const nlohmann::json refreshed = Record();
    EXPECT_NE(refreshed["refresh_token"], signedInRefresh);  // rotated, and kept
    EXPECT_EQ(Logins("ok"), 3);

    // The next send after the next expiry spends the rotated token (the
    // peer would report the old one presented again).
    ExpireStoredToken(0);
    ASSERT_EQ(Send().status, 0);
    std::vector<std::string> grants = Grants();
    ASSERT_GE(grants.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(grants.end() - 3, grants.end()),
        (std::vector<std::string>{"urn:ietf:params:oauth:grant-type:device_code", "refresh_token", "refresh_token"}));
    EXPECT_EQ(mail_->Messages().size(), 4u);
}

// aiosmtpd takes a token only while it lives: a stored token that the
// store wrongly thinks alive is refused with 535 (no advice: it was not
// fetched now); and a grant the provider revoked ends the run before the
// mail server is contacted, with status 1 and what to run.
TEST_F(OAuthSend, ExpiredTokensAreRefusedAndARevokedGrantAsksForASignIn) {
    Start({.lifetime = 2});
    Settings("client_id = \"public-app\"\n");
    SignIn();
    std::this_thread::sleep_for(2500ms);
    ExpireStoredToken(3600);
    SendResult r = Send();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Logins("fail"), 1);
    EXPECT_FALSE(Contains(r.out, "The token was issued for")) << r.out;

    peer_->Command("revoke");
    ExpireStoredToken(0);
    const std::size_t events = mail_->Events().size();
    r = Send();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "(invalid_grant: The refresh token was revoked.): run korvex /SIGNIN:work again.\r\n"))
        << r.out;
    EXPECT_EQ(mail_->Events().size(), events);  // the mail server never heard of it
}

// A client-credentials account: its client secret from the secret store
// (gnome-keyring), the app-only token kept there as oauth:work and reused;
// a token the mail server refuses right after it was issued gets the
// scope and permission Exchange Online wants.
TEST_F(OAuthSend, ClientCredentialsWithTheSecretFromTheStore) {
    KeyringSession::OfThisProcess();
    ASSERT_NO_THROW(secretstore::Store("daemon-secret", "s3cr+t value"));
    Start({.clients = {"daemon:s3cr+t value:post"}});
    Settings(
        "client_id = \"daemon\"\nclient_secret = \"store:daemon-secret\"\nflow = \"client_credentials\"\n"
        "tenant = \"contoso.example\"\n");
    SendResult r = Send();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Grants(), std::vector<std::string>{"client_credentials"});
    EXPECT_EQ(peer_->Requests()[0]["scope"], "https://outlook.office365.com/.default");
    std::optional<std::string> kept = secretstore::Read("oauth:work");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(Contains(*kept, "\"client_id\":\"daemon\""));
    ASSERT_EQ(Send().status, 0);
    EXPECT_EQ(Grants().size(), 1u);  // reused
    EXPECT_EQ(Logins("ok"), 2);

    // A mailbox the token does not open: 535, and what to grant.
    mail_.reset();
    AiosmtpdPeer::Options mail;
    mail.mode = "starttls";
    mail.cert = TokenPeer::CertDir() + "/server.crt";
    mail.key = TokenPeer::CertDir() + "/server.key";
    mail.user = "someone-else@example.org";
    mail.tokensFile = scratch_.Path("tokens");
    mail_ = std::make_unique<AiosmtpdPeer>(mail);
    secretstore::Remove("oauth:work");
    r = Send();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "EIdSMTPReplyError Authentication credentials invalid\r\n")) << r.out;
    EXPECT_TRUE(Contains(r.out,
                         "The token was issued for the scope \"https://outlook.office365.com/.default\". "
                         "Exchange Online accepts an app-only token"))
        << r.out;
    secretstore::Remove("daemon-secret");
}

}  // namespace
