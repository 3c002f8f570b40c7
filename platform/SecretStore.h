#pragma once
// The system's secret store, where a password or token is kept under a
// name: on Windows the Credential Manager (a generic credential
// "korvex:NAME"), elsewhere the Secret Service over D-Bus (an item with the
// attributes service=korvex and name=NAME, labelled "korvex: NAME"). The
// Secret Service library is loaded the first time one of these functions
// needs it, so a run that never touches the store never maps it.
//
// Names and secrets are UTF-8 text. Names are compared as the store does:
// exactly by the Secret Service, without regard to case by the Credential
// Manager. Secrets handed back are the caller's to wipe; copies made on the
// way are wiped here where the system allows.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/SecretSource.h"

// No secret store can be reached here: no Secret Service library, no D-Bus
// session, no Secret Service on the bus, or no Credential Manager for this
// logon. The message gives the system's reason; callers add what to use
// instead.
KORVEX_DECLARE_EXCEPTION(ESecretStoreUnavailable, ESecretUnavailable);
// The store is there but did not do what was asked: it is locked and cannot
// be unlocked, it refused, or the name or secret cannot be kept. The message
// says which, with the store's reason.
KORVEX_DECLARE_EXCEPTION(ESecretStoreFailed, ESecretUnavailable);

namespace secretstore {

// Longest name accepted, in bytes.
constexpr std::size_t kMaxNameBytes = 256;

// What is wrong with `name` as a secret's name, as a sentence; empty when
// it can be used: not empty, at most kMaxNameBytes, UTF-8, no control
// characters.
std::string NameProblem(const std::string& name);

// Why `secret` cannot be stored, as a sentence; empty when it can: not
// empty, at most secrets::kMaxSecretBytes, UTF-8 text without NUL bytes.
std::string SecretProblem(const std::string& secret);

// The store of this system in words, for messages: "the Secret Service",
// "the Windows Credential Manager".
std::string StoreName();

// The secret kept under `name`; nullopt when there is none. Throws
// ESecretStoreUnavailable, ESecretStoreFailed (also for a name that
// NameProblem refuses).
std::optional<std::string> Read(const std::string& name);

// Keeps `secret` under `name`, replacing what was kept there; returns true
// when something was replaced. Throws ESecretStoreUnavailable,
// ESecretStoreFailed (also for a name or secret that NameProblem or
// SecretProblem refuses).
bool Store(const std::string& name, const std::string& secret);

// Removes the secret kept under `name`; false when there was none. Throws
// ESecretStoreUnavailable, ESecretStoreFailed.
bool Remove(const std::string& name);

// Overwrites the bytes of a string that held a secret, then empties it.
void Wipe(std::string& secret);

// True when standard input is a terminal (not a pipe, file or nothing).
bool InputIsTerminal();

// The first line of standard input without its line end (LF or CR LF); the
// rest is left unread. Input that ends without a line end gives what came;
// nullopt when it ended before any byte. Throws ESecretUnavailable when
// reading fails or the line passes secrets::kMaxSecretBytes.
std::optional<std::string> FirstLineOfInput();

}  // namespace secretstore
