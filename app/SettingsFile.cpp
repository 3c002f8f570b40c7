/*
 * Reads the TOML settings file of named accounts into a SettingsFile, checking every key and
 * value. It fails at the first problem with an ESettingsError naming the file and line. The text
 * is parsed with toml++, and Reader then walks the tree in file order: the top level, then each
 * account table, its keys and its oauth table. table_ tracks the header being read so that
 * messages can name it. Values are normalised as they are stored (modes uppercased, providers
 * lowercased, paths resolved beside the file), and CheckOAuth checks combinations once a whole
 * oauth table is read. Looking up an account by name suggests the nearest name on a miss.
 */
#include "app/SettingsFile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/ConnectionSwitches.h"
#include "platform/ByteString.h"
#include "platform/SecretSource.h"
#include "platform/UserSettings.h"

namespace settings {

namespace {

// Name of the file looked up in the user's settings folder by DefaultSettingsPath.
const char* const kFileName = "korvex.toml";
constexpr std::size_t kMaxAccountNameBytes = 200;
constexpr int kMaxPort = 65535;

// The only key allowed at the top level; used for the check and for the hint in Unknown.
const std::vector<std::string> kTopKeys = {"account"};
// Known keys of an account table. Unknown also recognises this vector by its address to offer the
// oauth hint.
const std::vector<std::string> kAccountKeys = {"server", "port",    "tls",      "user",         "secret",  "auth",
                                               "cacert", "pin",     "insecure", "helo",         "timeout", "from",
                                               "msgid",  "charset", "proxy",    "proxy_secret", "oauth"};
// Known keys of an account's oauth table, also used in Unknown to spot one written directly in the
// account.
const std::vector<std::string> kOAuthKeys = {"provider", "client_id", "client_secret", "tenant",  "flow",
                                             "scope",    "token_url", "device_url",    "auth_url"};

const char* const kSecretSourceRule =
    "must say where the secret is: \"env:NAME\", \"file:PATH\", \"cmd:COMMAND\", \"store:NAME\" or \"tty\" (never "
    "the secret itself)";

// Lowers ASCII letters byte by byte, going through unsigned char so that bytes above 127 are valid
// arguments to tolower.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Control characters are the bytes below 32 and 127; a space is allowed.
bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// Like HasControl but also refuses the space (32), for values that must be a single token.
bool HasControlOrSpace(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 32 || c == 127; });
}

