// Start-up and termination: message files, products, project, the single-schema
// refusal, the table-name map, exit functions, display mode and signals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/signals.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "report/tav_xmsg.h"
#include "tests/environment/env_fixture.h"

namespace {

using envtest::EnvTest;

// Runs start-up and termination inside the test process through TAVinit and TAVterminate, and ends
// by signal in a child process. InitTest prepares a product file, a project directory and a second
// message file; define() selects a project, init() starts up, and terminate_output() ends the run
// while capturing standard error. The environment under test is global to the process, so a test
// that wants a fresh start-up after a successful one has to terminate first, and TearDown does so
// for the rest. Who owns a message file shows in what XMSGrelease answers after termination.
class InitTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    // No prefix follows the number 100, so this product is listed without any DIR or BIN variable
    // being set for it.
    prd = use_products("tav " + dir.path + " \"TAV\" 2.0 100\n");
    project = dir.file("proj");
    ASSERT_TRUE(platform::make_directory(project));
    // TAVinit takes files of its own, so the fixture's file stays open throughout.
    own_msg = envtest::write_message_file(dir, "own.msg");
  }
  void TearDown() override {
    // Termination writes the pending lines to standard error, so a test's leftovers are dropped
    // first.
    TAVmsg_clear();
    TAVterminate(0);  // leaves the environment uninitialised for the next test
    // Undoes the choice of kTavSingleSchemaProduct, under which a single-schema project would no
    // longer be refused.
    TAVset_app_product(1);
    EnvTest::TearDown();
  }
  // The project file proj.prj lies beside the directory proj, and ACTIVEPROJECT holds the path
  // without the suffix. A second call overwrites the file, so the next start-up that reads the
  // project sees the new content.
  void define(const std::string& content) {
    dir.write(std::string("proj") + envtest::kProjectSuffix, content);
    env.set("ACTIVEPROJECT", project);
  }
  // An empty list stands for own_msg, so this helper cannot pass TAVinit an empty list. The
  // returned value and the status written through the pointer have to agree on each call.
  std::uint32_t init(std::vector<std::string> files = {}) {
    if (files.empty()) files = {own_msg};
    std::uint32_t st = 0;
    std::uint32_t r = TAVinit(files, &st);
    EXPECT_EQ(r, st);
    return r;
  }
  // The captured text is the return value, so the code TAVterminate gives back travels through
  // result. Only one capture of standard error can be active at a time, so a caller must not hold
  // one of its own.
  std::string terminate_output(std::int32_t code, std::int32_t* result) {
    testing::internal::CaptureStderr();
    *result = TAVterminate(code);
    return testing::internal::GetCapturedStderr();
  }

  std::string prd, project, own_msg;
};

TEST_F(InitTest, SecondInitDoesNothing) {
  ASSERT_EQ(init(), TAV_SUCCESS);
  // Were the files opened again, this missing one would fail.
  EXPECT_EQ(init({dir.file("missing.msg")}), TAV_SUCCESS);
  std::int32_t r = 1;
  terminate_output(0, &r);
  // The file was opened by TAVinit and released by TAVterminate.
  EXPECT_NE(XMSGrelease(own_msg.c_str()), XMSG_RELEASED);
}

// Ownership follows whoever opened the file. TAVinit accepts a file that is already open but
// leaves it out of those it releases, so the release by the test must still succeed after
// termination.
TEST_F(InitTest, FileAlreadyOpenIsNotReleased) {
  ASSERT_EQ(XMSGinitialise(own_msg.c_str(), 5), XMSG_INIT_OPENED);
  ASSERT_EQ(init({own_msg}), TAV_SUCCESS);  // the service answers 11
  std::int32_t r = 1;
  terminate_output(0, &r);
  EXPECT_EQ(XMSGrelease(own_msg.c_str()), XMSG_RELEASED);  // still open: ours to release
}

