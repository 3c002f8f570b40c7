// Host facts from the Windows API.
#include "platform/SystemInfo.h"

// Order matters: winsock2.h before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "platform/ByteString.h"
#include "platform/windows/WinSock.h"
#include "platform/windows/WinText.h"

namespace sysinfo {

std::string HostName() {
    if (!winsock::Started()) return {};
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return std::string(buf);
}

std::string ComputerName() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buf, &size)) return {};
    return wintext::Narrow(std::wstring_view(buf, size));
}

namespace {
std::string LocaleText(LCID lcid, LCTYPE type) {
    wchar_t buf[16] = {};
    int n = ::GetLocaleInfoW(lcid, type, buf, 16);
    return n > 1 ? wintext::Narrow(std::wstring_view(buf, static_cast<std::size_t>(n - 1))) : std::string();
}
}  // namespace

LocaleInfo SystemLocale() {
    // The language and country of the system locale pick the row of the
    // header charset table. Text inside the program is UTF-8 (the command
    // line, file names and console are converted at the edges), so the code
    // set is UTF-8 whatever the ANSI code page is.
    const LCID lcid = ::GetSystemDefaultLCID();
    LocaleInfo info;
    info.language = bytes::LowerCase(LocaleText(lcid, LOCALE_SISO639LANGNAME));
    info.territory = LocaleText(lcid, LOCALE_SISO3166CTRYNAME);
    info.codeset = "UTF-8";
    return info;
}

std::string AnsiCharset() { return CharsetForCodePage(::GetACP()); }

bool IsLeadByte(unsigned char c) {
    static const UINT codePage = ::GetACP();
    return ::IsDBCSLeadByteEx(codePage, c) != 0;
}

std::int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wintext::Widen(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace sysinfo
