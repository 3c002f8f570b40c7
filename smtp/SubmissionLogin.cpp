/*
 * Turns the login settings into a preference order of mechanism names, then fills the client's
 * SASL list with freshly made mechanisms in reverse, so the most wanted is tried first. It also
 * sets the text that names the request for the client.
 */
#include "smtp/SubmissionLogin.h"

#include <memory>

#include "platform/ByteString.h"
#include "smtp/TIdSASLCRAMMD5.h"
#include "smtp/TIdSASLLogin.h"
#include "smtp/TIdSASLOAuthBearer.h"
#include "smtp/TIdSASLPlain.h"
#include "smtp/TIdSASLXOAuth2.h"

namespace {

std::unique_ptr<TIdSASL> MakeMechanism(const std::string& name, const LoginSettings& s) {
    if (name == "PLAIN") return std::make_unique<TIdSASLPlain>(s.user, s.secret);
    if (name == "LOGIN") return std::make_unique<TIdSASLLogin>(s.user, s.secret);
    if (name == "CRAM-MD5") return std::make_unique<TIdSASLCRAMMD5>(s.user, s.secret);
    if (name == "XOAUTH2") return std::make_unique<TIdSASLXOAuth2>(s.user, s.secret);
    if (name == "OAUTHBEARER") return std::make_unique<TIdSASLOAuthBearer>(s.user, s.secret, s.host, s.port);
    return nullptr;
}

}  // namespace

void ConfigureLogin(TIdSMTP& smtp, const LoginSettings& settings) {
    const std::string asked = bytes::UpperCase(settings.mechanism);
    std::vector<std::string> order;  // most wanted first
    std::string request = asked;
    // A bearer token takes precedence under AUTO: only the two OAuth mechanisms are listed, and
    // preferXOAuth2 only decides their order.
    if (asked == "AUTO" && settings.bearerToken) {
        order = settings.preferXOAuth2 ? std::vector<std::string>{"XOAUTH2", "OAUTHBEARER"}
                                       : std::vector<std::string>{"OAUTHBEARER", "XOAUTH2"};
        request = "AUTO, which for an OAuth token means XOAUTH2 or OAUTHBEARER";
    } else if (asked == "AUTO") {
        if (settings.clearText) {
            // Unencrypted, AUTO allows only CRAM-MD5, whose reply is an HMAC rather than the
            // password.
            order = {"CRAM-MD5"};
            request = "AUTO, which on an unencrypted connection means CRAM-MD5 only";
        } else {
            order = {"PLAIN", "LOGIN", "CRAM-MD5"};
        }
    } else if (MakeMechanism(asked, LoginSettings{}) != nullptr) {
        order = {asked};
    } else {
        throw EIdSASLException("Unknown login mechanism: " + settings.mechanism +
                               " (known: AUTO, PLAIN, LOGIN, CRAM-MD5, XOAUTH2, OAUTHBEARER).");
    }
    smtp.SASLMechanisms().Clear();
    // The client tries its list from the last entry to the first.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        smtp.SASLMechanisms().Add(&smtp.AdoptMechanism(MakeMechanism(*it, settings)));
    // The client takes ownership of each mechanism through AdoptMechanism, and the list holds only
    // pointers to them.
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    smtp.SetLoginRequest(request);
    smtp.SetLoginRequired(true);
    smtp.SetUseSize(true);
}
