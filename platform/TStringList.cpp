/*
 * Bounds-checked access to and editing of the line vector, plus conversion to and from CR LF text.
 * Every bad index goes through IndexError, which throws EListError naming the index.
 */
#include "platform/TStringList.h"

#include "platform/ByteString.h"
#include "platform/Exception.h"

namespace {
[[noreturn]] void IndexError(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

const std::string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count()) IndexError(index);
    return lines_[static_cast<std::size_t>(index)];
}

std::string& TStringList::operator[](int index) {
    if (index < 0 || index >= Count()) IndexError(index);
    return lines_[static_cast<std::size_t>(index)];
}

int TStringList::Add(std::string line) {
    lines_.push_back(std::move(line));
    return Count() - 1;
}

void TStringList::Insert(int index, std::string line) {
    // The bound is index > Count(), not >=, so Insert(Count(), line) is allowed and appends at the
    // end.
    if (index < 0 || index > Count()) IndexError(index);
    lines_.insert(lines_.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) IndexError(index);
    lines_.erase(lines_.begin() + index);
}

void TStringList::AddStrings(const TStringList& other) {
    for (const auto& l : other.lines_) Add(l);
}

// A linear scan from the front, so with duplicate lines the lowest index wins.
int TStringList::IndexOf(std::string_view s) const {
    for (int i = 0; i < Count(); ++i)
        if (bytes::SameText(lines_[static_cast<std::size_t>(i)], s)) return i;
    return -1;
}

std::string TStringList::Text() const {
    std::size_t n = 0;
    // Each line takes 2 more bytes for its CR LF. For example, lines "ab" and "c" reserve 2+2 +
    // 1+2 = 7 bytes.
    for (const auto& l : lines_) n += l.size() + 2;
    std::string r;
    r.reserve(n);
    for (const auto& l : lines_) {
        r += l;
        r += "\r\n";
    }
    return r;
}

// Example: "a\r\nb\n\nc" gives "a", "b", "" and "c". The empty line comes from the second LF, and
// "c" is added after the loop. "a\n" gives only "a". Empty text leaves the list empty.
void TStringList::SetText(std::string_view text) {
    Clear();
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            Add(std::string(text.substr(start, i - start)));
            // A CR directly followed by LF counts as one break. A lone CR or a lone LF is a break
            // of its own, so "\n\r" makes two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) Add(std::string(text.substr(start)));
}
