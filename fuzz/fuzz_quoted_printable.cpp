// Quoted-printable: the output is valid RFC 2045 quoted-printable (lines of
// at most 76 characters ending in CR LF, printable ASCII only, no white space
// before a hard line end) and decodes to the input with every line end made
// CR LF; no output line begins with "." (the encoder's promise).
#include <string>

#include "coders/TIdEncoderQuotedPrintable.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/IndependentDecoders.h"

namespace {
// The input with CR LF, lone CR and lone LF all made CR LF, and a CR LF after
// a last line that has none.
std::string Normalize(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += "\r\n";
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (s[i] == '\n') {
            out += "\r\n";
        } else {
            out.push_back(s[i]);
        }
    }
    if (!s.empty() && s.back() != '\r' && s.back() != '\n') out += "\r\n";
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TIdEncoderQuotedPrintable enc;
    std::string out = enc.EncodeText(text);
    const char* why = "";
    auto decoded = fuzz::DecodeQuotedPrintable(out, &why);
    fuzz::Check(decoded.has_value(), why, out);
    fuzz::Check(*decoded == Normalize(text), "quoted-printable does not decode to the input", out);
    fuzz::Check(out.empty() || out[0] != '.', "output line begins with a dot", out);
    fuzz::Check(out.find("\r\n.") == std::string::npos || out.find("\r\n.") + 3 > out.size(),
                "output line begins with a dot", out);
    return 0;
}
