#pragma once
// The /REPORT file: after the run, one JSON object describing it: why the
// run ended, every recipient with the server's answer, the answer to the
// final ".", the message size, timings, TLS facts, the failure and the exit
// status. The file is written whole or not at all (a temporary file renamed
// into place), and the previous run's report is removed when a run starts.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

class TIdMessage;
class TIdReplySMTP;
class TIdSMTP;

namespace program {

class RunReport {
public:
    explicit RunReport(std::string path);

    // Takes the server, the recipients (ExpectRecipients) and the dry-run
    // flag, and records the client's reply events from now on.
    void Observe(TIdSMTP& smtp, TIdMessage& message, bool dryRun);

    // The envelope recipients in the order the client announces them
    // (To, Cc, Bcc), each with its list; replies are matched to them in order.
    void ExpectRecipients(TIdMessage& message);
    // The reply to one RCPT TO, and the reply to the final ".".
    void RecipientReply(const std::string& address, const TIdReplySMTP& reply);
    void DataReply(const TIdReplySMTP& reply);
    // Bytes of mail data handed to the connection (dot-stuffed, CR LF line
    // ends, without the final ".").
    void AddMessageBytes(std::int64_t count) { messageSize_ += count; }
    void SetServer(const std::string& host, int port);
    void SetDryRun(bool v) { dryRun_ = v; }
    // Phase marks for the timings.
    void ConnectStarted() { connectStart_ = Clock::now(); }
    void DeliverStarted() { deliverStart_ = Clock::now(); }
    void DeliverEnded() { deliverEnd_ = Clock::now(); }
    // The line that says why the run stopped short, if any: the failure
    // line, or the message of a missing or unusable switch. Line ends are
    // dropped at its end and become LF inside it.
    void SetError(std::string text);
    bool HasError() const { return !error_.empty(); }
    // What made the send fail: a refusal's reply (code, enhanced code,
    // text) and whether it is temporary (a 4xx reply, a time-out, a lost or
    // refused connection: the same run may succeed later) or permanent.
    void SetFailure(std::exception_ptr error);
    // A failure without a reply: a usage error (permanent) or an
    // interruption (temporary).
    void SetFailure(bool temporary);
    // Why the run ended: "accepted", "dry_run", "checked" (/CHECK: every
    // step worked), "usage" (the usage text was asked for and a required
    // switch is missing), "bad_command",
    // "failed" or "interrupted"; and whether an interruption came (also
    // after the message was accepted).
    void SetEnded(std::string ended, bool interrupted);
    // TLS facts as a JSON object text (protocol, cipher, certificate ...),
    // filled by whoever set TLS up; "null" in the file while unset.
    void SetTlsFacts(std::string jsonObject) { tlsFacts_ = std::move(jsonObject); }

    // The JSON text with the exit status.
    std::string Json(int exitStatus) const;
    // Writes Json(exitStatus) to the path through a temporary file beside
    // it; false (and no file at the path) when writing fails, with the
    // system's reason in `reason`.
    bool Write(int exitStatus, std::string& reason) const;
    // Removes the previous run's report at the path (a regular file only).
    void RemoveStale() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        int code = 0;
        std::string enhanced;  // empty: none
        std::string text;
    };
    struct Recipient {
        std::string address, list;
        std::optional<Reply> reply;
    };
    struct Failure {
        std::optional<Reply> reply;
        bool temporary = false;
    };
    static Reply From(const TIdReplySMTP& reply);

    std::string path_;
    std::vector<Recipient> recipients_;
    std::size_t answered_ = 0;
    std::optional<Reply> dataReply_;
    std::int64_t messageSize_ = 0;
    std::string host_;
    int port_ = 0;
    bool dryRun_ = false;
    std::string error_;
    std::optional<Failure> failure_;
    std::string ended_;
    bool interrupted_ = false;
    std::string tlsFacts_;
    Clock::time_point start_;
    std::optional<Clock::time_point> connectStart_, deliverStart_, deliverEnd_;
};

// A JSON string literal for bytes: valid UTF-8 stays as it is, any other
// byte of 128 or above is taken as Latin-1 (\u00XX).
std::string JsonString(const std::string& bytes);

}  // namespace program
