#include "app/TMemo.h"

#include <algorithm>
#include <cstring>

#include "app/MemoLayout.h"
#include "platform/TFileStream.h"

namespace {

int InnerWidthFor(int width) { return width - 2 * memolayout::kBorder - 2 * memolayout::kMargin; }

// Calls fn(line) for each line of text; CR LF, CR and LF end a line. When
// keepLast is true a line end at the end of the text yields a last empty line.
template <typename Fn>
void ForEachLine(std::string_view text, bool keepLast, Fn fn) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r' && c != '\n') continue;
        fn(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size() || keepLast) fn(text.substr(start));
}

}  // namespace

TMemo::TMemo(int width) : width_(width), innerWidth_(InnerWidthFor(width)) {}

void TMemo::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    height_ = height;
    if (width != width_) {
        width_ = width;
        innerWidth_ = InnerWidthFor(width);
        Rewrap();
    }
}

void TMemo::Clear() {
    text_.Clear();
    lines_.Clear();
}

void TMemo::SetText(std::string_view text) {
    Clear();
    ForEachLine(text, false, [this](std::string_view line) { AddTextLine(line); });
}

void TMemo::LoadFromFile(const std::string& path) {
    const std::string kUseFile = ": attach the file with /FILE instead.";
    auto tooLarge = [&] {
        return EBodyFileError("The body file \"" + path + "\" holds more than " +
                              std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB, the most a text body may hold" +
                              kUseFile);
    };
    TFileStream file(path, TFileMode::fmOpenRead);
    if (file.Size() > kMaxFileBytes) throw tooLarge();
    std::string data;
    char buffer[65536];
    for (;;) {
        // Read past the bound by one byte at most: a file that grows, or one
        // whose size the system does not know, is still refused in time.
        const std::size_t room = static_cast<std::size_t>(kMaxFileBytes + 1) - data.size();
        std::size_t n = file.Read(buffer, std::min(sizeof buffer, room));
        if (n == 0) break;
        if (const void* nul = std::memchr(buffer, '\0', n)) {
            const std::size_t offset = data.size() + static_cast<std::size_t>(static_cast<const char*>(nul) - buffer);
            throw EBodyFileError("The body file \"" + path + "\" holds a NUL byte at offset " + std::to_string(offset) +
                                 ", so it is not text" + kUseFile);
        }
        data.append(buffer, n);
        if (data.size() > static_cast<std::size_t>(kMaxFileBytes)) throw tooLarge();
    }
    SetText(data);
}

void TMemo::Append(std::string_view line) {
    ForEachLine(line, true, [this](std::string_view l) { AddTextLine(l); });
}

void TMemo::AddTextLine(std::string_view line) {
    text_.Add(std::string(line));
    for (std::string& d : memolayout::WrapToDisplayLines(line, innerWidth_)) {
        lines_.Add(std::move(d));
    }
}

void TMemo::Rewrap() {
    lines_.Clear();
    for (const std::string& line : text_) {
        for (std::string& d : memolayout::WrapToDisplayLines(line, innerWidth_)) {
            lines_.Add(std::move(d));
        }
    }
}
