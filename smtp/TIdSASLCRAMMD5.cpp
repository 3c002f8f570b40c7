/*
 * Answers the challenge with the user name and a hex HMAC-MD5.
 */
#include "smtp/TIdSASLCRAMMD5.h"

#include "coders/Md5.h"

std::string TIdSASLCRAMMD5::BeginExchange(const std::string& challenge) {
    return User() + " " + md5::Hex(md5::Hmac(Secret(), challenge));
}
