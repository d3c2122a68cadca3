// The hook half of the message-box seam; the display lives in posix/ and win32/.
#include "platform/msgbox.h"
#include "platform/text.h"

#include <utility>

namespace platform {

namespace {
MsgBoxHook& hook_slot() {
  // Being local to the function, the hook is constructed on first use, so setting it during
  // another file's static initialisation works.
  static MsgBoxHook hook;
  return hook;
}
}  // namespace

// Defined per platform.
MsgBoxAnswer show_message_box_native(const MsgBox& box);

void set_message_box_hook(MsgBoxHook hook) { hook_slot() = std::move(hook); }

MsgBoxAnswer show_message_box(const MsgBox& box) {
  // An empty std::function tests false, which is how clearing the hook brings the native display
  // back.
  if (hook_slot()) return hook_slot()(box);
  return show_message_box_native(box);
}

}  // namespace platform

#include <cctype>
#include <cstdio>

namespace platform {

namespace {

struct ButtonChoice {
  char key;
  const char* label;
  MsgBoxAnswer answer;
};

// Keys are lower case because the typed letter is lowered before it is compared, and they must
// differ within one set. The order here is the order of the prompt.
std::vector<ButtonChoice> choices_of(MsgBoxButtons buttons) {
  switch (buttons) {
    case MsgBoxButtons::Ok: return {{'o', "OK", MsgBoxAnswer::Ok}};
    case MsgBoxButtons::OkCancel:
      return {{'o', "OK", MsgBoxAnswer::Ok}, {'c', "Cancel", MsgBoxAnswer::Cancel}};
    case MsgBoxButtons::YesNo:
      return {{'y', "Yes", MsgBoxAnswer::Yes}, {'n', "No", MsgBoxAnswer::No}};
    case MsgBoxButtons::YesNoCancel:
      return {{'y', "Yes", MsgBoxAnswer::Yes},
              {'n', "No", MsgBoxAnswer::No},
              {'c', "Cancel", MsgBoxAnswer::Cancel}};
    case MsgBoxButtons::RetryCancel:
      return {{'r', "Retry", MsgBoxAnswer::Retry}, {'c', "Cancel", MsgBoxAnswer::Cancel}};
  }
  // Reached only by a value outside the enumeration, which is treated as a plain OK box.
  return {{'o', "OK", MsgBoxAnswer::Ok}};
}

}  // namespace

// The box as console text: title and text on standard error, the answer from
// standard input when it is a terminal, else the default answer.
MsgBoxAnswer show_message_box_console(const MsgBox& box, bool interactive) {
  std::fprintf(stderr, "\n[%s]\n%s\n", box.title.c_str(), box.text.c_str());
  std::vector<ButtonChoice> choices = choices_of(box.buttons);
  // A box with one button has nothing to ask, so it returns that button's answer even if
  // default_answer says otherwise.
  if (choices.size() == 1 || !interactive) {
    std::fflush(stderr);
    return choices.size() == 1 ? choices.front().answer : box.default_answer;
  }
  for (;;) {
    std::string prompt;
    for (const ButtonChoice& c : choices) {
      if (!prompt.empty()) prompt += '/';
      prompt += c.label;
      // The star marks the default: a YesNo box defaulting to No prompts "(Yes/No*)".
      if (c.answer == box.default_answer) prompt += '*';
    }
    std::fprintf(stderr, "(%s) ", prompt.c_str());
    std::fflush(stderr);
    std::string line;
    int ch;
    while ((ch = std::fgetc(stdin)) != EOF && ch != '\n') line += static_cast<char>(ch);
    // Without this exit a closed input would repeat the prompt forever. Text typed before the end
    // of input is still looked at.
    if (ch == EOF && line.empty()) return box.default_answer;
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return box.default_answer;
    // Only the first character that is not blank decides, so "  Yep" means Yes. A letter that
    // matches no button falls out of the loop below and the prompt is shown again.
    char key = ascii_lower(line[first]);
    for (const ButtonChoice& c : choices) {
      if (c.key == key) return c.answer;
    }
  }
}

}  // namespace platform
