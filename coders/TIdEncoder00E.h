#pragma once
// One UU/XX data line: a length character (the alphabet's digit for the
// number of bytes taken) followed by the 3-to-4 encoding of those bytes.
// No line end and no begin/end framing. Only the UU and XX variants are created.
#include "coders/TIdEncoder3to4.h"

class TIdEncoder00E : public TIdEncoder3to4 {
public:
    // Takes min(maxBytes, bytes left) bytes; the length character counts them.
    // More than 63 bytes have no length character: throws ERangeError after
    // the source has moved past them. Empty source: the length character alone.
    std::string EncodeStreamBytes(TStream& source, std::int32_t maxBytes) override;

    // --- Bulk entry points ---

    // Size of the output of EncodeLengthLinesTo.
    static constexpr std::size_t LengthLinesOutputSize(std::size_t n, std::size_t bytesPerLine = 45) {
        return (n / bytesPerLine) * (1 + EncodedLength(bytesPerLine) + 2) +
               (n % bytesPerLine ? 1 + EncodedLength(n % bytesPerLine) + 2 : 0);
    }
    // Encodes n bytes as data lines of bytesPerLine (1..63, default 45) input
    // bytes, the last one shorter, each followed by CR LF; returns the number of
    // characters written. Identical to calling EncodeStreamBytes with that limit
    // per line. Writes no "begin"/"end" framing and no closing fill line. Note:
    // in UU the length character of a 14-byte line is ".", which the SMTP
    // leading-dot rule must still double. Throws ERangeError for bytesPerLine
    // outside 1..63.
    std::size_t EncodeLengthLinesTo(const void* in, std::size_t n, std::size_t bytesPerLine, char* out) const;

protected:
    explicit TIdEncoder00E(TIdBaseComponent* owner = nullptr) : TIdEncoder3to4(owner) {}
    // Sets the alphabet and makes FillChar its character 0.
    void InstallAlphabet(std::string_view alphabet);
};
