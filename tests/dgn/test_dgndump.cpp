// dgndump on small hand-built files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "tests/dgn/dgn_fixture.h"

using namespace dgntest;

namespace {

// The whole listing is compared as one string, so a change in field order, spacing or offsets
// fails here. The deleted element is still listed and counted, as one of the four elements and one
// of the two of type 3.
TEST(dgndump, ListsElementsLinkagesAndSummary) {
  tavtest::TempDir dir;
  Words chain = element(12, 2, feature_link(3, 40000, 12, 1));
  Words comp = element(4, 2);
  // Bit 0x80 of the first word is what the dump prints as complex=1; chain leaves it clear and
  // prints complex=0.
  comp[0] |= 0x80;
  cover(chain, {comp});
  Words gg = element(3, 5, join({db_link(321, 7), other_link(24162, 8)}), 5);
  gg[14] = 99;
  const std::string path = dir.write(
      "a.dgn", bytes(join({chain, comp, element(3, 1, {}, 0, true), gg, kEnd})));
  auto r = tavtest::run("dgndump", {path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // An element takes wtf + 2 words of two bytes. The first therefore ends at (30 + 2) * 2 = 64,
  // the next two add 40 bytes each to reach 104 and 144, and the last adds 64 to put the end
  // marker at 208.
  EXPECT_EQ(r.out,
            "#0 @0 type=12 level=2 deleted=0 complex=0 wtf=30 class=0 gg=0 ai=4\n"
            "    feature category=3 digcmd=12 ftype=1 record=40000 date=1996-05-12\n"
            "#1 @64 type=4 level=2 deleted=0 complex=1 wtf=18 class=0 gg=0 ai=4\n"
            "#2 @104 type=3 level=1 deleted=1 complex=0 wtf=18 class=0 gg=0 ai=4\n"
            "#3 @144 type=3 level=5 deleted=0 complex=0 wtf=30 class=5 gg=99 ai=4\n"
            "    database flag=0x8000 entity=321 mslink=458752 category=7\n"
            "    other header=0x1007 user=24162 words=8\n"
            "elements: 4 deleted: 1\n"
            "type 3: 2\n"
            "type 4: 1\n"
            "type 12: 1\n"
            "end marker: present at byte 208\n");
}

// The linkages the loader appends to what it loads -- a feature-row linkage
// (0x8000) and an attribute-row linkage (0x0000) -- are shown as what they are.
TEST(dgndump, ShowsTheLoadersOwnLinkages) {
  tavtest::TempDir dir;
  const Words feature_row = {0x8000, 12, 7, 0};
  const Words attribute_row = {0x0000, 5, 9, 1};
  const std::string path = dir.write("a.dgn", bytes(join({element(3, 1, join({feature_row, attribute_row})), kEnd})));
  auto r = tavtest::run("dgndump", {path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Words 2 and 3 of a row are joined, low word first, into mslink, and word 3 is printed again as
  // category. The second row gives 9 + 1 * 65536 = 65545 and category 1.
  EXPECT_NE(r.out.find("    database flag=0x8000 entity=12 mslink=7 category=0\n"
                       "    database flag=0x0000 entity=5 mslink=65545 category=1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("other header"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("cut-off"), std::string::npos) << r.out;
}

// Only the cut-off element makes the tool fail with exit code 1; a missing end marker and an
// overrun of the complex header are noted in the listing and still exit with 0.
TEST(dgndump, ReportsDamage) {
  tavtest::TempDir dir;
  Words line = element(3, 1, feature_link(1, -10));
  Words chain = element(12, 0);
  cover(chain, {element(4, 1)});
  struct Case {
    const char* name;
    std::string file;
    int exit_code;
    const char* out_tail;  // the end of standard output
    const char* err_part;  // found in standard error
  };
  // The line is 64 bytes long. Cutting it to 30 leaves no whole element to count, and in the last
  // case it follows a header that covers only a 40-byte component, so it overruns that extent.
  const Case cases[] = {
      {"no end marker", bytes(line), 0, "end marker: absent (the file ends at byte 64)\n", ""},
      {"cut-off element", bytes(line).substr(0, 30), 1, "elements: 0 deleted: 0\nend marker: absent\n",
       "the file ends inside the element at byte 0"},
      {"component past the header's extent", bytes(join({chain, line, kEnd})), 0,
       "    reaches past the extent of its complex header\n"
       "    feature category=1 digcmd=0 ftype=0 record=-10 date=1996-05-12\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tavtest::run("dgndump", {dir.write("d.dgn", c.file)});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.out.find(c.out_tail), std::string::npos) << r.out;
    // An empty err_part is found in any text, so those cases check only the exit code and standard
    // output.
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

TEST(dgndump, UnreadableFileIsOneLineAndFails) {
  tavtest::TempDir dir;
  auto r = tavtest::run("dgndump", {dir.file("absent.dgn")});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the system's reason after the colon open.
  EXPECT_EQ(r.err.rfind("dgndump: cannot open design file <" + dir.file("absent.dgn") + ">: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  auto usage = tavtest::run("dgndump", {});
  EXPECT_NE(usage.exit_code, 0);
}

TEST(dgndump, RefusesWhatIsNoDesignFileBeforeReadingIt) {
  tavtest::TempDir dir;
  const std::string zeros = dir.file("zeros.dgn");
  { std::ofstream make(zeros, std::ios::binary); }
  // resize_file needs an existing file, which the stream above created and closed. The added bytes
  // read as zeros: 64 MiB on Windows, 1 GiB elsewhere.
  std::filesystem::resize_file(zeros, platform::kIsWindows ? (64u << 20) : (1ull << 30));
  auto r = tavtest::run("dgndump", {zeros});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not a design file"), std::string::npos) << r.err;

  r = tavtest::run("dgndump", {dir.path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  if (!platform::kIsWindows) {
    // This device never reaches an end of file, so a tool that tried to load all of it first would
    // not return.
    r = tavtest::run("dgndump", {"/dev/zero"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
}

TEST(dgndump, HelpVersionAndAFullDisk) {
  tavtest::TempDir dir;
  const std::string path = dir.write("a.dgn", bytes(join({element(3, 1, {}), kEnd})));
  for (const char* flag : {"-h", "--help"}) {
    auto r = tavtest::run("dgndump", {flag});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("usage: dgndump FILE"), std::string::npos) << r.out;
  }
  EXPECT_EQ(tavtest::run("dgndump", {"--version"}).exit_code, 0);
  auto full = tavtest::run_to_full_disk("dgndump", {path});
  // When the helper could not start the run there is no result to judge, and this part is skipped.
  if (full.started) {
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_NE(full.err.find("cannot write standard output"), std::string::npos) << full.err;
  }
}

}  // namespace
