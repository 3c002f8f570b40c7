#include "writer/TIdMessageEncoderUUEBase.h"

#include <vector>

#include "coders/TextUtils.h"
#include "platform/ByteString.h"
#include "writer/EncodedLines.h"
#include "writer/StreamSlices.h"

namespace {

// A CR or LF in the name would end the "begin" line early and let the name
// write lines of its own into the message.
std::string WithoutControlBytes(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u != 127) out += c;
    }
    return out;
}

}  // namespace

void TIdMessageEncoderUUEBase::EncodeToStream(TStream& source, TStream& destination) {
    source.SetPosition(0);
    WriteTextToStream(destination, "begin " + bytes::IntToStr(PermissionCode()) + " " +
                                       WithoutControlBytes(Filename()) + "\r\n");
    std::unique_ptr<TIdEncoder00E> lineEncoder = lineEncoderClass_();
    std::vector<char> slice(streamslices::kUUSlice);
    std::string out;
    for (;;) {
        std::size_t got = streamslices::ReadUpTo(source, slice.data(), slice.size());
        if (got == 0) break;
        out.clear();
        encodedlines::AppendLengthPrefixedLines(*lineEncoder, slice.data(), got, out);
        WriteTextToStream(destination, out);
        if (got < slice.size()) break;
    }
    std::string tail(1, lineEncoder->FillChar());
    tail += "\r\nend\r\n";
    WriteTextToStream(destination, tail);
}
