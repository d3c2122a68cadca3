// Presses Ctrl-C in a console for a program it starts, the way a user at the
// console does, once the program has begun writing its outputs.
//
//   console_interrupt PROGRAM SETUP OUTPUT DELAY_MS
//
// PROGRAM runs with SETUP as its one argument on a console of its own making
// (standard output and error stay this program's); when a file OUTPUT.*.tmp
// exists (or the program has ended), DELAY_MS later Ctrl-C reaches every
// process of the console. Prints "status=<exit code>", preceded by "hung"
// when the program had not ended 60 s after the key (it is then ended).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

BOOL WINAPI keep_running(DWORD) { return TRUE; }

void say(HANDLE out, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool temp_exists(const std::string& output) {
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA((output + ".*.tmp").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  return true;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: console_interrupt PROGRAM SETUP OUTPUT DELAY_MS\n");
    return 2;
  }
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  // A console of our own, so the key reaches the program and this one only.
  ::FreeConsole();
  if (!::AllocConsole()) {
    say(out, "console_interrupt: no console could be made\n");
    return 2;
  }
  ::SetConsoleCtrlHandler(keep_running, TRUE);
  HANDLE in = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  for (HANDLE h : {in, out, err}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::string command = quoted(argv[1]) + " " + quoted(argv[2]);
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    say(out, "console_interrupt: cannot start " + std::string(argv[1]) + "\n");
    return 2;
  }
  while (!temp_exists(argv[3]) && ::WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
  }
  ::Sleep(static_cast<DWORD>(std::atoi(argv[4])));
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_TIMEOUT) {
    say(out, "hung\n");
    ::TerminateProcess(pi.hProcess, 9);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  say(out, "status=" + std::to_string(code) + "\n");
  return 0;
}
