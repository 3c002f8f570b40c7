#include "app/TForm1.h"

#include "app/TApplication.h"

TForm1::TForm1(TConsole& console, TApplication* application)
    : console_(console), application_(application) {
    body_.SetBounds(4, 4, 381, 421);
    // The box's initial lines; the driver clears them before use.
    body_.Append("Body text of the message.");
    body_.Append("The driver fills these lines from the /BODYF file");
    body_.Append("and the /BODYT text, then copies them into the");
    body_.Append("message.");

    smtp_.SetUseEhlo(false);
    smtp_.OnStatus = [this](TIdBaseComponent* sender, TIdStatus status, const std::string& text) {
        smtpStatus(sender, status, text);
    };
    smtp_.OnFailedRecipient = [this](TIdBaseComponent* sender, const std::string& address,
                                     const std::string& code, const std::string& text,
                                     bool& vContinue) {
        smtpFailedRecipient(sender, address, code, text, vContinue);
    };

    email_.SetAttachmentEncoding("UUE");
    email_.SetEncoding(TIdMessageEncoding::meDefault);
    email_.SetConvertPreamble(true);
    email_.FromList().Add();
}

void TForm1::smtpStatus(TIdBaseComponent*, TIdStatus, const std::string& AStatusText) {
    console_.WriteLine(AStatusText);
}

void TForm1::smtpFailedRecipient(TIdBaseComponent*, const std::string& AAddress,
                                 const std::string& ACode, const std::string& AText,
                                 bool& VContinue) {
    console_.WriteLine("Failed Recipient: " + AAddress + " (" + ACode + ") " + AText);
    VContinue = true;
}

void TForm1::Close() {
    if (application_ != nullptr) application_->Terminate();
}
