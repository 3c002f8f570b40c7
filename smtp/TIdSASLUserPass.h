#pragma once
// Shared state of the login mechanisms: the user name and the secret they
// answer with. The secret stays inside the mechanism: it is never part of
// an exception message or a trace.
#include <string>

#include "smtp/TIdSASL.h"

class TIdSASLUserPass : public TIdSASL {
public:
    TIdSASLUserPass(std::string user, std::string secret) : user_(std::move(user)), secret_(std::move(secret)) {}
    ~TIdSASLUserPass() override;
    const std::string& User() const { return user_; }

protected:
    const std::string& Secret() const { return secret_; }

private:
    std::string user_;
    std::string secret_;
};
