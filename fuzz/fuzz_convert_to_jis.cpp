// Shift_JIS to ISO-2022-JP: the result is 7-bit, every switch to JIS X 0208
// (ESC $ B) is closed by a switch back to ASCII (ESC ( B) before the end, the
// double-byte stretches have an even number of bytes in 0x21..0x7E, and
// ASCII text passes unchanged.
#include <string>

#include "coders/HeaderEncoding.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string out = ConvertToJis(text);
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii && text.find('\x1b') == std::string::npos) {
        fuzz::Check(out == text, "ASCII text changed", out);
        return 0;
    }
    if (text.find('\x1b') != std::string::npos) return 0;  // escapes in the input confuse the mode check
    bool doubleByte = false;
    size_t run = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        fuzz::Check(c < 0x80, "8-bit byte in ISO-2022-JP", out);
        if (c == 0x1b) {
            fuzz::Check(i + 2 < out.size(), "cut escape sequence", out);
            std::string seq = out.substr(i + 1, 2);
            if (seq == "$B") {
                fuzz::Check(!doubleByte, "ESC $ B while in JIS X 0208 already", out);
                doubleByte = true;
                run = 0;
            } else {
                fuzz::Check(seq == "(B", "unknown escape sequence", out);
                fuzz::Check(doubleByte, "ESC ( B while in ASCII already", out);
                fuzz::Check(run % 2 == 0, "odd number of bytes in a double-byte stretch", out);
                doubleByte = false;
            }
            i += 2;
            continue;
        }
        if (doubleByte) {
            fuzz::Check(c >= 0x21 && c <= 0x7e, "JIS X 0208 byte outside 0x21..0x7E", out);
            ++run;
        }
    }
    fuzz::Check(!doubleByte, "result ends in JIS X 0208 mode", out);
    return 0;
}
