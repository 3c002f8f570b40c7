#pragma once
// The errors of the OAuth engine. Every message is meant for the user as it
// stands, and none holds a token, an authorization or device code, the PKCE
// verifier or a client secret: text that came from a server is shown only
// after every such value has been blotted out of it.
#include <string>

#include "platform/EIdException.h"
#include "platform/TlsChannel.h"

// Base of every OAuth error.
KORVEX_DECLARE_EXCEPTION(EOAuthError, EIdException);

// The account's OAuth settings cannot work (an unknown provider, a flow the
// provider does not offer, a missing client secret, a URL that is not
// https). The message names the setting; nothing was sent.
KORVEX_DECLARE_EXCEPTION(EOAuthSettingsError, EOAuthError);

// The account needs a new sign-in: it never signed in, or the provider no
// longer accepts its refresh token (invalid_grant). The message ends with
// what to run: "run korvex /SIGNIN:NAME again".
KORVEX_DECLARE_EXCEPTION(EOAuthSignInNeeded, EOAuthError);

// The token endpoint could not be reached or did not answer as OAuth
// servers do: connect or TLS failure, time-out, an HTTP status other than
// OAuth's, a body that is not the JSON expected.
KORVEX_DECLARE_EXCEPTION(EOAuthTransportError, EOAuthError);

// The TLS handshake with the endpoint failed; Kind() and Certificate() let
// the caller add the same advice as for the mail server.
class EOAuthTlsError : public EOAuthTransportError {
public:
    EOAuthTlsError(const std::string& message, TlsFailure kind, TlsInfo certificate)
        : EOAuthTransportError(message), kind_(kind), certificate_(std::move(certificate)) {}
    const char* ClassName() const override { return "EOAuthTlsError"; }
    TlsFailure Kind() const { return kind_; }
    const TlsInfo& Certificate() const { return certificate_; }

private:
    TlsFailure kind_;
    TlsInfo certificate_;
};

// The tokens could not be read from or written to their store.
KORVEX_DECLARE_EXCEPTION(EOAuthStoreError, EOAuthError);

// The authorization server refused with an OAuth error reply (RFC 6749
// 5.2, RFC 8628 3.5) or the sign-in was refused in the browser.
class EOAuthRefused : public EOAuthError {
public:
    EOAuthRefused(const std::string& message, std::string error, int httpStatus)
        : EOAuthError(message), error_(std::move(error)), httpStatus_(httpStatus) {}
    const char* ClassName() const override { return "EOAuthRefused"; }
    // The "error" code ("invalid_client", "access_denied", ...).
    const std::string& Error() const { return error_; }
    // The HTTP status of the reply; 0 for an answer through the browser.
    int HttpStatus() const { return httpStatus_; }

private:
    std::string error_;
    int httpStatus_;
};
