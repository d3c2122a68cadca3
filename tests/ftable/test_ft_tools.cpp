// ftdump and attdump on files the library writes, and on broken ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fixture_bytes.h"
#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"

using fixture::Bytes;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Exactly one line, naming the file.
void expect_one_error_line(const platform::ProcessResult& r, const std::string& tool,
                           const std::string& file) {
  // Any nonzero code passes here, a usage exit of 2 included, so callers also check the message
  // text to pin down the cause.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // With start position 0, rfind can match only at index 0, which makes this a prefix test: tool
  // and file must open the message, not merely occur in it.
  EXPECT_EQ(r.err.rfind(tool + ": " + file + ": ", 0), 0u) << r.err;
}

// Builds the table that the ftdump tests share and returns its path. The offsets they expect
// follow from this order of writes: features at 20 and 444, attribute definitions at 868 and 886,
// the category at 936. Adding, dropping or reordering a write moves them. The checks are EXPECT_EQ
// because gtest's ASSERT_EQ works only in functions returning void, so a path comes back even
// after a failed write.
std::string write_table(const tavtest::TempDir& dir) {
  // The library works on one current table and hands out no handle, so a table left open by an
  // earlier test is closed first.
  FT_close();
  FT_Set_Categories({FT_Category{3, 1, 0, 0, 0, "Roads"}});
  const std::string path = dir.file("roads.tbl");
  EXPECT_EQ(FT_open(path, "wb"), FT_OK);
  FT_Feature r;
  std::strcpy(r.fcode, "ROAD");
  std::strcpy(r.fname, "Main road");
  r.category = 1;
  EXPECT_EQ(FT_Write_Ftr(r), FT_OK);
  // The struct is reused, so GONE keeps category 1; only code, name and deleted flag change.
  std::strcpy(r.fcode, "GONE");
  std::strcpy(r.fname, "Removed");
  r.deleted = 1;
  EXPECT_EQ(FT_Write_Ftr(r), FT_OK);
  std::vector<uint8_t> block;
  EXPECT_EQ(FT_Add_Attr_Def(block, FT_ATTR_SHORT, "LANES", "2", 0), FT_OK);
  EXPECT_EQ(FT_Write_Attr_Defs("ROAD", block), FT_OK);
  // The block still holds LANES and SURFACE is appended to it, so this second write carries both
  // definitions, 42 bytes after 10. It lands at 886 and leaves the set at 868 superseded.
  EXPECT_EQ(FT_Add_Attr_Def(block, FT_ATTR_STRING, "SURFACE", "tar", 20), FT_OK);
  EXPECT_EQ(FT_Write_Attr_Defs("ROAD", block), FT_OK);
  FT_close();
  return path;
}

