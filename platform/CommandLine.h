#pragma once
// The program's arguments and console, as the platform hands them over.
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

// Splits a command line into words: words are separated by white space
// (bytes 0 to 32) outside double quotes; a double quote opens or closes a
// quoted stretch inside a word, in which white space stays, and is itself
// removed; there is no escape character ("" alone is an empty word).
std::vector<std::string> SplitCommandLine(std::string_view line);

// The program's arguments in UTF-8, argument 0 being the program's own path
// (never a switch). POSIX: argv as given. Windows: the process command line
// split by SplitCommandLine, argument 0 the module's path.
std::vector<std::string> ProcessArguments(int argc, char** argv);

// Readies standard output and standard error for the program's lines: bytes
// go out unchanged (no line-end translation), a console shows them as UTF-8.
void PrepareConsole();

}  // namespace cmdline
