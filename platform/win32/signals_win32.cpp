#include <signal.h>
#include <stdlib.h>

#include "platform/signals.h"

namespace platform {

// The runtime knows only these numbers between 2 and 22; asking it to route
// any other number is an invalid-parameter error.
const std::vector<int>& termination_signals() {
  static const std::vector<int> list{SIGINT, SIGILL, SIGFPE, SIGSEGV, SIGTERM, SIGBREAK, SIGABRT};
  return list;
}

bool route_termination_signals(SignalHandler handler) {
  bool ok = true;
  for (int s : termination_signals()) ok = (::signal(s, handler) != SIG_ERR) && ok;
  return ok;
}

void ignore_termination_signals() {
  for (int s : termination_signals()) ::signal(s, SIG_IGN);
}

void default_termination_signals() {
  for (int s : termination_signals()) ::signal(s, SIG_DFL);
}

bool is_fault_signal(int n) { return n == SIGILL || n == SIGFPE || n == SIGSEGV || n == SIGABRT; }

void end_process_now(int code) { ::_exit(code); }

namespace {
volatile sig_atomic_t g_pending_signal = 0;
}  // namespace

void record_pending_signal(int signal_number) { g_pending_signal = signal_number; }
int pending_signal() { return g_pending_signal; }

bool raise_signal(int signal_number) { return ::raise(signal_number) == 0; }

const SignalNumbers& signal_numbers() {
  static const SignalNumbers n{SIGINT, SIGTERM, 0, 0, SIGILL, SIGFPE, SIGSEGV, SIGABRT, 0, SIGBREAK};
  return n;
}

}  // namespace platform
