/*
 * Converts between the program's UTF-8 and the system's UTF-16, and turns system error codes into
 * text.
 */
#include "platform/windows/WinText.h"

#include <windows.h>

namespace wintext {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures; the second fills a buffer of exactly that size. An empty input
    // returns early because a zero length makes the call fail.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string SystemReason(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its pointer through the
    // argument, hence the cast; LocalFree releases it.
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (n > 0 && text) reason = Narrow(std::wstring_view(text, n));
    if (text) ::LocalFree(text);
    while (!reason.empty() && static_cast<unsigned char>(reason.back()) <= ' ') reason.pop_back();
    // For code 5 with no system text, the result is "Error 5.".
    if (reason.empty()) reason = "Error " + std::to_string(code) + ".";
    return reason;
}

}  // namespace wintext
