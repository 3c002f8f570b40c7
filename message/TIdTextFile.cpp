#include "message/TIdTextFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "coders/HeaderEncoding.h"
#include "platform/Exception.h"
#include "platform/TSizedFileStream.h"

namespace {

constexpr std::size_t kSlice = 64 * 1024;

// The bytes at the end of data that begin a UTF-8 sequence the data does not
// complete; they are checked with the next slice.
std::size_t OpenSequence(std::string_view data) {
    const std::size_t n = data.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(data[n - back]);
        if (c < 0x80) return 0;
        if (c < 0xC0) continue;  // a continuation byte: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return length > back ? back : 0;
    }
    return 0;
}

bool HasHighByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// The text of a file: its lines, each followed by CR LF.
class TextFileStream : public TStream {
public:
    TextFileStream(const std::string& path, const TextFileFacts& facts)
        : file_(path, facts.fileSize), size_(facts.textSize), in_(kSlice) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            if (at_ == text_.size() && !Refill()) break;
            const std::size_t n = std::min(count - done, text_.size() - at_);
            std::memcpy(out + done, text_.data() + at_, n);
            at_ += n;
            done += n;
        }
        pos_ += static_cast<std::int64_t>(done);
        return done;
    }
    std::size_t Write(const void*, std::size_t) override { throw EWriteError("Stream write error"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        if (offset == 0 && (origin == TSeekOrigin::soCurrent || (origin == TSeekOrigin::soBeginning && pos_ == 0)))
            return pos_;
        throw EStreamError("The text of a part is read from its beginning to its end");
    }
    std::int64_t Size() override { return size_; }

private:
    // Turns the next slice of the file into text; false at the end.
    bool Refill() {
        text_.clear();
        at_ = 0;
        if (ended_) return false;
        const std::size_t got = file_.Read(in_.data(), in_.size());
        if (got == 0) {
            ended_ = true;
            // A last line without a line end; a CR that ends the file is
            // left out like one before a LF.
            if (open_) text_ = "\r\n";
            return !text_.empty();
        }
        const char* p = in_.data();
        const char* end = p + got;
        while (p < end) {
            const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = lf ? lf : end;
            if (stop > p) {
                // A CR held back from the last slice was not before a LF.
                if (heldCR_) text_.push_back('\r');
                heldCR_ = stop[-1] == '\r';
                text_.append(p, static_cast<std::size_t>(stop - p) - (heldCR_ ? 1 : 0));
                open_ = true;
            }
            if (!lf) break;
            heldCR_ = false;  // the CR before this LF is left out
            text_.append("\r\n");
            open_ = false;
            p = lf + 1;
        }
        return true;
    }

    TSizedFileStream file_;
    std::int64_t size_;
    std::vector<char> in_;
    std::string text_;  // text of the slice read last
    std::size_t at_ = 0;
    std::int64_t pos_ = 0;
    bool heldCR_ = false;  // the last byte read was a CR (it may stand before a LF)
    bool open_ = false;    // bytes since the last LF
    bool ended_ = false;
};

}  // namespace

TextFileFacts ScanTextFile(const std::string& path, const std::function<void(std::string_view)>& slice) {
    TFileStream file(path, TFileMode::fmOpenRead);
    TextFileFacts facts;
    std::vector<char> buffer(kSlice + 3);
    std::size_t carried = 0;  // bytes of an open UTF-8 sequence at the start of buffer
    std::int64_t run = 0;     // bytes since the last LF
    bool lastCR = false;
    auto endLine = [&] {
        const std::int64_t length = run - (lastCR ? 1 : 0);
        facts.longestLine = std::max(facts.longestLine, length);
        facts.textSize += length + 2;
        ++facts.lineCount;
        run = 0;
    };
    for (;;) {
        const std::size_t got = file.Read(buffer.data() + carried, kSlice);
        if (got == 0) break;
        const std::string_view data(buffer.data() + carried, got);
        facts.fileSize += static_cast<std::int64_t>(got);
        if (slice) slice(data);
        for (const char* p = data.data(); p < data.data() + data.size();) {
            const char* end = data.data() + data.size();
            const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = lf ? lf : end;
            if (stop > p) {
                run += stop - p;
                lastCR = stop[-1] == '\r';
            }
            if (!lf) break;
            endLine();
            lastCR = false;
            p = lf + 1;
        }
        // Last: the move below overwrites the start of the buffer, which may
        // still be this slice.
        if (!facts.eightBit || facts.utf8) {
            const std::string_view checked(buffer.data(), carried + got);
            const std::size_t open = OpenSequence(checked);
            const std::string_view whole = checked.substr(0, checked.size() - open);
            if (HasHighByte(whole)) {
                facts.eightBit = true;
                facts.utf8 = facts.utf8 && IsNonAsciiUtf8(whole);
            }
            std::memmove(buffer.data(), buffer.data() + whole.size(), open);
            carried = open;
        }
    }
    // A sequence the file ends in the middle of.
    if (carried > 0) facts.eightBit = true, facts.utf8 = false;
    if (run > 0) endLine();
    return facts;
}

TIdTextFile::TIdTextFile(TIdMessageParts* collection, std::string path, const TextFileFacts& facts)
    : TIdText(collection), sourcePath_(std::move(path)), facts_(facts) {}

std::unique_ptr<TStream> TIdTextFile::OpenText() { return std::make_unique<TextFileStream>(sourcePath_, facts_); }
