#include "writer/encoders/MailDataFilter.h"

#include <cstring>

namespace {

// Room above the flush size, so that a short line written just before the
// flush point does not force an output of its own.
constexpr std::size_t kSlack = 16 * 1024;

// The first CR or LF in [p, end), or end.
const char* FindLineEnd(const char* p, const char* end) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = lf ? lf : end;
    const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    return cr ? cr : stop;
}

}  // namespace

MailDataFilter::MailDataFilter(Output output, std::size_t flushAt)
    : output_(std::move(output)), flushAt_(flushAt > 0 ? flushAt : 1) {}

void MailDataFilter::Reserve(std::size_t size) {
    if (size <= capacity_) return;
    std::size_t want = flushAt_ + kSlack;
    if (want < size) want = size;
    auto bigger = std::make_unique_for_overwrite<char[]>(want);
    if (used_ > 0) std::memcpy(bigger.get(), buffer_.get(), used_);
    buffer_ = std::move(bigger);
    capacity_ = want;
}

void MailDataFilter::Put(std::string_view s) {
    if (s.empty()) return;
    if (used_ + s.size() > capacity_) {
        Flush();
        // A piece larger than the whole buffer goes out as it is.
        if (s.size() > flushAt_ + kSlack) {
            output_(s);
            return;
        }
        Reserve(s.size());
    }
    std::memcpy(buffer_.get() + used_, s.data(), s.size());
    used_ += s.size();
    if (used_ >= flushAt_) Flush();
}

void MailDataFilter::NewLine() {
    Put("\r\n");
    atLineStart_ = true;
}

void MailDataFilter::Flush() {
    if (used_ == 0) return;
    // Forgotten before the output runs: a failed output leaves nothing behind.
    const std::size_t n = used_;
    used_ = 0;
    output_(std::string_view(buffer_.get(), n));
}

void MailDataFilter::Reset() {
    used_ = 0;
    atLineStart_ = true;
    afterCR_ = false;
}

char* MailDataFilter::LinesRoom(std::size_t size) {
    if (!atLineStart_) return nullptr;
    if (used_ + size > capacity_) {
        Flush();
        Reserve(size);
    }
    return buffer_.get() + used_;
}

void MailDataFilter::CommitLines(std::size_t count) {
    if (count == 0) return;
    used_ += count;
    // The lines end in CR LF and the next byte cannot be an LF to skip.
    afterCR_ = false;
    if (used_ >= flushAt_) Flush();
}

void MailDataFilter::Feed(std::string_view data, bool firstDotDone) {
    const char* p = data.data();
    const char* end = p + data.size();
    if (afterCR_ && p < end) {
        afterCR_ = false;
        if (*p == '\n') ++p;  // the LF of a CR LF pair whose CR ended the last piece
    }
    bool skipDot = firstDotDone && p == data.data();
    while (p < end) {
        if (atLineStart_) {
            if (*p == '.' && !skipDot) Put(".");
            atLineStart_ = false;
        }
        skipDot = false;
        // Copy the run up to the next CR or LF in one piece.
        const char* run = p;
        p = FindLineEnd(p, end);
        if (p > run) Put(std::string_view(run, static_cast<std::size_t>(p - run)));
        if (p == end) break;
        bool isCR = *p == '\r';
        ++p;
        if (isCR) {
            if (p == end)
                afterCR_ = true;
            else if (*p == '\n')
                ++p;
        }
        NewLine();
        // An empty line starts and ends at once; the loop's next pass sees
        // the line start again.
    }
}

void MailDataFilter::Line(std::string_view text) {
    Feed(text, false);
    NewLine();
    afterCR_ = false;
}

void MailDataFilter::Bytes(std::string_view data) { Feed(data, false); }

void MailDataFilter::StuffedBytes(std::string_view data) { Feed(data, true); }

void MailDataFilter::EndOpenLine() {
    if (!atLineStart_) NewLine();
    afterCR_ = false;
}
