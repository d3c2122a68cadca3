#include <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/secret_input.h"

namespace platform {

bool read_secret_line(const std::string& prompt, std::string& out) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  bool console = in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode) != 0;
  bool echo_off = false;
  if (console) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    echo_off = ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (echo_off) ::SetConsoleMode(in, mode);
  if (console) std::fputs("\n", stderr);
  if (ok && !out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}

}  // namespace platform
