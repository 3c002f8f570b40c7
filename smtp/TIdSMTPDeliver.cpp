// The mail transaction of TIdSMTP (RFC 5321 section 3.3; pipelining,
// RFC 2920).
#include <string>
#include <vector>

#include "message/TIdEMailAddressList.h"
#include "message/TIdHeaderList.h"
#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"

namespace {

std::string MailFromLine(TIdMessage& message) { return "MAIL FROM: <" + message.From().Address() + ">"; }

std::string RcptToLine(const TIdEMailAddressItem& item) { return "RCPT TO:<" + item.Address() + ">"; }

bool Accepted(int code) { return code == 250 || code == 251; }

}  // namespace

void TIdSMTP::Deliver(TIdMessage& message) {
    LogIn();
    message.ExtraHeaders().AssignHeader("X-Mailer", MailAgent());
    TIdEMailAddressList recipients;
    recipients.SetListText(message.Recipients().ListText());
    if (message.CCList().Count() > 0)
        recipients.SetListText(recipients.ListText() + ", " + message.CCList().ListText());
    if (message.BccList().Count() > 0)
        recipients.SetListText(recipients.ListText() + ", " + message.BccList().ListText());
    if (PipeLine() && ServerCapabilities().IndexOf("PIPELINING") >= 0)
        TransmitPipelined(message, recipients);
    else
        TransmitPlain(message, recipients);
}

void TIdSMTP::TransmitPlain(TIdMessage& message, TIdEMailAddressList& recipients) {
    ExecuteCommand("RSET", -1);
    ExecuteCommand(MailFromLine(message), 250);
    try {
        AnnounceRecipients(recipients);
        ExecuteCommand("DATA", 354);
        // From here until "." every line is message text to the server.
        SetInMailData(true);
        WriteMessage(message, false);
        FinishMailData();
        ReadReply(250);
    } catch (const EIdSMTPReplyError&) {
        ExecuteCommand("RSET", -1);
        throw;
    }
}

void TIdSMTP::AnnounceRecipients(TIdEMailAddressList& recipients) {
    if (recipients.Count() == 0) return;
    int failed = 0;
    for (int i = 0; i < recipients.Count(); ++i) {
        const TIdEMailAddressItem& item = recipients[i];
        if (AnnounceRecipient(item)) continue;
        ++failed;
        if (!AskToContinue(item.Address())) RaiseLastReplyError();
    }
    if (failed == recipients.Count()) RaiseLastReplyError();
}

bool TIdSMTP::AnnounceRecipient(const TIdEMailAddressItem& recipient) {
    return Accepted(ExecuteCommand(RcptToLine(recipient), -1));
}

void TIdSMTP::QueueRecipients(TIdEMailAddressList& recipients) {
    for (int i = 0; i < recipients.Count(); ++i) {
        const std::string line = RcptToLine(recipients[i]);
        CheckCommandLine(line);
        IOHandler()->WriteLn(line);
    }
}

void TIdSMTP::FinishMailData() {
    // Until the "." line has gone out the server takes every line as message
    // text, so a failure while sending it still leaves the client in mail data.
    IOHandler()->WriteLn(".");
    SetInMailData(false);
}

bool TIdSMTP::AskToContinue(const std::string& address) {
    bool cont = static_cast<bool>(OnFailedRecipient);
    if (OnFailedRecipient) {
        std::string text;
        for (const std::string& l : LastReply().Text()) text += l + "\r\n";
        OnFailedRecipient(this, address, LastReply().Code(), text, cont);
    }
    return cont;
}

std::unique_ptr<TIdReplySMTP> TIdSMTP::CaptureReply() const {
    auto copy = std::make_unique<TIdReplySMTP>();
    copy->SetCode(LastReply().Code());
    copy->Text().Assign(LastReply().Text());
    if (auto* smtp = dynamic_cast<const TIdReplySMTP*>(&LastReply()))
        copy->EnhancedCode().Assign(smtp->CopyEnhancedCode());
    return copy;
}

void TIdSMTP::TransmitPipelined(TIdMessage& message, TIdEMailAddressList& recipients) {
    TIdIOHandler* io = IOHandler();
    if (!io) throw EIdNotConnected("Not connected.");
    // Every line is checked before the first is written: a refused line
    // must not leave half a batch on the wire.
    CheckCommandLine(MailFromLine(message));
    for (int i = 0; i < recipients.Count(); ++i) CheckCommandLine(RcptToLine(recipients[i]));

    std::unique_ptr<TIdReplySMTP> error;
    {
        TIdIOHandler::WriteBufferScope batch(*io);
        io->WriteLn("RSET");
        io->WriteLn(MailFromLine(message));
        QueueRecipients(recipients);
        io->WriteLn("DATA");
        batch.Close();
    }
    const TIdReplyCodes any;
    if (ReadReply(any) != 250) error = CaptureReply();
    if (ReadReply(any) != 250 && !error) error = CaptureReply();
    if (recipients.Count() > 0) {
        int failed = 0;
        for (int i = 0; i < recipients.Count(); ++i) {
            if (Accepted(ReadReply(any))) continue;
            ++failed;
            if (!error && !AskToContinue(recipients[i].Address())) error = CaptureReply();
        }
        if (!error && failed == recipients.Count()) error = CaptureReply();
    }
    if (ReadReply(any) == 354) {
        SetInMailData(true);
        WriteMessage(message, false);
        FinishMailData();
        if (ReadReply(any) != 250 && !error) error = CaptureReply();
    } else if (!error) {
        error = CaptureReply();
    }
    if (error) {
        ExecuteCommand("RSET", -1);
        error->RaiseAsError();
    }
}
