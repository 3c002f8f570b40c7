#pragma once
// Loads of multi-byte values stored most significant byte first, read byte
// by byte so the result does not depend on the host's byte order (compilers
// turn the pattern into one load and, where needed, one byte swap).
#include <cstdint>

// The 8 bytes at p as a big-endian (network order) number.
inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
    return (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
           (std::uint64_t{p[3]} << 32) | (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
           (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
}
