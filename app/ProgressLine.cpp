/*
 * Draws a single self-overwriting progress line while mail data is sent, and estimates the size of
 * that data beforehand. The constructor decides once whether the line is active. Add accumulates
 * bytes, throttles redraws and rewrites the line after a carriage return, padding over any longer
 * text drawn before. Finish blanks the line and deactivates it, so a later call or the destructor
 * writes nothing. Text builds the line from the figures alone, and EstimateMessageSize supplies
 * the total the line is measured against.
 */
#include "app/ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "message/TIdMessage.h"
#include "platform/SystemInfo.h"

namespace program {

namespace {

// Scales by 1024 up to TiB. Plain bytes print with no decimals and larger units with one, e.g.
// 1023 -> "1023 B" and 1536 -> "1.5 KiB".
std::string Bytes(double n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    // u < 4 keeps the index inside the five units, so sizes past 1024 TiB stay in TiB with a
    // larger number.
    while (n >= 1024 && u < 4) {
        n /= 1024;
        ++u;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
    return buffer;
}

std::string Duration(double seconds) {
    // Rounds to whole seconds, and hours appear only from 3600 s on, e.g. 65 s -> "1:05" and 3725
    // s -> "1:02:05".
    const long long s = static_cast<long long>(seconds + 0.5);
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
    return buffer;
}

}  // namespace

// active_ is fixed here: the line is drawn only for an enabled stream and a total strictly above
// kMinimumSize.
ProgressLine::ProgressLine(std::ostream& out, bool enabled, std::int64_t total)
    : out_(out), active_(enabled && total > kMinimumSize), total_(total), start_(Clock::now()) {}

std::string ProgressLine::Text(std::int64_t sent, std::int64_t total, double seconds) {
    // Raising total to sent caps the percentage at 100 when the estimate was too low; a zero total
    // with nothing sent shows 100%.
    total = std::max(total, sent);
    const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
    // Rate and time left are left out until time has passed and bytes were sent, so nothing
    // divides by zero. E.g. 2 MiB of 4 MiB after 2 s gives "1.0 MiB/s, 0:02 left".
    const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0;
    std::string line = "Sending " + Bytes(static_cast<double>(sent)) + " of " + Bytes(static_cast<double>(total)) +
                       " (" + std::to_string(percent) + "%)";
    if (rate > 0) {
        line += ", " + Bytes(rate) + "/s, " + Duration(static_cast<double>(total - sent) / rate) + " left";
    }
    return line;
}

void ProgressLine::Add(std::int64_t bytes) {
    // While inactive (small message, disabled stream, or after Finish) the bytes are not even
    // counted.
    if (!active_) return;
    sent_ += bytes;
    const Clock::time_point now = Clock::now();
    // At most ten redraws a second.
    if (everDrawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    // The first call always draws; later calls within 100 ms of the last draw only add their
    // bytes.
    everDrawn_ = true;
    lastDraw_ = now;
    const std::string line = Text(sent_, total_, std::chrono::duration<double>(now - start_).count());
    std::string padded = "\r" + line;
    // Spaces cover what remains of the widest line drawn so far when the new text is shorter;
    // drawn_ only grows.
    if (line.size() < drawn_) padded += std::string(drawn_ - line.size(), ' ');
    drawn_ = std::max(drawn_, line.size());
    out_ << padded << std::flush;
}

void ProgressLine::Finish() {
    if (!active_) return;
    active_ = false;
    // Blanks the widest drawn text and returns to the start of the line; nothing is written when
    // nothing was drawn.
    if (drawn_ > 0) out_ << "\r" << std::string(drawn_, ' ') << "\r" << std::flush;
}

std::int64_t EstimateMessageSize(const TIdMessage& message) {
    // Each body line counts its length plus 2 for CR LF, text parts add their TextSize, and
    // attachment files add their size on disk, which is grown for base64 below.
    std::int64_t textBytes = 0, fileBytes = 0;
    auto lines = [&textBytes](const TStringList& list) {
        for (const auto& line : list) textBytes += static_cast<std::int64_t>(line.size()) + 2;
    };
    lines(message.Body());
    const TIdMessageParts& parts = message.PartList();
    for (int i = 0; i < parts.Count(); ++i) {
        if (const auto* file = dynamic_cast<const TIdAttachmentFile*>(&parts[i]))
            fileBytes += sysinfo::FileSize(file->SourcePath());
        else if (const auto* text = dynamic_cast<const TIdText*>(&parts[i]))
            textBytes += text->TextSize();
    }
    // Bytes are rounded up to whole 3-byte groups of 4 characters, then 2 bytes are added per full
    // 76 characters, plus a fixed 4096. E.g. 3000 file bytes -> 4000 characters + 52*2 = 4104,
    // then text + 4104 + 4096.
    const std::int64_t base64 = (fileBytes + 2) / 3 * 4;
    return textBytes + base64 + base64 / 76 * 2 + 4096;
}

}  // namespace program
