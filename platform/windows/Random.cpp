// The system's preferred generator through BCryptGenRandom (CNG).
#include "platform/Random.h"

#include <windows.h>

#include <bcrypt.h>

#include "platform/windows/WinText.h"

namespace csprng {

// Fills the buffer in pieces of at most 2^30 bytes, because the length is a ULONG. A negative
// NTSTATUS is a failure and throws ERandomUnavailable. A size of zero does nothing.
void Fill(void* buffer, std::size_t size) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        const NTSTATUS status = ::BCryptGenRandom(nullptr, at, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0)
            throw ERandomUnavailable("The system's random generator failed: " +
                                     wintext::SystemReason(static_cast<unsigned long>(status)));
        at += piece;
        size -= piece;
    }
}

std::string Bytes(std::size_t count) {
    std::string out(count, '\0');
    // Fill is skipped for zero, which gives an empty string.
    if (count > 0) Fill(out.data(), count);
    return out;
}

}  // namespace csprng
