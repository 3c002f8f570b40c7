#pragma once
// The SMTP client (RFC 5321): connection with greeting and hello, STARTTLS
// (RFC 3207), login (AUTH LOGIN or SASL, RFC 4954) and goodbye.
#include <memory>
#include <string>

#include "smtp/TIdSASLEntries.h"
#include "smtp/TIdSMTPBase.h"

enum class TIdSMTPAuthenticationType { atNone, atDefault, atSASL };

class TIdSMTP : public TIdSMTPBase {
public:
    TIdSMTP();
    explicit TIdSMTP(TIdBaseComponent* owner);
    ~TIdSMTP() override;

    TIdSMTPAuthenticationType AuthType() const { return authType_; }
    void SetAuthType(TIdSMTPAuthenticationType v) { authType_ = v; }
    const std::string& Username() const { return username_; }
    void SetUsername(std::string v) { username_ = std::move(v); }
    const std::string& Password() const { return password_; }
    void SetPassword(std::string v) { password_ = std::move(v); }
    // Mechanisms for atSASL, tried from the last entry to the first.
    TIdSASLEntries& SASLMechanisms() { return sasl_; }
    const TIdSASLEntries& SASLMechanisms() const { return sasl_; }
    // Copies the entries of value.
    void SetSASLMechanisms(const TIdSASLEntries& value) { sasl_.Assign(value); }
    // True after a successful login, until the connection is closed.
    bool Authenticated() const { return authenticated_; }

    // False also sets AuthType atDefault and turns required/explicit TLS
    // (and pipelining) off.
    void SetUseEhlo(bool value) override;
    // Required/explicit TLS also turn UseEhlo on.
    void SetUseTLS(TIdUseTLS value) override;

    // Connects, reads the greeting (220) and says hello. When the greeting
    // or hello fails, closes the connection (QUIT while still connected)
    // and rethrows.
    void OpenConnection() override;
    // EHLO (falling back to HELO on any other reply than 250) or HELO;
    // fills ServerCapabilities from a 250 EHLO reply.
    void SendHello();
    // The STARTTLS step: upgrades a plain connection on a TLS-capable
    // transport when UseTLS asks for it; failures close the connection.
    void NegotiateTLS();
    // QUIT, expecting 221.
    void NotifyPeerOfClose() override;
    // Closes (see TIdTCPConnection), then clears Authenticated. Inside mail
    // data no QUIT is sent (see InMailData).
    void CloseConnection(bool notifyPeer = true) override;

    // Runs STARTTLS and the login of AuthType once per connection; returns
    // Authenticated. Throws EIdSMTPReplyError for a refused AUTH LOGIN step,
    // EIdSASLMechNeeded for atSASL without mechanisms.
    virtual bool LogIn();
    // EXPN name (RFC 5321 3.5); the expansion is in LastReply().Text().
    virtual void ExpandMailingList(const std::string& name);
    // VRFY name; returns the first text line of the reply.
    virtual std::string VerifyMailbox(const std::string& name);

    // Copies the settings and events of source.
    void Assign(const TIdSMTP& source);

private:
    TIdSMTPAuthenticationType authType_ = TIdSMTPAuthenticationType::atDefault;
    std::string username_;
    std::string password_;
    TIdSASLEntries sasl_;
    bool authenticated_ = false;
};
