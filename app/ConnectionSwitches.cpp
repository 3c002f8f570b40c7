/*
 * Reads the connection switches into a ConnectionSettings, checks each one, and writes the advice
 * lines shown after a failed connection. ReadConnectionSwitches reads them in a fixed order. The
 * login switches come first because /SECRET and /AUTH depend on /USER. Next it settles the TLS
 * mode and port defaults, then checks the trust switches against the TLS mode now in force, and
 * last reads HELO, TIMEOUT and VERBOSE. It stops at the first bad switch and returns its message
 * in SwitchReading::error. The helpers in the unnamed namespace parse secret sources, number
 * syntax and PEM or DER certificate data.
 */
#include "app/ConnectionSwitches.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/Program.h"
#include "app/SwitchLookup.h"
#include "coders/TIdDecoderMIME.h"
#include "platform/ByteString.h"

namespace program {

namespace {

// Each message names the switch it is about and gives an example. ReadConnectionSwitches and
// ReadPort hand them back as the problem text.
const char* const kBadTls = "The TLS switch must be NONE, STARTTLS or IMPLICIT eg /TLS:STARTTLS";
const char* const kBadUser = "The USER switch needs the login name eg /USER:sender@example.com";
const char* const kSecretNeedsUser = "The SECRET switch needs /USER:name, the login it belongs to";
const char* const kBadSecret =
    "The SECRET switch must say where the secret is: env:NAME, file:PATH, cmd:COMMAND, store:NAME or tty "
    "(never the secret itself)";
const char* const kAuthNeedsUser = "The AUTH switch needs /USER:name, the login to use it for";
const char* const kBadAuth = "The AUTH switch must be AUTO, PLAIN, LOGIN, CRAM-MD5, XOAUTH2 or OAUTHBEARER";
const char* const kNoCaFile = "The CACERT switch needs a file of PEM certificates eg /CACERT:company-ca.pem";
const char* const kBadPin =
    "The PIN switch must be the server certificate's SHA-256: 64 hexadecimal digits, colons allowed";
const char* const kTrustConflict = "Use only one of /CACERT, /PIN and /INSECURE";
const char* const kTrustNeedsTls = "The CACERT, PIN and INSECURE switches need TLS: add /TLS:STARTTLS or /TLS:IMPLICIT";
const char* const kBadServer =
    "The SMTP switch needs the server's name or address, without spaces eg /SMTP:mail.example.com";
const char* const kBadPort = "The PORT switch must only have numbers specified";
const char* const kPortRange = "The PORT switch must be a port number from 1 to 65535 eg /PORT:587";
const char* const kBadHelo = "The HELO switch needs a host name without spaces eg /HELO:client.example.com";
const char* const kBadTimeout = "The TIMEOUT switch must be a positive number of seconds eg /TIMEOUT:60";

// These are the default ports when /PORT is absent. They are picked from the final TLS mode, with
// 25 as the fallback.
constexpr int kSubmissionPort = 587;   // RFC 6409
constexpr int kImplicitTlsPort = 465;  // RFC 8314
// The limit is 86,400 seconds. It keeps the timeout in milliseconds (at most 86,400,000) within an
// int.
constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;

// These are the names /AUTH accepts, compared after bytes::UpperCase. KnownMechanism checks
// against the same list.
const char* const kMechanisms[] = {"AUTO", "PLAIN", "LOGIN", "CRAM-MD5", "XOAUTH2", "OAUTHBEARER"};

// Code 32 is the space, so any space fails here. The unsigned cast lets bytes above 127 pass. The
// HELO name and the /SMTP host use this check.
bool HasControlOrSpace(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 32 || c == 127) return true;
    }
    return false;
}

// Unlike HasControlOrSpace, this lets spaces through, so a login name may contain one. Tab,
// newline and DEL still fail.
bool HasControl(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    }
    return false;
}

// Only `text` is upper-cased, so `prefix` must already be written in upper case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && bytes::UpperCase(text.substr(0, prefix.size())) == prefix;
}

