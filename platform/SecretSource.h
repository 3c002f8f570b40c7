#pragma once
// Where a password or access token comes from without ever passing through
// a command line: the terminal (echo off), a helper command's output, a file,
// the environment. One implementation per platform (platform/posix/...).
#include <cstddef>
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

// Runs `command` through the system shell (POSIX: /bin/sh -c; Windows:
// cmd.exe /c) with an empty standard input, no descriptor of this process
// but the three standard ones, and returns the first line of its standard
// output without the line end (the rest is read and dropped). The command
// runs in a process group (Windows: a job) of its own; when it runs longer
// than `timeoutMs` or prints more than kMaxCommandOutput bytes, the whole
// group is ended. Throws ESecretUnavailable when the shell cannot be
// started, the command exits with a status other than 0, is ended by a
// signal or by one of those limits, or its first line passes
// kMaxSecretBytes: the message gives the status or the limit, never the
// output. What the command wrote to its standard error (its first
// kMaxCommandErrorOutput bytes) is put in `errorOutput`, when given, on
// failure only; on success it is dropped.
std::string FirstLineOfCommand(const std::string& command, int timeoutMs, std::string* errorOutput = nullptr);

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
// All the output a secret command may print before it is ended: a helper
// prints its secret on the first line, and `yes` must not run forever.
constexpr std::size_t kMaxCommandOutput = 4 * 1024 * 1024;
// How much of a failed secret command's standard error is kept to show.
constexpr std::size_t kMaxCommandErrorOutput = 4 * 1024;
// The time a secret command gets when the run sets no limit of its own.
constexpr int kDefaultCommandTimeoutMs = 60 * 1000;

}  // namespace secrets
