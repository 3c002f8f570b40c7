#include "writer/encoders/TIdMessageEncoderMIME.h"

#include <memory>

#include "writer/encoders/EncodedLines.h"
#include "writer/encoders/StreamSlices.h"

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderMIME::Create(TIdBaseComponent* owner) {
    return std::make_unique<TIdMessageEncoderMIME>(owner);
}

void TIdMessageEncoderMIME::EncodeToStream(TStream& source, TStream& destination) {
    source.SetPosition(0);
    // Left uninitialised: a small file touches only the pages it fills.
    constexpr std::size_t kSlice = streamslices::kBase64Slice;
    auto slice = std::make_unique_for_overwrite<char[]>(kSlice);
    std::string scratch;
    for (;;) {
        std::size_t got = streamslices::ReadUpTo(source, slice.get(), kSlice);
        if (got == 0) break;
        // Base64 lines hold no CR, LF or ".", so they are mail data as they stand.
        encodedlines::WriteLines(destination, encodedlines::Base64LinesSize(got), scratch,
                                 [&](char* out) { return encodedlines::Base64LinesTo(slice.get(), got, out); });
        if (got < kSlice) break;
    }
}
