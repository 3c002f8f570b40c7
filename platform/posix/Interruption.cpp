// Interruptions by signal. The handler is async-signal-safe: it stores the
// signal number and writes one byte to a pipe (the self-pipe trick), so a
// poll that watches the pipe wakes even when the signal came just before it
// began to wait.
#include "platform/Interruption.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace interruption {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = 3;

volatile std::sig_atomic_t gSignal = 0;
int gWake[2] = {-1, -1};
bool gInstalled = false;
struct sigaction gPrevious[kSignalCount];
bool gReplaced[kSignalCount] = {};
struct sigaction gPreviousPipe;
bool gReplacedPipe = false;

void OnInterrupt(int signal) {
    const int savedErrno = errno;
    if (gSignal != 0) {
        // A second interruption: whatever the run is waiting for, end now.
        // The signal is blocked while this handler runs, so it arrives with
        // the default action as soon as the handler returns.
        std::signal(signal, SIG_DFL);
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    gSignal = signal;
    if (gWake[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = ::write(gWake[1], &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

// A write to a pipe nobody reads fails with EPIPE instead of ending the
// process. A handler, unlike SIG_IGN, is not inherited by programs this one
// starts, so a secret command still gets the default.
void OnBrokenPipe(int) {}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace

void Install() {
    if (gInstalled) return;
    gInstalled = true;
    if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    // Interrupted reads and writes go on; every wait of the transport is a
    // poll, which a signal always ends, and which watches the wake pipe.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        ::sigaction(kSignals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        gReplaced[i] = ::sigaction(kSignals[i], &action, &gPrevious[i]) == 0;
    }

    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    if (current.sa_handler != SIG_IGN) {
        struct sigaction pipeAction {};
        pipeAction.sa_handler = OnBrokenPipe;
        sigemptyset(&pipeAction.sa_mask);
        pipeAction.sa_flags = SA_RESTART;
        gReplacedPipe = ::sigaction(SIGPIPE, &pipeAction, &gPreviousPipe) == 0;
    }
}

bool Requested() { return gSignal != 0; }

int ExitStatus() { return gSignal != 0 ? 128 + gSignal : 0; }

std::string Name() { return gSignal != 0 ? SignalName(gSignal) : ""; }

void ThrowIfRequested() {
    if (gSignal != 0) throw EInterrupted("Interrupted by " + Name() + ".");
}

int WakeDescriptor() { return gWake[0]; }

void Simulate(int signalOrEvent) { OnInterrupt(signalOrEvent); }

void Reset() {
    gSignal = 0;
    if (gWake[0] >= 0) {
        char buffer[64];
        while (::read(gWake[0], buffer, sizeof buffer) > 0) {
        }
    }
}

void Uninstall() {
    if (!gInstalled) return;
    for (int i = 0; i < kSignalCount; ++i) {
        if (gReplaced[i]) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
        gReplaced[i] = false;
    }
    if (gReplacedPipe) ::sigaction(SIGPIPE, &gPreviousPipe, nullptr);
    gReplacedPipe = false;
    Reset();
    for (int& fd : gWake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    gInstalled = false;
}

}  // namespace interruption
