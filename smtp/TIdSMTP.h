#pragma once
// The SMTP client (RFC 5321): connection with greeting and hello, STARTTLS
// (RFC 3207), login (AUTH LOGIN or SASL, RFC 4954) and goodbye.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "smtp/TIdSASLEntries.h"
#include "smtp/TIdSMTPBase.h"
#include "smtp/connection/TIdReplySMTP.h"

class TIdEMailAddressItem;
class TIdEMailAddressList;
class TIdSASL;

enum class TIdSMTPAuthenticationType { atNone, atDefault, atSASL };

// (AAddress, AReply): the server's reply to RCPT TO for AAddress, or, with
// AAddress empty, its reply to the final "." of the mail data.
using TIdSMTPReplyEvent = std::function<void(const std::string& AAddress, const TIdReplySMTP& AReply)>;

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
    // When true, LogIn raises instead of going on without a login: with
    // atSASL only the first listed mechanism that the server offers is
    // tried (a wrong password is not retried with the next mechanism); none
    // offered raises EIdSASLMechNotOffered, a refusal EIdSMTPReplyError with
    // the server's text (and what an OAuth server reported).
    bool LoginRequired() const { return loginRequired_; }
    void SetLoginRequired(bool value) { loginRequired_ = value; }
    // How the requested login is named in EIdSASLMechNotOffered ("AUTO",
    // "PLAIN"); empty: the names of the listed mechanisms.
    void SetLoginRequest(std::string value) { loginRequest_ = std::move(value); }
    // Announce the message size in MAIL FROM (RFC 1870) when the server's
    // EHLO offers SIZE. Off by default; a TLS setting (SetUseTLS) and
    // ConfigureLogin turn it on, as a submission session wants it.
    bool UseSize() const { return useSize_; }
    void SetUseSize(bool value) { useSize_ = value; }
    // Keeps mechanism alive as long as this client (for SASLMechanisms
    // entries the client itself makes); returns it.
    TIdSASL& AdoptMechanism(std::unique_ptr<TIdSASL> mechanism);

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
    // Closes (see TIdTCPConnection), then clears Authenticated. No QUIT is
    // sent inside mail data (see InMailData), after a wait for the server
    // ran out (TimedOut) or after the server's 421.
    void CloseConnection(bool notifyPeer = true) override;
    // Reads one reply. A 421 (RFC 5321 3.8: the server is closing) ends the
    // session wherever it comes: nothing more is sent, the connection is
    // closed and the reply raised as EIdSMTPReplyError.
    void ReadReplyLines() override;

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
    // "MAIL FROM: <sender>" followed by MailFromParameters.
    std::string MailFromLine(TIdMessage& message);
    // The parameters after MAIL FROM's address, each with a space before
    // it: SIZE=<mail data bytes> (RFC 1870) when UseSize is on and the
    // server's EHLO offered SIZE (nothing is counted otherwise), then
    // BODY=8BITMIME (RFC 6152) for 8-bit text to a server that offered it.
    virtual std::string MailFromParameters(TIdMessage& message);

    // Fired for every reply to RCPT TO and for the reply to the final ".",
    // whatever the code (for reports; refusals also go to OnFailedRecipient).
    TIdSMTPReplyEvent OnRecipientReply;
    TIdSMTPReplyEvent OnDataReply;
    // True after a hello answered by EHLO (capabilities known), false after HELO.
    bool EhloSession() const { return ehloSession_; }

    // Copies the settings and events of source.
    void Assign(const TIdSMTP& source);

private:
    TIdSMTPAuthenticationType authType_ = TIdSMTPAuthenticationType::atDefault;
    std::string username_;
    std::string password_;
    TIdSASLEntries sasl_;
    bool authenticated_ = false;
    bool loginRequired_ = false;
    bool useSize_ = false;
    std::string loginRequest_;
    std::vector<std::unique_ptr<TIdSASL>> ownedMechanisms_;

    void LogInRequired();
    [[noreturn]] void RaiseNotOffered(const TStringList* offered);
    // Writes the message as mail data and traces its size.
    void SendMailData(TIdMessage& message);
    // RSET after a refusal that ends the transaction; when the connection
    // is gone (or the reset fails on it) the refusal stays the error.
    void ResetAfterRefusal();
    bool ehloSession_ = false;
    // " BODY=8BITMIME" when the message goes as 8-bit data to a server that
    // offered 8BITMIME (RFC 6152), else empty.
    std::string bodyParameter_;

    void FireReply(const TIdSMTPReplyEvent& event, const std::string& address);
};
