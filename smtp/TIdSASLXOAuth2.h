#pragma once
// XOAUTH2: "user=" U ^A "auth=Bearer " T ^A ^A; an error challenge is
// answered with an empty line.
#include "smtp/TIdSASLOAuthBase.h"

class TIdSASLXOAuth2 : public TIdSASLOAuthBase {
public:
    using TIdSASLOAuthBase::TIdSASLOAuthBase;
    std::string MechanismName() const override { return "XOAUTH2"; }
    std::string InitialResponse() override;

protected:
    std::string ErrorAnswer() const override { return std::string(); }
};
