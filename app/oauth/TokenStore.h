#pragma once
// Where one account's tokens live between runs: the system's secret store
// (under the name "oauth:NAME"), a file only the user may read, or memory in
// tests. A store holds one record, a short JSON text that the engine writes
// (StoredTokens); the store only keeps it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The record: what the tokens were issued for, and the tokens.
struct StoredTokens {
    std::string clientId;  // the client and scope they were issued to: a record
    std::string scope;     // for other settings is not used for an access token
    std::string refreshToken;
    std::string accessToken;
    long long accessExpiresAt = 0;  // seconds since 1970-01-01 UTC
};

// The record as JSON.
std::string EncodeStoredTokens(const StoredTokens& tokens);
// nullopt when text is not a record this program wrote.
std::optional<StoredTokens> DecodeStoredTokens(std::string_view text);

class TokenStore {
public:
    // Held while a run refreshes an account's token, so that two runs at the
    // same moment do not both spend the same refresh token.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    virtual ~TokenStore() = default;
    // The record; nullopt when none is stored. Throws EOAuthStoreError.
    virtual std::optional<std::string> Read() = 0;
    // Replaces the record. Throws EOAuthStoreError.
    virtual void Write(const std::string& record) = 0;
    // Where the record lives, for messages ("the file /home/...").
    virtual std::string Where() const = 0;
    // Keeps other runs of this user off the account until the hold goes.
    // Waits at most timeoutMs; throws EOAuthStoreError when that ran out.
    // nullptr: this store needs no lock.
    virtual std::unique_ptr<Hold> Lock(int timeoutMs) {
        (void)timeoutMs;
        return nullptr;
    }
};

// A file readable and writable by the user only, replaced in one step on
// each write, with a lock file beside it ("<file>.lock"). For a system
// without a secret store.
class FileTokenStore : public TokenStore {
public:
    explicit FileTokenStore(std::string path) : path_(std::move(path)) {}

    // "<state folder>/oauth-NAME.json" (see privatefiles::StateDirectory),
    // the name's unusual characters written as %XX. Throws EOAuthStoreError
    // when the system names no state folder.
    static std::string DefaultPath(const std::string& account);

    std::optional<std::string> Read() override;
    void Write(const std::string& record) override;
    std::string Where() const override { return "the file " + path_; }
    std::unique_ptr<Hold> Lock(int timeoutMs) override;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The system's secret store (platform/SecretStore.h), the record kept under
// "oauth:NAME", with the lock file of FileTokenStore::DefaultPath beside it
// (none when the system names no state folder).
class SecretStoreTokenStore : public TokenStore {
public:
    explicit SecretStoreTokenStore(std::string account);

    // The name the record is kept under: "oauth:" + account.
    static std::string NameOf(const std::string& account) { return "oauth:" + account; }

    std::optional<std::string> Read() override;
    void Write(const std::string& record) override;
    std::string Where() const override;
    std::unique_ptr<Hold> Lock(int timeoutMs) override;

private:
    std::string account_;
};
