// Message boxes on POSIX: console text, answered from the terminal when there is one.
#include <unistd.h>

#include "platform/msgbox.h"

namespace platform {

MsgBoxAnswer show_message_box_console(const MsgBox& box, bool interactive);

MsgBoxAnswer show_message_box_native(const MsgBox& box) {
  return show_message_box_console(box, isatty(STDIN_FILENO) == 1);
}

}  // namespace platform
