#pragma once
// Internet date text, header line wrapping and the small text and stream
// utilities shared by the message writer and the SMTP client. Strings are
// byte strings; positions given to these functions count from 1.
#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/EIdException.h"
#include "platform/TStream.h"
#include "platform/TStringList.h"

// Raised by ReadLineFromStream at the end of a stream when asked to.
KORVEX_DECLARE_EXCEPTION(EIdEndOfStream, EIdException);

// Predicate telling whether a byte opens a double-byte character.
using TLeadBytePredicate = bool (*)(unsigned char);

// The "Date" header text of RFC 5322 section 3.3 for a local date-time, e.g.
// "Sun, 5 Jan 2025 09:03:07 +0100". English names whatever the locale.
// Throws EIdFailedToRetreiveTimeZoneInfo when the zone cannot be read.
std::string FormatInternetDate(TDateTime localTime);
// The same with a given offset (local time minus UTC) instead of the system's.
std::string FormatInternetDate(TDateTime localTime, std::chrono::minutes offsetFromUtc);

// Local time minus UTC for the zone in force now (positive east of UTC).
// Throws EIdFailedToRetreiveTimeZoneInfo.
std::chrono::minutes LocalOffsetFromUtc();

// Folds a line: breaks after a break character (outside double quotes) once
// the column passes maxColumn, inserting breakText; an existing breakText in
// the line counts as a break. Never splits a double-byte character (bytes
// for which isLeadByte is true open one). The header list calls it with
// CR LF + " ", the break characters tab, space and comma.
std::string WrapLine(std::string_view line, std::string_view breakText, std::string_view breakChars, int maxColumn,
                     TLeadBytePredicate isLeadByte = nullptr);

// Removes the parameter `name` (e.g. "charset") and its value from a header
// value such as "text/plain; charset=us-ascii; format=flowed".
std::string RemoveHeaderParameter(std::string_view value, std::string_view name);

// The computer name (host name up to its first ".", at most 15 bytes), or empty.
std::string LocalComputerName();

// Returns the text of `source` before the first `delimiter`; with `remove`,
// `source` becomes the text after it. Not found: returns all of `source`, and
// `remove` empties it. An occurrence starting on the second byte of a
// double-byte character does not count.
std::string CutAtDelimiter(std::string& source, std::string_view delimiter, bool remove = true,
                           bool caseSensitive = true, TLeadBytePredicate isLeadByte = nullptr);

// 0-based index of the first entry equal to text, or -1.
int IndexInTextList(std::string_view text, const TStringList& list, bool caseSensitive = false);
int IndexInTextList(std::string_view text, std::initializer_list<std::string_view> list, bool caseSensitive = false);

// True when the byte at the 1-based position is one of `set`; false beyond
// the end. Throws EIdException "Invalid ACharPos in CharIsInSet." below 1.
bool CharIsInSet(std::string_view text, int charPos, std::string_view set);
// True when the byte at the 1-based position is CR or LF; false beyond the
// end. Throws EIdException "Invalid ACharPos in CharIsInEOF." below 1.
bool CharIsInEOF(std::string_view text, int charPos);

// Reads one line (ended by LF, CR or CR LF; the line end is consumed and not
// returned) from the stream's position, in chunks of at most 2048 bytes.
// maxLength >= 0 stops after that many bytes (the stream is then left after
// the last byte taken). At the end of the stream: raises EIdEndOfStream
// "End of stream: Class  at <pos>" when raiseAtEnd, else returns "" and
// leaves the stream unchanged.
std::string ReadLineFromStream(TStream& stream, int maxLength = -1, bool raiseAtEnd = true);

// Writes the bytes of text unchanged; nothing for an empty text.
void WriteTextToStream(TStream& stream, std::string_view text);
