// The secret store's switches in the driver, in-process: what is refused
// before the store is asked, and that runs which never use the store never
// load its library. The store itself is met in tests/e2e/SecretStoreTest.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/SecretStoreSwitches.h"
#include "smtp/TIdSMTPBase.h"
#include "support/MemoryPeer.h"

namespace {

bool Mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) return true;
    }
    return false;
}

// Input that fails the test when it is asked for.
program::SecretInput UnusedInput() {
    program::SecretInput input;
    input.inputIsTerminal = [] {
        ADD_FAILURE() << "input asked for";
        return false;
    };
    input.askTerminal = [](const std::string&) {
        ADD_FAILURE() << "terminal asked";
        return std::string();
    };
    input.firstLineOfInput = [] {
        ADD_FAILURE() << "standard input read";
        return std::optional<std::string>();
    };
    return input;
}

}  // namespace

// Mistakes in the switch itself are reported before the store or the user
// is asked anything.
TEST(SecretStoreSwitches, RefusedBeforeTheStoreIsAsked) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"korvex", "/STORESECRET"}, "The STORESECRET switch needs the secret's name eg /STORESECRET:work"},
        {{"korvex", "/STORESECRET:"}, "The STORESECRET switch needs the secret's name eg /STORESECRET:work"},
        {{"korvex", "/DELETESECRET:"}, "The DELETESECRET switch needs the secret's name eg /DELETESECRET:work"},
        {{"korvex", "/STORESECRET:a\tb"}, "The secret's name holds a control character."},
        {{"korvex", "/DELETESECRET:" + std::string(300, 'n')}, "The secret's name is longer than 256 bytes."},
        {{"korvex", "/STORESECRET:bad \xFF"}, "The secret's name is not UTF-8 text."},
        {{"korvex", "/STORESECRET:work", "/SMTP:mail.example.com"},
         "/STORESECRET and /DELETESECRET take no other switch: they manage the secret store and send nothing"},
        {{"korvex", "/STORESECRET:work", "/DELETESECRET:work"},
         "/STORESECRET and /DELETESECRET take no other switch: they manage the secret store and send nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ASSERT_TRUE(program::ManagesSecretStore(c.args));
        std::ostringstream out, err;
        TConsole console(out), errors(err);
        EXPECT_EQ(program::RunSecretStoreSwitches(c.args, console, errors, UnusedInput()), program::kExitBadCommand);
        EXPECT_EQ(out.str(), c.message + "\r\n");
        EXPECT_EQ(err.str(), "");
    }
    EXPECT_FALSE(program::ManagesSecretStore({"korvex", "/SMTP:x", "/SECRET:store:work"}));
}

// Through the driver: the banner, then the one line; with /? the usage text
// and nothing else.
TEST(SecretStoreSwitches, DriverRunsThemInsteadOfASend) {
    std::ostringstream out, err;
    EXPECT_EQ(program::RunProgram({"korvex", "/STORESECRET:"}, out, err), program::kExitBadCommand);
    EXPECT_EQ(out.str(),
              program::Banner() + "\r\n\r\nThe STORESECRET switch needs the secret's name eg /STORESECRET:work\r\n");
    std::ostringstream usageOut, usageErr;
    EXPECT_EQ(program::RunProgram({"korvex", "/?", "/STORESECRET:work"}, usageOut, usageErr), program::kExitOk);
    EXPECT_EQ(usageOut.str().find("You must specify"), std::string::npos) << usageOut.str();
    EXPECT_NE(usageOut.str().find(program::UsageText().back()), std::string::npos);
}

// The Secret Service library is loaded only by the store: a plain send, a
// login with a secret from elsewhere and the usage text leave it unmapped.
// (The platform's own test shows the check sees it once the store is used.)
TEST(SecretStoreSwitches, RunsWithoutTheStoreNeverLoadItsLibrary) {
    ASSERT_FALSE(Mapped("libsecret-1.so")) << "the library was loaded before the test";
    {
        MemoryPeer peer;
        peer.Script()
            .Greet("220 ready")
            .Expect("HELO " + TIdSMTPBase::LocalHostName())
            .Reply("250 hi")
            .Expect("RSET")
            .Reply("250 reset")
            .Expect("MAIL FROM: <a@example.com>")
            .Reply("250 sender ok")
            .Expect("RCPT TO:<b@example.com>")
            .Reply("250 recipient ok")
            .Expect("DATA")
            .Reply("354 go ahead")
            .ExpectData()
            .Reply("250 queued")
            .Expect("QUIT")
            .Reply("221 bye");
        MemoryIOHandler io(peer);
        program::RunSeams seams;
        seams.transport = &io;
        std::ostringstream out, err;
        EXPECT_EQ(program::RunProgram({"korvex", "/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.com",
                                       "/SUBJECT:s", "/BODYT:b"},
                                      out, err, seams),
                  program::kExitOk)
            << out.str();
    }
    {
        ::setenv("KORVEX_STORE_TEST_SECRET", "pw", 1);
        MemoryPeer peer;
        peer.FailConnect();
        MemoryIOHandler io(peer);
        program::RunSeams seams;
        seams.transport = &io;
        std::ostringstream out, err;
        EXPECT_EQ(program::RunProgram({"korvex", "/SMTP:127.0.0.1", "/FROM:a@example.com", "/TO:b@example.com",
                                       "/BODYT:b", "/USER:u", "/TLS:NONE", "/SECRET:env:KORVEX_STORE_TEST_SECRET"},
                                      out, err, seams),
                  program::kExitFailure)
            << out.str();
        EXPECT_EQ(peer.Connects(), 1);
        ::unsetenv("KORVEX_STORE_TEST_SECRET");
    }
    std::ostringstream out, err;
    program::RunProgram({"korvex", "/?", "/VERBOSE"}, out, err);
    EXPECT_FALSE(Mapped("libsecret-1.so"));
}
