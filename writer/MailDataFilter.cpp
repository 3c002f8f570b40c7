#include "writer/MailDataFilter.h"

MailDataFilter::MailDataFilter(Output output, std::size_t flushAt)
    : output_(std::move(output)), flushAt_(flushAt) {
    buffer_.reserve(flushAt_ + 1024);
}

void MailDataFilter::Put(std::string_view s) {
    buffer_.append(s.data(), s.size());
    if (buffer_.size() >= flushAt_) Flush();
}

void MailDataFilter::NewLine() {
    Put("\r\n");
    atLineStart_ = true;
}

void MailDataFilter::Flush() {
    if (buffer_.empty()) return;
    std::string out;
    out.swap(buffer_);
    buffer_.reserve(flushAt_ + 1024);
    output_(out);
}

void MailDataFilter::Reset() {
    buffer_.clear();
    atLineStart_ = true;
    afterCR_ = false;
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
        while (p < end && *p != '\r' && *p != '\n') ++p;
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
