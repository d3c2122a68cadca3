// The remover's host on Windows: the real files, registry, initialisation
// files, message boxes, Program Manager, delayed deletion and restart.
#pragma once

#include <windows.h>

#include <string>

#include "remover/rm_host.h"

namespace remover {

struct Win32Ui {
  HMODULE resources = nullptr;  // the module the texts, dialogs and images come from
  LANGID language = 0;
  HWND main_window = nullptr;
  HWND dialog = nullptr;        // the dialog open now, if any
  std::string product;
};

// A host whose message boxes and progress dialog belong to `ui`.
Host make_win32_host(Win32Ui& ui);

// The text of string `id` in `module`, in the user's code page; empty and
// false when missing.
bool load_resource_text(HMODULE module, unsigned id, std::string& text);

// Places the dialog in the middle of the main window's client area.
void centre_in_main_window(HWND dialog, HWND main_window);

}  // namespace remover
