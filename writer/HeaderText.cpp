/*
 * Sanitises header text so that text from outside cannot start header lines of its own: line
 * breaks become folds, and blank pieces that could end the header block are dropped. Whole lines
 * also lose a blank first piece, quoted parameter values lose control bytes, and paths are cut to
 * their last component.
 */
#include "writer/HeaderText.h"

namespace headertext {

namespace {
bool OnlyBlankOrControl(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > 32) return false;
    return true;
}
}  // namespace

std::string FoldLineBreaks(std::string_view text) {
    if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t start = 0;
    bool first = true;
    // The <= gives one last pass for the piece after a trailing break, and next = size + 1 then
    // ends the loop. Trace "a\n\n": the pieces are "a", "" and "", and only "a" remains.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        std::size_t next;
        if (end == std::string_view::npos) {
            end = text.size();
            next = text.size() + 1;
        } else {
            next = end + 1;
            // A CR LF pair counts as one break; CR CR, or LF followed by CR, counts as two.
            if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
        }
        std::string_view piece = text.substr(start, end - start);
        if (first) {
            out.append(piece);
            first = false;
        } else if (!OnlyBlankOrControl(piece)) {
            out += "\r\n";
            if (piece.front() != ' ' && piece.front() != '\t') out += ' ';
            out.append(piece);
        }
        start = next;
    }
    return out;
}

std::string FoldHeaderLine(std::string_view line) {
    std::string folded = FoldLineBreaks(line);
    const std::size_t end = folded.find("\r\n");
    // With no break, substr(0, npos) tests the whole text. Trace " \r\nX-A: b": the fold gives "
    // \r\n X-A: b", the first piece " " is blank, and the result is " X-A: b", still starting with
    // the fold space.
    if (!OnlyBlankOrControl(std::string_view(folded).substr(0, end))) return folded;
    // The pieces after the first are never blank (FoldLineBreaks drops
    // those), so what follows the first line break is kept as it is.
    return end == std::string::npos ? std::string() : folded.substr(end + 2);
}

std::string QuotedParameterValue(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Control bytes are dropped rather than escaped, so no CR or LF can reach the header line.
        if (u < 32 || u == 127) continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string BareName(std::string_view path) {
    std::size_t at = path.find_last_of("/\\:");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace headertext
