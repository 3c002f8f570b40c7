/*
 * Implements a text part, whose body is a list of lines that go out with a CR LF after each one.
 * OpenText returns a forward-only stream that reads the body in place, and its size matches
 * TextSize. SetHeaderCharSet rewrites the charset parameter of the part's Content-Type header,
 * quoting the value when it is not a token.
 */
#include "message/TIdText.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "coders/TextUtils.h"
#include "platform/ByteString.h"
#include "platform/Exception.h"

namespace {

// The lines of a list, each followed by CR LF, read in place.
class LinesStream : public TStream {
public:
    // Holds a reference to the list, so the list must outlive the stream.
    explicit LinesStream(const TStringList& lines) : lines_(lines) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < count && line_ < lines_.Count()) {
            const std::string& line = lines_[line_];
            std::size_t n;
            if (at_ < line.size()) {
                n = std::min(count - done, line.size() - at_);
                std::memcpy(out + done, line.data() + at_, n);
            } else {
                // The position has passed the line's text, so the bytes come from the CR LF. For
                // line "ab", a 3-byte read returns "ab\r" with at_ at 3, and the next read starts
                // at k=1 and returns "\n".
                const std::size_t k = at_ - line.size();  // bytes of the CR LF already read
                n = std::min(count - done, 2 - k);
                std::memcpy(out + done, "\r\n" + k, n);
            }
            at_ += n;
            done += n;
            // The line and its CR LF are complete, so reading moves to the next line, possibly in
            // the middle of a caller's buffer.
            if (at_ == line.size() + 2) {
                ++line_;
                at_ = 0;
            }
        }
        pos_ += static_cast<std::int64_t>(done);
        return done;
    }
    std::size_t Write(const void*, std::size_t) override { throw EWriteError("Stream write error"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        // Only two seeks are supported: a zero offset from the current position reports the
        // position, and a zero offset from the beginning rewinds. Any other seek throws.
        if (origin == TSeekOrigin::soCurrent && offset == 0) return pos_;
        if (origin == TSeekOrigin::soBeginning && offset == 0) {
            line_ = 0;
            at_ = 0;
            pos_ = 0;
            return 0;
        }
        throw EStreamError("The text of a part is read from its beginning to its end");
    }
    std::int64_t Size() override {
        std::int64_t n = 0;
        for (const auto& line : lines_) n += static_cast<std::int64_t>(line.size()) + 2;
        return n;
    }

private:
    const TStringList& lines_;
    int line_ = 0;
    std::size_t at_ = 0;  // bytes of line_ (with its CR LF) already read
    std::int64_t pos_ = 0;
};

// RFC 2045 section 5.1: a token is printable US-ASCII other than the space
// and the tspecials; anything else goes out as a quoted string.
std::string ParameterValue(std::string_view v) {
    constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
    // An empty value is never a token, so it goes out as "\"\"".
    bool token = !v.empty();
    for (char c : v) {
        const auto x = static_cast<unsigned char>(c);
        if (x <= 32 || x >= 127 || kSpecials.find(c) != std::string_view::npos) token = false;
    }
    if (token) return std::string(v);
    std::string r = "\"";
    for (char c : v) {
        if (c == '\r' || c == '\n') continue;  // never part of a header value
        // Backslash and double quote are escaped with a backslash: a value containing a"b becomes
        // "a\"b".
        if (c == '\\' || c == '"') r.push_back('\\');
        r.push_back(c);
    }
    r.push_back('"');
    return r;
}

}  // namespace

// True when any byte is 128 or above.
bool TIdText::HasEightBitText() const {
    return std::any_of(body_.begin(), body_.end(), [](const std::string& line) {
        return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
    });
}

std::unique_ptr<TStream> TIdText::OpenText() { return std::make_unique<LinesStream>(body_); }

std::int64_t TIdText::TextSize() const {
    std::int64_t n = 0;
    // Each line counts its length plus 2 for CR LF, the same sum LinesStream::Size computes.
    for (const auto& line : body_) n += static_cast<std::int64_t>(line.size()) + 2;
    return n;
}

void TIdText::Assign(const TIdMessagePart& source) {
    if (&source == this) return;
    TIdMessagePart::Assign(source);
    // The body is copied only from another TIdText; other part kinds leave this body unchanged.
    if (auto* text = dynamic_cast<const TIdText*>(&source)) body_.Assign(text->body_);
}

void TIdText::SetHeaderCharSet(std::string_view charSet) {
    std::string type = PartHeaders().ReadHeader("Content-Type");
    if (type.empty()) {
        // With no Content-Type and no charset there is nothing to write, so no header is created.
        if (charSet.empty()) return;
        type = "text/plain";
    }
    type = bytes::Trim(RemoveHeaderParameter(type, "charset"));
    if (!charSet.empty()) {
        // The type "text/plain" gains ";" and then " charset=utf-8", giving "text/plain;
        // charset=utf-8".
        if (!type.empty() && type.back() != ';') type.push_back(';');
        type.append(" charset=").append(ParameterValue(charSet));
    } else if (!type.empty() && type.back() == ';') {
        // When the charset is cleared, a dangling ";" is dropped. If the type ends empty,
        // AssignHeader removes the header.
        type.pop_back();
    }
    PartHeaders().AssignHeader("Content-Type", bytes::Trim(type));
}
