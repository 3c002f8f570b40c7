#include "coders/TIdEncoderQuotedPrintable.h"

#include <cstring>

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kReadSlice = 64 * 1024;
}  // namespace

void QuotedPrintableStream::SoftBreak(std::string& out) {
    out.append(buf_, b_ - 1);
    out.append("=\r\n");
    std::size_t rest = len_ - (b_ - 1);
    std::memmove(buf_, buf_ + b_ - 1, rest);
    // RFC 5321 section 4.5.2: a line that begins with "." loses it on the
    // wire unless doubled; escaping it keeps every output line free of a
    // leading dot, also after a soft break.
    if (buf_[0] == '.') {
        std::memmove(buf_ + 3, buf_ + 1, rest - 1);
        std::memcpy(buf_, "=2E", 3);
        rest += 2;
    }
    len_ = rest;
    b_ = 1;
}

inline void QuotedPrintableStream::Put(unsigned char ch, bool blankLiteral, std::string& out) {
    if (len_ + 1 < 72) b_ = len_ + 1;
    if ((ch >= 33 && ch <= 60) || (ch >= 62 && ch <= 126)) {
        if (ch == '.' && len_ == 0) {
            std::memcpy(buf_ + len_, "=2E", 3);
            len_ += 3;
        } else {
            buf_[len_++] = static_cast<char>(ch);
        }
    } else if ((ch == '\t' || ch == ' ') && blankLiteral) {
        buf_[len_++] = static_cast<char>(ch);
    } else {
        buf_[len_++] = '=';
        buf_[len_++] = kHex[ch >> 4];
        buf_[len_++] = kHex[ch & 15];
    }
    if (len_ + 1 > 74) SoftBreak(out);
}

void QuotedPrintableStream::LineBytes(std::string_view bytes, std::string& out) {
    const std::size_t n = bytes.size();
    if (n == 0) return;
    open_ = true;
    // A blank is written as it is unless it ends the line, which only the
    // next byte (or the line end) tells: the last blank of the bytes waits.
    if (held_ >= 0) Put(static_cast<unsigned char>(held_), true, out);
    held_ = -1;
    for (std::size_t i = 0; i + 1 < n; ++i) Put(static_cast<unsigned char>(bytes[i]), true, out);
    const auto last = static_cast<unsigned char>(bytes[n - 1]);
    if (last == ' ' || last == '\t')
        held_ = last;
    else
        Put(last, true, out);
}

void QuotedPrintableStream::EndLine(std::string& out) {
    if (held_ >= 0) Put(static_cast<unsigned char>(held_), false, out);
    held_ = -1;
    out.append(buf_, len_);
    out.append("\r\n");
    len_ = 0;
    b_ = 1;
    open_ = false;
}

void QuotedPrintableStream::Add(std::string_view data, std::string& out) {
    const char* p = data.data();
    const char* end = p + data.size();
    if (afterCR_ && p < end) {
        afterCR_ = false;
        if (*p == '\n') ++p;  // the LF of a CR LF pair split between pieces
    }
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = lf ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
        if (cr) stop = cr;
        LineBytes(std::string_view(p, static_cast<std::size_t>(stop - p)), out);
        if (stop == end) break;
        EndLine(out);
        p = stop + 1;
        if (*stop == '\r') {
            if (p == end)
                afterCR_ = true;
            else if (*p == '\n')
                ++p;
        }
    }
}

void QuotedPrintableStream::Finish(std::string& out) {
    if (open_ || held_ >= 0) EndLine(out);
    afterCR_ = false;
}

void TIdEncoderQuotedPrintable::EncodeLine(std::string_view line, std::string& out) {
    QuotedPrintableStream encoder;
    encoder.LineBytes(line, out);
    encoder.EndLine(out);
}

std::string TIdEncoderQuotedPrintable::EncodeStreamBytes(TStream& source, std::int32_t /*maxBytes*/) {
    std::string out;
    QuotedPrintableStream encoder;
    char slice[kReadSlice];
    for (;;) {
        const std::size_t got = source.Read(slice, sizeof slice);
        if (got == 0) break;
        encoder.Add(std::string_view(slice, got), out);
    }
    encoder.Finish(out);
    return out;
}
