#pragma once
// The one value a run reads its settings from: the command line, the
// account of the settings file it names (/ACCOUNT, or the account
// "default" when neither /SMTP nor /ACCOUNT is given) and the defaults,
// resolved once before anything else. Account keys become the switches
// they mirror (server is /SMTP, port /PORT, ...), and a switch on the
// command line, in either form, wins over its key. Each value remembers
// where it came from, for error messages and /VERBOSE.
//
// Without a settings file that applies, the value is the command line
// itself: every lookup answers as FindSwitch over the arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/SettingsFile.h"

namespace program {

// Where one switch value of the run came from.
struct ValueOrigin {
    enum class Kind {
        CommandLine,  // given as a switch (or not given at all)
        File,         // a key of the account, written at `at`
        Default,      // what the account implies without a key (msgid)
    };
    Kind kind = Kind::CommandLine;
    settings::Origin at;  // File: the key's line; Default: the account's table
    std::string key;      // the account key ("server"), for File and Default
    std::string table;    // "account.work"
    // "command line", "FILE:LINE (server in [account.work])" or
    // "FILE:LINE ([account.work] turns msgid on by default)".
    std::string Describe() const;
};

class RunSettings {
public:
    RunSettings() = default;
    // The command line alone (args[0] is the program's path): the settings
    // of a run without a settings file.
    RunSettings(const std::vector<std::string>& args);  // NOLINT: implicit on purpose

    // The arguments as given.
    const std::vector<std::string>& CommandLine() const { return commandLine_; }
    // The switches in effect: the program's path, one argument per
    // account key the command line does not override, then the command
    // line's own arguments.
    const std::vector<std::string>& Effective() const { return effective_; }

    // FindSwitch and FindAllSwitches over the switches in effect.
    bool Find(std::string_view name, std::string& value) const;
    std::vector<std::string> FindAll(std::string_view name) const;
    // Where the switch `name` (as FindSwitch takes it) got its value.
    ValueOrigin OriginOf(std::string_view name) const;

    // The settings file read for this run, and the account applied (null
    // for none).
    const std::optional<settings::SettingsFile>& File() const { return file_; }
    const settings::Account* Account() const;
    // The account's proxy_secret: where the proxy's password is, as /SECRET
    // takes a source; nullopt without one.
    std::optional<settings::Setting<settings::SecretSetting>> ProxySecret() const;

    // A refusal of a switch value, with the place in the settings file
    // prefixed when a switch the message names came from there (the first
    // one it names): "FILE:LINE: KEY in [account.NAME]: message".
    std::string Located(const std::string& message) const;
    // For /VERBOSE: which file and account the run uses, then one line per
    // switch the account gives, with where it was written. A secret's
    // source is shown by its kind and name (never a command's text).
    std::vector<std::string> Describe() const;

private:
    friend struct SettingsResolver;
    struct FromAccount {
        std::string name;  // the switch, as FindSwitch takes it
        std::string argument;
        ValueOrigin origin;
    };

    std::vector<std::string> commandLine_;
    std::vector<std::string> effective_;
    std::vector<FromAccount> fromAccount_;
    std::optional<settings::SettingsFile> file_;
    std::optional<std::size_t> account_;  // index in file_->accounts
};

struct SettingsResolution {
    // The run's settings; the command line alone when `error` is set.
    RunSettings settings;
    // Empty when the settings can be used; else the console line that says
    // what is wrong (the run ends with status 2): a /CONFIG file missing or
    // unusable (file, line and key), an unknown account, /ACCOUNT without
    // a settings file.
    std::string error;
    // Lines for standard error about the file read ("WARNING: ...").
    std::vector<std::string> warnings;
};

// Reads /CONFIG (else the default settings file, when an account needs it)
// and /ACCOUNT from args and resolves the run's settings. The default file
// is not read at all when the command line names /SMTP and no /ACCOUNT; a
// file named by /CONFIG is always read and checked.
SettingsResolution ResolveSettings(const std::vector<std::string>& args);

// The usage lines of /CONFIG, /ACCOUNT, /MSGID and /CHECK, printed after
// the fourteen.
std::vector<std::string> SettingsUsageLines();

}  // namespace program

// The switch lookup of SwitchLookup.h over the settings in effect, so that
// the readers of switches take the resolved value as they took the
// argument list. Beside the lookup it overloads (global), so that a call
// on an argument list inside namespace program still finds that one.
bool FindSwitch(const program::RunSettings& settings, std::string_view name, std::string& value);
std::vector<std::string> FindAllSwitches(const program::RunSettings& settings, std::string_view name);
