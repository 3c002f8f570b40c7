// Standard descriptors 0, 1 and 2 of a POSIX process.
#include "platform/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace streams {

void EnsureOpen() {
    // open() returns the lowest free descriptor: a closed 0, 1 or 2 is
    // taken by /dev/null in turn, and the first open descriptor above 2
    // means every one of them is there.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > 2) {
            ::close(opened);
            break;
        }
    }
}

}  // namespace streams
