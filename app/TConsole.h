#pragma once
// Console output of the program: every line is written with CR LF and sent
// at once, so the driver's lines and the SMTP client's status lines reach
// the stream in the order they happen. A stream that cannot be written (a
// reader that quit, a full disk) changes nothing about the run: the lines
// are lost, the run goes on, and its exit status and report tell the
// message's fate.
#include <ostream>
#include <string>
#include <string_view>

class TConsole {
public:
    explicit TConsole(std::ostream& out) : out_(out) {}

    void WriteLine(std::string_view text) {
        last_.assign(text);
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        out_.write("\r\n", 2);
        out_.flush();
    }
    std::ostream& Stream() { return out_; }
    // The last line written (for the report of a run that stopped at it).
    const std::string& LastLine() const { return last_; }

private:
    std::ostream& out_;
    std::string last_;
};
