/*
 * Adapts the base64 and length-prefixed line encoders so that they append to a std::string. Each
 * function grows the string by the encoder's upper output size for the given line width, lets the
 * encoder write in place, then trims the string to the count it returns.
 */
#include "writer/EncodedLines.h"

#include "coders/TIdEncoder00E.h"
#include "coders/TIdEncoderMIME.h"

namespace encodedlines {

void AppendBase64Lines(const char* data, std::size_t size, std::string& out) {
    static const TIdEncoderMIME encoder;
    std::size_t at = out.size();
    out.resize(at + TIdEncoder3to4::LinesOutputSize(size, 57));
    std::size_t n = encoder.EncodeLinesTo(data, size, 57, out.data() + at);
    out.resize(at + n);
}

void AppendLengthPrefixedLines(TIdEncoder00E& encoder, const char* data, std::size_t size,
                               std::string& out) {
    std::size_t at = out.size();
    out.resize(at + TIdEncoder00E::LengthLinesOutputSize(size, 45));
    std::size_t n = encoder.EncodeLengthLinesTo(data, size, 45, out.data() + at);
    out.resize(at + n);
}

}  // namespace encodedlines
