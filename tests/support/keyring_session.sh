#!/bin/sh
# Runs inside dbus-run-session for the tests (tests/support/KeyringSession):
# with "keyring", gnome-keyring's Secret Service with a fresh login keyring
# in $HOME (a scratch folder), unlocked without a prompt; with "bare",
# nothing (the bus starts services as its configuration says). Prints the
# bus address when the session is ready, then waits
# until its standard input closes, which ends the bus and the daemons.
set -eu
if [ "${1:-}" = keyring ]; then
    # The first start creates the login keyring with this password and
    # unlocks it; the daemon takes the bus name a moment later.
    printf '%s' korvex-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then
            echo "gnome-keyring-daemon did not take org.freedesktop.secrets within 20 s" >&2
            exit 1
        fi
        sleep 0.1
    done
fi
echo "$DBUS_SESSION_BUS_ADDRESS"
exec cat >/dev/null
