#pragma once
// An SMTP reply: a numbered reply whose lines may begin with an enhanced
// status code (RFC 3463), which is taken out of the text and kept apart.
#include "smtp/connection/TIdReplyRFC.h"
#include "smtp/connection/TIdSMTPEnhancedCode.h"

// A refused SMTP reply: the message is the text lines, each followed by CR
// LF; ReplyEnhancedCode is a copy of the reply's enhanced code.
class EIdSMTPReplyError : public EIdReplyRFCError {
public:
    explicit EIdSMTPReplyError(const std::string& message = std::string(), std::int32_t replyNumber = 0,
                               const TIdSMTPEnhancedCode& enhancedCode = TIdSMTPEnhancedCode())
        : EIdReplyRFCError(message, replyNumber), enhancedCode_(enhancedCode) {}
    const char* ClassName() const override { return "EIdSMTPReplyError"; }
    const TIdSMTPEnhancedCode& ReplyEnhancedCode() const { return enhancedCode_; }

private:
    TIdSMTPEnhancedCode enhancedCode_;
};

class TIdReplySMTP : public TIdReplyRFC {
public:
    // Kept from reply to reply: a reply without enhanced codes leaves it as
    // the previous one left it.
    TIdSMTPEnhancedCode& EnhancedCode() { return enhancedCode_; }
    const TIdSMTPEnhancedCode& EnhancedCode() const { return enhancedCode_; }
    void SetEnhancedCode(const TIdSMTPEnhancedCode& value) { enhancedCode_.Assign(value); }

    TStringList& FormatReplyLines() override;
    // As the RFC reply, with a leading enhanced code (and the space after
    // it) taken from each line's text into EnhancedCode. A reply none of
    // whose lines carries a code leaves EnhancedCode unavailable.
    void ParseReplyLines(const TStringList& lines) override;
    // Throws EIdSMTPReplyError with the text, the code and a copy of the
    // enhanced code.
    void RaiseAsError() const override;
    // From another SMTP reply: Code, EnhancedCode, Text.
    void Assign(const TIdReply& source) override;

    // A copy of EnhancedCode made through its text form; a code whose text
    // form does not read back (e.g. from «5x.1.1») gives an unavailable copy.
    TIdSMTPEnhancedCode CopyEnhancedCode() const;

private:
    TIdSMTPEnhancedCode enhancedCode_;
};
