// Message reporting: formatting, the pending stack, console and log flushes,
// paged boxes, the display mode, the SQL trace and the allocation wrappers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "report/tav_xmsg.h"
#include "tests/support/test_support.h"

namespace {

using platform::MsgBoxAnswer;
using platform::MsgBoxButtons;

const std::string kKitConfig = TAV_KIT_CONFIG_DIR;

// The first four codes have texts in kFixture; kNoText has none there or in the kit, so looking it
// up must fail.
constexpr std::uint32_t kThreeLines = 0x8C80001;
constexpr std::uint32_t kOneLine = 0x8C80009;
constexpr std::uint32_t kEcho = 0x8C80011;
constexpr std::uint32_t kPair = 0x8C80019;
constexpr std::uint32_t kNoText = 0x0BADC0DE;

// An entry is a line with the code and a name, followed by its text lines, each after a bar and a
// space. {1} and {2} mark where the arguments go.
const char* const kFixture =
    "0x8C80001 three\n| first\n| second\n| third\n"
    "0x8C80009 one\n| only\n"
    "0x8C80011 echo\n| [{1}]\n"
    "0x8C80019 pair\n| {1}+{2}\n";

// Opens message files for one test and releases them at its end.
struct MessageFiles {
  std::vector<std::string> paths;
  void open(const std::string& path) {
    // A failed ASSERT returns from open at once, so a file that did not open is not recorded and
    // the destructor will not release it.
    ASSERT_EQ(XMSGinitialise(path.c_str(), 5), XMSG_INIT_OPENED) << XMSGlast_error();
    paths.push_back(path);
  }
  ~MessageFiles() {
    for (const std::string& p : paths) XMSGrelease(p.c_str());
  }
};

// Empties the pending stack from the top, so the newest line comes first in the result. A second
// call right after it gives an empty vector.
std::vector<std::string> pop_all() {
  std::vector<std::string> lines;
  char buffer[4096];
  while (TAVmsg_count() > 0) {
    TAVmsg_pop(buffer, sizeof buffer);
    lines.push_back(buffer);
  }
  return lines;
}

// The kit's text of a code, through the same service.
std::string kit_text(std::uint32_t code) {
  // The lowest bit of the returned status tells whether the code was found. The text comes as
  // pointer and length, so the string is built from the length and does not count on a terminator.
  const char* text = nullptr;
  int length = 0;
  if ((XMSGtext_ref(&text, &length, code) & 1u) == 0) return "<missing>";
  return std::string(text, static_cast<std::size_t>(length));
}

// Sets or removes an environment variable for one test.
struct ScopedEnv {
  std::string name;
  // Empty when the variable was not set before, so the destructor can tell "unset" from "set to an
  // empty value".
  std::optional<std::string> old;
  ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    // The old value must be read before the change below, or the destructor would put back the
    // test's own value. Nested objects for the same name undo each other in reverse order.
    old = platform::get_env(name);
    if (value) {
      platform::set_env(name, *value);
    } else {
      platform::unset_env(name);
    }
  }
  ~ScopedEnv() {
    if (old) {
      platform::set_env(name, *old);
    } else {
      platform::unset_env(name);
    }
  }
};

// The pending stack belongs to the process and not to the fixture, so it is cleared on both sides
// of a test. files is declared after dir and so is destroyed first, releasing the message files
// while dir still exists.
struct MsgTest : ::testing::Test {
  tavtest::TempDir dir;
  MessageFiles files;
  void SetUp() override {
    TAVmsg_clear();
    files.open(dir.write("fixture.msg", kFixture));
  }
  void TearDown() override { TAVmsg_clear(); }
  // Adds the kit's files to the fixture file that SetUp opened; codes of all three can then be
  // looked up, and files releases them together.
  void open_kit() {
    files.open(kKitConfig + "/tav_msg.msg");
    files.open(kKitConfig + "/tavdpmsg.msg");
  }
};

// A report of several lines lies on the stack with its first line on top, so it still reads
// downwards, while a later report comes before it: "only" precedes "first", "second", "third".
TEST_F(MsgTest, ConsoleFlushReadsNewestFirstAcrossMultiLineReports) {
  EXPECT_EQ(TAVmsg_report(kThreeLines, ""), TAV_SUCCESS);
  // A null format is taken like an empty one: the message has no arguments.
  EXPECT_EQ(TAVmsg_report(kOneLine, nullptr), TAV_SUCCESS);
  EXPECT_STREQ(TAVmsg_top(), "only");
  testing::internal::CaptureStderr();
  std::uint32_t status = 0;
  TAVmsg_flush_console(&status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "only\nfirst\nsecond\nthird\n");
  EXPECT_EQ(status, TAV_SUCCESS);
  EXPECT_EQ(TAVmsg_count(), 0);
}

TEST_F(MsgTest, PushKeepsTheNewest511Lines) {
  for (int i = 0; i < 512; ++i) TAVmsg_push(("line " + std::to_string(i)).c_str());
  std::vector<std::string> lines = pop_all();
  ASSERT_EQ(lines.size(), 511u);
  EXPECT_EQ(lines.front(), "line 511");
  EXPECT_EQ(lines.back(), "line 1");
}

