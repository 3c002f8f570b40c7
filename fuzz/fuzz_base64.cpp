// Base64: every input encodes to canonical base64 that an independent decoder
// turns back into the input, by each of the three paths (whole text, 57-byte
// slices through EncodeStreamBytes, the bulk line encoder); DecodeText reads
// every encoding back.
#include <string>
#include <vector>

#include "coders/TIdDecoderMIME.h"
#include "coders/TIdEncoderMIME.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/IndependentDecoders.h"
#include "platform/TMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    int limit = 1 + in.Byte() % 64;  // slice size for the stream path
    std::string bytes = in.Rest();
    TIdEncoderMIME enc;

    std::string whole = enc.EncodeText(bytes);
    auto decoded = fuzz::DecodeBase64(whole);
    fuzz::Check(decoded.has_value(), "EncodeText is not canonical base64", whole);
    fuzz::Check(*decoded == bytes, "EncodeText does not decode to the input", whole);

    TIdDecoderMIME dec;
    fuzz::Check(dec.DecodeText(whole) == bytes, "DecodeText does not read EncodeText back", whole);

    // Slices through the stream interface: each slice decodes on its own.
    TMemoryStream stream(bytes);
    std::string joined;
    for (;;) {
        int64_t before = stream.Position();
        std::string piece = enc.EncodeStreamBytes(stream, limit);
        int64_t taken = stream.Position() - before;
        if (piece.empty()) {
            fuzz::Check(taken == 0 && before == static_cast<int64_t>(bytes.size()), "empty slice before the end");
            break;
        }
        fuzz::Check(taken == std::min<int64_t>(limit, static_cast<int64_t>(bytes.size()) - before),
                    "slice took the wrong number of bytes");
        auto part = fuzz::DecodeBase64(piece);
        fuzz::Check(part.has_value() && part->size() == static_cast<size_t>(taken), "slice is not canonical", piece);
        joined += *part;
    }
    fuzz::Check(joined == bytes, "slices do not decode to the input");

    // The bulk line encoder: lines of 57 bytes are the RFC 2045 body layout.
    std::vector<char> out(TIdEncoder3to4::LinesOutputSize(bytes.size(), 57));
    size_t n = enc.EncodeLinesTo(bytes.data(), bytes.size(), 57, out.data());
    fuzz::Check(n == out.size(), "EncodeLinesTo wrote another size than it announced");
    std::string lines(out.data(), n);
    std::string body;
    size_t pos = 0;
    while (pos < lines.size()) {
        size_t crlf = lines.find("\r\n", pos);
        fuzz::Check(crlf != std::string::npos, "line without CR LF", lines);
        std::string line = lines.substr(pos, crlf - pos);
        fuzz::Check(line.size() <= 76, "base64 line longer than 76", line);
        fuzz::Check(crlf + 2 == lines.size() || line.size() == 76, "short line before the last", line);
        auto part = fuzz::DecodeBase64(line);
        fuzz::Check(part.has_value(), "bulk line is not canonical", line);
        body += *part;
        pos = crlf + 2;
    }
    fuzz::Check(body == bytes, "bulk lines do not decode to the input");
    return 0;
}
