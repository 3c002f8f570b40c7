#pragma once
// A Message-ID of our own making (RFC 5322 section 3.6.4): unpredictable
// on the left, the sender's domain on the right.
#include <string>
#include <string_view>

// True when `text` is an RFC 5322 dot-atom-text in ASCII: runs of atext
// (letters, digits and !#$%&'*+-/=?^_`{|}~) joined by single dots, none
// empty.
bool IsDotAtom(std::string_view text);

// "<" + 32 lower-case hexadecimal digits (128 bits from the system's
// cryptographic generator) + "@" + domain in lower case + ">". The domain
// must pass IsDotAtom (the caller checks). Throws ERandomUnavailable.
std::string NewMessageId(std::string_view domain);
