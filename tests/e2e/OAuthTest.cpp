// OAuth 2.0 end to end: build/korvex with a settings file whose account
// points at the token peer (tests/support/token_peer.py, TLS with the test
// CA). /SIGNIN:work runs the device flow (the test consents as the user)
// or the browser flow (the test is the browser, reached through a stand-in
// xdg-open), and keeps the tokens in gnome-keyring (a D-Bus session of the
// test's own) or, with no secret store, in an owner-only file. No token,
// code or secret the peer saw may appear in what the program printed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class OAuthRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TokenPeer::Available()) GTEST_SKIP() << "/usr/bin/python3 is missing";
        std::filesystem::create_directories(scratch_.Path("bin"));
        // The stand-in browser opener: it only writes down the address.
        const std::string opener = scratch_.Path("bin/xdg-open");
        e2e::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + scratch_.Path("opened.new") + "' && mv '" +
                                   scratch_.Path("opened.new") + "' '" + scratch_.Path("opened") + "'\n");
        ::chmod(opener.c_str(), 0755);
    }

    void TearDown() override {
        if (!peer_) return;
        for (const std::string& secret : peer_->Secrets()) {
            for (const std::string& text : printed_) EXPECT_FALSE(Contains(text, secret)) << text;
        }
        EXPECT_EQ(peer_->Violations(), std::vector<std::string>());
    }

    TokenPeer& Peer(TokenPeer::Options options = {}) {
        if (options.interval == 5) options.interval = 1;  // the polls of a test need not wait long
        options.tokensFile = scratch_.Path("tokens");
        peer_ = std::make_unique<TokenPeer>(options);
        return *peer_;
    }

    // The settings file: account work at the mail server `smtpPort`, its
    // OAuth endpoints at the token peer in Microsoft's path layout.
    std::string Settings(int smtpPort, const std::string& oauthExtra = "", const std::string& accountExtra = "") {
        const std::string base = peer_->Url("/organizations/oauth2/v2.0/");
        const std::string text = "[account.work]\nserver = \"127.0.0.1\"\nport = " + std::to_string(smtpPort) +
                                 "\ntls = \"STARTTLS\"\nuser = \"bob@example.org\"\nfrom = \"bob@example.org\"\n"
                                 "cacert = \"" +
                                 TokenPeer::CertDir() + "/ca.crt\"\n" + accountExtra +
                                 "\n[account.work.oauth]\nprovider = \"microsoft\"\n" + "token_url = \"" + base +
                                 "token\"\ndevice_url = \"" + base + "devicecode\"\nauth_url = \"" + base +
                                 "authorize\"\n" + oauthExtra;
        const std::string path = scratch_.Path("korvex.toml");
        e2e::WriteFile(path,
                       text.find("client_id") == std::string::npos ? text + "client_id = \"public-app\"\n" : text);
        ::chmod(path.c_str(), 0600);
        return path;
    }

    // The child's environment: no secret store unless `keyring`, the state
    // folder in the scratch folder, a display for the stand-in opener.
    std::vector<std::string> Environment(bool keyring) const {
        std::vector<std::string> env = keyring ? KeyringSession::OfThisProcess().Environment()
                                               : std::vector<std::string>{kChildPath, "HOME=" + scratch_.Path("home")};
        for (std::string& e : env) {
            if (e.rfind("PATH=", 0) == 0) e = "PATH=" + scratch_.Path("bin") + ":" + e.substr(5);
        }
        env.push_back("XDG_STATE_HOME=" + scratch_.Path("state"));
        env.push_back("XDG_CONFIG_HOME=" + scratch_.Path("config"));
        env.push_back("DISPLAY=:99");
        return env;
    }

    // Runs korvex; `user` plays the user's part (consent, browser) in a
    // thread while the program runs.
    RunResult Korvex(const std::vector<std::string>& args, bool keyring = false, std::function<void()> user = nullptr,
                     int limitSeconds = 60) {
        const std::vector<std::string> env = Environment(keyring);
        process::Options options;
        options.environment = &env;
        options.limitSeconds = limitSeconds;
        std::jthread acting;
        if (user) options.whileRunning = [&](pid_t) { acting = std::jthread(user); };
        RunResult r = process::Run(e2e::KorvexPath(), args, options);
        if (acting.joinable()) acting.join();
        printed_.push_back(r.out);
        printed_.push_back(r.err);
        return r;
    }

    // The user approves the device code once the program has asked for one.
    std::function<void()> Approve(const char* answer = "approve") {
        return [this, answer] {
            for (int i = 0; i < 200; ++i) {
                bool asked = false;
                for (const auto& r : peer_->Requests()) asked = asked || r.value("endpoint", "") == "device";
                if (asked) {
                    peer_->Command(answer);
                    return;
                }
                std::this_thread::sleep_for(50ms);
            }
        };
    }

    // The browser: waits for the address the program handed to xdg-open,
    // then fetches it in each of `modes` in turn.
    std::function<void()> Browser(std::vector<std::string> modes) {
        return [this, modes] {
            const std::string opened = scratch_.Path("opened");
            for (int i = 0; i < 400 && !e2e::FileExists(opened); ++i) std::this_thread::sleep_for(50ms);
            std::string url = ReadAll(opened);
            while (!url.empty() && url.back() == '\n') url.pop_back();
            for (const std::string& mode : modes) {
                peer_->Command("browse " + url + " " + mode);
                browsed_.push_back(peer_->Command("browsed"));
            }
        };
    }

    std::vector<std::string> Grants() { return peer_->Grants(); }

    std::string TokenFile() const { return scratch_.Path("state") + "/korvex/oauth-work.json"; }

    ScratchDir scratch_{"oauth-e2e"};
    std::unique_ptr<TokenPeer> peer_;
    std::vector<std::string> printed_;
    std::vector<nlohmann::json> browsed_;
};

