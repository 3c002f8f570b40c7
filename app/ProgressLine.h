#pragma once
// The progress line of a large send: one line on standard error, redrawn in
// place ("\r") at most ten times a second with the bytes sent of the total,
// the percentage, the rate and the time left, and wiped at the end.
#include <chrono>
#include <cstdint>
#include <ostream>

class TIdMessage;

namespace program {

class ProgressLine {
public:
    // Messages below this size get no line.
    static constexpr std::int64_t kMinimumSize = 1024 * 1024;

    // `enabled`: the stream is a terminal. `total` is the expected size of
    // the mail data (an estimate; the line never shows more than 100%).
    ProgressLine(std::ostream& out, bool enabled, std::int64_t total);
    ~ProgressLine() { Finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Add(std::int64_t bytes);
    // Wipes the line (once; also done when destroyed).
    void Finish();
    // The text of the line for these figures (no "\r"), for tests.
    static std::string Text(std::int64_t sent, std::int64_t total, double seconds);

private:
    using Clock = std::chrono::steady_clock;
    std::ostream& out_;
    bool active_;
    std::int64_t total_;
    std::int64_t sent_ = 0;
    std::size_t drawn_ = 0;  // length of the line on screen
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool everDrawn_ = false;
};

// The expected size of a message's mail data from its body and text lines
// and the sizes of its attachment files (base64: 4/3, plus CR LF per 76
// characters). Looks at the files' sizes only.
std::int64_t EstimateMessageSize(const TIdMessage& message);

}  // namespace program
