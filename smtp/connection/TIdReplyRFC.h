#pragma once
// The numbered reply of RFC text protocols: "250-text" lines continue a
// reply, a "250 text" line (or one shorter than 4 characters) ends it.
#include "smtp/connection/TIdReply.h"

class TIdReplyRFC : public TIdReply {
public:
    // True for an empty (blank) code or an integer from 100 to 999.
    bool IsValidCode(const std::string& code) const override;
    // Code "-" text for every line but the last, code " " text for the last.
    TStringList& FormatReplyLines() override;
    // Code from the first three characters of the first line; text from the
    // 5th character of every line. Throws EIdException for a bad code.
    void ParseReplyLines(const TStringList& lines) override;
    // Fewer than 4 characters, or a space as the 4th.
    bool IsFinalLine(const std::string& line) const override;
    // Throws EIdReplyRFCError with the text lines, each followed by CR LF.
    void RaiseAsError() const override;

protected:
    // The Text lines, each followed by CR LF: the message of reply errors.
    std::string ErrorMessage() const;
};
