// The run's settings: command line + account of the settings file +
// defaults resolved into one value, and the program run on it in-process.
// The reader's own rules (TOML, keys, types) are SettingsFileTest's; here
// only what the run adds: which account applies, switches winning over
// keys, where a refused value was written, /VERBOSE, and that a run
// without a settings file (or one that names its server) is unchanged.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ConnectionSetup.h"
#include "app/Program.h"
#include "app/RunSettings.h"
#include "app/SwitchLookup.h"
#include "app/TConsole.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"
#include "support/ScratchDir.h"

namespace {

// XDG_CONFIG_HOME points at a scratch folder for each test, so the
// default settings file is the test's own (or missing).
class RunSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = ::getenv("XDG_CONFIG_HOME")) saved_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.Dir().c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // Writes the default settings file (korvex/korvex.toml); returns its path.
    std::string WriteDefault(const std::string& text) {
        std::filesystem::create_directories(config_.Path("korvex"));
        return config_.File("korvex/korvex.toml", text);
    }
    std::string DefaultPath() const { return config_.Path("korvex/korvex.toml"); }

    ScratchDir config_{"settings-home"};
    ScratchDir files_{"settings-files"};

private:
    std::optional<std::string> saved_;
};

const char* const kProgram = "/opt/korvex/bin/korvex";

std::vector<std::string> Words(std::vector<std::string> words) {
    words.insert(words.begin(), kProgram);
    return words;
}

const std::string kWork =
    "[account.work]\n"                   // 1
    "server = \"smtp.example.com\"\n"    // 2
    "port = 2525\n"                      // 3
    "tls = \"starttls\"\n"               // 4
    "user = \"me@example.com\"\n"        // 5
    "secret = \"cmd:pass show mail\"\n"  // 6
    "auth = \"plain\"\n"                 // 7
    "helo = \"client.example.com\"\n"    // 8
    "timeout = 2.5\n"                    // 9
    "from = \"Me <me@example.com>\"\n"   // 10
    "proxy = \"socks5://127.0.0.1:1080\"\n"
    "proxy_secret = \"env:PROXY_PW\"\n"
    "charset = \"windows-1252\"\n"  // 13
    "\n"
    "[account.home]\n"
    "server = \"mail.example.org\"\n"
    "msgid = false\n";

// Without a settings file the value is the command line: every lookup
// answers as FindSwitch over the arguments, and no message is changed.
TEST_F(RunSettingsTest, WithoutAFileTheCommandLineIsTheWholeValue) {
    const std::vector<std::string> args =
        Words({"/SMTP:mail.example.com", "/PORT", "/TO:a@example.org", "/TO:b@example.org", "/SUBJECTS:x"});
    for (const std::vector<std::string>& line : {args, Words({}), Words({"/TO:a@example.org", "/BODYT:b"})}) {
        const program::SettingsResolution r = program::ResolveSettings(line);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.settings.Effective(), line);
        EXPECT_EQ(r.settings.Account(), nullptr);
        for (const char* name : {"SMTP", "PORT", "TO", "SUBJECT", "FROM", "MSGID"}) {
            std::string a = "before", b = "before";
            EXPECT_EQ(FindSwitch(r.settings, name, a), ::FindSwitch(line, name, b)) << name;
            EXPECT_EQ(a, b) << name;
            EXPECT_EQ(FindAllSwitches(r.settings, name), ::FindAllSwitches(line, name)) << name;
            EXPECT_EQ(r.settings.OriginOf(name).Describe(), "command line");
        }
        EXPECT_EQ(r.settings.Located("The PORT switch must only have numbers specified"),
                  "The PORT switch must only have numbers specified");
        EXPECT_TRUE(r.settings.Describe().empty());
    }
}

