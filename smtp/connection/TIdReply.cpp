/*
 * Base reply: it stores Code and Text, and leaves the parsing, formatting and error hooks empty
 * for the numbered replies to override.
 */
#include "smtp/connection/TIdReply.h"

#include "platform/ByteString.h"
#include "platform/EIdException.h"

void TIdReply::SetCode(const std::string& value) {
    // Writing the same code returns before ClearReply, so Text survives. Any other code empties
    // Text, which is why Assign sets Code before it copies Text.
    if (value == code_) return;
    if (!IsValidCode(value)) throw EIdException("Reply Code is not valid: " + value);
    ClearReply();
    code_ = value;
}

// " 250 " reads as 250; "" or "abc" reads as 0.
std::int32_t TIdReply::CodeNumber() const { return bytes::TryStrToInt(bytes::Trim(code_)).value_or(0); }

void TIdReply::SetCodeNumber(std::int32_t value) { SetCode(bytes::IntToStr(value)); }

bool TIdReply::IsValidCode(const std::string&) const { return true; }

TStringList& TIdReply::FormatReplyLines() {
    formatted_.Clear();
    return formatted_;
}

void TIdReply::ParseReplyLines(const TStringList&) {}

void TIdReply::ClearReply() {
    text_.Clear();
    code_.clear();
}

bool TIdReply::IsFinalLine(const std::string&) const { return false; }

void TIdReply::RaiseAsError() const {}

void TIdReply::Assign(const TIdReply& source) {
    if (&source == this) return;
    SetCode(source.Code());
    text_.Assign(source.Text());
}
