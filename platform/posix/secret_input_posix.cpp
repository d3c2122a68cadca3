#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/secret_input.h"

namespace platform {

bool read_secret_line(const std::string& prompt, std::string& out) {
  bool tty = ::isatty(STDIN_FILENO) != 0;
  termios saved{};
  bool echo_off = false;
  if (tty) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      echo_off = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (tty) std::fputs("\n", stderr);
  if (ok && !out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}

}  // namespace platform
