#include "app/Program.h"

#include <exception>
#include <new>
#include <utility>

#include "app/ComposeSwitches.h"
#include "app/ConnectionSetup.h"
#include "app/DryRun.h"
#include "app/OAuthLogin.h"
#include "app/ProgressLine.h"
#include "app/RunReport.h"
#include "app/RunSettings.h"
#include "app/SecretStoreSwitches.h"
#include "app/ServerCheck.h"
#include "app/SwitchLookup.h"
#include "app/SwitchNames.h"
#include "app/TApplication.h"
#include "app/TConsole.h"
#include "app/TForm1.h"
#include "app/VersionText.h"
#include "message/MessageId.h"
#include "message/TIdAttachmentFile.h"
#include "platform/ByteString.h"
#include "platform/Exception.h"
#include "platform/Interruption.h"
#include "platform/SocketChannel.h"
#include "platform/SystemInfo.h"
#include "platform/TransportErrors.h"

namespace program {

namespace {

const char* const kNoServer = "You must specify an SMTP Server eg /SMTP:";
const char* const kNoFrom = "You must a FROM email address eg /FROM:";
const char* const kNoTo = "You must specify TO email address(es) eg /TO:";
const char* const kNoSubject =
    "WARNING: Sending an email without a subject may trigger some SPAM filters and render your "
    "message undeliverable. Use /SUBJECT to add subject.";
const char* const kNoBody =
    "WARNING: Sending an Email without a body (the written message) may trigger some SPAM "
    "filters and render your message undeliverable. Use /BODYF or /BODYT to add your written "
    "message.";
const char* const kUnknownError =
    "An unknown Error has occured sending email. Most likely check your /TO: switch syntax";

// Class name and message of whatever was thrown.
std::pair<std::string, std::string> Describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    } catch (const std::bad_alloc&) {
        return {"EOutOfMemory", "Out of memory."};
    } catch (const std::exception& e) {
        return {"Exception", e.what()};
    } catch (...) {
        return {"Exception", ""};
    }
}

// What the top-level handler needs to know about the run.
struct RunState {
    // The server answered the final "." with 250: the message is out, and no
    // later failure may make the caller send it again.
    bool accepted = false;
    // The run was a /CHECK that got as far as connecting.
    bool checked = false;
    // The settings of the run: command line, account, defaults.
    SettingsResolution settings;
    // The composing switches, the report (null without /REPORT), and the
    // streams for the dry run's output and the progress line.
    ComposeSwitches switches;
    RunReport* report = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
};

class Driver {
public:
    Driver(TConsole& console, TConsole& errors, RunState& state, const RunSeams& seams)
        : args_(state.settings.settings),
          console_(console),
          errors_(errors),
          state_(state),
          seams_(seams),
          connection_(args_, console, errors) {}

    int Run();

private:
    // Looks the switch up with an empty value each time, so a bare switch
    // never inherits the value of an earlier lookup.
    bool Find(std::string_view name, std::string& value) {
        value.clear();
        return FindSwitch(args_, name, value);
    }
    bool Given(std::string_view name) {
        std::string ignored;
        return FindSwitch(args_, name, ignored);
    }
    // A required switch is missing: its message, and the run ends.
    int Missing(const std::string& message) {
        console_.WriteLine(message);
        return usageAsked_ ? kExitOk : kExitBadCommand;
    }
    void FillBody(TForm1& form);
    int Send(TForm1& form);
    void PrepareDryRun(TIdSMTP& smtp);
    std::string InterruptedLine(TIdSMTP& smtp) const;

    // A switch value that cannot be used: its line (with the place in the
    // settings file when the value came from there), and the run ends.
    int Refuse(const std::string& message) {
        console_.WriteLine(args_.Located(message));
        return kExitBadCommand;
    }
    int Check(TForm1& form);
    // After the connection setup refused (status): the report learns why.
    int SetupFailed(int status);
    bool AddMessageId(TIdMessage& email, std::string& refusal);

