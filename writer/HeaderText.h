#pragma once
// Guards for header text that comes from outside the writer (subjects,
// names, addresses, file names, part settings): such text must not be able
// to end a header line early and add header lines of its own.
#include <string>
#include <string_view>

namespace headertext {

// Turns every line break inside a header value or line (CR LF, a bare CR or
// a bare LF) into a fold (RFC 5322 section 2.2.3): CR LF followed by white
// space, so what follows stays part of the same header. A break that is
// already followed by a space or tab keeps that character; pieces that hold
// nothing but white space or control bytes are dropped, so no empty line
// can end the header block. Text without CR or LF comes back unchanged.
std::string FoldLineBreaks(std::string_view text);

// A whole header line (a line of RawHeaders or ExtraHeaders, or one that the
// writer built) as it may go into a header block: FoldLineBreaks, and a first
// piece that holds nothing but white space or control bytes is left out. An
// empty line would end the header block there and turn the header lines
// after it into body text; a line of white space alone is taken as that end
// by some readers. Empty when nothing is left: the line is then not written.
std::string FoldHeaderLine(std::string_view line);

// The value of a quoted header parameter such as name="..." (RFC 2045
// section 5.1 quoted-string): control bytes (below 32, and 127) are left
// out, and a double quote or backslash gets a backslash in front.
std::string QuotedParameterValue(std::string_view text);

// The file name without any directory: the text after the last "/", "\"
// or ":".
std::string BareName(std::string_view path);

}  // namespace headertext
