#pragma once
// Interruptions of the run by the user or the system: SIGINT, SIGTERM and
// SIGHUP on POSIX systems; Ctrl-C, Ctrl-Break, closing the console window,
// logging off and shutting down on Windows. The handler only records the
// interruption (and, on POSIX, writes one byte to a pipe that socket waits
// watch), so the run notices it at its next wait or write, unwinds, removes
// what it left half-written, writes its report and ends with the status
// below. A second interruption ends the program at once.
#include <string>

#include "platform/Exception.h"

// The run was interrupted. The transport raises it instead of sending or
// waiting once an interruption has come.
KORVEX_DECLARE_EXCEPTION(EInterrupted, Exception);

namespace interruption {

// Installs the handlers (once; later calls do nothing). A signal that was
// ignored when the program started (a job started with nohup, or in the
// background by a shell without job control) stays ignored. POSIX: a write
// to a closed pipe (standard output read by a program that quit) then fails
// with EPIPE instead of ending the process; programs started later get the
// default dispositions back.
void Install();

// True once an interruption has come.
bool Requested();
// The exit status the interruption calls for: 128 plus the signal number on
// POSIX (130 SIGINT, 143 SIGTERM, 129 SIGHUP); on Windows 130 for Ctrl-C and
// Ctrl-Break, 143 for a closed console, a log-off or a shutdown. 0 while
// none has come.
int ExitStatus();
// What interrupted the run, for messages: "SIGINT", "Ctrl-C", ...; empty
// while nothing has.
std::string Name();
// Throws EInterrupted when an interruption has come.
void ThrowIfRequested();

// POSIX: a descriptor that turns readable when an interruption comes (and
// stays so), for waits to watch beside their own; -1 before Install.
// Windows: -1 (waits there look at Requested() between short slices).
int WakeDescriptor();

// For tests: record an interruption as the handler would (signal number on
// POSIX, console event on Windows), forget it again, and put back the
// dispositions that Install found.
void Simulate(int signalOrEvent);
void Reset();
void Uninstall();

}  // namespace interruption