TEST_F(MsgTest, PushSplitsLinesAndIgnoresOneFinalNewline) {
  // from_top lists the lines in the order they are popped. One newline at the end closes the last
  // line and adds none, a second one adds an empty line, and an empty text still counts as one
  // empty line.
  struct Case {
    const char* text;
    std::vector<std::string> from_top;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TAVmsg_clear();
    // The return value is the number of lines the text was split into.
    EXPECT_EQ(TAVmsg_push(c.text), static_cast<int>(c.from_top.size()));
    EXPECT_EQ(pop_all(), c.from_top);
  }
}

// Four bytes hold three characters and the terminator. The rest of a cut line is lost: after "sec"
// the next pop gives "abc", not "ond". The return value is the number of lines still pending.
TEST_F(MsgTest, PopCopiesWholeCharactersIntoASmallBuffer) {
  TAVmsg_push("abcdef");
  TAVmsg_push("second");
  char small[4];
  EXPECT_EQ(TAVmsg_pop(small, sizeof small), 1);
  EXPECT_STREQ(small, "sec");
  EXPECT_EQ(TAVmsg_pop(small, sizeof small), 0);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(TAVmsg_pop(small, sizeof small), 0);
  EXPECT_STREQ(small, "") << "nothing pending gives an empty string";
}

