// Message boxes on Windows.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/msgbox.h"

namespace platform {

MsgBoxAnswer show_message_box_console(const MsgBox& box, bool interactive);

namespace {

// Builds the MessageBoxA flags from three independent parts: buttons, icon and default button,
// with the two window options added at the end.
UINT style_of(const MsgBox& box) {
  UINT style = 0;
  switch (box.buttons) {
    case MsgBoxButtons::Ok: style |= MB_OK; break;
    case MsgBoxButtons::OkCancel: style |= MB_OKCANCEL; break;
    case MsgBoxButtons::YesNo: style |= MB_YESNO; break;
    case MsgBoxButtons::YesNoCancel: style |= MB_YESNOCANCEL; break;
    case MsgBoxButtons::RetryCancel: style |= MB_RETRYCANCEL; break;
  }
  switch (box.kind) {
    case MsgBoxKind::Plain: break;
    case MsgBoxKind::Information: style |= MB_ICONINFORMATION; break;
    case MsgBoxKind::Warning: style |= MB_ICONWARNING; break;
    case MsgBoxKind::Error: style |= MB_ICONERROR; break;
    case MsgBoxKind::Question: style |= MB_ICONQUESTION; break;
  }
  // Windows counts buttons from the left and starts on the first. A default answer that the box
  // does not offer therefore leaves the first button selected.
  bool second_default = false;
  switch (box.buttons) {
    case MsgBoxButtons::OkCancel:
    case MsgBoxButtons::RetryCancel: second_default = box.default_answer == MsgBoxAnswer::Cancel; break;
    case MsgBoxButtons::YesNo:
    case MsgBoxButtons::YesNoCancel: second_default = box.default_answer == MsgBoxAnswer::No; break;
    case MsgBoxButtons::Ok: break;
  }
  if (second_default) style |= MB_DEFBUTTON2;
  // Cancel is the third button only here. second_default is false in this case, which matters
  // because the two default flags share bits and would name a fourth button if combined.
  if (box.buttons == MsgBoxButtons::YesNoCancel && box.default_answer == MsgBoxAnswer::Cancel) {
    style |= MB_DEFBUTTON3;
  }
  if (box.task_modal) style |= MB_TASKMODAL;
  if (box.foreground) style |= MB_SETFOREGROUND;
  return style;
}

}  // namespace

MsgBoxAnswer show_message_box_native(const MsgBox& box) {
  // Unattended runs (services, test harnesses) ask for the console form, so a
  // box never waits for a user who is not there.
  const char* mode = std::getenv("TAVMSGBOX");
  // The match is exact and case-sensitive; any other value shows the real box.
  if (mode != nullptr && std::strcmp(mode, "console") == 0) {
    return show_message_box_console(box, _isatty(_fileno(stdin)) != 0);
  }
  // The box has no owner window, so no window of the program is disabled unless task_modal asks
  // for it.
  switch (MessageBoxA(nullptr, box.text.c_str(), box.title.c_str(), style_of(box))) {
    case IDOK: return MsgBoxAnswer::Ok;
    case IDYES: return MsgBoxAnswer::Yes;
    case IDNO: return MsgBoxAnswer::No;
    case IDRETRY: return MsgBoxAnswer::Retry;
    case IDCANCEL: return MsgBoxAnswer::Cancel;
    // MessageBoxA returns 0 when it cannot show the box, and the caller then gets the default
    // answer.
    default: return box.default_answer;
  }
}

}  // namespace platform
