// The project's loads as the dgn directory records them: the prefix rule's
// pieces, the load record read back, and a directory of loads old and new.
#include <gtest/gtest.h>

#include "loader/bl_loads.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"

namespace {

// Checks how loads are told apart and read back from disk, on literal names and on small files in
// scratch directories. An output file is named by its load's prefix, a number and ".dgn", so the
// first two tests fix when two prefixes could produce one name and which files belong to a prefix.
// The others follow a load from its name to its record's text and back, then read a whole
// directory, where a load may have left an index, a record or neither of the two expected
// together.
TEST(Loads, PrefixesClashWhenTheirFileNamesCanMeet) {
  struct Case {
    const char *a, *b;
    bool clash;
  } cases[] = {
      {"sheet", "sheet", true},  {"sheet", "SHEET", true},  // the Windows file system ignores case
      {"rd", "rd1", true},       {"rd1", "rd", true},       // rd10.dgn is both
      {"rd", "rd10", true},      {"sheet", "sheea", false}, {"rd", "rda", false},
      {"rd", "r", false},        {"shee", "sheet", false},
  };
  for (const Case& c : cases) EXPECT_EQ(BL_prefixes_clash(c.a, c.b), c.clash) << c.a << " " << c.b;
}

// The rest after the prefix must be a plain number and ".dgn" in either case. A lone 0 counts as a
// number, so rd10.dgn belongs to "rd1" as its file 0, and by the same rule to "rd" as its file 10.
TEST(Loads, OutputFilesOfAPrefix) {
  struct Case {
    const char *file, *prefix;
    bool of;
  } cases[] = {
      {"sheet0.dgn", "sheet", true}, {"sheet12.DGN", "sheet", true}, {"sheet.dgn", "sheet", false},
      {"sheet01.dgn", "sheet", false},  // numbers are written without leading zeros
      {"sheeta1.dgn", "sheet", false},  {"sheet1.dgn.77.tmp", "sheet", false}, {"rd10.dgn", "rd1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(BL_is_output_of(c.file, c.prefix), c.of) << c.file << " " << c.prefix;
}

// The load name drops the directory and only the last extension, so "a.b.dgn" keeps its inner dot.
// The cut counts bytes, and a name shorter than the limit comes back unchanged.
TEST(Loads, NamesAndCuts) {
  EXPECT_EQ(BL_load_name("/data/sheets/parcels_north.dgn"), "parcels_north");
  EXPECT_EQ(BL_load_name("a.b.dgn"), "a.b");
  EXPECT_EQ(BL_cut_name("parcels_north", 5), "parce");
  EXPECT_EQ(BL_cut_name("rd", 5), "rd");
  // Never half a character: a UTF-8 name is cut before its "é"; on Windows a
  // name is text of the ANSI code page, where every byte is a character.
  EXPECT_EQ(BL_cut_name("caf\xC3\xA9s", 4), platform::kIsWindows ? "caf\xC3" : "caf");
}

// A record needs its head line, a usable prefix and a complete "end" line; without a commit entry
// it reads as a mere claim.
TEST(Loads, RecordsReadBackAndWhatIsNoRecord) {
  tavtest::TempDir dir;
  BL_load_record r;
  r.prefix = "sheea";
  r.input = "C:\\maps\\sheet_002.dgn";
  r.committed = true;
  r.size = 123456;
  r.checksum = "0123456789abcdef";
  const std::string path = dir.write("sheet_002.load", BL_load_record_text(r));
  // A fresh record, so that the values compared below can only come from the file.
  BL_load_record back;
  ASSERT_TRUE(BL_read_load_record(path, back));
  EXPECT_EQ(back.prefix, "sheea");
  EXPECT_EQ(back.input, r.input);
  EXPECT_TRUE(back.committed);
  EXPECT_EQ(back.size, 123456u);
  EXPECT_EQ(back.checksum, r.checksum);

  // The committed column matters only where read is true. The long size has 21 digits, more than
  // 64 bits can hold. The zeros are built with an explicit length, since a plain literal would end
  // at its first zero byte.
  struct Case {
    const char* what;
    std::string text;
    bool read, committed;
  } cases[] = {
      {"a claim", "featpost-load\t1\nprefix\tsheet\ninput\tx.dgn\nend\n", true, false},
      {"a later version's key", "featpost-load\t1\nprefix\tsheet\ncolour\tred\nend\n", true, false},
      {"cut before its end", "featpost-load\t1\nprefix\tsheet\n", false, false},
      {"a last line cut", "featpost-load\t1\nprefix\tsheet\nend", false, false},
      {"another head", "featpost-journal\t1\nend\n", false, false},
      {"no prefix", "featpost-load\t1\nend\n", false, false},
      {"a prefix with a path", "featpost-load\t1\nprefix\t../x\nend\n", false, false},
      {"a size that is no number", "featpost-load\t1\nprefix\ts\nsize\t12x\nend\n", false, false},
      {"a size too long", "featpost-load\t1\nprefix\ts\nsize\t123456789012345678901\nend\n", false, false},
      {"a checksum of another form", "featpost-load\t1\nprefix\ts\nchecksum\tXYZ\nend\n", false, false},
      {"a file of zeros", std::string(4096, '\0'), false, false},
      {"larger than any record", "featpost-load\t1\nprefix\ts\n" + std::string(70000, '#') + "\nend\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that no case sees fields left by the one before.
    BL_load_record got;
    EXPECT_EQ(BL_read_load_record(dir.write("case.load", c.text), got), c.read);
    if (c.read) {
      EXPECT_EQ(got.committed, c.committed);
    }
  }
}

// One load has only an index, the other only a record, and notes.txt must not count as a load.
TEST(Loads, ADirectoryOfLoadsOldAndNew) {
  tavtest::TempDir dir;
  dir.write("sheet_001.idx", "Category Name         Design File Name\n-------------         -----------------\n"
                             "Roads                 C:\\p\\dgn\\sheet1.dgn\nRivers                /p/dgn/sheet2.dgn\n");
  dir.write("sheet_002.load", "featpost-load\t1\nprefix\tsheea\ninput\t/m/sheet_002.dgn\nend\n");
  dir.write("notes.txt", "x");
  std::vector<BL_load_info> loads;
  std::string error;
  ASSERT_TRUE(BL_read_loads(dir.path, loads, error)) << error;
  // Fatal on a mismatch, because the lines below index both entries.
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].name, "sheet_001");
  EXPECT_EQ(loads[0].prefix, "sheet");  // an older featpost's load: its first 5 characters
  EXPECT_FALSE(loads[0].has_record);
  // The index's two heading lines are skipped, and directories are stripped from Windows and POSIX
  // paths alike.
  EXPECT_EQ(loads[0].listed, (std::vector<std::string>{"sheet1.dgn", "sheet2.dgn"}));
  EXPECT_EQ(loads[1].name, "sheet_002");
  EXPECT_EQ(loads[1].prefix, "sheea");
  EXPECT_FALSE(loads[1].has_index);
  // A directory that is missing is an error, not an empty list of loads.
  EXPECT_FALSE(BL_read_loads(dir.file("nosuch"), loads, error));
}

}  // namespace