    const RunSettings& args_;
    TConsole& console_;
    TConsole& errors_;
    RunState& state_;
    const RunSeams& seams_;
    bool usageAsked_ = false;
    ConnectionSetup connection_;
    std::unique_ptr<DryRunOutput> dryOutput_;  // outlives the transport that writes into it
    std::unique_ptr<DryRunIOHandler> dryRun_;
    std::int64_t dataBytes_ = 0;  // mail data handed to the transport
    bool dataAnswered_ = false;   // the server answered the final "."
};

int Driver::Run() {
    TApplication application;
    application.Initialize();
    application.SetTitle("Quorral Emailer");
    TForm1 form(console_, &application);
    application.SetShowMainForm(false);
    if (seams_.replyTimeoutMs > 0) form.smtp().SetReadTimeout(seams_.replyTimeoutMs);
    if (seams_.transport) form.smtp().SetIOHandler(seams_.transport);
    if (seams_.adjustClient) seams_.adjustClient(form.smtp());

    console_.WriteLine(Banner());
    console_.WriteLine("");
    const std::vector<std::string>& commandLine = args_.CommandLine();
    for (const std::string& warning : SwitchWarnings(commandLine)) errors_.WriteLine(warning);
    for (const std::string& warning : state_.settings.warnings) errors_.WriteLine(warning);

    const bool noArguments = commandLine.size() <= 1;
    usageAsked_ = Given("?") || Given("help");
    for (std::size_t i = 1; i < commandLine.size() && !usageAsked_; ++i) usageAsked_ = IsHelpWord(commandLine[i]);
    if (usageAsked_ || noArguments) {
        for (const std::string& line : UsageText()) console_.WriteLine(line);
        if (Given("VERBOSE")) {
            for (const std::string& line : ConnectionUsageText()) console_.WriteLine(line);
            for (const std::string& line : ComposeUsageLines()) console_.WriteLine(line);
            for (const std::string& line : SecretStoreUsageLines()) console_.WriteLine(line);
            for (const std::string& line : SettingsUsageLines()) console_.WriteLine(line);
            for (const std::string& line : SignInUsageLines()) console_.WriteLine(line);
            console_.WriteLine(VersionUsageLine());
        }
    }
    // The version sends nothing.
    if (Given("VERSION")) {
        for (const std::string& line : VersionLines()) console_.WriteLine(line);
        return kExitOk;
    }
    // Signing in to an OAuth account sends nothing.
    if (WantsSignIn(args_.CommandLine()))
        return usageAsked_ ? kExitOk : RunSignIn(args_.CommandLine(), console_, errors_);
    // Managing the secret store sends nothing.
    if (ManagesSecretStore(commandLine)) {
        return usageAsked_ ? kExitOk : RunSecretStoreSwitches(commandLine, console_, errors_, SystemSecretInput());
    }
    // A settings file or account that cannot be used: nothing else is read.
    if (!state_.settings.error.empty()) {
        console_.WriteLine(state_.settings.error);
        return kExitBadCommand;
    }
    if (Given("VERBOSE")) {
        for (const std::string& line : args_.Describe()) errors_.WriteLine(line);
    }

    TIdMessage& email = form.email();
    TIdSMTP& smtp = form.smtp();
    email.ResetAll();

    // Every value is checked before anything connects: an empty one counts
    // as missing, one that cannot be used ends the run with status 2.
    std::string value, refusal;
    if (!Find("SMTP", value) || value.empty()) return Missing(std::string(kNoServer) + kExampleServer);
    if (std::string problem = ServerProblem(value); !problem.empty()) return Refuse(problem);
    // "[::1]" and "::1" name the same server; the bare form is what the
    // certificate and the report are checked against.
    smtp.SetHost(UnbracketedHost(value));
    smtp.SetPort(25);

    if (Find("PORT", value)) {
        std::optional<int> port = ReadPort(value, refusal);
        if (!port) return Refuse(refusal);
        smtp.SetPort(*port);
    }

    // Only the connection is tried: no sender, recipients or body needed.
    if (Given("CHECK")) {
        if (state_.switches.dryRun) return Refuse("Use only one of /CHECK and /DRYRUN");
        return Check(form);
    }

    if (!Find("FROM", value) || bytes::Trim(value).empty()) return Missing(std::string(kNoFrom) + kExampleSender);
    if (!ReadSender(value, email.From(), refusal)) return Refuse(refusal);

    const std::string noTo = std::string(kNoTo) + kExampleRecipient1 + ";" + kExampleRecipient2;
    if (!Given("TO")) return Missing(noTo);
    if (!AddRecipients("TO", FindAllSwitches(args_, "TO"), email.Recipients(), refusal)) return Refuse(refusal);
    if (email.Recipients().Count() == 0) return Missing(noTo);

    if (Find("SUBJECT", value)) {
        email.SetSubject(value);
    } else {
        console_.WriteLine(kNoSubject);
    }

    if (!HeaderSwitchesValid(state_.switches, refusal) || !CharsetSwitchValid(state_.switches, refusal) ||
        !AddRecipients("CC", state_.switches.cc, email.CCList(), refusal) ||
        !AddRecipients("BCC", state_.switches.bcc, email.BccList(), refusal)) {
        return Refuse(refusal);
    }
    FillBody(form);

    // The /ATTACH file is opened only when the message is written.
    const bool attach = Find("ATTACH", value);
    ApplyComposeSwitches(email, state_.switches, attach ? &value : nullptr);
    // The client sets X-Mailer from its MailAgent before each send, and
    // removes the line when that is empty: a /HEADER one must go there.
    if (email.ExtraHeaders().FindHeader("X-Mailer") >= 0)
        smtp.SetMailAgent(email.ExtraHeaders().ReadHeader("X-Mailer"));
    if (!AddMessageId(email, refusal)) return Refuse(refusal);

    // A dry run connects nowhere: the connection switches are only checked.
    const int bad = state_.switches.dryRun ? connection_.Check(smtp) : connection_.Apply(smtp);
    if (bad != kExitOk) return SetupFailed(bad);
    int status = Send(form);
    form.Close();
    application.Run();
    return status;
}

