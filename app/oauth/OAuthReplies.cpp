/*
 * Parses the JSON bodies an OAuth server returns into TokenReply, DeviceAuthorizationReply and
 * ErrorReply. Each body first passes a nesting-depth scan; nlohmann/json then parses it without
 * exceptions, and anything other than an object is refused. Small readers fetch one member each
 * and throw EHttpError of kind Malformed with a clause naming the member, never its value.
 * ParseErrorReply works differently: it never throws and returns nullopt for a body it cannot use.
 */
#include "app/oauth/OAuthReplies.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/oauth/HttpClient.h"

namespace {

using nlohmann::json;

// Deeper nesting than any OAuth reply has is refused before parsing, so no
// body can make the parser or the destructor recurse far.
constexpr int kMaxDepth = 16;

// Being [[noreturn]], it lets each reader end a failing branch without returning a value.
[[noreturn]] void Bad(const std::string& clause) { throw EHttpError(EHttpError::Kind::Malformed, clause); }

// Scans the raw text, counting '{' and '[' outside strings. A backslash skips the next character,
// so an escaped quote does not end the string. Example: 17 opening brackets in a row return true
// at the 17th, before any parsing.
bool NestedTooDeep(std::string_view body) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            if (c == '\\') ++i;
            if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return true;
        }
        if (c == '}' || c == ']') --depth;
    }
    return false;
}

std::optional<json> ParseObject(std::string_view body) {
    if (NestedTooDeep(body)) return std::nullopt;
    // With allow_exceptions set to false, a syntax error yields a discarded value instead of
    // throwing.
    json value = json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

json RequireObject(std::string_view body, const char* what) {
    std::optional<json> value = ParseObject(body);
    if (!value) Bad(std::string("sent a ") + what + " that is not a JSON object");
    return std::move(*value);
}

// A string member; "" when absent or null. Wrong types are refused.
std::string Text(const json& object, const char* name, const char* what) {
    const auto it = object.find(name);
    // A JSON null counts as absent, so {"refresh_token": null} reads as "".
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) Bad(std::string("sent a ") + what + " whose " + name + " is not a string");
    return it->get<std::string>();
}

// A count of seconds: a JSON number or a string of digits (some servers
// quote it). nullopt when absent; negative values count as 0.
std::optional<long long> Seconds(const json& object, const char* name, const char* what) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // Every count is capped at ten years in seconds, 315,360,000.
    constexpr long long kMax = 10LL * 365 * 24 * 3600;
    if (it->is_number_integer()) {
        // Unsigned values are capped before the cast, so one above the long long range cannot
        // wrap; 18446744073709551615 becomes 315360000.
        const long long v =
            it->is_number_unsigned()
                ? static_cast<long long>(std::min<unsigned long long>(it->get<unsigned long long>(), kMax))
                : it->get<long long>();
        return std::clamp(v, 0LL, kMax);
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // Negatives give 0, and fractions truncate: 3599.9 becomes 3599.
        if (!(v >= 0)) return 0;
        return v > static_cast<double>(kMax) ? kMax : static_cast<long long>(v);
    }
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        // At most 12 digits keeps the loop below 10^12, far from overflow. "3600" gives 3600,
        // while "-5", "3600s" or "" throws.
        if (s.empty() || s.size() > 12) Bad(std::string("sent a ") + what + " whose " + name + " is not a number");
        long long v = 0;
        for (const char c : s) {
            if (c < '0' || c > '9') Bad(std::string("sent a ") + what + " whose " + name + " is not a number");
            v = v * 10 + (c - '0');
        }
        return std::min(v, kMax);
    }
    // Booleans, arrays and objects end here.
    Bad(std::string("sent a ") + what + " whose " + name + " is not a number");
}

// Tokens and codes travel in form bodies and SASL strings: visible ASCII
// only, no spaces, bounded.
void CheckToken(const std::string& value, const char* name, const char* what) {
    // The length bound is checked first; the loop then refuses any byte outside 0x21-0x7E, such as
    // a space or a control character. An empty value passes.
    if (value.size() > kMaxTokenBytes) Bad(std::string("sent a ") + what + " whose " + name + " is too long");
    for (const char c : value) {
        if (c < 0x21 || c > 0x7e)
            Bad(std::string("sent a ") + what + " whose " + name + " holds characters that are not allowed");
    }
}

