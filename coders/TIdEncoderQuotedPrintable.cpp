#include "coders/TIdEncoderQuotedPrintable.h"

#include <cstring>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kReadSlice = 64 * 1024;

// Writes the buffered characters before the soft break at b (1-based) and
// keeps the rest; returns the number of characters kept.
std::size_t SoftBreak(char* buf, std::size_t len, std::size_t b, std::string& out) {
    out.append(buf, b - 1);
    out.append("=\r\n");
    std::size_t rest = len - (b - 1);
    std::memmove(buf, buf + b - 1, rest);
    // RFC 5321 section 4.5.2: a line that begins with "." loses it on the
    // wire unless doubled; escaping it keeps every output line free of a
    // leading dot, also after a soft break.
    if (buf[0] == '.') {
        std::memmove(buf + 3, buf + 1, rest - 1);
        std::memcpy(buf, "=2E", 3);
        rest += 2;
    }
    return rest;
}

// One input byte. The position and break point are locals of the caller
// (not members), so the compiler keeps them in registers while bytes are
// stored into buf.
inline void Put(unsigned char ch, bool blankLiteral, char* buf, std::size_t& len, std::size_t& b, std::string& out) {
    if (len + 1 < 72) b = len + 1;
    if ((ch >= 33 && ch <= 60) || (ch >= 62 && ch <= 126)) {
        if (ch == '.' && len == 0) {
            std::memcpy(buf + len, "=2E", 3);
            len += 3;
        } else {
            buf[len++] = static_cast<char>(ch);
        }
    } else if ((ch == '\t' || ch == ' ') && blankLiteral) {
        buf[len++] = static_cast<char>(ch);
    } else {
        buf[len++] = '=';
        buf[len++] = kHex[ch >> 4];
        buf[len++] = kHex[ch & 15];
    }
    if (len + 1 > 74) {
        len = SoftBreak(buf, len, b, out);
        b = 1;
    }
}

}  // namespace

void QuotedPrintableStream::LineBytes(std::string_view bytes, std::string& out) {
    const std::size_t n = bytes.size();
    if (n == 0) return;
    open_ = true;
    std::size_t len = len_, b = b_;
    // A blank is written as it is unless it ends the line, which only the
    // next byte (or the line end) tells: the last blank of the bytes waits.
    if (held_ >= 0) Put(static_cast<unsigned char>(held_), true, buf_, len, b, out);
    held_ = -1;
    for (std::size_t i = 0; i + 1 < n; ++i) Put(static_cast<unsigned char>(bytes[i]), true, buf_, len, b, out);
    const auto last = static_cast<unsigned char>(bytes[n - 1]);
    if (last == ' ' || last == '\t')
        held_ = last;
    else
        Put(last, true, buf_, len, b, out);
    len_ = len;
    b_ = b;
}

void QuotedPrintableStream::EndLine(std::string& out) {
    if (held_ >= 0) Put(static_cast<unsigned char>(held_), false, buf_, len_, b_, out);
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
