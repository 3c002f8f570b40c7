#pragma once
// SMTP basics shared by SMTP clients: the SMTP reply kind, the hello
// settings, pipelining and the refused-recipient event.
#include <functional>
#include <string>

#include "writer/TIdMessageClient.h"

class TIdMessage;

// (Sender, AAddress, ACode, AText, VContinue): a refused recipient; AText
// is the reply's text lines, each followed by CR LF. VContinue true lets
// the transaction go on.
using TIdSMTPFailedRecipient = std::function<void(TIdBaseComponent* Sender, const std::string& AAddress,
                                                  const std::string& ACode, const std::string& AText, bool& VContinue)>;

class TIdSMTPBase : public TIdMessageClient {
public:
    TIdSMTPBase();
    explicit TIdSMTPBase(TIdBaseComponent* owner);

    // TIdReplySMTP.
    std::unique_ptr<TIdReply> ReplyType() const override;

    // The "X-Mailer" value stamped on each delivered message; empty removes it.
    const std::string& MailAgent() const { return mailAgent_; }
    void SetMailAgent(std::string v) { mailAgent_ = std::move(v); }
    // The name given in HELO/EHLO; empty means the local host name.
    const std::string& HeloName() const { return heloName_; }
    void SetHeloName(std::string v) { heloName_ = std::move(v); }
    bool UseEhlo() const { return useEhlo_; }
    virtual void SetUseEhlo(bool value);
    // Use pipelining (RFC 2920) when the server offers it; true also turns
    // UseEhlo on.
    bool PipeLine() const { return pipeLine_; }
    void SetPipeLine(bool value);

    TIdSMTPFailedRecipient OnFailedRecipient;

    // Sends one message. Here: nothing.
    virtual void Deliver(TIdMessage& message);
    // True when the capabilities hold the line "STARTTLS" (case ignored).
    bool OffersTLS() override;

    // True from the server's 354 reply to DATA until the final "." has been
    // sent: the server is reading message text, so any line sent now
    // (a QUIT, say) would be taken as message text. CloseConnection then
    // closes without saying goodbye; the server drops the unfinished message.
    bool InMailData() const { return inMailData_; }

    // The name for HELO/EHLO when HeloName is empty: the host name of the
    // socket layer cut at 250 bytes, else the computer name.
    static std::string LocalHostName();

protected:
    void SetInMailData(bool v) { inMailData_ = v; }
    bool useEhlo_ = true;
    bool pipeLine_ = true;

private:
    std::string mailAgent_;
    std::string heloName_;
    bool inMailData_ = false;
};
