#include "smtp/TIdSASLLogin.h"

std::string TIdSASLLogin::BeginExchange(const std::string&) {
    step_ = 1;
    return User();
}

std::string TIdSASLLogin::ContinueExchange(const std::string&) {
    // Only the second answer is the password; a server asking a third time
    // gets an empty line, never the password again.
    return step_++ == 1 ? Secret() : std::string();
}
