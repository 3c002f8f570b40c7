#pragma once
// CRAM-MD5 (RFC 2195): answers the server's challenge with the user name,
// a space and the hex HMAC-MD5 of the challenge keyed with the password,
// so the password itself never crosses the wire.
#include "smtp/TIdSASLUserPass.h"

class TIdSASLCRAMMD5 : public TIdSASLUserPass {
public:
    using TIdSASLUserPass::TIdSASLUserPass;
    std::string MechanismName() const override { return "CRAM-MD5"; }
    std::string BeginExchange(const std::string& challenge) override;
};
