/*
 * Serializes StoredTokens as a versioned JSON record, kept either in a private file or in the
 * platform's secret store. DecodeStoredTokens accepts only version 1 with every field present and
 * of the right type; anything else gives nullopt, so an older or damaged record reads as no
 * record. Both stores wrap library failures in EOAuthStoreError. Both also lock through a ".lock"
 * file beside the default token path, and the returned hold owns that FileLock for as long as the
 * hold lives.
 */
#include "app/oauth/TokenStore.h"

#include <nlohmann/json.hpp>

#include "app/oauth/OAuthErrors.h"
#include "platform/PrivateFiles.h"
#include "platform/SecretStore.h"

namespace {

using nlohmann::json;

// Written into every record and required on read, so changing it makes all existing records decode
// as nullopt.
constexpr int kRecordVersion = 1;

// Owns a FileLock taken in its constructor; destroying the hold destroys the lock.
class FileHold : public TokenStore::Hold {
public:
    FileHold(const std::string& path, int timeoutMs) : lock_(path, timeoutMs) {}

private:
    privatefiles::FileLock lock_;
};

}  // namespace

std::string EncodeStoredTokens(const StoredTokens& tokens) {
    json record = {
        {"version", kRecordVersion},
        {"client_id", tokens.clientId},
        {"scope", tokens.scope},
        {"refresh_token", tokens.refreshToken},
        {"access_token", tokens.accessToken},
        {"access_expires_at", tokens.accessExpiresAt},
    };
    return record.dump();
}

std::optional<StoredTokens> DecodeStoredTokens(std::string_view text) {
    // Parsed without exceptions, so malformed text returns nullopt just as a wrong version does.
    const json record = json::parse(text.begin(), text.end(), nullptr, false);
    if (record.is_discarded() || !record.is_object()) return std::nullopt;
    auto text_of = [&](const char* name, std::string& out) {
        const auto it = record.find(name);
        if (it == record.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    const auto version = record.find("version");
    // A version of 2, the string "1", or a missing version all yield nullopt.
    if (version == record.end() || !version->is_number_integer() || version->get<int>() != kRecordVersion)
        return std::nullopt;
    StoredTokens tokens;
    if (!text_of("client_id", tokens.clientId) || !text_of("scope", tokens.scope) ||
        !text_of("refresh_token", tokens.refreshToken) || !text_of("access_token", tokens.accessToken))
        return std::nullopt;
    const auto expires = record.find("access_expires_at");
    // The expiry must be a JSON integer; 1.5 or a string yields nullopt.
    if (expires == record.end() || !expires->is_number_integer()) return std::nullopt;
    tokens.accessExpiresAt = expires->get<long long>();
    return tokens;
}

std::string FileTokenStore::DefaultPath(const std::string& account) {
    const std::string folder = privatefiles::StateDirectory();
    if (folder.empty())
        throw EOAuthStoreError("There is no folder for the tokens of account " + account +
                               ": set HOME (or XDG_STATE_HOME) to a folder of yours.");
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    // Account names are percent-encoded byte by byte so that any name makes a single file name.
    // Letters, digits, '-', '_' and any non-leading '.' stay as they are, so "a b" gives
    // "oauth-a%20b.json" and "..x" gives "oauth-%2E.x.json"; a '/' becomes %2F.
    for (const char c : account) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '_' || (b == '.' && !name.empty());
        if (plain) {
            name += c;
        } else {
            name += '%';
            name += kHex[b >> 4];
            name += kHex[b & 15];
        }
    }
    // A folder containing a backslash is joined with '\', any other with '/'.
    const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    return folder + separator + "oauth-" + name + ".json";
}

std::optional<std::string> FileTokenStore::Read() {
    try {
        return privatefiles::Read(path_);
    } catch (const Exception& e) {
        throw EOAuthStoreError("Cannot read the stored tokens: " + e.Message());
    }
}

void FileTokenStore::Write(const std::string& record) {
    try {
        privatefiles::Replace(path_, record);
    } catch (const Exception& e) {
        throw EOAuthStoreError("Cannot store the tokens: " + e.Message());
    }
}

std::unique_ptr<TokenStore::Hold> FileTokenStore::Lock(int timeoutMs) {
    try {
        return std::make_unique<FileHold>(path_ + ".lock", timeoutMs);
    } catch (const Exception& e) {
        throw EOAuthStoreError("Cannot lock the stored tokens: " + e.Message());
    }
}

SecretStoreTokenStore::SecretStoreTokenStore(std::string account) : account_(std::move(account)) {}

std::optional<std::string> SecretStoreTokenStore::Read() {
    try {
        return secretstore::Read(NameOf(account_));
    } catch (const Exception& e) {
        throw EOAuthStoreError("Cannot read the stored tokens from " + secretstore::StoreName() + ": " + e.Message());
    }
}

void SecretStoreTokenStore::Write(const std::string& record) {
    try {
        secretstore::Store(NameOf(account_), record);
    } catch (const Exception& e) {
        throw EOAuthStoreError("Cannot store the tokens in " + secretstore::StoreName() + ": " + e.Message());
    }
}

// The text shown to the user names both the store and the entry name derived from the account.
std::string SecretStoreTokenStore::Where() const { return secretstore::StoreName() + " (as " + NameOf(account_) + ")"; }

std::unique_ptr<TokenStore::Hold> SecretStoreTokenStore::Lock(int timeoutMs) {
    std::string path;
    try {
        path = FileTokenStore::DefaultPath(account_);
    } catch (const EOAuthStoreError&) {
        // With no state folder, a null hold is returned instead of an error.
        return nullptr;  // no state folder: nowhere to keep a lock file
    }
    try {
        return std::make_unique<FileHold>(path + ".lock", timeoutMs);
    } catch (const Exception& e) {
        throw EOAuthStoreError("Cannot lock the stored tokens: " + e.Message());
    }
}
