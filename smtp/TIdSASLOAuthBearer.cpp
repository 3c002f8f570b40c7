#include "smtp/TIdSASLOAuthBearer.h"

std::string TIdSASLOAuthBearer::InitialResponse() {
    ResetExchange();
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
