#include "writer/TIdMessageEncoderMIME.h"

#include <vector>

#include "coders/TextUtils.h"
#include "writer/EncodedLines.h"
#include "writer/StreamSlices.h"

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderMIME::Create(TIdBaseComponent* owner) {
    return std::make_unique<TIdMessageEncoderMIME>(owner);
}

void TIdMessageEncoderMIME::EncodeToStream(TStream& source, TStream& destination) {
    source.SetPosition(0);
    std::vector<char> slice(streamslices::kBase64Slice);
    std::string out;
    for (;;) {
        std::size_t got = streamslices::ReadUpTo(source, slice.data(), slice.size());
        if (got == 0) break;
        out.clear();
        encodedlines::AppendBase64Lines(slice.data(), got, out);
        WriteTextToStream(destination, out);
        if (got < slice.size()) break;
    }
}
