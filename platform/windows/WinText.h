#pragma once
// Text at the edge of the Windows API: the program works in UTF-8, the
// system's wide functions in UTF-16.
#include <string>
#include <string_view>

namespace wintext {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);
// The system's words for an error code (FormatMessage), without the
// trailing line break; "Error N." when the system has none.
std::string SystemReason(unsigned long code);

}  // namespace wintext