// Returns at the first matching kind and needs something after the colon. For example, "Env:HOME"
// passes, while "env:" and "tty:x" fail.
bool ValidSecretSource(std::string_view source) {
    if (bytes::UpperCase(source) == "TTY") return true;
    for (std::string_view kind : {"ENV:", "FILE:", "CMD:", "STORE:"}) {
        if (StartsWithNoCase(source, kind)) return source.size() > kind.size();
    }
    return false;
}

// The kind in lower case, so later code compares one spelling.
std::string CanonicalSecretSource(const std::string& source) {
    // Assumes ValidSecretSource passed, so a colon exists. Only the part before the first colon is
    // lowered: "FILE:C:\Keys" becomes "file:C:\Keys".
    if (bytes::UpperCase(source) == "TTY") return "tty";
    const std::size_t colon = source.find(':');
    std::string kind = source.substr(0, colon);
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return kind + source.substr(colon);
}

// The syntax ParsePort reads, whatever the size of the number: leading
// spaces, a sign, then decimal digits or hexadecimal ones after "$", "x",
// "X" or "0x", and nothing else.
bool IsNumberText(std::string_view s) {
    // For example, "  -$1F" and "0x10" are accepted. "0x" with nothing after it and "12a" are
    // refused. The "0x" prefix is only tried when the character is not already "$", "x" or "X".
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!(hex ? std::isxdigit(c) : std::isdigit(c))) return false;
    }
    return true;
}

// True when `der` is exactly one DER SEQUENCE (what every X.509
// certificate is), its length field agreeing with its size.
bool IsDerSequence(std::string_view der) {
    // 0x30 is the SEQUENCE tag. A length byte below 0x80 is the length itself. Otherwise its low
    // seven bits count the length bytes that follow, from 1 to 4. For example, 30 82 03 A1 gives a
    // header of 4 and a length of 929, so the data must be exactly 933 bytes.
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return false;
    const auto first = static_cast<unsigned char>(der[1]);
    std::size_t header = 2, length = first;
    if (first >= 0x80) {
        const std::size_t n = first & 0x7F;
        if (n == 0 || n > 4 || der.size() < 2 + n) return false;
        length = 0;
        for (std::size_t i = 0; i < n; ++i) length = length << 8 | static_cast<unsigned char>(der[2 + i]);
        header += n;
    }
    return header + length == der.size();
}

// True when the text holds a PEM certificate block whose base64 decodes to
// a DER structure.
bool HoldsPemCertificate(std::string_view text) {
    // RFC 7468 section 5; OpenSSL also reads the two older labels.
    static const std::string_view kLabels[] = {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"};
    // Tries every BEGIN marker for each label, and one good block is enough. If no END follows a
    // BEGIN, no later BEGIN can have one either, so the label is given up.
    for (std::string_view label : kLabels) {
        const std::string begin = "-----BEGIN " + std::string(label) + "-----";
        const std::string end = "-----END " + std::string(label) + "-----";
        for (std::size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
            const std::size_t from = at + begin.size();
            const std::size_t to = text.find(end, from);
            if (to == std::string_view::npos) break;
            std::string base64;
            bool clean = true;
            for (char c : text.substr(from, to - from)) {
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
                // Whitespace is dropped. Any other character outside the base64 alphabet marks the
                // block unusable, and it is then skipped rather than failing the whole file.
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') clean = false;
                base64 += c;
            }
            if (!clean || base64.empty() || base64.size() % 4 != 0) continue;
            TIdDecoderMIME decoder;
            if (IsDerSequence(decoder.DecodeText(base64))) return true;
        }
    }
    return false;
}

// The reason a file cannot be read, empty when it can.
std::string UnreadableReason(const std::string& path) {
    // The error code swallows any failure here. In that case the open below reports the reason.
    std::error_code ignored;
    // A directory opens like a file here and only fails when read.
    if (std::filesystem::is_directory(path, ignored)) return std::strerror(EISDIR);
    std::ifstream in(path, std::ios::binary);
    if (in) return {};
    // Uses errno when the failed open left one, otherwise a fixed phrase.
    return errno != 0 ? std::strerror(errno) : "cannot be opened";
}

}  // namespace

