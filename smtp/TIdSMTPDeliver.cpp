// The mail transaction of TIdSMTP (RFC 5321 section 3.3; pipelining,
// RFC 2920).
#include <string>
#include <vector>

#include "message/TIdHeaderList.h"
#include "message/TIdMessage.h"
#include "message/addresses/TIdEMailAddressList.h"
#include "platform/ByteString.h"
#include "smtp/TIdSMTP.h"

namespace {

std::string RcptToLine(const TIdEMailAddressItem& item) { return "RCPT TO:<" + item.Address() + ">"; }

bool Accepted(int code) { return code == 250 || code == 251; }

// True when an EHLO capability line is SIZE, with or without its limit.
bool OffersSize(const TStringList& capabilities) {
    for (const std::string& line : capabilities) {
        const std::string word = line.substr(0, line.find(' '));
        if (word.size() == 4 && bytes::SameText(word, "SIZE")) return true;
    }
    return false;
}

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
    // RFC 6152: 8-bit data only to a server that offered 8BITMIME, announced
    // with BODY=8BITMIME. Without the extension (after HELO, or an EHLO
    // reply without it) such text goes quoted-printable: a relay that is
    // not 8-bit clean would damage it.
    const bool eightBit = NeedsEightBit(message);
    const bool negotiated = ehloSession_ && ServerCapabilities().IndexOf("8BITMIME") >= 0;
    SetEightBitAllowed(!eightBit || negotiated);
    bodyParameter_ = eightBit && negotiated ? " BODY=8BITMIME" : "";
    if (PipeLine() && ServerCapabilities().IndexOf("PIPELINING") >= 0)
        TransmitPipelined(message, recipients);
    else
        TransmitPlain(message, recipients);
}

std::string TIdSMTP::MailFromLine(TIdMessage& message) {
    return "MAIL FROM: <" + message.From().Address() + ">" + MailFromParameters(message);
}

std::string TIdSMTP::MailFromParameters(TIdMessage& message) {
    std::string parameters;
    // The counting pass runs only for a server that wants the size.
    if (useSize_ && OffersSize(ServerCapabilities()))
        parameters += " SIZE=" + std::to_string(CountMessageBytes(message));
    parameters += bodyParameter_;
    return parameters;
}

void TIdSMTP::SendMailData(TIdMessage& message) {
    // From here until "." every line is message text to the server.
    SetInMailData(true);
    WriteMessage(message, false);
    Trace(true, "<message data, " + std::to_string(DataBytesSent()) + " bytes>");
    FinishMailData();
}

void TIdSMTP::ResetAfterRefusal() {
    if (!IsConnected()) return;
    try {
        ExecuteCommand("RSET", -1);
    } catch (const Exception&) {
        // The refusal being reported is what ended the transaction; a reset
        // that fails (the server has gone) must not take its place.
    }
}

void TIdSMTP::TransmitPlain(TIdMessage& message, TIdEMailAddressList& recipients) {
    ExecuteCommand("RSET", -1);
    ExecuteCommand(MailFromLine(message), 250);
    try {
        AnnounceRecipients(recipients);
        ExecuteCommand("DATA", 354);
        SendMailData(message);
        const int code = ReadReply(TIdReplyCodes{});
        FireReply(OnDataReply, std::string());
        if (code != 250) RaiseLastReplyError();
    } catch (const EIdSMTPReplyError&) {
        ResetAfterRefusal();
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
    const int code = ExecuteCommand(RcptToLine(recipient), -1);
    FireReply(OnRecipientReply, recipient.Address());
    return Accepted(code);
}

void TIdSMTP::FireReply(const TIdSMTPReplyEvent& event, const std::string& address) {
    if (!event) return;
    if (const auto* reply = dynamic_cast<const TIdReplySMTP*>(&LastReply())) event(address, *reply);
}

void TIdSMTP::QueueRecipients(TIdEMailAddressList& recipients) {
    for (int i = 0; i < recipients.Count(); ++i) WriteCommand(RcptToLine(recipients[i]));
}

void TIdSMTP::FinishMailData() {
    // Until the "." line has gone out the server takes every line as message
    // text, so a failure while sending it still leaves the client in mail data.
    WriteCommand(".");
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
    const std::string mailFrom = MailFromLine(message);
    CheckCommandLine(mailFrom);
    for (int i = 0; i < recipients.Count(); ++i) CheckCommandLine(RcptToLine(recipients[i]));

    std::unique_ptr<TIdReplySMTP> error;
    {
        TIdIOHandler::WriteBufferScope batch(*io);
        WriteCommand("RSET");
        WriteCommand(mailFrom);
        QueueRecipients(recipients);
        WriteCommand("DATA");
        try {
            batch.Close();
        } catch (const EIdWriteTimeout&) {
            SetTimedOut(true);
            throw;
        }
    }
    const TIdReplyCodes any;
    if (ReadReply(any) != 250) error = CaptureReply();
    if (ReadReply(any) != 250 && !error) error = CaptureReply();
    if (recipients.Count() > 0) {
        int failed = 0;
        for (int i = 0; i < recipients.Count(); ++i) {
            const bool accepted = Accepted(ReadReply(any));
            FireReply(OnRecipientReply, recipients[i].Address());
            if (accepted) continue;
            ++failed;
            if (!error && !AskToContinue(recipients[i].Address())) error = CaptureReply();
        }
        if (!error && failed == recipients.Count()) error = CaptureReply();
    }
    if (ReadReply(any) == 354) {
        SendMailData(message);
        const int code = ReadReply(any);
        FireReply(OnDataReply, std::string());
        if (code != 250 && !error) error = CaptureReply();
    } else if (!error) {
        error = CaptureReply();
    }
    if (error) {
        ResetAfterRefusal();
        error->RaiseAsError();
    }
}
