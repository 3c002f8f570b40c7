// Every exception class of the transport and the SMTP client prints its
// own name (the driver shows it to the user) and sits in the right tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/TransportErrors.h"
#include "smtp/TIdSASL.h"
#include "smtp/connection/ConnectionErrors.h"
#include "smtp/connection/ReplyErrors.h"
#include "smtp/connection/TIdReplySMTP.h"

namespace {

template <class E>
std::function<void()> Thrower() {
    return [] { throw E("m"); };
}

TEST(ExceptionNames, EachClassReportsItself) {
    struct Case {
        const char* name;
        std::function<void()> raise;
    } cases[] = {
        {"EIdSilentException", Thrower<EIdSilentException>()},
        {"EIdConnClosedGracefully", Thrower<EIdConnClosedGracefully>()},
        {"EIdReadLnMaxLineLengthExceeded", Thrower<EIdReadLnMaxLineLengthExceeded>()},
        {"EIdConnectTimeout", Thrower<EIdConnectTimeout>()},
        {"EIdReadTimeout", Thrower<EIdReadTimeout>()},
        {"EIdClosedSocket", Thrower<EIdClosedSocket>()},
        {"EIdSocketError", Thrower<EIdSocketError>()},
        {"EIdNotConnected", Thrower<EIdNotConnected>()},
        {"EIdAlreadyConnected", Thrower<EIdAlreadyConnected>()},
        {"EIdHostRequired", Thrower<EIdHostRequired>()},
        {"EIdPortRequired", Thrower<EIdPortRequired>()},
        {"EIdInvalidCommand", Thrower<EIdInvalidCommand>()},
        {"EIdReplyTooLarge", Thrower<EIdReplyTooLarge>()},
        {"EIdTLSClientException", Thrower<EIdTLSClientException>()},
        {"EIdTLSClientSSLIOHandlerRequred", Thrower<EIdTLSClientSSLIOHandlerRequred>()},
        {"EIdTLSClientCanNotSetWhileConnected", Thrower<EIdTLSClientCanNotSetWhileConnected>()},
        {"EIdTLSClientTLSNotAvailable", Thrower<EIdTLSClientTLSNotAvailable>()},
        {"EIdTLSClientTLSHandShakeFailed", Thrower<EIdTLSClientTLSHandShakeFailed>()},
        {"EIdReplyError", Thrower<EIdReplyError>()},
        {"EIdReplyRFCError", Thrower<EIdReplyRFCError>()},
        {"EIdSMTPReplyError", Thrower<EIdSMTPReplyError>()},
        {"EIdSMTPReply", Thrower<EIdSMTPReply>()},
        {"EIdSMTPReplyInvalidReplyString", Thrower<EIdSMTPReplyInvalidReplyString>()},
        {"EIdSMTPReplyInvalidClass", Thrower<EIdSMTPReplyInvalidClass>()},
        {"EIdSASLException", Thrower<EIdSASLException>()},
        {"EIdSASLMechNeeded", Thrower<EIdSASLMechNeeded>()},
        {"EIdSASLTooManyRounds", Thrower<EIdSASLTooManyRounds>()},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.name;
        } catch (const EIdException& e) {  // every one is an EIdException
            EXPECT_STREQ(e.ClassName(), c.name);
            EXPECT_EQ(e.Message(), "m");
        }
    }
}

TEST(ExceptionNames, Trees) {
    EXPECT_THROW(throw EIdConnClosedGracefully(), EIdSilentException);
    EXPECT_THROW(throw EIdSMTPReplyError(), EIdReplyRFCError);
    EXPECT_THROW(throw EIdReplyRFCError(), EIdReplyError);
    EXPECT_THROW(throw EIdSMTPReplyInvalidClass(), EIdSMTPReply);
    EXPECT_THROW(throw EIdTLSClientTLSHandShakeFailed(), EIdTLSClientException);
    EXPECT_THROW(throw EIdSASLMechNeeded(), EIdSASLException);
    EXPECT_THROW(throw EIdSASLTooManyRounds(), EIdSASLException);
}

}  // namespace
