// The system's secret store against the real one: on Linux gnome-keyring's
// Secret Service in a D-Bus session of the test's own (libsecret), on
// Windows the Credential Manager (under wine in the Windows pass). Every
// case goes through write, read, overwrite, remove and not-found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SecretStore.h"
#include "platform/SecretStoreTestSetup.h"

namespace {

// Names of this run only.
std::string UniqueName(const std::string& tag) { return "test-" + RunTag() + "-" + tag; }

// A token of `size` characters of base64url, the alphabet of OAuth tokens.
std::string Token(std::size_t size, unsigned seed) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out += alphabet[(x >> 24) % alphabet.size()];
    }
    return out;
}

template <typename Call>
std::string FailureOf(Call call) {
    try {
        call();
    } catch (const ESecretStoreFailed& e) {
        return e.Message();
    }
    return "";
}

class SecretStore : public testing::Test {
protected:
    void SetUp() override { PrepareSecretStoreForTests(); }
};

}  // namespace

// Each secret goes through the whole life of an entry. The lengths around
// 1,280 characters straddle the Windows Credential Manager's limit of 2,560
// bytes per credential (the secret is kept in UTF-16 there, in pieces past
// that); the 64 KB one is the longest secret the program reads anywhere.
TEST_F(SecretStore, WriteReadOverwriteRemove) {
    struct Case {
        std::string tag;
        std::string secret;
    };
    const std::vector<Case> cases = {
        {"plain", "hunter2"},
        {"spaces", "  a pass phrase with spaces  "},
        {"non-ascii secret", "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC \xF0\x9F\x94\x91"},
        {"one char", "x"},
        {"1280", Token(1280, 1)},
        {"1281", Token(1281, 2)},
        {"16 KB token", Token(16 * 1024, 3)},
        {"longest", Token(secrets::kMaxSecretBytes, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string name = UniqueName(c.tag);
        ASSERT_EQ(secretstore::Read(name), std::nullopt);
        EXPECT_FALSE(secretstore::Store(name, c.secret));
        EXPECT_EQ(secretstore::Read(name), c.secret);
        const std::string other = "second " + c.secret.substr(0, 100);
        EXPECT_TRUE(secretstore::Store(name, other));
        EXPECT_EQ(secretstore::Read(name), other);
        EXPECT_TRUE(secretstore::Store(name, c.secret));
        EXPECT_EQ(secretstore::Read(name), c.secret);
        EXPECT_TRUE(secretstore::Remove(name));
        EXPECT_EQ(secretstore::Read(name), std::nullopt);
        EXPECT_FALSE(secretstore::Remove(name));
    }
}

// Names are kept exactly: spaces, non-ASCII letters and the "oauth:" prefix
// of the sign-in tokens make different entries; so does case, except in
// the Windows Credential Manager, which ignores it.
TEST_F(SecretStore, NamesAreKeptApart) {
    const std::string base = UniqueName("names");
    std::vector<std::string> names = {
        base,
        base + "-A",
        base + " ",
        "oauth:" + base,
        base + "-\xC3\xBC\xE5\x90\x8D\xE5\x89\x8D",          // ü名前
        base + "-\xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0",  // почта
    };
    if (!StoreNamesIgnoreCase()) names.push_back(base + "-a");
    for (std::size_t i = 0; i < names.size(); ++i) secretstore::Store(names[i], "secret " + std::to_string(i));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(secretstore::Read(names[i]), "secret " + std::to_string(i)) << names[i];
    }
    for (const std::string& name : names) EXPECT_TRUE(secretstore::Remove(name)) << name;
    for (const std::string& name : names) EXPECT_EQ(secretstore::Read(name), std::nullopt) << name;
    if (StoreNamesIgnoreCase()) {
        secretstore::Store(base + "-Case", "one");
        EXPECT_TRUE(secretstore::Store(base + "-CASE", "two"));
        EXPECT_EQ(secretstore::Read(base + "-case"), "two");
        EXPECT_TRUE(secretstore::Remove(base + "-case"));
    }
}

// A long secret replaced by a short one, and the other way round: nothing
// of the old one is left over or mixed in.
TEST_F(SecretStore, LongAndShortReplaceEachOther) {
    const std::string name = UniqueName("long-short");
    const std::string longer = Token(16 * 1024, 7);
    secretstore::Store(name, longer);
    secretstore::Store(name, "short");
    EXPECT_EQ(secretstore::Read(name), "short");
    secretstore::Store(name, Token(5000, 8));
    secretstore::Store(name, longer);
    EXPECT_EQ(secretstore::Read(name), longer);
    EXPECT_TRUE(secretstore::Remove(name));
    EXPECT_EQ(secretstore::Read(name), std::nullopt);
}

// What cannot be kept is refused before the store is asked, with the
// reason, and nothing is stored.
TEST_F(SecretStore, RefusesBadNamesAndSecrets) {
    struct Case {
        std::string name;
        std::string secret;
        std::string reason;
    };
    const std::string good = UniqueName("refused");
    const std::vector<Case> cases = {
        {"", "s", "name is empty"},
        {std::string(secretstore::kMaxNameBytes + 1, 'n'), "s", "longer than 256 bytes"},
        {"a\nb", "s", "control character"},
        {"tab\there", "s", "control character"},
        {"bad \xC3(", "s", "not UTF-8"},
        {"overlong \xC0\xAF", "s", "not UTF-8"},
        {good, "", "empty secret"},
        {good, std::string("nul\0inside", 10), "not UTF-8 text"},
        {good, "latin-1 \xE9t\xE9", "not UTF-8 text"},
        {good, "surrogate \xED\xA0\x80", "not UTF-8 text"},
        {good, std::string(secrets::kMaxSecretBytes + 1, 's'), "longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string failure = FailureOf([&] { secretstore::Store(c.name, c.secret); });
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    }
    EXPECT_EQ(secretstore::Read(good), std::nullopt);
    EXPECT_NE(FailureOf([] { secretstore::Read(""); }), "");
    EXPECT_NE(FailureOf([] { secretstore::Remove("a\x7F"); }), "");
}

TEST(SecretStoreRules, NameAndSecretProblems) {
    EXPECT_EQ(secretstore::NameProblem("work"), "");
    EXPECT_EQ(secretstore::NameProblem("oauth:work account \xE2\x9C\x89"), "");
    EXPECT_EQ(secretstore::NameProblem(std::string(secretstore::kMaxNameBytes, 'n')), "");
    EXPECT_NE(secretstore::NameProblem(std::string(secretstore::kMaxNameBytes + 1, 'n')), "");
    EXPECT_EQ(secretstore::SecretProblem(std::string(secrets::kMaxSecretBytes, 's')), "");
    EXPECT_EQ(secretstore::SecretProblem("\xF4\x8F\xBF\xBF"), "");  // U+10FFFF
    EXPECT_NE(secretstore::SecretProblem("\xF4\x90\x80\x80"), "");  // past U+10FFFF
    EXPECT_NE(secretstore::SecretProblem("cut \xE2\x82"), "");      // ends inside a character
}
