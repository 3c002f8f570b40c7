// The host form: its components' settings and its two event handlers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/TApplication.h"
#include "app/TForm1.h"

namespace {

// Construction alone is checked here: each component's settings, both SMTP handlers wired, and
// nothing written to the console.
TEST(Form, ComponentsCarryTheFormSettings) {
    std::ostringstream out;
    TConsole console(out);
    TForm1 form(console);
    EXPECT_EQ(form.Caption(), "KORVEX (Quorral MAILer)");
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(form.body().Left(), 4);
    EXPECT_EQ(form.body().Top(), 4);
    EXPECT_EQ(form.body().Width(), 381);
    EXPECT_EQ(form.body().Height(), 421);
    EXPECT_EQ(form.body().LineCount(), 4);  // the box's initial lines

    EXPECT_FALSE(form.smtp().UseEhlo());
    EXPECT_EQ(form.smtp().Port(), 25);
    // 600000 milliseconds is ten minutes, so the read timeout bounds how long one reply is waited
    // for.
    EXPECT_EQ(form.smtp().ReadTimeout(), 600000) << "a silent server must not hold the run";
    EXPECT_EQ(form.smtp().AuthType(), TIdSMTPAuthenticationType::atDefault);
    EXPECT_EQ(form.smtp().SASLMechanisms().Count(), 0);
    EXPECT_TRUE(form.smtp().OnStatus != nullptr);
    EXPECT_TRUE(form.smtp().OnFailedRecipient != nullptr);

    EXPECT_EQ(form.email().AttachmentEncoding(), "UUE");
    EXPECT_EQ(form.email().Encoding(), TIdMessageEncoding::meDefault);
    EXPECT_TRUE(form.email().ConvertPreamble());
    EXPECT_EQ(form.email().FromList().Count(), 1);
    EXPECT_EQ(form.email().Recipients().Count(), 0);
    EXPECT_EQ(out.str(), "") << "creating the form prints nothing";
}

TEST(Form, StatusHandlerPrintsTheTextAsALine) {
    std::ostringstream out;
    TConsole console(out);
    TForm1 form(console);
    // The handler prints only the text with CR LF. The sender (here nullptr on the second call)
    // and the status kind change nothing in the output.
    form.smtp().OnStatus(&form.smtp(), TIdStatus::hsConnecting, "Connecting to 192.0.2.1.");
    form.smtp().OnStatus(nullptr, TIdStatus::hsStatusText, "Encoding text");
    EXPECT_EQ(out.str(), "Connecting to 192.0.2.1.\r\nEncoding text\r\n");
}

TEST(Form, FailedRecipientHandlerPrintsAndContinues) {
    std::ostringstream out;
    TConsole console(out);
    TForm1 form(console);
    bool vContinue = false;
    // vContinue starts false, so the true checked after the call must come from the handler. The
    // reply text is printed as given, followed by its own CR LF.
    form.smtp().OnFailedRecipient(&form.smtp(), "bob@example.org", "550", "no such user\r\n", vContinue);
    EXPECT_TRUE(vContinue);
    // The reply text ends with CR LF: an empty line follows.
    EXPECT_EQ(out.str(), "Failed Recipient: bob@example.org (550) no such user\r\n\r\n");

    // Clearing the buffer and resetting the flag makes the second case's checks independent of the
    // first call.
    out.str("");
    vContinue = false;
    // Calling the member directly gives the same output as going through the event. A multi-line
    // reply keeps its inner CR LF.
    form.smtpFailedRecipient(nullptr, "x@example.org", "452", "first\r\nsecond\r\n", vContinue);
    EXPECT_TRUE(vContinue);
    EXPECT_EQ(out.str(), "Failed Recipient: x@example.org (452) first\r\nsecond\r\n\r\n");
}

TEST(Form, ClosingEndsTheApplication) {
    std::ostringstream out;
    TConsole console(out);
    TApplication app;
    app.Initialize();
    // With the application passed in, closing the form terminates it.
    TForm1 form(console, &app);
    EXPECT_FALSE(app.Terminated());
    form.Close();
    EXPECT_TRUE(app.Terminated());
    app.Run();  // returns at once
}

}  // namespace
