#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/secret_input.h"
#include "platform/signals.h"

namespace platform {
namespace {

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kRestoreSignals / sizeof kRestoreSignals[0];

termios g_saved_mode{};
volatile sig_atomic_t g_mode_saved = 0;
struct sigaction g_previous[kSignalCount];

// Async-signal-safe: puts the terminal back, restores the previous action of
// the signal and raises it again, which takes effect when this handler returns.
void restore_terminal_and_reraise(int sig) {
  if (g_mode_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  g_mode_saved = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    if (kRestoreSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);
}

void arm(const termios& saved) {
  g_saved_mode = saved;
  g_mode_saved = 1;
  struct sigaction action{};
  action.sa_handler = restore_terminal_and_reraise;
  sigemptyset(&action.sa_mask);
  for (int s : kRestoreSignals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kRestoreSignals[i], &action, &g_previous[i]);
}

void disarm() {
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
  g_mode_saved = 0;
}

// Reads one line from standard input, byte by byte (nothing beyond the line
// is taken from the stream). A termination signal recorded before or during
// the wait ends it: the termination signals stay blocked except inside the
// wait itself (ppoll), so none can slip in between the check and the wait.
// False at end of input, on an error, or when a signal ended the wait.
bool read_line_unless_signalled(std::string& out) {
  out.clear();
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int s : termination_signals()) sigaddset(&blocked, s);
  if (::sigprocmask(SIG_BLOCK, &blocked, &previous) != 0) return false;
  bool ok = false;
  for (;;) {
    if (pending_signal() != 0) break;
    struct pollfd p {};
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    const int r = ::ppoll(&p, 1, nullptr, &previous);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = !out.empty();  // a last line without its end
      break;
    }
    if (c == '\n') {
      ok = true;
      break;
    }
    out.push_back(c);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

}  // namespace

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

bool read_secret_line(const std::string& prompt, std::string& out) {
  bool tty = stdin_is_terminal();
  termios saved{};
  bool echo_off = false;
  if (tty) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      arm(saved);  // before echo goes off, so no signal can find it off and unguarded
      echo_off = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
      if (!echo_off) disarm();
    }
  }
  bool ok = read_line_unless_signalled(out);
  if (echo_off) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    disarm();
  }
  if (tty) std::fputs("\n", stderr);
  if (ok && !out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}

}  // namespace platform
