#include "smtp/TIdSASLOAuthBase.h"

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
