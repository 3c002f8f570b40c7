#pragma once
// Runs a program as a child process for tests: standard input empty (or a
// file), both outputs collected, and a time limit after which the child is
// killed, so that a hang fails the test instead of blocking the suite.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace process {

struct Result {
    int status = -1;        // exit status; -1 when it ended by a signal or was killed
    bool timedOut = false;  // killed after the time limit (a hang)
    std::string out;        // standard output, bytes as written
    std::string err;        // standard error
};

// How a child is started, beyond the defaults of Run.
struct Options {
    int limitSeconds = 30;
    bool newSession = false;                                // setsid(): no controlling terminal
    const std::vector<std::string>* environment = nullptr;  // "NAME=value" entries; null: inherit
    std::function<void(pid_t)> whileRunning;                // called with the pid before the output is read
    std::string inputFile;                                  // standard input; empty: the null device
};

// Runs `program` with `args` (argument 0 is added). Throws
// std::runtime_error when the child cannot be started.
Result Run(const std::string& program, const std::vector<std::string>& args, int limitSeconds = 30);
Result Run(const std::string& program, const std::vector<std::string>& args, const Options& options);

// Starts `program` with `args` on the given descriptors, returns its pid.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int inFd, int outFd, int errFd);

// A helper server started as a child: its standard input and output on
// pipes (closing `stdinFd` asks it to end), its standard error into a file.
struct PortPeer {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
    int port = 0;  // from the first line of its output; 0 when none came within 20 s
};
PortPeer StartPortPeer(const std::string& program, const std::vector<std::string>& args, const std::string& errPath);

// The program under test: build/korvex.
std::string KorvexPath();
// The HELO line the program sends from this machine: its host name, else
// the computer's name.
std::string ProgramHeloLine();
Result RunKorvex(const std::vector<std::string>& args, int limitSeconds = 30);

}  // namespace process
