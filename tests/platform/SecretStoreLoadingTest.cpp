// When the Secret Service library is loaded, and what a process without a
// D-Bus session is told. A test program of its own: the library must not
// have been loaded by an earlier test of the same process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/SecretStore.h"

namespace {

bool Mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) return true;
    }
    return false;
}

// Sets or removes an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

template <typename Call>
std::string UnavailableMessage(Call call) {
    try {
        call();
    } catch (const ESecretStoreUnavailable& e) {
        return e.Message();
    }
    return "(no ESecretStoreUnavailable)";
}

}  // namespace

// Without a session bus the store says so at once, without loading the
// library (or starting a bus as a side effect); a bus address that leads
// nowhere loads it, and the connect fails with the system's reason.
TEST(SecretStoreLoading, TheLibraryIsMappedOnlyWhenTheStoreIsAsked) {
    ASSERT_FALSE(Mapped("libsecret-1.so"));
    {
        ScopedVariable noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        ScopedVariable noRuntimeDir("XDG_RUNTIME_DIR", nullptr);
        for (const std::string& message : {UnavailableMessage([] { secretstore::Read("work"); }),
                                           UnavailableMessage([] { secretstore::Store("work", "s"); }),
                                           UnavailableMessage([] { secretstore::Remove("work"); })}) {
            EXPECT_EQ(message,
                      "No secret store is available here: there is no D-Bus session (DBUS_SESSION_BUS_ADDRESS is not "
                      "set), so the Secret Service cannot be reached.");
        }
        EXPECT_FALSE(Mapped("libsecret-1.so"));
    }
    {
        ScopedVariable nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvex-test-bus");
        const std::string message = UnavailableMessage([] { secretstore::Read("work"); });
        EXPECT_EQ(message.rfind("No secret store is available here: the Secret Service cannot be reached (", 0), 0u)
            << message;
        EXPECT_TRUE(Mapped("libsecret-1.so"));
    }
}
