#pragma once
// Files by name: temporary files, existence, removal and exclusive creation.
#include <string>

namespace filesys {

// Creates a new empty file with a unique name "korvex-attachment-..." in
// dir, or in the system's temporary directory when dir is empty, and
// returns its path. Throws EFCreateError "Cannot create file \"%s\". %s".
std::string CreateTemporaryFile(const std::string& dir);

// True when something exists at path.
bool Exists(const std::string& path);

// True when path names a pipe, socket or device (a named pipe, /dev/stdin
// fed by a pipe, a terminal, /dev/zero, CON) rather than a file on disk or
// a folder: its bytes come once, as they are produced, and a read may wait
// for ever. False for a file, a folder, and a path that names nothing
// (opening it reports why). Looks at the path without opening it, so a
// named pipe without a writer does not block.
bool IsPipeOrDevice(const std::string& path);

// Removes the file; false when the system refuses.
bool RemoveFile(const std::string& path);

// Creates path for writing, failing when it already exists; returns an
// open descriptor or handle to pass to WriteAll and CloseFile, or -1.
long long CreateNewFile(const std::string& path);
// Writes every byte; false on failure.
bool WriteAll(long long file, const char* data, std::size_t size);
// Closes what CreateNewFile opened; false when the system reports a failure.
bool CloseFile(long long file);

}  // namespace filesys
