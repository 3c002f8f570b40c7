/*
 * Builds PLAIN's single response, NUL user NUL secret, and answers any challenge with it.
 */
#include "smtp/TIdSASLPlain.h"

std::string TIdSASLPlain::InitialResponse() { return std::string(1, '\0') + User() + std::string(1, '\0') + Secret(); }

std::string TIdSASLPlain::BeginExchange(const std::string&) { return InitialResponse(); }
