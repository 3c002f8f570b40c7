#pragma once
// A file read as it was when first looked at: its length is fixed when the
// stream opens (or given by the caller), and a file that turns out shorter
// or longer while it is read (truncated, rewritten or appended to by
// another program) raises EFileChanged instead of giving other bytes than
// the ones counted and announced.
#include <cstdint>
#include <string>

#include "platform/Exception.h"
#include "platform/TFileStream.h"

KORVEX_DECLARE_EXCEPTION(EFileChanged, EStreamError);

class TSizedFileStream : public TStream {
public:
    // Opens path for reading as TFileStream does (EFOpenError on failure)
    // and holds it to `size` bytes; a negative size takes the file's size
    // now. Throws EFileChanged at once when the file no longer has `size`
    // bytes.
    TSizedFileStream(const std::string& path, std::int64_t size);

    // Reads up to count bytes, never past Size(). Throws EFileChanged
    // "The file \"%s\" changed while it was being sent (%d bytes at the
    // start, %d now)..." when the file ends before Size() or, once Size()
    // bytes are read, has more.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Throws EWriteError: the stream only reads.
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // The size the file is held to.
    std::int64_t Size() override { return size_; }

    const std::string& FileName() const { return file_.FileName(); }

private:
    [[noreturn]] void Changed();

    TFileStream file_;
    std::int64_t size_;
    std::int64_t pos_ = 0;
};
