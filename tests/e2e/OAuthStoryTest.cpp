// The OAuth story as a new user lives it, every step a run of build/korvex:
// a settings file in the default place (no /CONFIG), one /SIGNIN:work by
// the device flow against the token peer (tests/support/token_peer.py),
// then sends with /ACCOUNT:work to aiosmtpd, which takes only the access
// tokens the peer issued and only until they expire. The tokens live in
// gnome-keyring (a D-Bus session of the test's own). The peer issues
// short-lived tokens, so the story waits, for real, until the program must
// refresh. Every run's output is searched for every token, code, verifier
// and secret the peer saw.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/E2ESupport.h"
#include "oauth/TokenPeer.h"
#include "platform/SecretStore.h"
#include "support/AiosmtpdPeer.h"
#include "support/KeyringSession.h"

namespace {

using e2e::RunResult;
using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Describe(const RunResult& r) { return "stdout:\n" + r.out + "stderr:\n" + r.err; }

long long EpochNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The life of the first tokens: the program stops using one with less than
// a minute left, so these are used for 20 seconds and then refreshed.
constexpr int kShortLife = 80;

class OAuthStory : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TokenPeer::Available() || !AiosmtpdPeer::Available()) GTEST_SKIP() << "python3 or aiosmtpd missing";
        KeyringSession::OfThisProcess();
        peer_ = std::make_unique<TokenPeer>(TokenPeer::Options{.clients = {"public-app", "daemon:d+emon s3cret:post"},
                                                               .lifetime = kShortLife,
                                                               .interval = 1,
                                                               .tokensFile = scratch_.Path("tokens")});
        AiosmtpdPeer::Options mail;
        mail.mode = "starttls";
        mail.cert = TokenPeer::CertDir() + "/server.crt";
        mail.key = TokenPeer::CertDir() + "/server.key";
        mail.user = "bob@example.org";
        mail.tokensFile = scratch_.Path("tokens");
        mail_ = std::make_unique<AiosmtpdPeer>(mail);

        // Where a user keeps it: $XDG_CONFIG_HOME/korvex/korvex.toml.
        const std::string base = peer_->Url("/organizations/oauth2/v2.0/");
        const std::string account = "server = \"127.0.0.1\"\nport = " + std::to_string(mail_->Port()) +
                                    "\nuser = \"bob@example.org\"\nfrom = \"bob@example.org\"\ncacert = \"" +
                                    TokenPeer::CertDir() + "/ca.crt\"\n";
        const std::string endpoints =
            "provider = \"microsoft\"\ntoken_url = \"" + base + "token\"\ndevice_url = \"" + base + "devicecode\"\n";
        std::filesystem::create_directories(scratch_.Path("config/korvex"));
        const std::string path = scratch_.Path("config/korvex/korvex.toml");
        e2e::WriteFile(path, "[account.work]\n" + account + "\n[account.work.oauth]\n" + endpoints +
                                 "client_id = \"public-app\"\n\n[account.daemon]\n" + account +
                                 "\n[account.daemon.oauth]\n" + endpoints +
                                 "tenant = \"contoso.example\"\nflow = \"client_credentials\"\n"
                                 "client_id = \"daemon\"\nclient_secret = \"store:daemon-secret\"\n");
        ::chmod(path.c_str(), 0600);
    }

    void TearDown() override {
        if (!peer_) return;
        EXPECT_EQ(peer_->Violations(), std::vector<std::string>());
        secretstore::Remove("oauth:work");
        secretstore::Remove("oauth:daemon");
        secretstore::Remove("daemon-secret");
    }

    // One run of the program in the keyring session, with a fixed PATH and
    // the settings and state folders in the scratch folder; `user` plays
    // the user's part while it runs. Nothing the peer holds secret may
    // appear in what it printed.
    RunResult Korvex(const std::string& step, const std::vector<std::string>& args,
                     std::function<void()> user = nullptr, const std::string& input = "") {
        std::vector<std::string> env = KeyringSession::OfThisProcess().Environment();
        for (std::string& e : env) {
            if (e.rfind("PATH=", 0) == 0) e = "PATH=/usr/bin:/bin";
        }
        env.push_back("XDG_CONFIG_HOME=" + scratch_.Path("config"));
        env.push_back("XDG_STATE_HOME=" + scratch_.Path("state"));
        process::Options options;
        options.environment = &env;
        options.limitSeconds = 60;
        options.inputFile = input;
        std::jthread acting;
        if (user) options.whileRunning = [&](pid_t) { acting = std::jthread(user); };
        RunResult r = process::Run(e2e::KorvexPath(), args, options);
        if (acting.joinable()) acting.join();
        for (const std::string& secret : peer_->Secrets()) {
            EXPECT_FALSE(Contains(r.out, secret)) << step << " printed a secret on standard output:\n" << r.out;
            EXPECT_FALSE(Contains(r.err, secret)) << step << " printed a secret on standard error:\n" << r.err;
        }
        return r;
    }

    RunResult Send(const std::string& step, const std::string& account, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"/ACCOUNT:" + account, "/TO:carol@example.org", "/SUBJECT:" + step,
                                         "/BODYT:Nightly report"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Korvex(step, args);
    }

    // The user approves the device code once the program has asked for one.
    std::function<void()> Approve() {
        return [this] {
            for (int i = 0; i < 400; ++i) {
                for (const auto& r : peer_->Requests()) {
                    if (r.value("endpoint", "") == "device") {
                        peer_->Command("approve");
                        return;
                    }
                }
                std::this_thread::sleep_for(50ms);
            }
        };
    }

    std::vector<std::string> Grants() { return peer_->Grants(); }

    nlohmann::json Record(const std::string& account) {
        std::optional<std::string> record = secretstore::Read("oauth:" + account);
        if (!record) return nlohmann::json();
        return nlohmann::json::parse(*record);
    }

    int Logins(const std::string& outcome) const {
        int n = 0;
        for (const std::string& e : mail_->Events()) n += e.rfind("AUTH XOAUTH2 " + outcome, 0) == 0 ? 1 : 0;
        return n;
    }

    ScratchDir scratch_{"oauth-story"};
    std::unique_ptr<TokenPeer> peer_;
    std::unique_ptr<AiosmtpdPeer> mail_;
};