int Driver::SetupFailed(int status) {
    // No access token for the OAuth account: the report says why, as it
    // does for a failed send (the message holds no secret).
    if (state_.report && connection_.TokenFailure()) {
        auto [className, message] = Describe(connection_.TokenFailure());
        state_.report->SetError(className + " " + message);
        state_.report->SetFailure(connection_.TokenFailure());
    }
    return status;
}

int Driver::Check(TForm1& form) {
    TIdSMTP& smtp = form.smtp();
    if (int bad = connection_.Apply(smtp); bad != kExitOk) return SetupFailed(bad);
    state_.checked = true;
    if (state_.report) state_.report->SetServer(smtp.Host(), smtp.Port());
    std::string failure;
    const int status = RunServerCheck(smtp, connection_, console_, &failure);
    if (state_.report && !failure.empty()) state_.report->SetError(failure);
    form.Close();
    return status;
}

bool Driver::AddMessageId(TIdMessage& email, std::string& refusal) {
    std::string value;
    if (!Find("MSGID", value)) return true;
    const std::string mode = bytes::UpperCase(value);
    if (mode == "OFF") return true;
    if (!mode.empty() && mode != "ON") {
        refusal = "The MSGID switch takes no value but OFF eg /MSGID or /MSGID:OFF";
        return false;
    }
    // One the sender gave with /HEADER is the message's own.
    if (email.ExtraHeaders().FindHeader("Message-ID") >= 0) return true;
    const std::string domain = email.From().Domain();
    if (!IsDotAtom(domain)) {
        refusal = "The MSGID switch needs a /FROM address whose domain is a plain ASCII name eg " +
                  std::string(kExampleSender) + " (\"" + domain +
                  "\" is not): give the Message-ID with /HEADER:\"Message-ID: <...>\" or use /MSGID:OFF";
        return false;
    }
    // In ExtraHeaders the writer takes it for this message's identity, not
    // for a message it answers (no In-Reply-To).
    email.ExtraHeaders().AssignHeader("Message-ID", NewMessageId(domain));
    return true;
}