// The device flow on a machine without a secret store: the code shown, the
// tokens in a file only the user can read (and the program says where),
// /VERBOSE showing method, URL and status of each request and nothing more.
TEST_F(OAuthRun, SignInWithTheDeviceFlowKeepsTheTokensInAnOwnerOnlyFile) {
    Peer();
    const std::string config = Settings(25);
    const RunResult r = Korvex({"/CONFIG:" + config, "/SIGNIN:work", "/VERBOSE"}, false, Approve());
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out,
                         "To sign in account work, open https://microsoft.com/devicelogin in a browser and "
                         "enter the code "))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "The tokens go to the file " + TokenFile() + ", which only you can read.")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Signed in: the tokens of account work are kept in the file " + TokenFile() + "."))
        << r.out;
    const std::string url = peer_->Url("/organizations/oauth2/v2.0/");
    EXPECT_TRUE(Contains(r.err, "HTTP POST " + url + "devicecode: 200\r\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "HTTP POST " + url + "token: 200\r\n")) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(TokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(Contains(ReadAll(TokenFile()), "\"refresh_token\":\"rt-"));
    EXPECT_EQ(peer_->Requests()[0]["scope"], "https://outlook.office.com/SMTP.Send offline_access");
}

// With the Secret Service there, the record goes there as oauth:work and no
// file is written.
TEST_F(OAuthRun, SignInKeepsTheTokensInTheSecretStore) {
    Peer();
    const RunResult r = Korvex({"/CONFIG:" + Settings(25), "/SIGNIN:work"}, true, Approve());
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "are kept in the Secret Service (as oauth:work).")) << r.out;
    std::optional<std::string> record = secretstore::Read("oauth:work");
    ASSERT_TRUE(record);
    EXPECT_TRUE(Contains(*record, "\"client_id\":\"public-app\""));
    EXPECT_FALSE(e2e::FileExists(TokenFile()));
    secretstore::Remove("oauth:work");
}

