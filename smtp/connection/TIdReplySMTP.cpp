#include "smtp/connection/TIdReplySMTP.h"

#include "platform/ByteString.h"

TStringList& TIdReplySMTP::FormatReplyLines() {
    formatted_.Clear();
    const std::int32_t n = CodeNumber();
    if (n < 1) {
        formatted_.Assign(text_);
        return formatted_;
    }
    const std::string d = bytes::IntToStr(n);
    const bool avail = enhancedCode_.Available();
    const std::string e = enhancedCode_.ReplyAsStr();
    if (text_.Empty()) {
        formatted_.Add(avail ? d + " " + e : d);
        return formatted_;
    }
    for (int i = 0; i < text_.Count(); ++i) {
        const bool last = i + 1 == text_.Count();
        std::string line = d + (last ? " " : "-");
        if (avail) line += e + " ";
        formatted_.Add(line + text_[i]);
    }
    return formatted_;
}

void TIdReplySMTP::ParseReplyLines(const TStringList& lines) {
    ClearReply();
    // Each reply carries only its own enhanced code: one that gives none
    // must not seem to repeat the code of the reply before it.
    enhancedCode_.SetAvailable(false);
    if (lines.Empty()) return;
    std::string c = bytes::Trim(std::string_view(lines[0]).substr(0, 4));
    if (c.size() == 4 && c[3] == '-') c.resize(3);
    SetCode(c);
    for (const std::string& line : lines) {
        std::string s = line.size() > 4 ? line.substr(4) : std::string();
        const std::size_t sp = s.find(' ');
        const std::string w = sp == std::string::npos ? s : s.substr(0, sp);
        if (IsValidEnhancedCode(w)) {
            s = sp == std::string::npos ? std::string() : s.substr(sp + 1);
            enhancedCode_.SetReplyAsStr(w);
        }
        text_.Add(std::move(s));
    }
}

TIdSMTPEnhancedCode TIdReplySMTP::CopyEnhancedCode() const {
    TIdSMTPEnhancedCode copy;
    try {
        copy.SetReplyAsStr(enhancedCode_.ReplyAsStr());
    } catch (const EIdSMTPReply&) {
        // A first part such as "5x" passes the shape test but reads back
        // as class 0; the refusal must still be reported as itself.
        copy.SetAvailable(false);
    }
    return copy;
}

void TIdReplySMTP::RaiseAsError() const { throw EIdSMTPReplyError(ErrorMessage(), CodeNumber(), CopyEnhancedCode()); }

void TIdReplySMTP::Assign(const TIdReply& source) {
    if (&source == this) return;
    if (auto* smtp = dynamic_cast<const TIdReplySMTP*>(&source)) {
        SetCode(smtp->Code());
        enhancedCode_.Assign(smtp->EnhancedCode());
        text_.Assign(smtp->Text());
        return;
    }
    TIdReplyRFC::Assign(source);
}
