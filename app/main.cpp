// Entry point of the korvex program.
#include <iostream>
#include <string>
#include <vector>

#include "app/Program.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back("korvex");
    return program::RunProgram(args, std::cout, std::cerr);
}
