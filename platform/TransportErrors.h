#pragma once
// Errors of the socket transport. They pass through the protocol engine
// unchanged.
#include <string>

#include "platform/EIdException.h"

// Base of errors that a caller usually handles quietly.
KORVEX_DECLARE_EXCEPTION(EIdSilentException, EIdException);
// The peer closed the connection: "Connection Closed Gracefully.".
KORVEX_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);
// A received line is longer than MaxLineLength: "Max line length exceeded.".
KORVEX_DECLARE_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException);
// The connect did not finish within ConnectTimeout: "Connect timed out.".
KORVEX_DECLARE_EXCEPTION(EIdConnectTimeout, EIdException);
// A wait for received data ran out of ReadTimeout where data is required:
// "Read timed out.".
KORVEX_DECLARE_EXCEPTION(EIdReadTimeout, EIdException);
// A wait for the peer to take more data ran out: "Write timed out.".
KORVEX_DECLARE_EXCEPTION(EIdWriteTimeout, EIdException);
// An operation that needs an open socket was called on a closed transport.
KORVEX_DECLARE_EXCEPTION(EIdClosedSocket, EIdException);

// A failure that the operating system (or the resolver) reports, with its
// reason in the message; LastError() is the errno value, or 0 when the
// failure has no errno (resolver errors, a refused port number).
class EIdSocketError : public EIdException {
public:
    explicit EIdSocketError(const std::string& message, int lastError = 0)
        : EIdException(message), lastError_(lastError) {}
    const char* ClassName() const override { return "EIdSocketError"; }
    int LastError() const { return lastError_; }

private:
    int lastError_;
};
