#include "writer/encoders/TIdMessageEncoderUUEBase.h"

#include <memory>

#include "coders/TextUtils.h"
#include "platform/ByteString.h"
#include "writer/encoders/EncodedLines.h"
#include "writer/encoders/StreamSlices.h"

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

constexpr std::size_t kLineBytes = 45;

}  // namespace

void TIdMessageEncoderUUEBase::EncodeToStream(TStream& source, TStream& destination) {
    source.SetPosition(0);
    WriteTextToStream(destination,
                      "begin " + bytes::IntToStr(PermissionCode()) + " " + WithoutControlBytes(Filename()) + "\r\n");
    std::unique_ptr<TIdEncoder00E> lineEncoder = lineEncoderClass_();
    // Left uninitialised: a small file touches only the pages it fills.
    constexpr std::size_t kSlice = streamslices::kUUSlice;
    auto slice = std::make_unique_for_overwrite<char[]>(kSlice);
    std::string scratch;
    for (;;) {
        std::size_t got = streamslices::ReadUpTo(source, slice.get(), kSlice);
        if (got == 0) break;
        // Full lines begin with the length character of 45 ("M" in UU, "h"
        // in XX) and hold no CR or LF, so they are mail data as they stand.
        // A shorter last line can begin with "." (UU's length character for
        // 14 bytes), so it goes through the leading-dot rule.
        const std::size_t whole = got - got % kLineBytes;
        encodedlines::WriteLines(destination, encodedlines::LengthPrefixedLinesSize(whole), scratch, [&](char* out) {
            return encodedlines::LengthPrefixedLinesTo(*lineEncoder, slice.get(), whole, out);
        });
        if (whole < got) {
            const std::size_t rest = got - whole;
            scratch.resize(encodedlines::LengthPrefixedLinesSize(rest));
            scratch.resize(
                encodedlines::LengthPrefixedLinesTo(*lineEncoder, slice.get() + whole, rest, scratch.data()));
            WriteTextToStream(destination, scratch);
        }
        if (got < kSlice) break;
    }
    std::string tail(1, lineEncoder->FillChar());
    tail += "\r\nend\r\n";
    WriteTextToStream(destination, tail);
}
