#pragma once
// SHA-256 (FIPS 180-4), portable: PKCE's code challenge (RFC 7636) needs it
// on every platform, with or without a TLS library loaded.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sha256 {

using Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of data.
Digest Hash(std::string_view data);
// The digest as 64 lower-case hex digits.
std::string Hex(const Digest& digest);
// The digest as a byte string of 32 bytes.
std::string Bytes(const Digest& digest);

}  // namespace sha256
