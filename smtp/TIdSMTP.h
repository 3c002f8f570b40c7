#pragma once
// The SMTP client (RFC 5321): connection with greeting and hello, STARTTLS
// (RFC 3207), login (AUTH LOGIN or SASL, RFC 4954) and goodbye.
#include <memory>
#include <string>

#include "smtp/TIdReplySMTP.h"
#include "smtp/TIdSASLEntries.h"
#include "smtp/TIdSMTPBase.h"

class TIdEMailAddressItem;
class TIdEMailAddressList;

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

    // Sends one message over the open, greeted connection (RFC 5321 3.3):
    // LogIn, the "X-Mailer" stamp from MailAgent, then one transaction to
    // every recipient of Recipients, CCList and BccList (in this order),
    // pipelined (RFC 2920) when PipeLine is on and the server offers it.
    // A refusal that ends the transaction resets it (RSET) and raises
    // EIdSMTPReplyError; refused recipients go to OnFailedRecipient.
    void Deliver(TIdMessage& message) override;
    // RSET, MAIL FROM, the recipients, DATA, the message and "." one
    // command at a time.
    virtual void TransmitPlain(TIdMessage& message, TIdEMailAddressList& recipients);
    // All commands up to DATA in one send, then the replies in order; the
    // first failure is the one reported.
    virtual void TransmitPipelined(TIdMessage& message, TIdEMailAddressList& recipients);
    // RCPT TO for each recipient; a refusal asks OnFailedRecipient, and
    // every recipient refused ends the transaction.
    void AnnounceRecipients(TIdEMailAddressList& recipients);
    // RCPT TO for one recipient; true when accepted (250 or 251).
    bool AnnounceRecipient(const TIdEMailAddressItem& recipient);
    // Writes the RCPT TO lines without reading replies.
    void QueueRecipients(TIdEMailAddressList& recipients);
    // Writes the "." line that ends the message text (RFC 5321 4.1.1.4);
    // InMailData turns false once it has been sent.
    void FinishMailData();
    // Fires OnFailedRecipient for the last reply; false without a handler.
    bool AskToContinue(const std::string& address);
    // A copy of LastReply: code, text and enhanced code.
    std::unique_ptr<TIdReplySMTP> CaptureReply() const;

    // Copies the settings and events of source.
    void Assign(const TIdSMTP& source);

private:
    TIdSMTPAuthenticationType authType_ = TIdSMTPAuthenticationType::atDefault;
    std::string username_;
    std::string password_;
    TIdSASLEntries sasl_;
    bool authenticated_ = false;
};
