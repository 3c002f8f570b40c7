// The settings file: a good file becomes accounts whose every value knows
// its line; a table of bad files, each refused with file, line, key and
// what to write instead; where the file is looked for; and the warning
// about a literal client secret others can read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingsFile.h"
#include "support/ScratchDir.h"

namespace {

using settings::ParseSettings;

// The message of the ESettingsError that parsing `text` raises ("" when
// none).
std::string Refusal(const std::string& text, const std::string& path = "k.toml") {
    // ParseSettings' result is thrown away, and only the ESettingsError message is kept. A text
    // that parses therefore yields "", so a row expecting a refusal fails by showing the whole
    // expected message against an empty one.
    try {
        ParseSettings(text, path);
    } catch (const ESettingsError& e) {
        // The message already begins with the path passed in, "k.toml" unless given, so expected
        // messages in the tables include that prefix.
        return e.Message();
    }
    // Reached only when ParseSettings returned normally. Other exception types are not caught here
    // and fail the test on their own.
    return "";
}

// Sets or removes an environment variable for the life of the object.
class ScopedVariable {
public:
    // The old value is captured before it is overwritten so the destructor can put it back. name_
    // keeps only the pointer, so the name must outlive the object; every caller here passes a
    // string literal.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // getenv gives null for an unset variable, which leaves old_ empty. The destructor reads
        // that as "remove it again".
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value means "unset for this scope". WhereTheDefaultFileIs uses that to reach the
        // HOME fallback.
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Objects in one block are destroyed in reverse order. Each therefore restores the value it
    // found, even when two of them share a block.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Not a copy of the name. See the constructor for the lifetime rule this imposes.
    const char* name_;
    // Empty means the variable did not exist before the object changed it.
    std::optional<std::string> old_;
};

const char* const kFullFile = R"(# Two accounts.
[account.work]
server = "smtp.office365.com"
port = 587
tls = "starttls"
user = "me@example.com"
auth = "xoauth2"
from = "Me <me@example.com>"
helo = "client.example.com"
timeout = 2.5
msgid = false
proxy = "socks5://127.0.0.1:1080"
proxy_secret = "env:PROXY_PW"

[account.work.oauth]
provider = "Microsoft"
client_id = "11111111-2222-3333-4444-555555555555"
tenant = "example.onmicrosoft.com"
flow = "device"
scope = "https://outlook.office.com/SMTP.Send offline_access"

[account."home relay"]
server = "relay.example.net"
secret = "File:secrets/relay"
cacert = "corp-ca.pem"
pin = "AB:CD:abababababababababababababababababababababababababababababab"
insecure = false
timeout = 30

[account.app]
server = "smtp.office365.com"
oauth = { provider = "custom", flow = "client_credentials", client_secret = "literal:env:not-a-source", token_url = "https://login.example.com/token" }
)";

}  // namespace

