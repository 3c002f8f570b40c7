/*
 * Reads and writes the three-digit numbered reply format. ParseReplyLines splits received lines
 * into Code and Text, FormatReplyLines builds them back, and IsFinalLine tells the reader where a
 * reply ends.
 */
#include "smtp/connection/TIdReplyRFC.h"

#include "platform/ByteString.h"
#include "smtp/connection/ReplyErrors.h"

bool TIdReplyRFC::IsValidCode(const std::string& code) const {
    const std::string c = bytes::Trim(code);
    if (c.empty()) return true;
    auto n = bytes::TryStrToInt(c);
    return n && *n >= 100 && *n <= 999;
}

TStringList& TIdReplyRFC::FormatReplyLines() {
    formatted_.Clear();
    const std::int32_t n = CodeNumber();
    if (n < 1) {
        formatted_.Assign(text_);
        return formatted_;
    }
    const std::string d = bytes::IntToStr(n);
    if (text_.Empty()) {
        formatted_.Add(d);
        return formatted_;
    }
    // Code 250 with Text ["mx", "SIZE"] gives "250-mx" and "250 SIZE"; an empty Text gives only
    // "250".
    for (int i = 0; i < text_.Count(); ++i) formatted_.Add(d + (i + 1 < text_.Count() ? "-" : " ") + text_[i]);
    return formatted_;
}

void TIdReplyRFC::ParseReplyLines(const TStringList& lines) {
    ClearReply();
    if (lines.Empty()) return;
    // Only the first line's code is read. ClearReply left Code empty, so SetCode validates it and
    // throws for a code such as "abc". Text takes "mx" from "250-mx" and "" from "250".
    SetCode(bytes::Trim(std::string_view(lines[0]).substr(0, 3)));
    for (const std::string& line : lines) text_.Add(line.size() > 4 ? line.substr(4) : std::string());
}

// "250 ok" and "25" end a reply; "250-mx" does not.
bool TIdReplyRFC::IsFinalLine(const std::string& line) const { return line.size() < 4 || line[3] == ' '; }

std::string TIdReplyRFC::ErrorMessage() const {
    std::string m;
    for (const std::string& l : text_) {
        m += l;
        m += "\r\n";
    }
    return m;
}

void TIdReplyRFC::RaiseAsError() const { throw EIdReplyRFCError(ErrorMessage(), CodeNumber()); }