TEST_F(MsgTest, ArgumentFormats) {
  struct Case {
    const char* name;
    // A lambda without captures converts to a plain function pointer, so each case can make its
    // own variadic call with an argument of the type its format expects.
    std::uint32_t (*report)();
    // %x pads to eight digits in lower case behind 0x, so 0x8C8933A shows as 0x08c8933a. A null
    // string for %s gives an empty text and no failure.
    const char* expected;
  } cases[] = {
      {"%d", [] { return TAVmsg_report(kEcho, "%d", -7); }, "[-7]"},
      {"%u", [] { return TAVmsg_report(kEcho, "%u", 4000000000u); }, "[4000000000]"},
      {"%x", [] { return TAVmsg_report(kEcho, "%x", 0x8C8933Au); }, "[0x08c8933a]"},
      {"%c", [] { return TAVmsg_report(kEcho, "%c", 'Q'); }, "[Q]"},
      {"%f", [] { return TAVmsg_report(kEcho, "%f", 1.5); }, "[1.500000]"},
      {"%s", [] { return TAVmsg_report(kEcho, "%s", "text"); }, "[text]"},
      {"%S", [] { return TAVmsg_report(kEcho, "%S", L"wide"); }, "[wide]"},
      {"%C", [] { return TAVmsg_report(kEcho, "%C", L'w'); }, "[w]"},
      {"%d%s", [] { return TAVmsg_report(kPair, "%d%s", 2, "two"); }, "2+two"},
      {"null %s", [] { return TAVmsg_report(kEcho, "%s", static_cast<const char*>(nullptr)); }, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAVmsg_clear();
    EXPECT_EQ(c.report(), TAV_SUCCESS);
    EXPECT_EQ(pop_all(), std::vector<std::string>{c.expected});
  }
}

TEST_F(MsgTest, BackslashesReachTheServiceDoubledAndShowAsGiven) {
  // The service halves doubled backslashes, so a text shows each backslash as
  // given only when the formatter doubled it on the way.
  for (const char* arg : {"a\\b", "a\\\\b", "C:\\data\\x.dgn", "\\"}) {
    SCOPED_TRACE(arg);
    TAVmsg_clear();
    TAVmsg_report(kEcho, "%s", arg);
    // The text must equal the argument byte for byte. An argument with two backslashes in a row
    // has to reach the service as four to come out as two again.
    EXPECT_STREQ(TAVmsg_top(), (std::string("[") + arg + "]").c_str());
  }
}

TEST_F(MsgTest, ArgumentsLongerThan300BytesAreReportedApart) {
  open_kit();
  // 300 bytes is the longest argument that still goes into the message itself.
  std::string fits(300, 'a');
  TAVmsg_report(kEcho, "%s", fits.c_str());
  EXPECT_EQ(pop_all(), std::vector<std::string>{"[" + fits + "]"});

  std::string too_long(301, 'b');
  EXPECT_EQ(TAVmsg_report(kEcho, "%s", too_long.c_str()), TAV_SUCCESS);
  // The message stays on top with the kit's notice in the argument's place, and the full argument
  // follows as a line of its own. The status is still success, as nothing was lost.
  EXPECT_EQ(pop_all(), (std::vector<std::string>{"[" + kit_text(TAV_ARG_TOO_LONG) + "]", too_long}));

  // Doubling counts: 151 backslashes go to the service as 302 bytes.
  std::string slashes(151, '\\');
  TAVmsg_report(kEcho, "%s", slashes.c_str());
  // The line set apart shows the 151 backslashes as they were given; the doubling only decides
  // which way the argument goes.
  EXPECT_EQ(pop_all(), (std::vector<std::string>{"[" + kit_text(TAV_ARG_TOO_LONG) + "]", slashes}));
}

TEST_F(MsgTest, FormattingFailuresLeaveAnExplanation) {
  struct Case {
    const char* name;
    // Whether the kit's own message file is open. Without it the explanation of a failure cannot
    // be looked up, and a built-in English text is expected instead.
    bool kit;
    std::uint32_t code;
    const char* format;
    std::uint32_t status;
    // The "<kit ...>" values are markers. The table is built before any kit file is open, so the
    // real text can only be fetched inside the loop.
    std::string expected;
  } cases[] = {
      {"%q without kit", false, kEcho, "%q", TAV_BAD_ARG_FORMAT,
       "The specified message argument format is invalid"},
      {"%q with kit", true, kEcho, "%q", TAV_BAD_ARG_FORMAT, "<kit 0x8C892AA>"},
      {"trailing %", false, kEcho, "%", TAV_BAD_ARG_FORMAT,
       "The specified message argument format is invalid"},
      {"eleven arguments", false, kEcho, "%c%c%c%c%c%c%c%c%c%c%c", TAV_BAD_ARG_FORMAT,
       "The specified message argument format is invalid"},
      {"unknown code without kit", false, kNoText, "", TAV_CODE_NOT_FOUND,
       "Error code 0x0badc0de was not found in XMSG"},
      {"unknown code with kit", true, kNoText, "", TAV_CODE_NOT_FOUND, "<kit 0x8C892A2>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the kit is released after each case; otherwise a later
    // "without kit" case would still find its texts.
    MessageFiles kit;
    if (c.kit) {
      kit.open(kKitConfig + "/tav_msg.msg");
    }
    std::string expected = c.expected;
    if (expected == "<kit 0x8C892AA>") expected = kit_text(TAV_BAD_ARG_FORMAT);
    if (expected == "<kit 0x8C892A2>") {
      expected = kit_text(TAV_CODE_NOT_FOUND);
      // The unknown code replaces the three characters of {1}, written as 0x and eight lower-case
      // digits.
      expected.replace(expected.find("{1}"), 3, "0x0badc0de");
    }
    TAVmsg_clear();
    // Every case passes eleven arguments, which the longest format needs; arguments beyond those a
    // format names are ignored. The explanation must be the only line pending, with no
    // half-formatted message beside it.
    EXPECT_EQ(TAVmsg_report(c.code, c.format, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                            'k'),
              c.status);
    EXPECT_EQ(pop_all(), std::vector<std::string>{expected});

    // The same failure through the function that returns text: there is no text to return, so the
    // result is null and the explanation is left pending.
    EXPECT_EQ(TAVmsg_text(c.code, c.format, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'),
              nullptr);
    EXPECT_EQ(pop_all(), std::vector<std::string>{expected});

    // The printing function sends the explanation straight to standard error, so here nothing may
    // stay pending.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TAVmsg_print(c.code, c.format, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                           'k'),
              c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "\n");
    EXPECT_EQ(TAVmsg_count(), 0);
  }
}

TEST_F(MsgTest, TextAndPrintGiveTheFormattedText) {
  // The returned text belongs to the caller, who gives it back with TAVfree. Making it leaves the
  // pending stack alone.
  char* text = TAVmsg_text(kPair, "%s%d", "x", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "x+3");
  TAVfree(text);
  EXPECT_EQ(TAVmsg_count(), 0);

  testing::internal::CaptureStderr();
  // Printing keeps the order of the lines in the text and does not pass them on to the stack.
  EXPECT_EQ(TAVmsg_print(kThreeLines, ""), TAV_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nsecond\nthird\n");
  EXPECT_EQ(TAVmsg_count(), 0);
}

TEST_F(MsgTest, DisplayModeManager) {
  int mode = 0;
  std::uint32_t status = 0;
  EXPECT_EQ(TAVmsg_disp_func_mgr(TAV_MSG_DISP_GET, &mode, &status), TAV_SUCCESS);
  EXPECT_EQ(mode, 1) << "the mode starts as console";

  // The rows build on each other: the first sets mode 2, the next three must fail and leave it at
  // 2. The last sets 1 again, as the mode outlives the test and others expect console.
  struct Case {
    int operation;
    int value;
    std::uint32_t status;
    int mode_after;
  } cases[] = {
      {TAV_MSG_DISP_SET, 2, TAV_SUCCESS, 2},
      {TAV_MSG_DISP_SET, 3, TAV_MSG_DISP_BAD_MODE, 2},
      {TAV_MSG_DISP_SET, 0, TAV_MSG_DISP_BAD_MODE, 2},
      {7, 1, TAV_MSG_DISP_BAD_OPERATION, 2},
      {TAV_MSG_DISP_SET, 1, TAV_SUCCESS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TAVmsg_clear();
    // The manager takes a pointer it may write through, so it gets a copy and not the const case.
    int value = c.value;
    EXPECT_EQ(TAVmsg_disp_func_mgr(c.operation, &value, &status), c.status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(TAVmsg_count(), c.status == TAV_SUCCESS ? 0 : 1) << "failures are reported";
    // This query overwrites status, so the status of the operation itself has to be checked before
    // it.
    TAVmsg_disp_func_mgr(TAV_MSG_DISP_GET, &mode, &status);
    EXPECT_EQ(mode, c.mode_after);
  }

  open_kit();
  TAVmsg_clear();
  // The report names the position of the null argument, 2 for the value pointer, in {1} and the
  // function in {2}. The kit must be open for its text to be compared.
  EXPECT_EQ(TAVmsg_disp_func_mgr(TAV_MSG_DISP_GET, nullptr, &status), TAV_NULL_ARGUMENT);
  std::string expected = kit_text(TAV_NULL_ARGUMENT);
  expected.replace(expected.find("{2}"), 3, "TAVmsg_disp_func_mgr");
  expected.replace(expected.find("{1}"), 3, "2");
  EXPECT_EQ(pop_all(), std::vector<std::string>{expected});
}

// ------------------------------------------------------------ boxes and log

struct BoxTest : MsgTest {
  // Optional because dir.path is needed to build it, and that is done in SetUp. As a member of the
  // derived class it is destroyed before dir, so TAVTMP is restored first.
  std::optional<ScopedEnv> tmp;
  void SetUp() override {
    MsgTest::SetUp();
    open_kit();
    tmp.emplace("TAVTMP", dir.path);
  }
  // Where the log flush writes when TAVTMP is dir.path: the file name is fixed and only the
  // directory comes from the variable.
  std::string log_path() const { return dir.file("error.log"); }
};

// The last line has no newline after it, so a text of 29 lines has 28 line breaks and can be
// compared directly with what a box shows.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) text += '\n';
    text += "line " + std::to_string(i);
  }
  return text;
}

TEST_F(BoxTest, PagesOf29LinesAskBeforeGoingOn) {
  // The question whether to go on comes below the 29 lines as an extra line; it is not counted as
  // one of them.
  const std::string first_page = numbered_lines(29) + "\n" + kit_text(TAV_PAGE_PROMPT);
  struct Case {
    const char* name;
    int lines;
    std::deque<MsgBoxAnswer> answers;
    std::vector<std::string> shown;
    // One entry for each box in shown. A page with more to follow asks Yes or No, and the last
    // page has only Ok.
    std::vector<MsgBoxButtons> buttons;
  } cases[] = {
      {"29 lines fit one page", 29, {}, {numbered_lines(29)}, {MsgBoxButtons::Ok}},
      {"30 lines, Yes", 30, {MsgBoxAnswer::Yes}, {first_page, "line 30"},
       {MsgBoxButtons::YesNo, MsgBoxButtons::Ok}},
      {"30 lines, No", 30, {MsgBoxAnswer::No}, {first_page}, {MsgBoxButtons::YesNo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScriptedMessageBoxes boxes(c.answers);
    TAVmsg_box_rec rec;
    rec.title = "Log";
    std::uint32_t status = 0;
    // Answering No drops the remaining pages but still counts as success, so the caller cannot
    // tell from the status that the reader stopped early.
    EXPECT_EQ(TAVmsg_box(&rec, numbered_lines(c.lines).c_str(), &status), TAV_SUCCESS);
    // Fatal on purpose: the loop below indexes c.shown and c.buttons by the number of boxes shown.
    ASSERT_EQ(boxes.shown.size(), c.shown.size());
    for (std::size_t i = 0; i < boxes.shown.size(); ++i) {
      EXPECT_EQ(boxes.shown[i].text, c.shown[i]);
      EXPECT_EQ(boxes.shown[i].buttons, c.buttons[i]);
      EXPECT_EQ(boxes.shown[i].title, "Log");
      EXPECT_TRUE(boxes.shown[i].task_modal);
      EXPECT_TRUE(boxes.shown[i].foreground);
    }
  }
}

TEST_F(BoxTest, LongLinesAreCutUnderANoteOncePerPage) {
  // TAVTMP ends in two separators here, yet the note must name the path with a single one, as
  // log_path gives it.
  std::string dir_with_separator = dir.path + platform::kPathSeparator + platform::kPathSeparator;
  // Lies over the value that SetUp put in place and gives it back when the test ends.
  ScopedEnv trailing("TAVTMP", dir_with_separator);
  std::string note = kit_text(TAV_CUT_LINE_NOTE);
  note.replace(note.find("{1}"), 3, log_path());

  std::string long_line(600, 'x');
  // Two lines are too long but the note appears once, above the page. "short" passes whole, and
  // each line of 600 is cut to 500 characters.
  std::string text = "short\n" + long_line + "\n" + long_line;
  platform::ScriptedMessageBoxes boxes;
  TAVmsg_box_rec rec;
  EXPECT_EQ(TAVmsg_box(&rec, text.c_str(), nullptr), TAV_SUCCESS);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "Message") << "an empty title becomes Message";
  std::string cut(500, 'x');
  EXPECT_EQ(boxes.shown[0].text, note + "\nshort\n" + cut + "\n" + cut);
}

TEST_F(BoxTest, TranslatorFormNeedsNoTempDirAndNamesNoLog) {
  ScopedEnv no_tmp("TAVTMP", std::nullopt);
  std::string note = kit_text(TAV_CUT_LINE_NOTE);
  // Without a log to point to, the place for its path is filled with nothing and the rest of the
  // note stays.
  note.replace(note.find("{1}"), 3, "");
  platform::ScriptedMessageBoxes boxes;
  TAVmsg_box_rec rec;
  rec.log_note = false;
  // 501 characters is the shortest line that gets cut, one above the limit of 500.
  EXPECT_EQ(TAVmsg_box(&rec, std::string(501, 'y').c_str(), nullptr), TAV_SUCCESS);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, note + "\n" + std::string(500, 'y'));

  // A record left at its defaults wants the log note, which needs the path from TAVTMP. With the
  // variable unset the call fails before any box, even for a short text that needs no cut.
  TAVmsg_box_rec with_log;
  std::uint32_t status = 0;
  EXPECT_EQ(TAVmsg_box(&with_log, "text", &status), TAV_ENV_NOT_SET);
  EXPECT_EQ(boxes.shown.size(), 1u) << "the log form shows nothing without TAVTMP";
}

TEST_F(BoxTest, FlushLogWritesTheLogAndTitlesBoxesByTerminationCode) {
  // The lowest bit of the code decides the title: even codes such as 0 and 2 give the plain one,
  // odd codes the failure one. -3 is odd as well, so the sign plays no part.
  struct Case {
    std::int32_t code;
    std::uint32_t title;
  } cases[] = {{0, TAV_LOG_TITLE}, {2, TAV_LOG_TITLE}, {1, TAV_LOG_TITLE_FAILURE},
               {-3, TAV_LOG_TITLE_FAILURE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The flush must replace the file and not append to it; the exact comparison below would show
    // any rest of this text.
    platform::write_text_file(log_path(), "an older log that must go\n");
    TAVmsg_clear();
    TAVmsg_report(kThreeLines, "");
    TAVmsg_report(kOneLine, "");
    platform::ScriptedMessageBoxes boxes;
    std::uint32_t status = 0;
    EXPECT_EQ(TAVmsg_flush_log(c.code, &status), TAV_SUCCESS);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, kit_text(c.title));
    // The box separates lines with a bare newline, while the log uses the platform's line end.
    // Neither has one after the last line.
    EXPECT_EQ(boxes.shown[0].text, "only\nfirst\nsecond\nthird");
    std::optional<std::string> log = tavtest::slurp(log_path());
    ASSERT_TRUE(log.has_value());
    const std::string nl(platform::kTextLineEnd);
    std::string expected = "only" + nl + "first" + nl + "second" + nl + "third";
    EXPECT_EQ(*log, expected);
    EXPECT_EQ(TAVmsg_count(), 0);
  }

  // The loop's last flush emptied the stack, so this call has nothing to show; it also passes a
  // null status pointer, which is allowed.
  platform::ScriptedMessageBoxes boxes;
  EXPECT_EQ(TAVmsg_flush_log(1, nullptr), TAV_SUCCESS);
  EXPECT_TRUE(boxes.shown.empty()) << "nothing pending shows nothing";
}

TEST_F(BoxTest, FlushLogWithoutTempDirReportsAndKeepsTheMessagesReadable) {
  ScopedEnv no_tmp("TAVTMP", std::nullopt);
  TAVmsg_report(kOneLine, "");
  platform::ScriptedMessageBoxes boxes;
  std::string env_text = kit_text(TAV_ENV_NOT_SET);
  env_text.replace(env_text.find("{1}"), 3, "TAVTMP");
  testing::internal::CaptureStderr();
  std::uint32_t status = 0;
  TAVmsg_flush_log(0, &status);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(status, TAV_ENV_NOT_SET);
  // Without TAVTMP the boxes cannot appear either, so everything goes to standard error: the cause
  // first, then the notice about the log, then the message that was pending.
  EXPECT_EQ(err, env_text + "\n" + kit_text(TAV_ERROR_LOG_NOT_WRITTEN) + "\nonly\n");
  EXPECT_FALSE(platform::file_exists(log_path()));
  // The boxes' own complaint (TAVTMP again) is not left pending: the text on
  // standard error says it already, and termination would say it twice.
  EXPECT_EQ(pop_all(), std::vector<std::string>{});
}

TEST_F(BoxTest, FlushLogIntoAMissingDirectoryReportsThePath) {
  std::string missing = dir.file("no-such-dir");
  // TAVTMP is set but useless. The boxes only need its value, so unlike the case of an unset
  // variable they still appear and can name the path that did not open.
  ScopedEnv bad_tmp("TAVTMP", missing);
  TAVmsg_report(kOneLine, "");
  platform::ScriptedMessageBoxes boxes;
  TAVmsg_flush_log(1, nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  std::string open_text = kit_text(TAV_FILE_OPEN_FAILED);
  open_text.replace(open_text.find("{1}"), 3, missing + platform::kPathSeparator + "error.log");
  EXPECT_EQ(boxes.shown[0].text,
            open_text + "\n" + kit_text(TAV_ERROR_LOG_NOT_WRITTEN) + "\nonly");
}

TEST_F(BoxTest, FlushLogRefusesALinkPlantedAtTheLogName) {
  std::string victim = dir.write("victim.txt", "keep");
  std::error_code error;
  // The overload with an error code does not throw, so a system that refuses to create links leads
  // to the skip below and not to a failed test.
  std::filesystem::create_symlink(victim, log_path(), error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  TAVmsg_report(kOneLine, "");
  platform::ScriptedMessageBoxes boxes;
  TAVmsg_flush_log(1, nullptr);
  // The file behind the link must be neither emptied nor written. The refusal counts as a log
  // failure, and the pending message still reaches the box.
  EXPECT_EQ(tavtest::slurp(victim).value_or(""), "keep");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find(kit_text(TAV_ERROR_LOG_NOT_WRITTEN)), std::string::npos);
  EXPECT_NE(boxes.shown[0].text.find("only"), std::string::npos);
}

TEST_F(BoxTest, FlushLogCutShortByTheDiskIsAFailureTheBoxesName) {
  // One row for each stage at which the log can fail. A close that fails counts too, because data
  // accepted earlier may be reported as lost only then.
  struct Case {
    platform::FileCall kind;
    int error;
  } cases[] = {{platform::FileCall::open, ENOSPC},
               {platform::FileCall::write, ENOSPC},
               {platform::FileCall::write, EIO},
               {platform::FileCall::close, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TAVmsg_clear();
    TAVmsg_report(kOneLine, "");
    platform::ScriptedMessageBoxes boxes;
    // Armed just before the flush and cleared right after it, so that the fault hits the log and
    // no file work of the test itself.
    platform::file_fault_arm(c.kind, 1, c.error);
    std::uint32_t status = 0;
    EXPECT_EQ(TAVmsg_flush_log(1, &status), TAV_ERROR_LOG_NOT_WRITTEN);
    platform::file_fault_clear();
    EXPECT_EQ(status, TAV_ERROR_LOG_NOT_WRITTEN);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find(kit_text(TAV_ERROR_LOG_NOT_WRITTEN)), std::string::npos);
    EXPECT_NE(boxes.shown[0].text.find("only"), std::string::npos) << "the messages are still shown";
  }
  TAVmsg_clear();
}

TEST_F(BoxTest, FlushLogReportsAFailureAtEveryWriteAndFlushOfTheLog) {
  for (platform::FileCall kind : {platform::FileCall::write, platform::FileCall::flush}) {
    bool written = false;
    // n moves the fault one call further each round. Once it lies beyond the last call the log
    // makes, the flush succeeds and the loop ends; 50 is only a bound against running on.
    for (int n = 1; n <= 50 && !written; ++n) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " call " + std::to_string(n));
      TAVmsg_clear();
      TAVmsg_report(kThreeLines, "");
      TAVmsg_report(kOneLine, "");
      platform::ScriptedMessageBoxes boxes;
      platform::file_fault_arm(kind, n, ENOSPC);
      std::uint32_t status = 0;
      const std::uint32_t rc = TAVmsg_flush_log(1, &status);
      platform::file_fault_clear();
      ASSERT_EQ(boxes.shown.size(), 1u);
      // A search and not a comparison, since a failed round puts its explanation above the
      // messages in the same box.
      EXPECT_NE(boxes.shown[0].text.find("only\nfirst\nsecond\nthird"), std::string::npos)
          << "the messages are shown whatever became of the log";
      if (rc == TAV_SUCCESS) {
        written = true;
        // A round that reports success must have left the complete file. A short log here would
        // mean that a failed call went unnoticed.
        std::string expected = platform::kIsWindows ? "only\r\nfirst\r\nsecond\r\nthird"
                                                    : "only\nfirst\nsecond\nthird";
        EXPECT_EQ(tavtest::slurp(log_path()).value_or(""), expected) << "success over a failed call";
      } else {
        EXPECT_EQ(rc, TAV_ERROR_LOG_NOT_WRITTEN);
        EXPECT_EQ(status, TAV_ERROR_LOG_NOT_WRITTEN);
        EXPECT_NE(boxes.shown[0].text.find(kit_text(TAV_ERROR_LOG_NOT_WRITTEN)), std::string::npos);
      }
    }
    EXPECT_TRUE(written) << "the log takes only so many calls";
  }
  TAVmsg_clear();
}

// ---------------------------------------------------- trace and passwords

struct TraceTest : MsgTest {
  // The trace keeps its path and its off state between calls, beyond the end of a test. Resetting
  // makes the next test read TAVSQL again.
  void TearDown() override {
    TAVsql_trace_reset();
    MsgTest::TearDown();
  }
};

TEST_F(TraceTest, AStatementTheDiskDoesNotTakeIsReported) {
  open_kit();
  std::string trace = dir.file("trace.sql");
  ScopedEnv sql("TAVSQL", trace);
  TAVsql_trace_reset();
  for (platform::FileCall kind : {platform::FileCall::write, platform::FileCall::close}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TAVsql_trace_reset();  // a failure turns the trace off for the run: each kind starts afresh
    platform::file_fault_arm(kind, 1, ENOSPC);
    std::uint32_t status = 0;
    // A failing write or close is reported with the same code as a file that cannot be opened.
    EXPECT_EQ(TAVsql_trace("select 1", &status), TAV_FILE_OPEN_FAILED);
    platform::file_fault_clear();
    EXPECT_EQ(status, TAV_FILE_OPEN_FAILED);
    TAVmsg_clear();
  }
}

TEST_F(TraceTest, AFailureTurnsTheTraceOffWithOneLine) {
  open_kit();
  std::string trace = dir.file("trace.sql");
  ScopedEnv sql("TAVSQL", trace);
  TAVsql_trace_reset();
  // Only the first write fails. The fault is cleared before the second statement, so the later
  // failures come from the trace being off and not from the disk.
  platform::file_fault_arm(platform::FileCall::write, 1, ENOSPC);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TAVsql_trace("select 1", nullptr), TAV_FILE_OPEN_FAILED);
  platform::file_fault_clear();
  EXPECT_EQ(TAVsql_trace("select 2", nullptr), TAV_FILE_OPEN_FAILED);
  EXPECT_EQ(TAVsql_trace("select 3", nullptr), TAV_FILE_OPEN_FAILED);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("tracing is off"), std::string::npos) << said;
  // Once off, the trace must not write again even though the disk would now take it; a file with a
  // gap would mislead its reader.
  EXPECT_EQ(tavtest::slurp(trace).value_or("").find("select 2"), std::string::npos);
  EXPECT_EQ(pop_all().size(), 2u);  // the file report, once (its two lines)
}

