// remover.exe: the window, the dialogs and the start-up of the product
// remover; the removal itself is the portable logic of rm_removal.h.
#include <windows.h>

#include <cstdio>
#include <string>

#include "remover/rm_removal.h"
#include "remover/rm_texts.h"
#include "remover/win32/host_win32.h"
#include "remover/win32/remover_ids.h"

namespace {

using namespace remover;

// Runs the product removal from one main window and one modeless confirmation dialog. WinMain
// fills an App on its stack, classifies the command line, creates the window and posts
// kStartMessage. main_proc answers the first such message with first_activation, which refuses,
// removes silently or opens the dialog. OK in confirm_proc runs the removal inside that message
// handler, and a posted quit message then ends WinMain's loop. The procedures reach the shared
// state through g_app, so it must be set before the window exists.
constexpr UINT kStartMessage = WM_APP + 1;
constexpr int kGradientBands = 50;

// session.host points at the host member and the host is built on ui, so the object must stay in
// place once WinMain has connected them.
struct App {
  HINSTANCE instance = nullptr;
  Win32Ui ui;
  Host host;
  Session session;
  HBITMAP logo = nullptr;
  bool activated = false;
  int exit_code = kExitDone;
};

App* g_app = nullptr;  // the window and dialog procedures reach the process state here

// The first module that loads of remover.dll, ui<language>.dll and the program.
HMODULE choose_resource_module(HINSTANCE instance, LANGID language, int platform) {
  // The error mode belongs to the whole process, so it is changed only around the two loads and
  // then put back.
  UINT old_mode = platform == 4 ? ::SetErrorMode(SEM_NOOPENFILEERRORBOX) : 0;
  HMODULE module = ::LoadLibraryExA("remover.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    char name[32];
    // PRIMARYLANGID drops the sublanguage: 0x0407 gives ui0007.dll.
    std::snprintf(name, sizeof name, "ui%04x.dll", static_cast<unsigned>(PRIMARYLANGID(language)));
    module = ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  if (platform == 4) ::SetErrorMode(old_mode);
  return module != nullptr ? module : instance;
}

void paint_main_window(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(window, &ps);
  RECT client;
  ::GetClientRect(window, &client);
  for (int band = 0; band < kGradientBands; ++band) {
    RECT r = client;
    // Multiplying before dividing makes each band start where the previous one ended. A height of
    // 120 gives 0-2, 2-4, 4-7, without gaps.
    r.top = client.bottom * band / kGradientBands;
    r.bottom = client.bottom * (band + 1) / kGradientBands;
    // Runs from 255 in band 0 through 249 in band 1 to 0 in band 49; the divisor requires at least
    // two bands.
    int blue = 255 * (kGradientBands - 1 - band) / (kGradientBands - 1);
    HBRUSH brush = ::CreateSolidBrush(RGB(0, 0, blue));
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
  }
  if (g_app->logo != nullptr) {
    BITMAP info;
    ::GetObjectA(g_app->logo, sizeof info, &info);
    ::PatBlt(dc, 4, 4, info.bmWidth, info.bmHeight, BLACKNESS);  // the shadow
    HDC memory = ::CreateCompatibleDC(dc);
    // The old bitmap is selected back before the DC is deleted, which leaves the logo free for the
    // next paint.
    HGDIOBJ old = ::SelectObject(memory, g_app->logo);
    ::BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
  }
  ::EndPaint(window, &ps);
}

// A missing text leaves the control as the dialog template has it.
void set_formatted(HWND dialog, int item, unsigned id) {
  std::string pattern;
  if (!load_resource_text(g_app->ui.resources, id, pattern)) return;
  const std::string& name = g_app->session.product;
  ::SetDlgItemTextA(dialog, item, format_message(pattern, {name, name}).c_str());
}

// Clearing the handle keeps the message loop and main_proc from using a destroyed window. Does
// nothing when no dialog is open.
void close_dialog() {
  if (g_app->ui.dialog != nullptr) ::DestroyWindow(g_app->ui.dialog);
  g_app->ui.dialog = nullptr;
}

INT_PTR CALLBACK confirm_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      ::SetDlgItemTextA(dialog, IDC_REMOVER_PRODUCT, g_app->session.product.c_str());
      std::string version;
      if (load_resource_text(g_app->ui.resources, kTextVersion, version))
        ::SetDlgItemTextA(dialog, IDC_REMOVER_VERSION, version.c_str());
      set_formatted(dialog, IDC_REMOVER_INTRO, kTextIntro);
      set_formatted(dialog, IDC_REMOVER_CONTINUE_HINT, kTextContinueHint);
      set_formatted(dialog, IDC_REMOVER_CANCEL_HINT, kTextCancelHint);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        // The question disappears before the removal starts, because run_removal does not return
        // to the message loop until it is done.
        close_dialog();
        int result = run_removal(g_app->session);
        show_closing_message(g_app->session, result);
        ::PostQuitMessage(0);
        return TRUE;
      }
      // Esc also arrives here, since IsDialogMessageA turns it into IDCANCEL.
      if (LOWORD(wparam) == IDCANCEL) {
        close_dialog();
        ::PostQuitMessage(0);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

void first_activation(HWND window) {
  Session& s = g_app->session;
  // Checked ahead of the silent branch, so a refusal applies to both modes.
  if (!may_remove(s)) {
    g_app->exit_code = kExitNotAllowed;
    ::PostQuitMessage(0);
    return;
  }
  if (s.silent) {
    run_removal(s);
    ::PostQuitMessage(0);
    return;
  }
  HWND dialog = ::CreateDialogParamA(g_app->ui.resources, MAKEINTRESOURCEA(IDD_REMOVER_CONFIRM), window,
                                     confirm_proc, 0);
  if (dialog == nullptr) {
    ::PostQuitMessage(0);
    return;
  }
  // Recorded before the dialog is shown, so activation messages caused by showing it already find
  // it.
  g_app->ui.dialog = dialog;
  centre_in_main_window(dialog, window);
  ::ShowWindow(dialog, SW_SHOW);
  ::SetForegroundWindow(dialog);
}

LRESULT CALLBACK main_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint_main_window(window);
      return 0;
    // Claims the background as erased; the gradient covers the whole client area, and erasing
    // first would flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      centre_in_main_window(g_app->ui.dialog, window);
      break;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        // The open dialog takes the activation.
        if (g_app->ui.dialog != nullptr) ::SetActiveWindow(g_app->ui.dialog);
        // Posted, not called, so that the activation finishes first. Several may queue up; the
        // activated flag lets one through.
        if (!g_app->activated) ::PostMessageA(window, kStartMessage, 0, 0);
      }
      break;
    case kStartMessage:
      // Started from the activation, or from start-up when no activation comes
      // (a desktop without a window manager).
      if (!g_app->activated) {
        // Set before the call, because a second start message handled during the removal must not
        // start it again.
        g_app->activated = true;
        first_activation(window);
      }
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wparam, lparam);
}

