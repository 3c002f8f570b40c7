// The kernel's generator through getrandom(2): no file descriptor to open,
// so it works in a chroot or after descriptors ran out.
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace csprng {

void Fill(void* buffer, std::size_t size) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // Requests above 256 bytes may come back short; the loop asks again.
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ERandomUnavailable(std::string("The system's random generator failed: ") + std::strerror(errno) +
                                     ".");
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string Bytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0) Fill(out.data(), count);
    return out;
}

}  // namespace csprng
