/*
 * Turns header texts into RFC 2047 encoded words and settles the charset and transfer mode they
 * are labelled with. EncodeHeaderWords scans the text word by word, each word with the white space
 * before it, and decides for each word whether it must be encoded. Each run of such words goes to
 * a RunWriter, which emits encoded words folded so that none passes 75 characters; plain words and
 * their white space go through AppendLineSafe. IsoDefaultsFor maps a locale to defaults, and
 * ChooseTextCharset replaces the charset for text that is valid UTF-8 or that holds high bytes and
 * has a legacy charset.
 */
#include "coders/HeaderEncoding.h"

#include <array>
#include <cstdint>

#include "coders/TIdEncoderMIME.h"
#include "platform/ByteString.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// Fold compares against this limit the length of the current encoded word, counted with its
// "=?charset?X?" opening and its closing "?=".
constexpr std::size_t kMaxEncodedWord = 75;  // RFC 2047 section 2

using ByteSet = std::array<bool, 256>;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends text that goes out unencoded. A CR LF followed by a space or tab is
// a header fold and stays; any other CR or LF would end the header line and
// let the text start a header of its own, so it becomes a space.
void AppendLineSafe(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The i + 2 < size test keeps text[i + 2] in range; a CR LF at the very end has nothing
        // after it, so both of its bytes become spaces.
        if (c == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            out.append("\r\n");
            // Skips the LF; the next iteration copies the space or tab that follows it.
            ++i;
        } else if (c == '\r' || c == '\n') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
}

// True when the text holds something a reader would decode as an encoded
// word of the charsets this system writes (ISO..., WINDOWS..., KOI8...), or
// a NUL byte.
bool HoldsEncodedWord(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) return true;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != '=' || s[i + 1] != '?') continue;
        std::size_t j = i + 2;
        bool known = false;
        // Only charset names that start with one of these prefixes count, in any case; for
        // example, "=?UTF-8?B?...?=" does not make this function return true.
        for (std::string_view prefix : {"ISO", "WINDOWS", "KOI8"}) {
            if (j + prefix.size() <= s.size() && bytes::SameText(s.substr(j, prefix.size()), prefix)) {
                j += prefix.size();
                known = true;
                break;
            }
        }
        if (!known) continue;
        while (j < s.size() && s[j] != '?' && !IsWhite(s[j])) ++j;  // rest of the charset name
        if (j >= s.size() || s[j] != '?') continue;
        // The encoding must be one character that is neither white space nor '?', followed by '?'.
        // In "=?ISO-8859-1?Q?caf=E9?=", j stops at the '?' before Q, and k starts at 'c'.
        if (j + 2 >= s.size() || IsWhite(s[j + 1]) || s[j + 1] == '?' || s[j + 2] != '?') continue;
        std::size_t k = j + 3;  // encoded text
        while (k + 1 < s.size() && !IsWhite(s[k]) && !(s[k] == '?' && s[k + 1] == '=')) ++k;
        if (k + 1 < s.size() && s[k] == '?' && s[k + 1] == '=') return true;
    }
    return false;
}

// Writes each run of words it is given as one or more encoded words in one charset and one
// encoding. out_ and quote_ are references, so the string and the byte set must outlive the
// writer.
class RunWriter {
public:
    RunWriter(std::string& out, char encoding, std::string_view charSet, const ByteSet& quote)
        : out_(out), quote_(quote), q_(encoding == 'Q' || encoding == 'q') {
        begin_.reserve(charSet.size() + 5);
        begin_.append("=?").append(charSet).append("?");
        begin_.push_back(encoding);
        begin_.append("?");
    }