TEST_F(TraceTest, AppendsEachStatementWithASemicolonAndMasksPasswords) {
  std::string trace = dir.file("trace.sql");
  ScopedEnv sql("TAVSQL", trace);
  TAVsql_trace_reset();
  // Content from before the run must survive: the trace appends, unlike the error log, which is
  // replaced.
  platform::write_text_file(trace, "earlier;\n");
  std::uint32_t status = 0;
  EXPECT_EQ(TAVsql_trace("select * from mscatalog", &status), TAV_SUCCESS);
  EXPECT_EQ(TAVsql_trace("default schema s.pw", &status), TAV_SUCCESS);
  // The mask covers all after the dot, spaces included, with one star for each character: "secret
  // word" becomes eleven stars. Letter case does not matter, and a statement without a dot has
  // nothing to hide.
  EXPECT_EQ(TAVsql_trace("DEFAULT SCHEMA proj.secret word", &status), TAV_SUCCESS);
  EXPECT_EQ(TAVsql_trace("default schema plain", &status), TAV_SUCCESS);
  const std::string nl(platform::kTextLineEnd);
  EXPECT_EQ(tavtest::slurp(trace).value_or("<none>"),
            "earlier;\n"
            "select * from mscatalog;" + nl + "default schema s.**;" + nl +
                "DEFAULT SCHEMA proj.***********;" + nl + "default schema plain;" + nl);
}

