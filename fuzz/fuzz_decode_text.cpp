// DecodeText accepts any text: 3 bytes per full group of four characters at
// most, never more, and no sanitizer report on any byte value.
#include <string>

#include "coders/TIdDecoderMIME.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TIdDecoderMIME dec;
    std::string out = dec.DecodeText(text);
    fuzz::Check(out.size() <= 3 * (text.size() / 4), "DecodeText returned more than 3 bytes per group", out);
    return 0;
}
