/*
 * Keeps a stream's bytes in a std::string, which callers can read through DataString or edit
 * directly through Data.
 */
#pragma once
// A stream held in memory; also the stream over a byte string.
#include <string>
#include <string_view>

#include "platform/TStream.h"

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    // The string becomes the content with the position at the start, so a byte string can be read
    // as a stream.
    explicit TMemoryStream(std::string data) : data_(std::move(data)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    void Clear() {
        data_.clear();
        pos_ = 0;
    }
    const std::string& DataString() const { return data_; }
    // Edits made through Data do not move the position; only Clear resets both.
    std::string& Data() { return data_; }

private:
    std::string data_;
    std::size_t pos_ = 0;
};
