// UU and XX data lines: every line that EncodeStreamBytes gives for a limit
// of 1 to 63 bytes decodes, with an independent decoder, to the bytes it
// took; the bulk line encoder writes the same lines.
#include <memory>
#include <string>
#include <vector>

#include "coders/TIdEncoderUUE.h"
#include "coders/TIdEncoderXXE.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/IndependentDecoders.h"
#include "platform/TMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The low bit picks the coder and the other seven bits pick the limit: mode 0x05 gives UU with
    // limit 1 + 2 % 63 = 3, and 0xFF gives UU with limit 1 + 127 % 63 = 2.
    uint8_t mode = in.Byte();
    bool uu = (mode & 1) != 0;
    int limit = 1 + (mode >> 1) % 63;
    std::string bytes = in.Rest();
    std::unique_ptr<TIdEncoder00E> enc;
    if (uu)
        enc = std::make_unique<TIdEncoderUUE>();
    else
        enc = std::make_unique<TIdEncoderXXE>();
    const std::string alphabet = uu ? fuzz::UuAlphabet() : fuzz::XxAlphabet();
    // The independent decoder below uses this alphabet, so the coder's table must match it first.
    fuzz::Check(enc->CodingTable() == alphabet, "alphabet differs from the published one");

    TMemoryStream stream(bytes);
    std::string joined;
    std::string streamLines;
    for (;;) {
        int64_t before = stream.Position();
        std::string line = enc->EncodeStreamBytes(stream, limit);
        // The count of bytes the call consumed is read from the stream position, not from the
        // line.
        int64_t taken = stream.Position() - before;
        auto part = fuzz::Decode3to4Line(line, alphabet);
        // Every line, the end line included, must decode to exactly as many bytes as it consumed.
        fuzz::Check(part.has_value() && part->size() == static_cast<size_t>(taken), "line does not decode", line);
        // A call that consumes nothing ends the data; without this break the loop would never
        // stop.
        if (taken == 0) {
            fuzz::Check(line.size() == 1 && line[0] == enc->FillChar(), "end line is not the fill character", line);
            break;
        }
        joined += *part;
        // The end line is not added, so the bulk output is compared with the data lines only, each
        // ending in CR LF.
        streamLines += line + "\r\n";
    }
    fuzz::Check(joined == bytes, "lines do not decode to the input");

    // The buffer is sized by LengthLinesOutputSize, and only the n bytes written are compared.
    std::vector<char> out(TIdEncoder00E::LengthLinesOutputSize(bytes.size(), limit));
    size_t n = enc->EncodeLengthLinesTo(bytes.data(), bytes.size(), limit, out.data());
    fuzz::Check(std::string(out.data(), n) == streamLines, "bulk lines differ from the stream lines");
    return 0;
}
