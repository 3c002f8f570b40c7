// Files by name through the C library.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Exception.h"

namespace filesys {

// An empty dir means TMPDIR, and /tmp when TMPDIR is unset or empty. Only the name comes back: the
// file stays on disk after its descriptor is closed.
std::string CreateTemporaryFile(const std::string& dir) {
    std::string where = dir;
    if (where.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        where = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = where + "/korvex-attachment-XXXXXX";
    // mkstemp replaces the six X characters in place, so it needs its own writable, NUL-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    // The message shows the pattern because no name was chosen.
    if (fd < 0) throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
    ::close(fd);
    return name.data();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsPipeOrDevice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // stat follows symbolic links, so a link to a FIFO or a device also counts; a path that cannot
    // be examined gives false.
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

long long CreateNewFile(const std::string& path) {
    // Returns the descriptor, or -1. Because of O_EXCL the call fails when the path already
    // exists, even as a dangling link, and 0666 is narrowed by the umask.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool WriteAll(long long file, const char* data, std::size_t size) {
    while (size > 0) {
        // A short write moves data forward and loops for the rest; EINTR retries the same bytes.
        ssize_t w = ::write(static_cast<int>(file), data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

bool CloseFile(long long file) { return ::close(static_cast<int>(file)) == 0; }

}  // namespace filesys
