#pragma once
// LOGIN: the user name after the first challenge ("Username:"), the
// password after the second ("Password:").
#include "smtp/TIdSASLUserPass.h"

class TIdSASLLogin : public TIdSASLUserPass {
public:
    using TIdSASLUserPass::TIdSASLUserPass;
    std::string MechanismName() const override { return "LOGIN"; }
    std::string BeginExchange(const std::string& challenge) override;
    std::string ContinueExchange(const std::string& challenge) override;

private:
    int step_ = 0;
};
