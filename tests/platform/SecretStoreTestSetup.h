#pragma once
// What the secret store tests need from their system: a store to talk to,
// and the process id that keeps their entries apart from other runs.

// Linux: starts the test process's own D-Bus session with gnome-keyring
// (support/KeyringSession) and points the process at it; fails the test
// when it cannot. Windows: nothing (the user's Credential Manager).
void PrepareSecretStoreForTests();

long TestProcessId();
