// Owner-only files through the Windows API: the state folder lies in the
// user's profile, whose access list admits the user, SYSTEM and the
// administrators only; new files inherit it.
#include "platform/PrivateFiles.h"

#include <windows.h>

#include <chrono>

#include "platform/windows/WinText.h"

namespace privatefiles {
namespace {

// Read refuses content above this size (1 MiB).
constexpr std::size_t kMaxRead = 1024 * 1024;

[[noreturn]] void CannotCreate(const std::string& path, DWORD err) {
    throw EFCreateError("Cannot create file \"" + path + "\". " + wintext::SystemReason(err));
}

// The part before the last slash or backslash: a\b\c.txt gives a\b. A bare name gives an empty
// string.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Creates the folder and any missing ancestors, parents first by recursion, and returns 0 or a
// Windows error code. Recursion stops at an empty path or a bare drive such as C:. An existing
// non-folder gives ERROR_DIRECTORY. ERROR_ALREADY_EXISTS is accepted, so a folder made by someone
// else in the meantime does not fail the call.
DWORD MakeFolders(const std::string& folder) {
    if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) return 0;
    const std::wstring wide = wintext::Widen(folder);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
    const DWORD parent = MakeFolders(FolderOf(folder));
    if (parent != 0) return parent;
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return ::GetLastError();
    return 0;
}

}  // namespace

std::string StateDirectory() {
    wchar_t buffer[MAX_PATH * 2];
    // On a buffer that is too small, GetEnvironmentVariableW returns the size it needs, which is
    // never less than the buffer size. Such a value, and a missing variable (0), both give an
    // empty result.
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return {};
    return wintext::Narrow(std::wstring_view(buffer, n)) + "\\korvex";
}

// Reads the whole file in 8 KiB pieces. A missing file or folder gives nullopt rather than an
// error. Other open or read errors throw EFOpenError. Content over kMaxRead also throws; the size
// is checked after each append, so at most one piece beyond the limit is read.
std::optional<std::string> Read(const std::string& path) {
    const HANDLE file = ::CreateFileW(wintext::Widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw EFOpenError("Cannot open file \"" + path + "\". " + wintext::SystemReason(err));
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD err = ::GetLastError();
            ::CloseHandle(file);
            throw EFOpenError("Cannot open file \"" + path + "\". " + wintext::SystemReason(err));
        }
        if (got == 0) break;
        content.append(buffer, got);
        if (content.size() > kMaxRead) {
            ::CloseHandle(file);
            throw EFOpenError("Cannot open file \"" + path + "\". It is larger than 1 MiB.");
        }
    }
    ::CloseHandle(file);
    return content;
}

// Writes to a sibling named path.new-<process id>, flushes it, and moves it over path. A reader
// therefore sees either the old content or the whole new content. Any failure deletes the
// temporary file and throws EFCreateError with the system's reason.
void Replace(const std::string& path, std::string_view data) {
    const DWORD folderErr = MakeFolders(FolderOf(path));
    if (folderErr != 0) CannotCreate(path, folderErr);
    const std::wstring target = wintext::Widen(path);
    const std::wstring temporary = target + L".new-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE file =
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) CannotCreate(path, ::GetLastError());
    const char* at = data.data();
    std::size_t left = data.size();
    bool ok = true;
    // WriteFile may write less than asked, so the pointer moves by what was written. Each piece is
    // capped at 2^30 bytes.
    while (ok && left > 0) {
        DWORD wrote = 0;
        const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        ok = ::WriteFile(file, at, piece, &wrote, nullptr) != 0;
        at += wrote;
        left -= wrote;
    }
    ok = ok && ::FlushFileBuffers(file) != 0;
    // The error is captured before CloseHandle, which could change the last error.
    const DWORD err = ok ? 0 : ::GetLastError();
    ::CloseHandle(file);
    if (!ok) {
        ::DeleteFileW(temporary.c_str());
        CannotCreate(path, err);
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveErr = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        CannotCreate(path, moveErr);
    }
}

// A file that is already missing counts as removed.
bool Remove(const std::string& path) {
    if (::DeleteFileW(wintext::Widen(path).c_str())) return true;
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

bool ReadableByOthers(const std::string&) { return false; }

// Opens or creates the lock file and tries for an exclusive one-byte lock without blocking,
// retrying every 20 ms until timeoutMs passes. A timeout of zero or less means one attempt.
// ERROR_LOCK_VIOLATION means another holder; any other error closes the file and throws
// EFCreateError. The timeout message rounds up to whole seconds, so 1500 ms reads as 2 s.
FileLock::FileLock(const std::string& path, int timeoutMs) {
    const DWORD folderErr = MakeFolders(FolderOf(path));
    if (folderErr != 0) CannotCreate(path, folderErr);
    const HANDLE file = ::CreateFileW(wintext::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) CannotCreate(path, ::GetLastError());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        OVERLAPPED at{};
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
        const DWORD err = ::GetLastError();
        if (err != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
            ::CloseHandle(file);
            if (err != ERROR_LOCK_VIOLATION) CannotCreate(path, err);
            throw EFileLockTimeout("Another run has held the lock \"" + path + "\" for longer than " +
                                   std::to_string((timeoutMs + 999) / 1000) + " s.");
        }
        ::Sleep(20);
    }
    // The handle stays open for the object's lifetime, and the lock lasts as long as it does.
    handle_ = reinterpret_cast<long long>(file);
}

FileLock::~FileLock() {
    // Closing the handle releases the lock.
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace privatefiles
