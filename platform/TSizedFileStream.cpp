#include "platform/TSizedFileStream.h"

#include <algorithm>

TSizedFileStream::TSizedFileStream(const std::string& path, std::int64_t size)
    : file_(path, TFileMode::fmOpenRead), size_(size) {
    const std::int64_t now = file_.Size();
    if (size_ < 0) size_ = now;
    if (now != size_) Changed();
}

void TSizedFileStream::Changed() {
    throw EFileChanged("The file \"" + file_.FileName() + "\" changed while it was being sent (" +
                       std::to_string(size_) + " bytes at the start, " + std::to_string(file_.Size()) +
                       " now): the message was broken off before its end, so it is not delivered");
}

std::size_t TSizedFileStream::Read(void* buffer, std::size_t count) {
    if (count == 0) return 0;
    if (pos_ >= size_) {
        // At the length announced: one more byte means the file grew.
        char probe;
        if (pos_ == size_ && file_.Read(&probe, 1) > 0) Changed();
        return 0;
    }
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - pos_));
    const std::size_t n = file_.Read(buffer, want);
    if (n == 0) Changed();  // the file ends early: it was cut
    pos_ += static_cast<std::int64_t>(n);
    // A reader that stops at Size() never asks for more: look now whether
    // the file has grown meanwhile.
    if (pos_ == size_ && file_.Size() != size_) Changed();
    return n;
}

std::size_t TSizedFileStream::Write(const void*, std::size_t) {
    throw EWriteError("Cannot write file \"" + file_.FileName() + "\". It is open for reading only.");
}

std::int64_t TSizedFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (origin == TSeekOrigin::soEnd) {
        offset += size_;
        origin = TSeekOrigin::soBeginning;
    }
    pos_ = file_.Seek(offset, origin);
    return pos_;
}
