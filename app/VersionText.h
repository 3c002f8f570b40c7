#pragma once
// What /VERSION prints after the banner: the program's version (set once,
// in the root CMakeLists.txt), the commit it was built from, and the TLS
// engine with its version.
#include <string>
#include <vector>

namespace program {

// "korvex 1.1.0 (commit 0123456789ab)": the commit only when the build came
// from a git checkout, with "-modified" when tracked files had changes.
std::string VersionLine();

// VersionLine, then "TLS: " and the engine with its version ("TLS: OpenSSL
// 3.0.17 1 Jul 2025"), or "TLS: none. " and why (the module could not be
// loaded). Loads the TLS module on POSIX systems; throws nothing.
std::vector<std::string> VersionLines();

// The usage line of /VERSION, among those /? /VERBOSE adds.
std::string VersionUsageLine();

}  // namespace program