std::string module_path() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A truncated path fills the buffer and returns its full size, so only a smaller result is
    // complete. The buffer grows 260, 520, 1040; a failure returns 0 and yields an empty path.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  App app;
  g_app = &app;
  app.instance = instance;

  DWORD version = ::GetVersion();
  // A clear top bit means the NT family. The low word 0x0105 reads as major 5, minor 1.
  app.session.platform = platform_code((version & 0x80000000u) == 0, LOBYTE(LOWORD(version)),
                                       HIBYTE(LOWORD(version)));
  LANGID language = LANGIDFROMLCID(::GetUserDefaultLCID());
  if (language == 0) language = LANGIDFROMLCID(::GetSystemDefaultLCID());
  app.ui.language = language;
  app.ui.resources = choose_resource_module(instance, language, app.session.platform);
  app.host = make_win32_host(app.ui);
  app.session.host = &app.host;
  load_session_texts(app.session);
  app.ui.product = app.session.product;
  app.logo = static_cast<HBITMAP>(
      ::LoadImageA(app.ui.resources, MAKEINTRESOURCEA(IDB_REMOVER_LOGO), IMAGE_BITMAP, 0, 0, 0));

  std::string program = module_path();
  Mode mode = classify_command_line(split_command_line(::GetCommandLineA()), app.session.switch_char,
                                    app.session.switch_char2, app.session.silent_letter);
  if (mode == Mode::UsageError) {
    show_usage(app.session, program);
    return kExitUsage;
  }
  app.session.silent = mode == Mode::Silent;

  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = main_proc;
  window_class.hInstance = instance;
  window_class.hIcon = ::LoadIconA(app.ui.resources, MAKEINTRESOURCEA(IDI_REMOVER_MAIN));
  window_class.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  window_class.lpszClassName = "Remove";
  if (!::RegisterClassA(&window_class)) return kExitDone;
  HWND window = ::CreateWindowA("Remove", app.session.product.c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 800,
                                600, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return kExitDone;
  app.ui.main_window = window;
  ::ShowWindow(window, show == SW_HIDE ? SW_SHOWNORMAL : show);
  ::UpdateWindow(window);
  ::PostMessageA(window, kStartMessage, 0, 0);

  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    // Gives the modeless dialog its Tab, Enter and Esc handling; a message it consumed must not be
    // dispatched again.
    if (app.ui.dialog != nullptr && ::IsDialogMessageA(app.ui.dialog, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  // The window still exists after a quit from the dialog, but not after the user closed it. It
  // must be gone before its class can be unregistered.
  if (::IsWindow(window)) ::DestroyWindow(window);
  ::UnregisterClassA("Remove", instance);
  if (app.logo != nullptr) ::DeleteObject(app.logo);
  return app.exit_code;
}
