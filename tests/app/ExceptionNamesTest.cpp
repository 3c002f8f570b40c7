// Every exception class of the product prints its own name (the driver
// shows it to the user) and sits in the right tree. The classes written by
// hand, with a ClassName() of their own, lead the table: a typo there or a
// subclass that forgot its override is what this catches; the ones
// KORVEX_DECLARE_EXCEPTION declares follow.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/SettingsFile.h"
#include "app/oauth/HttpClient.h"
#include "app/oauth/OAuthErrors.h"
#include "coders/TextUtils.h"
#include "message/TIdAttachmentFile.h"
#include "message/TIdMessagePart.h"
#include "message/addresses/TIdEMailAddressItem.h"
#include "platform/EIdException.h"
#include "platform/Interruption.h"
#include "platform/PrivateFiles.h"
#include "platform/Random.h"
#include "platform/SecretSource.h"
#include "platform/SecretStore.h"
#include "platform/TlsChannel.h"
#include "platform/TransportErrors.h"
#include "smtp/TIdSASL.h"
#include "smtp/connection/ConnectionErrors.h"
#include "smtp/connection/ReplyErrors.h"
#include "smtp/connection/TIdReplySMTP.h"

namespace {

// One row of the table: the name a class must report, paired with a callable that throws an
// instance of that class whose message is "m".
struct Case {
    const char* name;
    std::function<void()> raise;
};

// Builds the row callable for classes that take only a message, so each macro-declared class needs
// no lambda of its own; the hand-written classes above need extra constructor arguments (a failure
// kind, a socket or reply code) and so keep their own lambdas.
template <class E>
std::function<void()> Thrower() {
    return [] { throw E("m"); };
}

// The table is built once, on the first call, and shared by both table tests; the order of the
// rows affects neither test, because the coverage check compares sets.
const std::vector<Case>& Table() {
    static const std::vector<Case> cases = {
        // Written by hand.
        {"EIdTLSHandshakeError", [] { throw EIdTLSHandshakeError(TlsFailure::Expired, "m"); }},
        {"EIdSocketError", [] { throw EIdSocketError("m", 111); }},
        {"EIdReplyRFCError", [] { throw EIdReplyRFCError("m", 550); }},
        {"EIdSMTPReplyError", [] { throw EIdSMTPReplyError("m", 550); }},
        {"EIdTLSClientTLSHandShakeFailed", [] { throw EIdTLSClientTLSHandShakeFailed("m", TlsFailure::Closed); }},
        {"EHttpError", [] { throw EHttpError(EHttpError::Kind::Closed, "m"); }},
        {"EOAuthTlsError", [] { throw EOAuthTlsError("m", TlsFailure::HostMismatch, {}); }},
        {"EOAuthRefused", [] { throw EOAuthRefused("m", "invalid_client", 401); }},
        // Declared by KORVEX_DECLARE_EXCEPTION.
        {"EIdWriteTimeout", Thrower<EIdWriteTimeout>()},
        {"Exception", Thrower<Exception>()},
        {"EStreamError", Thrower<EStreamError>()},
        {"EFOpenError", Thrower<EFOpenError>()},
        {"EFCreateError", Thrower<EFCreateError>()},
        {"EReadError", Thrower<EReadError>()},
        {"EWriteError", Thrower<EWriteError>()},
        {"EConvertError", Thrower<EConvertError>()},
        {"ERangeError", Thrower<ERangeError>()},
        {"EListError", Thrower<EListError>()},
        {"EOSError", Thrower<EOSError>()},
        {"EIdException", Thrower<EIdException>()},
        {"EIdFailedToRetreiveTimeZoneInfo", Thrower<EIdFailedToRetreiveTimeZoneInfo>()},
        {"EIdSilentException", Thrower<EIdSilentException>()},
        {"EIdConnClosedGracefully", Thrower<EIdConnClosedGracefully>()},
        {"EIdReadLnMaxLineLengthExceeded", Thrower<EIdReadLnMaxLineLengthExceeded>()},
        {"EIdConnectTimeout", Thrower<EIdConnectTimeout>()},
        {"EIdReadTimeout", Thrower<EIdReadTimeout>()},
        {"EIdClosedSocket", Thrower<EIdClosedSocket>()},
        {"EInterrupted", Thrower<EInterrupted>()},
        {"ESecretUnavailable", Thrower<ESecretUnavailable>()},
        {"ESecretStoreUnavailable", Thrower<ESecretStoreUnavailable>()},
        {"ESecretStoreFailed", Thrower<ESecretStoreFailed>()},
        {"EFileLockTimeout", Thrower<EFileLockTimeout>()},
        {"ERandomUnavailable", Thrower<ERandomUnavailable>()},
        {"EIdEndOfStream", Thrower<EIdEndOfStream>()},
        {"EIdEmailParseError", Thrower<EIdEmailParseError>()},
        {"EIdMessageCannotLoad", Thrower<EIdMessageCannotLoad>()},
        {"EIdCanNotCreateMessagePart", Thrower<EIdCanNotCreateMessagePart>()},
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
        {"EIdReplyError", Thrower<EIdReplyError>()},
        {"EIdSMTPReply", Thrower<EIdSMTPReply>()},
        {"EIdSMTPReplyInvalidReplyString", Thrower<EIdSMTPReplyInvalidReplyString>()},
        {"EIdSMTPReplyInvalidClass", Thrower<EIdSMTPReplyInvalidClass>()},
        {"EIdSASLException", Thrower<EIdSASLException>()},
        {"EIdSASLMechNeeded", Thrower<EIdSASLMechNeeded>()},
        {"EIdSASLTooManyRounds", Thrower<EIdSASLTooManyRounds>()},
        {"EIdSASLMechNotOffered", Thrower<EIdSASLMechNotOffered>()},
        {"EOAuthError", Thrower<EOAuthError>()},
        {"EOAuthSettingsError", Thrower<EOAuthSettingsError>()},
        {"EOAuthSignInNeeded", Thrower<EOAuthSignInNeeded>()},
        {"EOAuthTransportError", Thrower<EOAuthTransportError>()},
        {"EOAuthStoreError", Thrower<EOAuthStoreError>()},
        {"ESettingsError", Thrower<ESettingsError>()},
    };
    return cases;
}

// ClassName() is called through a reference to the base class, so it shows the thrown object's own
// name only when that class supplies its own override.
TEST(ExceptionNames, EachClassReportsItself) {
    for (const Case& c : Table()) {
        try {
            c.raise();
            // Reached only when the row's callable returned without throwing; the name in the
            // message tells which row did that.
            ADD_FAILURE() << c.name;
        } catch (const Exception& e) {  // every one is an Exception
            EXPECT_STREQ(e.ClassName(), c.name);
            // The extra constructor arguments of the hand-written classes must leave the message
            // itself unchanged as "m".
            EXPECT_EQ(e.Message(), "m") << c.name;
        }
    }
}

// A class added to the product without a row here is a class whose name
// nothing checks.
TEST(ExceptionNames, TheTableHoldsEveryClassOfTheProduct) {
    // Takes the first macro argument up to its comma, e.g.
    // "KORVEX_DECLARE_EXCEPTION(EIdReadTimeout," yields EIdReadTimeout.
    const std::regex declared(R"(KORVEX_DECLARE_EXCEPTION\((\w+),)");
    // Takes a class declared with a public base, e.g. "class EHttpError : public Exception" yields
    // EHttpError; \s also matches newlines, so the declaration may be split across lines.
    const std::regex written(R"(\bclass\s+(\w+)\s*:\s*public\s+\w+)");
    std::set<std::string> inTable;
    for (const Case& c : Table()) {
        inTable.insert(c.name);
    }
    // Exception is put in by hand, so the root class counts even if neither pattern finds it in
    // the scanned headers.
    std::set<std::string> inProduct = {"Exception"};
    // Only these top folders under KORVEX_SOURCE_DIR are searched, each one recursively; the build
    // must define that macro as the source root, and a folder that is absent makes the directory
    // iterator throw, which fails the test.
    for (const char* top : {"platform", "coders", "message", "writer", "smtp", "app"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::filesystem::path(KORVEX_SOURCE_DIR) / top)) {
            // Only headers are searched, since that is where the classes are declared.
            if (entry.path().extension() != ".h") {
                continue;
            }
            std::ifstream in(entry.path());
            // The whole file is read into one string, so that a match may span more than one line.
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Both patterns run over the same text; a name that both of them find still ends up
            // only once in the set.
            for (const std::regex* pattern : {&declared, &written}) {
                for (std::sregex_iterator m(text.begin(), text.end(), *pattern), end; m != end; ++m) {
                    const std::string name = (*m)[1];
                    // An exception class: a name of the E... family with a ClassName of its own.
                    if (name.size() > 1 && name[0] == 'E' && std::isupper(static_cast<unsigned char>(name[1]))) {
                        // The filter keeps "EIdSocketError" and drops "Entry" (lower-case second
                        // letter) and a bare "E" (too short).
                        inProduct.insert(name);
                    }
                }
            }
        }
    }
    // Set equality fails in both directions: a class found in a header without a row here, and a
    // row whose class no header declares any more.
    EXPECT_EQ(inTable, inProduct);
}

// EXPECT_THROW passes only when the thrown object is caught as the listed base, so each line
// checks one link of the hierarchy; default construction is enough here, because neither the name
// nor the message is checked.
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
