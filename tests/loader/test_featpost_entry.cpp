// featpost's command line and job checks, run as a real program.
#include <gtest/gtest.h>

#include <algorithm>

#include "loader/bl_paths.h"
#include "loader/bl_setup.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "toolframe/tf_schema.h"

namespace {

using platform::EnvChange;
using tavtest::run;
using tavtest::TempDir;

// The usage text, byte for byte (blanks at line ends included).
const std::string kUsage =
    "usage: featpost -d <dgn filename> -f <feature table filename>\n"
    "               -a <attribute filename> -s <seed dgn filename> \n"
    "               -p <schema[.password]> -l <TAV project directory> \n"
    "               -g <TESSERA directory)\n"
    "       featpost <setup filename>  \n"
    " \n"
    "  The setup file contains the following information:\n"
    "      1. design file name\n"
    "      2. feature table filename \n"
    "      3. attribute filename without extension\n"
    "      4. seed filename to be used\n"
    "      5. schema[.password if required]\n"
    "      6. TAV project directory (includes project name)\n"
    "      7. TESSERA directory\n";

// Neither GUI mode nor a status-file directory unless a test asks for them.
const std::vector<EnvChange> kConsole = {
    {"CALLEDBYGUI", std::nullopt}, {"TESSBULK_TEMP_DIR", std::nullopt}, {"temp", std::nullopt}};


TEST(FeatpostEntry, UsageAndArgumentCount) {
  auto h = run("featpost", {"-h"}, kConsole);
  EXPECT_EQ(h.exit_code, 1);
  EXPECT_EQ(h.out, kUsage);

  auto none = run("featpost", {}, kConsole);
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.out, "featpost: improper arguments\n\n" + kUsage);
}

TEST(FeatpostEntry, LostConsoleOutputIsReported) {
  auto r = tavtest::run_to_full_disk("featpost", {"-h"}, kConsole);
  if (!r.started) GTEST_SKIP() << "no full-disk device on this platform";
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("featpost: cannot write standard output"), std::string::npos) << r.err;
}

// A project's input files in a scratch directory, and a setup file naming them.
struct Job {
  TempDir dir;
  std::string design, table, attr, seed;
  Job() {
    design = dir.write("in.dgn", "x");
    table = dir.write("feat.tbl", "x");
    dir.write("attr.att", "x");
    dir.write("attr.ptr", "x");
    attr = dir.file("attr");
    seed = dir.write("seed.dgn", "x");
  }
  std::string setup(const std::string& d, const std::string& f, const std::string& a,
                    const std::string& s) const {
    return dir.write("job.txt", d + "\n" + f + "\n" + a + "\n" + s + "\nproj.pw\nprojdir\ntessera\n");
  }
  std::string setup() const { return setup(design, table, attr, seed); }
};

TEST(FeatpostEntry, SetupFileThatCannotBeOpened) {
  TempDir dir;
  std::string missing = dir.file("nosuch.txt");
  auto r = run("featpost", {missing}, kConsole);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, " ERROR: error opening '" + missing + "' for read\n");
}

TEST(FeatpostEntry, EachMissingInputEndsWithItsCode) {
  Job job;
  const std::string gone = job.dir.file("gone");
  struct Case {
    std::string d, f, a, s;
    int code;
    std::string message;
  } cases[] = {
      {gone, job.table, job.attr, job.seed, 30, " ERROR: design file '" + gone + "' does not exist\n"},
      {job.design, gone + ".tbl", job.attr, job.seed, 4,
       " ERROR: feature table '" + gone + ".tbl' does not exist\n"},
      {job.design, job.table, gone, job.seed, 31,
       " ERROR: attribute file '" + gone + ".att' does not exist\n"},
      {job.design, job.table, job.attr, gone, 33,
       " ERROR: seed design file '" + gone + "' does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = run("featpost", {job.setup(c.d, c.f, c.a, c.s)}, kConsole);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.message);
  }
}

TEST(FeatpostEntry, PointerFileCheckedAfterAttributeFile) {
  Job job;
  job.dir.write("only.att", "x");
  auto r = run("featpost", {job.setup(job.design, job.table, job.dir.file("only"), job.seed)}, kConsole);
  EXPECT_EQ(r.exit_code, 32);
  EXPECT_EQ(r.out, " ERROR: pointer file '" + job.dir.file("only.ptr") + "' does not exist\n");
}

TEST(FeatpostEntry, MissingTokensLeaveEmptyNames) {
  Job job;
  auto setup = job.dir.write("short.txt", job.design + "\n");
  auto r = run("featpost", {setup}, kConsole);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, " ERROR: the setup file '" + setup +
                       "' holds 1 of its 7 values: values 2 to 7 (lines 2 to 7), from the feature table filename on, "
                       "are missing\n ERROR: feature table '.tbl' does not exist\n");
}

