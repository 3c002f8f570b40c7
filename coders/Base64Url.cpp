/*
 * Encodes bytes as unpadded base64url: each three input bytes form a 24-bit value that gives four
 * 6-bit indexes into the URL-safe alphabet, and one or two bytes left over give two or three
 * characters.
 */
#include "coders/Base64Url.h"

namespace base64url {

std::string Encode(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // (n * 4 + 2) / 3 is the exact output length; for example, 5 bytes give (20 + 2) / 3 = 7,
    // which is four characters for the full group and three for the two bytes left over.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte has 8 bits, so two characters (6 + 2 bits) carry it; two leftover
        // bytes have 16 bits and need three characters.
        const unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        if (rest == 2) out += kAlphabet[v >> 6 & 63];
    }
    return out;
}

}  // namespace base64url
