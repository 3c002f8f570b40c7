#pragma once
// Where a password or access token comes from without ever passing through
// a command line: the terminal (echo off), a helper command's output, a file,
// the environment. One implementation per platform (platform/posix/...).
#include <optional>
#include <string>

#include "platform/Exception.h"

// A secret could not be had. The message names the source (the variable,
// the file and the system's reason, the command and its exit status) and
// never holds the secret or anything the command printed.
KORVEX_DECLARE_EXCEPTION(ESecretUnavailable, Exception);

namespace secrets {

// True when the process has a terminal it can prompt on (POSIX: /dev/tty
// opens, which needs a controlling terminal, not a terminal on stdin).
bool HaveTerminal();

// Writes `prompt` to the terminal, reads one line there with echo off and
// returns it without its line end. Echo is restored afterwards, also when
// the process is interrupted meanwhile. Throws ESecretUnavailable (no
// terminal, input ended before a line end).
std::string ReadFromTerminal(const std::string& prompt);

// Runs `command` through the system shell (POSIX: /bin/sh -c) with standard
// input from the null device and standard error shared with this process,
// and returns the first line of its standard output without the line end
// (the rest is read and dropped). Throws ESecretUnavailable when the shell
// cannot be started, the command exits with a status other than 0 or is
// ended by a signal (the message gives the status, never the output), or
// its first line passes kMaxSecretBytes.
std::string FirstLineOfCommand(const std::string& command);

// The first line of the file without the line end. Throws
// ESecretUnavailable with the system's reason, or when the line passes
// kMaxSecretBytes.
std::string FirstLineOfFile(const std::string& path);

// True when users other than the file's owner may read it (POSIX: the group
// or others read bit). False when the file cannot be examined.
bool ReadableByOthers(const std::string& path);

// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> Environment(const std::string& name);

// Longest secret line accepted (OAuth access tokens run to a few KB).
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

}  // namespace secrets
