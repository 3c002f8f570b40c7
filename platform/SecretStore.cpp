// The rules of the secret store that do not depend on the system.
#include "platform/SecretStore.h"

#include "platform/SecretStoreText.h"

namespace secretstore {

namespace text {

// Decodes each multi-byte sequence to its code point so that the range checks below can run on it.
// ASCII bytes, NUL among them, pass one at a time. Lead bytes C0, C1 and F5 to FF never start a
// sequence. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
bool IsUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs bytes i to i + extra, so a lead byte too near the end fails. Example:
        // a lone C3 as the last byte gives i + 1 >= size.
        if (i + extra >= s.size()) return false;
        // Each following byte must have the form 10xxxxxx and adds six bits to the code point.
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace text

// The stores go through a volatile pointer so they cannot be dropped as dead before the clear.
void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

// The checks run in this order and the first one that fails is reported. The NUL test is needed
// because IsUtf8 passes NUL as an ASCII byte.
std::string SecretProblem(const std::string& secret) {
    if (secret.empty()) return "An empty secret is not stored.";
    if (secret.size() > secrets::kMaxSecretBytes) {
        return "The secret is longer than " + std::to_string(secrets::kMaxSecretBytes) + " bytes.";
    }
    if (secret.find('\0') != std::string::npos || !text::IsUtf8(secret)) {
        return "The secret is not UTF-8 text; the store keeps text only.";
    }
    return {};
}

// Bytes of 128 and up are not tested for control characters here; IsUtf8 has already limited them
// to well-formed sequences.
std::string NameProblem(const std::string& name) {
    if (name.empty()) return "The secret's name is empty.";
    if (name.size() > kMaxNameBytes) {
        return "The secret's name is longer than " + std::to_string(kMaxNameBytes) + " bytes.";
    }
    if (!text::IsUtf8(name)) return "The secret's name is not UTF-8 text.";
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) return "The secret's name holds a control character.";
    }
    return {};
}

}  // namespace secretstore
