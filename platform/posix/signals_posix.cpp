/*
 * Gives a handler, the ignore action or the default action to one fixed list of signals, all
 * through set_action. Code that blocks signals around a wait uses the same list, so a change to it
 * alters both.
 */
#include <signal.h>
#include <unistd.h>

#include "platform/signals.h"

namespace platform {

const std::vector<int>& termination_signals() {
  static const std::vector<int> list{SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT,
                                     SIGBUS, SIGFPE, SIGSEGV, SIGTERM};
  return list;
}

namespace {

bool set_action(int sig, void (*handler)(int), bool hold_others) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Without this mask a second termination signal could interrupt the handler halfway through its
  // work.
  if (hold_others)
    for (int s : termination_signals()) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = 0;
  return ::sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

bool route_termination_signals(SignalHandler handler) {
  bool ok = true;
  // The call stands left of &&, so one failure does not keep the remaining signals from being
  // installed.
  for (int s : termination_signals()) ok = set_action(s, handler, true) && ok;
  return ok;
}

void ignore_termination_signals() {
  for (int s : termination_signals()) set_action(s, SIG_IGN, false);
}

void default_termination_signals() {
  for (int s : termination_signals()) set_action(s, SIG_DFL, false);
}

bool is_fault_signal(int n) { return n == SIGILL || n == SIGFPE || n == SIGSEGV || n == SIGABRT || n == SIGBUS; }

void end_process_now(int code) { ::_exit(code); }

bool raise_signal(int signal_number) { return ::raise(signal_number) == 0; }

const SignalNumbers& signal_numbers() {
  static const SignalNumbers n{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGILL,
                               SIGFPE, SIGSEGV, SIGABRT, SIGBUS, 0};
  return n;
}

}  // namespace platform
