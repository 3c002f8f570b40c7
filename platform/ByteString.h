#pragma once
// Helpers for byte strings: one byte per character, no encoding assumed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bytes {

// True for the bytes that trimming removes: space and control characters (<= 32).
inline bool IsTrimmable(unsigned char c) { return c <= 32; }

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII case mapping: only a..z (or A..Z) change.
char UpCase(char c);
char LowCase(char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Case-insensitive (ASCII) equality.
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);

// 1-based position of needle in hay, 0 when absent (the convention of the
// algorithms this code follows). Empty needle gives 0.
std::size_t Pos(std::string_view needle, std::string_view hay, std::size_t from = 1);

// Integer conversion as the command line uses it: optional leading spaces,
// optional sign, decimal digits or hexadecimal after "$", "x", "X" or "0x";
// nothing may follow; the value must fit a signed 32-bit integer.
std::optional<std::int32_t> TryStrToInt(std::string_view s);

std::string IntToStr(long long v);

}  // namespace bytes