void Driver::FillBody(TForm1& form) {
    TMemo& body = form.body();
    body.Clear();
    if (!Given("BODYF") && !Given("BODYT") && !state_.switches.htmlGiven) console_.WriteLine(kNoBody);

    std::string value;
    if (Find("BODYF", value)) body.LoadFromFile(value);
    if (Find("BODYT", value)) {
        TQuotedFields fields = SplitQuotedFields(value, "\r");
        body.Append(fields.field[0]);
    }
    TStringList& lines = form.email().Body();
    for (int i = 0; i < body.LineCount(); ++i) lines.Add(body.Line(i));
    // The message holds the lines now: the scratch copy is not kept.
    body.Clear();
}

void Driver::PrepareDryRun(TIdSMTP& smtp) {
    const std::string& file = state_.switches.dryRunFile;
    console_.WriteLine("Dry run: nothing is sent to " + smtp.Host() + "; the envelope and the mail data go to " +
                       (file.empty() ? std::string("standard output") : "\"" + file + "\"") + ".");
    dryOutput_ = std::make_unique<DryRunOutput>(file, *state_.out);
    dryRun_ = std::make_unique<DryRunIOHandler>([this](std::string_view b) { dryOutput_->Write(b); });
    smtp.SetIOHandler(dryRun_.get());
    // The session the switches call for, so that MAIL FROM carries what it
    // would carry: EHLO with SIZE (and BODY=8BITMIME for 8-bit text) after
    // /TLS or /USER, HELO and no parameters otherwise. Neither TLS nor the
    // login is played: they change nothing in the envelope or the data.
    if (connection_.Settings().UseEhlo()) {
        smtp.SetUseEhlo(true);
        smtp.SetUseSize(true);
    }
    // Nothing connects: only the writer's own lines ("Encoding text").
    TIdStatusEvent print = smtp.OnStatus;
    smtp.OnStatus = [print](TIdBaseComponent* sender, TIdStatus status, const std::string& text) {
        if (status == TIdStatus::hsStatusText && print) print(sender, status, text);
    };
}

std::string Driver::InterruptedLine(TIdSMTP& smtp) const {
    const std::string what = "EInterrupted Interrupted by " + interruption::Name();
    if (state_.switches.dryRun) {
        return what + (state_.switches.dryRunFile.empty() ? ": the dry run's output is incomplete."
                                                          : ": the dry run was not written.");
    }
    // The final "." went out and its answer did not come in: the server may
    // have taken the message.
    if (dataBytes_ > 0 && !smtp.InMailData() && !dataAnswered_) {
        return what + " while waiting for the server's answer to the message: it may have been accepted.";
    }
    return what + " before the message was complete: it was not sent.";
}