// The browser flow with the test as the browser: the address goes to
// xdg-open; a redirect with a wrong state is refused and its code never
// exchanged; the real one signs in with PKCE.
TEST_F(OAuthRun, SignInWithTheBrowserRefusesAWrongState) {
    Peer();
    const RunResult r = Korvex({"/CONFIG:" + Settings(25, "flow = \"browser\"\n"), "/SIGNIN:work"}, false,
                               Browser({"wrong-state", "consent"}));
    ASSERT_EQ(r.status, 0) << Describe(r);
    ASSERT_EQ(browsed_.size(), 2u);
    EXPECT_EQ(browsed_[0]["status"], 400);
    EXPECT_EQ(browsed_[1]["status"], 200);
    EXPECT_TRUE(Contains(browsed_[1]["body"].get<std::string>(), "You can close this window."));
    EXPECT_TRUE(Contains(r.out, "It was handed to your browser.")) << r.out;
    EXPECT_TRUE(Contains(r.out, "An answer that does not carry this sign-in's state was ignored.")) << r.out;
    EXPECT_EQ(Grants(), std::vector<std::string>{"authorization_code"});
    const auto authorize = peer_->Requests()[0];
    EXPECT_EQ(authorize["endpoint"], "authorize");
    EXPECT_TRUE(e2e::FileExists(TokenFile()));
}

// What ends a sign-in, and with which status: switches and settings that
// cannot work (2, nothing sent), a refusal and a token endpoint that does
// not answer within /TIMEOUT (1).
TEST_F(OAuthRun, SignInFailuresEndWithTheirStatus) {
    Peer({.slowSeconds = 20});
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after /CONFIG
        const char* fault;              // on the device endpoint
        bool deny;
        int status;
        const char* line;
    } const cases[] = {
        {"no name", {"/SIGNIN"}, nullptr, false, 2, "The SIGNIN switch needs the account's name eg /SIGNIN:work"},
        {"unknown account",
         {"/SIGNIN:home"},
         nullptr,
         false,
         2,
         "there is no account \"home\" (the accounts are work)"},
        {"with a send switch",
         {"/SIGNIN:work", "/TO:a@example.org"},
         nullptr,
         false,
         2,
         "/SIGNIN takes only /CONFIG, /CACERT, /PROXY, /TIMEOUT and /VERBOSE beside it"},
        {"a proxy it cannot use",
         {"/SIGNIN:work", "/PROXY:ftp://127.0.0.1:1"},
         nullptr,
         false,
         2,
         "The /PROXY value needs a scheme KORVEX knows (socks5:// or http://)"},
        {"a proxy login without its password",
         {"/SIGNIN:work", "/PROXY:socks5://u@127.0.0.1:1"},
         nullptr,
         false,
         2,
         "No password for the proxy user \"u\": set KORVEX_PROXY_SECRET"},
        {"declined", {"/SIGNIN:work"}, nullptr, true, 1, "The sign-in of account work was declined (access_denied)."},
        {"refused", {"/SIGNIN:work"}, "invalid_client", false, 1, "refused the request: invalid_client"},
        {"slow", {"/SIGNIN:work", "/TIMEOUT:1"}, "slow", false, 1, "devicecode did not answer within 1 s."},
    };
    const std::string config = Settings(25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) peer_->Fail("device", c.fault);
        std::vector<std::string> args = {"/CONFIG:" + config};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto started = std::chrono::steady_clock::now();
        const RunResult r = Korvex(args, false, c.deny ? Approve("deny") : nullptr);
        EXPECT_EQ(r.status, c.status) << Describe(r);
        EXPECT_TRUE(Contains(r.out, c.line)) << Describe(r);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        EXPECT_FALSE(e2e::FileExists(TokenFile()));
    }

    // An account without an oauth table, and no settings file at all.
    e2e::WriteFile(config, "[account.work]\nserver = \"127.0.0.1\"\n");
    RunResult r = Korvex({"/CONFIG:" + config, "/SIGNIN:work"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.out, "account work has no [account.work.oauth] table")) << r.out;
    r = Korvex({"/SIGNIN:work"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.out, "/SIGNIN:work needs the account work in a settings file: there is none at \"" +
                                    scratch_.Path("config") + "/korvex/korvex.toml\""))
        << r.out;
}

