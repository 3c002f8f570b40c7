#pragma once
// Header field encoding: RFC 2047 encoded words for header texts that hold
// bytes outside printable US-ASCII, Shift_JIS to ISO-2022-JP conversion
// (RFC 1468), and the charset defaults that the system language selects.
#include <string>
#include <string_view>

#include "platform/SystemInfo.h"

// Header transfer mode; only iso2022jp changes the encoding (it converts
// Shift_JIS text to ISO-2022-JP first).
enum class TTransfer { bit7, bit8, iso2022jp };

// The characters that force encoding of a word of a display name.
inline constexpr std::string_view kAddressNameSpecials = "()[]<>:;.,@\\\"";

// The header-encoding defaults: transfer mode, encoding letter, charset.
struct TIsoDefaults {
    TTransfer transfer = TTransfer::bit8;
    char headerEncoding = 'Q';
    std::string charSet = "ISO-8859-1";
};

// Defaults for a locale (language from before "_", territory, code set):
//   UTF-8 code set (any spelling, any language): "UTF-8", 'B', bit8
//   zh with territory CN or SG: "GB2312", 'B', bit8;  other zh: "Big5", 'B', bit8
//   ja: "ISO-2022-JP", 'B', iso2022jp;  ko: "csEUCKR", 'B', bit8
//   ru: "KOI8-R", 'B', bit8;  uk: "windows-1251", 'B', bit8
//   every other language, and C/POSIX: "ISO-8859-1", 'Q', bit8
TIsoDefaults IsoDefaultsFor(const sysinfo::LocaleInfo& locale);
// The same for the system locale (LC_ALL, else LC_CTYPE, else LANG).
TIsoDefaults SystemIsoDefaults();

// Encodes the words of a header text that hold a byte below 32, above 126 or
// one of `specials` as RFC 2047 encoded words ("=?charset?B|Q?...?="); runs of
// such words become one run of encoded words of at most 75 characters each,
// separated by CR LF and a space. Letter 'Q'/'q' gives Q encoding, '8'
// switches encoding off, any other letter gives B. A text that already holds
// an encoded word is protected by encoding its "=" as well. With '8' the text
// goes out as it is. In text left unencoded, a CR or LF that is not part of a
// fold (CR LF followed by space or tab) becomes a space, so that no header
// text can end its line and start a header of its own.
//
// longestPlainWord, when not 0, also encodes every word longer than that
// many bytes (RFC 5322 section 2.1.1: a line may not pass 998 characters
// and should not pass 78): its encoded words, folded between them, keep
// every line short where the word alone would make one line too long, and
// a reader joins them back into the one word (RFC 2047 section 6.2).
std::string EncodeHeaderWords(std::string_view header, std::string_view specials, char encoding, TTransfer transfer,
                              std::string_view charSet, std::size_t longestPlainWord = 0);

// The longest word an unstructured header value keeps as it is: with the
// space of a fold in front of it, it fills a line of 78 characters.
inline constexpr std::size_t kLongestPlainHeaderWord = 77;

// True when text holds a byte of 128 or above and is valid UTF-8 (RFC 3629:
// shortest forms only, no surrogates, nothing above U+10FFFF).
bool IsNonAsciiUtf8(std::string_view text);
// Settles the header-encoding values for one text: text that is valid UTF-8
// and not ASCII is labelled "UTF-8" whatever the defaults say (and is never
// converted to ISO-2022-JP); text with a byte of 128 or above that is not
// valid UTF-8 is labelled `legacyCharSet` when that is given (converted to
// ISO-2022-JP only when it is "ISO-2022-JP"); any other text keeps the
// defaults.
void ChooseTextCharset(std::string_view text, TTransfer& transfer, std::string& charSet,
                       std::string_view legacyCharSet = {});
// The same from what a reading of the text found: a byte of 128 or above,
// and whether the text is valid UTF-8.
void ChooseTextCharset(bool highByte, bool utf8, TTransfer& transfer, std::string& charSet,
                       std::string_view legacyCharSet = {});
// The charset of text that is not valid UTF-8 for the given default
// charset: the default itself, unless it is UTF-8 (a UTF-8 locale, and
// always on Windows), which cannot name such text: then the system's legacy
// code page (sysinfo::AnsiCharset).
std::string LegacyCharsetFor(std::string_view defaultCharSet);

// Converts Shift_JIS text to ISO-2022-JP (ESC $ B ... ESC ( B), turning
// half-width katakana into their full-width forms (voiced and semi-voiced
// marks combined). Bytes that cannot be converted are dropped.
std::string ConvertToJis(std::string_view shiftJis);
