// What ships with the program, checked from the outside: /VERSION, the
// documentation's switch lists against the program's own, the manual page
// under mandoc's lint, the example settings file under the settings reader,
// and an installed tree (cmake --install) that still sends over STARTTLS
// with a login after it was moved to another folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/SettingsFile.h"
#include "app/SwitchNames.h"
#include "e2e/TlsSupport.h"
#include "support/AiosmtpdPeer.h"

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

const std::string kSource = KORVEX_SOURCE_DIR;
const std::string kBinary = KORVEX_BINARY_DIR;

std::string Describe(const process::Result& r) { return "\nstdout:\n" + r.out + "stderr:\n" + r.err; }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The switch names in `text`: every "/NAME" at the start or after a
// character that cannot be part of a path ("/TO:" but not "a/b").
Names SwitchesIn(const std::string& text) {
    Names names;
    static const std::regex kSwitch(R"((^|[^A-Za-z0-9_.:/\\])/([A-Za-z]+|\?))");
    for (std::sregex_iterator it(text.begin(), text.end(), kSwitch), end; it != end; ++it) {
        names.insert(Upper((*it)[2]));
    }
    return names;
}

Names Registered() {
    Names names;
    for (std::string_view name : program::SwitchNames()) names.insert(std::string(name));
    return names;
}

std::string Join(const Names& names) {
    std::string all;
    for (const std::string& n : names) all += " /" + n;
    return all;
}

