#pragma once
// The OAuth 2.0 bearer-token logins, both sent as the initial response:
// XOAUTH2 ("user=" U ^A "auth=Bearer " T ^A ^A) and OAUTHBEARER (RFC 7628,
// "n,a=U," ^A "host=" H ^A "port=" P ^A "auth=Bearer " T ^A ^A). A refused
// token comes back as a 334 challenge holding a JSON error; it is kept for
// ErrorReport and answered as each mechanism requires (XOAUTH2: an empty
// line; OAUTHBEARER: 0x01, RFC 7628 section 3.2.3), then the server sends
// its failure reply.
#include "smtp/SASLMechanisms.h"

class TIdSASLOAuthBase : public TIdSASLUserPass {
public:
    using TIdSASLUserPass::TIdSASLUserPass;
    bool HasInitialResponse() const override { return true; }
    std::string BeginExchange(const std::string& challenge) override;
    std::string ContinueExchange(const std::string& challenge) override;
    std::string ErrorReport() const override { return error_; }

protected:
    // The answer to an error challenge.
    virtual std::string ErrorAnswer() const = 0;
    using TIdSASLUserPass::Secret;

private:
    std::string error_;
    bool sentToken_ = false;
};

class TIdSASLXOAuth2 : public TIdSASLOAuthBase {
public:
    using TIdSASLOAuthBase::TIdSASLOAuthBase;
    std::string MechanismName() const override { return "XOAUTH2"; }
    std::string InitialResponse() override;

protected:
    std::string ErrorAnswer() const override { return std::string(); }
};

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
