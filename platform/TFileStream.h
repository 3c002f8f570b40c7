#pragma once
// A stream over a file on disk.
#include <cstdint>
#include <string>

#include "platform/TStream.h"

enum class TFileMode {
    fmOpenRead,  // read; others may read but not write while open
    fmCreate,    // create or truncate, write
};

class TFileStream : public TStream {
public:
    // Opens the file; throws EFOpenError "Cannot open file \"%s\". %s" (or
    // EFCreateError "Cannot create file \"%s\". %s") with the system's reason.
    TFileStream(const std::string& path, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;

    const std::string& FileName() const { return path_; }
    // The system's descriptor or handle; -1 when closed.
    std::intptr_t Handle() const { return handle_; }

private:
    std::string path_;
    std::intptr_t handle_ = -1;
};
