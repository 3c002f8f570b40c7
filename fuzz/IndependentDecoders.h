#pragma once
// Decoders written from the published formats (RFC 2045 base64 and
// quoted-printable, the historic uuencode/xxencode line layout, RFC 2047
// encoded words, BinHex 4.0 as RFC 1741 describes it). They share no code
// with the encoders under test, so a round trip through both checks the
// encoders against the formats rather than against themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // encoders here write upper-case hex only
}

// Strict base64: alphabet characters only, length a multiple of 4, "=" only
// as the last one or two characters.
inline std::optional<std::string> DecodeBase64(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            size_t pos = kAlphabet.find(c);
            if (pos == std::string_view::npos) return std::nullopt;
            v[k] = static_cast<int>(pos);
        }
        uint32_t x = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<char>(x >> 16));
        if (pad < 2) out.push_back(static_cast<char>((x >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(x & 0xFF));
        // Bits below the last byte must be zero in a canonical encoding.
        if (pad == 1 && (x & 0xFF) != 0) return std::nullopt;
        if (pad == 2 && (x & 0xFFFF) != 0) return std::nullopt;
    }
    return out;
}

// One uuencoded or xxencoded line (no line end): a length character, then
// 4 characters per 3 bytes over the 64-character alphabet.
inline std::optional<std::string> Decode3to4Line(std::string_view line, std::string_view alphabet) {
    if (line.empty()) return std::nullopt;
    size_t n = alphabet.find(line[0]);
    if (n == std::string_view::npos) return std::nullopt;
    size_t groups = (n + 2) / 3;
    if (line.size() != 1 + 4 * groups) return std::nullopt;
    std::string out;
    for (size_t g = 0; g < groups; ++g) {
        uint32_t x = 0;
        for (int k = 0; k < 4; ++k) {
            size_t v = alphabet.find(line[1 + 4 * g + k]);
            if (v == std::string_view::npos) return std::nullopt;
            x = (x << 6) | static_cast<uint32_t>(v);
        }
        out.push_back(static_cast<char>(x >> 16));
        out.push_back(static_cast<char>((x >> 8) & 0xFF));
        out.push_back(static_cast<char>(x & 0xFF));
    }
    out.resize(n);
    return out;
}

inline std::string UuAlphabet() {
    std::string a = "`";
    for (int c = 33; c <= 95; ++c) a.push_back(static_cast<char>(c));
    return a;
}
inline std::string XxAlphabet() { return "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; }

// Quoted-printable as RFC 2045 section 6.7 defines it, for text whose lines
// end in CR LF. Checks the encoder's own guarantees on the way: no line over
// 76 characters, only printable ASCII, tab and space, no bare CR or LF, no
// white space before a line end. Returns the decoded text, each hard line end
// as CR LF, or nullopt with a reason in *why.
inline std::optional<std::string> DecodeQuotedPrintable(std::string_view text, const char** why) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t crlf = text.find("\r\n", i);
        if (crlf == std::string_view::npos) {
            *why = "text does not end in CR LF";
            return std::nullopt;
        }
        std::string_view line = text.substr(i, crlf - i);
        i = crlf + 2;
        if (line.size() > 76) {
            *why = "line longer than 76";
            return std::nullopt;
        }
        bool soft = !line.empty() && line.back() == '=';
        if (soft) {
            line.remove_suffix(1);  // white space may stand before a soft break
        } else if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            *why = "white space before a hard line end";
            return std::nullopt;
        }
        for (size_t k = 0; k < line.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(line[k]);
            if (c == '=') {
                if (k + 2 >= line.size()) {
                    *why = "cut escape";
                    return std::nullopt;
                }
                int hi = HexValue(line[k + 1]);
                int lo = HexValue(line[k + 2]);
                if (hi < 0 || lo < 0) {
                    *why = "bad escape";
                    return std::nullopt;
                }
                out.push_back(static_cast<char>(hi * 16 + lo));
                k += 2;
            } else if (c == '\t' || (c >= 32 && c <= 126)) {
                out.push_back(static_cast<char>(c));
            } else {
                *why = "raw byte outside printable ASCII";
                return std::nullopt;
            }
        }
        if (!soft) out += "\r\n";
    }
    return out;
}

// RFC 2047 decoding of a header value in which encoded words use `charset`.
// White space between two adjacent encoded words is dropped (section 6.2).
// Q: "_" is a space, "=XX" a byte. Returns nullopt for a malformed word
// that carries our charset marker.
inline std::optional<std::string> DecodeEncodedWords(std::string_view text, std::string_view charset,
                                                     const char** why) {
    auto isWs = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string out;
    bool lastWasEncoded = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && isWs(text[j])) ++j;
        std::string ws(text.substr(i, j - i));
        size_t k = j;
        while (k < text.size() && !isWs(text[k])) ++k;
        std::string_view word = text.substr(j, k - j);
        i = k;
        std::string prefix = "=?" + std::string(charset) + "?";
        bool encoded = word.size() >= prefix.size() + 4 && word.substr(0, prefix.size()) == prefix &&
                       word[prefix.size() + 1] == '?' && word.substr(word.size() - 2) == "?=";
        if (!encoded) {
            out += ws;
            out += word;
            lastWasEncoded = false;
            continue;
        }
        char letter = word[prefix.size()];
        std::string_view payload = word.substr(prefix.size() + 2, word.size() - prefix.size() - 4);
        std::string bytes;
        if (letter == 'Q' || letter == 'q') {
            for (size_t m = 0; m < payload.size(); ++m) {
                char c = payload[m];
                if (c == '_') {
                    bytes.push_back(' ');
                } else if (c == '=') {
                    if (m + 2 >= payload.size()) {
                        *why = "cut Q escape";
                        return std::nullopt;
                    }
                    int hi = HexValue(payload[m + 1]);
                    int lo = HexValue(payload[m + 2]);
                    if (hi < 0 || lo < 0) {
                        *why = "bad Q escape";
                        return std::nullopt;
                    }
                    bytes.push_back(static_cast<char>(hi * 16 + lo));
                    m += 2;
                } else if (c == '?' || static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) {
                    *why = "raw byte in a Q word";
                    return std::nullopt;
                } else {
                    bytes.push_back(c);
                }
            }
        } else {
            auto b = DecodeBase64(payload);
            if (!b) {
                *why = "bad base64 in a B word";
                return std::nullopt;
            }
            bytes = *b;
        }
        if (word.size() > 75) {
            *why = "encoded word longer than 75";
            return std::nullopt;
        }
        if (!lastWasEncoded) out += ws;
        out += bytes;
        lastWasEncoded = true;
    }
    return out;
}

