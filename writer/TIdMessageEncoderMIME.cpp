/*
 * Base64-encodes a whole source stream into the destination as mail data lines, reading it in
 * fixed slices and encoding each slice's lines straight out; Create makes one of these encoders
 * for an owner.
 */
#include "writer/TIdMessageEncoderMIME.h"

#include <vector>

#include "writer/EncodedLines.h"
#include "writer/StreamSlices.h"

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderMIME::Create(TIdBaseComponent* owner) {
    return std::make_unique<TIdMessageEncoderMIME>(owner);
}

void TIdMessageEncoderMIME::EncodeToStream(TStream& source, TStream& destination) {
    // Encoding always starts from the source's beginning, whatever its position was before.
    source.SetPosition(0);
    std::vector<char> slice(streamslices::kBase64Slice);
    std::string scratch;
    for (;;) {
        std::size_t got = streamslices::ReadUpTo(source, slice.data(), slice.size());
        if (got == 0) break;
        // Base64 lines hold no CR, LF or ".", so they are mail data as they stand.
        encodedlines::WriteLines(destination, encodedlines::Base64LinesSize(got), scratch, [&](char* out) {
            return encodedlines::Base64LinesTo(slice.data(), got, out);
        });
        // A short read is taken as the end of the source, so no extra read is made.
        if (got < slice.size()) break;
    }
}
