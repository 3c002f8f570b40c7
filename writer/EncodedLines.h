#pragma once
// Turns a slice of content into whole encoded lines, each followed by CR LF,
// for the base64 and UU/XX message encoders.
#include <cstddef>
#include <string>

class TIdEncoder00E;

namespace encodedlines {

// Appends the base64 lines of data: 57 bytes per 76-character line, the
// last line carrying the rest. A slice that is a multiple of 57 bytes ends
// exactly at a line end, so slices chain into the same lines as one pass.
void AppendBase64Lines(const char* data, std::size_t size, std::string& out);

// Appends the UU or XX data lines of data (45 bytes per line) made by the
// given line encoder, which supplies the alphabet and the length character.
void AppendLengthPrefixedLines(TIdEncoder00E& encoder, const char* data, std::size_t size,
                               std::string& out);

}  // namespace encodedlines
