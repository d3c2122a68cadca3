// The message-box seam without a hook: console text and the default answer
// when no one can answer (the tests run without a terminal).
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/msgbox.h"

namespace {

using platform::MsgBox;
using platform::MsgBoxAnswer;
using platform::MsgBoxButtons;

// The answer must follow default_answer and not the button set, which is why YesNo is listed
// twice, once with No and once with Yes.
TEST(MessageBoxSeam, UnattendedBoxesPrintAndTakeTheirDefaultAnswer) {
  // Windows shows real boxes unless asked for the console form.
  platform::set_env("TAVMSGBOX", "console");
  struct Case {
    MsgBoxButtons buttons;
    MsgBoxAnswer default_answer;
    MsgBoxAnswer expected;
  } cases[] = {
      {MsgBoxButtons::Ok, MsgBoxAnswer::Ok, MsgBoxAnswer::Ok},
      {MsgBoxButtons::YesNo, MsgBoxAnswer::No, MsgBoxAnswer::No},
      {MsgBoxButtons::YesNo, MsgBoxAnswer::Yes, MsgBoxAnswer::Yes},
      {MsgBoxButtons::RetryCancel, MsgBoxAnswer::Cancel, MsgBoxAnswer::Cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.buttons));
    MsgBox box;
    box.title = "Title";
    box.text = "first line\nsecond line";
    box.buttons = c.buttons;
    box.default_answer = c.default_answer;
    // Capture covers just the one call, so each case is checked against its own output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::show_message_box(box), c.expected);
    std::string err = testing::internal::GetCapturedStderr();
    // The title stands in brackets on a line of its own and the text keeps its line break.
    // Searching instead of comparing leaves room for other output around these lines.
    EXPECT_NE(err.find("[Title]\nfirst line\nsecond line\n"), std::string::npos) << err;
  }
  platform::unset_env("TAVMSGBOX");
}

TEST(MessageBoxSeam, ScriptedBoxesAreCapturedAndAnsweredInOrder) {
  MsgBox box;
  box.buttons = MsgBoxButtons::YesNo;
  box.default_answer = MsgBoxAnswer::Yes;
  {
    // The script holds one answer for two boxes: the first takes No although the default is Yes,
    // the second finds the script empty and falls back to Yes. Both are recorded in shown.
    platform::ScriptedMessageBoxes boxes({MsgBoxAnswer::No});
    box.text = "one";
    EXPECT_EQ(platform::show_message_box(box), MsgBoxAnswer::No);
    box.text = "two";
    EXPECT_EQ(platform::show_message_box(box), MsgBoxAnswer::Yes) << "script used up: default";
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "one");
    EXPECT_EQ(boxes.shown[1].text, "two");
  }
}

}  // namespace
