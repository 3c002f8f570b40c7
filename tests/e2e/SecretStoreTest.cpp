// The secret store end to end: build/korvex stores a secret in gnome-keyring
// (a D-Bus session of the test's own) from a pipe or from the terminal,
// logs in to aiosmtpd with /SECRET:store:, removes it again; and what a
// machine without a D-Bus session or without a Secret Service is told.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/E2ESupport.h"
#include "platform/SecretStore.h"
#include "support/AiosmtpdPeer.h"
#include "support/KeyringSession.h"

namespace {

using e2e::RunResult;

const char* const kNoStoreAdvice =
    "Keep the secret in a file that only you can read and give /SECRET:file:PATH instead.";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Describe(const RunResult& r) { return "stdout:\n" + r.out + "stderr:\n" + r.err; }

// Runs korvex with `environment` and `input` as its standard input.
RunResult RunWith(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  const std::string& input = "") {
    ScratchDir scratch("store-input");
    process::Options options;
    options.environment = &environment;
    options.inputFile = scratch.File("input", input);
    return process::Run(e2e::KorvexPath(), args, options);
}

std::vector<std::string> StoreEnvironment() { return KeyringSession::OfThisProcess().Environment(); }

std::vector<std::string> SendArgs(int port, const std::string& source) {
    return {"/SMTP:127.0.0.1",     "/PORT:" + std::to_string(port),
            "/FROM:a@example.org", "/TO:b@example.org",
            "/SUBJECT:store",      "/BODYT:body",
            "/TLS:NONE",           "/USER:bob@example.org",
            "/AUTH:PLAIN",         "/SECRET:" + source};
}

AiosmtpdPeer::Options LoginServer(const std::string& secret) {
    AiosmtpdPeer::Options o;
    o.user = "bob@example.org";
    o.secret = secret;
    o.authWithoutTls = true;
    return o;
}

// Reads from fd until `want` has appeared in `got` or the fd ends; bounded.
bool ReadUntil(int fd, std::string& got, const std::string& want, int limitMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (want.empty() || got.find(want) == std::string::npos) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return want.empty();
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

struct TerminalRun {
    int status = -1;
    std::string screen;  // everything the terminal showed
};

// Runs korvex /STORESECRET:name on a pseudo-terminal and types `first` at
// the first prompt and `second` at the second.
TerminalRun StoreOnTerminal(const std::string& name, const std::string& first, const std::string& second) {
    const std::vector<std::string> environment = StoreEnvironment();
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string program = e2e::KorvexPath();
    const std::string argument = "/STORESECRET:" + name;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    TerminalRun run;
    if (pid < 0) return run;
    if (ReadUntil(master, run.screen, "Secret to store as " + name + ": ")) {
        const std::string line1 = first + "\n";
        EXPECT_EQ(::write(master, line1.data(), line1.size()), static_cast<ssize_t>(line1.size()));
        if (ReadUntil(master, run.screen, "The same again: ")) {
            const std::string line2 = second + "\n";
            EXPECT_EQ(::write(master, line2.data(), line2.size()), static_cast<ssize_t>(line2.size()));
        }
    }
    ReadUntil(master, run.screen, "", 10000);
    // A program still waiting at a prompt the test did not see would wait
    // for ever: it is ended, and the test fails on its status.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(20 * 1000);
    }
    ::close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

// A piped secret (its first line) is stored, used for the login, replaced,
// removed; afterwards the login names the switch that stores one, and
// nothing is sent.
TEST(SecretStoreE2E, PipedSecretLogsInUntilItIsRemoved) {
    const std::vector<std::string> env = StoreEnvironment();
    const std::string secret = "correct horse \xC3\xA9 battery";
    RunResult r = RunWith({"/STORESECRET:mail work"}, env, secret + "\nsecond line is not stored\n");
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(e2e::ConsoleLines(r.out),
              (std::vector<std::string>{"KORVEX ver 1.0, command-line e-mail sender", "",
                                        "The secret \"mail work\" is stored in the Secret Service; use it with "
                                        "/SECRET:store:mail work"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(secretstore::Read("mail work"), secret);
    {
        AiosmtpdPeer server(LoginServer(secret));
        RunResult send = RunWith(SendArgs(server.Port(), "store:mail work"), env);
        EXPECT_EQ(send.status, 0) << Describe(send);
        EXPECT_TRUE(server.Saw("AUTH PLAIN ok")) << Describe(send);
        EXPECT_EQ(server.Messages().size(), 1u);
        EXPECT_FALSE(Contains(send.out + send.err, secret));
    }
    r = RunWith({"/STORESECRET:mail work"}, env, "newer\r\n");
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "The secret \"mail work\" is replaced in the Secret Service")) << Describe(r);
    EXPECT_EQ(secretstore::Read("mail work"), "newer");

    r = RunWith({"/DELETESECRET:mail work"}, env);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "\r\nThe secret \"mail work\" is removed from the Secret Service.\r\n")) << Describe(r);
    EXPECT_EQ(secretstore::Read("mail work"), std::nullopt);
    r = RunWith({"/DELETESECRET:mail work"}, env);
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "\r\nThere is no secret \"mail work\" in the Secret Service.\r\n")) << Describe(r);

    AiosmtpdPeer server(LoginServer(secret));
    RunResult send = RunWith(SendArgs(server.Port(), "store:mail work"), env);
    EXPECT_EQ(send.status, 2) << Describe(send);
    EXPECT_TRUE(Contains(send.out,
                         "\r\nThere is no secret \"mail work\" in the Secret Service: store it with korvex "
                         "/STORESECRET:mail work\r\n"))
        << Describe(send);
    EXPECT_TRUE(server.Events().empty());
}

