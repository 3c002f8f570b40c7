/*
 * Makes PKCE values from fresh CSPRNG bytes in base64url: a 32-byte verifier, its SHA-256
 * challenge and a 16-byte state.
 */
#include "app/oauth/Pkce.h"

#include "coders/Base64Url.h"
#include "coders/Sha256.h"
#include "platform/Random.h"

namespace pkce {

std::string NewVerifier() { return base64url::Encode(csprng::Bytes(32)); }

std::string ChallengeS256(std::string_view verifier) {
    return base64url::Encode(sha256::Bytes(sha256::Hash(verifier)));
}

std::string NewState() { return base64url::Encode(csprng::Bytes(16)); }

}  // namespace pkce