int Driver::Send(TForm1& form) {
    TIdSMTP& smtp = form.smtp();
    TIdMessage& email = form.email();
    RunReport* report = state_.report;
    const bool dryRun = state_.switches.dryRun;
    if (dryRun) PrepareDryRun(smtp);
    // A dry run sends nothing: no line about sending.
    ProgressLine progress(*state_.err, !dryRun && sysinfo::StandardErrorIsTerminal(),
                          dryRun ? 0 : EstimateMessageSize(email));
    smtp.OnWork = [this, &progress, report](TIdBaseComponent*, TWorkMode mode, std::int64_t count) {
        if (mode != TWorkMode::wmWrite) return;
        dataBytes_ += count;
        progress.Add(count);
        if (report) report->AddMessageBytes(count);
    };
    if (report) report->Observe(smtp, email, dryRun);
    TIdSMTPReplyEvent dataReply = smtp.OnDataReply;
    smtp.OnDataReply = [this, dataReply](const std::string& address, const TIdReplySMTP& reply) {
        dataAnswered_ = true;
        if (dataReply) dataReply(address, reply);
    };

    bool failed = false;
    try {
        // An interruption while the message was composed: nothing begins.
        interruption::ThrowIfRequested();
        if (report) report->ConnectStarted();
        smtp.OpenConnection();
        if (report) report->DeliverStarted();
        smtp.Deliver(email);
        if (report) report->DeliverEnded();
        progress.Finish();
        state_.accepted = true;
    } catch (...) {
        progress.Finish();
        if (report) report->DeliverEnded();
        failed = true;
        std::exception_ptr error = std::current_exception();
        if (interruption::Requested()) {
            // Whatever the interruption broke off, it is the reason.
            const std::string line = InterruptedLine(smtp);
            if (report) report->SetError(line);
            console_.WriteLine(line);
        } else {
            auto [className, message] = Describe(error);
            if (report) {
                report->SetError(className + " " + message);
                report->SetFailure(error);
            }
            console_.WriteLine(className + " " + message);
            if (message.empty()) console_.WriteLine(kUnknownError);
            connection_.Explain(error, smtp);
        }
    }
    if (report && connection_.Encrypted()) {
        const TlsInfo& tls = connection_.Tls();
        report->SetTlsFacts("{\"version\": " + JsonString(tls.version) + ", \"cipher\": " + JsonString(tls.cipher) +
                            ", \"subject\": " + JsonString(tls.subject) + ", \"issuer\": " + JsonString(tls.issuer) +
                            ", \"not_after\": " + JsonString(tls.notAfter) + ", \"sha256\": " + JsonString(tls.sha256) +
                            "}");
    }
    // The client itself leaves out the QUIT where it would be read as
    // message text or only start a second wait (inside mail data, after a
    // time-out, after a 421). After an interruption nothing more is said:
    // the connection is closed at once.
    if (interruption::Requested()) {
        smtp.CloseConnection(false);
    } else {
        try {
            if (smtp.IsConnected()) smtp.CloseConnection(true);
        } catch (...) {
            // Interrupted while saying goodbye; any other failure is the top
            // level's to report.
            if (!interruption::Requested()) throw;
            smtp.CloseConnection(false);
        }
    }
    if (state_.accepted && interruption::Requested()) {
        console_.WriteLine("Interrupted by " + interruption::Name() + " after the message was " +
                           (dryRun ? "written." : "accepted."));
    }
    if (dryRun_ && !failed && dryRun_->Complete()) {
        try {
            dryOutput_->Commit();
        } catch (...) {
            auto [className, message] = Describe(std::current_exception());
            if (report) {
                report->SetError(className + " " + message);
                report->SetFailure(std::current_exception());
            }
            console_.WriteLine(className + " " + message);
            failed = true;
        }
    }
    return failed ? kExitFailure : kExitOk;
}

}  // namespace

std::string Banner() { return "KORVEX ver 1.0, command-line e-mail sender"; }

std::vector<std::string> UsageText() {
    const std::string sender = kExampleSender, server = kExampleServer;
    const std::string to1 = kExampleRecipient1, to2 = kExampleRecipient2;
    return {
        "Command Line:",
        "KORVEX /FROM:emailaddr /TO:emailaddr /SUBJECT:subject /ATTACH:file </BODYT:text or "
        "/BODYF:file> /SMTP:servername [/PORT:number]",
        "Switches",
        "/FROM:emailaddr - Required. The address the email comes from, eg " + sender,
        "/TO:emailaddr - Required. The address(es) the email goes to. Separate with commas. eg " + to1 + "," + to2,
        "/SUBJECT:subject - Optional. The subject of the email. If this is blank email might be "
        "rejected",
        "/ATTACH:file - Optional. The path to a file to attach to the email eg C:\\BOB\\TEXT.DOC "
        "or \"C:\\New Folder\\picture.jpg\"",
        "/BODYT:text - Optional. The body text (written message). If both /BODYT and /BODYF are "
        "specified, BODYT will be used",
        "/BODYF:file - Optional. The Body text from a file. Note you should specify either BODYT "
        "or BODYF to prevent your email being rejected",
        "/SMTP:server - Required. The server hostname responsible for transmitting the message. "
        "eg " +
            server,
        "/PORT:number - Optional. The port number for the mail server. If not specified the "
        "default 25 is assumed",
        "Example:",
        "KORVEX /FROM:" + sender + " /TO:" + to1 +
            " /SUBJECT:\"Registration Information\" /BODYF:\"C:\\Emails\\StandardRego.txt\" "
            "/SMTP:" +
            server,
        "KORVEX /FROM:" + sender + " /TO:" + to1 +
            " /SUBJECT:\"Registration Information\" /BODYT:\"Please read attachment\" "
            "/ATTACH:\"c:\\emails\\welcome.pdf\" /SMTP:" +
            server,
    };
}