TEST_F(TraceTest, PathIsReadOnceAndAnUnopenableFileIsReported) {
  open_kit();
  std::string bad = dir.file("missing-dir") + platform::kPathSeparator + "trace.sql";
  {
    ScopedEnv sql("TAVSQL", bad);
    TAVsql_trace_reset();
    std::uint32_t status = 0;
    EXPECT_EQ(TAVsql_trace("select 1", &status), TAV_FILE_OPEN_FAILED);
    EXPECT_EQ(status, TAV_FILE_OPEN_FAILED);
    std::string expected = kit_text(TAV_FILE_OPEN_FAILED);
    expected.replace(expected.find("{1}"), 3, bad);
    // The report may span several lines and each is popped apart, so only the first line of the
    // expected text is compared with the top one.
    EXPECT_EQ(pop_all().front(), expected.substr(0, expected.find('\n')));
  }
  // The path was fixed by the first statement: unsetting TAVSQL changes nothing.
  EXPECT_EQ(TAVsql_trace("select 2", nullptr), TAV_FILE_OPEN_FAILED);
  // After a reset the variable is read anew. With TAVSQL unset there is no trace, and that counts
  // as success.
  TAVsql_trace_reset();
  ScopedEnv none("TAVSQL", std::nullopt);
  EXPECT_EQ(TAVsql_trace("select 3", nullptr), TAV_SUCCESS);
}

