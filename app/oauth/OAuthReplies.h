#pragma once
// The JSON bodies of OAuth replies, read with nlohmann/json: the token
// reply (RFC 6749 5.1), the device authorization reply (RFC 8628 3.2) and
// the error reply (RFC 6749 5.2). Every value is checked before use; a
// parse failure throws EHttpError (Kind::Malformed) with a clause that names
// the field, never its value.
#include <optional>
#include <string>
#include <string_view>

// A successful token reply.
struct TokenReply {
    std::string accessToken;
    std::string tokenType;               // "Bearer" (any case), or "" when the server left it out
    std::optional<long long> expiresIn;  // seconds; nullopt when absent
    std::string refreshToken;            // "" when none came (no rotation)
    std::string scope;                   // "" when absent
};

// A device authorization reply.
struct DeviceAuthorizationReply {
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;          // verification_uri, or Google's verification_url
    std::string verificationUriComplete;  // "" when absent
    long long expiresIn = 0;              // seconds
    long long interval = 5;               // seconds between polls (5 when absent)
};

// An error reply.
struct ErrorReply {
    std::string error;        // as sent; the caller checks its characters before showing it
    std::string description;  // error_description, "" when absent
};

// Longest token or code accepted (Microsoft's access tokens pass 1,500
// characters; none comes near this).
constexpr std::size_t kMaxTokenBytes = 64 * 1024;

// Throws EHttpError for a body that is not a JSON object, a missing or empty
// access_token, a token_type other than Bearer, a value of the wrong type,
// a token with characters outside %x21-7E.
TokenReply ParseTokenReply(std::string_view body);
// Throws EHttpError like ParseTokenReply; also for a verification address
// that is not http(s).
DeviceAuthorizationReply ParseDeviceAuthorizationReply(std::string_view body);
// nullopt when the body is not a JSON object with a string "error".
std::optional<ErrorReply> ParseErrorReply(std::string_view body);
