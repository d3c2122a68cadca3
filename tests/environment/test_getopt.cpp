// The option scanner: clusters, attached and separate option arguments, the
// ends of the options, complaints, and multibyte option arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment/tav_getopt.h"
#include "report/tav_msg.h"
#include "report/tav_xmsg.h"
#include "tests/environment/env_fixture.h"

namespace {

using envtest::EnvTest;

class GetoptTest : public EnvTest {};

constexpr const char* kLoaderOptions = "d:f:a:s:p:l:g:";

struct Step {
  int result;
  const char* optarg;  // expected option argument text; null: none expected
};

struct ScanCase {
  const char* name;
  std::vector<std::string> args;  // without the program name
  const char* options;
  std::vector<Step> steps;  // the scan ends with -1 after these
  int final_index;
  const char* err;  // everything written to standard error
};

const ScanCase kScans[] = {
    {"separate argument", {"-d", "file", "rest"}, kLoaderOptions, {{'d', "file"}}, 3, ""},
    {"attached argument", {"-dfile", "rest"}, kLoaderOptions, {{'d', "file"}}, 2, ""},
    {"cluster", {"-xy", "-d", "f"}, "d:f:a:s:p:l:g:xy", {{'x', nullptr}, {'y', nullptr}, {'d', "f"}}, 4, ""},
    {"cluster ending in an option with argument", {"-xdfile"}, "d:x", {{'x', nullptr}, {'d', "file"}}, 2, ""},
    {"double dash ends and is consumed", {"-x", "--", "-d", "f"}, "d:x", {{'x', nullptr}}, 3, ""},
    {"lone dash ends and stays", {"-x", "-", "-d"}, "d:x", {{'x', nullptr}}, 2, ""},
    {"first operand ends the options", {"file", "-d", "x"}, kLoaderOptions, {}, 1, ""},
    {"no arguments", {}, kLoaderOptions, {}, 1, ""},
    {"undeclared option", {"-z", "-d", "f"}, kLoaderOptions, {{'?', nullptr}, {'d', "f"}}, 4,
     "illegal option -- z\n"},
    {"undeclared inside a cluster", {"-xzx"}, "x", {{'x', nullptr}, {'?', nullptr}, {'x', nullptr}}, 2,
     "illegal option -- z\n"},
    {"missing argument", {"-f", "a", "-d"}, kLoaderOptions, {{'f', "a"}, {'?', nullptr}}, 4,
     "option requires an argument -- d\n"},
    {"colon is not an option", {"-:"}, kLoaderOptions, {{'?', nullptr}}, 2, "illegal option -- :\n"},
};

TEST_F(GetoptTest, ScanTable) {
  for (const ScanCase& c : kScans) {
    SCOPED_TRACE(c.name);
    TAVgetopt_reset();
    std::vector<std::string> storage = {"featpost"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    testing::internal::CaptureStderr();
    for (const Step& step : c.steps) {
      int r = TAVgetopt(argc, argv.data(), c.options);
      EXPECT_EQ(r, step.result);
      if (step.optarg != nullptr) {
        ASSERT_NE(TAVoptarg, nullptr);
        EXPECT_STREQ(TAVoptarg, step.optarg);
      } else if (step.result == '?' && std::string(c.name) == "missing argument") {
        EXPECT_EQ(TAVoptarg, nullptr);
      }
    }
    EXPECT_EQ(TAVgetopt(argc, argv.data(), c.options), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TAVoptind, c.final_index);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(GetoptTest, OptionArgumentPointsIntoTheCallersString) {
  const std::string db = envtest::double_byte_char();
  std::string prog = "featpost";
  std::string attached = "-d" + db + "x" + db + ".dgn";
  std::string flag = "-f";
  std::string separate = db + "name";
  char* argv[] = {prog.data(), attached.data(), flag.data(), separate.data(), nullptr};

  EXPECT_EQ(TAVgetopt(4, argv, kLoaderOptions), 'd');
  EXPECT_EQ(TAVoptarg, attached.data() + 2);
  EXPECT_EQ(std::string(TAVoptarg), db + "x" + db + ".dgn");
  EXPECT_EQ(TAVgetopt(4, argv, kLoaderOptions), 'f');
  EXPECT_EQ(TAVoptarg, separate.data());
  EXPECT_EQ(TAVgetopt(4, argv, kLoaderOptions), -1);
  EXPECT_EQ(TAVoptind, 4);
}

TEST_F(GetoptTest, AttachedArgumentAfterAMultibyteClusterLetterIsRefused) {
  // A declared option letter of two bytes cannot be returned as one byte.
  const std::string db = envtest::double_byte_char();
  std::string prog = "p";
  std::string arg = "-" + db;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  const std::string options = "x" + db;
  EXPECT_EQ(TAVgetopt(2, argv, options.c_str()), -1);
  EXPECT_TRUE(pending_contains("TAV_OPTION_NOT_CONVERTED"));
}

// Without the scanner's message texts (a program's options are read before
// its message files are open) a built-in text names the option, and the
// options after it are still read.
TEST_F(GetoptTest, MissingComplaintTextIsSaidAndTheScanGoesOn) {
  XMSGrelease(msg_file.c_str());
  tavtest::TempDir other;
  const std::string bare = other.write("bare.msg", "0x8C88009 success\n| ok\n");
  ASSERT_EQ(XMSGinitialise(bare.c_str(), 5), XMSG_INIT_OPENED);
  std::string prog = "p", opt = "-z", d = "-d", value = "file", last = "-x";
  char* argv[] = {prog.data(), opt.data(), d.data(), value.data(), last.data(), nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(TAVgetopt(5, argv, "d:x:"), '?');
  EXPECT_EQ(TAVgetopt(5, argv, "d:x:"), 'd');
  EXPECT_STREQ(TAVoptarg, "file");
  EXPECT_EQ(TAVgetopt(5, argv, "d:x:"), '?');
  EXPECT_EQ(TAVgetopt(5, argv, "d:x:"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown option -z\nThe option -x needs an argument\n");
  EXPECT_EQ(XMSGrelease(bare.c_str()), XMSG_RELEASED);
  ASSERT_EQ(XMSGinitialise(msg_file.c_str(), 5), XMSG_INIT_OPENED);
}

// A value that is no text of the current code page comes back whole, at the
// right byte, and the options after it are read.
TEST_F(GetoptTest, ValuesOutsideTheCodePageComeBackWhole) {
  std::string prog = "p", d = "-d", value = "caf\xE9-\xC3\xA9\xFF.dgn", f = "-fx\xE9y.tbl";
  char* argv[] = {prog.data(), d.data(), value.data(), f.data(), nullptr};
  EXPECT_EQ(TAVgetopt(4, argv, "d:f:"), 'd');
  EXPECT_EQ(TAVoptarg, argv[2]);
  EXPECT_EQ(TAVgetopt(4, argv, "d:f:"), 'f');
  EXPECT_EQ(TAVoptarg, argv[3] + 2);
  EXPECT_EQ(TAVgetopt(4, argv, "d:f:"), -1);
  EXPECT_EQ(TAVmsg_count(), 0);
}

}  // namespace