TEST_F(MsgTest, PasswordsAreMaskedWhereverAStatementTravels) {
  open_kit();
  ScopedEnv tmp("TAVTMP", dir.path);
  // The database library's error text, then the failing statement.
  TAVmsg_push("client error: cannot use default schema prj.hunter2\nsecond line");
  TAVmsg_report(TAV_SQL_FAILED, "%s", "default schema prj.hunter2");
  // With its 300 spaces the statement has 327 bytes and is over the limit for an argument, so it
  // is pushed as a line of its own. That way round the formatter has to be masked too.
  std::string long_statement = "default schema prj.hunter2 " + std::string(300, ' ');
  TAVmsg_report(TAV_SQL_FAILED, "%s", long_statement.c_str());

  platform::ScriptedMessageBoxes boxes;
  TAVmsg_flush_log(1, nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  std::string log = tavtest::slurp(dir.file("error.log")).value_or("");
  // Box and log are checked alike. The stars match the seven characters of the password, and the
  // name before the dot stays readable.
  for (const std::string& shown : {boxes.shown[0].text, log}) {
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("default schema prj.*******"), std::string::npos) << shown;
  }

  // The flush above emptied the stack, so the message is reported again to check the console way
  // out.
  TAVmsg_report(TAV_SQL_FAILED, "%s", "default schema prj.hunter2");
  testing::internal::CaptureStderr();
  TAVmsg_flush_console(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
}

TEST(MaskSchemaPassword, Cases) {
  // The mask runs from behind the dot to the end of the line. A semicolon does not end it, so a
  // second statement on the line is hidden as well, while the lines before and after stay as they
  // are.
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"default schema s.pw", "default schema s.**"},
      {"default schema s", "default schema s"},
      {"  Default  Schema  s.p w'x", "  Default  Schema  s.*****"},
      {"a\ndefault schema s.pw\nb", "a\ndefault schema s.**\nb"},
      {"select 'default schema' from t", "select 'default schema' from t"},
      {"default schema s.a; default schema t.b", "default schema s.*********************"},
      {"select a.b from t", "select a.b from t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TAVmask_schema_password(c.text), c.masked);
  }
}

