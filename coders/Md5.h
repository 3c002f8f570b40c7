#pragma once
// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104), as CRAM-MD5 (RFC 2195) needs
// them. MD5 is broken for collisions; it is here only for that login.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace md5 {

using Digest = std::array<std::uint8_t, 16>;

// The MD5 digest of data.
Digest Hash(std::string_view data);
// HMAC-MD5 of message under key; keys longer than 64 bytes are hashed first.
Digest Hmac(std::string_view key, std::string_view message);
// The digest as 32 lower-case hex digits.
std::string Hex(const Digest& digest);

}  // namespace md5