// Colons may appear anywhere and in any number. The result is 64 lower-case hex digits, so
// "AB:CD:…" and "abcd…" compare equal. Empty input gives nullopt.
std::optional<std::string> NormalisePin(std::string_view text) {
    std::string hex;
    for (char c : text) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (hex.size() != 64) return std::nullopt;
    return hex;
}

// The public form of the check plus the canonical spelling. It gives nullopt for the same inputs
// that make ReadConnectionSwitches fail with kBadSecret.
std::optional<std::string> ParseSecretSource(std::string_view text) {
    if (!ValidSecretSource(text)) return std::nullopt;
    return CanonicalSecretSource(std::string(text));
}

bool KnownMechanism(std::string_view upperCase) {
    for (const char* m : kMechanisms) {
        if (upperCase == m) return true;
    }
    return false;
}

// Turns decimal seconds into milliseconds. "1.25" gives 1000 + 200 + 50 = 1250. Digits after the
// third decimal add nothing, because the scale has reached 0. ".5" gives 500. "5.", a sign or a
// space is refused.
std::optional<int> ParseTimeoutSeconds(std::string_view text) {
    long long whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        whole = whole * 10 + (text[i] - '0');
        // Checked on every digit, so a long run of digits cannot overflow `whole`.
        if (whole > kMaxTimeoutSeconds) return std::nullopt;
    }
    long long millis = whole * 1000;
    if (i < text.size() && text[i] == '.') {
        ++i;
        long long scale = 100;
        std::size_t fractionDigits = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++fractionDigits) {
            millis += (text[i] - '0') * scale;
            scale /= 10;
        }
        if (fractionDigits == 0) return std::nullopt;
    }
    // A zero result ("0" or "0.0004") is refused. Exactly 86400 passes, but 86400.5 does not.
    if (i != text.size() || millis <= 0 || millis > kMaxTimeoutSeconds * 1000LL) return std::nullopt;
    return static_cast<int>(millis);
}

// A convenience overload that wraps raw arguments in RunSettings.
SwitchReading ReadConnectionSwitches(const std::vector<std::string>& args, std::optional<int> port) {
    return ReadConnectionSwitches(RunSettings(args), port);
}

