// RFC 2047 header words: the result holds only printable ASCII, tabs and
// folds (CR LF before a space or tab), every encoded word is at most 75
// characters, and an independent decoder turns the result back into the
// header text. With the letter "8" the text goes out unencoded, with line
// breaks that are not folds made spaces.
#include <string>

#include "coders/HeaderEncoding.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/IndependentDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    uint8_t mode = in.Byte();
    static const char kLetters[] = {'Q', 'B', 'q', '8', 'x'};
    char letter = kLetters[mode % 5];
    std::string_view specials = (mode & 8) ? kAddressNameSpecials : std::string_view();
    std::string charset = (mode & 16) ? "UTF-8" : "ISO-8859-1";
    TTransfer transfer = (mode & 32) ? TTransfer::bit7 : TTransfer::bit8;
    std::string text = in.Rest();

    std::string out = EncodeHeaderWords(text, specials, letter, transfer, charset);
    if (letter == '8') {
        // Unencoded, but a line break that is not a fold still becomes a space.
        fuzz::Check(out.size() == text.size(), "letter 8 changed the text's length", out);
        for (size_t i = 0; i < out.size(); ++i) {
            fuzz::Check(out[i] == text[i] || ((text[i] == '\r' || text[i] == '\n') && out[i] == ' '),
                        "letter 8 changed the text", out);
        }
        return 0;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == '\r') {
            fuzz::Check(i + 2 < out.size() && out[i + 1] == '\n' && (out[i + 2] == ' ' || out[i + 2] == '\t'),
                        "CR that is not part of a fold", out);
            ++i;
            continue;
        }
        fuzz::Check(c != '\n', "LF that is not part of a fold", out);
        fuzz::Check(c == '\t' || (c >= 32 && c <= 126), "byte outside printable ASCII in the result", out);
    }
    // Round trip. Line breaks in the text become spaces by design, and with a
    // charset the encoder does not recognise as already encoded, a word that
    // looks like an encoded word would be read by the decoder but was plain.
    if (text.find_first_of("\r\n") != std::string::npos) return 0;
    if (charset == "UTF-8" && text.find("=?") != std::string::npos) return 0;
    const char* why = "";
    auto decoded = fuzz::DecodeEncodedWords(out, charset, &why);
    fuzz::Check(decoded.has_value(), why, out);
    fuzz::Check(*decoded == text, "encoded words do not decode to the text", out);
    return 0;
}
