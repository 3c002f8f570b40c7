/*
 * Byte-wise string helpers that assume no encoding: trimming of bytes up to 32, ASCII-only case
 * mapping and comparison, 1-based search, and the command line's integer parsing. Each function
 * takes a string_view and returns a new std::string or a value; none keeps state between calls.
 */
#include "platform/ByteString.h"

#include <climits>

namespace bytes {

std::string Trim(std::string_view s) {
    // b moves forward and e moves back over trimmable bytes. The second loop stops at b, so an
    // all-blank input gives an empty string; for example " \tab\r\n" gives "ab".
    std::size_t b = 0, e = s.size();
    while (b < e && IsTrimmable(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsTrimmable(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string TrimLeft(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && IsTrimmable(static_cast<unsigned char>(s[b]))) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && IsTrimmable(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(0, e));
}

// Only a..z and A..Z shift by 32, so bytes above 127, such as the parts of a UTF-8 character, come
// back unchanged.
char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char LowCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpCase(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = LowCase(c);
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    // Strings of different lengths never match, so the byte loop runs only on equal sizes.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpCase(a[i]) != UpCase(b[i])) return false;
    return true;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

std::size_t Pos(std::string_view needle, std::string_view hay, std::size_t from) {
    // from is 1-based, like the result: Pos("b", "abcb", 3) searches from index 2 and returns 4. A
    // from of 0 or one past the end gives 0.
    if (needle.empty() || from == 0 || from > hay.size()) return 0;
    std::size_t r = hay.find(needle, from - 1);
    return r == std::string_view::npos ? 0 : r + 1;
}

std::optional<std::int32_t> TryStrToInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    // The sign comes before the prefix, so "-$10" parses but "$-10" does not.
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // An empty string, or a sign or prefix with no digit after it, is not a number.
    if (i >= s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        // The bound check after each digit keeps v small enough that the next v * base cannot
        // overflow long long.
        v = v * base + d;
        // Hexadecimal may name the full 32-bit pattern (as $FFFFFFFF = -1);
        // decimal must fit the signed range.
        if (v > (base == 16 ? 0xFFFFFFFFLL : 2147483648LL)) return std::nullopt;
    }
    if (base == 16) {
        auto u = static_cast<std::uint32_t>(v);
        auto r = static_cast<std::int32_t>(u);
        // A signed hexadecimal value negates the 32-bit pattern modulo 2^32: "-$1" gives
        // 0xFFFFFFFF, read as -1, and "-$FFFFFFFF" gives 1.
        return neg ? static_cast<std::int32_t>(0u - u) : r;
    }
    if (neg) v = -v;
    // The loop lets 2147483648 through only so that "-2147483648" fits; without a minus sign it is
    // rejected here.
    if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::string IntToStr(long long v) { return std::to_string(v); }

}  // namespace bytes
