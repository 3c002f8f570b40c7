/*
 * Reads, writes and seeks over a byte string, all three sharing one position.
 */
#include "platform/TMemoryStream.h"

#include <algorithm>
#include <cstring>

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    // A position past the end, left there by Seek, reads nothing.
    if (pos_ >= data_.size()) return 0;
    std::size_t n = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    // Writing past the end first fills the gap with zero bytes: after seeking to 10 on a 4-byte
    // stream, writing 2 bytes gives 12 bytes, with bytes 4 to 9 zero.
    if (pos_ > data_.size()) data_.resize(pos_, '\0');
    if (pos_ == data_.size()) {
        data_.append(static_cast<const char*>(buffer), count);
    } else {
        if (pos_ + count > data_.size()) data_.resize(pos_ + count);
        std::memcpy(data_.data() + pos_, buffer, count);
    }
    pos_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = static_cast<std::int64_t>(pos_);
    else if (origin == TSeekOrigin::soEnd)
        base = static_cast<std::int64_t>(data_.size());
    std::int64_t p = base + offset;
    // Seeking before the start clamps to 0; seeking past the end is allowed and takes effect only
    // on the next write.
    if (p < 0) p = 0;
    pos_ = static_cast<std::size_t>(p);
    return p;
}
