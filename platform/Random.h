#pragma once
// Unpredictable bytes from the operating system's cryptographic generator
// (getrandom on Linux, BCryptGenRandom on Windows), for values an attacker
// must not guess: PKCE verifiers, OAuth state, Message-IDs. One
// implementation per platform.
#include <cstddef>
#include <string>

#include "platform/EIdException.h"

// The system's generator failed; the message gives the system's reason.
KORVEX_DECLARE_EXCEPTION(ERandomUnavailable, EIdException);

namespace csprng {

// Fills size bytes at buffer. Blocks only while the system's generator is
// not yet seeded (early boot). Throws ERandomUnavailable.
void Fill(void* buffer, std::size_t size);
// count fresh bytes. Throws ERandomUnavailable.
std::string Bytes(std::size_t count);

}  // namespace csprng
