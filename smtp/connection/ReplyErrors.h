#pragma once
// Errors raised for replies and for enhanced status codes.
#include <cstdint>
#include <string>

#include "platform/EIdException.h"

// Base of the errors that a refused reply becomes.
KORVEX_DECLARE_EXCEPTION(EIdReplyError, EIdException);

// A numbered reply whose code the caller did not accept. The message is the
// reply's text lines, each followed by CR LF.
class EIdReplyRFCError : public EIdReplyError {
public:
    explicit EIdReplyRFCError(const std::string& message = std::string(), std::int32_t replyNumber = 0)
        : EIdReplyError(message), replyNumber_(replyNumber) {}
    const char* ClassName() const override { return "EIdReplyRFCError"; }
    // The reply's code as a number.
    std::int32_t ReplyNumber() const { return replyNumber_; }

private:
    std::int32_t replyNumber_;
};

// Base of the enhanced status code errors.
KORVEX_DECLARE_EXCEPTION(EIdSMTPReply, EIdException);
// "Invalid Reply String.": ReplyAsStr written with text that is not an
// enhanced status code.
KORVEX_DECLARE_EXCEPTION(EIdSMTPReplyInvalidReplyString, EIdSMTPReply);
// "Invalid Reply Class.": StatusClass written with a value other than 2, 4, 5.
KORVEX_DECLARE_EXCEPTION(EIdSMTPReplyInvalidClass, EIdSMTPReply);