// What a pipe gives: the first line without its line end; nothing, or an
// empty first line, stores nothing. A 16 KB token fits.
TEST(SecretStoreE2E, WhatAPipeGives) {
    const std::string token(16 * 1024, 't');
    struct Case {
        std::string tag;
        std::string input;
        int status;
        std::string line;  // the console line after the banner
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"crlf", "with cr lf\r\nrest", 0, "is stored", "with cr lf"},
        {"no line end", "no line end", 0, "is stored", "no line end"},
        {"16 KB token", token + "\n", 0, "is stored", token},
        {"nothing", "", 2,
         "Standard input gave no line: pipe the secret in (its first line is stored) or run on a terminal to type it.",
         std::nullopt},
        {"empty line", "\nsecond", 2, "An empty secret is not stored.", std::nullopt},
        {"not UTF-8", "caf\xE9\n", 2, "The secret is not UTF-8 text; the store keeps text only.", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string name = "pipe " + c.tag;
        RunResult r = RunWith({"/STORESECRET:" + name}, StoreEnvironment(), c.input);
        EXPECT_EQ(r.status, c.status) << Describe(r);
        const std::vector<std::string> lines = e2e::ConsoleLines(r.out);
        ASSERT_EQ(lines.size(), 3u) << Describe(r);
        EXPECT_TRUE(Contains(lines[2], c.line)) << lines[2];
        EXPECT_EQ(secretstore::Read(name), c.stored);
        if (c.stored) secretstore::Remove(name);
    }
}

// On a terminal the secret is typed twice without echo; two different
// entries store nothing.
TEST(SecretStoreE2E, TypedTwiceOnTheTerminal) {
    TerminalRun same = StoreOnTerminal("typed", "s3cret typed", "s3cret typed");
    EXPECT_EQ(same.status, 0) << same.screen;
    EXPECT_TRUE(Contains(same.screen, "The secret \"typed\" is stored in the Secret Service")) << same.screen;
    EXPECT_FALSE(Contains(same.screen, "s3cret")) << same.screen;
    EXPECT_EQ(secretstore::Read("typed"), "s3cret typed");

    TerminalRun differ = StoreOnTerminal("typed", "first try", "frist try");
    EXPECT_EQ(differ.status, 2) << differ.screen;
    EXPECT_TRUE(Contains(differ.screen, "The two entries differ: nothing was stored.")) << differ.screen;
    EXPECT_FALSE(Contains(differ.screen, "try")) << differ.screen;
    EXPECT_EQ(secretstore::Read("typed"), "s3cret typed");
    secretstore::Remove("typed");
}

