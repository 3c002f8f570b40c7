// Shift_JIS to ISO-2022-JP conversion (RFC 1468) of header texts.
#include <cstdint>
#include <string>

#include "coders/HeaderEncoding.h"

namespace {

// Full-width JIS X 0208 codes of the half-width katakana 0xA1..0xDF.
constexpr std::uint16_t kKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565,
    0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531, 0x2533,
    0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564,
    0x2566, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

// Voiced form of a half-width katakana, or 0: U (to VU), KA..TO, HA..HO.
std::uint16_t VoicedKana(unsigned char c) {
    // The voiced form of U (0xB3) is not its table entry plus 1, so it has its own code.
    if (c == 0xB3) return 0x2574;
    // In the ranges KA..TO and HA..HO, the voiced form's code comes right after the plain form's
    // code. The index c - 0xA1 maps 0xA1 to kKana[0].
    if ((c >= 0xB6 && c <= 0xC4) || (c >= 0xCA && c <= 0xCE)) return static_cast<std::uint16_t>(kKana[c - 0xA1] + 1);
    return 0;
}

}  // namespace

std::string ConvertToJis(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 2 + 8);
    bool kanji = false;
    // kanji records whether the output is in two-byte mode. ESC $ B is written only when that mode
    // is entered, and an ASCII byte first switches back with ESC ( B.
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
            // At the end of the input, next is 0, which matches neither mark.
            const unsigned char next = i + 1 < n ? static_cast<unsigned char>(in[i + 1]) : 0;
            const std::uint16_t voiced = VoicedKana(c);
            // A kana followed by the voiced mark 0xDE becomes one full-width character, and both
            // bytes are consumed. After HA..HO, the mark 0xDF gives the semi-voiced form, two
            // above the plain code.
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
            // A trail byte below 0x40, equal to 0x7F or above 0xFC drops the pair, and both bytes
            // are consumed.
            if (c2 < 0x40 || c2 == 0x7F || c2 > 0xFC) continue;
            // Shift_JIS to JIS X 0208 row and cell.
            unsigned c1 = (c - (c <= 0x9F ? 0x71u : 0xB1u)) * 2 + 1;
            // Each lead byte covers two rows. For example, for 0x88 0x9F, c1 = (0x88 - 0x71) * 2 +
            // 1 = 0x2F; the trail drops to 0x9E, which is at least 0x9E, so the cell is 0x21 and
            // the row is 0x30, giving 0x3021.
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
            ++i;  // 0x80, 0xA0, 0xFD..0xFF
        }
    }
    // The output always ends in ASCII mode, so text that ends in two-byte mode is closed with ESC
    // ( B.
    if (kanji) out.append("\x1B(B");
    return out;
}
