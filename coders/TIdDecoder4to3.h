#pragma once
// The 4-to-3 decoding behind base64: every four characters give three bytes.
#include <array>
#include <cstdint>

#include "coders/TIdDecoder.h"

class TIdDecoder4to3 : public TIdDecoder {
public:
    char FillChar() const { return fillChar_; }
    void SetFillChar(char c) { fillChar_ = c; }

    // Decodes groups of four characters from the start; a final group of fewer
    // than four is ignored. No character is skipped: one outside the alphabet
    // (CR, LF, space, ...) takes part with the value 255. Decoding stops after
    // the first group whose third (output shortened by 2) or fourth (by 1)
    // character is FillChar; the output is 3 * (length div 4) bytes less that.
    std::string DecodeText(std::string_view text) override;

protected:
    explicit TIdDecoder4to3(TIdBaseComponent* owner = nullptr);
    void SetCodingTable(std::string_view alphabet);

private:
    std::array<std::uint8_t, 256> decodeTable_{};
    char fillChar_ = '\0';
};
