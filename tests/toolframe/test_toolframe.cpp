// The tool frame: routes, status files, completion pairs, the end of a run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tests/support/tf_capture.h"
#include "toolframe/tf_frame.h"
#include "toolframe/toolframe.h"

namespace {

using tavtest::TempDir;

using Capture = tavtest::TfCapture;

// Drives the TF_ calls inside the test process and compares the exact text left in standard
// output, standard error and the log, error and completion files. Most tests build a Capture for
// console or gui mode, send messages or phases through the shared g_tf, then call finish() to
// collect what was written. Checks on g_tf itself, such as whether the log is open, come before
// finish(). The start test instead sets environment variables and calls TF_start and TF_reset
// directly.
struct RouteCase {
  TF_route route;
  bool gui;
  // Standard error has no column because the test expects it empty for every row.
  bool out, log, error_file;
};

// Eight routes, first for the console and then for gui mode. On the console no file is written,
// and log_only shows nothing at all. The loop covers just these rows, so a new route needs two
// more.
const RouteCase kRouteCases[] = {
    {TF_route::progress, false, true, false, false},
    {TF_route::notice, false, true, false, false},
    {TF_route::log_only, false, false, false, false},
    {TF_route::plain, false, true, false, false},
    {TF_route::error, false, true, false, false},
    {TF_route::alarm, false, true, false, false},
    {TF_route::fatal, false, true, false, false},
    {TF_route::silent_fatal, false, true, false, false},
    {TF_route::progress, true, true, true, false},
    {TF_route::notice, true, false, true, false},
    {TF_route::log_only, true, false, true, false},
    {TF_route::plain, true, true, false, false},
    {TF_route::error, true, false, true, true},
    {TF_route::alarm, true, true, true, true},
    {TF_route::fatal, true, true, true, true},
    {TF_route::silent_fatal, true, false, true, true},
};

TEST(ToolFrameRoutes, EachRouteReachesItsDestinations) {
  for (const auto& c : kRouteCases) {
    SCOPED_TRACE(testing::Message() << "route " << static_cast<int>(c.route) << " gui " << c.gui);
    Capture cap(c.gui);
    TF_msg(c.route, "text\n");
    // Sampled before finish(), so a null pointer here is the work of TF_msg.
    bool log_closed = g_tf.log_file == nullptr;
    auto seen = cap.finish();
    EXPECT_EQ(seen.out, c.out ? "text\n" : "");
    EXPECT_EQ(seen.log, c.log ? "text\n" : "");
    EXPECT_EQ(seen.error_file, c.error_file ? "text\n" : "");
    EXPECT_EQ(seen.err, "");
    // In gui mode the two fatal routes must leave log_file null, and the other six must leave it
    // open.
    bool closes = c.route == TF_route::fatal || c.route == TF_route::silent_fatal;
    if (c.gui) {
      EXPECT_EQ(log_closed, closes);
    }
  }
}

TEST(ToolFrameRoutes, ErrorFileHoldsOnlyTheLastMessage) {
  Capture cap(true);
  TF_msg(TF_route::error, "first\n");
  TF_msg(TF_route::error, "second\n");
  auto seen = cap.finish();
  // Each error replaces the error file's content, while the log appends.
  EXPECT_EQ(seen.error_file, "second\n");
  EXPECT_EQ(seen.log, "first\nsecond\n");
}

TEST(ToolFrameRoutes, UnwritableStatusFilesAreSkipped) {
  Capture cap(true);
  // The parent directory does not exist, so the error file cannot be created; output and log must
  // still get the message.
  g_tf.error_path = cap.dir.file("no-such-dir/bulkerr.tmp");
  TF_msg(TF_route::alarm, "still shown\n");
  auto seen = cap.finish();
  EXPECT_EQ(seen.out, "still shown\n");
  EXPECT_EQ(seen.log, "still shown\n");
}

TEST(ToolFrameStart, StatusFileNamesAndDirectory) {
  TempDir dir;
  tavtest::ScopedEnv env;
  env.set("CALLEDBYGUI", "1");
  env.set("TESSBULK_TEMP_DIR", dir.path);
  // With temp unset, the paths checked below cannot owe their directory to it.
  env.unset("temp");
  ASSERT_TRUE(TF_start(kTF_tav2tblx_files));
  EXPECT_EQ(g_tf.completion_path, dir.file("tav2cmp.tmp"));
  EXPECT_EQ(g_tf.error_path, dir.file("tav2err.tmp"));
  EXPECT_EQ(g_tf.log_path, dir.file("tav2out.tmp"));
  EXPECT_NE(g_tf.log_file, nullptr);  // opened at the start
  TF_reset();
  EXPECT_TRUE(platform::file_exists(dir.file("tav2out.tmp")));

  env.unset("CALLEDBYGUI");
  // False here means console mode. TESSBULK_TEMP_DIR is still set, so CALLEDBYGUI alone makes the
  // difference.
  EXPECT_FALSE(TF_start(kTF_tblx2tav_files));
  EXPECT_FALSE(g_tf.gui);
  EXPECT_EQ(g_tf.log_file, nullptr);
  EXPECT_FALSE(platform::file_exists(dir.file("tblx2out.tmp")));
  TF_reset();
}

// TF_advance writes a pair only when the whole percent rises: after 0, the value 0.4 adds nothing,
// 57.2 gives 57, and 250.0 is cut to 100.
TEST(ToolFrameCompletion, PairsAndPercentNeverAbove100) {
  Capture cap(true);
  ASSERT_TRUE(TF_open_completion());
  TF_phase("Initializing TAV...", 0);
  TF_advance("Processing...", 0.4);   // whole part 0: nothing new
  TF_advance("Processing...", 1.0);
  TF_advance("Processing...", 1.9);   // still 1
  TF_advance("Processing...", 57.2);
  TF_advance("Processing...", 250.0);  // kept at 100
  TF_advance("Processing...", 300.0);  // 100 already written
  // TF_phase writes its pair even though 100 already stands in the file.
  TF_phase("Process Complete", 100);
  auto seen = cap.finish();
  EXPECT_EQ(seen.completion,
            "Initializing TAV...\n0\nProcessing...\n1\nProcessing...\n57\nProcessing...\n100\n"
            "Process Complete\n100\n");
}

TEST(ToolFrameCompletion, ConsoleModeHasNoCompletionFile) {
  Capture cap(false);
  EXPECT_FALSE(TF_open_completion());
  // Without a completion file this call must simply do nothing.
  TF_phase("Initializing TAV...", 0);
  cap.finish();
  EXPECT_FALSE(platform::file_exists(cap.dir.file("comp.tmp")));
}

TEST(ToolFrameEnd, FatalSendsTheMessageClosesTheLogAndGivesTheCode) {
  Capture cap(true);
  // TF_fatal hands back its last argument, so a caller can return it as the exit code.
  EXPECT_EQ(TF_fatal(TF_route::silent_fatal, "gone\n", 33), 33);
  EXPECT_EQ(g_tf.log_file, nullptr);
  auto seen = cap.finish();
  EXPECT_EQ(seen.out, "");
  EXPECT_EQ(seen.error_file, "gone\n");
  EXPECT_EQ(seen.log, "gone\n");
}

TEST(ToolFrameEnd, StandardOutputThatCannotBeWrittenIsNoSuccess) {
  Capture cap(false);
  // A stream opened for reading refuses every write, on every platform.
  std::FILE* ro = std::fopen(cap.dir.write("ro", "").c_str(), "rb");
  ASSERT_NE(ro, nullptr);
  g_tf.out = ro;
  EXPECT_FALSE(TF_print("lost\n"));
  // The earlier failed print turns exit code 0 into the stdout failure code.
  EXPECT_EQ(TF_finish("tool", 0), kTF_exit_stdout_failed);
  // A failing run keeps its own code.
  g_tf.out = ro;
  g_tf.out_failed = true;
  EXPECT_EQ(TF_finish("tool", 4), 4);
  // Put back before ro is closed, so that g_tf does not keep a closed stream.
  g_tf.out = stdout;
  std::fclose(ro);
  auto seen = cap.finish();
  // The exact match also shows that the second TF_finish, with code 4, added no line of its own.
  EXPECT_EQ(seen.err, "tool: standard output could not be written\n");
}

TEST(ToolFrameEnd, ProgressLineNeverReachesFiles) {
  Capture cap(false);
  TF_live_line("12 elements");
  TF_live_end();
  auto seen = cap.finish();
  EXPECT_EQ(seen.err, "");
  EXPECT_EQ(seen.out, "");
}

// A status file that fails a write, flush or close at any point of a run is
// given up: what it holds is what the run wrote up to the failure (whole
// completion pairs, never more), the console still shows every message, and
// the run ends with 61 naming the file, never with 0. A run past the last
// call of the kind succeeds with every file whole.
TEST(ToolFrameEnd, StatusFileFaultsAtEveryPositionAreNoSuccess) {
  const std::string whole_completion = "Initializing TAV...\n0\nProcessing...\n50\nProcess Complete\n100\n";
  const std::string whole_log = "one\nbad\ntwo\n";
  const struct {
    platform::FileCall call;
    int error;
  } kinds[] = {{platform::FileCall::write, ENOSPC}, {platform::FileCall::write, EIO},
               {platform::FileCall::flush, ENOSPC}, {platform::FileCall::flush, EIO},
               {platform::FileCall::close, ENOSPC}, {platform::FileCall::close, EIO}};
  for (const auto& k : kinds) {
    bool succeeded = false;
    // Moves the fault one call later each round until a run ends with 0, which means n has passed
    // the last call of that kind. The limit of 40 keeps the loop finite, and the check after it
    // fails if no run succeeded.
    for (int n = 1; n <= 40 && !succeeded; ++n) {
      SCOPED_TRACE(::testing::Message() << "call " << static_cast<int>(k.call) << " #" << n << " errno " << k.error);
      Capture cap(true);
      // Armed after Capture is built and cleared before finish(), so the count covers only the
      // run's own calls.
      platform::file_fault_arm(k.call, n, k.error);
      ASSERT_TRUE(TF_open_completion());
      TF_phase("Initializing TAV...", 0);
      TF_msg(TF_route::progress, "one\n");
      TF_msg(TF_route::error, "bad\n");
      TF_advance("Processing...", 50.0);
      TF_msg(TF_route::alarm, "two\n");
      TF_phase("Process Complete", 100);
      const int code = TF_finish("tool", 0);
      platform::file_fault_clear();
      const auto seen = cap.finish();
      // The error route's "bad" goes to the log and error file but not to the output in gui mode.
      EXPECT_EQ(seen.out, "one\ntwo\n");
      // A prefix test: an empty file passes, but extra or different text fails.
      EXPECT_EQ(whole_completion.compare(0, seen.completion.size(), seen.completion), 0) << seen.completion;
      EXPECT_EQ(whole_log.compare(0, seen.log.size(), seen.log), 0) << seen.log;
      if (code == 0) {
        succeeded = true;
        EXPECT_EQ(seen.completion, whole_completion);
        EXPECT_EQ(seen.log, whole_log);
        // The alarm's text has replaced "bad".
        EXPECT_EQ(seen.error_file, "two\n");
        EXPECT_EQ(seen.err, "");
        continue;
      }
      EXPECT_EQ(code, kTF_exit_status_failed);
      const std::string reason = std::string(" could not be written: ") + std::strerror(k.error) + "\n";
      // The nth call may fall on any of the three status files, so each name is accepted, but the
      // reason must match the injected errno.
      EXPECT_TRUE(seen.err == "tool: status file " + cap.dir.file("comp.tmp") + reason ||
                  seen.err == "tool: status file " + cap.dir.file("out.tmp") + reason ||
                  seen.err == "tool: status file " + cap.dir.file("err.tmp") + reason)
          << seen.err;
    }
    EXPECT_TRUE(succeeded);
  }
}

}  // namespace
