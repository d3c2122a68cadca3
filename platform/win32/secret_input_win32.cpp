#include <windows.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "platform/secret_input.h"

namespace platform {
namespace {

HANDLE g_input = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;
volatile LONG g_mode_saved = 0;

// Runs on its own thread for Ctrl-C, Ctrl-Break and closing the console: puts
// the echo back and lets the next handler (or the default) act.
BOOL WINAPI restore_console(DWORD) {
  if (InterlockedExchange(&g_mode_saved, 0) != 0) SetConsoleMode(g_input, g_saved_mode);
  return FALSE;
}

}  // namespace

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

bool read_secret_line(const std::string& prompt, std::string& out) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  bool console = in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode) != 0;
  bool echo_off = false;
  if (console) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    g_input = in;
    g_saved_mode = mode;
    InterlockedExchange(&g_mode_saved, 1);
    SetConsoleCtrlHandler(restore_console, TRUE);
    echo_off = ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (console) {
    if (InterlockedExchange(&g_mode_saved, 0) != 0 && echo_off) ::SetConsoleMode(in, mode);
    SetConsoleCtrlHandler(restore_console, FALSE);
    std::fputs("\n", stderr);
  }
  if (ok && !out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}

}  // namespace platform
