#pragma once
// The connection switches of the program: TLS mode and trust, login and
// where its secret comes from, hello name, time limits and the trace.
// Reading them is pure (no network, no secret read yet), so every rule
// about their values can be checked on its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/RunSettings.h"
#include "platform/TlsChannel.h"

namespace program {

enum class TlsMode {
    None,      // plain SMTP, as without any of these switches
    StartTls,  // RFC 3207, required: no STARTTLS, no login and no mail
    Implicit,  // RFC 8314: TLS from the first byte
};

// What the connection switches ask for, checked and with the implied
// defaults filled in.
struct ConnectionSettings {
    TlsMode tls = TlsMode::None;
    bool tlsNamed = false;  // /TLS was given (so /TLS:NONE was said out loud)
    int port = 25;          // /PORT, else the mode's port (25, 587, 465)
    bool login = false;     // /USER given
    std::string user;
    std::string mechanism = "AUTO";  // upper case
    // How to get the secret: "env:NAME", "file:PATH", "cmd:COMMAND",
    // "store:NAME", "tty", or empty for the default (KORVEX_SECRET, else
    // the terminal).
    std::string secretSource;
    std::string caFile;
    std::string pinSha256;  // 64 lower-case hex digits, no colons
    bool insecure = false;
    std::string heloName;  // empty: the local host name
    int timeoutMs = 0;     // /TIMEOUT in milliseconds; 0: not given
    bool verbose = false;
    // EHLO instead of HELO (TLS or login asked for).
    bool UseEhlo() const { return tls != TlsMode::None || login; }
};

struct SwitchReading {
    ConnectionSettings settings;
    // Empty when every value is usable; otherwise the one console line
    // that explains the first problem (the run then ends with status 2).
    std::string error;
};

// Reads /TLS /USER /SECRET /AUTH /CACERT /PIN /INSECURE /HELO /TIMEOUT
// /VERBOSE from the run's settings; the second form from a command line
// alone (args[0] is the program's path), as a run without a settings
// file. `port` is the /PORT value when that switch was given. No file is opened except to check that
// /CACERT can be read; no error message repeats the /SECRET value.
SwitchReading ReadConnectionSwitches(const RunSettings& args, std::optional<int> port);
SwitchReading ReadConnectionSwitches(const std::vector<std::string>& args, std::optional<int> port);

// "AB:cd:..." or "abcd..." (64 hex digits, colons anywhere) as 64
// lower-case hex digits; nullopt for anything else.
std::optional<std::string> NormalisePin(std::string_view text);
// A positive number of seconds ("30", "2.5") in milliseconds, at most 24
// hours; nullopt for anything else.
std::optional<int> ParseTimeoutSeconds(std::string_view text);

// The /SMTP value: empty when it can be used; otherwise the console line
// that says what to write (a name or address holds no space or control
// character). The empty value is the driver's missing-switch case.
std::string ServerProblem(std::string_view host);
// The /PORT value as a TCP port, 1 to 65535; nullopt with the console line
// that says what to write in `problem`: the driver's line for anything that
// is not a number (ParsePort), a range line for a number that is no port.
std::optional<int> ReadPort(std::string_view value, std::string& problem);
// Why the file at `path` cannot serve as /CACERT (empty when it can): it
// cannot be read, or a regular file holds no PEM certificate (a block
// "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" of base64
// that decodes to one DER structure). A pipe or device is only opened, not
// read, since the TLS engine must read it afterwards.
std::string CaFileProblem(const std::string& path);
// A secret source as /SECRET takes it ("env:NAME", "file:PATH",
// "cmd:COMMAND", "store:NAME", "tty"; the kind in any case) with its kind
// in lower case; nullopt for anything else.
std::optional<std::string> ParseSecretSource(std::string_view text);
// True for a login mechanism /AUTH knows, given in upper case.
bool KnownMechanism(std::string_view upperCase);

// One usage line per connection switch, printed after the fourteen.
std::vector<std::string> ConnectionUsageText();

// What the user can do after a failed TLS handshake, naming the switch that
// fits (empty when there is no useful advice).
std::string HandshakeAdvice(TlsFailure kind, const TlsInfo& certificate, TlsMode mode);
// After the server sent no greeting at all.
std::string NoGreetingAdvice(TlsMode mode, int port);
// After STARTTLS was not offered or was refused.
std::string NoStartTlsAdvice();

}  // namespace program
