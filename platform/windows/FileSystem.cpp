// Files by name through the Windows API; names are UTF-8 inside the program.
#include "platform/FileSystem.h"

#include <windows.h>

#include "platform/Exception.h"
#include "platform/windows/WinText.h"

namespace filesys {

std::string CreateTemporaryFile(const std::string& dir) {
    std::wstring where = wintext::Widen(dir);
    if (where.empty()) {
        wchar_t buf[MAX_PATH + 1] = {};
        DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
        where.assign(buf, n);
    }
    if (!where.empty() && where.back() != L'\\' && where.back() != L'/') where += L'\\';
    // A unique name from the counter and the process id, created only when
    // no file of that name exists yet.
    LARGE_INTEGER counter;
    for (int attempt = 0;; ++attempt) {
        ::QueryPerformanceCounter(&counter);
        const std::wstring name = where + L"korvex-attachment-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter.QuadPart);
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return wintext::Narrow(name);
        }
        const DWORD err = ::GetLastError();
        if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 100)
            throw EFCreateError("Cannot create file \"" + wintext::Narrow(name) + "\". " + wintext::SystemReason(err));
    }
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesW(wintext::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsPipeOrDevice(const std::string& path) {
    // No access asked: only the kind of object is looked at. A folder needs
    // the backup flag to be opened at all.
    HANDLE h = ::CreateFileW(wintext::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = ::GetFileType(h);
    ::CloseHandle(h);
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(wintext::Widen(path).c_str()) != 0; }

long long CreateNewFile(const std::string& path) {
    HANDLE h = ::CreateFileW(wintext::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<long long>(h);
}

bool WriteAll(long long file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        DWORD put = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &put, nullptr)) return false;
        data += put;
        size -= put;
    }
    return true;
}

bool CloseFile(long long file) { return ::CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

}  // namespace filesys
