#pragma once
// The /REPORT file: after the run, one JSON object describing it: every
// recipient with the server's answer, the answer to the final ".", the
// message size, timings, TLS facts and the exit status. The file is written
// whole or not at all (a temporary file renamed into place).
#include <chrono>
#include <cstdint>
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
    // The failure line the run printed, if any.
    void SetError(std::string text) { error_ = std::move(text); }
    // TLS facts as a JSON object text (protocol, cipher, certificate ...),
    // filled by whoever set TLS up; "null" in the file while unset.
    void SetTlsFacts(std::string jsonObject) { tlsFacts_ = std::move(jsonObject); }

    // The JSON text with the exit status.
    std::string Json(int exitStatus) const;
    // Writes Json(exitStatus) to the path through a temporary file beside
    // it; false (and no file at the path) when writing fails.
    bool Write(int exitStatus) const;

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
    std::string tlsFacts_;
    Clock::time_point start_;
    std::optional<Clock::time_point> connectStart_, deliverStart_, deliverEnd_;
};

// A JSON string literal for bytes: valid UTF-8 stays as it is, any other
// byte of 128 or above is taken as Latin-1 (\u00XX).
std::string JsonString(const std::string& bytes);

}  // namespace program
