#include "app/TForm1.h"

#include "app/TApplication.h"

TForm1::TForm1(TConsole& console, TApplication* application) : console_(console), application_(application) {
    body_.SetBounds(4, 4, 381, 421);
    // The box's initial lines; the driver clears them before use.
    body_.Append("Body text of the message.");
    body_.Append("The driver fills these lines from the /BODYF file");
    body_.Append("and the /BODYT text, then copies them into the");
    body_.Append("message.");

    smtp_.SetUseEhlo(false);
    // A server that stops answering must not hold the run for ever. RFC 5321
    // 4.5.3.2 asks clients to wait at most 5 minutes for most replies and 10
    // for the reply to the final "."; one 10-minute limit per wait covers
    // them all without cutting any wait shorter than the RFC allows.
    smtp_.SetReadTimeout(kReplyTimeoutMs);
    smtp_.OnStatus = [this](TIdBaseComponent* sender, TIdStatus status, const std::string& text) {
        smtpStatus(sender, status, text);
    };
    smtp_.OnFailedRecipient = [this](TIdBaseComponent* sender, const std::string& address, const std::string& code,
                                     const std::string& text,
                                     bool& vContinue) { smtpFailedRecipient(sender, address, code, text, vContinue); };

    email_.SetAttachmentEncoding("UUE");
    email_.SetEncoding(TIdMessageEncoding::meDefault);
    email_.SetConvertPreamble(true);
    email_.FromList().Add();
}

void TForm1::smtpStatus(TIdBaseComponent*, TIdStatus, const std::string& AStatusText) {
    console_.WriteLine(AStatusText);
}

void TForm1::smtpFailedRecipient(TIdBaseComponent*, const std::string& AAddress, const std::string& ACode,
                                 const std::string& AText, bool& VContinue) {
    console_.WriteLine("Failed Recipient: " + AAddress + " (" + ACode + ") " + AText);
    VContinue = true;
}

void TForm1::Close() {
    if (application_ != nullptr) application_->Terminate();
}
