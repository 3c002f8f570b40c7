#pragma once
// PLAIN (RFC 4616): one response, NUL user NUL password, sent as the
// initial response.
#include "smtp/TIdSASLUserPass.h"

class TIdSASLPlain : public TIdSASLUserPass {
public:
    using TIdSASLUserPass::TIdSASLUserPass;
    std::string MechanismName() const override { return "PLAIN"; }
    bool HasInitialResponse() const override { return true; }
    std::string InitialResponse() override;
    std::string BeginExchange(const std::string& challenge) override;
};
