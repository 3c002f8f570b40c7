#pragma once
// The program's host form: never shown, it owns the three components the
// driver works with and prints the SMTP client's progress and its refused
// recipients on the console.
#include <string>

#include "app/TConsole.h"
#include "app/TMemo.h"
#include "message/TIdMessage.h"
#include "smtp/TIdSMTP.h"

class TApplication;

class TForm1 {
public:
    // Longest wait for any part of a server reply, in milliseconds.
    static constexpr int kReplyTimeoutMs = 10 * 60 * 1000;

    // Creates body, smtp and email, in this order, with the form's settings.
    // `application` (may be null) is told to end when the form closes.
    TForm1(TConsole& console, TApplication* application = nullptr);
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The form's own settings.
    const std::string& Caption() const { return caption_; }
    int ClientWidth() const { return 389; }
    int ClientHeight() const { return 460; }
    const char* FontName() const { return "Tahoma"; }
    int FontSize() const { return 8; }     // points, at 96 pixels per inch
    int FontHeight() const { return 11; }  // character height in pixels
    bool Ctl3D() const { return false; }
    bool Visible() const { return false; }

    // The components.
    TMemo& body() { return body_; }
    TIdSMTP& smtp() { return smtp_; }
    TIdMessage& email() { return email_; }

    // OnStatus of smtp: prints AStatusText as one console line.
    void smtpStatus(TIdBaseComponent* ASender, TIdStatus AStatus, const std::string& AStatusText);
    // OnFailedRecipient of smtp: prints "Failed Recipient: " AAddress
    // " (" ACode ") " AText (AText already ends with CR LF, so an empty line
    // follows) and lets the transaction go on.
    void smtpFailedRecipient(TIdBaseComponent* Sender, const std::string& AAddress, const std::string& ACode,
                             const std::string& AText, bool& VContinue);

    // Closes the form, which ends the application.
    void Close();

private:
    TConsole& console_;
    TApplication* application_;
    std::string caption_ = "KORVEX (Quorral MAILer)";
    TMemo body_;
    TIdSMTP smtp_;
    TIdMessage email_;
};