bool IsHttpAddress(const std::string& uri) {
    // Requires an http or https prefix, at most 2048 characters and no space or control character;
    // the host itself is not parsed.
    if (uri.rfind("https://", 0) != 0 && uri.rfind("http://", 0) != 0) return false;
    if (uri.size() > 2048) return false;
    for (const char c : uri) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

TokenReply ParseTokenReply(std::string_view body) {
    constexpr const char* what = "token reply";
    const json object = RequireObject(body, what);
    TokenReply reply;
    reply.accessToken = Text(object, "access_token", what);
    // Text returns "" for a member that is missing or null, so both are reported as a missing
    // access_token.
    if (reply.accessToken.empty()) Bad("sent a token reply without access_token");
    CheckToken(reply.accessToken, "access_token", what);
    reply.tokenType = Text(object, "token_type", what);
    // RFC 6749 7.1: the client must understand the type; SMTP takes bearer tokens only.
    if (!reply.tokenType.empty() && !IEquals(reply.tokenType, "Bearer"))
        Bad("sent a token of a type other than Bearer");
    reply.expiresIn = Seconds(object, "expires_in", what);
    reply.refreshToken = Text(object, "refresh_token", what);
    // An empty refresh token passes CheckToken and leaves refreshToken as "".
    CheckToken(reply.refreshToken, "refresh_token", what);
    reply.scope = Text(object, "scope", what);
    return reply;
}

DeviceAuthorizationReply ParseDeviceAuthorizationReply(std::string_view body) {
    constexpr const char* what = "device authorization reply";
    const json object = RequireObject(body, what);
    DeviceAuthorizationReply reply;
    reply.deviceCode = Text(object, "device_code", what);
    reply.userCode = Text(object, "user_code", what);
    if (reply.deviceCode.empty()) Bad("sent a device authorization reply without device_code");
    if (reply.userCode.empty()) Bad("sent a device authorization reply without user_code");
    CheckToken(reply.deviceCode, "device_code", what);
    // The user code is shown and typed: a short visible text.
    if (reply.userCode.size() > 64) Bad("sent a device authorization reply whose user_code is too long");
    CheckToken(reply.userCode, "user_code", what);
    reply.verificationUri = Text(object, "verification_uri", what);
    // Google's device endpoint has sent verification_url.
    if (reply.verificationUri.empty()) reply.verificationUri = Text(object, "verification_url", what);
    if (reply.verificationUri.empty()) Bad("sent a device authorization reply without verification_uri");
    if (!IsHttpAddress(reply.verificationUri))
        Bad("sent a device authorization reply whose verification_uri is not an http(s) address");
    reply.verificationUriComplete = Text(object, "verification_uri_complete", what);
    // An unusable complete address is dropped rather than refused, while the plain verification
    // address, already checked, remains.
    if (!reply.verificationUriComplete.empty() && !IsHttpAddress(reply.verificationUriComplete))
        reply.verificationUriComplete.clear();
    // RFC 8628 3.2: expires_in is required; a server without it gets 15 minutes.
    reply.expiresIn = Seconds(object, "expires_in", what).value_or(900);
    // A missing interval falls back to 5 seconds; a present one is clamped like any count, so 0
    // stays 0.
    reply.interval = Seconds(object, "interval", what).value_or(5);
    return reply;
}

std::optional<ErrorReply> ParseErrorReply(std::string_view body) {
    std::optional<json> object = ParseObject(body);
    if (!object) return std::nullopt;
    const auto error = object->find("error");
    // An error member that is missing or not a string means nullopt; a description of another type
    // is ignored rather than refused.
    if (error == object->end() || !error->is_string()) return std::nullopt;
    ErrorReply reply;
    reply.error = error->get<std::string>();
    const auto description = object->find("error_description");
    if (description != object->end() && description->is_string()) reply.description = description->get<std::string>();
    return reply;
}
