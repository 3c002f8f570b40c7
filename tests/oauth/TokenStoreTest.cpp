// The token record and the file store used when the system has no secret
// store: readable by the owner only, replaced in one step, locked between
// runs.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/oauth/OAuthErrors.h"
#include "app/oauth/TokenStore.h"
#include "support/ScratchDir.h"

namespace {

int Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(StoredTokens, RoundTripAndRefuseForeignText) {
    StoredTokens t;
    t.clientId = "app \"1\"";
    t.scope = "https://mail.google.com/";
    t.refreshToken = "1//0g-refresh";
    t.accessToken = "ya29.access";
    t.accessExpiresAt = 1893456000;
    const auto back = DecodeStoredTokens(EncodeStoredTokens(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->clientId, t.clientId);
    EXPECT_EQ(back->scope, t.scope);
    EXPECT_EQ(back->refreshToken, t.refreshToken);
    EXPECT_EQ(back->accessToken, t.accessToken);
    EXPECT_EQ(back->accessExpiresAt, t.accessExpiresAt);
    for (const char* foreign : {"", "1//0g-refresh", "{}",
                                R"({"version":2,"client_id":"a","scope":"","refresh_token":"",)"
                                R"("access_token":"","access_expires_at":0})",
                                R"({"version":1,"client_id":"a","scope":"","refresh_token":"","access_token":""})"}) {
        SCOPED_TRACE(foreign);
        EXPECT_EQ(DecodeStoredTokens(foreign), std::nullopt);
    }
}

TEST(FileTokenStore, KeepsTheRecordForTheOwnerOnly) {
    ScratchDir dir("tokens");
    const std::string path = dir.Path("state/korvex/oauth-work.json");
    FileTokenStore store(path);
    EXPECT_EQ(store.Read(), std::nullopt);
    store.Write("first");
    EXPECT_EQ(store.Read(), "first");
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_EQ(Mode(dir.Path("state/korvex")), 0700);
    EXPECT_EQ(store.Where(), "the file " + path);

    // A file someone loosened gets the owner-only mode back with the next write.
    ::chmod(path.c_str(), 0644);
    store.Write("second");
    EXPECT_EQ(store.Read(), "second");
    EXPECT_EQ(Mode(path), 0600);
    // Nothing left beside it but the record (and no half-written copy).
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("state/korvex")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"oauth-work.json"});
}

TEST(FileTokenStore, SaysWhyItCannotReadOrWrite) {
    ScratchDir dir("tokens");
    const std::string blocker = dir.File("file", "x");
    FileTokenStore store(blocker + "/oauth-work.json");
    try {
        store.Write("record");
        ADD_FAILURE() << "written";
    } catch (const EOAuthStoreError& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot store the tokens: Cannot create file \"" + blocker + "/oauth-work.json\". Not a directory");
    }
    FileTokenStore folder(dir.Dir());
    EXPECT_THROW(folder.Read(), EOAuthStoreError);
}

TEST(FileTokenStore, DefaultPathLiesInTheUsersStateFolder) {
    ScratchDir dir("tokens");
    {
        ScopedEnv state("XDG_STATE_HOME", dir.Dir());
        EXPECT_EQ(FileTokenStore::DefaultPath("work"), dir.Dir() + "/korvex/oauth-work.json");
        // Names that are not plain file names are spelled out, never a path.
        EXPECT_EQ(FileTokenStore::DefaultPath("../a b/.c"), dir.Dir() + "/korvex/oauth-%2E.%2Fa%20b%2F.c.json");
    }
    {
        ScopedEnv state("XDG_STATE_HOME", "relative/ignored");
        ScopedEnv home("HOME", dir.Dir());
        EXPECT_EQ(FileTokenStore::DefaultPath("work"), dir.Dir() + "/.local/state/korvex/oauth-work.json");
    }
    {
        ScopedEnv state("XDG_STATE_HOME", "");
        ScopedEnv home("HOME", "");
        EXPECT_THROW(FileTokenStore::DefaultPath("work"), EOAuthStoreError);
    }
}

// A second run waits for the first to finish its refresh, and gives up with
// a message after its time limit.
TEST(FileTokenStore, LockKeepsASecondRunOut) {
    ScratchDir dir("tokens");
    FileTokenStore first(dir.Path("oauth-work.json"));
    FileTokenStore second(dir.Path("oauth-work.json"));
    {
        auto hold = first.Lock(1000);
        ASSERT_TRUE(hold);
        const auto start = std::chrono::steady_clock::now();
        try {
            second.Lock(200);
            ADD_FAILURE() << "locked twice";
        } catch (const EOAuthStoreError& e) {
            EXPECT_EQ(e.Message(), "Cannot lock the stored tokens: Another run has held the lock \"" +
                                       dir.Path("oauth-work.json.lock") + "\" for longer than 1 s.");
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(second.Lock(200));  // free again once the first hold is gone
}
