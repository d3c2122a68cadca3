// Message boxes.
//
// Windows: MessageBox with the kind's icon, task-modal and brought to the
// foreground when asked. POSIX (and Windows when TAVMSGBOX=console is set, for
// unattended runs): the title and text go to standard error; when standard
// input is a terminal the answer is read from it, otherwise the box takes its
// default answer.
//
// Tests replace the display with a hook that captures each box and answers it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class MsgBoxKind { Plain, Information, Warning, Error, Question };
enum class MsgBoxButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgBoxAnswer { Ok, Cancel, Yes, No, Retry };

struct MsgBox {
  std::string title;
  std::string text;
  MsgBoxKind kind = MsgBoxKind::Plain;
  MsgBoxButtons buttons = MsgBoxButtons::Ok;
  // Taken when no one can answer (no terminal), and the first button's answer
  // when the default button is highlighted.
  MsgBoxAnswer default_answer = MsgBoxAnswer::Ok;
  bool task_modal = true;
  bool foreground = true;
};

// Shows the box and returns the answer.
MsgBoxAnswer show_message_box(const MsgBox& box);

// The hook, when set, is called instead of the display.
using MsgBoxHook = std::function<MsgBoxAnswer(const MsgBox&)>;
void set_message_box_hook(MsgBoxHook hook);  // an empty hook restores the display

// Scripted boxes for tests: while alive, every box is recorded in `shown` and
// answered from `answers` in order; once they run out, with its default answer.
struct ScriptedMessageBoxes {
  std::deque<MsgBoxAnswer> answers;
  std::vector<MsgBox> shown;

  explicit ScriptedMessageBoxes(std::deque<MsgBoxAnswer> scripted = {})
      : answers(std::move(scripted)) {
    set_message_box_hook([this](const MsgBox& box) {
      shown.push_back(box);
      if (answers.empty()) return box.default_answer;
      MsgBoxAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  ~ScriptedMessageBoxes() { set_message_box_hook({}); }
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;
};

}  // namespace platform
