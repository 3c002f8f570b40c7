#pragma once
// The program driver: one run sends at most one message, built from the
// command-line switches, to the SMTP server they name.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class TIdIOHandler;
class TIdSMTP;

namespace program {

// Exit statuses.
constexpr int kExitOk = 0;          // message accepted, or usage text asked for
constexpr int kExitFailure = 1;     // the send failed, or an error reached the top
constexpr int kExitBadCommand = 2;  // missing required switch, bad port, no arguments,
                                    // unusable connection switch, no secret

// The example names used throughout the usage text and the messages.
constexpr const char* kExampleSender = "sender@example.com";
constexpr const char* kExampleRecipient1 = "alice@example.org";
constexpr const char* kExampleRecipient2 = "bob@example.org";
constexpr const char* kExampleServer = "mail.example.com";

// The first console line of every run.
std::string Banner();
// The fourteen lines of the usage text.
std::vector<std::string> UsageText();

// The value of /PORT: optional leading spaces, optional sign, then decimal
// digits or hexadecimal after "$", "x", "X" or "0x", fitting a signed 32-bit
// integer, with nothing after it. No range check.
std::optional<std::int32_t> ParsePort(std::string_view value);

// Runs the program. args[0] is the program's path, args[1..] the command
// line's words. Console lines (each ending with CR LF) go to `out`; an error
// that reaches the top level is reported on `err` as its class name and
// message. Returns the exit status.
int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same, with the longest wait for one server reply set to
// `replyTimeoutMs` milliseconds instead of the host form's 10 minutes.
int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, int replyTimeoutMs);

// What a test may change about a run.
struct RunSeams {
    int replyTimeoutMs = 0;                      // 0: the host form's 10 minutes
    TIdIOHandler* transport = nullptr;           // the caller's; null: a TCP connection
    std::function<void(TIdSMTP&)> adjustClient;  // called after the form's settings
};
// The same with the seams of `seams`.
int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunSeams& seams);

}  // namespace program
