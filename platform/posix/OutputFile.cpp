// Result files through POSIX descriptors.
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
    if (!committed_) Discard();
}

bool OutputFile::Fail(const std::string& reason) {
    if (!failed_) reason_ = reason;
    failed_ = true;
    return false;
}

bool OutputFile::Open() {
    if (failed_) return false;
    if (handle_ >= 0) return true;
    struct stat st {};
    const bool exists = ::lstat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Fail(std::strerror(EISDIR));
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, pipe or link: written as it is, never replaced.
        handle_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (handle_ < 0) return Fail(std::strerror(errno));
        return true;
    }
    temporary_ = path_ + ".part";
    // A fresh file, never one that another user placed there (a link to
    // elsewhere, in a shared folder).
    ::unlink(temporary_.c_str());
    handle_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (handle_ < 0) {
        const int err = errno;
        temporary_.clear();
        return Fail(std::strerror(err));
    }
    return true;
}

bool OutputFile::Write(const char* data, std::size_t size) {
    if (!Open()) return false;
    while (size > 0) {
        const ssize_t n = ::write(Fd(handle_), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::Commit() {
    if (!Open()) return false;
    // A file system that takes the bytes now and finds no room for them
    // later says so at fsync or close.
    if (!temporary_.empty() && ::fsync(Fd(handle_)) != 0) return Fail(std::strerror(errno));
    const int closed = ::close(Fd(handle_));
    handle_ = -1;
    if (closed != 0 && errno != EINTR) return Fail(std::strerror(errno));
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) return Fail(std::strerror(errno));
        temporary_.clear();
    }
    committed_ = true;
    return true;
}

void OutputFile::Discard() {
    if (handle_ >= 0) ::close(Fd(handle_));
    handle_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void OutputFile::RemoveStale(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}
