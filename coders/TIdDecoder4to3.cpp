/*
 * Implements the table-driven 4-to-3 decoder. SetCodingTable maps each alphabet character to its
 * index. DecodeText turns each group of four table values into a 24-bit value split into three
 * bytes, and shortens the output at the first group that holds the fill character.
 */
#include "coders/TIdDecoder4to3.h"

TIdDecoder4to3::TIdDecoder4to3(TIdBaseComponent* owner) : TIdDecoder(owner) { decodeTable_.fill(255); }

void TIdDecoder4to3::SetCodingTable(std::string_view alphabet) {
    // Refilling with 255 first clears the entries of any earlier alphabet.
    decodeTable_.fill(255);
    // Only the codes 1 to 127 have entries; 0 and 128..255 stay 255.
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        const auto c = static_cast<unsigned char>(alphabet[i]);
        if (c >= 1 && c <= 127) decodeTable_[c] = static_cast<std::uint8_t>(i);
    }
}

std::string TIdDecoder4to3::DecodeText(std::string_view text) {
    const std::size_t groups = text.size() / 4;
    std::string out(3 * groups, '\0');
    std::size_t size = out.size();
    for (std::size_t g = 0; g < groups; ++g) {
        const char* c = text.data() + 4 * g;
        const std::uint32_t t0 = decodeTable_[static_cast<unsigned char>(c[0])];
        const std::uint32_t t1 = decodeTable_[static_cast<unsigned char>(c[1])];
        const std::uint32_t t2 = decodeTable_[static_cast<unsigned char>(c[2])];
        const std::uint32_t t3 = decodeTable_[static_cast<unsigned char>(c[3])];
        const std::uint32_t x = (t0 << 18) | (t1 << 12) | (t2 << 6) | t3;
        out[3 * g] = static_cast<char>((x >> 16) & 255);
        out[3 * g + 1] = static_cast<char>((x >> 8) & 255);
        out[3 * g + 2] = static_cast<char>(x & 255);
        // The three bytes are stored before this check. For example, "QQ==" gives one group of
        // three bytes, and size drops by 2, so one byte is returned.
        if (c[2] == fillChar_) {
            size -= 2;
            break;
        }
        if (c[3] == fillChar_) {
            size -= 1;
            break;
        }
    }
    out.resize(size);
    return out;
}
