#include "smtp/TIdSASLUserPass.h"

TIdSASLUserPass::~TIdSASLUserPass() {
    // Overwrites the secret so that it does not linger in freed memory.
    volatile char* p = secret_.data();
    for (std::size_t i = 0; i < secret_.size(); ++i) p[i] = 0;
}
