#pragma once
// The settings file (TOML): named accounts whose keys mirror the switches,
// so that a script can say /ACCOUNT:work instead of eight switches.
//
//   [account.work]
//   server = "smtp.office365.com"
//   user   = "me@example.com"
//   from   = "me@example.com"
//   [account.work.oauth]
//   provider  = "microsoft"
//   client_id = "..."
//
// Reading is pure: the file becomes a value in which every key remembers
// where it was written (file and line), for later messages and /VERBOSE.
// Every value is checked here with the rules of its switch; nothing is
// connected to and no secret is read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

// The settings file cannot be used: it is missing (when named), not TOML,
// or holds an unknown key, a value of the wrong type or one its switch
// would refuse; or an account named is not in it. The message begins with
// "FILE:LINE: " where there is a line to point at, names the key, and
// never repeats a secret.
KORVEX_DECLARE_EXCEPTION(ESettingsError, Exception);

namespace settings {

// Where a value was written.
struct Origin {
    std::string file;
    int line = 0;  // from 1; 0 when there is no line (the file as a whole)
    // "FILE:LINE" (or "FILE").
    std::string Where() const;
};

template <typename T>
struct Setting {
    T value{};
    Origin origin;
};

// A secret given in the file: where it comes from as /SECRET takes it
// ("store:NAME", "file:PATH", ...), or, for the OAuth client secret only,
// the secret itself.
struct SecretSetting {
    bool literal = false;  // `text` is the secret itself
    std::string text;      // the source (kind in lower case), or the literal
};

// [account.NAME.oauth]. Values as written (provider and flow in lower
// case), defaults not filled in.
struct OAuthSettings {
    Origin origin;                                 // the table
    std::optional<Setting<std::string>> provider;  // microsoft, google, custom
    std::optional<Setting<std::string>> clientId;
    std::optional<Setting<SecretSetting>> clientSecret;
    std::optional<Setting<std::string>> tenant;
    std::optional<Setting<std::string>> flow;  // device, browser, client_credentials
    std::optional<Setting<std::string>> scope;
    std::optional<Setting<std::string>> tokenUrl;
    std::optional<Setting<std::string>> deviceUrl;
    std::optional<Setting<std::string>> authUrl;
};

// [account.NAME]: the keys given, checked and in the form the switches
// use; a key not given is nullopt.
struct Account {
    std::string name;
    Origin origin;  // the table
    std::optional<Setting<std::string>> server;
    std::optional<Setting<int>> port;
    std::optional<Setting<std::string>> tls;  // NONE, STARTTLS, IMPLICIT
    std::optional<Setting<std::string>> user;
    std::optional<Setting<SecretSetting>> secret;  // never literal
    std::optional<Setting<std::string>> auth;      // upper case
    std::optional<Setting<std::string>> cacert;    // beside the settings file when relative
    std::optional<Setting<std::string>> pin;       // 64 lower-case hex digits
    std::optional<Setting<bool>> insecure;
    std::optional<Setting<std::string>> helo;
    std::optional<Setting<int>> timeoutMs;
    std::optional<Setting<std::string>> from;
    std::optional<Setting<bool>> msgid;
    std::optional<Setting<std::string>> charset;  // checked as /CHARSET is
    std::optional<Setting<std::string>> proxy;
    std::optional<Setting<SecretSetting>> proxySecret;  // never literal
    std::optional<OAuthSettings> oauth;
};

struct SettingsFile {
    std::string path;
    std::vector<Account> accounts;  // in the order of the file
    // Lines to show on standard error ("WARNING: ..."): a literal client
    // secret in a file others may read.
    std::vector<std::string> warnings;

    // The account named `name` (exact spelling); null when there is none.
    const Account* Find(std::string_view name) const;
    // The same, or ESettingsError naming the accounts there are (and the
    // closest one).
    const Account& Require(std::string_view name) const;
};

// Largest settings file read.
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

// The file read without /CONFIG: korvex.toml in the settings folder
// (usersettings::Folder()); empty when there is no such folder.
std::string DefaultSettingsPath();

// Reads and checks the file at `path`. Throws ESettingsError, also when
// the file is missing.
SettingsFile ReadSettingsFile(const std::string& path);
// The default file when it exists; nullopt when it does not (a run without
// settings). Throws ESettingsError when it exists but cannot be used.
std::optional<SettingsFile> ReadDefaultSettingsFile();
// Checks `text` as the content of the file `path` (which is not read; only
// relative paths and the warning about other readers use it).
SettingsFile ParseSettings(std::string_view text, const std::string& path);

}  // namespace settings
