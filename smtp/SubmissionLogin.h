#pragma once
// The login policy of a message submission (RFC 4954, RFC 8314): which
// mechanisms may be used on which connection, set up on an SMTP client.
#include <string>

#include "smtp/TIdSMTP.h"

struct LoginSettings {
    // AUTO, PLAIN, LOGIN, CRAM-MD5, XOAUTH2 or OAUTHBEARER (ASCII case ignored).
    std::string mechanism = "AUTO";
    std::string user;
    // The password, or the access token for the OAuth mechanisms.
    std::string secret;
    bool clearText = false;  // connection is not encrypted
    // The server as connected to (OAUTHBEARER names it).
    std::string host;
    int port = 0;
    // The secret is an OAuth access token: AUTO means XOAUTH2 or OAUTHBEARER
    // (XOAUTH2 first when preferXOAuth2, as Microsoft and Google document it).
    bool bearerToken = false;
    bool preferXOAuth2 = false;
};

// Sets AuthType, SASLMechanisms and LoginRequired on the client so that its
// LogIn (first step of Deliver) logs in as asked (and UseSize: a submission
// session announces the message size). AUTO picks the first that
// the server offers of PLAIN, LOGIN, CRAM-MD5; on an unencrypted connection
// only CRAM-MD5, which does not reveal the secret. A named mechanism is
// used when offered; the OAuth ones only when named, or by AUTO for a
// bearer token (the first of the two the server offers). Throws EIdSASLException
// for an unknown mechanism name.
void ConfigureLogin(TIdSMTP& smtp, const LoginSettings& settings);