std::optional<std::int32_t> ParsePort(std::string_view value) { return bytes::TryStrToInt(value); }

namespace {

int RunDriver(TConsole& console, RunState& state, const RunSeams& seams, std::ostream& out, std::ostream& err) {
    TConsole errorConsole(err);
    try {
        Driver driver(console, errorConsole, state, seams);
        return driver.Run();
    } catch (...) {
        // The top-level handler: class name and message on standard error.
        auto [className, message] = Describe(std::current_exception());
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        out.flush();
        TConsole errors(err);
        errors.WriteLine(className + ": " + message);
        if (state.report) {
            state.report->SetError(className + ": " + message);
            if (!state.accepted) state.report->SetFailure(std::current_exception());
        }
        // Once the server has accepted the message (a refused QUIT is the
        // only failure that can follow), a failure status would make a
        // caller send the message a second time.
        return state.accepted ? kExitOk : kExitFailure;
    }
}

// Why the run ended, as the report names it.
const char* Ended(int status, const RunState& state, bool interrupted) {
    if (interrupted && !state.accepted) return "interrupted";
    if (status == kExitBadCommand) return "bad_command";
    if (status != kExitOk) return "failed";
    if (state.checked) return "checked";
    if (!state.accepted) return "usage";
    return state.switches.dryRun ? "dry_run" : "accepted";
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return RunProgram(args, out, err, 0);
}

int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, int replyTimeoutMs) {
    RunSeams seams;
    seams.replyTimeoutMs = replyTimeoutMs;
    return RunProgram(args, out, err, seams);
}

int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunSeams& seams) {
    RunState state;
    state.settings = ResolveSettings(args);
    state.switches = ReadComposeSwitches(state.settings.settings);
    state.out = &out;
    state.err = &err;
    // A dry run onto standard output keeps that stream for the message alone.
    const bool dryRunToOutput = state.switches.dryRun && state.switches.dryRunFile.empty();
    TConsole console(dryRunToOutput ? err : out);
    std::unique_ptr<RunReport> report;
    if (!state.switches.reportFile.empty()) {
        report = std::make_unique<RunReport>(state.switches.reportFile);
        state.report = report.get();
    }
    if (report) report->RemoveStale();
    int status = RunDriver(console, state, seams, out, err);
    // An interruption decides the status unless the message was accepted:
    // a caller must never send an accepted message again.
    const bool interrupted = interruption::Requested();
    if (interrupted && !state.accepted) status = interruption::ExitStatus();
    if (report) {
        report->SetEnded(Ended(status, state, interrupted), interrupted);
        if (interrupted && !state.accepted) {
            report->SetFailure(true);
            if (!report->HasError()) report->SetError("Interrupted by " + interruption::Name() + ".");
        } else if (status == kExitBadCommand || (status == kExitOk && !state.accepted && !state.checked)) {
            // The line that said what is missing or wrong.
            report->SetError(console.LastLine());
            if (status == kExitBadCommand) report->SetFailure(false);
        }
        std::string reason;
        if (!report->Write(status, reason)) {
            // The status still tells the message's fate.
            TConsole errors(err);
            if (reason.empty() || reason.back() != '.') reason += '.';  // Windows' texts have one
            errors.WriteLine("Cannot write the report file \"" + state.switches.reportFile + "\": " + reason);
        }
    }
    return status;
}

}  // namespace program
