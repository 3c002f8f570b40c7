#pragma once
// Facts about the host system: names and the locale's language and code set.
#include <cstdint>
#include <string>

namespace sysinfo {

// The host name of the socket layer (gethostname), or empty on failure.
std::string HostName();
// The computer name: the host name up to its first ".", at most 15 characters;
// empty on failure.
std::string ComputerName();

struct LocaleInfo {
    std::string language;   // "en", "ja", "zh", ... (lower case); empty for C/POSIX
    std::string territory;  // "US", "CN", ... ; may be empty
    std::string codeset;    // text after "." up to "@", as written; may be empty
};

// Reads LC_ALL, else LC_CTYPE, else LANG (the first one set and not empty),
// whether or not that locale is installed.
LocaleInfo SystemLocale();

// True when the code set names UTF-8 in any spelling (UTF-8, utf8, ...).
bool IsUtf8Codeset(const std::string& codeset);

// The charset of the system's legacy (non-UTF-8) text, as named in mail:
// on Windows the ANSI code page (GetACP, named by CharsetForCodePage); on
// other systems "windows-1252", the Latin-1 superset readers assume for
// such text in a UTF-8 locale.
std::string AnsiCharset();
// The MIME charset name of a Windows code page: 1250 to 1258 and 874
// "windows-N", 932 "Shift_JIS", 936 "GBK", 949 "EUC-KR", 950 "Big5",
// 28591 to 28599 "ISO-8859-N"; "windows-1252" for any other (UTF-8 as the
// ANSI code page included: text that is not UTF-8 is taken for Latin-1).
std::string CharsetForCodePage(unsigned codePage);

// True when c is the lead byte of a double-byte character in the locale's
// code set: Shift_JIS, GBK/GB2312/GB18030, Big5 and EUC-KR have such bytes;
// UTF-8 and single-byte code sets have none.
bool IsLeadByte(unsigned char c);
bool IsLeadByteIn(const std::string& codeset, unsigned char c);

// The size of a file in bytes; 0 when it cannot be looked at.
std::int64_t FileSize(const std::string& path);

// True when the process's standard error is a terminal (not a file or pipe).
bool StandardErrorIsTerminal();

}  // namespace sysinfo
