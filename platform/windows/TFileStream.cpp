// Files through Windows handles; names are UTF-8 inside the program.
#include "platform/TFileStream.h"

#include <windows.h>

#include "platform/Exception.h"
#include "platform/windows/WinText.h"

namespace {

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One ReadFile or WriteFile moves at most a DWORD's worth.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
    const std::wstring name = wintext::Widen(path);
    if (mode == TFileMode::fmOpenRead) {
        // Others may read while the file is open, never write: a file that
        // someone holds open for writing is refused with a sharing violation.
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw EFOpenError("Cannot open file \"" + path + "\". " + wintext::SystemReason(::GetLastError()));
        handle_ = reinterpret_cast<std::intptr_t>(h);
    } else {
        // A file being written may be removed by others meanwhile (a virus
        // scanner taking a received attachment away), as on POSIX.
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw EFCreateError("Cannot create file \"" + path + "\". " + wintext::SystemReason(::GetLastError()));
        handle_ = reinterpret_cast<std::intptr_t>(h);
    }
}

TFileStream::~TFileStream() {
    if (handle_ != -1) ::CloseHandle(H(handle_));
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    DWORD got = 0;
    if (!::ReadFile(H(handle_), buffer, static_cast<DWORD>(count < kMaxChunk ? count : kMaxChunk), &got, nullptr))
        throw EReadError("Cannot read file \"" + path_ + "\". " + wintext::SystemReason(::GetLastError()));
    return got;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    DWORD put = 0;
    if (!::WriteFile(H(handle_), buffer, static_cast<DWORD>(count < kMaxChunk ? count : kMaxChunk), &put, nullptr))
        throw EWriteError("Cannot write file \"" + path_ + "\". " + wintext::SystemReason(::GetLastError()));
    return put;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                   : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                      : FILE_END;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    LARGE_INTEGER at;
    if (!::SetFilePointerEx(H(handle_), to, &at, method))
        throw EStreamError("Cannot seek in file \"" + path_ + "\". " + wintext::SystemReason(::GetLastError()));
    return at.QuadPart;
}

std::int64_t TFileStream::Size() {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(H(handle_), &size)) return TStream::Size();
    return size.QuadPart;
}
