#pragma once
// Checks shared by the secret store's implementations (platform/*/SecretStore.cpp).
#include <string>

namespace secretstore::text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& s);

}  // namespace secretstore::text
