#include <signal.h>
#include <stdlib.h>
#include <windows.h>

#include "platform/signals.h"

namespace platform {

// The runtime knows only these numbers between 2 and 22; asking it to route
// any other number is an invalid-parameter error.
const std::vector<int>& termination_signals() {
  static const std::vector<int> list{SIGINT, SIGILL, SIGFPE, SIGSEGV, SIGTERM, SIGBREAK, SIGABRT};
  return list;
}

namespace {

SignalHandler g_handler = nullptr;

// Closing the console window, logging off or shutting down reaches no runtime
// signal: it is taken as a termination request (SIGTERM) like Ctrl-C, and
// this thread waits while the program ends through its own exit path (the
// system ends the process after a few seconds in any case).
BOOL WINAPI on_console_close(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  SignalHandler handler = g_handler;
  if (handler == nullptr || handler == SIG_IGN || handler == SIG_DFL) return FALSE;
  handler(SIGTERM);
  ::Sleep(4500);
  return TRUE;
}

}  // namespace

// The runtime resets a signal to its default action before it runs the
// handler: the trampoline puts itself back first, so a second signal reaches
// the handler too, as on POSIX.
static void signal_trampoline(int sig) {
  ::signal(sig, signal_trampoline);
  SignalHandler handler = g_handler;
  if (handler != nullptr) handler(sig);
}

bool route_termination_signals(SignalHandler handler) {
  bool ok = true;
  g_handler = handler;
  for (int s : termination_signals()) ok = (::signal(s, signal_trampoline) != SIG_ERR) && ok;
  ::SetConsoleCtrlHandler(on_console_close, TRUE);
  return ok;
}

void ignore_termination_signals() {
  for (int s : termination_signals()) ::signal(s, SIG_IGN);
  g_handler = nullptr;
}

void default_termination_signals() {
  for (int s : termination_signals()) ::signal(s, SIG_DFL);
  g_handler = nullptr;
}

bool is_fault_signal(int n) { return n == SIGILL || n == SIGFPE || n == SIGSEGV || n == SIGABRT; }

void end_process_now(int code) { ::_exit(code); }

bool raise_signal(int signal_number) { return ::raise(signal_number) == 0; }

const SignalNumbers& signal_numbers() {
  static const SignalNumbers n{SIGINT, SIGTERM, 0, 0, SIGILL, SIGFPE, SIGSEGV, SIGABRT, 0, SIGBREAK};
  return n;
}

}  // namespace platform
