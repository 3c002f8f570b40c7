#pragma once
// OAUTHBEARER (RFC 7628): "n,a=U," ^A "host=" H ^A "port=" P ^A "auth=Bearer "
// T ^A ^A; an error challenge is answered with 0x01 (section 3.2.3).
#include "smtp/TIdSASLOAuthBase.h"

class TIdSASLOAuthBearer : public TIdSASLOAuthBase {
public:
    // host and port: the server as connected to (RFC 7628 section 3.1).
    TIdSASLOAuthBearer(std::string user, std::string token, std::string host, int port)
        : TIdSASLOAuthBase(std::move(user), std::move(token)), host_(std::move(host)), port_(port) {}
    std::string MechanismName() const override { return "OAUTHBEARER"; }
    std::string InitialResponse() override;

protected:
    std::string ErrorAnswer() const override { return std::string(1, '\x01'); }

private:
    std::string host_;
    int port_;
};