// ------------------------------------------------------------- the kit files

TEST(KitMessageFiles, EveryCodeHasExactlyOneText) {
  const std::string files[] = {kKitConfig + "/tav_msg.msg", kKitConfig + "/tavdpmsg.msg"};
  // A plain array needs its size at compile time, so it comes from the table kTavCodes itself. The
  // first index is the file, the second the code.
  int found_in[2][std::size(kTavCodes)] = {};
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(XMSGinitialise(files[f].c_str(), 5), XMSG_INIT_OPENED) << XMSGlast_error();
    for (std::size_t i = 0; i < tav_codes().size(); ++i) {
      const char* text = nullptr;
      int length = 0;
      // An entry with an empty text counts as not found, just like a missing one.
      found_in[f][i] = (XMSGtext_ref(&text, &length, tav_codes()[i].code) & 1u) != 0 && length > 0;
    }
    // Released before the next file is opened; with both open, a code from the first file would
    // seem to be in the second too.
    XMSGrelease(files[f].c_str());
  }
  for (std::size_t i = 0; i < tav_codes().size(); ++i) {
    SCOPED_TRACE(tav_codes()[i].name);
    // The sum is 0 when neither file has the code and 2 when both have it, so one comparison
    // catches both mistakes.
    EXPECT_EQ(found_in[0][i] + found_in[1][i], 1) << "in both files or in none";
  }
}