// One sign-in, then sends: the second makes no token request; once the
// access token has less than a minute left, a send refreshes it and keeps
// the rotated refresh token, which the next refresh spends (the peer
// revokes the grant if the old one comes back).
TEST_F(OAuthStory, SignInOnceThenSendReuseAndRefresh) {
    const std::string tokenUrl = peer_->Url("/organizations/oauth2/v2.0/token");
    RunResult r = Korvex("/SIGNIN:work", {"/SIGNIN:work"}, Approve());
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "enter the code ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "are kept in the Secret Service (as oauth:work).")) << r.out;
    EXPECT_FALSE(e2e::FileExists(scratch_.Path("state/korvex/oauth-work.json")));
    const nlohmann::json signedIn = Record("work");
    ASSERT_TRUE(signedIn.is_object());
    EXPECT_EQ(Grants(), std::vector<std::string>{"urn:ietf:params:oauth:grant-type:device_code"});
    const std::size_t afterSignIn = peer_->Requests().size();

    r = Send("first send", "work");
    ASSERT_EQ(r.status, 0) << Describe(r);
    r = Send("second send", "work");
    ASSERT_EQ(r.status, 0) << Describe(r);
    ASSERT_LT(EpochNow(), signedIn["access_expires_at"].get<long long>() - 60)
        << "the sends took longer than the first token's " << kShortLife - 60 << " s of use";
    EXPECT_EQ(peer_->Requests().size(), afterSignIn);  // no token request
    EXPECT_EQ(Logins("ok"), 2);
    ASSERT_EQ(mail_->Messages().size(), 2u);
    EXPECT_EQ(mail_->Messages()[1].mailFrom, "bob@example.org");

    // Time passes until the token has less than a minute left; the tokens
    // issued from now on live 30 s, too short to be used twice.
    while (EpochNow() <= signedIn["access_expires_at"].get<long long>() - 60) std::this_thread::sleep_for(250ms);
    peer_->Command("lifetime 30");
    r = Send("send after the expiry", "work", {"/VERBOSE"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "HTTP POST " + tokenUrl + ": 200\r\n")) << r.err;
    EXPECT_EQ(Grants().back(), "refresh_token");
    const nlohmann::json refreshed = Record("work");
    EXPECT_NE(refreshed["refresh_token"], signedIn["refresh_token"]);  // rotated, and kept
    EXPECT_NE(refreshed["access_token"], signedIn["access_token"]);

    r = Send("send with the rotated refresh token", "work");
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Grants(), (std::vector<std::string>{"urn:ietf:params:oauth:grant-type:device_code", "refresh_token",
                                                  "refresh_token"}));
    EXPECT_NE(Record("work")["refresh_token"], refreshed["refresh_token"]);
    EXPECT_EQ(Logins("ok"), 4);
    EXPECT_EQ(Logins("fail"), 0);
    EXPECT_EQ(mail_->Messages().size(), 4u);

    // /CHECK logs in with the stored token and sends nothing.
    r = Korvex("/CHECK", {"/ACCOUNT:work", "/CHECK"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(mail_->Messages().size(), 4u);
}

// A client-credentials account whose client secret the user put in the
// secret store with korvex itself: its sends need no sign-in, fetch one
// app-only token and reuse it.
TEST_F(OAuthStory, ClientCredentialsWithTheSecretFromTheStore) {
    const std::string secretFile = scratch_.Path("typed");
    e2e::WriteFile(secretFile, "d+emon s3cret\n");
    RunResult r = Korvex("/STORESECRET", {"/STORESECRET:daemon-secret"}, nullptr, secretFile);
    ASSERT_EQ(r.status, 0) << Describe(r);
    std::filesystem::remove(secretFile);

    r = Send("first send", "daemon");
    ASSERT_EQ(r.status, 0) << Describe(r);
    r = Send("second send", "daemon");
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Grants(), std::vector<std::string>{"client_credentials"});
    const nlohmann::json request = peer_->Requests()[0];
    EXPECT_EQ(request["scope"], "https://outlook.office365.com/.default");
    EXPECT_EQ(Logins("ok"), 2);
    EXPECT_EQ(mail_->Messages().size(), 2u);
    EXPECT_TRUE(Record("daemon").is_object());
}

}  // namespace