// Without a D-Bus session, and with a session bus that has no Secret
// Service: the reason, what to use instead, status 2, nothing asked and
// nothing sent.
TEST(SecretStoreE2E, NoStoreSaysWhatToUseInstead) {
    KeyringSession bare(KeyringSession::Kind::BusOnly);
    const std::vector<std::string> noBus = {kChildPath, "HOME=/nonexistent"};
    struct Case {
        std::string tag;
        std::vector<std::string> env;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no D-Bus session", noBus,
         "No secret store is available here: there is no D-Bus session (DBUS_SESSION_BUS_ADDRESS is not set), so the "
         "Secret Service cannot be reached."},
        {"no Secret Service", bare.Environment(),
         "No secret store is available here: the Secret Service cannot be reached (The name org.freedesktop.secrets "
         "was not provided by any .service files)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        RunResult r = RunWith({"/STORESECRET:work"}, c.env, "s3cret\n");
        EXPECT_EQ(r.status, 2) << Describe(r);
        EXPECT_EQ(e2e::ConsoleLines(r.out).back(), c.reason + " " + kNoStoreAdvice) << Describe(r);

        AiosmtpdPeer server(LoginServer("s3cret"));
        r = RunWith(SendArgs(server.Port(), "store:work"), c.env);
        EXPECT_EQ(r.status, 2) << Describe(r);
        EXPECT_EQ(e2e::ConsoleLines(r.out).back(), c.reason + " " + kNoStoreAdvice) << Describe(r);
        EXPECT_TRUE(server.Events().empty());

        r = RunWith({"/DELETESECRET:work"}, c.env);
        EXPECT_EQ(r.status, 2) << Describe(r);
        EXPECT_EQ(e2e::ConsoleLines(r.out).back(), c.reason) << Describe(r);
    }
}

// Another client of the Secret Service sees what korvex stores (label and
// attributes as documented), and korvex reads what that client stores; a
// replacement leaves one item, not two.
TEST(SecretStoreE2E, SecretToolAndKorvexShareTheItems) {
    const std::vector<std::string> env = StoreEnvironment();
    ScratchDir scratch("secret-tool");
    process::Options options;
    options.environment = &env;
    auto search = [&](const std::string& name) {
        return process::Run("/usr/bin/secret-tool", {"search", "--all", "service", "korvex", "name", name}, options);
    };

    RunResult r = RunWith({"/STORESECRET:shared"}, env, "from korvex\n");
    ASSERT_EQ(r.status, 0) << Describe(r);
    RunResult found = search("shared");
    EXPECT_EQ(found.status, 0) << Describe(found);
    // secret-tool prints the attributes on standard error.
    for (const char* line : {"label = korvex: shared\n", "secret = from korvex\n", "schema = org.korvex.Secret\n",
                             "attribute.service = korvex\n", "attribute.name = shared\n"}) {
        EXPECT_TRUE(Contains(found.out + found.err, line)) << line << "\n" << Describe(found);
    }

    options.inputFile = scratch.File("secret", "from secret-tool");
    RunResult stored = process::Run("/usr/bin/secret-tool",
                                    {"store", "--label=made elsewhere", "service", "korvex", "name", "tool"}, options);
    ASSERT_EQ(stored.status, 0) << Describe(stored);
    EXPECT_EQ(secretstore::Read("tool"), "from secret-tool");
    r = RunWith({"/STORESECRET:tool"}, env, "replaced\n");
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "is replaced in")) << Describe(r);
    options.inputFile.clear();
    found = search("tool");
    EXPECT_EQ(found.status, 0) << Describe(found);
    const std::string listing = "\n" + found.out;
    std::size_t items = 0;
    for (std::size_t at = listing.find("\nlabel = "); at != std::string::npos;
         at = listing.find("\nlabel = ", at + 1)) {
        ++items;
    }
    EXPECT_EQ(items, 1u) << found.out;
    EXPECT_TRUE(Contains(found.out, "secret = replaced\n")) << found.out;
    secretstore::Remove("shared");
    secretstore::Remove("tool");
}

// A Secret Service that cannot keep anything (no keyring, and no way to
// ask for one): /STORESECRET ends with status 1 and the service's reason
// on standard error; reading finds nothing and says how to store one.
TEST(SecretStoreE2E, AStoreThatRefusesIsReported) {
    KeyringSession noKeyring(KeyringSession::Kind::NoKeyring);
    RunResult r = RunWith({"/STORESECRET:work"}, noKeyring.Environment(), "s3cret\n");
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err.rfind("The Secret Service could not store the secret \"work\": ", 0), 0u) << Describe(r);
    EXPECT_FALSE(Contains(r.out + r.err, "s3cret"));
    r = RunWith({"/STORESECRET:work"}, noKeyring.Environment(), "s3cret\n");
    EXPECT_EQ(r.status, 1) << Describe(r);

    AiosmtpdPeer server(LoginServer("s3cret"));
    r = RunWith(SendArgs(server.Port(), "store:work"), noKeyring.Environment());
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "There is no secret \"work\" in the Secret Service")) << Describe(r);
    EXPECT_TRUE(server.Events().empty());
}
