// Result files through the Windows API; names are UTF-8 inside the program.
#include "platform/OutputFile.h"

#include <windows.h>

#include "platform/windows/WinText.h"

namespace {
// Handles are kept as integers in the object; -1 means none is open.
HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
// ERROR_DIRECTORY_NOT_SUPPORTED, which older headers lack.
constexpr DWORD kDirectoryNotSupported = 336;
}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

// An object destroyed without a successful Commit closes its handle and deletes its .part file, so
// the destination is left untouched.
OutputFile::~OutputFile() {
    if (!committed_) Discard();
}

// Only the first failure's reason is kept. Every later Open, Write or Commit then returns false at
// once.
bool OutputFile::Fail(const std::string& reason) {
    if (!failed_) reason_ = reason;
    failed_ = true;
    return false;
}

// Opens lazily on the first Write or Commit. A disk file is written to path plus .part, which is
// created afresh each time, and is moved over the target only at Commit. A directory is refused
// with the system's reason.
bool OutputFile::Open() {
    if (failed_) return false;
    if (handle_ != -1) return true;
    const std::wstring wide = wintext::Widen(path_);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(wintext::SystemReason(kDirectoryNotSupported));
    // A device (NUL, CON, a named pipe) is written as it is, never replaced.
    HANDLE existing = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        // Only an existing object that is not a disk file is written in place. An existing disk
        // file is closed again and stays as it is until Commit replaces it.
        if (::GetFileType(existing) != FILE_TYPE_DISK) {
            handle_ = reinterpret_cast<std::intptr_t>(existing);
            return true;
        }
        ::CloseHandle(existing);
    }
    temporary_ = path_ + ".part";
    HANDLE h = ::CreateFileW(wintext::Widen(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        temporary_.clear();
        return Fail(wintext::SystemReason(err));
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool OutputFile::Write(const char* data, std::size_t size) {
    if (!Open()) return false;
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        DWORD put = 0;
        if (!::WriteFile(H(handle_), data, chunk, &put, nullptr)) return Fail(wintext::SystemReason(::GetLastError()));
        data += put;
        size -= put;
    }
    return true;
}

bool OutputFile::Commit() {
    if (!Open()) return false;
    // Only the temporary file is flushed, so that its data is on disk before it replaces the
    // target.
    if (!temporary_.empty() && !::FlushFileBuffers(H(handle_))) return Fail(wintext::SystemReason(::GetLastError()));
    const BOOL closed = ::CloseHandle(H(handle_));
    // handle_ is cleared before the close result is checked, so Discard never closes the same
    // handle twice.
    handle_ = -1;
    if (!closed) return Fail(wintext::SystemReason(::GetLastError()));
    if (!temporary_.empty()) {
        if (!::MoveFileExW(wintext::Widen(temporary_).c_str(), wintext::Widen(path_).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return Fail(wintext::SystemReason(::GetLastError()));
        temporary_.clear();
    }
    // Marks success so the destructor skips Discard.
    committed_ = true;
    return true;
}

void OutputFile::Discard() {
    if (handle_ != -1) ::CloseHandle(H(handle_));
    handle_ = -1;
    if (!temporary_.empty()) ::DeleteFileW(wintext::Widen(temporary_).c_str());
    temporary_.clear();
}

// Deletes what is at path only if it is a plain file. Missing paths, folders, reparse points and
// devices are left alone.
void OutputFile::RemoveStale(const std::string& path) {
    const std::wstring wide = wintext::Widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return;
    ::DeleteFileW(wide.c_str());
}
