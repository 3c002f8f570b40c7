#pragma once
// Quoted-printable of RFC 2045 section 6.7, line by line: every input line
// (ended by CR LF, CR or LF) becomes one or more output lines, each followed
// by CR LF. Printable US-ASCII passes through; "=", controls and bytes of
// 127 and above become "=XX"; a space or tab ending a line is escaped; long
// lines get soft breaks ("=" at the end) so no line exceeds 76 characters.
// No output line begins with ".", so the SMTP leading-dot rule never applies.
#include "coders/TIdEncoder.h"

class TIdEncoderQuotedPrintable : public TIdEncoder {
public:
    explicit TIdEncoderQuotedPrintable(TIdBaseComponent* owner = nullptr) : TIdEncoder(owner) {}

    // Encodes from the source's position to its end (maxBytes is ignored) and
    // leaves the source at its end. An empty source gives "".
    std::string EncodeStreamBytes(TStream& source, std::int32_t maxBytes) override;

    // Encodes one input line (without its line end) and appends the output
    // lines, each followed by CR LF, to out.
    static void EncodeLine(std::string_view line, std::string& out);
};
