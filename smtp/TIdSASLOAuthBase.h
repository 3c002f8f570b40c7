#pragma once
// The OAuth 2.0 bearer-token logins (XOAUTH2, OAUTHBEARER of RFC 7628),
// both sent as the initial response. A refused token comes back as a 334
// challenge holding a JSON error; it is kept for ErrorReport and answered
// as each mechanism requires (ErrorAnswer), then the server sends its
// failure reply.
#include "smtp/TIdSASLUserPass.h"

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
    // A new exchange starts: no error reported yet.
    void ResetExchange() {
        error_.clear();
        sentToken_ = false;
    }
    using TIdSASLUserPass::Secret;

private:
    std::string error_;
    bool sentToken_ = false;
};