// The names one list has and the other lacks, both ways, for the message.
std::string Difference(const Names& documented, const Names& registered) {
    Names missing, extra;
    std::set_difference(registered.begin(), registered.end(), documented.begin(), documented.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(documented.begin(), documented.end(), registered.begin(), registered.end(),
                        std::inserter(extra, extra.end()));
    return "missing:" + Join(missing) + "; not a switch:" + Join(extra);
}

// `/? /VERBOSE`: the switch each usage line describes (a line that begins
// with "/NAME").
Names UsageSwitches() {
    const process::Result r = process::RunKorvex({"/?", "/VERBOSE"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    Names names;
    for (const std::string& line : Lines(r.out)) {
        if (line.empty() || line[0] != '/') continue;
        const Names found = SwitchesIn(line.substr(0, line.find_first_of(":[ ")));
        names.insert(found.begin(), found.end());
    }
    return names;
}

// The README's switch table: the first cell of each row of the table whose
// header is "| Switch |".
Names ReadmeSwitches() {
    const std::vector<std::string> lines = Lines(ReadFileBytes(kSource + "/README.md"));
    Names names;
    bool inTable = false;
    for (const std::string& line : lines) {
        if (line.rfind("| Switch |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.empty() || line[0] != '|') break;
        if (line.rfind("|---", 0) == 0) continue;
        const std::size_t end = line.find(" |", 1);
        const Names found = SwitchesIn(line.substr(1, end - 1));
        EXPECT_FALSE(found.empty()) << "a row of the switch table names no switch: " << line;
        names.insert(found.begin(), found.end());
    }
    return names;
}

// The manual page's OPTIONS section: the tag line after each ".TP".
Names ManualPageSwitches(const std::string& page) {
    const std::vector<std::string> lines = Lines(ReadFileBytes(page));
    Names names;
    bool inOptions = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".SH", 0) == 0) inOptions = lines[i] == ".SH OPTIONS";
        if (!inOptions || lines[i] != ".TP" || i + 1 >= lines.size()) continue;
        // Font escapes (\fB, \fI, \fP, \fR) and the macros' quotes go first.
        const std::string tag = std::regex_replace(lines[i + 1], std::regex(R"(\\f[BIRP]|")"), "");
        const Names found = SwitchesIn(tag.substr(tag.find(' ') + 1));
        EXPECT_FALSE(found.empty()) << "an item of OPTIONS names no switch: " << lines[i + 1];
        names.insert(found.begin(), found.end());
    }
    return names;
}

// Every switch the program reads is described in the usage text of
// /? /VERBOSE (all but /? and /HELP, which ask for it), in the README's
// table and in the manual page, and none of them names a switch that
// does not exist.
TEST(Documentation, EverySwitchIsInTheUsageTheReadmeAndTheManualPage) {
    const Names registered = Registered();
    ASSERT_TRUE(registered.count("SMTP") && registered.count("VERSION"));
    Names usageExpected = registered;
    usageExpected.erase("?");
    usageExpected.erase("HELP");

    const Names usage = UsageSwitches();
    EXPECT_EQ(usage, usageExpected) << "/? /VERBOSE " << Difference(usage, usageExpected);
    const Names readme = ReadmeSwitches();
    EXPECT_EQ(readme, registered) << "README.md " << Difference(readme, registered);
    const Names page = ManualPageSwitches(kBinary + "/korvex.1");
    EXPECT_EQ(page, registered) << "korvex.1 " << Difference(page, registered);
}

// The parsers above find what they should: a changed layout of the README
// or the page must not make every list empty and the test pass vacuously.
TEST(Documentation, TheSwitchParsersReadTheirFormats) {
    EXPECT_EQ(SwitchesIn("`/?`, `/help`"), (Names{"?", "HELP"}));
    EXPECT_EQ(SwitchesIn("`/DRYRUN`, `/DRYRUN:file` in C:/x/y or a/b"), (Names{"DRYRUN"}));
    EXPECT_EQ(SwitchesIn("/HEADER:\"Name: value\""), (Names{"HEADER"}));
    EXPECT_GT(ManualPageSwitches(kBinary + "/korvex.1").size(), 20u);
}

// mandoc's lint finds nothing in the page, at every level down to style.
TEST(Documentation, ManualPageHasNoLintWarning) {
    const process::Result which = process::Run("/bin/sh", {"-c", "command -v mandoc"});
    ASSERT_EQ(which.status, 0) << "mandoc is missing: bash scripts/deps.sh installs it";
    const process::Result r = process::Run("/usr/bin/mandoc", {"-T", "lint", "-W", "all", kBinary + "/korvex.1"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out + r.err, "");
    // The page names the one version.
    EXPECT_NE(ReadFileBytes(kBinary + "/korvex.1").find("\"korvex " KORVEX_PROJECT_VERSION "\""), std::string::npos);
}

// The example settings file that is installed is one the program reads.
TEST(Documentation, ExampleSettingsFileIsRead) {
    const std::string path = kSource + "/doc/korvex.toml.example";
    settings::SettingsFile file;
    ASSERT_NO_THROW(file = settings::ReadSettingsFile(path));
    std::vector<std::string> names;
    for (const settings::Account& a : file.accounts) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"default", "mail", "lab", "work", "gmail"}));
    const settings::Account& work = file.Require("work");
    ASSERT_TRUE(work.oauth && work.oauth->provider);
    EXPECT_EQ(work.oauth->provider->value, "microsoft");
    EXPECT_TRUE(file.warnings.empty());
}

// "git rev-parse --short=12 HEAD" in the source tree; empty outside git.
std::string SourceCommit() {
    const process::Result r = process::Run("/bin/sh", {"-c", "git -C '" + kSource + "' rev-parse --short=12 HEAD"});
    return r.status == 0 ? Lines(r.out).at(0) : std::string();
}

// The OpenSSL library's own version text, from the openssl command: the
// "(Library: ...)" part when it has one.
std::string OpenSslLibraryVersion() {
    const process::Result r = process::Run("/usr/bin/openssl", {"version"});
    std::string text = Lines(r.out).at(0);
    const std::size_t library = text.find("(Library: ");
    if (library != std::string::npos) text = text.substr(library + 10, text.rfind(')') - library - 10);
    return text;
}

// /VERSION: the specified banner, then the version of the root
// CMakeLists.txt, the commit and the TLS engine; status 0.
TEST(Version, NamesTheVersionTheCommitAndTheTlsEngine) {
    const process::Result r = process::RunKorvex({"/VERSION"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << Describe(r);
    EXPECT_EQ(lines[0], program::Banner());
    EXPECT_EQ(lines[0], "KORVEX ver 1.0, command-line e-mail sender");
    EXPECT_EQ(lines[1], "");
    const std::string commit = SourceCommit();
    if (commit.empty()) {
        EXPECT_EQ(lines[2], "korvex " KORVEX_PROJECT_VERSION);
    } else {
        EXPECT_EQ(lines[2].rfind("korvex " KORVEX_PROJECT_VERSION " (commit " + commit, 0), 0u) << lines[2];
    }
    EXPECT_EQ(lines[3], "TLS: " + OpenSslLibraryVersion());
    EXPECT_EQ(r.err, "");
}

// /VERSION with a whole send's switches: the version, and no connection.
TEST(Version, SendsNothing) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const process::Result r = process::RunKorvex(
        {"/SMTP:127.0.0.1", "/PORT:" + port, "/FROM:a@example.com", "/TO:b@example.org", "/BODYT:hi", "/VERSION"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("korvex " KORVEX_PROJECT_VERSION), std::string::npos) << Describe(r);
    EXPECT_EQ(r.out.find("Connect"), std::string::npos) << Describe(r);
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the program connected";
    ::close(listener);
}

// The files below `dir`, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// cmake --install lays out the tree; moved elsewhere (the build folder's
// path compiled in nowhere), its program finds its TLS module and sends
// over STARTTLS with a login.
TEST(Install, MovedTreeSendsOverStartTlsWithLogin) {
    ASSERT_TRUE(AiosmtpdPeer::Available());
    ScratchDir scratch("install");
    const std::string first = scratch.Path("first"), moved = scratch.Path("moved");
    const process::Result install = process::Run(KORVEX_CMAKE_COMMAND, {"--install", kBinary, "--prefix", first}, 120);
    ASSERT_EQ(install.status, 0) << Describe(install);
    EXPECT_EQ(FilesBelow(first), (std::vector<std::string>{
                                     "bin/korvex",
                                     "lib/korvex/korvex-tls.so",
                                     "share/doc/korvex/LICENSE",
                                     "share/doc/korvex/README.md",
                                     "share/doc/korvex/korvex.toml.example",
                                     "share/man/man1/korvex.1",
                                 }));
    fs::rename(first, moved);
    // The dynamic loader names each library it initialises (LD_DEBUG=files):
    // the module must be the moved tree's, never the build folder's.
    process::Options traced;
    const std::vector<std::string> tracing = {"PATH=/usr/bin:/bin", "LD_DEBUG=files"};
    traced.environment = &tracing;
    const process::Result loaded = process::Run(moved + "/bin/korvex", {"/VERSION"}, traced);
    EXPECT_NE(loaded.out.find("\r\nTLS: OpenSSL "), std::string::npos) << Describe(loaded);
    // The program names the module by its own folder: ".../bin/../lib/...".
    const bool movedModule =
        loaded.err.find("calling init: " + moved + "/lib/korvex/korvex-tls.so\n") != std::string::npos ||
        loaded.err.find("calling init: " + moved + "/bin/../lib/korvex/korvex-tls.so\n") != std::string::npos;
    EXPECT_TRUE(movedModule) << "the moved tree's TLS module was not loaded" << Describe(loaded);
    EXPECT_EQ(loaded.err.find("calling init: " + kBinary), std::string::npos)
        << "the build folder's TLS module was loaded" << Describe(loaded);

    AiosmtpdPeer::Options o;
    o.mode = "starttls";
    o.cert = e2e::CertDir() + "/server.crt";
    o.key = e2e::CertDir() + "/server.key";
    o.user = "bob@example.org";
    o.secret = "installed pw";
    AiosmtpdPeer server(o);
    process::Options options;
    options.newSession = true;
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "KX_INSTALLED_SECRET=installed pw"};
    options.environment = &environment;
    const process::Result r = process::Run(
        moved + "/bin/korvex",
        {"/SMTP:localhost", "/PORT:" + std::to_string(server.Port()), "/TLS:STARTTLS",
         "/CACERT:" + e2e::CertDir() + "/ca.crt", "/USER:bob@example.org", "/SECRET:env:KX_INSTALLED_SECRET",
         "/FROM:sender@example.com", "/TO:alice@example.org", "/SUBJECT:Installed", "/BODYT:From the moved tree"},
        options);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(server.Saw("AUTH PLAIN ok tls=1"));
    ASSERT_EQ(server.Messages().size(), 1u) << Describe(r);
    EXPECT_NE(server.Messages()[0].data.find("From the moved tree"), std::string::npos);
}

}  // namespace
