// Files through POSIX descriptors.
#include "platform/TFileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/Exception.h"

namespace {
std::string Reason(int err) { return std::strerror(err); }
// The handle is kept as an intptr_t and narrowed back to an int descriptor for each call.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
    if (mode == TFileMode::fmOpenRead) {
        handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle_ < 0) {
            throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(errno));
        }
        struct stat st {};
        // Opening a directory read-only succeeds on POSIX, so fstat catches it and reports EISDIR.
        // If fstat itself fails, the open stands.
        if (::fstat(Fd(handle_), &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(Fd(handle_));
            handle_ = -1;
            throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(EISDIR));
        }
        // Others may read but not write while the file is open: a shared
        // advisory lock is the closest this platform offers; a writer that
        // holds an exclusive lock makes the open fail.
        if (::flock(Fd(handle_), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            // Only EWOULDBLOCK, a conflicting exclusive lock, fails the open; any other flock
            // error leaves the file open without a lock. errno is saved because close may change
            // it.
            int err = errno;
            ::close(Fd(handle_));
            handle_ = -1;
            throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(err));
        }
    } else {
        // Write mode creates the file or truncates it, with 0644 before the umask, and takes no
        // lock.
        handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (handle_ < 0) {
            throw EFCreateError("Cannot create file \"" + path + "\". " + Reason(errno));
        }
    }
}

TFileStream::~TFileStream() {
    if (handle_ >= 0) ::close(Fd(handle_));
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(Fd(handle_), buffer, count);
        // A short count is possible, and 0 means end of file; a read interrupted by a signal is
        // retried.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        throw EReadError("Cannot read file \"" + path_ + "\". " + Reason(errno));
    }
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::write(Fd(handle_), buffer, count);
        // This may write fewer bytes than asked, so a caller that needs all of them must loop.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        throw EWriteError("Cannot write file \"" + path_ + "\". " + Reason(errno));
    }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    // Any origin other than beginning or current is taken as SEEK_END.
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(Fd(handle_), static_cast<off_t>(offset), whence);
    if (r < 0) throw EStreamError("Cannot seek in file \"" + path_ + "\". " + Reason(errno));
    return static_cast<std::int64_t>(r);
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    // If fstat fails, the base TStream::Size gives the result instead.
    if (::fstat(Fd(handle_), &st) != 0) return TStream::Size();
    return static_cast<std::int64_t>(st.st_size);
}
