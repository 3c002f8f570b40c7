/*
 * Reads an attachment's disposition and Content-Type name from its part headers, copies its
 * content out, and carries the file name across Assign. ParameterOf walks the header value with
 * one shared index. skipToSemicolon steps past a segment while honouring quotes; each attribute is
 * then compared without regard to case, and its value is unquoted or trimmed. SaveContentToStream
 * wraps the copy between OpenContentStream and CloseContentStream, and SaveContentToFile goes
 * through it.
 */
#include "message/TIdAttachment.h"

#include "platform/ByteString.h"
#include "platform/TFileStream.h"

namespace {

// The value of one parameter ("; attribute=value", RFC 2045 section 5.1)
// of a header value; a quoted value loses its quotes and backslashes.
// Semicolons inside quoted values do not separate parameters.
std::string ParameterOf(std::string_view value, std::string_view attribute) {
    std::size_t i = 0;
    const std::size_t n = value.size();
    auto skipToSemicolon = [&] {
        bool quoted = false;
        for (; i < n; ++i) {
            if (value[i] == '"')
                quoted = !quoted;
            else if (value[i] == '\\' && quoted && i + 1 < n)
                ++i;
            else if (value[i] == ';' && !quoted)
                break;
        }
    };
    skipToSemicolon();  // past the type itself
    while (i < n) {
        ++i;  // the ";"
        const std::size_t start = i;
        while (i < n && value[i] != '=' && value[i] != ';') ++i;
        // A segment without "=" is skipped: in "text/plain; flowed; name=a" the loop passes over
        // "flowed".
        if (i >= n || value[i] == ';') continue;
        const bool match = bytes::SameText(bytes::Trim(value.substr(start, i - start)), attribute);
        ++i;  // the "="
        while (i < n && bytes::IsTrimmable(static_cast<unsigned char>(value[i]))) ++i;
        std::string result;
        if (i < n && value[i] == '"') {
            // Only the text up to the closing quote is kept; skipToSemicolon discards anything
            // after it before the next ";".
            for (++i; i < n && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < n) ++i;
                result.push_back(value[i]);
            }
            if (i < n) ++i;  // the closing quote
            skipToSemicolon();
        } else {
            const std::size_t from = i;
            skipToSemicolon();
            result = bytes::Trim(value.substr(from, i - from));
        }
        // Every value is parsed, even when its attribute does not match, so that i moves past it.
        // The first matching attribute wins.
        if (match) return result;
    }
    return std::string();
}

}  // namespace

std::string TIdAttachment::ContentDisposition() const {
    std::string v = PartHeaders().ReadHeader("Content-Disposition");
    std::size_t semi = v.find(';');
    // "attachment; filename=x" gives "attachment"; the text before the ";" is not trimmed.
    if (semi != std::string::npos) v.resize(semi);
    return v;
}

std::string TIdAttachment::ContentTypeName() const {
    return ParameterOf(PartHeaders().ReadHeader("Content-Type"), "name");
}

void TIdAttachment::SaveContentToStream(TStream& stream) {
    TStream& content = OpenContentStream();
    try {
        stream.CopyFrom(content, 0);
    } catch (...) {
        CloseContentStream();
        throw;
    }
    CloseContentStream();
}

void TIdAttachment::SaveContentToFile(const std::string& path) {
    TFileStream file(path, TFileMode::fmCreate);
    SaveContentToStream(file);
}

void TIdAttachment::Assign(const TIdMessagePart& source) {
    if (&source == this) return;
    TIdMessagePart::Assign(source);
    // The bare file name comes across only from another attachment; any other part gives only what
    // the base Assign copies.
    if (auto* attachment = dynamic_cast<const TIdAttachment*>(&source)) bareFileName_ = attachment->bareFileName_;
}
