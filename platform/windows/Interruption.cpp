// Interruptions by console control events. Windows runs the handler on a
// thread of its own: it records the event, and the main thread notices it
// at its next write or wait (socket waits look at it between short slices).
#include "platform/Interruption.h"

#include <windows.h>

#include <atomic>

namespace interruption {

namespace {

std::atomic<int> gEvent{-1};  // the console event, -1 while none came
bool gInstalled = false;

// The program decides how it ends: the handler only records. A closed
// console, a log-off or a shutdown ends the process once the handler
// returns, so for those the handler waits while the main thread cleans up
// and exits (the system allows about five seconds).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    int none = -1;
    if (!gEvent.compare_exchange_strong(none, static_cast<int>(event))) {
        // A second interruption: the default handler ends the process.
        return FALSE;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(10000);
    return TRUE;
}

}  // namespace

void Install() {
    if (gInstalled) return;
    gInstalled = true;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Requested() { return gEvent.load() >= 0; }

int ExitStatus() {
    const int event = gEvent.load();
    if (event < 0) return 0;
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 143;
}

std::string Name() {
    switch (gEvent.load()) {
        case -1:
            return "";
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "closing the console";
        case CTRL_LOGOFF_EVENT:
            return "logging off";
        default:
            return "shutting down";
    }
}

void ThrowIfRequested() {
    if (Requested()) throw EInterrupted("Interrupted by " + Name() + ".");
}

int WakeDescriptor() { return -1; }

void Simulate(int signalOrEvent) {
    int none = -1;
    gEvent.compare_exchange_strong(none, signalOrEvent);
}

void Reset() { gEvent.store(-1); }

void Uninstall() {
    if (!gInstalled) return;
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    gInstalled = false;
    Reset();
}

}  // namespace interruption
