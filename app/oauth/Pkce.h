#pragma once
// Proof Key for Code Exchange (RFC 7636) with the S256 method, and the
// random state value that ties the browser's answer to its request.
#include <string>
#include <string_view>

namespace pkce {

// A fresh code verifier: 32 bytes from the system's CSPRNG in base64url,
// 43 characters of [A-Za-z0-9-_] (RFC 7636 4.1 recommends exactly this).
std::string NewVerifier();
// BASE64URL(SHA256(ASCII(verifier))) without padding (RFC 7636 4.2).
std::string ChallengeS256(std::string_view verifier);
// A fresh state value: 16 bytes from the CSPRNG in base64url.
std::string NewState();

}  // namespace pkce
