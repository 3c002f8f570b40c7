/*
 * Builds size, whole-buffer transfers and copying on top of a subclass's Read, Write and Seek.
 */
#include "platform/TStream.h"

#include <vector>

#include "platform/Exception.h"

// Seeks to the end and back, so the stream must be seekable; subclasses that know their size
// override this.
std::int64_t TStream::Size() {
    std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        std::size_t n = Read(p, count);
        // A zero-byte read before count is reached means the source ended early.
        if (n == 0) throw EReadError("Stream read error");
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        std::size_t n = Write(p, count);
        if (n == 0) throw EWriteError("Stream write error");
        p += n;
        count -= n;
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // A count of 0 means the whole source from its start: the source is rewound and Size() bytes
    // are copied.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer is capped at 64 KiB: a 200 KiB copy takes four passes, the last of 8 KiB.
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    std::int64_t done = 0;
    while (done < count) {
        auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(count - done, static_cast<std::int64_t>(buf.size())));
        source.ReadBuffer(buf.data(), want);
        WriteBuffer(buf.data(), want);
        done += static_cast<std::int64_t>(want);
    }
    return done;
}
