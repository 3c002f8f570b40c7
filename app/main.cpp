// Entry point of the korvex program.
#include <iostream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "platform/CommandLine.h"
#include "platform/Interruption.h"
#include "platform/StandardStreams.h"

int main(int argc, char** argv) {
    // Before anything opens a file or socket that could take the place of
    // a missing standard stream.
    streams::EnsureOpen();
    interruption::Install();
    std::ios::sync_with_stdio(false);
    cmdline::PrepareConsole();
    std::vector<std::string> args = cmdline::ProcessArguments(argc, argv);
    if (args.empty()) args.emplace_back("korvex");
    return program::RunProgram(args, std::cout, std::cerr);
}
