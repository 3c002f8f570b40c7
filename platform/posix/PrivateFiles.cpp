// Owner-only files through the C library.
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace privatefiles {
namespace {

// Read throws once the gathered content passes this; the check runs after each append, so a file
// of exactly 1 MiB is returned, and memory never holds more than this plus one 8192-byte buffer.
constexpr std::size_t kMaxRead = 1024 * 1024;

std::string Reason(int err) { return std::strerror(err); }

// Every creation failure in Replace and FileLock leaves through here, with the system's reason for
// the errno value appended.
[[noreturn]] void CannotCreate(const std::string& path, int err) {
    throw EFCreateError("Cannot create file \"" + path + "\". " + Reason(err));
}

// mkdir -p with mode 0700 for the folders it creates.
int MakeFolders(const std::string& folder) {
    // An empty folder means the path had no slash, so there is nothing to make. It returns an
    // errno value, or 0 on success. It recurses on the parent until one exists, and the slash > 0
    // test stops at the root for "/a". EEXIST is accepted when another process made the folder
    // between the stat and the mkdir. Folders that already exist keep their mode.
    if (folder.empty()) return 0;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const int err = MakeFolders(folder.substr(0, slash));
        if (err != 0) return err;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

// For example, "a/b/c" gives "a/b", while "c" and "/c" both give an empty string, which
// MakeFolders treats as nothing to create.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Short writes and EINTR are retried. On false, errno still holds the write's error, and Replace
// reads it.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// Returns an empty string when neither variable holds an absolute path, so callers must handle
// that. For example, XDG_STATE_HOME=/s gives "/s/korvex".
std::string StateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // The XDG base directory rules ignore a relative path.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/korvex";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/korvex";
    return {};
}

// Only a missing file gives nullopt. Because of O_NOFOLLOW, a symbolic link at the path makes open
// fail and throw instead of being followed.
std::optional<std::string> Read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(errno));
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(err));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > kMaxRead) {
            ::close(fd);
            throw EFOpenError("Cannot open file \"" + path + "\". It is larger than 1 MiB.");
        }
    }
    ::close(fd);
    return content;
}

void Replace(const std::string& path, std::string_view data) {
    const int folderErr = MakeFolders(FolderOf(path));
    if (folderErr != 0) CannotCreate(path, folderErr);
    // Written beside the target, then renamed over it: rename is atomic,
    // and the new file is 0600 whatever mode the old one had.
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) CannotCreate(path, errno);
    // O_TRUNC kept the mode of a file left behind by an earlier run.
    ::fchmod(fd, 0600);
    // The errno value is saved before close and unlink can overwrite it. fsync runs before the
    // rename, so the name never points at data that is not yet on disk.
    if (!WriteAll(fd, data.data(), data.size()) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        CannotCreate(path, err);
    }
    // close can report a deferred write error. Only after it succeeds does rename swap the new
    // file in.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        CannotCreate(path, err);
    }
}

// Also true when the file was already gone.
bool Remove(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool ReadableByOthers(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// The lock file is created 0600 and never deleted. The lock lasts as long as handle_ stays open.
// flock is tried without blocking every 20 ms until the deadline, and a timeoutMs of zero or less
// means a single try.
FileLock::FileLock(const std::string& path, int timeoutMs) {
    const int folderErr = MakeFolders(FolderOf(path));
    if (folderErr != 0) CannotCreate(path, folderErr);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) CannotCreate(path, errno);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            const int err = errno;
            ::close(fd);
            // Any error other than contention is reported as a creation failure. For the timeout
            // message, milliseconds are rounded up to whole seconds: 1500 gives "2 s".
            if (err != EWOULDBLOCK) CannotCreate(path, err);
            throw EFileLockTimeout("Another run has held the lock \"" + path + "\" for longer than " +
                                   std::to_string((timeoutMs + 999) / 1000) + " s.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    handle_ = fd;
}

FileLock::~FileLock() {
    // Closing the descriptor releases the lock.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace privatefiles
