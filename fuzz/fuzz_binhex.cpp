// BinHex 4.0: the text that EncodeFile writes decodes, with an independent
// decoder (6-bit alphabet, run-length expansion, header and CRCs), to the
// file name (at most 63 bytes kept, "untitled" for none) and the data, with
// an empty resource fork; lines are at most 64 characters and end in CR LF.
#include <string>

#include "coders/TIdEncoderBinHex4.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/IndependentDecoders.h"
#include "platform/TMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::string name = in.Short(70);
    std::string bytes = in.Rest();
    TMemoryStream source(bytes);
    TMemoryStream dest;
    TIdEncoderBinHex4 enc;
    enc.EncodeFile(source, dest, name);
    const std::string& text = dest.DataString();
    for (size_t pos = 0; pos < text.size();) {
        size_t crlf = text.find("\r\n", pos);
        fuzz::Check(crlf != std::string::npos, "BinHex text does not end in CR LF", text.substr(pos));
        fuzz::Check(crlf - pos <= 64 || pos == 0, "BinHex line longer than 64", text.substr(pos, crlf - pos));
        fuzz::Check(text.substr(pos, crlf - pos).find_first_of("\r\n") == std::string::npos, "bare line end");
        pos = crlf + 2;
    }
    const char* why = "";
    auto file = fuzz::DecodeBinHex(text, &why);
    fuzz::Check(file.has_value(), why, text);
    std::string wantName = name.empty() ? "untitled" : name.substr(0, 63);
    fuzz::Check(file->name == wantName, "file name differs", file->name);
    fuzz::Check(file->data == bytes, "data fork differs");
    fuzz::Check(file->resource.empty(), "resource fork not empty");
    return 0;
}
