// Routing the signals that end a process to one handler.
#pragma once

#include <vector>

namespace platform {

using SignalHandler = void (*)(int);

// The signal numbers that end the process and that a program may catch.
// Windows: the runtime's numbers (INT, ILL, FPE, SEGV, TERM,
// BREAK, ABRT). POSIX: INT, TERM, HUP, QUIT, ILL, FPE, SEGV, ABRT, BUS; job
// control and child notifications keep their default handling.
const std::vector<int>& termination_signals();

// Installs the handler for every termination signal. While the handler runs,
// the other termination signals are held back (POSIX). False when one of them
// could not be installed (the others stay installed).
bool route_termination_signals(SignalHandler handler);

// Makes every termination signal ignored, so that a handler already running is
// not entered again.
void ignore_termination_signals();

// Restores the default action of every termination signal.
void default_termination_signals();

// True for a signal the process raises on itself for a fault (ILL, FPE, SEGV,
// ABRT, BUS): its handler must not return, since the faulting instruction
// would run again.
bool is_fault_signal(int signal_number);

// Ends the process at once with the code, running nothing else (no exit
// functions, no stream flushing): safe inside a signal handler.
[[noreturn]] void end_process_now(int code);

// The termination signal a handler recorded for the program to act on at its
// next step (0 while none). Recording is async-signal-safe; code that waits
// (a prompt) asks, so that a recorded signal ends the wait.
void record_pending_signal(int signal_number);
int pending_signal();

// Sends a signal to the running process (tests).
bool raise_signal(int signal_number);

// The signal numbers of the usual names on this platform; 0 where the
// platform has no such signal.
struct SignalNumbers {
  int interrupt, terminate, hangup, quit, illegal, fpe, segv, abort, bus, brk;
};
const SignalNumbers& signal_numbers();

}  // namespace platform
