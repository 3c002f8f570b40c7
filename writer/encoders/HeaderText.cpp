/*
 * Cleans header text that comes from outside the writer. Line breaks become folds and blank pieces
 * vanish, and quoted values lose control bytes and gain escapes. Non-ASCII parameter values become
 * encoded words or RFC 2231 percent-encoded lines. FoldHeaderLine builds on FoldLineBreaks; the
 * other functions stand alone.
 */
#include "writer/encoders/HeaderText.h"

#include <algorithm>

#include "coders/TIdEncoderMIME.h"
#include "platform/ByteString.h"

namespace headertext {

namespace {
// Bytes 0 to 32, space included, count as blank; an empty view is blank too.
bool OnlyBlankOrControl(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > 32) return false;
    return true;
}
}  // namespace

std::string FoldLineBreaks(std::string_view text) {
    if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t start = 0;
    bool first = true;
    // The <= lets a trailing break still yield a final empty piece, and next = size + 1 ends the
    // loop after the last piece; "a\r\nb" gives pieces "a" and "b" and output "a\r\n b".
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        std::size_t next;
        if (end == std::string_view::npos) {
            end = text.size();
            next = text.size() + 1;
        } else {
            next = end + 1;
            // Only CR followed by LF is one break; a lone CR or LF, or LF then CR, counts as two
            // breaks with an empty piece between, which is dropped.
            if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
        }
        std::string_view piece = text.substr(start, end - start);
        if (first) {
            out.append(piece);
            first = false;
        } else if (!OnlyBlankOrControl(piece)) {
            out += "\r\n";
            // A piece that already starts with a space or tab forms a valid fold by itself.
            if (piece.front() != ' ' && piece.front() != '\t') out += ' ';
            out.append(piece);
        }
        start = next;
    }
    return out;
}

std::string FoldHeaderLine(std::string_view line) {
    std::string folded = FoldLineBreaks(line);
    const std::size_t end = folded.find("\r\n");
    // When folded has no break, end is npos and the whole text is tested; a blank single line then
    // gives an empty result.
    if (!OnlyBlankOrControl(std::string_view(folded).substr(0, end))) return folded;
    // The pieces after the first are never blank (FoldLineBreaks drops
    // those), so what follows the first line break is kept as it is.
    return end == std::string::npos ? std::string() : folded.substr(end + 2);
}

std::string QuotedParameterValue(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string BareName(std::string_view path) {
    std::size_t at = path.find_last_of("/\\:");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string EncodedWordsParameter(std::string_view text, std::string_view charset) {
    const std::string prefix = "=?" + std::string(charset) + "?B?";
    // Base64 text of a word: 4 characters per 3 bytes.
    const std::size_t room = 75 - prefix.size() - 2;
    const std::size_t maxBytes = room / 4 * 3;
    const bool utf8 = bytes::SameText(charset, "UTF-8");
    TIdEncoderMIME encoder;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = std::min(text.size(), i + maxBytes);
        // Back off to the start of a character (never past the first byte).
        if (utf8)
            while (end < text.size() && end > i + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += ' ';
        out += prefix + encoder.EncodeText(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::vector<std::string> ExtendedParameterLines(std::string_view attribute, std::string_view text,
                                                std::string_view charset) {
    constexpr std::string_view kAttrChar = "!#$&+-.^_`|~";
    constexpr std::size_t kPiece = 60;
    static const char kHex[] = "0123456789ABCDEF";
    // Starts with one empty piece, so empty text still gives one line with an empty value.
    std::vector<std::string> pieces(1);
    for (char c : text) {
        const auto x = static_cast<unsigned char>(c);
        std::string one;
        if ((x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9') ||
            kAttrChar.find(c) != std::string_view::npos) {
            one = c;
        } else {
            one = {'%', kHex[x >> 4], kHex[x & 15]};
        }
        // A %XX triple is never split across pieces, and each piece stays at most 60 characters.
        if (pieces.back().size() + one.size() > kPiece) pieces.emplace_back();
        pieces.back() += one;
    }
    const std::string name(attribute);
    const std::string lead = std::string(charset) + "''";
    std::vector<std::string> lines;
    // One piece uses the plain attribute*= form; otherwise only piece 0 carries the charset lead,
    // so 130 letters become pieces of 60, 60 and 10 on lines name*0*=, name*1*= and name*2*=.
    if (pieces.size() == 1) {
        lines.push_back(name + "*=" + lead + pieces[0]);
        return lines;
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        std::string line = name + "*" + std::to_string(k) + "*=" + (k == 0 ? lead : "") + pieces[k];
        if (k + 1 < pieces.size()) line += ';';
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace headertext