// The list is worked through in order, so own.msg is open by the time the missing file fails. On
// the retry it is found open already, which in the test above means that somebody else owns it;
// the record made by the failed attempt has to survive for termination to release it.
TEST_F(InitTest, MessageFileThatCannotBeOpened) {
  const std::string missing = dir.file("missing.msg");
  EXPECT_EQ(init({own_msg, missing}), TAV_MSGFILE_INIT_FAILED);
  EXPECT_TRUE(pending_contains(missing));
  TAVmsg_clear();
  // Not initialised: the next call starts over. own.msg, opened by the first
  // attempt, is still released at termination.
  EXPECT_EQ(init({own_msg}), TAV_SUCCESS);
  std::int32_t r = 1;
  terminate_output(0, &r);
  EXPECT_NE(XMSGrelease(own_msg.c_str()), XMSG_RELEASED);
}

TEST_F(InitTest, WithoutAnyMessageTextTheFixedTextsStandAlone) {
  // With the fixture's file gone and the only other file missing, no message text can be found at
  // all.
  XMSGrelease(msg_file.c_str());
  const std::string missing = dir.file("missing.msg");
  EXPECT_EQ(init({missing}), TAV_MSGFILE_INIT_FAILED);
  std::int32_t r = 1;
  // Neither the failed look-up of the complaint nor the signal names built at
  // termination may bury it under lines of their own.
  EXPECT_EQ(terminate_output(0, &r), "Error initializing message file '" + missing + "'\n");
  EXPECT_EQ(r, 0);
  // Opened again so that the fixture's tear-down meets the state its set-up left.
  ASSERT_EQ(XMSGinitialise(msg_file.c_str(), 5), XMSG_INIT_OPENED);
}

TEST_F(InitTest, ProductsOnlyWithoutAProject) {
  env.set("TAVPRJFILE", "");
  env.set("ACTIVEPROJECT", "");
  ASSERT_EQ(init(), TAV_SUCCESS);
  EXPECT_EQ(TAVtable_map_count(), 0);
  // A name without an entry comes back unchanged, so callers can use the result without asking
  // whether a map exists.
  EXPECT_STREQ(TAVtable_map_lookup("feature"), "feature");
}

// For a missing file TAVget_all_prds itself answers TAV_FILE_OPEN_FAILED; start-up reports a
// status of its own instead.
TEST_F(InitTest, ProductFileMissing) {
  env.set("TAVPRD", dir.file("missing.prd"));
  EXPECT_EQ(init(), TAV_PRODUCTS_NOT_LOADED);
  EXPECT_TRUE(pending_contains("TAV_PRODUCTS_NOT_LOADED"));
}

// SCHEMA and ADMIN naming the same schema is what gets a project refused. Three start-ups follow:
// same/same is refused, same/other succeeds, and same/same succeeds once the application product
// is the permitted one.
TEST_F(InitTest, SingleSchemaProjectIsRefusedAndRetried) {
  define("SCHEMA: same\nADMIN: same\n");
  EXPECT_EQ(init(), TAV_SINGLE_SCHEMA_PROJECT);
  EXPECT_TRUE(pending_contains("TAV_SINGLE_SCHEMA_PROJECT"));
  // Not initialised: a second call reads the project again.
  define("SCHEMA: same\nADMIN: other\n");
  EXPECT_EQ(init(), TAV_SUCCESS);
  std::int32_t r = 1;
  terminate_output(0, &r);
  // The files of the refused attempt were released with the rest.
  EXPECT_NE(XMSGrelease(own_msg.c_str()), XMSG_RELEASED);
  // The product the arrangement was made for may use it.
  define("SCHEMA: same\nADMIN: same\n");
  // Has to precede init(), which judges the project by the product in force at that moment.
  TAVset_app_product(kTavSingleSchemaProduct);
  EXPECT_EQ(init(), TAV_SUCCESS);
}

