#include "coders/TIdEncoderQuotedPrintable.h"

#include <cstring>

#include "coders/TextUtils.h"

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

void TIdEncoderQuotedPrintable::EncodeLine(std::string_view line, std::string& out) {
    // A piece is at most 3 characters and a soft break happens once 75 are
    // buffered, so the buffer never holds more than 79 (77 + an escaped dot).
    char buf[255];
    std::size_t len = 0;  // characters in buf (the write position w is len + 1)
    std::size_t b = 1;    // 1-based start of the last piece begun within 71 columns
    const std::size_t n = line.size();
    for (std::size_t i = 1; i <= n; ++i) {
        const auto ch = static_cast<unsigned char>(line[i - 1]);
        if (len + 1 < 72) b = len + 1;
        if ((ch >= 33 && ch <= 60) || (ch >= 62 && ch <= 126)) {
            if (ch == '.' && len == 0) {
                std::memcpy(buf + len, "=2E", 3);
                len += 3;
            } else {
                buf[len++] = static_cast<char>(ch);
            }
        } else if ((ch == '\t' || ch == ' ') && i < n) {
            buf[len++] = static_cast<char>(ch);
        } else {
            buf[len++] = '=';
            buf[len++] = kHex[ch >> 4];
            buf[len++] = kHex[ch & 15];
        }
        if (len + 1 > 74) {
            out.append(buf, b - 1);
            out.append("=\r\n");
            std::size_t rest = len - (b - 1);
            std::memmove(buf, buf + b - 1, rest);
            // RFC 5321 section 4.5.2: a line that begins with "." loses it on
            // the wire unless doubled; escaping it keeps every output line
            // free of a leading dot, also after a soft break.
            if (buf[0] == '.') {
                std::memmove(buf + 3, buf + 1, rest - 1);
                std::memcpy(buf, "=2E", 3);
                rest += 2;
            }
            len = rest;
            b = 1;
        }
    }
    out.append(buf, len);
    out.append("\r\n");
}

std::string TIdEncoderQuotedPrintable::EncodeStreamBytes(TStream& source, std::int32_t /*maxBytes*/) {
    std::string out;
    const std::int64_t size = source.Size();
    std::int64_t pos = source.Position();
    while (pos < size) {
        EncodeLine(ReadLineFromStream(source, -1, false), out);
        const std::int64_t now = source.Position();
        if (now <= pos) break;  // a source that stops delivering bytes ends the text
        pos = now;
    }
    return out;
}
