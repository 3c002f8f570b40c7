#pragma once
// Quoted-printable of RFC 2045 section 6.7, line by line: every input line
// (ended by CR LF, CR or LF) becomes one or more output lines, each followed
// by CR LF. Printable US-ASCII passes through; "=", controls and bytes of
// 127 and above become "=XX"; a space or tab ending a line is escaped; long
// lines get soft breaks ("=" at the end) so no line exceeds 76 characters.
// No output line begins with ".", so the SMTP leading-dot rule never applies.
#include <cstddef>
#include <string>
#include <string_view>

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

// The same encoding of input that arrives in pieces of any size, so a text
// of any length is encoded in bounded memory: the output for the pieces
// together equals EncodeStreamBytes of the whole input (a line end may be
// split between pieces; a line may be longer than any piece).
class QuotedPrintableStream {
public:
    // Encodes the next bytes of the input; output lines that are complete
    // are appended to out.
    void Add(std::string_view data, std::string& out);
    // Ends the input: a last line without a line end is encoded. The encoder
    // is then ready for a new input.
    void Finish(std::string& out);

    // Bytes of the current line that hold no line end (a CR or LF among them
    // is encoded as "=0D" / "=0A"), and the end of that line.
    void LineBytes(std::string_view bytes, std::string& out);
    void EndLine(std::string& out);

private:
    // A piece is at most 3 characters and a soft break happens once 75 are
    // buffered, so the buffer never holds more than 79 (77 + an escaped dot).
    char buf_[96];
    std::size_t len_ = 0;   // characters in buf_
    std::size_t b_ = 1;     // 1-based start of the last piece begun within 71 columns
    int held_ = -1;         // a space or tab that may turn out to end its line
    bool open_ = false;     // the current line has bytes
    bool afterCR_ = false;  // the last input byte was a CR (its LF may come next)
};
