#include "message/TIdHeaderList.h"

#include <array>

#include "coders/TextUtils.h"
#include "platform/ByteString.h"
#include "platform/SystemInfo.h"

namespace {

bool IsTrimmable(char c) { return bytes::IsTrimmable(static_cast<unsigned char>(c)); }
bool StartsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Whether a break after text[i] unfolds back to the same text. Unfolding
// trims both sides of a fold and puts one space between them, so a fold
// is faithful only after a single space between two visible characters, or
// after a comma that one space and a visible character follow. Anywhere
// else (a tab, a run of spaces, a comma directly followed by a word) a fold
// would change the value the recipient reads.
bool FaithfulBreak(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    if (text[i] == ' ') return i > 0 && !IsTrimmable(text[i - 1]) && i + 1 < n && !IsTrimmable(text[i + 1]);
    if (text[i] == ',') return i + 2 < n && text[i + 1] == ' ' && !IsTrimmable(text[i + 2]);
    return false;
}

}  // namespace

std::string TIdHeaderList::NameAtLine(int index) const {
    std::string line = NamesCaseSensitive() ? Get(index) : bytes::UpperCase(Get(index));
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return std::string();
    line.resize(colon);
    return line;
}

std::string TIdHeaderList::ValueAtLine(int index) const {
    if (index < 0 || index >= Count()) return std::string();
    const std::string& line = lines_[static_cast<std::size_t>(index)];
    const std::size_t skip = NameAtLine(index).size() + 1;
    std::string value = skip < line.size() ? line.substr(skip) : std::string();
    if (UnfoldOnRead()) {
        // Trimmed in place: a header of many continuation lines (a long
        // recipient list) stays linear.
        for (std::size_t i = static_cast<std::size_t>(index) + 1; i < lines_.size() && StartsContinuation(lines_[i]);
             ++i) {
            while (!value.empty() && IsTrimmable(value.back())) value.pop_back();
            value.push_back(' ');
            const std::string& next = lines_[i];
            std::size_t b = 0, e = next.size();
            while (b < e && IsTrimmable(next[b])) ++b;
            while (e > b && IsTrimmable(next[e - 1])) --e;
            value.append(next, b, e - b);
        }
    }
    return bytes::Trim(value);
}

int TIdHeaderList::FindHeader(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (bytes::SameText(NameAtLine(i), name)) return i;
    return -1;
}

std::string TIdHeaderList::ReadHeader(std::string_view name) const { return ValueAtLine(FindHeader(name)); }

void TIdHeaderList::AssignHeader(std::string_view name, std::string_view value) {
    int i = FindHeader(name);
    if (!value.empty()) {
        if (i == -1) i = Add(std::string());
        std::string text(name);
        text.append(PairSeparator());
        text.append(value);
        if (FoldOnWrite()) {
            DropContinuationLines(i);
            PlaceFoldedLines(text, i);
        } else {
            Put(i, std::move(text));
        }
    } else if (i != -1) {
        if (FoldOnWrite()) DropContinuationLines(i);
        Delete(i);
    }
}

void TIdHeaderList::DropContinuationLines(int index) {
    if (index < 0 || index >= Count()) return;
    auto first = lines_.begin() + index + 1;
    auto last = first;
    while (last != lines_.end() && StartsContinuation(*last)) ++last;
    lines_.erase(first, last);
}

std::vector<std::string> TIdHeaderList::SplitForFolding(std::string_view text) const {
    // Hide the break characters where a fold would not be faithful behind
    // bytes the text does not hold, wrap, then put them back.
    std::array<bool, 256> used{};
    for (char c : text) used[static_cast<unsigned char>(c)] = true;
    constexpr std::string_view kBreakChars = "\t ,";
    char stand[3] = {0, 0, 0};
    int found = 0;
    for (int b = 1; b < 256 && found < 3; ++b) {
        char c = static_cast<char>(b);
        if (used[static_cast<std::size_t>(b)] || c == '\r' || c == '\n' || c == '"' ||
            kBreakChars.find(c) != std::string_view::npos || sysinfo::IsLeadByte(static_cast<unsigned char>(b)))
            continue;
        stand[found++] = c;
    }
    std::string wrapped;
    if (found == 3) {
        std::string masked(text);
        for (std::size_t i = 0; i < masked.size(); ++i) {
            std::size_t k = kBreakChars.find(masked[i]);
            if (k == std::string_view::npos || FaithfulBreak(text, i)) continue;
            // The space of a fold already in the value (CR LF space, as in a
            // run of RFC 2047 encoded words) stays visible, so the wrap
            // counts the columns from that fold on. The text is cut at the
            // CR LF anyway, so this adds no fold of its own.
            if (masked[i] == ' ' && i >= 2 && text[i - 2] == '\r' && text[i - 1] == '\n') continue;
            masked[i] = stand[k];
        }
        wrapped = WrapLine(masked, "\r\n ", kBreakChars, FoldWidth());
        for (char& c : wrapped)
            for (int k = 0; k < 3; ++k)
                if (c == stand[k]) c = kBreakChars[static_cast<std::size_t>(k)];
    } else {
        wrapped.assign(text);  // no spare bytes: keep the text on one line
    }

    // Cut at every line break, CR LF or a lone CR or LF: a lone one would
    // reach the wire as a line end too.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= wrapped.size(); ++i) {
        if (i < wrapped.size() && wrapped[i] != '\r' && wrapped[i] != '\n') continue;
        std::string piece = bytes::TrimRight(std::string_view(wrapped).substr(start, i - start));
        if (pieces.empty()) {
            pieces.push_back(std::move(piece));
        } else if (!piece.empty()) {
            // A piece that does not begin with white space would be a header
            // line of its own, an empty one would end the header block.
            if (piece[0] != ' ' && piece[0] != '\t') piece.insert(0, 1, ' ');
            pieces.push_back(std::move(piece));
        }
        if (i + 1 < wrapped.size() && wrapped[i] == '\r' && wrapped[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return pieces;
}

void TIdHeaderList::PlaceFoldedLines(std::string_view text, int index) {
    std::vector<std::string> pieces = SplitForFolding(text);
    Put(index, std::move(pieces.back()));
    pieces.pop_back();
    lines_.insert(lines_.begin() + index, std::make_move_iterator(pieces.begin()),
                  std::make_move_iterator(pieces.end()));
}