TEST(FeatpostEntry, FeatureTableCompletion) {
  EXPECT_EQ(BL_complete_feature_table("roads"), "roads.tbl");
  EXPECT_EQ(BL_complete_feature_table("roads.old"), "roads.old");
  // A "." anywhere, even only in a directory part, suppresses the completion.
  EXPECT_EQ(BL_complete_feature_table("v1.2/roads"), "v1.2/roads");
  EXPECT_EQ(BL_complete_feature_table(""), ".tbl");

  Job job;
  std::string bare = job.dir.file("feat");  // feat.tbl exists
  auto r = run("featpost", {job.setup(job.design, bare, job.attr, job.seed)}, kConsole);
  EXPECT_EQ(r.out.find("feature table"), std::string::npos) << r.out;

  platform::make_directory(job.dir.file("v1.2"));
  std::string dotted_dir = job.dir.file("v1.2") + platform::kPathSeparator + "feat";
  job.dir.write(std::string("v1.2") + platform::kPathSeparator + "feat.tbl", "x");
  r = run("featpost", {job.setup(job.design, dotted_dir, job.attr, job.seed)}, kConsole);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, " ERROR: feature table '" + dotted_dir + "' does not exist\n");
}

TEST(FeatpostEntry, AttributeBaseRules) {
  Job job;
  // An extension is cut before ".att" and ".ptr" are added.
  auto r = run("featpost", {job.setup(job.design, job.table, job.attr + ".xyz", job.seed)}, kConsole);
  EXPECT_EQ(r.out.find("attribute file"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pointer file"), std::string::npos) << r.out;
  // "0", or anything beginning with the digit 0, checks no attribute file here.
  for (const char* base : {"0", "0abc"}) {
    r = run("featpost", {job.setup(job.design, job.table, base, job.seed)}, kConsole);
    EXPECT_EQ(r.out.find("attribute file"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR: seed"), std::string::npos) << r.out;
  }
  EXPECT_EQ(BL_cut_attribute_base("dir/attr.ext"), "dir/attr");
  EXPECT_EQ(BL_cut_attribute_base("attr"), "attr");
  EXPECT_EQ(BL_cut_attribute_base("./sheets/sheet_001"), "./sheets/sheet_001");
  EXPECT_EQ(BL_cut_attribute_base("maps.v2\\sheet_001.att"), "maps.v2\\sheet_001");
  EXPECT_TRUE(BL_no_attribute_file("0abc"));
  EXPECT_FALSE(BL_no_attribute_file("a0"));
  EXPECT_FALSE(BL_no_attribute_file(""));
}

// With the job checked, a TESSERA directory without the message files stops
// the initialisation of TAV.
TEST(FeatpostEntry, ChecksPassedThenTavCannotStart) {
  Job job;
  auto r = run("featpost", {job.setup()}, kConsole, job.dir.path);
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_NE(r.out.find("\n ERROR: error from TAVinit, sts= 8c8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n Please keyin  tav -u -p <project_path>\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Operation completed"), std::string::npos);
}

// Option values with bytes beyond ASCII pass the scanner whole (whatever
// the locale), and an unknown option is named while the options after it are
// still read: here the run gets as far as the missing project.
TEST(FeatpostEntry, NonAsciiValuesAndUnknownOptionsInTheOptionForm) {
  if (platform::kIsWindows) GTEST_SKIP() << "file names are bytes on POSIX only";
  Job job;
  const std::string design = job.dir.write("caf\xC3\xA9 \xE9t\xE9.dgn", "x");
  const std::string seed = job.dir.write("s\xC3\xA9\x65\x64.dgn", "x");
  auto r = run("featpost", {"-d", design, "-x", "-f", job.table, "-s" + seed}, kConsole);
  EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
  EXPECT_EQ(r.out, " ERROR: TAV project name must be provided\n");
  EXPECT_NE(r.err.find("Unknown option -x"), std::string::npos) << r.err;
}

// A setup file that begins with a UTF-8 byte order mark: the mark is no
// part of the design file's name.
TEST(FeatpostEntry, SetupFileWithAByteOrderMark) {
  Job job;
  const std::string setup = job.dir.write("bom.txt", "\xEF\xBB\xBF" + job.design + "\n" + job.table + "\n" + job.attr +
                                                         "\n" + job.seed + "\nproj\nprojdir\ntessera\n");
  auto r = run("featpost", {setup}, kConsole);
  EXPECT_EQ(r.out.find("design file"), std::string::npos) << r.out;
  EXPECT_NE(r.exit_code, 30) << r.out;  // past the job checks, to the start of TAV
}

// The output files' prefix: the first five bytes of the input's name, never
// half a character.
TEST(FeatpostEntry, OutputPrefixNeverSplitsACharacter) {
  struct Case {
    const char* input;
    const char* prefix;
  } cases[] = {{"roads.dgn", "roads"},
               {"dir/abcdefgh.dgn", "abcde"},
               {"abc", "abc"},
               {"ab\xC3\xA9\xC3\xA9x.dgn", "ab\xC3\xA9"},      // the second é would be cut
               {"abcd\xE2\x82\xAC.dgn", "abcd"},                // so would the euro sign
               {"\xC3\xA9\xC3\xA9\xC3\xA9.dgn", "\xC3\xA9\xC3\xA9"},
               {"v1.2/x.y.dgn", "x.y"}};
  for (const Case& c : cases) {
    // Windows file names are text of the ANSI code page, in which every byte
    // is a whole character: there only the ASCII names say anything.
    const std::string input = c.input;
    const bool ascii = std::all_of(input.begin(), input.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (platform::kIsWindows && !ascii) continue;
    EXPECT_EQ(BL_dgn_prefix(c.input), c.prefix) << c.input;
  }
}

TEST(FeatpostEntry, OptionFormNotYetAccepted) {
  auto r = run("featpost", {"-d", "x.dgn"}, kConsole);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("ERROR"), std::string::npos);
}

// GUI mode: the status files, wherever the environment puts them.
TEST(FeatpostEntry, GuiStatusFilesFollowTheEnvironment) {
  Job job;
  TempDir bulk, tmp, cwd;
  const std::string gone = job.dir.file("gone.dgn");
  const std::string setup = job.setup(gone, job.table, job.attr, job.seed);
  const std::string message = " ERROR: design file '" + gone + "' does not exist\n";
  struct Case {
    std::vector<EnvChange> env;
    std::string where;
  } cases[] = {
      {{{"CALLEDBYGUI", ""}, {"TESSBULK_TEMP_DIR", bulk.path}, {"temp", tmp.path}}, bulk.path},
      {{{"CALLEDBYGUI", "anything"}, {"TESSBULK_TEMP_DIR", std::nullopt}, {"temp", tmp.path}}, tmp.path},
      {{{"CALLEDBYGUI", "1"}, {"TESSBULK_TEMP_DIR", std::nullopt}, {"temp", std::nullopt}}, cwd.path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto r = run("featpost", {setup}, c.env, cwd.path);
    EXPECT_EQ(r.exit_code, 30);
    EXPECT_EQ(r.out, message);  // the fatal route ends on standard output
    EXPECT_EQ(tavtest::slurp(platform::join_path(c.where, "bulkerr.tmp")), message);
    EXPECT_EQ(tavtest::slurp(platform::join_path(c.where, "bulkout.tmp")), message);
    EXPECT_FALSE(platform::file_exists(platform::join_path(c.where, "bulkcomp.tmp")));
    platform::remove_tree(platform::join_path(c.where, "bulkerr.tmp"));
    platform::remove_tree(platform::join_path(c.where, "bulkout.tmp"));
  }
}

TEST(FeatpostEntry, GuiFatalMessageGoesToTheStatusFiles) {
  Job job;
  TempDir bulk;
  auto r = run("featpost", {job.setup()}, {{"CALLEDBYGUI", "1"}, {"TESSBULK_TEMP_DIR", bulk.path}}, job.dir.path);
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(tavtest::slurp(bulk.file("bulkerr.tmp")),
            std::string("\n Please keyin  tav -u -p <project_path>\n") + kTF_tav_init_hint);
  auto log = tavtest::slurp(bulk.file("bulkout.tmp"));
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("\n Please keyin  tav -u -p <project_path>\n"), std::string::npos);
  // The completion file tells where the run stopped.
  EXPECT_EQ(tavtest::slurp(bulk.file("bulkcomp.tmp")), "Initializing TAV...\n0\n");
}

}  // namespace
