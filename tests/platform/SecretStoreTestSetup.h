#pragma once
// What the secret store tests need from their system: a store to talk to,
// and a tag that keeps their entries apart from other runs.
#include <string>

// Linux: starts the test process's own D-Bus session with gnome-keyring
// (support/KeyringSession) and points the process at it; fails the test
// when it cannot. Windows: nothing (the user's Credential Manager).
void PrepareSecretStoreForTests();

// A tag that keeps this run's entries apart from those of other runs (the
// Windows Credential Manager of a wine prefix outlives a run, and wine
// gives its processes the same ids again).
std::string RunTag();

// True where the store compares names without regard to case (Windows).
bool StoreNamesIgnoreCase();