TEST(KitMessageFiles, HoldNoCodeOutsideTheTable) {
  for (const char* name : {"tav_msg.msg", "tavdpmsg.msg"}) {
    SCOPED_TRACE(name);
    std::optional<std::string> content = tavtest::slurp(kKitConfig + "/" + name);
    ASSERT_TRUE(content.has_value());
    std::size_t at = 0;
    while ((at = content->find("\n0x", at)) != std::string::npos) {
      // Steps over the line break, so that the code starts at this position and the next search
      // cannot find the same place again.
      ++at;
      // Ten characters cover 0x and eight digits. For a shorter code the conversion stops at the
      // first character that is no hex digit, such as the space before the name.
      std::uint32_t code = static_cast<std::uint32_t>(std::stoul(content->substr(at, 10), nullptr, 16));
      bool known = false;
      for (const TavCodeInfo& c : tav_codes()) known = known || c.code == code;
      EXPECT_TRUE(known) << content->substr(at, 10);
    }
  }
}

TEST(KitMessageFiles, FileNamesAndSignalNamesReadAsTheCodeUsesThem) {
  MessageFiles kit;
  kit.open(kKitConfig + "/tav_msg.msg");
  EXPECT_EQ(kit_text(TAV_PROJECT_FILE_SUFFIX), ".prj");
  EXPECT_EQ(kit_text(TAV_TABLE_MAP_FILE_NAME), "tablemap.txt");
  // These texts are compared whole, so the spaces around "(Unknown)" belong to the value and must
  // not be trimmed in the message file.
  EXPECT_EQ(kit_text(TAV_UNKNOWN_NAME), " (Unknown) ");
  // A prefix test: the text has to begin with the signal's name, and a description may follow it.
  EXPECT_EQ(kit_text(TAV_SIGNAME_SIGINT).rfind("SIGINT", 0), 0u);
}

// --------------------------------------------------------------- allocation

TEST(AllocationWrappers, NullRules) {
  EXPECT_EQ(TAVmalloc(0), nullptr);
  EXPECT_EQ(TAVcalloc(0, 4), nullptr);
  EXPECT_EQ(TAVcalloc(4, 0), nullptr);
  EXPECT_EQ(TAVcalloc(SIZE_MAX / 2, 4), nullptr) << "an overflowing product is refused";
  // Differs from the standard realloc, which would allocate here. A caller cannot grow a buffer
  // from null with this wrapper.
  EXPECT_EQ(TAVrealloc(nullptr, 16), nullptr) << "a null block is not allocated";
  TAVfree(nullptr);

  unsigned char* zeroed = static_cast<unsigned char*>(TAVcalloc(8, 2));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(zeroed[i], 0);
  // Null does not mean that the block was freed: the caller still owns it and has to free it, as
  // the write below relies on.
  EXPECT_EQ(TAVrealloc(zeroed, 0), nullptr) << "size 0 leaves the block alone";
  zeroed[15] = 7;  // still ours
  // From here on only grown may be used or freed, since the block may have moved. The byte written
  // at the end of the old block shows that the content came along.
  auto* grown = static_cast<unsigned char*>(TAVrealloc(zeroed, 64));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[15], 7);
  TAVfree(grown);

  void* block = TAVmalloc(3);
  EXPECT_NE(block, nullptr);
  TAVfree(block);
}

}  // namespace
