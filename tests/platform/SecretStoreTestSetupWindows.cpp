// The secret store tests on Windows use the Credential Manager of the user
// running them (under wine: the prefix's); their entries carry the process
// id and are removed by the tests.
#include <windows.h>

#include <random>
#include <string>

#include "platform/SecretStoreTestSetup.h"

void PrepareSecretStoreForTests() {}

std::string RunTag() {
    static const std::string tag =
        std::to_string(std::random_device{}()) + "-" + std::to_string(::GetCurrentProcessId());
    return tag;
}

bool StoreNamesIgnoreCase() { return true; }