    void Write(std::string_view run) {
        out_.append(begin_);
        // c starts as the length of an empty encoded word: its opening plus the two characters of
        // the closing "?=".
        std::size_t c = begin_.size() + 2;
        if (q_) {
            for (char ch : run) {
                const auto x = static_cast<unsigned char>(ch);
                char piece[3];
                std::size_t len = 1;
                // In Q encoding, a byte outside quote_ is copied as it is, a space becomes '_',
                // and any other byte becomes '=' and two upper-case hex digits; for example, 0xE9
                // gives "=E9".
                if (!quote_[x]) {
                    piece[0] = ch;
                } else if (ch == ' ') {
                    piece[0] = '_';
                } else {
                    piece[0] = '=';
                    piece[1] = kHex[x >> 4];
                    piece[2] = kHex[x & 15];
                    len = 3;
                }
                Fold(c, len);
                out_.append(piece, len);
                c += len;
            }
        } else {
            TIdEncoderMIME b64;
            // B encoding takes three bytes at a time, and the last group may hold one or two
            // bytes. Fold is checked before each four-character group, so a fold never splits a
            // group.
            for (std::size_t i = 0; i < run.size(); i += 3) {
                Fold(c, 4);
                char group[4];
                b64.EncodeGroupsTo(run.data() + i, std::min<std::size_t>(3, run.size() - i), group);
                out_.append(group, 4);
                c += 4;
            }
        }
        out_.append("?=");
    }

private:
    // When len more characters would push the word past 75, Fold closes the word, folds the line
    // and opens a new word with the same opening. With "=?UTF-8?B?", c starts at 12, so one word
    // holds 15 groups: 12 + 60 = 72, and a 16th group would reach 76.
    void Fold(std::size_t& c, std::size_t len) {
        if (c + len > kMaxEncodedWord) {
            out_.append("?=\r\n ").append(begin_);
            c = begin_.size() + 2;
        }
    }

    std::string& out_;
    const ByteSet& quote_;
    bool q_;
    std::string begin_;
};

}  // namespace

TIsoDefaults IsoDefaultsFor(const sysinfo::LocaleInfo& locale) {
    // The platform's rule: a UTF-8 code set wins over the language; the
    // language is the locale name before "_"; no locale (C/POSIX) takes the
    // row of every other language.
    if (sysinfo::IsUtf8Codeset(locale.codeset)) return {TTransfer::bit8, 'B', "UTF-8"};
    const std::string lang = bytes::LowerCase(locale.language);
    if (lang == "zh") {
        const std::string t = bytes::UpperCase(locale.territory);
        if (t == "CN" || t == "SG") return {TTransfer::bit8, 'B', "GB2312"};
        // Language and territory are compared after case folding; a zh territory other than CN or
        // SG, and no territory at all, give Big5.
        return {TTransfer::bit8, 'B', "Big5"};
    }
    if (lang == "ja") return {TTransfer::iso2022jp, 'B', "ISO-2022-JP"};
    if (lang == "ko") return {TTransfer::bit8, 'B', "csEUCKR"};
    if (lang == "ru") return {TTransfer::bit8, 'B', "KOI8-R"};
    if (lang == "uk") return {TTransfer::bit8, 'B', "windows-1251"};
    return {TTransfer::bit8, 'Q', "ISO-8859-1"};
}

TIsoDefaults SystemIsoDefaults() { return IsoDefaultsFor(sysinfo::SystemLocale()); }

