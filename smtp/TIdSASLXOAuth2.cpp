/*
 * Builds the XOAUTH2 response after clearing any error left from an earlier exchange.
 */
#include "smtp/TIdSASLXOAuth2.h"

std::string TIdSASLXOAuth2::InitialResponse() {
    ResetExchange();
    return "user=" + User() + "\x01" + "auth=Bearer " + Secret() + "\x01\x01";
}
