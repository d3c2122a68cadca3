#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/terminal.h"

namespace platform {

bool stderr_is_terminal() {
  // _isatty is also true for the NUL device; a console answers GetConsoleMode.
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return _isatty(_fileno(stderr)) != 0 && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace platform