SwitchReading ReadConnectionSwitches(const RunSettings& args, std::optional<int> port) {
    SwitchReading r;
    ConnectionSettings& s = r.settings;
    std::string value;
    // Each lookup starts from an empty value, so it never carries the text of the previous switch.
    auto find = [&](std::string_view name) {
        value.clear();
        return FindSwitch(args, name, value);
    };
    // Returns r itself, so `return fail(...)` leaves the function with whatever was filled so far
    // plus the message.
    auto fail = [&](std::string message) {
        r.error = std::move(message);
        return r;
    };

    if (find("TLS")) {
        const std::string mode = bytes::UpperCase(value);
        if (mode == "NONE") {
            s.tls = TlsMode::None;
        } else if (mode == "STARTTLS") {
            s.tls = TlsMode::StartTls;
        } else if (mode == "IMPLICIT") {
            s.tls = TlsMode::Implicit;
        } else {
            return fail(kBadTls);
        }
        // Marks an explicit choice so the defaults below leave it alone. /TLS:NONE with /USER
        // therefore stays a plain connection.
        s.tlsNamed = true;
    }

    if (find("USER")) {
        if (value.empty() || HasControl(value)) return fail(kBadUser);
        s.login = true;
        s.user = value;
    }
    if (find("SECRET")) {
        if (!s.login) return fail(kSecretNeedsUser);
        if (!ValidSecretSource(value)) return fail(kBadSecret);
        s.secretSource = CanonicalSecretSource(value);
    }
    if (find("AUTH")) {
        if (!s.login) return fail(kAuthNeedsUser);
        const std::string mechanism = bytes::UpperCase(value);
        bool known = false;
        for (const char* m : kMechanisms) known = known || mechanism == m;
        if (!known) return fail(kBadAuth);
        s.mechanism = mechanism;
    }

    // RFC 8314 3.3: port 465 is TLS from the first byte; a login without a
    // named mode gets TLS, never a plain connection.
    if (!s.tlsNamed) {
        // /PORT:465 alone gives Implicit. /USER without /TLS gives StartTls. Otherwise tls keeps
        // ConnectionSettings' initial value.
        if (port && *port == kImplicitTlsPort) {
            s.tls = TlsMode::Implicit;
        } else if (s.login) {
            s.tls = TlsMode::StartTls;
        }
    }
    if (port) {
        s.port = *port;
    } else {
        // /USER alone ends up as STARTTLS on 587. Implicit without a port uses 465.
        s.port = s.tls == TlsMode::StartTls ? kSubmissionPort : s.tls == TlsMode::Implicit ? kImplicitTlsPort : 25;
    }

    // Counts the trust switches given, so that at most one of them is allowed.
    int trustSwitches = 0;
    if (find("CACERT")) {
        if (value.empty()) return fail(kNoCaFile);
        // CaFileProblem's message is returned as it is; an empty one means the file is usable.
        const std::string problem = CaFileProblem(value);
        if (!problem.empty()) return fail(problem);
        s.caFile = value;
        ++trustSwitches;
    }
    if (find("PIN")) {
        std::optional<std::string> pin = NormalisePin(value);
        if (!pin) return fail(kBadPin);
        s.pinSha256 = *pin;
        ++trustSwitches;
    }
    if (find("INSECURE")) {
        s.insecure = true;
        ++trustSwitches;
    }
    if (trustSwitches > 1) return fail(kTrustConflict);
    // Checked after the TLS default is settled, so /USER:x /PIN:… passes because the login implied
    // STARTTLS.
    if (trustSwitches > 0 && s.tls == TlsMode::None) return fail(kTrustNeedsTls);

    if (find("HELO")) {
        // 255 characters is the length limit used for the HELO name.
        if (value.empty() || value.size() > 255 || HasControlOrSpace(value)) return fail(kBadHelo);
        s.heloName = value;
    }
    if (find("TIMEOUT")) {
        std::optional<int> ms = ParseTimeoutSeconds(value);
        if (!ms) return fail(kBadTimeout);
        s.timeoutMs = *ms;
    }
    // /VERBOSE takes no value; only whether it is present matters.
    s.verbose = find("VERBOSE");
    return r;
}

// An empty string means no problem, and an empty host also passes this check.
std::string ServerProblem(std::string_view host) { return HasControlOrSpace(host) ? kBadServer : ""; }

// Tells a value that is not number text at all (kBadPort) apart from number text that ParsePort
// refused or that falls outside 1 to 65535 (kPortRange), such as more digits than the parser
// takes.
std::optional<int> ReadPort(std::string_view value, std::string& problem) {
    const std::optional<std::int32_t> port = ParsePort(value);
    if (!port && !IsNumberText(value)) {
        problem = kBadPort;
        return std::nullopt;
    }
    if (!port || *port < 1 || *port > 65535) {
        problem = kPortRange;
        return std::nullopt;
    }
    return *port;
}

// The readability check runs first. Files that are not regular, are larger than the limit, or
// whose size cannot be read are accepted without reading their content.
std::string CaFileProblem(const std::string& path) {
    const std::string reason = UnreadableReason(path);
    if (!reason.empty()) return "The CACERT file \"" + path + "\" cannot be read: " + reason;
    std::error_code ignored;
    // A pipe could be read only once, by the check; a bundle is far smaller.
    constexpr std::uintmax_t kLargestChecked = 16u << 20;
    if (!std::filesystem::is_regular_file(path, ignored)) return {};
    const std::uintmax_t size = std::filesystem::file_size(path, ignored);
    if (ignored || size > kLargestChecked) return {};
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Keeps only what was actually read, in case the file shrank after its size was taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (HoldsPemCertificate(text)) return {};
    return "The CACERT file \"" + path +
           "\" holds no certificate: it must hold PEM certificates (\"-----BEGIN CERTIFICATE-----\"), eg the "
           "company's root CA exported as PEM";
}

