/*
 * Keeps one slot that a signal handler can write; a later signal overwrites an earlier one.
 */
#include <csignal>

#include "platform/signals.h"

namespace platform {

namespace {
volatile std::sig_atomic_t g_pending_signal = 0;
}  // namespace

void record_pending_signal(int signal_number) { g_pending_signal = signal_number; }
int pending_signal() { return g_pending_signal; }

}  // namespace platform
