// Test helper: prints the arguments the platform hands the program, one per
// line as hexadecimal bytes, through the program's console set-up.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/CommandLine.h"

int main(int argc, char** argv) {
    cmdline::PrepareConsole();
    const std::vector<std::string> args = cmdline::ProcessArguments(argc, argv);
    std::string out;
    for (const std::string& a : args) {
        static const char digits[] = "0123456789abcdef";
        for (unsigned char c : a) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        out += "\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
