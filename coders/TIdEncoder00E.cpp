/*
 * Builds UU/XX data lines. Each line is a length character from the alphabet followed by the
 * 3-to-4 digits of its bytes. The stream path reads through the base-class helpers, and the bulk
 * path reuses the base line loop with the alphabet as the length table.
 */
#include "coders/TIdEncoder00E.h"

#include <algorithm>

#include "platform/Exception.h"

void TIdEncoder00E::InstallAlphabet(std::string_view alphabet) {
    SetCodingTable(alphabet);
    // Character 0 is also the digit for zero, so a short group's padding reads as zero bits.
    SetFillChar(CodingTable()[0]);
}

std::string TIdEncoder00E::EncodeStreamBytes(TStream& source, std::int32_t maxBytes) {
    const std::size_t n = BytesToTake(source, maxBytes);
    if (n > 63) {
        // No length character exists for the run; the bytes count as consumed.
        source.Seek(static_cast<std::int64_t>(n), TSeekOrigin::soCurrent);
        throw ERangeError("Range check error");
    }
    // Worked size: n = 45 gives 1 + 4 * 15 = 61 characters.
    std::string out(1 + EncodedLength(n), '\0');
    out[0] = CodingTable()[n];
    ReadAndEncode(source, n, out.data() + 1);
    return out;
}

std::size_t TIdEncoder00E::EncodeLengthLinesTo(const void* input, std::size_t n, std::size_t bytesPerLine,
                                               char* out) const {
    if (bytesPerLine == 0 || bytesPerLine > 63) throw ERangeError("Range check error");
    // Passing the alphabet as the length table starts every line with CodingTable()[bytes in
    // line].
    return EncodeLines(input, n, bytesPerLine, out, CodingTable().data());
}
