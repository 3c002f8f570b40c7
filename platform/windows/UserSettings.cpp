/*
 * Finds the per-user settings folder and reads small text files in it. Folder prefers the APPDATA
 * variable and falls back to the shell's roaming application-data folder. InFolder yields an empty
 * path whenever no folder is found. ReadWholeFile reads a file under a size cap and reports
 * whether it was missing or failed, and PathBeside resolves a relative path against another file's
 * folder.
 */
#include "platform/UserSettings.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "platform/windows/WinText.h"

namespace usersettings {

std::string Folder() {
    std::wstring appData;
    // Asked with no buffer, the call returns the length including the terminator, so 0 or 1 means
    // the variable is unset or empty.
    const DWORD needed = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (needed > 1) {
        appData.resize(needed);
        const DWORD got = ::GetEnvironmentVariableW(L"APPDATA", appData.data(), needed);
        // Success returns the count without the terminator, e.g. "C:\A" gives needed 5 and got 4;
        // a value that grew between the calls is dropped.
        appData.resize(got < needed ? got : 0);
    }
    if (appData.empty()) {
        PWSTR known = nullptr;
        // The returned buffer is freed whether or not the call succeeded.
        if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) == S_OK) appData = known;
        ::CoTaskMemFree(known);
    }
    if (appData.empty()) return {};
    if (appData.back() != L'\\') appData += L'\\';
    return wintext::Narrow(appData) + "korvex";
}

std::string InFolder(const std::string& fileName) {
    const std::string folder = Folder();
    return folder.empty() ? std::string() : folder + "\\" + fileName;
}

FileText ReadWholeFile(const std::string& path, std::size_t maxBytes) {
    FileText result;
    const HANDLE file = ::CreateFileW(wintext::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Only a missing file or folder counts as Missing; any other error, such as denied access,
        // is Failed.
        result.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileText::Status::Missing
                                                                                       : FileText::Status::Failed;
        result.reason = wintext::SystemReason(error);
        return result;
    }
    char buf[8192];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buf, sizeof buf, &got, nullptr)) {
            result.status = FileText::Status::Failed;
            result.reason = wintext::SystemReason(::GetLastError());
            result.text.clear();
            break;
        }
        if (got == 0) {
            result.status = FileText::Status::Read;
            break;
        }
        // With maxBytes 10000 and a 12000-byte file, the first 8192 bytes fit, but the next 3808
        // reach 12000, so the text is cleared and the status is TooLarge.
        if (result.text.size() + got > maxBytes) {
            result.status = FileText::Status::TooLarge;
            result.text.clear();
            break;
        }
        result.text.append(buf, got);
    }
    ::CloseHandle(file);
    return result;
}

std::string PathBeside(const std::string& file, const std::string& path) {
    // Absolute: "C:\...", "C:/...", "\\server\share", or from the root of
    // the current drive ("\dir").
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    // The size test guards the indexing in drive, and empty is checked before path[0] is read.
    if (path.empty() || drive || path[0] == '\\' || path[0] == '/') return path;
    const std::size_t slash = file.find_last_of("\\/");
    if (slash == std::string::npos) return path;
    // "C:\cfg\a.ini" with "certs\b.pem" gives "C:\cfg\certs\b.pem".
    return file.substr(0, slash + 1) + path;
}

}  // namespace usersettings
