#pragma once
// A file the program writes as a result of its run (the dry run's output,
// the report). Where nothing is at the path, or a regular file, it is
// written under a temporary name beside it (NAME.part) and renamed into
// place once complete and flushed to the disk, so a reader never finds half
// of it and a failed or interrupted run leaves nothing behind. Anything else
// at the path (a device such as /dev/stdout or NUL, a named pipe, a symbolic
// link) is written directly, never replaced. Every write, the flush and the
// close are checked; a failure gives the system's reason.
#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
public:
    explicit OutputFile(std::string path);
    // Not committed: closes, and removes the temporary file.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Each returns false on failure, with Reason() saying why; after a
    // failure every later call fails too.
    bool Open();
    bool Write(const char* data, std::size_t size);
    // Flushes, closes and (temporary file) renames into place.
    bool Commit();
    // Closes and removes the temporary file now.
    void Discard();

    // The system's words for the first failure ("No space left on device").
    const std::string& Reason() const { return reason_; }
    // The temporary file while one is in use, else empty.
    const std::string& TemporaryPath() const { return temporary_; }

    // Removes a regular file at path (not a device, pipe, folder or
    // symbolic link), saying nothing when there is none or it cannot be
    // removed: a run that writes a file there removes the previous run's
    // first, so that a file found there always belongs to the last run.
    static void RemoveStale(const std::string& path);

private:
    bool Fail(const std::string& reason);

    std::string path_;
    std::string temporary_;
    std::intptr_t handle_ = -1;
    bool failed_ = false;
    bool committed_ = false;
    std::string reason_;
};