std::string EncodeHeaderWords(std::string_view header, std::string_view specials, char encoding, TTransfer transfer,
                              std::string_view charSet, std::size_t longestPlainWord) {
    // The conversion runs before the scan, so both the scan and the encoding work on ISO-2022-JP
    // bytes. The escape byte 0x1B is below 32, so any word that holds kanji needs encoding.
    std::string s = transfer == TTransfer::iso2022jp ? ConvertToJis(header) : std::string(header);
    if (encoding == '8') {
        std::string out;
        out.reserve(s.size());
        AppendLineSafe(out, s);
        return out;
    }
    // needs holds the bytes that force a word into encoding: control bytes, 127 and above, and the
    // specials. quote adds '?', '=', '_' and space, which may stand in a plain word but must be
    // escaped inside a Q encoded word.
    ByteSet needs{};
    for (int b = 0; b < 32; ++b) needs[static_cast<std::size_t>(b)] = true;
    for (int b = 127; b < 256; ++b) needs[static_cast<std::size_t>(b)] = true;
    for (char c : specials) needs[static_cast<unsigned char>(c)] = true;
    ByteSet quote = needs;
    for (char c : {'?', '=', '_', ' '}) quote[static_cast<unsigned char>(c)] = true;
    // This runs after quote is copied. When the header looks like it holds an encoded word, every
    // word that contains '=' is encoded, and quote escapes that '=' in Q encoding.
    if (HoldsEncodedWord(header)) needs['='] = true;

    std::string out;
    out.reserve(s.size() + 16);
    RunWriter writer(out, encoding, charSet, quote);
    bool runOpen = false;
    std::size_t runStart = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    // Each word comes with the white space in front of it; trailing white
    // space forms a last, empty word.
    while (i < n) {
        const std::size_t wsStart = i;
        while (i < n && IsWhite(s[i])) ++i;
        const std::size_t wordStart = i;
        bool wordNeeds = false;
        while (i < n && !IsWhite(s[i])) {
            wordNeeds = wordNeeds || needs[static_cast<unsigned char>(s[i])];
            ++i;
        }
        // For example, with longestPlainWord 77, a plain 100-byte word is still encoded, so that
        // folds between its encoded words can break up the long line.
        if (longestPlainWord > 0 && i - wordStart > longestPlainWord) wordNeeds = true;
        if (wordNeeds) {
            if (!runOpen) {
                // When a run opens, the white space before its first word stays plain, outside the
                // encoded word.
                AppendLineSafe(out, std::string_view(s).substr(wsStart, wordStart - wsStart));
                runStart = wordStart;
                runOpen = true;
            }
        } else {
            if (runOpen) {
                // When a run closes, it ends just before this plain word's white space. White
                // space between words inside the run is encoded with them, so it survives
                // decoding.
                writer.Write(std::string_view(s).substr(runStart, wsStart - runStart));
                runOpen = false;
            }
            AppendLineSafe(out, std::string_view(s).substr(wsStart, i - wsStart));
        }
    }
    // A run still open at the end takes the rest of the text, including any trailing white space.
    if (runOpen) writer.Write(std::string_view(s).substr(runStart));
    return out;
}

// Decodes each multi-byte sequence and stops at the first invalid one. The lead bytes 0xC0, 0xC1
// and 0xF5..0xFF, and any stray continuation byte 0x80..0xBF, fall to the else branch. ASCII-only
// text, and empty text, give false.
bool IsNonAsciiUtf8(std::string_view text) {
    bool nonAscii = false;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        std::size_t length;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return nonAscii;
}

void ChooseTextCharset(std::string_view text, TTransfer& transfer, std::string& charSet,
                       std::string_view legacyCharSet) {
    bool highByte = false;
    // highByte records any byte of 128 or above, whether or not the text is valid UTF-8.
    for (char c : text) highByte = highByte || static_cast<unsigned char>(c) >= 128;
    ChooseTextCharset(highByte, IsNonAsciiUtf8(text), transfer, charSet, legacyCharSet);
}

void ChooseTextCharset(bool highByte, bool utf8, TTransfer& transfer, std::string& charSet,
                       std::string_view legacyCharSet) {
    if (highByte && utf8) {
        charSet = "UTF-8";
        // UTF-8 text must not go through the Shift_JIS conversion, so a Japanese default is
        // lowered to bit8.
        if (transfer == TTransfer::iso2022jp) transfer = TTransfer::bit8;
        return;
    }
    // ASCII-only text keeps the caller's charset and transfer. So does high-byte text that is not
    // UTF-8 when no legacy charset is given.
    if (legacyCharSet.empty() || !highByte) return;
    charSet = std::string(legacyCharSet);
    // SameText ignores case, so "iso-2022-jp" also selects the conversion.
    transfer = bytes::SameText(legacyCharSet, "ISO-2022-JP") ? TTransfer::iso2022jp : TTransfer::bit8;
}

std::string LegacyCharsetFor(std::string_view defaultCharSet) {
    if (sysinfo::IsUtf8Codeset(std::string(defaultCharSet))) return sysinfo::AnsiCharset();
    return std::string(defaultCharSet);
}
