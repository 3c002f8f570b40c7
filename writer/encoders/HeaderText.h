#pragma once
// Guards for header text that comes from outside the writer (subjects,
// names, addresses, file names, part settings): such text must not be able
// to end a header line early and add header lines of its own.
#include <string>
#include <string_view>
#include <vector>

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

// A parameter value with bytes of 128 or above as RFC 2047 "B" encoded words
// in `charset`, joined by spaces, each at most 75 characters and (for
// UTF-8) never splitting a character; for the "name" parameter, which older
// readers take as the file name.
std::string EncodedWordsParameter(std::string_view text, std::string_view charset);

// The lines of an RFC 2231 extended parameter, attribute*=charset''value
// with every byte outside attr-char as %XX; a long value is continued as
// attribute*0*=..., attribute*1*=... (section 3), one piece per line, each
// line but the last ending in ";".
std::vector<std::string> ExtendedParameterLines(std::string_view attribute, std::string_view text,
                                                std::string_view charset);

}  // namespace headertext
