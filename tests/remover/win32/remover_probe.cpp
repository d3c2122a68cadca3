// A helper for the remover's tests under Wine, run in the same Wine session
// as remover.exe:
//   remover_probe window CLASS TITLE TIMEOUT_MS
//     waits for a visible top-level window of that class and title, then
//     prints "client X Y W H" (its client area on the screen) and one line
//     "child ID CX CY TEXT" per control (CX, CY: the control's centre).
//   remover_probe lock FILE RELEASE_FILE
//     opens FILE with no sharing, prints "locked", and keeps it open until
//     RELEASE_FILE exists (two minutes at most).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Search {
  std::string cls, title;
  HWND found = nullptr;
};

std::string text_of(HWND w) {
  char buffer[4096] = {};
  ::GetWindowTextA(w, buffer, sizeof buffer);
  std::string t = buffer;
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  return t;
}

BOOL CALLBACK match_top(HWND w, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  char cls[256] = {};
  ::GetClassNameA(w, cls, sizeof cls);
  if (::IsWindowVisible(w) && s->cls == cls && s->title == text_of(w)) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK print_child(HWND w, LPARAM) {
  RECT r;
  ::GetWindowRect(w, &r);
  std::printf("child %d %ld %ld %s\n", ::GetDlgCtrlID(w), (r.left + r.right) / 2, (r.top + r.bottom) / 2,
              text_of(w).c_str());
  return TRUE;
}

int wait_window(const std::string& cls, const std::string& title, DWORD timeout_ms) {
  Search s{cls, title};
  DWORD start = ::GetTickCount();
  while (::EnumWindows(match_top, reinterpret_cast<LPARAM>(&s)), s.found == nullptr) {
    if (::GetTickCount() - start > timeout_ms) return 1;
    ::Sleep(200);
  }
  ::Sleep(300);  // let it finish painting
  RECT client;
  ::GetClientRect(s.found, &client);
  POINT origin = {0, 0};
  ::ClientToScreen(s.found, &origin);
  std::printf("client %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  ::EnumChildWindows(s.found, print_child, 0);
  return 0;
}

int lock(const char* file, const char* release) {
  HANDLE h = ::CreateFileA(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("cannot open %s: %lu\n", file, ::GetLastError());
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  for (int i = 0; i < 1200 && ::GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(100);
  ::CloseHandle(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "window" && argc == 5)
    return wait_window(argv[2], argv[3], static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)));
  if (command == "lock" && argc == 4) return lock(argv[2], argv[3]);
  std::fprintf(stderr, "usage: remover_probe window CLASS TITLE TIMEOUT_MS | lock FILE RELEASE_FILE\n");
  return 2;
}
