/*
 * Builds Message-ID values from 16 random bytes and a domain, and checks dot-atom text. IsDotAtom
 * makes one pass, tracking whether the current dot-separated run holds a character yet.
 * NewMessageId hex-encodes the random bytes, high nibble first, and lower-cases the domain.
 */
#include "message/MessageId.h"

#include <cctype>

#include "platform/Random.h"

namespace {

constexpr std::size_t kRandomBytes = 16;  // 128 bits: no two alike in practice

bool IsAtext(char c) {
    // isalnum can accept letters above 127 in some locales, so the ASCII bound keeps the check to
    // plain ASCII.
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128) return true;
    static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
    return kSpecials.find(c) != std::string_view::npos;
}

}  // namespace

bool IsDotAtom(std::string_view text) {
    bool runOpen = false;  // the current run has at least one atext
    for (char c : text) {
        if (c == '.') {
            // A leading dot or a doubled dot fails here: "a..b" is rejected at its second dot.
            if (!runOpen) return false;
            runOpen = false;
        } else if (IsAtext(c)) {
            runOpen = true;
        } else {
            return false;
        }
    }
    // Empty text and a trailing dot both end with runOpen false and fail.
    return runOpen;
}

std::string NewMessageId(std::string_view domain) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string random = csprng::Bytes(kRandomBytes);
    std::string id = "<";
    for (unsigned char b : random) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    id += '@';
    for (char c : domain) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id + ">";
}
