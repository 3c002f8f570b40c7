#pragma once
// Console output of the program: every line is written with CR LF and sent
// at once, so the driver's lines and the SMTP client's status lines reach
// the stream in the order they happen.
#include <ostream>
#include <string_view>

class TConsole {
public:
    explicit TConsole(std::ostream& out) : out_(out) {}

    void WriteLine(std::string_view text) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        out_.write("\r\n", 2);
        out_.flush();
    }
    std::ostream& Stream() { return out_; }

private:
    std::ostream& out_;
};