// Edits (insert, delete, replace) between two words, ignoring ASCII case.
std::size_t Distance(std::string_view a, std::string_view b) {
    // Levenshtein distance kept in one row: row[j] holds the cost of the first i letters of x
    // against the first j of y, and diagonal keeps the previous row's row[j-1]. Example: "prot"
    // against "port" is 2 (two replacements), since swapped letters do not count as one edit.
    const std::string x = Lower(a), y = Lower(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are deletion, insertion, and replacement, which costs nothing when
            // the letters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// The candidate nearest to `word`, when it is near enough to be a slip.
std::string Closest(std::string_view word, const std::vector<std::string>& candidates) {
    // Ties keep the first candidate, since only a strictly smaller distance replaces it. With no
    // candidates bestDistance stays npos, which is over any limit, so nothing is suggested.
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& c : candidates) {
        const std::size_t d = Distance(word, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // The allowed distance is a third of the longer word, but at least 2. For "prot" against
    // "port" that is max(2, 4/3 = 1) = 2, so "port" is suggested; a 12-letter word allows 4.
    const std::size_t limit = std::max<std::size_t>(2, std::max(word.size(), best.size()) / 3);
    return bestDistance <= limit ? best : std::string();
}

std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
}

// Wraps text in double quotes for messages, leaving what is inside as it is.
std::string Quote(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

// A key as TOML writes it in a table header: bare when it can be.
std::string KeyText(std::string_view key) {
    // Bare keys are non-empty and use only letters, digits, '_' and '-'. Anything else is quoted
    // with '"' and '\\' escaped, so my work becomes "my work" and an empty key becomes "".
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (bare) return std::string(key);
    std::string quoted = "\"";
    for (char c : key) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The wording that follows "not" in WrongType's messages.
std::string TypeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "a whole number";
        case toml::node_type::floating_point:
            return "a number with a fraction";
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::array:
            return "a list";
        case toml::node_type::table:
            return "a table";
        default:
            return "nothing";
    }
}

// Text of a number of seconds as ParseTimeoutSeconds reads it.
std::string SecondsText(double seconds) {
    // Example: 1.5 becomes "1.500", so three decimals carry the value to the millisecond.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

// The entries of a table in the order the file gives them (toml++ keeps
// them sorted by key), so the first problem reported is the first one in
// the file.
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
    // Sorted by line, then column, and stable, so keys on one line (as in an inline table) keep
    // their relative order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const toml::source_position& x = a.first->source().begin;
        const toml::source_position& y = b.first->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return entries;
}

// Reads one file's tree into SettingsFile, failing at the first problem.
class Reader {
public:
    explicit Reader(const std::string& path) : path_(path) {}

    SettingsFile Read(std::string_view text);

private:
    // Lines come from toml++'s source positions: the line where the node or key begins.
    Origin At(const toml::node& node) const { return {path_, static_cast<int>(node.source().begin.line)}; }
    Origin At(const toml::key& key) const { return {path_, static_cast<int>(key.source().begin.line)}; }
    // Every check in Reader ends through here, which is why reading stops at the first problem.
    [[noreturn]] void Fail(const Origin& where, const std::string& message) const {
        throw ESettingsError(where.Where() + ": " + message);
    }
    // "port in [account.work]"
    std::string Named(std::string_view key) const { return std::string(key) + " in [" + table_ + "]"; }
    // Example: "port in [account.work] must be a whole number, not a string".
    [[noreturn]] void WrongType(std::string_view key, const toml::node& node, const std::string& wanted) const {
        Fail(At(node), Named(key) + " must be " + wanted + ", not " + TypeName(node));
    }
    [[noreturn]] void Unknown(const toml::key& key, const std::vector<std::string>& known) const;

    Setting<std::string> Text(std::string_view key, const toml::node& node) const;
    Setting<bool> Flag(std::string_view key, const toml::node& node) const;
    Setting<SecretSetting> Secret(std::string_view key, const toml::node& node, bool literalAllowed) const;
    Setting<std::string> Url(std::string_view key, const toml::node& node) const;

    Account ReadAccount(const toml::key& name, const toml::node& node);
    void ReadAccountKey(Account& account, const toml::key& key, const toml::node& node);
    OAuthSettings ReadOAuth(const toml::node& node);
    void CheckOAuth(const OAuthSettings& oauth) const;

    std::string path_;
    std::string table_;  // the table being read, as its header names it
    // Lines of literal client_secret values across all accounts; only the first one is named in
    // the warning.
    std::vector<int> literalSecretLines_;
};

void Reader::Unknown(const toml::key& key, const std::vector<std::string>& known) const {
    const std::string name = std::string(key.str());
    std::string message = "unknown key " + Quote(name) + (table_.empty() ? "" : " in [" + table_ + "]");
    // Compares addresses, so only a lookup against kAccountKeys itself, and not an equal copy,
    // counts as an account table.
    const bool inAccount = &known == &kAccountKeys;
    // An oauth key written directly in the account is pointed to the oauth table before any
    // spelling suggestion is tried.
    if (inAccount && std::find(kOAuthKeys.begin(), kOAuthKeys.end(), Lower(name)) != kOAuthKeys.end()) {
        Fail(At(key), message + ": it belongs in [" + table_ + ".oauth]");
    }
    // Otherwise the nearest known key is suggested; only when none is close enough is the full
    // list given.
    const std::string closest = Closest(name, known);
    if (!closest.empty()) Fail(At(key), message + "; did you mean " + Quote(closest) + "?");
    Fail(At(key), message + " (the keys are " + Join(known) + ")");
}

Setting<std::string> Reader::Text(std::string_view key, const toml::node& node) const {
    // as_string returns null for any other node type. WrongType does not return, so text is
    // non-null below.
    const toml::value<std::string>* text = node.as_string();
    if (text == nullptr) WrongType(key, node, "a string");
    return {text->get(), At(node)};
}

Setting<bool> Reader::Flag(std::string_view key, const toml::node& node) const {
    const toml::value<bool>* flag = node.as_boolean();
    if (flag == nullptr) WrongType(key, node, "true or false");
    return {flag->get(), At(node)};
}

// The order of the tests matters. With literalAllowed, a "literal:" prefix forces a literal even
// when the rest looks like a source; next, a recognised source wins; only then is the whole value
// a literal. Without literalAllowed, anything that is not a source is refused. Example:
// client_secret = "env:X" is a source, while "literal:env:X" is the text "env:X".
Setting<SecretSetting> Reader::Secret(std::string_view key, const toml::node& node, bool literalAllowed) const {
    const toml::value<std::string>* text = node.as_string();
    if (text == nullptr) WrongType(key, node, "a string");
    const std::string& value = text->get();
    Setting<SecretSetting> s{{}, At(node)};
    if (literalAllowed && value.rfind("literal:", 0) == 0) {
        // substr(8) drops the eight characters of "literal:".
        s.value = {true, value.substr(8)};
    } else if (std::optional<std::string> source = program::ParseSecretSource(value)) {
        s.value = {false, *source};
    } else if (literalAllowed) {
        s.value = {true, value};
    } else {
        Fail(s.origin, Named(key) + " " + kSecretSourceRule);
    }
    // Only literals are checked for emptiness here; a source's text is whatever ParseSecretSource
    // returned.
    if (s.value.literal && s.value.text.empty()) Fail(s.origin, Named(key) + " is empty");
    // A file named by a relative path lies beside the settings file.
    if (!s.value.literal && s.value.text.rfind("file:", 0) == 0) {
        // The five characters of "file:" are removed, the rest is resolved with PathBeside against
        // the settings file's path, and the prefix is put back.
        s.value.text = "file:" + usersettings::PathBeside(path_, s.value.text.substr(5));
    }
    return s;
}

Setting<std::string> Reader::Url(std::string_view key, const toml::node& node) const {
    Setting<std::string> url = Text(key, node);
    if (Lower(url.value).rfind("https://", 0) != 0 || url.value.size() <= 8 || HasControlOrSpace(url.value)) {
        Fail(url.origin, Named(key) + " must be an https:// address, not " + Quote(url.value));
    }
    return url;
}

SettingsFile Reader::Read(std::string_view text) {
    toml::table root;
    try {
        // path_ is given to toml++ as the source path, so its errors and positions refer to the
        // file.
        root = toml::parse(text, path_);
    } catch (const toml::parse_error& e) {
        // A syntax error is reported as path:line:column followed by toml++'s description.
        const toml::source_position& at = e.source().begin;
        throw ESettingsError(path_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                             ": not valid TOML: " + std::string(e.description()));
    }
    SettingsFile file;
    file.path = path_;
    for (auto [key, node] : InFileOrder(root)) {
        // Unknown never returns, so only "account" gets past this line.
        if (key->str() != "account") Unknown(*key, kTopKeys);
        const toml::table* accounts = node->as_table();
        if (accounts == nullptr) {
            Fail(At(*node), "account must be a table of accounts ([account.NAME]), not " + TypeName(*node));
        }
        // Accounts are appended in file order, which Find relies on when it returns the first
        // match.
        for (auto [name, table] : InFileOrder(*accounts)) file.accounts.push_back(ReadAccount(*name, *table));
    }
    // This is only a warning, so reading still succeeds. ReadableByOthers is asked only when a
    // literal was found.
    if (!literalSecretLines_.empty() && secrets::ReadableByOthers(path_)) {
        file.warnings.push_back("WARNING: the settings file " + Quote(path_) + " holds a literal client_secret (line " +
                                std::to_string(literalSecretLines_.front()) +
                                ") and other users can read it; make it readable by you only.");
    }
    return file;
}

Account Reader::ReadAccount(const toml::key& name, const toml::node& node) {
    const std::string accountName = std::string(name.str());
    // table_ is set before the type check, so every message below names this account.
    table_ = "account." + KeyText(accountName);
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        Fail(At(node), "account." + KeyText(accountName) + " must be a table: write an account's keys under [account." +
                           KeyText(accountName) + "]");
    }
    // The name must be 1 to kMaxAccountNameBytes (200) bytes. An empty name can be written as a
    // quoted TOML key and is refused here.
    if (accountName.empty() || accountName.size() > kMaxAccountNameBytes || HasControl(accountName)) {
        Fail(At(name),
             "the account name " + Quote(accountName) + " must be 1 to 200 bytes long without control characters");
    }
    Account account;
    account.name = accountName;
    account.origin = At(node);
    for (auto [key, value] : InFileOrder(*table)) {
        // Reset for each key, because reading an oauth table appends ".oauth" to table_.
        table_ = "account." + KeyText(accountName);
        ReadAccountKey(account, *key, *value);
    }
    return account;
}

void Reader::ReadAccountKey(Account& a, const toml::key& keyNode, const toml::node& node) {
    // Keys are matched exactly, so case matters: "Port" reaches Unknown, which may then suggest
    // "port".
    const std::string key = std::string(keyNode.str());
    if (key == "server") {
        a.server = Text(key, node);
        if (a.server->value.empty() || HasControlOrSpace(a.server->value)) {
            Fail(a.server->origin, Named(key) + " must be a host name or address without spaces");
        }
    } else if (key == "port") {
        const toml::value<int64_t>* port = node.as_integer();
        if (port == nullptr) WrongType(key, node, "a whole number");
        // The range is checked on the 64-bit value before narrowing to int, so a huge number
        // cannot wrap into range.
        if (port->get() < 1 || port->get() > kMaxPort) Fail(At(node), Named(key) + " must be from 1 to 65535");
        a.port = Setting<int>{static_cast<int>(port->get()), At(node)};
    } else if (key == "tls") {
        a.tls = Text(key, node);
        const std::string mode = bytes::UpperCase(a.tls->value);
        if (mode != "NONE" && mode != "STARTTLS" && mode != "IMPLICIT") {
            Fail(a.tls->origin,
                 Named(key) + " must be \"NONE\", \"STARTTLS\" or \"IMPLICIT\", not " + Quote(a.tls->value));
        }
        // Stored uppercased, so later code sees only NONE, STARTTLS or IMPLICIT.
        a.tls->value = mode;
    } else if (key == "user") {
        a.user = Text(key, node);
        if (a.user->value.empty() || HasControl(a.user->value))
            Fail(a.user->origin, Named(key) + " needs the login name");
    } else if (key == "secret") {
        // Account secrets must name a source; a literal value is refused.
        a.secret = Secret(key, node, false);
    } else if (key == "auth") {
        a.auth = Text(key, node);
        const std::string mechanism = bytes::UpperCase(a.auth->value);
        if (!program::KnownMechanism(mechanism)) {
            Fail(a.auth->origin, Named(key) +
                                     " must be \"AUTO\", \"PLAIN\", \"LOGIN\", \"CRAM-MD5\", \"XOAUTH2\" or "
                                     "\"OAUTHBEARER\", not " +
                                     Quote(a.auth->value));
        }
        // KnownMechanism is asked with the uppercased name, and that uppercased form is what is
        // kept.
        a.auth->value = mechanism;
    } else if (key == "cacert") {
        a.cacert = Text(key, node);
        if (a.cacert->value.empty()) Fail(a.cacert->origin, Named(key) + " needs a file of PEM certificates");
        // A relative path is resolved beside the settings file, as with file: secrets.
        a.cacert->value = usersettings::PathBeside(path_, a.cacert->value);
    } else if (key == "pin") {
        a.pin = Text(key, node);
        std::optional<std::string> pin = program::NormalisePin(a.pin->value);
        if (!pin) {
            Fail(a.pin->origin,
                 Named(key) + " must be the server certificate's SHA-256: 64 hexadecimal digits, colons allowed");
        }
        // The form returned by NormalisePin replaces what was written.
        a.pin->value = *pin;
    } else if (key == "insecure") {
        a.insecure = Flag(key, node);
    } else if (key == "helo") {
        a.helo = Text(key, node);
        // At most 255 bytes, non-empty and a single token.
        if (a.helo->value.empty() || a.helo->value.size() > 255 || HasControlOrSpace(a.helo->value)) {
            Fail(a.helo->origin, Named(key) + " must be a host name without spaces");
        }
    } else if (key == "timeout") {
        std::optional<int> ms;
        // Whole numbers go through the same text parser as the command line; for example, 30 is
        // passed as "30".
        if (const toml::value<int64_t>* whole = node.as_integer()) {
            ms = program::ParseTimeoutSeconds(std::to_string(whole->get()));
        } else if (const toml::value<double>* real = node.as_floating_point()) {
            // A fraction that is zero or negative is not passed on, so ms stays empty and the
            // check below fails; 2.5 is passed as "2.500".
            if (real->get() > 0) ms = program::ParseTimeoutSeconds(SecondsText(real->get()));
        } else {
            WrongType(key, node, "a number of seconds");
        }
        // ms is empty when ParseTimeoutSeconds refused the text or when a fraction was not
        // positive.
        if (!ms) Fail(At(node), Named(key) + " must be a positive number of seconds, at most a day");
        a.timeoutMs = Setting<int>{*ms, At(node)};
    } else if (key == "from") {
        a.from = Text(key, node);
        if (a.from->value.empty() || HasControl(a.from->value)) Fail(a.from->origin, Named(key) + " needs an address");
    } else if (key == "msgid") {
        a.msgid = Flag(key, node);
    } else if (key == "charset") {
        // The rest of the rule (no UTF-8, a name's letters) is /CHARSET's,
        // which names this line when it refuses.
        a.charset = Text(key, node);
        if (a.charset->value.empty() || HasControlOrSpace(a.charset->value))
            Fail(a.charset->origin, Named(key) + " must be a charset name, eg \"windows-1252\"");
    } else if (key == "proxy") {
        a.proxy = Text(key, node);
        if (a.proxy->value.empty() || HasControlOrSpace(a.proxy->value)) {
            Fail(a.proxy->origin, Named(key) + " must be the proxy's address without spaces");
        }
    } else if (key == "proxy_secret") {
        a.proxySecret = Secret(key, node, false);
    } else if (key == "oauth") {
        // A value such as oauth = "x" is refused, naming the expected header. The ".oauth" suffix
        // is added to table_ only after this check.
        if (!node.is_table()) WrongType(key, node, "a table ([" + table_ + ".oauth])");
        table_ += ".oauth";
        a.oauth = ReadOAuth(node);
    } else {
        Unknown(keyNode, kAccountKeys);
    }
}

OAuthSettings Reader::ReadOAuth(const toml::node& node) {
    OAuthSettings o;
    o.origin = At(node);
    // as_table is non-null here, since ReadAccountKey checks is_table before calling.
    for (auto [keyPointer, valuePointer] : InFileOrder(*node.as_table())) {
        const toml::key& keyNode = *keyPointer;
        const toml::node& value = *valuePointer;
        const std::string key = std::string(keyNode.str());
        if (key == "provider") {
            o.provider = Text(key, value);
            // Stored lowercased, so "Google" is accepted and kept as "google".
            o.provider->value = Lower(o.provider->value);
            const std::string& p = o.provider->value;
            if (p != "microsoft" && p != "google" && p != "custom") {
                Fail(o.provider->origin,
                     Named(key) + " must be \"microsoft\", \"google\" or \"custom\", not " + Quote(p));
            }
        } else if (key == "client_id") {
            o.clientId = Text(key, value);
            if (o.clientId->value.empty() || HasControlOrSpace(o.clientId->value)) {
                Fail(o.clientId->origin, Named(key) + " must be the application's client ID, without spaces");
            }
        } else if (key == "client_secret") {
            o.clientSecret = Secret(key, value, true);
            // Literal client secrets are remembered for the readable-file warning in Read.
            if (o.clientSecret->value.literal) literalSecretLines_.push_back(o.clientSecret->origin.line);
        } else if (key == "tenant") {
            o.tenant = Text(key, value);
            if (o.tenant->value.empty() || HasControlOrSpace(o.tenant->value)) {
                Fail(o.tenant->origin, Named(key) +
                                           " must be a tenant ID or domain, or \"organizations\", "
                                           "\"consumers\" or \"common\"");
            }
        } else if (key == "flow") {
            o.flow = Text(key, value);
            // Like provider, the value is lowercased before the check and kept that way.
            o.flow->value = Lower(o.flow->value);
            const std::string& f = o.flow->value;
            if (f != "device" && f != "browser" && f != "client_credentials") {
                Fail(o.flow->origin,
                     Named(key) + " must be \"device\", \"browser\" or \"client_credentials\", not " + Quote(f));
            }
        } else if (key == "scope") {
            o.scope = Text(key, value);
            if (o.scope->value.empty() || HasControl(o.scope->value)) {
                Fail(o.scope->origin, Named(key) + " must be the scopes asked for, separated by spaces");
            }
        } else if (key == "token_url") {
            o.tokenUrl = Url(key, value);
        } else if (key == "device_url") {
            o.deviceUrl = Url(key, value);
        } else if (key == "auth_url") {
            o.authUrl = Url(key, value);
        } else {
            Unknown(keyNode, kOAuthKeys);
        }
    }
    // Combinations are checked only after every key is read, so the order of keys in the table
    // does not matter.
    CheckOAuth(o);
    return o;
}

// What the keys mean only together.
void Reader::CheckOAuth(const OAuthSettings& o) const {
    // provider is the one key always required, and its absence is reported at the table's own
    // line.
    if (!o.provider) Fail(o.origin, "[" + table_ + "] needs provider = \"microsoft\", \"google\" or \"custom\"");
    const std::string& provider = o.provider->value;
    // An absent flow reads as empty, which matches none of the flow rules below.
    const std::string flow = o.flow ? o.flow->value : "";
    // flow is non-empty only when o.flow is set, so the o.flow->origin uses in the flow checks
    // below are valid.
    if (provider == "google" && (flow == "device" || flow == "client_credentials")) {
        Fail(o.flow->origin, Named("flow") + ": Google's " +
                                 (flow == "device" ? "device flow does not allow" : "client credentials do not give") +
                                 " the mail scope https://mail.google.com/: use flow = \"browser\" (Google's default)");
    }
    if (o.tenant && provider != "microsoft")
        Fail(o.tenant->origin, Named("tenant") + " is for provider = \"microsoft\" only");
    if (flow == "client_credentials" && !o.clientSecret) {
        Fail(o.flow->origin, Named("flow") + " = \"client_credentials\" needs client_secret");
    }
    // A custom provider needs its own token_url, plus device_url or auth_url when the chosen flow
    // uses one; with no flow, only token_url is required.
    if (provider == "custom") {
        if (!o.tokenUrl) Fail(o.origin, "[" + table_ + "] with provider = \"custom\" needs token_url");
        if (flow == "device" && !o.deviceUrl) Fail(o.flow->origin, Named("flow") + " = \"device\" needs device_url");
        if (flow == "browser" && !o.authUrl) Fail(o.flow->origin, Named("flow") + " = \"browser\" needs auth_url");
    }
}

// Maps ReadWholeFile's status: Read text is parsed, TooLarge names the limit in KB, and every
// other status, Missing included, is reported with the reason given.
SettingsFile FromFile(const std::string& path, const usersettings::FileText& read) {
    switch (read.status) {
        case usersettings::FileText::Status::Read:
            return ParseSettings(read.text, path);
        case usersettings::FileText::Status::TooLarge:
            throw ESettingsError("The settings file " + Quote(path) + " is larger than " +
                                 std::to_string(kMaxSettingsBytes / 1024) + " KB.");
        default:
            throw ESettingsError("The settings file " + Quote(path) + " cannot be read: " + read.reason);
    }
}

}  // namespace