// Each key becomes the switch it mirrors, in the form the switch reads;
// msgid is on with an account unless it says false.
TEST_F(RunSettingsTest, AccountKeysBecomeTheirSwitches) {
    const std::string file = files_.File("work.toml", kWork);
    const program::SettingsResolution r = program::ResolveSettings(Words({"/CONFIG:" + file, "/ACCOUNT:work"}));
    ASSERT_EQ(r.error, "");
    ASSERT_NE(r.settings.Account(), nullptr);
    EXPECT_EQ(r.settings.Account()->name, "work");
    EXPECT_EQ(r.settings.Effective(),
              Words({"/SMTP:smtp.example.com", "/PORT:2525", "/TLS:STARTTLS", "/USER:me@example.com",
                     "/SECRET:cmd:pass show mail", "/AUTH:PLAIN", "/HELO:client.example.com", "/TIMEOUT:2.500",
                     "/FROM:Me <me@example.com>", "/MSGID", "/PROXY:socks5://127.0.0.1:1080", "/CHARSET:windows-1252",
                     "/CONFIG:" + file, "/ACCOUNT:work"}));
    EXPECT_EQ(r.settings.OriginOf("SMTP").Describe(), file + ":2 (server in [account.work])");
    EXPECT_EQ(r.settings.OriginOf("FROM").Describe(), file + ":10 (from in [account.work])");
    EXPECT_EQ(r.settings.OriginOf("MSGID").Describe(), file + ":1 ([account.work] turns msgid on by default)");
    ASSERT_TRUE(r.settings.ProxySecret().has_value());
    EXPECT_EQ(r.settings.ProxySecret()->value.text, "env:PROXY_PW");
    EXPECT_EQ(r.settings.ProxySecret()->origin.Where(), file + ":12");
    // The connection setup takes the proxy and where its password is.
    std::ostringstream out, err;
    TConsole console(out), errors(err);
    program::ConnectionSetup setup(r.settings, console, errors);
    TIdSMTP smtp;
    ASSERT_EQ(setup.Check(smtp), program::kExitOk) << out.str();
    EXPECT_EQ(setup.Settings().proxySecretSource, "env:PROXY_PW");
    EXPECT_EQ(setup.Settings().proxy.host, "127.0.0.1");

    const program::SettingsResolution home = program::ResolveSettings(Words({"/CONFIG:" + file, "/ACCOUNT:home"}));
    ASSERT_EQ(home.error, "");
    EXPECT_EQ(home.settings.Effective(), Words({"/SMTP:mail.example.org", "/CONFIG:" + file, "/ACCOUNT:home"}));
    EXPECT_FALSE(home.settings.ProxySecret().has_value());
}

// A switch on the command line wins over the account's key in whatever
// form it is given: a bare /PORT stays a bare /PORT (and is refused as
// today), a longer name the prefix lookup takes for it hides the key too.
TEST_F(RunSettingsTest, SwitchesWinOverKeys) {
    const std::string file = files_.File("work.toml", kWork);
    const struct {
        std::vector<std::string> given;
        const char* name;
        bool found;
        const char* value;
        const char* origin;  // empty: command line
    } cases[] = {
        {{"/PORT:587"}, "PORT", true, "587", ""},
        {{"/PORT"}, "PORT", true, "", ""},
        {{"/PORTS:1"}, "PORT", true, "", ""},
        {{"/port:465"}, "PORT", true, "465", ""},
        {{}, "PORT", true, "2525", ":3 (port in [account.work])"},
        {{"/SMTP:other.example.net"}, "SMTP", true, "other.example.net", ""},
        {{"/SMTP:other.example.net"}, "USER", true, "me@example.com", ":5 (user in [account.work])"},
        {{"/MSGID:OFF"}, "MSGID", true, "OFF", ""},
        {{"/FROM:you@example.net"}, "FROM", true, "you@example.net", ""},
        {{}, "INSECURE", false, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"/CONFIG:" + file, "/ACCOUNT:work"};
        words.insert(words.end(), c.given.begin(), c.given.end());
        const program::SettingsResolution r = program::ResolveSettings(Words(words));
        ASSERT_EQ(r.error, "");
        std::string value;
        const std::string label = c.given.empty() ? std::string(c.name) : c.given[0];
        EXPECT_EQ(FindSwitch(r.settings, c.name, value), c.found) << label;
        EXPECT_EQ(value, c.value) << label;
        EXPECT_EQ(r.settings.OriginOf(c.name).Describe(),
                  std::string(c.origin).empty() ? "command line" : file + c.origin)
            << label;
    }
}