// Sends that end before the mail server is contacted: an OAuth account
// without user (status 2: the mailbox is asked for, not guessed from
// `from`), an account never signed in, a token endpoint that fails or
// refuses; the report carries the reason, and no secret, in `error`, and
// says whether trying again later may help.
TEST_F(OAuthRun, SendsWithoutATokenSayWhyInTheReport) {
    Peer({.clients = {"public-app", "daemon:s3cret-of-the-daemon:post"}});
    const std::string config = Settings(25);
    const std::string url = peer_->Url("/organizations/oauth2/v2.0/token");
    const std::string account =
        "server = \"127.0.0.1\"\nport = 25\ntls = \"STARTTLS\"\nfrom = \"bob@example.org\"\ncacert = \"" +
        TokenPeer::CertDir() + "/ca.crt\"\n";
    std::ofstream(config, std::ios::app)
        << "\n[account.daemon]\n"
        << account << "user = \"bob@example.org\"\n[account.daemon.oauth]\nprovider = \"microsoft\"\ntoken_url = \""
        << url
        << "\"\nflow = \"client_credentials\"\ntenant = \"contoso.example\"\nclient_id = \"daemon\"\nclient_secret = "
           "\"s3cret-of-the-daemon\"\n"
        << "\n[account.shared]\n"
        << account << "[account.shared.oauth]\nprovider = \"microsoft\"\ntoken_url = \"" << url
        << "\"\nclient_id = \"public-app\"\n";
    const std::string written = ReadAll(config);
    const std::string noUser =
        config + ":" +
        std::to_string(1 + std::count(written.begin(), written.begin() + written.find("[account.shared]"), '\n')) +
        ": account shared logs in with OAuth 2.0 and needs the mailbox to log in as: add user = "
        "\"mailbox@example.org\" to [account.shared], or give /USER";
    struct Case {
        const char* name;
        const char* account;
        const char* fault;  // on the token endpoint
        bool check;         // /CHECK instead of a send
        int status;
        std::string line;   // on the console
        const char* error;  // the report's error begins so
        bool temporary;
    } const cases[] = {
        {"no user", "shared", nullptr, false, 2, noUser, "", false},
        {"never signed in", "work", nullptr, false, 1,
         "Account work has not signed in yet: run korvex /SIGNIN:work first.",
         "EOAuthSignInNeeded Account work has not signed in yet", false},
        {"check, never signed in", "work", nullptr, true, 1,
         "Account work has not signed in yet: run korvex /SIGNIN:work first.",
         "EOAuthSignInNeeded Account work has not signed in yet", false},
        {"endpoint fails", "daemon", "http500", false, 1, "", "EOAuthTransportError ", true},
        {"endpoint refuses and repeats the request", "daemon", "leaky", false, 1, "", "EOAuthRefused ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) peer_->Fail("token", c.fault);
        const std::string report = scratch_.Path("report.json");
        std::vector<std::string> args = {"/CONFIG:" + config, "/ACCOUNT:" + std::string(c.account),
                                         "/REPORT:" + report};
        if (c.check) {
            args.push_back("/CHECK");
        } else {
            args.insert(args.end(), {"/TO:carol@example.org", "/SUBJECT:s", "/BODYT:b"});
        }
        const RunResult r = Korvex(args);
        EXPECT_EQ(r.status, c.status) << Describe(r);
        EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
        const std::string text = ReadAll(report);
        printed_.push_back(text);
        const nlohmann::json j = nlohmann::json::parse(text);
        ASSERT_TRUE(j["error"].is_string()) << text;
        const std::string error = j["error"];
        if (*c.error) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            EXPECT_TRUE(Contains(error, c.line)) << error;
        }
        EXPECT_EQ(j["ended"], c.status == 2 ? "bad_command" : "failed");
        EXPECT_EQ(j["failure"]["temporary"], c.temporary) << text;
    }
    // Only the daemon's two token requests reached the peer.
    EXPECT_EQ(Grants(), (std::vector<std::string>{"client_credentials", "client_credentials"}));
}

}  // namespace
