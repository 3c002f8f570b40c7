#include "coders/HeaderEncoding.h"

#include <array>
#include <cstdint>

#include "coders/TIdEncoderMIME.h"
#include "message/TIdEMailAddressItem.h"
#include "message/TIdEMailAddressList.h"
#include "platform/ByteString.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kMaxEncodedWord = 75;  // RFC 2047 section 2

using ByteSet = std::array<bool, 256>;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends text that goes out unencoded. A CR LF followed by a space or tab is
// a header fold and stays; any other CR or LF would end the header line and
// let the text start a header of its own, so it becomes a space.
void AppendLineSafe(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            out.append("\r\n");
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
        if (j + 2 >= s.size() || IsWhite(s[j + 1]) || s[j + 1] == '?' || s[j + 2] != '?') continue;
        std::size_t k = j + 3;  // encoded text
        while (k + 1 < s.size() && !IsWhite(s[k]) && !(s[k] == '?' && s[k + 1] == '=')) ++k;
        if (k + 1 < s.size() && s[k] == '?' && s[k + 1] == '=') return true;
    }
    return false;
}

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
        std::size_t c = begin_.size() + 2;
        if (q_) {
            for (char ch : run) {
                const auto x = static_cast<unsigned char>(ch);
                char piece[3];
                std::size_t len = 1;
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
        return {TTransfer::bit8, 'B', "Big5"};
    }
    if (lang == "ja") return {TTransfer::iso2022jp, 'B', "ISO-2022-JP"};
    if (lang == "ko") return {TTransfer::bit8, 'B', "csEUCKR"};
    if (lang == "ru") return {TTransfer::bit8, 'B', "KOI8-R"};
    if (lang == "uk") return {TTransfer::bit8, 'B', "windows-1251"};
    return {TTransfer::bit8, 'Q', "ISO-8859-1"};
}

TIsoDefaults SystemIsoDefaults() { return IsoDefaultsFor(sysinfo::SystemLocale()); }

std::string EncodeHeaderWords(std::string_view header, std::string_view specials, char encoding,
                              TTransfer transfer, std::string_view charSet) {
    std::string s = transfer == TTransfer::iso2022jp ? ConvertToJis(header) : std::string(header);
    if (encoding == '8') {
        std::string out;
        out.reserve(s.size());
        AppendLineSafe(out, s);
        return out;
    }
    ByteSet needs{};
    for (int b = 0; b < 32; ++b) needs[static_cast<std::size_t>(b)] = true;
    for (int b = 127; b < 256; ++b) needs[static_cast<std::size_t>(b)] = true;
    for (char c : specials) needs[static_cast<unsigned char>(c)] = true;
    ByteSet quote = needs;
    for (char c : {'?', '=', '_', ' '}) quote[static_cast<unsigned char>(c)] = true;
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
        if (wordNeeds) {
            if (!runOpen) {
                AppendLineSafe(out, std::string_view(s).substr(wsStart, wordStart - wsStart));
                runStart = wordStart;
                runOpen = true;
            }
        } else {
            if (runOpen) {
                writer.Write(std::string_view(s).substr(runStart, wsStart - runStart));
                runOpen = false;
            }
            AppendLineSafe(out, std::string_view(s).substr(wsStart, i - wsStart));
        }
    }
    if (runOpen) writer.Write(std::string_view(s).substr(runStart));
    return out;
}

std::string RenderAddressItem(TIdEMailAddressItem& item, char encoding, TTransfer transfer,
                              std::string_view charSet, bool useAddressForName) {
    if (useAddressForName && item.Name().empty()) item.SetName(item.Address());
    // The address goes into a header line: a CR or LF in it would break the line.
    std::string address = item.Address();
    for (char& c : address)
        if (c == '\r' || c == '\n') c = ' ';
    const std::string& name = item.Name();
    if (name.empty()) return address;
    bool printable = true;
    for (char c : name) {
        const auto x = static_cast<unsigned char>(c);
        if (x < 32 || x > 126) {
            printable = false;
            break;
        }
    }
    std::string out;
    if (printable) {
        out.reserve(name.size() + address.size() + 6);
        out.push_back('"');
        for (char c : name) {
            if (c == '\\' || c == '"') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    } else {
        out = EncodeHeaderWords(name, kAddressNameSpecials, encoding, transfer, charSet);
    }
    out.append(" <").append(address).append(">");
    return out;
}

std::string RenderAddressList(TIdEMailAddressList& list, char encoding, TTransfer transfer,
                              bool useAddressForName, std::string_view charSet) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        if (i > 0) out.append(", ");
        out.append(RenderAddressItem(list[i], encoding, transfer, charSet, useAddressForName));
    }
    return out;
}

namespace {

// Full-width JIS X 0208 codes of the half-width katakana 0xA1..0xDF.
constexpr std::uint16_t kKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

// Voiced form of a half-width katakana, or 0: U (to VU), KA..TO, HA..HO.
std::uint16_t VoicedKana(unsigned char c) {
    if (c == 0xB3) return 0x2574;
    if ((c >= 0xB6 && c <= 0xC4) || (c >= 0xCA && c <= 0xCE)) return static_cast<std::uint16_t>(kKana[c - 0xA1] + 1);
    return 0;
}

}  // namespace

std::string ConvertToJis(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 2 + 8);
    bool kanji = false;
    auto enterKanji = [&] {
        if (!kanji) {
            out.append("\x1B$B");
            kanji = true;
        }
    };
    auto put = [&](std::uint16_t code) {
        enterKanji();
        out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
    };
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            if (kanji) {
                out.append("\x1B(B");
                kanji = false;
            }
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c >= 0xA1 && c <= 0xDF) {
            const unsigned char next = i + 1 < n ? static_cast<unsigned char>(in[i + 1]) : 0;
            const std::uint16_t voiced = VoicedKana(c);
            if (next == 0xDE && voiced != 0) {
                put(voiced);
                i += 2;
            } else if (next == 0xDF && c >= 0xCA && c <= 0xCE) {
                put(static_cast<std::uint16_t>(voiced + 1));
                i += 2;
            } else {
                put(kKana[c - 0xA1]);
                ++i;
            }
        } else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) {
            if (i + 1 >= n) break;  // a lead byte at the very end is dropped
            unsigned c2 = static_cast<unsigned char>(in[i + 1]);
            i += 2;
            if (c2 < 0x40 || c2 == 0x7F || c2 > 0xFC) continue;
            // Shift_JIS to JIS X 0208 row and cell.
            unsigned c1 = (c - (c <= 0x9F ? 0x71u : 0xB1u)) * 2 + 1;
            if (c2 > 0x7F) --c2;
            if (c2 >= 0x9E) {
                c2 -= 0x7D;
                ++c1;
            } else {
                c2 -= 0x1F;
            }
            put(static_cast<std::uint16_t>((c1 << 8) | c2));
        } else if (c >= 0xF0 && c <= 0xFC) {
            i += 2;  // user-defined area: the pair is dropped
        } else {
            ++i;     // 0x80, 0xA0, 0xFD..0xFF
        }
    }
    if (kanji) out.append("\x1B(B");
    return out;
}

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

void ChooseTextCharset(std::string_view text, TTransfer& transfer, std::string& charSet) {
    if (!IsNonAsciiUtf8(text)) return;
    charSet = "UTF-8";
    if (transfer == TTransfer::iso2022jp) transfer = TTransfer::bit8;
}
