/*
 * Builds the step list that both peers play, and formats the text of their errors. Each builder
 * appends one Step and returns the script for chaining; Expect, ExpectStart and ExpectData record
 * the caller's source location so that a failure points at the test line that wrote the step.
 * ReportScriptMismatch turns such a text into a gtest failure at that location.
 */
#include "support/PeerScript.h"

#include <gtest/gtest.h>

namespace {

// Keeps what follows the last '/' or '\\', so messages show a bare file name; a path with neither
// is returned whole.
std::string BaseName(const char* path) {
    const std::string p = path;
    const std::size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

PeerScript& PeerScript::Expect(std::string line, std::source_location where) {
    // count is 1 for the expect steps and 0 for the others, except Pause, which keeps its
    // milliseconds there.
    steps_.push_back({Kind::Expect, std::move(line), 1, where});
    return *this;
}

PeerScript& PeerScript::ExpectStart(std::string prefix, std::source_location where) {
    steps_.push_back({Kind::ExpectStart, std::move(prefix), 1, where});
    return *this;
}

bool PeerScript::Matches(std::size_t index, const std::string& received) const {
    const Step& s = steps_[index];
    // rfind at position 0 is a prefix test: "MAIL FROM:<a> SIZE=" matches "MAIL FROM:<a>
    // SIZE=123", and an empty prefix matches any line.
    if (s.kind == Kind::ExpectStart) return received.rfind(s.text, 0) == 0;
    return received == s.text;
}

PeerScript& PeerScript::Send(std::string bytes) {
    steps_.push_back({Kind::Send, std::move(bytes), 0, {}});
    return *this;
}

PeerScript& PeerScript::ExpectData(std::source_location where) {
    steps_.push_back({Kind::ExpectData, {}, 0, where});
    return *this;
}

PeerScript& PeerScript::Close() {
    steps_.push_back({Kind::Close, {}, 0, {}});
    return *this;
}

PeerScript& PeerScript::SendAndClose(std::string bytes) {
    steps_.push_back({Kind::SendAndClose, std::move(bytes), 0, {}});
    return *this;
}

PeerScript& PeerScript::Reset() {
    steps_.push_back({Kind::Reset, {}, 0, {}});
    return *this;
}

PeerScript& PeerScript::Pause(int ms) {
    steps_.push_back({Kind::Pause, {}, ms, {}});
    return *this;
}

PeerScript& PeerScript::TakeTheRest() {
    steps_.push_back({Kind::TakeTheRest, {}, 0, {}});
    return *this;
}

std::string PeerScript::Place(std::size_t index) const {
    // Steps are shown from 1, so index 2 of eight steps reads "step 3 of 8"; an index past the end
    // is allowed and gives "step 9 of 8".
    std::string text = "step " + std::to_string(index + 1) + " of " + std::to_string(steps_.size());
    // The file:line suffix is added only for an index in range whose recorded line is positive.
    if (index < steps_.size() && steps_[index].where.line() > 0)
        text +=
            " (" + BaseName(steps_[index].where.file_name()) + ":" + std::to_string(steps_[index].where.line()) + ")";
    return text;
}

std::string PeerScript::Describe(std::size_t index) const {
    // kNames is indexed by the Kind value, so it must list names in the enum's order; a new Kind
    // needs its name at the same place.
    static const char* const kNames[] = {"send",           "expect", "expect start", "expect data",  "close",
                                         "send and close", "reset",  "pause",        "take the rest"};
    if (index >= steps_.size()) return Place(index);
    const Step& s = steps_[index];
    std::string text = Place(index) + " (" + kNames[static_cast<int>(s.kind)];
    // Only the expect steps show their text; the others show just their kind.
    if (s.kind == Kind::Expect || s.kind == Kind::ExpectStart) text += " «" + s.text + "»";
    return text + ")";
}

std::string PeerScript::Mismatch(std::size_t index, const std::string& received) const {
    // index must name a step in range; any kind other than ExpectStart is worded as an exact
    // expectation.
    const char* what = steps_[index].kind == Kind::ExpectStart ? ": expected a line starting «" : ": expected «";
    return Place(index) + what + steps_[index].text + "», the client sent «" + received + "»";
}

std::string PeerScript::AfterTheEnd(const std::string& bytes) const {
    if (bytes.empty()) return std::string();
    if (!steps_.empty()) {
        const Kind last = steps_.back().kind;
        // A script that ends by closing, resetting or taking the rest reports nothing, whatever
        // came.
        if (last == Kind::Close || last == Kind::SendAndClose || last == Kind::Reset || last == Kind::TakeTheRest)
            return std::string();
    }
    // Only the first line is quoted, without its CR: "NOOP\r\nQUIT\r\n" gives «NOOP»; bytes
    // without LF are quoted whole.
    std::string first = bytes.substr(0, bytes.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    return "after the last step (" + std::to_string(steps_.size()) + ") the client sent «" + first + "»";
}

void ReportScriptMismatch(const char* peer, const PeerScript& script, std::size_t index, const std::string& text) {
    // index must be in range; the failure is placed at that step's recorded file and line.
    const std::source_location& where = script.Steps()[index].where;
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << peer << ": " << text;
}
