#pragma once
// An enhanced mail system status code (RFC 3463): class.subject.detail,
// for example 5.1.1.
#include <cstdint>
#include <string>

#include "smtp/connection/ReplyErrors.h"

class TIdSMTPEnhancedCode {
public:
    TIdSMTPEnhancedCode() = default;

    // 2 success, 4 temporary failure, 5 permanent failure; any other value
    // throws EIdSMTPReplyInvalidClass "Invalid Reply Class." and is not stored.
    std::uint32_t StatusClass() const { return statusClass_; }
    void SetStatusClass(std::uint32_t value);
    std::uint32_t Subject() const { return subject_; }
    void SetSubject(std::uint32_t value) { subject_ = value; }
    std::uint32_t Details() const { return details_; }
    void SetDetails(std::uint32_t value) { details_ = value; }
    // Whether the reply carried a code. Turning it on resets the numbers to 2.0.0.
    bool Available() const { return available_; }
    void SetAvailable(bool value);
    // "5.1.1", or "" when not available. Writing parses the text (up to its
    // first space); EIdSMTPReplyInvalidReplyString "Invalid Reply String."
    // when it is not a code; "" makes the code unavailable.
    std::string ReplyAsStr() const;
    void SetReplyAsStr(const std::string& text);

    // Copies Available, then StatusClass (checked), Subject and Details.
    void Assign(const TIdSMTPEnhancedCode& source);

private:
    std::uint32_t statusClass_ = 2;
    std::uint32_t subject_ = 0;
    std::uint32_t details_ = 0;
    bool available_ = false;
};

// True when text (up to its first space) has the shape of an enhanced code:
// a first part beginning with 2, 4 or 5, then two integers after ".".
// A blank text counts as valid.
bool IsValidEnhancedCode(const std::string& text);
