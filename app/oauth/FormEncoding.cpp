/*
 * Converts between a list of name/value pairs and form-encoded text. EncodeFields passes each name
 * and value through Encode and joins the pairs with "=" and "&". DecodeFields splits the text at
 * "&" and at the first "=" of each pair, and passes each side to Decode. One bad escape on either
 * side fails the whole parse. Find looks a name up in the decoded list.
 */
#include "app/oauth/FormEncoding.h"

namespace form {
namespace {

// Gives the value of one hex digit in either case, or -1 for any other character, which Decode
// treats as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A "%" needs two more characters. For "a%4" (size 3, i 1), i + 2 is 3, so the text is
            // refused rather than read past its end.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%2F" gives 2*16 + 15 = 47, and "%00" yields a NUL byte that is kept.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string Encode(std::string_view value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char c : value) {
        // As an unsigned byte, b >> 4 and b & 15 index kHex from 0 to 15, even for bytes of 0x80
        // and above.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
            b == '.' || b == '_') {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string EncodeFields(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += Encode(name);
        out += '=';
        out += Encode(value);
    }
    return out;
}

std::optional<Fields> DecodeFields(std::string_view text) {
    Fields fields;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing "&", are skipped.
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        auto name = Decode(pair.substr(0, eq));
        // A pair without "=" gets an empty value, so "flag" decodes to ("flag", "").
        auto value = Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

std::optional<std::string> Find(const Fields& fields, std::string_view name) {
    for (const auto& [n, v] : fields) {
        // Duplicates stay in the list, and the first one in order wins.
        if (n == name) return v;
    }
    return std::nullopt;
}

}  // namespace form