TEST_F(InitTest, ProjectFailuresMapToInitStatuses) {
  struct Case {
    const char* content;
    std::uint32_t status;
    // Tells the two failures apart: a project that was read but names no schema still gets its
    // table map, while one that failed to load gets none.
    bool map_read;
  };
  const Case cases[] = {
      {"ADMIN: a\n", TAV_NO_PROJECT_SCHEMA, true},
      {"SCHEMA: 123456789012345678901234567890123\n", TAV_PROJECT_NOT_LOADED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    define(c.content);
    // The map file is there in both cases, so a count of 0 means it was not read, not that it was
    // absent.
    dir.write("proj" + std::string(1, platform::kPathSeparator) + envtest::kMapFileName, "feature:f2\n");
    EXPECT_EQ(init(), c.status);
    EXPECT_EQ(TAVtable_map_count(), c.map_read ? 1 : 0);
    // Initialised all the same: the callers stop on the status.
    EXPECT_EQ(init(), TAV_SUCCESS);
    std::int32_t r = 1;
    terminate_output(0, &r);
    TAVmsg_clear();
  }
}

TEST_F(InitTest, TableNameMapFromTheProjectDirectory) {
  define("SCHEMA: s\nADMIN: a\n");
  // Blanks at the ends of a line are dropped, those next to the colon are kept: "  category : cat
  // x  " gives the name "category " and the value " cat x". The first colon splits the line and a
  // line without one is skipped, so these four lines give three pairs.
  dir.write("proj" + std::string(1, platform::kPathSeparator) + envtest::kMapFileName,
            "feature:wrk_feature\n  category : cat x  \nno colon here\nview:a:b\n");
  ASSERT_EQ(init(), TAV_SUCCESS);
  ASSERT_EQ(TAVtable_map_count(), 3);
  EXPECT_STREQ(TAVtable_map_lookup("feature"), "wrk_feature");
  EXPECT_STREQ(TAVtable_map_lookup("category "), " cat x");
  EXPECT_STREQ(TAVtable_map_lookup("category"), "category");  // exact match only
  EXPECT_STREQ(TAVtable_map_lookup("view"), "a:b");
  // Positions count from 0 in file order; with three pairs, 2 is the last and 3 is past the end.
  EXPECT_STREQ(TAVtable_map_name(2), "view");
  EXPECT_EQ(TAVtable_map_name(3), nullptr);
}

TEST_F(InitTest, TableNameMapLines) {
  const std::string n32(32, 'n');
  struct Case {
    const char* name;
    std::string content;
    std::uint32_t status;
    // Pairs that must be found. The count is compared only when exactly one is listed, which lets
    // the long case name just its first and last pair.
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const Case cases[] = {
      {"value with colons", "a:b:c\n", TAV_SUCCESS, {{"a", "b:c"}}},
      {"white space around the colon", "\t x : y \r\n", TAV_SUCCESS, {{"x ", " y"}}},
      {"empty name and value", ":\n", TAV_SUCCESS, {{"", ""}}},
      {"no colon", "plain\n\n", TAV_SUCCESS, {}},
      {"32-byte name and value", n32 + ":" + n32 + "\n", TAV_SUCCESS, {{n32, n32}}},
      {"33-byte name", n32 + "x:v\nok:fine\n", TAV_MAP_NOT_READ, {}},
      {"33-byte value", "ok:fine\nk:" + n32 + "x\n", TAV_MAP_NOT_READ, {}},
      {"many pairs", [] {
         std::string s;
         // Gives 120 lines, from t0:v0 to t119:v119.
         for (int i = 0; i < 120; ++i) {
           const std::string n = std::to_string(i);
           s.append("t").append(n).append(":v").append(n).append("\n");
         }
         return s;
       }(),
       TAV_SUCCESS, {{"t0", "v0"}, {"t119", "v119"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("map.txt", c.content);
    std::uint32_t st = 0;
    // Each read replaces the table of the case before, which is why a case with one pair can
    // expect a count of exactly 1.
    EXPECT_EQ(TAVread_table_map(path.c_str(), &st), c.status);
    // One refused line discards the whole table, including the good pair "ok:fine", whether that
    // stands before or after it.
    if (c.status != TAV_SUCCESS) {
      EXPECT_EQ(TAVtable_map_count(), 0);
    }
    for (const auto& [name, value] : c.pairs) EXPECT_EQ(TAVtable_map_lookup(name.c_str()), value);
    if (c.pairs.size() == 1) {
      EXPECT_EQ(TAVtable_map_count(), 1);
    }
    TAVmsg_clear();
  }
  std::uint32_t st = 0;
  EXPECT_EQ(TAVread_table_map(dir.file("none.txt").c_str(), &st), TAV_FILE_OPEN_FAILED);
}

TEST_F(InitTest, TableNameMapNameGivenTwiceTakesItsLastLine) {
  const std::string path = dir.write("map.txt", "feature:first_feature\ncategory:cat\nfeature:last_feature\n");
  std::uint32_t st = 0;
  ASSERT_EQ(TAVread_table_map(path.c_str(), &st), TAV_SUCCESS);
  // Both lines for "feature" are stored and counted; it is the look-up that prefers the later one.
  EXPECT_EQ(TAVtable_map_count(), 3);
  EXPECT_STREQ(TAVtable_map_lookup("feature"), "last_feature");
  EXPECT_STREQ(TAVtable_map_lookup("category"), "cat");
}

// Only the first case ends a run that init() started. The other two find it already ended and
// still get their code back. The code -3 is announced in a line, while 0 and a TAV status are
// returned silently.
TEST_F(InitTest, TerminateCodes) {
  ASSERT_EQ(init(), TAV_SUCCESS);
  struct Case {
    std::int32_t code;
    const char* err;
  };
  const Case cases[] = {
      {0, ""},
      {-3, "Ended with code -3.\n"},
      {static_cast<std::int32_t>(TAV_PROJECT_NOT_LOADED), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::int32_t r = 0;
    EXPECT_EQ(terminate_output(c.code, &r), c.err);
    EXPECT_EQ(r, c.code);
  }
}

// Exit functions take no arguments and return nothing, so they leave their trace in a global,
// which the test clears before use.
std::vector<int> g_calls;
void exit_one() { g_calls.push_back(1); }
void exit_two() { g_calls.push_back(2); }
void exit_three() { g_calls.push_back(3); }

TEST_F(InitTest, ExitFunctionsRunLastFirstAndOnce) {
  ASSERT_EQ(init(), TAV_SUCCESS);
  g_calls.clear();
  std::uint32_t st = 0;
  EXPECT_EQ(TAVadd_exit_func(exit_one, &st), TAV_SUCCESS);
  EXPECT_EQ(TAVadd_exit_func(exit_two, &st), TAV_SUCCESS);
  // The repeated function keeps its first place. Had it moved to the end, the order at termination
  // would be 3, 1, 2 instead of 3, 2, 1.
  EXPECT_EQ(TAVadd_exit_func(exit_one, &st), TAV_SUCCESS);  // already there
  EXPECT_EQ(TAVadd_exit_func(exit_three, &st), TAV_SUCCESS);
  std::int32_t r = 1;
  terminate_output(0, &r);
  EXPECT_EQ(g_calls, (std::vector<int>{3, 2, 1}));
  terminate_output(0, &r);  // the list was emptied
  EXPECT_EQ(g_calls.size(), 3u);
}

TEST_F(InitTest, PendingMessagesAreWrittenAtTermination) {
  ASSERT_EQ(init(), TAV_SUCCESS);
  TAVmsg_push("first pending");
  TAVmsg_push("second pending");
  std::int32_t r = 1;
  // The newest line comes first, and the exact comparison shows that an ending with code 0 adds no
  // line of its own.
  EXPECT_EQ(terminate_output(0, &r), "second pending\nfirst pending\n");
}

// The accepted modes tried here are 1 and 2. A refused value is reported by the return value, the
// status and a pending message alike.
TEST_F(InitTest, DisplayMode) {
  int mode = 0;
  std::uint32_t st = 0;
  ASSERT_EQ(TAVget_msg_disp(&mode, &st), TAV_SUCCESS);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(TAVset_msg_disp(2, &st), TAV_SUCCESS);
  ASSERT_EQ(TAVget_msg_disp(&mode, &st), TAV_SUCCESS);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(TAVset_msg_disp(3, &st), TAV_MSG_DISP_SET_FAILED);
  EXPECT_EQ(st, TAV_MSG_DISP_SET_FAILED);
  EXPECT_EQ(TAVget_msg_disp(nullptr, &st), TAV_MSG_DISP_GET_FAILED);
  // Puts back the mode found at the start.
  EXPECT_EQ(TAVset_msg_disp(1, &st), TAV_SUCCESS);
  EXPECT_TRUE(pending_contains("TAV_MSG_DISP_SET_FAILED"));
}

TEST_F(InitTest, SignalNames) {
  const platform::SignalNumbers& n = platform::signal_numbers();
  EXPECT_EQ(TAVsignal_name(n.interrupt), "Interrupt");
  EXPECT_EQ(TAVsignal_name(n.terminate), "Termination request");
  EXPECT_EQ(TAVsignal_name(0), "(unknown signal)");
  EXPECT_EQ(TAVsignal_name(23), "(unknown signal)");
  // The check for 0 messages further down has to start from an empty list.
  TAVmsg_clear();
  // Without the texts: the fixed names.
  XMSGrelease(msg_file.c_str());
  EXPECT_EQ(TAVsignal_name(n.interrupt), "SIGINT");
  EXPECT_EQ(TAVsignal_name(n.segv), "SIGSEGV");
  EXPECT_EQ(TAVsignal_name(0), " (Unknown) ");
  EXPECT_EQ(TAVmsg_count(), 0) << "a fixed name stands in without a message";
  // A number of 0 marks a signal the platform does not have; asking for its name would give the
  // unknown text.
  if (n.hangup != 0) {
    EXPECT_EQ(TAVsignal_name(n.hangup), "SIGHUP");
  }
  if (n.brk != 0) {
    EXPECT_EQ(TAVsignal_name(n.brk), "SIGBREAK");
  }
  TAVmsg_clear();
  ASSERT_EQ(XMSGinitialise(msg_file.c_str(), 5), XMSG_INIT_OPENED);
}

// Ending for a signal ends the whole process, hence the child, which does its own start-up from
// the two files written here.
TEST(SignalTermination, ChildEndsWithTheSignalNumberAfterItsExitFunctions) {
  tavtest::TempDir dir;
  const std::string msg = envtest::write_message_file(dir);
  const std::string prd = dir.write("tav.prd", "tav " + dir.path + " \"TAV\" 2.0 100\n");
  const platform::SignalNumbers& n = platform::signal_numbers();
  struct Case {
    const char* which;
    int number;
    const char* name;
  };
  const Case cases[] = {{"int", n.interrupt, "Interrupt"}, {"term", n.terminate, "Termination request"},
                        {"hup", n.hangup, "SIGHUP"}};
  for (const Case& c : cases) {
    if (c.number == 0) continue;
    SCOPED_TRACE(c.which);
    platform::ProcessResult r = tavtest::run(
        "env_signal_child", {msg, prd, c.which},
        {{"TAVPRJFILE", std::nullopt}, {"ACTIVEPROJECT", std::nullopt}, {"TAVTMP", std::nullopt}});
    ASSERT_TRUE(r.started);
    // The child leaves by an ordinary exit with the signal's number as its code, 2 for an
    // interrupt, and is not killed by the signal itself.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.number);
    // "recorded" shows that the first signal was merely noted. The exit functions then run last
    // first, and "still running" must not appear.
    EXPECT_EQ(r.out, "recorded\nsecond function\nschema closed\n");
    EXPECT_NE(r.err.find(std::string("Ended by signal ") + c.name + "."), std::string::npos) << r.err;

    // A second signal before the run noticed the first ends the process at
    // once, with the signal's number and nothing else run.
    r = tavtest::run("env_signal_child", {msg, prd, c.which, "twice"},
                     {{"TAVPRJFILE", std::nullopt}, {"ACTIVEPROJECT", std::nullopt}, {"TAVTMP", std::nullopt}});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.number);
    EXPECT_EQ(r.out, "recorded\n");
  }
}

}  // namespace
