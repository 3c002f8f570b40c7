/*
 * Thin wrappers that fix the bytes per line: 57 input bytes per base64 line and 45 per UU/XX line.
 */
#include "writer/encoders/EncodedLines.h"

#include "coders/TIdEncoderMIME.h"

namespace encodedlines {

std::size_t Base64LinesTo(const char* data, std::size_t size, char* out) {
    // Built once on first call and used only through a const method.
    static const TIdEncoderMIME encoder;
    return encoder.EncodeLinesTo(data, size, 57, out);
}

std::size_t LengthPrefixedLinesTo(const TIdEncoder00E& encoder, const char* data, std::size_t size, char* out) {
    return encoder.EncodeLengthLinesTo(data, size, 45, out);
}

}  // namespace encodedlines