TEST(FtTools, FtdumpListsEveryRecord) {
  tavtest::TempDir dir;
  const std::string path = write_table(dir);
  const auto r = tavtest::run("ftdump", {path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Fragments of the dump, some ending before a value the test leaves open, such as end_offset.
  // The offsets chain: 20 + 424 = 444, 444 + 424 = 868, then 868 + 8 + 10 = 886 and 886 + 8 + 42 =
  // 936, with 8 bytes in front of each definition block. append_position is where the category
  // starts, not where it ends at 958.
  const char* lines[] = {
      "header magic \"KTAB\" version 2 record_size 424 end_offset ",
      "@20 feature live fcode \"ROAD\" fname \"Main road\" category 1 ftype 2\n",
      "digcmd 50 \"place lstring\"",
      "attr_def_offset 886\n",
      "    attr 1: SHORT name \"LANES\" default 2\n",
      "    attr 2: STRING[20] name \"SURFACE\" default \"tar\"\n",
      "@444 feature deleted fcode \"GONE\"",
      "@868 attr_defs superseded length 10\n",
      "@886 attr_defs live length 42\n",
      "@936 category number 1 live name \"Roads\" name_length 6 next_offset 958\n",
      "append_position 936\n",
  };
  for (const char* line : lines) EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
}

TEST(FtTools, FtdumpRefusesBrokenTables) {
  tavtest::TempDir dir;
  const std::string path = write_table(dir);
  const Bytes good = fixture::bytes(*tavtest::slurp(path));
  Bytes bad_offset = good;
  // Record start 20 plus field offset 416 is ROAD's attr_def_offset, 886 in the good table. Only
  // this field changes, so the failure must come from following it.
  fixture::put32(bad_offset, 20 + 416, 50000);
  struct Case {
    const char* label;
    Bytes bytes;
    const char* says;
  };
  // The cut at 500 falls 56 bytes into the second feature record, which spans 444 to 868, so the
  // header and the first record are still whole.
  const Case cases[] = {
      {"truncated", Bytes(good.begin(), good.begin() + 500), "came short"},
      {"not a table", fixture::bytes(std::string(40, 'x')), "KTAB"},
      {"definitions past the end", bad_offset, "offset 50000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = dir.write("bad.tbl", fixture::str(c.bytes));
    const auto r = tavtest::run("ftdump", {file});
    expect_one_error_line(r, "ftdump", file);
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
  }
  const auto r = tavtest::run("ftdump", {dir.file("none.tbl")});
  expect_one_error_line(r, "ftdump", dir.file("none.tbl"));
}

TEST(FtTools, AttdumpListsEveryRecord) {
  tavtest::TempDir dir;
  const std::string base = dir.file("occ");
  ASSERT_EQ(KTABcreate_att_tables(base), 0);
  KTAB_Att_Record rec;
  std::strcpy(rec.fcode, "ROAD");
  rec.count = 2;
  // Each value starts with a type byte. Type 1 at index 0 is followed by two value bytes, low byte
  // first; type 5 at index 3 is followed by its maximum 20 and 21 bytes, room for 20 characters
  // and the terminating zero.
  rec.data.assign(3 + 2 + 21, 0);  // SHORT 2, then STRING[20] "abc"
  rec.data[0] = 1;
  rec.data[1] = 2;
  rec.data[3] = 5;
  rec.data[4] = 20;
  std::memcpy(rec.data.data() + 5, "abc", 3);
  int32_t n = 0;
  ASSERT_EQ(KTABadd_att_record(n, rec), 0);
  // Type 4 takes eight bytes, here the little-endian IEEE double 0x3FF8000000000000, which is 1.5;
  // type 0 takes one character. That makes 11 bytes, and count stays 2 from the first record.
  rec.data = {4, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 'Q'};
  ASSERT_EQ(KTABadd_att_record(n, rec), 0);
  ASSERT_EQ(KTABclose_att_tables(), 0);

  const auto r = tavtest::run("attdump", {base});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A record is 24 bytes of header plus its data: the first takes 24 + 26 = 50, so the second
  // starts at 50 and att_end is 50 + 24 + 11 = 85.
  const char* lines[] = {
      "header record_count 2 att_end 85 word_8 -1 word_12 0\n",
      "record 1 offset 0 kind 1 number 1 fcode \"ROAD\" count 2 length 26\n",
      "    value 1: SHORT 2\n",
      "    value 2: STRING[20] \"abc\"\n",
      "record 2 offset 50 kind 1 number 2 fcode \"ROAD\" count 2 length 11\n",
      "    value 1: DOUBLE 1.5\n",
      "    value 2: CHAR 'Q'\n",
  };
  for (const char* line : lines) EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;

  // An entry that points past the attribute file.
  std::string ptr = *tavtest::slurp(base + ".ptr");
  // Entries are four bytes each after a 512-byte header, so 516 is the low byte of record 2's
  // entry. It turns offset 50 into 127, past the 85 bytes of attribute data, and the error
  // therefore names the .att file.
  ptr[516] = 0x7F;
  dir.write("occ.ptr", ptr);
  const auto bad = tavtest::run("attdump", {base});
  expect_one_error_line(bad, "attdump", base + ".att");
  EXPECT_TRUE(has(bad.err, "record 2")) << bad.err;

  const auto missing = tavtest::run("attdump", {dir.file("none")});
  expect_one_error_line(missing, "attdump", dir.file("none") + ".ptr");
}


TEST(FtTools, FtdumpReadsOnlyWhatItNeeds) {
  tavtest::TempDir dir;
  const std::string path = write_table(dir);
  const Bytes good = fixture::bytes(*tavtest::slurp(path));
  // A cut table shows its records before the cut, then one error line.
  const std::string cut = dir.write("cut.tbl", fixture::str(Bytes(good.begin(), good.begin() + 500)));
  auto r = tavtest::run("ftdump", {cut});
  expect_one_error_line(r, "ftdump", cut);
  // The run fails, yet ROAD must already be printed; validating the whole table before printing
  // would break this.
  EXPECT_TRUE(has(r.out, "@20 feature live fcode \"ROAD\"")) << r.out;
  EXPECT_TRUE(has(r.err, "ends at byte 500")) << r.err;

  // A big file of zeros is refused at its header.
  const std::string zeros = dir.file("zeros.tbl");
  {
    // Leaves an empty, closed file behind, since resize_file needs one that exists.
    std::ofstream make(zeros, std::ios::binary);
  }
  // Unix file systems usually store such a file sparsely, while Windows normally allocates the
  // space, hence 64 MiB there and 1 GiB elsewhere.
  std::filesystem::resize_file(zeros, platform::kIsWindows ? (64u << 20) : (1ull << 30));
  r = tavtest::run("ftdump", {zeros});
  expect_one_error_line(r, "ftdump", zeros);
  EXPECT_TRUE(has(r.err, "KTAB")) << r.err;
  EXPECT_EQ(r.out, "");

  // What is no regular file is refused by name.
  r = tavtest::run("ftdump", {dir.path});
  expect_one_error_line(r, "ftdump", dir.path);
  EXPECT_TRUE(has(r.err, "is a directory")) << r.err;
  if (!platform::kIsWindows) {
    // This device has no end, so reading until end of file would hang the test.
    r = tavtest::run("ftdump", {"/dev/zero"});
    expect_one_error_line(r, "ftdump", "/dev/zero");
    EXPECT_TRUE(has(r.err, "not a regular file")) << r.err;
  }
  r = tavtest::run("ftdump", {dir.file("none.tbl")});
  EXPECT_TRUE(has(r.err, "cannot open: ")) << r.err;
}

TEST(FtTools, AttdumpReadsOnlyWhatItNeeds) {
  tavtest::TempDir dir;
  const std::string base = dir.file("big");
  ASSERT_EQ(KTABcreate_att_tables(base), 0);
  ASSERT_EQ(KTABclose_att_tables(), 0);
  // The pointer header still gives 0 records and end 0, so the dump must succeed without reading
  // the bulk added here.
  std::filesystem::resize_file(base + ".att", platform::kIsWindows ? (64u << 20) : (1ull << 30));
  auto r = tavtest::run("attdump", {base});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "header record_count 0")) << r.out;
  if (!platform::kIsWindows) {
    const std::string dev = dir.file("dev");
    // attdump adds the suffix itself, so the device can be reached only through a link whose name
    // ends in .ptr.
    std::filesystem::create_symlink("/dev/zero", dev + ".ptr");
    r = tavtest::run("attdump", {dev});
    expect_one_error_line(r, "attdump", dev + ".ptr");
    EXPECT_TRUE(has(r.err, "not a regular file")) << r.err;
  }
}

TEST(FtTools, HelpVersionAndAFullDisk) {
  tavtest::TempDir dir;
  const std::string table = write_table(dir);
  const std::string base = dir.file("occ");
  ASSERT_EQ(KTABcreate_att_tables(base), 0);
  ASSERT_EQ(KTABclose_att_tables(), 0);
  struct Tool {
    const char* name;
    std::string input;
  };
  for (const Tool& t : {Tool{"ftdump", table}, Tool{"attdump", base}}) {
    SCOPED_TRACE(t.name);
    for (const char* flag : {"-h", "--help"}) {
      auto r = tavtest::run(t.name, {flag});
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_TRUE(has(r.out, std::string("usage: ") + t.name)) << r.out;
    }
    auto r = tavtest::run(t.name, {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, t.name));
    // Running without an argument is a usage error with code 2, distinct from the 1 expected for a
    // failed write.
    EXPECT_EQ(tavtest::run(t.name, {}).exit_code, 2);
    // Output that cannot be written is a failure, never a success.
    r = tavtest::run_to_full_disk(t.name, {t.input});
    // Where the full-disk run could not be started, its checks are skipped.
    if (r.started) {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(has(r.err, "cannot write standard output")) << r.err;
    }
  }
}

}  // namespace