// CRC-16/XMODEM (polynomial 0x1021, initial 0, MSB first), as BinHex uses.
inline uint16_t Crc16Xmodem(std::string_view data, uint16_t crc = 0) {
    for (unsigned char b : data) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

struct BinHexFile {
    std::string name;
    std::string data;
    std::string resource;
};

// Decodes BinHex 4.0 text: the comment line, then the 6-bit text between two
// ":" (line breaks ignored), run-length expansion, header, forks and CRCs.
inline std::optional<BinHexFile> DecodeBinHex(std::string_view text, const char** why) {
    static constexpr std::string_view kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    static constexpr std::string_view kComment = "(This file must be converted with BinHex 4.0)";
    size_t c = text.find(kComment);
    if (c != 0) {
        *why = "no comment line at the start";
        return std::nullopt;
    }
    size_t open = text.find(':', kComment.size());
    if (open == std::string_view::npos) {
        *why = "no opening colon";
        return std::nullopt;
    }
    size_t close = text.find(':', open + 1);
    if (close == std::string_view::npos) {
        *why = "no closing colon";
        return std::nullopt;
    }
    // Six-bit decoding.
    std::string packed;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = open + 1; i < close; ++i) {
        char ch = text[i];
        if (ch == '\r' || ch == '\n') continue;
        size_t v = kAlphabet.find(ch);
        if (v == std::string_view::npos) {
            *why = "character outside the BinHex alphabet";
            return std::nullopt;
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            packed.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Run-length expansion: c 0x90 n repeats c n times in all; 0x90 0x00 is 0x90.
    std::string raw;
    char last = 0;
    for (size_t i = 0; i < packed.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(packed[i]);
        if (b != 0x90) {
            raw.push_back(static_cast<char>(b));
            last = static_cast<char>(b);
            continue;
        }
        if (i + 1 >= packed.size()) {
            *why = "0x90 at the end";
            return std::nullopt;
        }
        unsigned char n = static_cast<unsigned char>(packed[++i]);
        if (n == 0) {
            raw.push_back(static_cast<char>(0x90));
            last = static_cast<char>(0x90);
        } else {
            if (raw.empty() || n < 2) {
                *why = "bad run";
                return std::nullopt;
            }
            raw.append(n - 1u, last);
        }
    }
    auto be = [&](size_t pos, int len) {
        uint32_t v = 0;
        for (int k = 0; k < len; ++k) v = (v << 8) | static_cast<unsigned char>(raw[pos + k]);
        return v;
    };
    if (raw.empty()) {
        *why = "empty stream";
        return std::nullopt;
    }
    size_t nameLen = static_cast<unsigned char>(raw[0]);
    size_t hdrLen = 1 + nameLen + 1 + 4 + 4 + 2 + 4 + 4;
    if (nameLen < 1 || nameLen > 63) {
        *why = "name length outside 1..63";
        return std::nullopt;
    }
    if (raw.size() < hdrLen + 2) {
        *why = "short header";
        return std::nullopt;
    }
    BinHexFile f;
    f.name.assign(raw, 1, nameLen);
    if (raw[1 + nameLen] != 0) {
        *why = "version not 0";
        return std::nullopt;
    }
    uint32_t dlen = be(hdrLen - 8, 4);
    uint32_t rlen = be(hdrLen - 4, 4);
    if (Crc16Xmodem(std::string_view(raw).substr(0, hdrLen)) != be(hdrLen, 2)) {
        *why = "header CRC";
        return std::nullopt;
    }
    size_t pos = hdrLen + 2;
    if (raw.size() < pos + dlen + 2) {
        *why = "short data fork";
        return std::nullopt;
    }
    f.data.assign(raw, pos, dlen);
    if (Crc16Xmodem(f.data) != be(pos + dlen, 2)) {
        *why = "data CRC";
        return std::nullopt;
    }
    pos += dlen + 2;
    if (raw.size() < pos + rlen + 2) {
        *why = "short resource fork";
        return std::nullopt;
    }
    f.resource.assign(raw, pos, rlen);
    if (Crc16Xmodem(f.resource) != be(pos + rlen, 2)) {
        *why = "resource CRC";
        return std::nullopt;
    }
    pos += rlen + 2;
    if (pos != raw.size()) {
        *why = "bytes after the resource fork CRC";
        return std::nullopt;
    }
    return f;
}

}  // namespace fuzz