// Which account applies: /ACCOUNT names one; "default" applies only when
// the command line has neither /SMTP nor /ACCOUNT; a script that names its
// server reads no default file at all (a broken one changes nothing); a
// file named by /CONFIG is always read and checked.
TEST_F(RunSettingsTest, WhichAccountApplies) {
    const std::string good = "[account.default]\nserver = \"default.example.com\"\n" + kWork;
    const std::string broken = "[account.default]\nsever = \"x\"\n";
    const std::string named = files_.File("named.toml", good);
    const std::string namedBroken = files_.File("broken.toml", broken);
    const struct {
        const char* defaultFile;  // null: none
        std::vector<std::string> words;
        const char* account;  // expected account; null: none
        const char* error;    // beginning of the error; null: none
    } cases[] = {
        {nullptr, {"/SMTP:x.example.com"}, nullptr, nullptr},
        {nullptr, {}, nullptr, nullptr},
        {nullptr, {"/ACCOUNT:work"}, nullptr, "There is no settings file for /ACCOUNT:work: write one at \""},
        {good.c_str(), {}, "default", nullptr},
        {good.c_str(), {"/TO:a@example.org"}, "default", nullptr},
        {good.c_str(), {"/SMTP:x.example.com"}, nullptr, nullptr},
        {good.c_str(), {"/ACCOUNT:work"}, "work", nullptr},
        {good.c_str(), {"/ACCOUNT:work", "/SMTP:x.example.com"}, "work", nullptr},
        {kWork.c_str(), {}, nullptr, nullptr},
        {broken.c_str(), {"/SMTP:x.example.com"}, nullptr, nullptr},
        {broken.c_str(), {}, nullptr, ":2: unknown key \"sever\" in [account.default]; did you mean \"server\"?"},
        {broken.c_str(), {"/CONFIG:" + named}, "default", nullptr},
        {nullptr, {"/CONFIG:" + named, "/SMTP:x.example.com"}, nullptr, nullptr},
        {nullptr, {"/CONFIG:" + namedBroken, "/SMTP:x.example.com"}, nullptr, ":2: unknown key \"sever\""},
        {nullptr, {"/CONFIG"}, nullptr, "The CONFIG switch needs the settings file eg /CONFIG:korvex.toml"},
        {nullptr, {"/ACCOUNT:"}, nullptr, "The ACCOUNT switch needs the name of an [account.NAME]"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(config_.Path("korvex"));
        if (c.defaultFile) WriteDefault(c.defaultFile);
        std::string label = c.defaultFile ? "file" : "no file";
        for (const std::string& w : c.words) label += " " + w;
        const program::SettingsResolution r = program::ResolveSettings(Words(c.words));
        if (c.error) {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << label << ": " << r.error;
            EXPECT_EQ(r.settings.Effective(), Words(c.words)) << label;
        } else {
            EXPECT_EQ(r.error, "") << label;
        }
        if (c.account) {
            ASSERT_NE(r.settings.Account(), nullptr) << label;
            EXPECT_EQ(r.settings.Account()->name, c.account) << label;
        } else {
            EXPECT_EQ(r.settings.Account(), nullptr) << label;
        }
    }
}

// A refused value names the place of the first switch the message names
// that came from the file; switches from the command line are not
// located.
TEST_F(RunSettingsTest, LocatedNamesTheKeyOfTheFirstSwitchFromTheFile) {
    const std::string file =
        files_.File("w.toml", "[account.w]\ntls = \"none\"\npin = \"" + std::string(64, 'a') + "\"\nfrom = \"x\"\n");
    const program::SettingsResolution r =
        program::ResolveSettings(Words({"/CONFIG:" + file, "/ACCOUNT:w", "/CACERT:ca.pem"}));
    ASSERT_EQ(r.error, "");
    const struct {
        const char* message;
        std::string located;
    } cases[] = {
        {"Use only one of /CACERT, /PIN and /INSECURE", file + ":3: pin in [account.w]: "},
        {"The CACERT, PIN and INSECURE switches need TLS: add /TLS:STARTTLS", file + ":3: pin in [account.w]: "},
        {"The TLS switch must be NONE", file + ":2: tls in [account.w]: "},
        {"The FROM switch needs an address", file + ":4: from in [account.w]: "},
        {"The MSGID switch needs a /FROM address", file + ":1: msgid (on by default in [account.w]): "},
        {"The CACERT file cannot be read", ""},
        {"The PINNED or FROMAGE words are no switches", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(r.settings.Located(c.message), c.located + c.message);
}

struct Outcome {
    int status = -1;
    std::string out, err;
    int connects = 0;
};

// The program in-process on a peer in memory that refuses the connect: a
// run that should stop before connecting shows it.
Outcome RunRefused(const std::vector<std::string>& words) {
    MemoryPeer peer;
    peer.FailConnect();
    MemoryIOHandler io(peer);
    program::RunSeams seams;
    seams.transport = &io;
    std::ostringstream out, err;
    Outcome r;
    r.status = program::RunProgram(Words(words), out, err, seams);
    r.out = out.str();
    r.err = err.str();
    r.connects = peer.Connects();
    return r;
}

std::string LastLine(const std::string& out) {
    std::string text = out;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    const std::size_t at = text.rfind("\r\n");
    return at == std::string::npos ? text : text.substr(at + 2);
}

// Bad settings at program level: status 2 before anything connects, the
// console's last line naming the file, the line and the key. The reader's
// own refusals are SettingsFileTest's; these are the ones the run adds
// (a switch's rule that needs the other settings, the file or the account
// named) and one of each of the reader's kinds to show they reach the
// console.
TEST_F(RunSettingsTest, BadSettingsEndTheRunWithFileLineAndKey) {
    const std::string missingCa = files_.Path("no-such-ca.pem");
    const struct {
        std::string text;  // the file's text; empty: no file written
        std::vector<std::string> more;
        std::string expected;  // the last console line, with FILE for the path
    } cases[] = {
        {"", {"/ACCOUNT:work"}, "The settings file \"FILE\" cannot be read: No such file or directory"},
        {"[account.work\nserver = \"x\"\n",
         {"/ACCOUNT:work"},
         "FILE:1:14: not valid TOML: Error while parsing table header: expected ']', saw '\\n'"},
        {"[account.work]\nsever = \"x\"\n",
         {"/ACCOUNT:work"},
         "FILE:2: unknown key \"sever\" in [account.work]; did you mean \"server\"?"},
        {"[account.work]\nport = \"587\"\n",
         {"/ACCOUNT:work"},
         "FILE:2: port in [account.work] must be a whole number, not a string"},
        {"[account.work]\nserver = \"x\"\n[account.home]\nserver = \"y\"\n",
         {"/ACCOUNT:wrok"},
         "FILE: there is no account \"wrok\" (the accounts are work, home); did you mean \"work\"?"},
        {"[account.work]\nserver = \"localhost\"\nsecret = \"env:PW\"\n",
         {"/ACCOUNT:work", "/FROM:a@example.org"},
         "FILE:3: secret in [account.work]: The SECRET switch needs /USER:name, the login it belongs to"},
        {"[account.work]\nserver = \"localhost\"\nauth = \"PLAIN\"\n",
         {"/ACCOUNT:work", "/FROM:a@example.org"},
         "FILE:3: auth in [account.work]: The AUTH switch needs /USER:name, the login to use it for"},
        {"[account.work]\nserver = \"localhost\"\ntls = \"starttls\"\ncacert = \"" + missingCa + "\"\n",
         {"/ACCOUNT:work", "/FROM:a@example.org"},
         "FILE:4: cacert in [account.work]: The CACERT file \"" + missingCa +
             "\" cannot be read: No such file or directory"},
        {"[account.work]\nserver = \"localhost\"\ntls = \"implicit\"\ninsecure = true\npin = \"" +
             std::string(64, 'b') + "\"\n",
         {"/ACCOUNT:work", "/FROM:a@example.org"},
         "FILE:5: pin in [account.work]: Use only one of /CACERT, /PIN and /INSECURE"},
        {"[account.work]\nserver = \"localhost\"\ninsecure = true\n",
         {"/ACCOUNT:work", "/FROM:a@example.org"},
         "FILE:3: insecure in [account.work]: The CACERT, PIN and INSECURE switches need TLS: add /TLS:STARTTLS or "
         "/TLS:IMPLICIT"},
        {"[account.work]\nserver = \"localhost\"\nfrom = \"Alice <alice\"\n",
         {"/ACCOUNT:work"},
         "FILE:3: from in [account.work]: The FROM switch must be an address, or a name and the address in angle "
         "brackets eg /FROM:\"Alice <sender@example.com>\""},
        {"[account.work]\nserver = \"localhost\"\nfrom = \"me@[192.0.2.1]\"\n",
         {"/ACCOUNT:work"},
         "FILE:1: msgid (on by default in [account.work]): The MSGID switch needs a /FROM address whose domain is "
         "a plain ASCII name eg sender@example.com (\"[192.0.2.1]\" is not): give the Message-ID with "
         "/HEADER:\"Message-ID: <...>\" or use /MSGID:OFF"},
        {"[account.work]\nserver = \"localhost\"\nfrom = \"a@example.org\"\ncharset = \"utf-8\"\n",
         {"/ACCOUNT:work"},
         "FILE:4: charset in [account.work]: The CHARSET switch names the charset of text that is not valid UTF-8, "
         "so it cannot be UTF-8 (valid UTF-8 always goes as UTF-8), eg /CHARSET:windows-1252"},
    };
    for (const auto& c : cases) {
        const std::string path = files_.Path("korvex.toml");
        std::filesystem::remove(path);
        if (!c.text.empty()) files_.File("korvex.toml", c.text);
        std::vector<std::string> words = {"/CONFIG:" + path, "/TO:a@example.org", "/SUBJECT:s", "/BODYT:b"};
        words.insert(words.end(), c.more.begin(), c.more.end());
        const Outcome r = RunRefused(words);
        std::string expected = c.expected;
        for (std::size_t at = expected.find("FILE"); at != std::string::npos; at = expected.find("FILE", at))
            expected.replace(at, 4, path), at += path.size();
        EXPECT_EQ(r.status, program::kExitBadCommand) << c.expected << "\n" << r.out;
        EXPECT_EQ(LastLine(r.out), expected);
        EXPECT_EQ(r.connects, 0) << c.expected;
    }
}

// The warning of a literal client secret in a file others may read
// reaches standard error; the run goes on, here to the refusal of an
// OAuth account without user (status 2, nothing connects).
TEST_F(RunSettingsTest, LiteralClientSecretInAReadableFileIsWarnedAbout) {
    const std::string path = files_.File("korvex.toml",
                                         "[account.work]\nserver = \"localhost\"\n[account.work.oauth]\n"
                                         "provider = \"microsoft\"\nclient_id = \"id\"\nclient_secret = \"s3cr3t\"\n");
    for (mode_t mode : {0644, 0600}) {
        ::chmod(path.c_str(), mode);
        const Outcome r = RunRefused({"/CONFIG:" + path, "/ACCOUNT:work", "/FROM:a@example.org", "/TO:b@example.org"});
        const std::string warning =
            "WARNING: the settings file \"" + path + "\" holds a literal client_secret (line 6)";
        EXPECT_EQ(r.err.find(warning) != std::string::npos, mode == 0644) << mode << "\n" << r.err;
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(r.status, program::kExitBadCommand);
        EXPECT_EQ(LastLine(r.out), path +
                                       ":1: account work logs in with OAuth 2.0 and needs the mailbox to log in as: "
                                       "add user = \"mailbox@example.org\" to [account.work], or give /USER");
        EXPECT_EQ(r.connects, 0);
    }
}

// The account's charset names text that is not valid UTF-8, as /CHARSET
// does; /CHARSET on the command line wins; valid UTF-8 stays UTF-8.
TEST_F(RunSettingsTest, TheAccountsCharsetLabelsTextThatIsNotUtf8) {
    const std::string file = files_.File(
        "c.toml", "[account.work]\nserver = \"localhost\"\nfrom = \"a@example.org\"\ncharset = \"windows-1252\"\n");
    const struct {
        std::vector<std::string> more;
        std::string body;
        std::string charset;
    } cases[] = {
        {{}, "caf\xe9", "charset=\"windows-1252\""},
        {{"/CHARSET:ISO-8859-15"}, "caf\xe9", "charset=\"ISO-8859-15\""},
        {{}, "caf\xc3\xa9", "charset=\"UTF-8\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"/CONFIG:" + file, "/ACCOUNT:work",    "/TO:b@example.org",
                                          "/SUBJECT:s",      "/BODYT:" + c.body, "/DRYRUN"};
        words.insert(words.end(), c.more.begin(), c.more.end());
        const Outcome r = RunRefused(words);
        EXPECT_EQ(r.status, program::kExitOk) << r.err;
        EXPECT_NE(r.out.find(c.charset), std::string::npos) << r.out;
        EXPECT_EQ(r.connects, 0);
    }
}

// /VERBOSE shows the account and where each value came from; a secret's
// command stays hidden.
TEST_F(RunSettingsTest, VerboseShowsWhereEachValueCameFrom) {
    const std::string file = files_.File("work.toml", kWork);
    const Outcome r = RunRefused({"/CONFIG:" + file, "/ACCOUNT:work", "/VERBOSE", "/PORT:587", "/TO:b@example.org"});
    const std::vector<std::string> expected = {
        "Settings: account \"work\" of " + file + ":1",
        "Settings: /SMTP:smtp.example.com from " + file + ":2 (server in [account.work])",
        "Settings: /TLS:STARTTLS from " + file + ":4 (tls in [account.work])",
        "Settings: /USER:me@example.com from " + file + ":5 (user in [account.work])",
        "Settings: /SECRET:cmd:... from " + file + ":6 (secret in [account.work])",
        "Settings: /AUTH:PLAIN from " + file + ":7 (auth in [account.work])",
        "Settings: /HELO:client.example.com from " + file + ":8 (helo in [account.work])",
        "Settings: /TIMEOUT:2.500 from " + file + ":9 (timeout in [account.work])",
        "Settings: /FROM:Me <me@example.com> from " + file + ":10 (from in [account.work])",
        "Settings: /MSGID from " + file + ":1 ([account.work] turns msgid on by default)",
        "Settings: /PROXY:socks5://127.0.0.1:1080 from " + file + ":11 (proxy in [account.work])",
        "Settings: /CHARSET:windows-1252 from " + file + ":13 (charset in [account.work])",
        "Settings: the proxy's secret from env:PROXY_PW, " + file + ":12 (proxy_secret in [account.work])",
    };
    std::string all;
    for (const std::string& line : expected) all += line + "\r\n";
    EXPECT_EQ(r.err.substr(0, all.size()), all) << r.err;
    EXPECT_EQ(r.err.find("pass show"), std::string::npos);

    // A file named, no account applied: said so; without a file: nothing.
    const Outcome none =
        RunRefused({"/CONFIG:" + file, "/VERBOSE", "/SMTP:x.example.com", "/FROM:a@example.org", "/TO:b@example.org"});
    EXPECT_EQ(none.err.rfind("Settings: " + file + " read; no account applies\r\n", 0), 0u) << none.err;
    const Outcome plain = RunRefused({"/VERBOSE", "/SMTP:x.example.com", "/FROM:a@example.org", "/TO:b@example.org"});
    EXPECT_EQ(plain.err.find("Settings:"), std::string::npos) << plain.err;
}

// The wire and console of one send over the peer in memory, with the
// Date line masked.
Outcome SendOnce(const std::vector<std::string>& words, std::string& wire) {
    MemoryPeer peer;
    peer.SendLine("220 ready").Answer("250 hello").Answer("250 reset").Answer("250 sender").Answer("250 rcpt");
    peer.Answer("354 go").ReadData().SendLine("250 queued").Answer("221 bye");
    MemoryIOHandler io(peer);
    program::RunSeams seams;
    seams.transport = &io;
    std::ostringstream out, err;
    Outcome r;
    r.status = program::RunProgram(Words(words), out, err, seams);
    r.out = out.str();
    r.err = err.str();
    wire = peer.Received();
    const std::size_t date = wire.find("\r\nDate: ");
    if (date != std::string::npos) wire.replace(date, wire.find("\r\n", date + 2) - date, "\r\nDate: (masked)");
    return r;
}

// A run that names its server is the same with no settings folder, an
// empty one, a default file with a default account, and a broken default
// file: same console, same standard error, same bytes on the wire.
TEST_F(RunSettingsTest, ARunThatNamesItsServerIsUnchangedByAnyDefaultFile) {
    const std::vector<std::string> words = {"/SMTP:mail.example.com", "/HELO:client.example.com",
                                            "/FROM:me@example.com",   "/TO:you@example.org",
                                            "/SUBJECT:Same",          "/BODYT:Same bytes"};
    std::string reference;
    ::setenv("XDG_CONFIG_HOME", config_.Path("nowhere").c_str(), 1);
    const Outcome base = SendOnce(words, reference);
    ASSERT_EQ(base.status, 0) << base.out;
    EXPECT_EQ(base.err, "");
    EXPECT_EQ(reference.find("Message-ID"), std::string::npos);
    ::setenv("XDG_CONFIG_HOME", config_.Dir().c_str(), 1);
    for (const char* text :
         {static_cast<const char*>(nullptr), "", "[account.default]\nserver = \"other\"\nfrom = \"x@y.z\"\n",
          "[account.default]\nnot toml at all"}) {
        std::filesystem::remove_all(config_.Path("korvex"));
        if (text) WriteDefault(text);
        std::string wire;
        const Outcome r = SendOnce(words, wire);
        EXPECT_EQ(r.status, base.status) << (text ? text : "(none)");
        EXPECT_EQ(r.out, base.out) << (text ? text : "(none)");
        EXPECT_EQ(r.err, base.err) << (text ? text : "(none)");
        EXPECT_EQ(wire, reference) << (text ? text : "(none)");
    }
}

// The account "default" of the default file makes a run without /SMTP:
// its server, its sender and a Message-ID on the sender's domain.
TEST_F(RunSettingsTest, TheDefaultAccountSends) {
    WriteDefault(
        "[account.default]\nserver = \"mail.example.com\"\nfrom = \"Me <me@Example.COM>\"\n"
        "helo = \"client.example.com\"\n");
    std::string wire;
    const Outcome r = SendOnce({"/TO:you@example.org", "/SUBJECT:s", "/BODYT:b"}, wire);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(wire.rfind("HELO client.example.com\r\nRSET\r\nMAIL FROM: <me@Example.COM>\r\n", 0), 0u) << wire;
    const std::size_t id = wire.find("\r\nMessage-ID: <");
    ASSERT_NE(id, std::string::npos) << wire;
    const std::string line = wire.substr(id + 2, wire.find("\r\n", id + 2) - id - 2);
    EXPECT_EQ(line.size(), std::string("Message-ID: <@example.com>").size() + 32) << line;
    EXPECT_EQ(line.substr(line.size() - 13), "@example.com>") << line;
    EXPECT_EQ(wire.find("In-Reply-To"), std::string::npos);
}

}  // namespace
