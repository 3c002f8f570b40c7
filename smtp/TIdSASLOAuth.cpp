#include "smtp/TIdSASLOAuth.h"

std::string TIdSASLOAuthBase::BeginExchange(const std::string& challenge) {
    // An empty first challenge asks for the initial response (it did not
    // fit on the AUTH line); anything else is already the error.
    if (!sentToken_ && challenge.empty()) {
        sentToken_ = true;
        return InitialResponse();
    }
    return ContinueExchange(challenge);
}

std::string TIdSASLOAuthBase::ContinueExchange(const std::string& challenge) {
    error_ = challenge;
    return ErrorAnswer();
}

std::string TIdSASLXOAuth2::InitialResponse() {
    return "user=" + User() + "\x01" + "auth=Bearer " + Secret() + "\x01\x01";
}

std::string TIdSASLOAuthBearer::InitialResponse() {
    // RFC 7628 section 3.1: a "," in the authzid is escaped as "=2C", "=" as "=3D".
    std::string user;
    for (char c : User()) {
        if (c == ',')
            user += "=2C";
        else if (c == '=')
            user += "=3D";
        else
            user += c;
    }
    return "n,a=" + user + ",\x01" + "host=" + host_ + "\x01" + "port=" + std::to_string(port_) + "\x01" +
           "auth=Bearer " + Secret() + "\x01\x01";
}