// One line per connection switch, in the same order the switches are read.
std::vector<std::string> ConnectionUsageText() {
    return {
        "/TLS:mode - Optional. NONE, STARTTLS (port 587 by default) or IMPLICIT (port 465 by "
        "default). /PORT:465 alone means IMPLICIT",
        "/USER:name - Optional. Log in as name; implies /TLS:STARTTLS (IMPLICIT on port 465). A "
        "login without TLS needs /TLS:NONE",
        "/SECRET:source - Optional. Where the password or token is: env:NAME, file:PATH, "
        "cmd:COMMAND, store:NAME (the system's secret store) or tty. Default: KORVEX_SECRET, else a prompt",
        "/AUTH:mech - Optional. AUTO (default), PLAIN, LOGIN, CRAM-MD5, XOAUTH2 or OAUTHBEARER "
        "(the secret is the access token)",
        "/CACERT:file - Optional. Trust the certificates in this PEM file instead of the "
        "system's",
        "/PIN:sha256 - Optional. Trust exactly the server certificate with this SHA-256 "
        "fingerprint",
        "/INSECURE - Optional. Do not check the server's certificate at all (a warning is "
        "printed)",
        "/HELO:name - Optional. The name sent in HELO/EHLO instead of this computer's name",
        "/TIMEOUT:seconds - Optional. Limit for the connect and for every wait to read or write",
        "/VERBOSE - Optional. Show the SMTP dialogue and the TLS facts on standard error "
        "(logins redacted)",
    };
}

// Strips the colons from the fingerprint and lowers it to the form NormalisePin produces, so the
// suggested /PIN can be pasted as shown. Without a fingerprint, the placeholder "<sha256>" is
// used.
std::string HandshakeAdvice(TlsFailure kind, const TlsInfo& certificate, TlsMode mode) {
    std::string pin;
    for (char c : certificate.sha256) {
        if (c != ':') pin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string pinSwitch = "/PIN:" + (pin.empty() ? std::string("<sha256>") : pin);
    switch (kind) {
        case TlsFailure::HostMismatch:
            return "Check the name in /SMTP: (it must be one the certificate is valid for), or use "
                   "/CACERT:file or " +
                   pinSwitch + " for a private server (/INSECURE skips all checks).";
        case TlsFailure::Expired:
            return "The server's certificate is out of date" +
                   (certificate.notAfter.empty() ? std::string() : " (valid until " + certificate.notAfter + ")") +
                   ": its administrator must renew it. " + pinSwitch + " trusts exactly this certificate meanwhile.";
        case TlsFailure::SelfSigned:
            return "The server's certificate is self-signed. If it is the right one, trust exactly "
                   "it with " +
                   pinSwitch + " (its SHA-256).";
        case TlsFailure::UnknownIssuer:
            return "The certificate's issuer is not trusted here. For a company or private "
                   "authority, give its certificate with /CACERT:file.";
        case TlsFailure::PinMismatch:
            return "The server's certificate is not the one /PIN: names: check the fingerprint, "
                   "the server may have a new certificate.";
        case TlsFailure::NotTls:
            // Advice is given only when implicit TLS met a plain server. An empty string means no
            // advice line is printed.
            if (mode == TlsMode::Implicit) {
                return "The server answered in plain SMTP, not TLS: use /TLS:STARTTLS.";
            }
            return {};
        default:
            return {};
    }
}

// Only a non-implicit mode on port 465 gets this hint. Every other case returns an empty string.
std::string NoGreetingAdvice(TlsMode mode, int port) {
    if (mode != TlsMode::Implicit && port == kImplicitTlsPort) {
        return "The server sent no greeting: on port 465 it probably expects TLS at once: use "
               "/TLS:IMPLICIT.";
    }
    return {};
}

// Fixed text, the same whatever the mode or port.
std::string NoStartTlsAdvice() {
    return "The server does not offer STARTTLS here: use /TLS:IMPLICIT if it takes TLS on port "
           "465; only on a network you trust, /TLS:NONE.";
}

}  // namespace program