// A line of 0 or less means no line is known, so only the file is named.
std::string Origin::Where() const { return line > 0 ? file + ":" + std::to_string(line) : file; }

// Exact, case-sensitive match: returns the first account with the name, or null when there is
// none.
const Account* SettingsFile::Find(std::string_view name) const {
    for (const Account& a : accounts) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// On a miss the message lists the accounts and may suggest the nearest name; a file with no
// accounts gets its own message.
const Account& SettingsFile::Require(std::string_view name) const {
    if (const Account* a = Find(name)) return *a;
    if (accounts.empty()) {
        throw ESettingsError(path + ": there is no account " + Quote(name) + ": the file has no [account.NAME] table");
    }
    std::vector<std::string> names;
    for (const Account& a : accounts) names.push_back(a.name);
    const std::string closest = Closest(name, names);
    throw ESettingsError(path + ": there is no account " + Quote(name) + " (the accounts are " + Join(names) + ")" +
                         (closest.empty() ? "" : "; did you mean " + Quote(closest) + "?"));
}

// Empty when no settings folder is known, which ReadDefaultSettingsFile treats as no file.
std::string DefaultSettingsPath() { return usersettings::InFolder(kFileName); }

SettingsFile ReadSettingsFile(const std::string& path) {
    return FromFile(path, usersettings::ReadWholeFile(path, kMaxSettingsBytes));
}

// A missing default file is not an error and gives nullopt, but a file that exists and cannot be
// read, is too large or is invalid still throws.
std::optional<SettingsFile> ReadDefaultSettingsFile() {
    const std::string path = DefaultSettingsPath();
    if (path.empty()) return std::nullopt;
    const usersettings::FileText read = usersettings::ReadWholeFile(path, kMaxSettingsBytes);
    if (read.status == usersettings::FileText::Status::Missing) return std::nullopt;
    return FromFile(path, read);
}

// A fresh Reader per call, so table_ and literalSecretLines_ start empty.
SettingsFile ParseSettings(std::string_view text, const std::string& path) { return Reader(path).Read(text); }

}  // namespace settings
