// The secret store tests on Linux talk to gnome-keyring in a D-Bus session
// of their own, never to the user's keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include <random>
#include <string>

#include "platform/SecretStoreTestSetup.h"
#include "support/KeyringSession.h"

void PrepareSecretStoreForTests() {
    try {
        KeyringSession::OfThisProcess();
    } catch (const std::runtime_error& e) {
        // CI installs gnome-keyring and dbus (scripts/deps.sh): a session
        // that does not come up is a failure, not a reason to skip.
        FAIL() << e.what();
    }
}

std::string RunTag() {
    static const std::string tag = std::to_string(std::random_device{}()) + "-" + std::to_string(::getpid());
    return tag;
}

bool StoreNamesIgnoreCase() { return false; }
