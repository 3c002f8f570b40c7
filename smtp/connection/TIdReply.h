#pragma once
// One server reply: a code and its text lines.
#include <cstdint>
#include <string>

#include "platform/TStringList.h"

class TIdReply {
public:
    TIdReply() = default;
    virtual ~TIdReply() = default;
    TIdReply(const TIdReply&) = delete;
    TIdReply& operator=(const TIdReply&) = delete;

    // The code as taken from the reply ("" for an empty reply). Writing a
    // different value checks IsValidCode (EIdException "Reply Code is not
    // valid: %s") and empties Text.
    const std::string& Code() const { return code_; }
    void SetCode(const std::string& value);
    // The code as a number (0 when it is not an integer); writing sets Code
    // to its decimal text.
    std::int32_t CodeNumber() const;
    void SetCodeNumber(std::int32_t value);
    // One entry per reply line, without the code prefix.
    TStringList& Text() { return text_; }
    const TStringList& Text() const { return text_; }

    virtual bool IsValidCode(const std::string& code) const;
    // The reply formatted back into lines (a buffer owned by the reply,
    // refilled by each call). Here: empty.
    virtual TStringList& FormatReplyLines();
    // Turns received lines into Code and Text. Here: nothing.
    virtual void ParseReplyLines(const TStringList& lines);
    virtual void ClearReply();
    // True when line ends a reply. Here: never.
    virtual bool IsFinalLine(const std::string& line) const;
    // Raises the reply as the reply kind's error. Here: nothing.
    virtual void RaiseAsError() const;
    // Copies Code and Text from source.
    virtual void Assign(const TIdReply& source);

protected:
    std::string code_;
    TStringList text_;
    TStringList formatted_;
};
