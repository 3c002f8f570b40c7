#pragma once
// Turns a slice of content into whole encoded lines, each followed by CR LF,
// for the base64 and UU/XX message encoders, and writes them into a
// destination stream.
#include <cstddef>
#include <string>

#include "coders/TIdEncoder00E.h"
#include "platform/TStream.h"
#include "writer/encoders/MailDataStream.h"

namespace encodedlines {

// Size of the base64 lines of n bytes.
constexpr std::size_t Base64LinesSize(std::size_t n) { return TIdEncoder3to4::LinesOutputSize(n, 57); }
// Writes the base64 lines of data into out (Base64LinesSize(size) bytes):
// 57 bytes per 76-character line, the last line carrying the rest. A slice
// that is a multiple of 57 bytes ends exactly at a line end, so slices chain
// into the same lines as one pass. Returns the number of bytes written.
std::size_t Base64LinesTo(const char* data, std::size_t size, char* out);

// Size of the UU or XX data lines of n bytes.
constexpr std::size_t LengthPrefixedLinesSize(std::size_t n) { return TIdEncoder00E::LengthLinesOutputSize(n, 45); }
// Writes the UU or XX data lines of data (45 bytes per line) made by the
// given line encoder, which supplies the alphabet and the length character.
std::size_t LengthPrefixedLinesTo(const TIdEncoder00E& encoder, const char* data, std::size_t size, char* out);

// Writes lines that encode(char* out) produces (at most size bytes; it
// returns how many) into destination. When destination is a MailDataStream
// that can take lines directly, they are encoded straight into its send
// buffer; otherwise into scratch, which is then written. Only for lines that
// are mail data as they stand (see MailDataStream::CommitLines).
template <class Encode>
void WriteLines(TStream& destination, std::size_t size, std::string& scratch, Encode encode) {
    if (size == 0) return;
    if (auto* direct = dynamic_cast<MailDataStream*>(&destination)) {
        if (char* room = direct->LinesRoom(size)) {
            direct->CommitLines(encode(room));
            return;
        }
    }
    scratch.resize(size);
    scratch.resize(encode(scratch.data()));
    if (!scratch.empty()) destination.WriteBuffer(scratch.data(), scratch.size());
}

}  // namespace encodedlines
