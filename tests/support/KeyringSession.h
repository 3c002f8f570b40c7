#pragma once
// A D-Bus session of the test's own (dbus-run-session with
// keyring_session.sh) for the life of the object: gnome-keyring's Secret
// Service with an unlocked login keyring in a scratch home, the Secret
// Service without a keyring, or a bare bus on which no Secret Service can
// be started. Nothing of the user's own session
// or keyring is touched.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/ScratchDir.h"

class KeyringSession {
public:
    enum class Kind {
        Keyring,  // the Secret Service is there, its default keyring unlocked
        BusOnly,  // a session bus, but no Secret Service on it
        // gnome-keyring starts on demand but has no keyring, and cannot
        // make one without a prompt (there is no display to show it on).
        NoKeyring,
    };

    // Throws std::runtime_error with the session's own messages when it does
    // not come up within 20 seconds (dbus-run-session or
    // gnome-keyring-daemon missing or failing).
    explicit KeyringSession(Kind kind = Kind::Keyring);
    // Ends the bus, and with it the daemons.
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    // The session bus address (DBUS_SESSION_BUS_ADDRESS).
    const std::string& Address() const { return address_; }
    // An environment for a child that uses this session: PATH, HOME (the
    // scratch home) and DBUS_SESSION_BUS_ADDRESS, nothing else.
    std::vector<std::string> Environment() const;

    // The one keyring session of this test process, started on first use
    // and set in its DBUS_SESSION_BUS_ADDRESS. It stays up until the
    // process ends: the Secret Service library of the process stays
    // connected to it, and GLib ends a process whose session bus goes away.
    static const KeyringSession& OfThisProcess();

private:
    ScratchDir scratch_{"keyring"};
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    std::string address_;
};

// The PATH given to the children of the tests (the machine's own PATH may
// start with shims of other tools).
extern const char* const kChildPath;
