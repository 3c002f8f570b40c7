/*
 * Starts child processes with fork and exec, placing given descriptors on standard input, output
 * and error. Run gives the child the null device or a file as input, drains both output pipes with
 * poll until each ends or the deadline passes, kills the child on time-out, then reaps it and
 * records its exit status. StartPortPeer instead keeps the pipes open for a long-running helper
 * and reads the port it prints first. The remaining functions name the program under test and the
 * HELO line it is expected to send.
 */
#include "support/ProcessRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/SystemInfo.h"

namespace process {

namespace {

// Reads errno, so it must be called straight after the failing system call.
[[noreturn]] void Fatal(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A child ended by a signal reports -1, the same as a killed one.
int ExitStatusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

pid_t Start(const std::string& program, const std::vector<std::string>& args, int inFd, int outFd, int errFd,
            bool newSession, const std::vector<std::string>* environment) {
    // argv[0] is the program path, then args, then the null pointer exec requires; both vectors
    // are built before fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // envp is built only for a given environment; without one execv passes on the parent's.
    if (environment != nullptr) {
        for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = ::fork();
    if (pid < 0) Fatal("fork");
    if (pid == 0) {
        if (newSession) ::setsid();
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // dup2 clears close-on-exec on descriptors 0 to 2, so they survive exec while the
        // O_CLOEXEC originals close; exec returns only on failure, and _exit(127) keeps the child
        // out of the test's code.
        if (environment != nullptr)
            ::execve(program.c_str(), argv.data(), envp.data());
        else
            ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent does not wait here; the caller must reap the pid.
    return pid;
}

}  // namespace

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int inFd, int outFd, int errFd) {
    return Start(program, args, inFd, outFd, errFd, false, nullptr);
}

Result Run(const std::string& program, const std::vector<std::string>& args, int limitSeconds) {
    Options options;
    options.limitSeconds = limitSeconds;
    return Run(program, args, options);
}

Result Run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd child except for its dup2 copies.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) Fatal("pipe");
    const std::string input = options.inputFile.empty() ? std::string("/dev/null") : options.inputFile;
    int devNull = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (devNull < 0) Fatal("open " + input);
    pid_t pid = Start(program, args, devNull, outPipe[1], errPipe[1], options.newSession, options.environment);
    ::close(devNull);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed above, so a read returns 0 only once the child and
    // anything holding its outputs have closed them.
    if (options.whileRunning) options.whileRunning(pid);

    Result r;
    // The limit counts from here, after whileRunning has returned.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.limitSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // On time-out the loop leaves with pipes possibly still open; they are closed after it.
        if (left <= 0) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);  // cleanup only: the test has already failed
            break;
        }
        // poll waits at most the time left; an interrupted poll just goes round again with the
        // deadline recomputed.
        int n = ::poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR) Fatal("poll");
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR count too, so a closed pipe is read once more to see its end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            // End of file, or a read failure other than EINTR, retires that pipe; poll ignores the
            // -1 descriptor from then on.
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int wstatus = 0;
    // Retries on EINTR; after the SIGKILL this is what reaps the child.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A timed-out run reports -1 whatever waitpid returned.
    r.status = r.timedOut ? -1 : ExitStatusOf(wstatus);
    return r;
}

std::string KorvexPath() { return std::string(KORVEX_BINARY_DIR) + "/korvex"; }

std::string ProgramHeloLine() {
    // The host name is used first and the computer name only when it is empty.
    std::string name = sysinfo::HostName();
    if (name.empty()) name = sysinfo::ComputerName();
    return "HELO " + name;
}

Result RunKorvex(const std::vector<std::string>& args, int limitSeconds) {
    return Run(KorvexPath(), args, limitSeconds);
}

PortPeer StartPortPeer(const std::string& program, const std::vector<std::string>& args, const std::string& errPath) {
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // A failure of the second pipe closes the first pair before throwing.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // A failed open gives -1, which is passed to Spawn as is; dup2 then fails in the child, which
    // keeps the parent's standard error.
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    PortPeer peer;
    peer.pid = Spawn(program, args, inPipe[0], outPipe[1], errFd);
    if (errFd >= 0) ::close(errFd);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    // The child's ends are closed above, so closing stdinFd gives the child end of file on its
    // input.
    peer.stdinFd = inPipe[1];
    peer.stdoutFd = outPipe[0];
    std::string line;
    pollfd p{peer.stdoutFd, POLLIN, 0};
    // One byte per read, so nothing past the first line is taken from the pipe; each byte waits up
    // to 20 s, and a time-out or end of file stops the loop.
    while (line.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 20000) <= 0) break;
        char c;
        if (::read(peer.stdoutFd, &c, 1) != 1) break;
        line += c;
    }
    // atoi reads the leading number, so "8025\n" gives 8025 and a line without digits gives 0.
    peer.port = std::atoi(line.c_str());
    return peer;
}

}  // namespace process