// Every key in the form the switches use, each with its line; relative
// paths lie beside the settings file.
TEST(SettingsFile, AGoodFileBecomesAccounts) {
    // An absolute path is given so that the relative secret and cacert paths in "home relay"
    // resolve to /etc/korvex.
    const settings::SettingsFile file = ParseSettings(kFullFile, "/etc/korvex/k.toml");
    ASSERT_EQ(file.accounts.size(), 3u);
    // Parsing text alone gives no warnings, even with app's literal client_secret. That warning
    // depends on the file's permissions and is tested through ReadSettingsFile at the end.
    EXPECT_EQ(file.warnings, std::vector<std::string>{});

    // Accounts keep the order of their tables in the file: work, then home relay, then app.
    const settings::Account& work = file.accounts[0];
    EXPECT_EQ(work.name, "work");
    // An account's origin is its table header line, and Where() prints it as path:line.
    EXPECT_EQ(work.origin.Where(), "/etc/korvex/k.toml:2");
    EXPECT_EQ(work.server->value, "smtp.office365.com");
    EXPECT_EQ(work.server->origin.Where(), "/etc/korvex/k.toml:3");
    EXPECT_EQ(work.port->value, 587);
    EXPECT_EQ(work.port->origin.line, 4);
    EXPECT_EQ(work.tls->value, "STARTTLS");
    EXPECT_EQ(work.user->value, "me@example.com");
    EXPECT_EQ(work.auth->value, "XOAUTH2");
    EXPECT_EQ(work.from->value, "Me <me@example.com>");
    EXPECT_EQ(work.helo->value, "client.example.com");
    // The timeout is written in seconds and stored in milliseconds: 2.5 gives 2500, and the whole
    // number 30 in "home relay" gives 30000.
    EXPECT_EQ(work.timeoutMs->value, 2500);
    EXPECT_FALSE(work.msgid->value);
    EXPECT_EQ(work.msgid->origin.line, 11);
    EXPECT_EQ(work.proxy->value, "socks5://127.0.0.1:1080");
    // "env:" marks a source, so literal is false and the text is kept as written.
    EXPECT_FALSE(work.proxySecret->value.literal);
    EXPECT_EQ(work.proxySecret->value.text, "env:PROXY_PW");
    // Keys not written for an account leave their optionals empty rather than filled with
    // defaults.
    EXPECT_FALSE(work.secret || work.cacert || work.pin || work.insecure);
    ASSERT_TRUE(work.oauth);
    EXPECT_EQ(work.oauth->origin.line, 15);
    EXPECT_EQ(work.oauth->provider->value, "microsoft");
    EXPECT_EQ(work.oauth->clientId->value, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(work.oauth->tenant->value, "example.onmicrosoft.com");
    EXPECT_EQ(work.oauth->flow->value, "device");
    EXPECT_EQ(work.oauth->scope->value, "https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(work.oauth->scope->origin.line, 20);
    EXPECT_FALSE(work.oauth->clientSecret || work.oauth->tokenUrl);

    const settings::Account& home = file.accounts[1];
    EXPECT_EQ(home.name, "home relay");
    // The source prefix is normalized ("File:" becomes "file:"). Its relative path is joined to
    // the settings file's directory, giving /etc/korvex/secrets/relay.
    EXPECT_EQ(home.secret->value.text, "file:/etc/korvex/secrets/relay");
    EXPECT_EQ(home.cacert->value, "/etc/korvex/corp-ca.pem");
    // The pin loses its colons and is lower-cased: "AB:CD:abab..." becomes "abcd" followed by the
    // remaining 60 hex digits.
    EXPECT_EQ(home.pin->value, "abcd" + std::string("abababababababababababababababababababababababababababababab"));
    EXPECT_FALSE(home.insecure->value);
    EXPECT_EQ(home.timeoutMs->value, 30000);
    EXPECT_FALSE(home.port || home.oauth);

    const settings::Account& app = file.accounts[2];
    // The inline table on app's oauth key is read the same way as a separate [account.NAME.oauth]
    // table.
    EXPECT_EQ(app.oauth->flow->value, "client_credentials");
    // "literal:" is stripped and the rest, "env:not-a-source", is the secret itself, not a lookup
    // of an environment variable.
    EXPECT_TRUE(app.oauth->clientSecret->value.literal);
    EXPECT_EQ(app.oauth->clientSecret->value.text, "env:not-a-source");
    EXPECT_EQ(app.oauth->tokenUrl->value, "https://login.example.com/token");

    // Find is exact and case-sensitive, so "Work" gives nullptr. Require returns a reference to
    // the same stored account.
    EXPECT_EQ(file.Find("home relay"), &file.accounts[1]);
    EXPECT_EQ(file.Find("Work"), nullptr);
    EXPECT_EQ(&file.Require("app"), &file.accounts[2]);
}

// A client secret is a source when it begins like one, else the secret
// itself ("literal:" takes a secret that would look like a source).
TEST(SettingsFile, ClientSecretIsASourceOrTheSecret) {
    // Each row gives the value as written and the expected literal flag and text after parsing.
    struct Case {
        std::string written;
        bool literal;
        std::string text;
    };
    // Known prefixes match in any case and are normalized, as with "ENV:" becoming "env:". Text
    // with no known prefix, or "store:" with nothing after it, is taken as the secret itself.
    const std::vector<Case> cases = {
        {"store:oauth-client", false, "store:oauth-client"},
        {"ENV:CLIENT_SECRET", false, "env:CLIENT_SECRET"},
        {"cmd:pass show client", false, "cmd:pass show client"},
        {"file:/run/client", false, "file:/run/client"},
        {"tty", false, "tty"},
        {"GOCSPX-abc~def.ghi", true, "GOCSPX-abc~def.ghi"},
        {"literal:store:x", true, "store:x"},
        {"store:", true, "store:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The smallest oauth account that parses, with no server, so only client_secret varies
        // between rows.
        const settings::SettingsFile file = ParseSettings(
            "[account.g.oauth]\nprovider = \"google\"\nclient_id = \"id\"\nclient_secret = \"" + c.written + "\"\n",
            "k.toml");
        // at(0) throws instead of reading past the end if a row unexpectedly produces no account.
        const settings::SecretSetting& s = file.accounts.at(0).oauth->clientSecret->value;
        EXPECT_EQ(s.literal, c.literal);
        EXPECT_EQ(s.text, c.text);
    }
}

// Each bad file is refused with the file, the line, the key and what fits;
// a value that may be a secret is never repeated.
TEST(SettingsFile, BadFilesAreRefusedWithFileLineAndKey) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string w = "[account.work]\n";
    const std::string o = "[account.work.oauth]\n";
    const std::vector<Case> cases = {
        // Structure and names.
        {"acount.work.server = \"x\"\n", "k.toml:1: unknown key \"acount\"; did you mean \"account\"?"},
        {"server = \"x\"\n", "k.toml:1: unknown key \"server\" (the keys are account)"},
        {"account = 3\n", "k.toml:1: account must be a table of accounts ([account.NAME]), not a whole number"},
        {"[account]\nserver = \"x\"\n",
         "k.toml:2: account.server must be a table: write an account's keys under [account.server]"},
        {w + "sever = \"smtp.example.com\"\n",
         "k.toml:2: unknown key \"sever\" in [account.work]; did you mean \"server\"?"},
        {w + "Port = 25\n", "k.toml:2: unknown key \"Port\" in [account.work]; did you mean \"port\"?"},
        {w + "proxysecret = \"env:X\"\n",
         "k.toml:2: unknown key \"proxysecret\" in [account.work]; did you mean \"proxy_secret\"?"},
        {w + "colour = \"red\"\n",
         "k.toml:2: unknown key \"colour\" in [account.work] (the keys are server, port, tls, user, secret, auth, "
         "cacert, pin, insecure, helo, timeout, from, msgid, charset, proxy, proxy_secret, oauth)"},
        {w + "client_id = \"abc\"\n",
         "k.toml:2: unknown key \"client_id\" in [account.work]: it belongs in [account.work.oauth]"},
        {o + "provider = \"google\"\nclientid = \"x\"\n",
         "k.toml:3: unknown key \"clientid\" in [account.work.oauth]; did you mean \"client_id\"?"},
        {"[account.\"a\\u0001b\"]\nserver = \"x\"\n",
         "k.toml:1: the account name \"a\x01"
         "b\" must be 1 to 200 bytes long without control characters"},
        // Types.
        {w + "port = \"587\"\n", "k.toml:2: port in [account.work] must be a whole number, not a string"},
        {w + "server = 5\n", "k.toml:2: server in [account.work] must be a string, not a whole number"},
        {w + "insecure = \"yes\"\n", "k.toml:2: insecure in [account.work] must be true or false, not a string"},
        {w + "msgid = 1\n", "k.toml:2: msgid in [account.work] must be true or false, not a whole number"},
        {w + "timeout = \"30\"\n", "k.toml:2: timeout in [account.work] must be a number of seconds, not a string"},
        {w + "user = [\"a\"]\n", "k.toml:2: user in [account.work] must be a string, not a list"},
        {w + "oauth = \"microsoft\"\n",
         "k.toml:2: oauth in [account.work] must be a table ([account.work.oauth]), not a string"},
        {w + "from = 2024-01-01\n", "k.toml:2: from in [account.work] must be a string, not a date or time"},
        // Values, by the rules of the switches.
        {w + "port = 0\n", "k.toml:2: port in [account.work] must be from 1 to 65535"},
        {w + "port = 65536\n", "k.toml:2: port in [account.work] must be from 1 to 65535"},
        {w + "tls = \"SSL\"\n",
         "k.toml:2: tls in [account.work] must be \"NONE\", \"STARTTLS\" or \"IMPLICIT\", not \"SSL\""},
        {w + "auth = \"NTLM\"\n",
         "k.toml:2: auth in [account.work] must be \"AUTO\", \"PLAIN\", \"LOGIN\", \"CRAM-MD5\", \"XOAUTH2\" or "
         "\"OAUTHBEARER\", not \"NTLM\""},
        {w + "pin = \"abc\"\n",
         "k.toml:2: pin in [account.work] must be the server certificate's SHA-256: 64 hexadecimal digits, colons "
         "allowed"},
        {w + "helo = \"my host\"\n", "k.toml:2: helo in [account.work] must be a host name without spaces"},
        {w + "charset = \"\"\n", "k.toml:2: charset in [account.work] must be a charset name, eg \"windows-1252\""},
        {w + "charset = \"latin 1\"\n",
         "k.toml:2: charset in [account.work] must be a charset name, eg \"windows-1252\""},
        {w + "charset = 1252\n", "k.toml:2: charset in [account.work] must be a string, not a whole number"},
        {w + "server = \"\"\n", "k.toml:2: server in [account.work] must be a host name or address without spaces"},
        {w + "user = \"\"\n", "k.toml:2: user in [account.work] needs the login name"},
        {w + "from = \"\"\n", "k.toml:2: from in [account.work] needs an address"},
        {w + "cacert = \"\"\n", "k.toml:2: cacert in [account.work] needs a file of PEM certificates"},
        {w + "proxy = \"a b\"\n", "k.toml:2: proxy in [account.work] must be the proxy's address without spaces"},
        {w + "timeout = 0\n",
         "k.toml:2: timeout in [account.work] must be a positive number of seconds, at most a day"},
        {w + "timeout = -5\n",
         "k.toml:2: timeout in [account.work] must be a positive number of seconds, at most a day"},
        {w + "timeout = 86401\n",
         "k.toml:2: timeout in [account.work] must be a positive number of seconds, at most a day"},
        {w + "timeout = 0.0001\n",
         "k.toml:2: timeout in [account.work] must be a positive number of seconds, at most a day"},
        {w + "timeout = nan\n",
         "k.toml:2: timeout in [account.work] must be a positive number of seconds, at most a day"},
        {w + "secret = \"hunter2\"\n",
         "k.toml:2: secret in [account.work] must say where the secret is: \"env:NAME\", \"file:PATH\", "
         "\"cmd:COMMAND\", \"store:NAME\" or \"tty\" (never the secret itself)"},
        {w + "proxy_secret = \"hunter2\"\n",
         "k.toml:2: proxy_secret in [account.work] must say where the secret is: \"env:NAME\", \"file:PATH\", "
         "\"cmd:COMMAND\", \"store:NAME\" or \"tty\" (never the secret itself)"},
        // OAuth.
        {o + "client_id = \"x\"\n",
         "k.toml:1: [account.work.oauth] needs provider = \"microsoft\", \"google\" or \"custom\""},
        {o + "provider = \"yahoo\"\n",
         "k.toml:2: provider in [account.work.oauth] must be \"microsoft\", \"google\" or \"custom\", not \"yahoo\""},
        {o + "provider = \"microsoft\"\nflow = \"magic\"\n",
         "k.toml:3: flow in [account.work.oauth] must be \"device\", \"browser\" or \"client_credentials\", not "
         "\"magic\""},
        {o + "provider = \"google\"\nflow = \"device\"\n",
         "k.toml:3: flow in [account.work.oauth]: Google's device flow does not allow the mail scope "
         "https://mail.google.com/: use flow = \"browser\" (Google's default)"},
        {o + "provider = \"google\"\nflow = \"client_credentials\"\nclient_secret = \"store:g\"\n",
         "k.toml:3: flow in [account.work.oauth]: Google's client credentials do not give the mail scope "
         "https://mail.google.com/: use flow = \"browser\" (Google's default)"},
        {o + "provider = \"google\"\ntenant = \"common\"\n",
         "k.toml:3: tenant in [account.work.oauth] is for provider = \"microsoft\" only"},
        {o + "provider = \"microsoft\"\nflow = \"client_credentials\"\n",
         "k.toml:3: flow in [account.work.oauth] = \"client_credentials\" needs client_secret"},
        {o + "provider = \"custom\"\nflow = \"browser\"\n",
         "k.toml:1: [account.work.oauth] with provider = \"custom\" needs token_url"},
        {o + "provider = \"custom\"\nflow = \"device\"\ntoken_url = \"https://id.example/token\"\n",
         "k.toml:3: flow in [account.work.oauth] = \"device\" needs device_url"},
        {o + "provider = \"custom\"\ntoken_url = \"http://id.example/token\"\n",
         "k.toml:3: token_url in [account.work.oauth] must be an https:// address, not \"http://id.example/token\""},
        {o + "provider = \"microsoft\"\nclient_id = \"has space\"\n",
         "k.toml:3: client_id in [account.work.oauth] must be the application's client ID, without spaces"},
        {o + "provider = \"microsoft\"\nclient_secret = \"\"\n",
         "k.toml:3: client_secret in [account.work.oauth] is empty"},
        {o + "provider = \"microsoft\"\nscope = \"\"\n",
         "k.toml:3: scope in [account.work.oauth] must be the scopes asked for, separated by spaces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // SCOPED_TRACE prints the input text beside any mismatch, since several rows share one
        // expected message.
        EXPECT_EQ(Refusal(c.text), c.message);
    }
    // The secret row above already matches a fixed message; this checks directly that the written
    // value never appears in it.
    EXPECT_EQ(Refusal(w + "secret = \"hunter2\"\n").find("hunter2"), std::string::npos);
}

// What is not TOML at all: the line and column, and toml++'s reason.
TEST(SettingsFile, SyntaxErrorsGiveLineAndColumn) {
    // Only the position prefix and the fixed ": not valid TOML: " marker are checked, because the
    // rest of the reason is the library's own wording.
    struct Case {
        std::string text;
        std::string where;
    };
    const std::vector<Case> cases = {
        {"[account.work\nserver = \"x\"\n", "k.toml:1:"},
        {"[account.work]\nserver = \"x\"\nserver = \"y\"\n", "k.toml:3:"},
        {"[account.work]\nserver = smtp.example.com\n", "k.toml:2:"},
        {"[account.work]\nserver = \"caf\xE9\"\n", "k.toml:2:"},
        {"[account.work]\n[account.work]\n", "k.toml:2:"},
        {"\xEF\xBB\xBF[account.work]\nport = 25\nport\n", "k.toml:3:"},
        // Letters outside a string: toml++ 3.3 ran into undefined behaviour
        // asking whether U+00A1..U+0499 is white space (the staged headers
        // are mended; UndefinedBehaviorSanitizer holds it).
        {"[account\xD2\x82]\n", "k.toml:1:"},
        {"[account.\xC3\xA9t\xC3\xA9]\n", "k.toml:1:"},
        {"[account.work]\nport = 25 \xC2\xA7\n", "k.toml:2:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = Refusal(c.text);
        // rfind with position 0 can only match at the start, so this asserts the message begins
        // with "k.toml:N:".
        EXPECT_EQ(message.rfind(c.where, 0), 0u) << message;
        EXPECT_NE(message.find(": not valid TOML: "), std::string::npos) << message;
    }
    // A line-ending backslash in a multi-line string followed by such a
    // letter (toml++ issue 190) reads as TOML; the key is then unknown.
    EXPECT_EQ(Refusal("s = \"\"\"\\\n\xC2\xA7\"\"\"\n"), "k.toml:1: unknown key \"s\" (the keys are account)");
    // A byte-order mark and an empty file are fine; so is a file without accounts.
    EXPECT_EQ(ParseSettings("\xEF\xBB\xBF[account.w]\nport = 25\n", "k.toml").accounts.size(), 1u);
    // Empty text and a comment-only file both parse to zero accounts without a refusal.
    EXPECT_TRUE(ParseSettings("", "k.toml").accounts.empty());
    EXPECT_TRUE(ParseSettings("# nothing yet\n", "k.toml").accounts.empty());
}

// The message names only the file, with no line, because the error is about an account that has no
// line in the file.
TEST(SettingsFile, AnUnknownAccountNamesTheOnesThereAre) {
    const settings::SettingsFile file =
        ParseSettings("[account.work]\nport = 25\n[account.home]\nport = 25\n", "/home/u/.config/korvex/korvex.toml");
    try {
        // Require must throw. ADD_FAILURE records a failure if it returns instead.
        file.Require("wrok");
        ADD_FAILURE() << "no refusal";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(e.Message(),
                  "/home/u/.config/korvex/korvex.toml: there is no account \"wrok\" (the accounts are work, home); did "
                  "you mean \"work\"?");
    }
    try {
        // With no accounts there is nothing to list or suggest, so the message points at the
        // missing [account.NAME] table instead.
        ParseSettings("", "k.toml").Require("work");
        ADD_FAILURE() << "no refusal";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(e.Message(), "k.toml: there is no account \"work\": the file has no [account.NAME] table");
    }
}

// A named file that cannot be read is an error; the default file that is
// not there is simply no settings.
TEST(SettingsFile, ReadingTheFile) {
    // ScratchDir gives a directory for this test. File writes a file into it and returns that
    // file's path.
    ScratchDir dir("settings");
    const std::string good = dir.File("korvex.toml", "[account.work]\nserver = \"smtp.example.com\"\n");
    // The path given to ReadSettingsFile becomes the origin of every value, so Where() reports
    // good + ":2".
    EXPECT_EQ(settings::ReadSettingsFile(good).accounts.at(0).server->origin.Where(), good + ":2");

    struct Case {
        std::string path;
        std::string message;
    };
    // Read failures end with the system's error text. The large file is all '#', which is valid
    // TOML, and one byte over kMaxSettingsBytes, so only its size can cause the refusal.
    const std::vector<Case> cases = {
        {dir.Path("missing.toml"),
         "The settings file \"" + dir.Path("missing.toml") + "\" cannot be read: No such file or directory"},
        {dir.Dir(), "The settings file \"" + dir.Dir() + "\" cannot be read: Is a directory"},
        {dir.File("big.toml", std::string(settings::kMaxSettingsBytes + 1, '#')),
         "The settings file \"" + dir.Path("big.toml") + "\" is larger than 1024 KB."},
    };
    // Every path must throw. A successful read is reported with the path that was read.
    for (const Case& c : cases) {
        try {
            settings::ReadSettingsFile(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const ESettingsError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// The default path is an absolute XDG_CONFIG_HOME plus /korvex/korvex.toml, or otherwise HOME plus
// /.config/korvex/korvex.toml.
TEST(SettingsFile, WhereTheDefaultFileIs) {
    ScratchDir dir("settings-home");
    {
        ScopedVariable config("XDG_CONFIG_HOME", (dir.Dir() + "/config").c_str());
        EXPECT_EQ(settings::DefaultSettingsPath(), dir.Dir() + "/config/korvex/korvex.toml");
        // Before the directories exist, a missing default file means "no settings" (nullopt), not
        // an error.
        EXPECT_EQ(settings::ReadDefaultSettingsFile(), std::nullopt);
        ::mkdir((dir.Dir() + "/config").c_str(), 0700);
        ::mkdir((dir.Dir() + "/config/korvex").c_str(), 0700);
        dir.File("config/korvex/korvex.toml", "[account.default]\nserver = \"relay\"\n");
        std::optional<settings::SettingsFile> file = settings::ReadDefaultSettingsFile();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->accounts.at(0).name, "default");
        // Once the default file exists, a bad key in it throws. A broken file is never treated
        // like a missing one.
        dir.File("config/korvex/korvex.toml", "[account.default]\nsever = \"relay\"\n");
        EXPECT_THROW(settings::ReadDefaultSettingsFile(), ESettingsError);
    }
    {
        // A relative XDG_CONFIG_HOME is not used (XDG Base Directory).
        ScopedVariable config("XDG_CONFIG_HOME", "relative/config");
        // HOME is set explicitly so the fallback path does not depend on the account running the
        // tests.
        ScopedVariable home("HOME", dir.Dir().c_str());
        EXPECT_EQ(settings::DefaultSettingsPath(), dir.Dir() + "/.config/korvex/korvex.toml");
    }
    {
        // Unsetting the variable takes the same HOME fallback as the relative value above.
        ScopedVariable config("XDG_CONFIG_HOME", nullptr);
        ScopedVariable home("HOME", (dir.Dir() + "/").c_str());
        // A trailing slash in HOME does not produce a double slash in the path.
        EXPECT_EQ(settings::DefaultSettingsPath(), dir.Dir() + "/.config/korvex/korvex.toml");
    }
}

// A literal client secret in a file others may read gets a warning; a
// private file, or a secret source, none.
TEST(SettingsFile, LiteralClientSecretInAFileOthersCanRead) {
    ScratchDir dir("settings-perm");
    const std::string literal =
        "[account.g]\nserver = \"smtp.gmail.com\"\n[account.g.oauth]\nprovider = \"google\"\nclient_id = \"id\"\n"
        "client_secret = \"GOCSPX-not-so-secret\"\n";
    // Holds only a source, so even a mode others can read gives no warning.
    const std::string source = "[account.g.oauth]\nprovider = \"google\"\nclient_secret = \"store:g-client\"\n";
    struct Case {
        std::string text;
        mode_t mode;
        bool warned;
    };
    // Group read (0640) warns just as world read (0644) does. Only 0600 with a literal secret
    // stays quiet.
    const std::vector<Case> cases = {
        {literal, 0644, true}, {literal, 0640, true}, {literal, 0600, false}, {source, 0644, false}};
    for (const Case& c : cases) {
        // The same path is rewritten for each row. chmod after writing sets the exact mode to
        // test, whatever mode the file was created with.
        const std::string path = dir.File("k.toml", c.text);
        ::chmod(path.c_str(), c.mode);
        const settings::SettingsFile file = settings::ReadSettingsFile(path);
        if (c.warned) {
            ASSERT_EQ(file.warnings.size(), 1u);
            EXPECT_EQ(file.warnings[0], "WARNING: the settings file \"" + path +
                                            "\" holds a literal client_secret (line 6) and other users can read it; "
                                            "make it readable by you only.");
            EXPECT_EQ(file.warnings[0].find("GOCSPX"), std::string::npos);
        } else {
            EXPECT_TRUE(file.warnings.empty()) << c.mode;
        }
    }
}
