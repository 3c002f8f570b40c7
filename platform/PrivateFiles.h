#pragma once
// Small files that only their owner may read: where the program keeps
// per-user state such as OAuth tokens when the system has no secret store.
// One implementation per platform.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Exception.h"

// A lock was not had within its time limit.
KORVEX_DECLARE_EXCEPTION(EFileLockTimeout, EStreamError);

namespace privatefiles {

// The folder for the program's per-user state: $XDG_STATE_HOME/korvex,
// else $HOME/.local/state/korvex (POSIX); %LOCALAPPDATA%\korvex, in the
// user's profile (Windows). Empty when the environment names no such place.
std::string StateDirectory();

// The whole file (at most 1 MiB); nullopt when it does not exist. Throws
// EFOpenError "Cannot open file \"%s\". <reason>" for any other failure.
std::optional<std::string> Read(const std::string& path);

// Replaces the file's content with data in one step (a reader sees the old
// content or the new, never a part), creating missing folders. POSIX: the
// file gets mode 0600 and new folders 0700; Windows: the file inherits the
// profile folder's access list (the user, SYSTEM and administrators).
// Throws EFCreateError "Cannot create file \"%s\". <reason>".
void Replace(const std::string& path, std::string_view data);

// Removes the file; true when it is gone (or was never there).
bool Remove(const std::string& path);

// True when users other than the owner may read the file (POSIX: group or
// other read bits). False when it cannot be examined, and on Windows.
bool ReadableByOthers(const std::string& path);

// An exclusive lock on a lock file, held while the object lives, between
// processes of this user (POSIX flock, Windows LockFileEx). The lock file
// is created (owner-only) when missing and left in place.
class FileLock {
public:
    // Waits at most timeoutMs for the lock. Throws EFCreateError when the
    // lock file cannot be opened, EFileLockTimeout when the wait ran out.
    FileLock(const std::string& path, int timeoutMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    long long handle_ = -1;
};

}  // namespace privatefiles
