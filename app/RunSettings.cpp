/*
 * Resolves a run's switches from the command line and, optionally, one account of a settings file,
 * keeping track of where each value came from. ResolveSettings checks /CONFIG and /ACCOUNT and
 * reads a file when needed. It then has SettingsResolver turn the chosen account's keys into
 * switch arguments for every switch the command line lacks. Those arguments go into fromAccount_
 * and are placed in effective_ between the program path and the command line's own arguments, and
 * Find and FindAll search effective_. OriginOf, Located and Describe use fromAccount_ to name the
 * file line behind a value.
 */
#include "app/RunSettings.h"

#include <cctype>

#include "app/SwitchLookup.h"

namespace program {

namespace {

const char* const kNoConfig = "The CONFIG switch needs the settings file eg /CONFIG:korvex.toml";
const char* const kNoAccount =
    "The ACCOUNT switch needs the name of an [account.NAME] of the settings file eg /ACCOUNT:work";

// The account applied without /ACCOUNT (and without /SMTP).
const char* const kDefaultAccount = "default";

// Seconds as ParseTimeoutSeconds reads them back: "30", "2.5" -> "2.500".
std::string SecondsText(int ms) {
    // Whole seconds, then three zero-padded fraction digits when milliseconds remain, e.g. 30000
    // -> "30", 2500 -> "2.500" and 2050 -> "2.050".
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(ms % 1000);
        text += "." + std::string(3 - fraction.size(), '0') + fraction;
    }
    return text;
}

// A secret's source as /VERBOSE may show it: a command's text may hold
// what it needs to find the secret, so only its kind.
std::string ShownSource(const std::string& source) {
    // Only a source starting with "cmd:" is masked; any other source is shown as written.
    return source.rfind("cmd:", 0) == 0 ? std::string("cmd:...") : source;
}

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where `word` first stands in `text` as a whole word; npos when nowhere.
std::size_t WordAt(std::string_view text, std::string_view word) {
    // Each occurrence is tried in turn, so a hit inside a longer word is passed over for a later
    // whole-word one. Letters, digits and underscore count as word characters, and the match is
    // case-sensitive. E.g. WordAt("PORTS and PORT", "PORT") returns 10.
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !IsWordCharacter(text[at - 1]);
        const std::size_t end = at + word.size();
        const bool endsWord = end == text.size() || !IsWordCharacter(text[end]);
        if (startsWord && endsWord) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string ValueOrigin::Describe() const {
    switch (kind) {
        case Kind::File:
            return at.Where() + " (" + key + " in [" + table + "])";
        case Kind::Default:
            return at.Where() + " ([" + table + "] turns " + key + " on by default)";
        default:
            // Kind::CommandLine, which OriginOf also returns for switches not given at all.
            return "command line";
    }
}

// Both start as the arguments, so until an account is applied Find searches the command line
// itself.
RunSettings::RunSettings(const std::vector<std::string>& args) : commandLine_(args), effective_(args) {}

bool RunSettings::Find(std::string_view name, std::string& value) const {
    return ::FindSwitch(effective_, name, value);
}

std::vector<std::string> RunSettings::FindAll(std::string_view name) const {
    return ::FindAllSwitches(effective_, name);
}

ValueOrigin RunSettings::OriginOf(std::string_view name) const {
    // Only switches the account supplied have entries. Any other name, including one given on the
    // command line, gets a default CommandLine origin.
    for (const FromAccount& f : fromAccount_) {
        if (f.name == name) return f.origin;
    }
    return {};
}

const settings::Account* RunSettings::Account() const {
    // Null unless a file was kept and SettingsResolver set an index into file_->accounts.
    return file_ && account_ ? &file_->accounts[*account_] : nullptr;
}

std::optional<settings::Setting<settings::SecretSetting>> RunSettings::ProxySecret() const {
    const settings::Account* account = Account();
    if (account == nullptr) return std::nullopt;
    return account->proxySecret;
}

std::string RunSettings::Located(const std::string& message) const {
    const FromAccount* first = nullptr;
    std::size_t firstAt = std::string::npos;
    for (const FromAccount& f : fromAccount_) {
        const std::size_t at = WordAt(message, f.name);
        // Strict less-than keeps the earlier entry on a tie and never takes npos, so the switch
        // named first in the message wins. E.g. a message naming PORT before USER gets the port
        // key's location.
        if (at < firstAt) {
            firstAt = at;
            first = &f;
        }
    }
    if (first == nullptr) return message;
    const ValueOrigin& o = first->origin;
    if (o.kind == ValueOrigin::Kind::Default) {
        return o.at.Where() + ": " + o.key + " (on by default in [" + o.table + "]): " + message;
    }
    return o.at.Where() + ": " + o.key + " in [" + o.table + "]: " + message;
}

std::vector<std::string> RunSettings::Describe() const {
    std::vector<std::string> lines;
    if (!file_) return lines;
    const settings::Account* account = Account();
    // A file was read but no account applies, e.g. /CONFIG with /SMTP and no /ACCOUNT, or no
    // "default" account in the file.
    if (account == nullptr) {
        lines.push_back("Settings: " + file_->path + " read; no account applies");
        return lines;
    }
    lines.push_back("Settings: account \"" + account->name + "\" of " + account->origin.Where());
    for (const FromAccount& f : fromAccount_) {
        std::string shown = f.argument;
        // substr(8) drops the "/SECRET:" prefix that Apply put in front, so only the source itself
        // is masked.
        if (f.name == "SECRET") shown = "/SECRET:" + ShownSource(f.argument.substr(8));
        lines.push_back("Settings: " + shown + " from " + f.origin.Describe());
    }
    if (const auto& proxySecret = account->proxySecret) {
        lines.push_back("Settings: the proxy's secret from " + ShownSource(proxySecret->value.text) + ", " +
                        proxySecret->origin.Where() + " (proxy_secret in [account." + account->name + "])");
    }
    return lines;
}

// Builds the switches in effect from the command line and an account.
struct SettingsResolver {
    // Keeps the file in `s` and applies its account number `index`, if any.
    static void Apply(RunSettings& s, settings::SettingsFile file, std::optional<std::size_t> index) {
        // The file is kept even when no account applies, so File() and Describe still report it.
        s.file_ = std::move(file);
        s.account_ = index;
        if (const settings::Account* applied = s.Account()) Apply(s, *applied);
    }

private:
    // Appends one entry per key the command line does not override, then rebuilds effective_ from
    // scratch.
    static void Apply(RunSettings& s, const settings::Account& account) {
        const std::string table = "account." + account.name;
        auto add = [&](const char* name, const std::string& argument, const settings::Origin& at, const char* key,
                       ValueOrigin::Kind kind = ValueOrigin::Kind::File) {
            std::string ignored;
            // A switch on the command line, in either form, wins.
            if (::FindSwitch(s.commandLine_, name, ignored)) return;
            ValueOrigin origin;
            origin.kind = kind;
            origin.at = at;
            origin.key = key;
            origin.table = table;
            // name is the bare switch that OriginOf and Located match against.
            s.fromAccount_.push_back({name, argument, origin});
        };
        const settings::Account& a = account;
        if (a.server) add("SMTP", "/SMTP:" + a.server->value, a.server->origin, "server");
        if (a.port) add("PORT", "/PORT:" + std::to_string(a.port->value), a.port->origin, "port");
        if (a.tls) add("TLS", "/TLS:" + a.tls->value, a.tls->origin, "tls");
        if (a.user) add("USER", "/USER:" + a.user->value, a.user->origin, "user");
        if (a.secret) add("SECRET", "/SECRET:" + a.secret->value.text, a.secret->origin, "secret");
        if (a.auth) add("AUTH", "/AUTH:" + a.auth->value, a.auth->origin, "auth");
        if (a.cacert) add("CACERT", "/CACERT:" + a.cacert->value, a.cacert->origin, "cacert");
        if (a.pin) add("PIN", "/PIN:" + a.pin->value, a.pin->origin, "pin");
        // insecure = true adds a bare switch; false adds nothing.
        if (a.insecure && a.insecure->value) add("INSECURE", "/INSECURE", a.insecure->origin, "insecure");
        if (a.helo) add("HELO", "/HELO:" + a.helo->value, a.helo->origin, "helo");
        // The timeout is held in milliseconds and written back as seconds text.
        if (a.timeoutMs) add("TIMEOUT", "/TIMEOUT:" + SecondsText(a.timeoutMs->value), a.timeoutMs->origin, "timeout");
        if (a.from) add("FROM", "/FROM:" + a.from->value, a.from->origin, "from");
        // Mail submitted through a provider's port gets a Message-ID only
        // when the provider adds one: with an account it is on unless the
        // account says no.
        if (!a.msgid) {
            // Without a msgid key, the origin is the account's own table with Kind::Default; an
            // explicit false adds nothing.
            add("MSGID", "/MSGID", a.origin, "msgid", ValueOrigin::Kind::Default);
        } else if (a.msgid->value) {
            add("MSGID", "/MSGID", a.msgid->origin, "msgid");
        }
        if (a.proxy) add("PROXY", "/PROXY:" + a.proxy->value, a.proxy->origin, "proxy");
        if (a.charset) add("CHARSET", "/CHARSET:" + a.charset->value, a.charset->origin, "charset");

        // The order is path, then account arguments in the key order above, then the command
        // line's remaining arguments. A command-line switch already kept its key out, so no switch
        // comes from both sources.
        s.effective_.clear();
        if (!s.commandLine_.empty()) s.effective_.push_back(s.commandLine_[0]);
        for (const auto& f : s.fromAccount_) s.effective_.push_back(f.argument);
        for (std::size_t i = 1; i < s.commandLine_.size(); ++i) s.effective_.push_back(s.commandLine_[i]);
    }
};

SettingsResolution ResolveSettings(const std::vector<std::string>& args) {
    SettingsResolution r;
    r.settings = RunSettings(args);
    std::string config, accountName, ignored;
    const bool configGiven = ::FindSwitch(args, "CONFIG", config);
    const bool accountGiven = ::FindSwitch(args, "ACCOUNT", accountName);
    const bool serverGiven = ::FindSwitch(args, "SMTP", ignored);
    // An empty /CONFIG or /ACCOUNT value ends resolution with that error, leaving the plain
    // command line as the settings.
    if (configGiven && config.empty()) {
        r.error = kNoConfig;
        return r;
    }
    if (accountGiven && accountName.empty()) {
        r.error = kNoAccount;
        return r;
    }
    // A script that names its server and no account does what it says: the
    // default file is not even read.
    if (!configGiven && !accountGiven && serverGiven) return r;

    std::optional<settings::SettingsFile> file;
    try {
        file = configGiven ? settings::ReadSettingsFile(config) : settings::ReadDefaultSettingsFile();
        // With no file, the run goes on with the command line alone, unless /ACCOUNT asked for an
        // account.
        if (!file) {
            if (accountGiven) {
                const std::string path = settings::DefaultSettingsPath();
                // The hint names the default path only when DefaultSettingsPath gives one.
                r.error = "There is no settings file for /ACCOUNT:" + accountName +
                          (path.empty() ? std::string(": name one with /CONFIG:file")
                                        : ": write one at \"" + path + "\" or name one with /CONFIG:file");
            }
            return r;
        }
        std::optional<std::size_t> index;
        const settings::Account* account = nullptr;
        if (accountGiven) {
            // A named account goes through Require. With /SMTP and no /ACCOUNT no account is
            // taken; otherwise "default" applies only when Find returns one.
            account = &file->Require(accountName);
        } else if (!serverGiven) {
            account = file->Find(kDefaultAccount);
        }
        // The index is taken from the pointer difference because, unlike the pointer, it stays
        // valid after the file is moved into the settings.
        if (account != nullptr) index = static_cast<std::size_t>(account - file->accounts.data());
        r.warnings = file->warnings;
        RunSettings resolved(args);
        // The result is built in a separate RunSettings and replaces r.settings only after Apply
        // returns.
        SettingsResolver::Apply(resolved, std::move(*file), index);
        r.settings = std::move(resolved);
    } catch (const ESettingsError& e) {
        // An ESettingsError thrown while reading the file or choosing the account becomes the
        // run's error line.
        r.error = e.Message();
    }
    return r;
}

std::vector<std::string> SettingsUsageLines() {
    return {
        "/CONFIG:file - Optional. The settings file to read instead of korvex.toml in the settings folder "
        "(%APPDATA%\\korvex, else $XDG_CONFIG_HOME/korvex or ~/.config/korvex)",
        "/ACCOUNT:name - Optional. Use the keys of [account.name] in the settings file; switches given win over "
        "them. Without /SMTP and /ACCOUNT the account \"default\" is used when there is one",
        "/MSGID[:OFF] - Optional. Give the message a Message-ID <random@domain of /FROM>. On by default with an "
        "account (msgid = false turns it off)",
        "/CHECK - Optional. Connect, show the TLS facts and the server's capabilities, log in when a user is set, "
        "then end without sending (needs no /FROM, /TO or body)",
    };
}

}  // namespace program

// Global forwarders, so switch readers can take a RunSettings where they took an argument list.
bool FindSwitch(const program::RunSettings& settings, std::string_view name, std::string& value) {
    return settings.Find(name, value);
}

std::vector<std::string> FindAllSwitches(const program::RunSettings& settings, std::string_view name) {
    return settings.FindAll(name);
}
