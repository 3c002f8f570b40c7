// Arguments and console of a POSIX process: the shell has split the words.
#include "platform/CommandLine.h"

namespace cmdline {

std::vector<std::string> ProcessArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

}  // namespace cmdline
