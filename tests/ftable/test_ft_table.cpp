// Opening, scanning, looking up and writing feature tables.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture_bytes.h"
#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "tests/support/test_support.h"

using fixture::Bytes;

namespace {

// Runs the table library on files, both hand-laid ones and ones it wrote itself. Table gives a
// test its own folder and closes the library's one open table before and after, since FT_open sets
// the state that lookups, writers, FT_Save and FT_Compact then work on. Reading tests start from
// hand_table or small images; writing tests compare the file with fixture bytes or reopen it. For
// larger tables, generate writes records and returns what it wrote, and expect_table looks all of
// that up again.
struct Table {
  tavtest::TempDir dir;
  Table() { FT_close(); }
  // Runs before dir is destroyed, so the table is closed while the folder is still there.
  ~Table() { FT_close(); }
  // The default name is shared, so a second write in one test replaces the file under a table that
  // may be open. CompactRefusesABrokenTable relies on this.
  std::string write(const Bytes& bytes, const std::string& name = "t.tbl") {
    return dir.write(name, fixture::str(bytes));
  }
  // The file must exist, since the optional from slurp is dereferenced unchecked.
  Bytes read(const std::string& path) { return fixture::bytes(*tavtest::slurp(path)); }
};

// A hand-laid table: a live feature with definitions, a superseded block, a
// deleted feature, a live and a deleted category.
struct HandTable {
  Bytes bytes;
  // Where the categories begin, which is also where the next feature or block would go.
  uint32_t append = 0;
  uint32_t road = 0;
  // The definition entries alone, without the 8-byte block header.
  Bytes defs;
};

// Offsets in the result: superseded block 20, ROAD 35, its block 459, GONE 494, WALL 918,
// categories from 1342 to the end at 1406.
HandTable hand_table(const char* magic = "KTAB") {
  HandTable t;
  t.defs = fixture::def(1, "LANES", {2, 0}) + fixture::def(5, "SURFACE", {'t', 'a', 'r', 0, 0, 0}, 5);
  // The category offset stays 20 although the categories start at 1342, so a reader has to find
  // them by scanning the records.
  Bytes b = fixture::header(0, 20, magic);
  const Bytes old = fixture::block(fixture::def(0, "OLD", {'x'}), 1);
  b += old;                                                  // 20: superseded block
  const uint32_t road = static_cast<uint32_t>(b.size());
  t.road = road;
  b += fixture::feature("ROAD", "Main road", 1, 0, road + 424);
  b += fixture::block(t.defs);
  b += fixture::feature("GONE", "Removed", 1, 1);            // deleted
  b += fixture::feature("WALL", "Stone wall", 2, 0);         // no definitions
  t.append = static_cast<uint32_t>(b.size());
  b += fixture::category(1, "Roads", static_cast<uint32_t>(b.size()));
  b += fixture::category(2, "Walls", static_cast<uint32_t>(b.size()));
  b += fixture::category(3, "Old", static_cast<uint32_t>(b.size()), 1);
  t.bytes = fixture::finish(b);
  return t;
}

TEST(FtTable, ReadsAHandLaidTable) {
  Table t;
  const HandTable h = hand_table("ktab");  // the magic is compared without regard to case
  ASSERT_EQ(FT_open(t.write(h.bytes), "rb"), FT_OK);
  EXPECT_EQ(FT_Append_Position(), h.append);  // deleted and superseded records count, categories not

  FT_Feature f;
  ASSERT_EQ(FT_Get_Ftr_By_Ftr_Code("road", f), FT_OK);
  EXPECT_STREQ(f.fname, "Main road");
  EXPECT_EQ(f.category, 1);
  EXPECT_EQ(f.digcmd, 50);
  ASSERT_EQ(FT_Get_Ftr_By_Ftr_Name("STONE WALL", f), FT_OK);
  EXPECT_STREQ(f.fcode, "WALL");
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("GONE", f), FT_ERR_NO_FEATURE);
  // Neither a prefix of a code nor a longer text may match; only case is ignored.
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("ROA", f), FT_ERR_NO_FEATURE);
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("ROADS", f), FT_ERR_NO_FEATURE);

  std::string name;
  EXPECT_EQ(FT_Get_Cat_Name(name, 2), FT_OK);
  EXPECT_EQ(name, "Walls");
  EXPECT_EQ(FT_Get_Cat_Name(name, 3), FT_ERR_NO_CATEGORY);  // deleted category skipped
  EXPECT_EQ(name, "**UNDEFINED**");
  int number = -1;
  EXPECT_EQ(FT_Get_Cat_Number("ROADS", number), FT_OK);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(FT_Get_Cat_Number("Old", number), FT_ERR_NO_CATEGORY);
  // A failed lookup overwrites the result with 0, just as the failed name lookup stores its own
  // text.
  EXPECT_EQ(number, 0);
  ASSERT_EQ(FT_Categories().size(), 2u);

  int count = -1, status = -1;
  KTAB_Att_Record tmpl;
  // Set beforehand to show that FT_Fetch_Attr leaves this field alone while it fills the others.
  tmpl.number = 77;
  const auto names = FT_Fetch_Attr("Road", count, tmpl, status);
  EXPECT_EQ(status, FT_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(names, (std::vector<std::string>{"LANES", "SURFACE"}));
  EXPECT_EQ(tmpl.kind, 1);
  // The code is taken as the caller spelled it, not as the table stores it.
  EXPECT_STREQ(tmpl.fcode, "Road");
  EXPECT_EQ(tmpl.count, 2);
  EXPECT_EQ(tmpl.number, 77);
  // The template holds types and default values without names: 3 bytes for "LANES", then type,
  // length 5 and 6 value bytes for "SURFACE", 11 in all.
  const Bytes data = {1, 2, 0, 5, 5, 't', 'a', 'r', 0, 0, 0};
  EXPECT_EQ(tmpl.data, data);
  EXPECT_EQ(tmpl.length, static_cast<int16_t>(data.size()));

  EXPECT_TRUE(FT_Fetch_Attr("WALL", count, tmpl, status).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status, FT_OK);
  // An unknown feature is reported like one without definitions, so status alone does not tell the
  // two apart. The data of an earlier fetch must be gone.
  EXPECT_TRUE(FT_Fetch_Attr("NOPE", count, tmpl, status).empty());
  EXPECT_EQ(status, FT_OK);
  EXPECT_TRUE(tmpl.data.empty());
}

TEST(FtTable, EmptyTable) {
  Table t;
  // The end offset equals the header size, so there is no record to scan; the category offset 0
  // does no harm.
  ASSERT_EQ(FT_open(t.write(fixture::header(20, 0)), "rb"), FT_OK);
  FT_Feature f;
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("A", f), FT_ERR_NO_FEATURE);
  EXPECT_EQ(FT_Append_Position(), 20u);
  EXPECT_TRUE(FT_Categories().empty());
  EXPECT_TRUE(FT_Features_By_Code().empty());
}

TEST(FtTable, BadTablesGiveCodes) {
  const HandTable good = hand_table();
  const uint32_t road = good.road;
  // Works on a copy, so each case has one fault in an otherwise good table.
  auto with = [&](auto change) {
    Bytes b = good.bytes;
    change(b);
    return b;
  };
  struct Case {
    const char* label;
    Bytes bytes;
    int rc;
  };
  // FT_ERR_READ stands for data that is cut short and FT_ERR_CORRUPT for impossible values. Offset
  // 22 is the length field of the first block: 0xFFFA reads as -6, while 0x7FFF is a valid length
  // that leads past the end. Cutting at 18 bytes into a category leaves 2 of its 6 name bytes. The
  // fault at h.append comes after ROAD has been scanned, so the lookup below shows that records
  // already read are discarded.
  const Case cases[] = {
      {"short header", Bytes(good.bytes.begin(), good.bytes.begin() + 12), FT_ERR_READ},
      {"magic differs", with([](Bytes& b) { b[3] = 'X'; }), FT_ERR_NOT_KTAB},
      {"end_offset past the file",
       with([](Bytes& b) { fixture::put32(b, 12, static_cast<uint32_t>(b.size() + 1)); }),
       FT_ERR_READ},
      {"end_offset huge", with([](Bytes& b) { fixture::put32(b, 12, 0xFFFFFFF0u); }), FT_ERR_READ},
      {"record type 0", with([&](Bytes& b) { b[road] = 0; }), FT_ERR_CORRUPT},
      {"record type 4", with([&](Bytes& b) { b[good.append] = 4; }), FT_ERR_CORRUPT},
      {"negative block length", with([](Bytes& b) { fixture::put16(b, 22, 0xFFFA); }),
       FT_ERR_CORRUPT},
      {"block runs past end_offset",
       with([](Bytes& b) { fixture::put16(b, 22, 0x7FFF); }), FT_ERR_READ},
      {"category name length 0", with([&](Bytes& b) { b[good.append + 8] = 0; }), FT_ERR_CORRUPT},
      {"category name past end_offset",
       with([&](Bytes& b) { fixture::put32(b, 12, good.append + 18); }), FT_ERR_READ},
      {"feature cut by end_offset", with([&](Bytes& b) { fixture::put32(b, 12, road + 100); }),
       FT_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Table t;
    EXPECT_EQ(FT_open(t.write(c.bytes), "rb"), c.rc);
    FT_Feature f;
    EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("ROAD", f), FT_ERR_NO_FEATURE);  // nothing half-read
  }
}

// A bad definition offset does not stop FT_open; it shows only in the status of FT_Fetch_Attr.
TEST(FtTable, BadDefinitionBlocksGiveStatus) {
  struct Case {
    const char* label;
    uint32_t offset;  // 0: use the block appended at the end
    Bytes defs;
    int status;
  };
  const Case cases[] = {
      {"offset past the end", 100000, {}, FT_ERR_READ},
      {"offset at a feature record", 20, {}, FT_ERR_CORRUPT},
      {"name runs past the block", 0, Bytes{1, 60, 'a'}, FT_ERR_CORRUPT},
      {"ends on a name-length byte", 0, fixture::def(2, "N", {1, 0, 0, 0}) + Bytes{0, 4}, FT_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Table t;
    Bytes b = fixture::header(0);
    // Offset 444 is the block right after the single feature. The value 20 points back at the
    // feature itself, whose type byte is 1 and not 2.
    b += fixture::feature("F", "f", 0, 0, c.offset ? c.offset : 20 + 424);
    b += fixture::block(c.defs);
    ASSERT_EQ(FT_open(t.write(fixture::finish(b)), "rb"), FT_OK);
    int count = -1, status = -1;
    KTAB_Att_Record tmpl;
    const auto names = FT_Fetch_Attr("F", count, tmpl, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(count, c.status == FT_OK ? 1 : 0);
    EXPECT_EQ(names.size(), static_cast<size_t>(count));
  }
}

// The parser counts the unknown entry, but FT_Fetch_Attr leaves it out of the names, the count and
// the template data.
TEST(FtTable, BlockWithUnknownTypeEntryGivesOnlyKnownAttributes) {
  Table t;
  Bytes b = fixture::header(0);
  b += fixture::feature("F", "f", 0, 0, 20 + 424);
  b += fixture::block(Bytes{9, 2, 'z', 0} + fixture::def(0, "C", {'Q'}));
  ASSERT_EQ(FT_open(t.write(fixture::finish(b)), "rb"), FT_OK);
  int count = 0, status = -1;
  KTAB_Att_Record tmpl;
  EXPECT_EQ(FT_Fetch_Attr("F", count, tmpl, status), std::vector<std::string>{"C"});
  EXPECT_EQ(count, 1);
  EXPECT_EQ(tmpl.data, (Bytes{0, 'Q'}));
}

TEST(FtTable, LaterOfCaseCollidingCodesWins) {
  Table t;
  Bytes b = fixture::header(0);
  b += fixture::feature("road", "first", 0);
  b += fixture::feature("ROAD", "second", 0);
  b += fixture::feature("Other", "x", 0);
  ASSERT_EQ(FT_open(t.write(fixture::finish(b)), "rb"), FT_OK);
  FT_Feature f;
  ASSERT_EQ(FT_Get_Ftr_By_Ftr_Code("Road", f), FT_OK);
  EXPECT_STREQ(f.fname, "second");
  // Unlike the lookup, the list keeps both colliding records. It is ordered by code, not by
  // position in the file.
  const auto list = FT_Features_By_Code();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key, "Other");
  EXPECT_EQ(list[1].key, "ROAD");
  EXPECT_EQ(list[2].key, "road");
}

TEST(FtTable, OpenModes) {
  Table t;
  const std::string path = t.write(hand_table().bytes);
  EXPECT_EQ(FT_open(path, "RB"), FT_OK);
  FT_Feature f;
  // Mode letters are accepted in either case, but "r" and "rw" are refused.
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("ROAD", f), FT_OK);
  EXPECT_EQ(FT_open(path, "r"), FT_ERR_MODE);
  EXPECT_EQ(FT_open(path, "rw"), FT_ERR_MODE);
  EXPECT_EQ(FT_open(t.dir.file("missing.tbl"), "rb"), FT_ERR_OPEN);
  FT_close();
  ASSERT_EQ(FT_open(path, "wb"), FT_OK);
  // Opening for writing replaces the old contents with a bare header at once, before anything is
  // saved.
  EXPECT_EQ(t.read(path), fixture::header(20, 20));
  ASSERT_EQ(FT_open(path, "rb"), FT_OK);
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("ROAD", f), FT_ERR_NO_FEATURE);
  FT_close();
  const std::string fresh = t.dir.file("new.tbl");
  // A mode that appends creates a missing file in the same way.
  ASSERT_EQ(FT_open(fresh, "A+B"), FT_OK);
  EXPECT_EQ(t.read(fresh), fixture::header(20, 20));
}

TEST(FtTable, DirectoryGivenAsTableIsAnError) {
  // POSIX opens a directory for reading and reports some size for it, then
  // fails to read it; Windows refuses to open it at all.
  Table t;
  const auto refused = [](int rc) { return rc == FT_ERR_READ || rc == FT_ERR_OPEN; };
  EXPECT_PRED1(refused, FT_open(t.dir.path, "rb"));
  FT_Feature f;
  // The failed open must leave no feature to be found.
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("ROAD", f), FT_ERR_NO_FEATURE);
  EXPECT_PRED1(refused, FT_Get_Version(t.dir.path));
  std::string message;
  EXPECT_PRED1(refused, FT_Convert(t.dir.path, t.dir.file("new.tbl"), message));
}

TEST(FtTable, GetVersion) {
  Table t;
  EXPECT_EQ(FT_Get_Version(t.write(fixture::header(20))), 2);
  EXPECT_EQ(FT_Get_Version(t.write(fixture::header(20, 20, "KTAB", 1), "old.tbl")), 1);
  EXPECT_EQ(FT_Get_Version(t.dir.file("none.tbl")), FT_ERR_OPEN);
  // Seven bytes include the version byte at 5, yet the call fails because the header is
  // incomplete.
  EXPECT_EQ(FT_Get_Version(t.write(Bytes(7, 0), "short.tbl")), FT_ERR_READ);
}

// The file is read back without FT_Save, so each write must leave the table complete on disk, with
// its end offset and categories up to date.
TEST(FtTable, WriterProducesTheHandLaidLayout) {
  Table t;
  const std::string path = t.dir.file("w.tbl");
  // The categories are set before the table is opened and must outlast FT_open, since the writer
  // places them after the records.
  ASSERT_EQ(FT_Set_Categories({FT_Category{3, 9, 0, 0, 0, "Trees"}}), FT_OK);
  ASSERT_EQ(FT_open(path, "wb"), FT_OK);
  FT_Feature r;
  FT_Init_Ftr(r);
  std::strcpy(r.fcode, "OAK");
  std::strcpy(r.fname, "Oak tree");
  r.category = 9;
  ASSERT_EQ(FT_Write_Ftr(r), FT_OK);
  std::vector<uint8_t> block;
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_SHORT, "AGE", "12", 0), FT_OK);
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_STRING, "NOTE", "ab", 10), FT_OK);
  // The code is matched without regard to case. The call also has to store the block's offset in
  // the feature, 444 here.
  ASSERT_EQ(FT_Write_Attr_Defs("oak", block), FT_OK);

  const Bytes defs = fixture::def(1, "AGE", {12, 0}) +
                     fixture::def(5, "NOTE", {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10);
  // The writer leaves the category offset at 20, although the category lies at 444 + 35 = 479.
  Bytes expected = fixture::header(0, 20);
  expected += fixture::feature("OAK", "Oak tree", 9, 0, 20 + 424);
  expected += fixture::block(defs);
  expected += fixture::category(9, "Trees", static_cast<uint32_t>(expected.size()));
  EXPECT_EQ(t.read(path), fixture::finish(expected));
}

TEST(FtTable, WriteAttrDefsTwiceSupersedesTheFirstBlock) {
  Table t;
  const std::string path = t.dir.file("w.tbl");
  ASSERT_EQ(FT_open(path, "wb"), FT_OK);
  FT_Feature r;
  std::strcpy(r.fcode, "A");
  ASSERT_EQ(FT_Write_Ftr(r), FT_OK);
  std::vector<uint8_t> one, two;
  ASSERT_EQ(FT_Add_Attr_Def(one, FT_ATTR_LONG, "X", "1", 0), FT_OK);
  ASSERT_EQ(FT_Add_Attr_Def(two, FT_ATTR_LONG, "Y", "2", 0), FT_OK);
  ASSERT_EQ(FT_Write_Attr_Defs("A", one), FT_OK);
  ASSERT_EQ(FT_Write_Attr_Defs("A", two), FT_OK);
  EXPECT_EQ(FT_Write_Attr_Defs("B", two), FT_ERR_NO_FEATURE);

  const Bytes file = t.read(path);
  const uint32_t first = 20 + 424;
  // Each list is 8 bytes, so the blocks lie at 444 and 460. The first keeps its place and only
  // gets its deleted mark set.
  const uint32_t second = first + 8 + static_cast<uint32_t>(one.size());
  EXPECT_EQ(file[first], 2);
  EXPECT_EQ(file[first + 1], 1);
  EXPECT_EQ(file[second], 2);
  EXPECT_EQ(file[second + 1], 0);
  // Byte 416 of a feature record is attr_def_offset, so the feature must now point at the second
  // block.
  EXPECT_EQ(fixture::get32(file, 20 + 416), second);
  // Also shows that the refused call for "B" appended nothing.
  EXPECT_EQ(FT_Append_Position(), second + 8 + two.size());

  int count = 0, status = 0;
  KTAB_Att_Record tmpl;
  EXPECT_EQ(FT_Fetch_Attr("A", count, tmpl, status), std::vector<std::string>{"Y"});

  // An empty list detaches the definitions and writes no block.
  ASSERT_EQ(FT_Write_Attr_Defs("A", {}), FT_OK);
  EXPECT_EQ(fixture::get32(t.read(path), 20 + 416), 0u);
  EXPECT_TRUE(FT_Fetch_Attr("A", count, tmpl, status).empty());

  // Reopened for reading, so both writers must refuse before they look anything up or change the
  // file.
  ASSERT_EQ(FT_open(path, "rb"), FT_OK);
  EXPECT_EQ(FT_Write_Attr_Defs("A", two), FT_ERR_READ_ONLY);
  EXPECT_EQ(FT_Write_Ftr(r), FT_ERR_READ_ONLY);
}

TEST(FtTable, WriteFtrOverwritesByCodeThenByName) {
  Table t;
  const std::string path = t.dir.file("w.tbl");
  ASSERT_EQ(FT_open(path, "wb"), FT_OK);
  FT_Feature r;
  std::strcpy(r.fcode, "A");
  std::strcpy(r.fname, "Alpha");
  ASSERT_EQ(FT_Write_Ftr(r), FT_OK);
  FT_Feature blank;
  std::strcpy(blank.fcode, "E1");
  ASSERT_EQ(FT_Write_Ftr(blank), FT_OK);
  std::strcpy(blank.fcode, "E2");  // an empty name matches nothing
  ASSERT_EQ(FT_Write_Ftr(blank), FT_OK);
  // Empty names do not match each other, so E2 gets a record of its own instead of overwriting E1.
  EXPECT_EQ(FT_Append_Position(), 20u + 3 * 424);

  std::strcpy(r.fcode, "a");
  r.flevel = 5;
  ASSERT_EQ(FT_Write_Ftr(r), FT_OK);  // same code in other letters: in place
  std::strcpy(r.fcode, "B");
  r.flevel = 6;
  ASSERT_EQ(FT_Write_Ftr(r), FT_OK);  // same name: in place, under the new code
  EXPECT_EQ(FT_Append_Position(), 20u + 3 * 424);

  FT_Feature f;
  // The index must drop the old code when a record is overwritten under a new one.
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("A", f), FT_ERR_NO_FEATURE);
  ASSERT_EQ(FT_Get_Ftr_By_Ftr_Code("b", f), FT_OK);
  EXPECT_EQ(f.flevel, 6);
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("E1", f), FT_OK);
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("E2", f), FT_OK);
  ASSERT_EQ(FT_Save(), FT_OK);
  // Reopening rebuilds the index from the file, which shows that the overwritten record reached
  // the disk.
  ASSERT_EQ(FT_open(path, "rb"), FT_OK);
  ASSERT_EQ(FT_Get_Ftr_By_Ftr_Name("alpha", f), FT_OK);
  EXPECT_STREQ(f.fcode, "B");
}

// Writes a table of n features and m categories through the library; every
// third feature gets definitions.
struct Generated {
  std::vector<FT_Feature> features;
  std::vector<FT_Category> categories;
  // Attribute names per feature, in step with features and data; an entry is empty where no
  // definitions were written.
  std::vector<std::vector<std::string>> names;
  std::vector<Bytes> data;
};

// Needs m of at least 1 because of the remainder below. Failures are recorded with EXPECT, as
// ASSERT cannot be used in a function that returns a value.
Generated generate(const std::string& path, int n, int m) {
  Generated g;
  for (int c = 0; c < m; ++c) {
    // The numbers 1, 8, 15 and so on leave gaps, so that a number cannot pass for an index. They
    // fit a byte for m up to 37.
    g.categories.push_back(FT_Category{3, static_cast<uint8_t>(c * 7 + 1), 0, 0, 0,
                                       "Category " + std::to_string(c)});
  }
  EXPECT_EQ(FT_Set_Categories(g.categories), FT_OK);
  EXPECT_EQ(FT_open(path, "wb"), FT_OK);
  for (int i = 0; i < n; ++i) {
    FT_Feature r;
    FT_Init_Ftr(r);
    std::snprintf(r.fcode, sizeof r.fcode, "F%05d", i);
    std::snprintf(r.fname, sizeof r.fname, "Feature number %d", i);
    r.category = g.categories[static_cast<size_t>(i % m)].number;
    r.ftype = i % 3;
    r.fcolor = static_cast<uint8_t>(i);
    // Halves are exact in a double, so expect_table can compare with plain equality.
    r.fheight = i * 0.5;
    r.digcmd = static_cast<uint16_t>(i % 2 ? 130 : 107);
    std::snprintf(r.fcellname, sizeof r.fcellname, "C%d", i);
    EXPECT_EQ(FT_Write_Ftr(r), FT_OK);
    std::vector<std::string> names;
    Bytes data;
    if (i % 3 == 0) {
      std::vector<uint8_t> block;
      char number[16], label[16];
      std::snprintf(number, sizeof number, "%d", i);
      std::snprintf(label, sizeof label, "L%d", i);
      EXPECT_EQ(FT_Add_Attr_Def(block, FT_ATTR_LONG, "COUNT", number, 0), FT_OK);
      EXPECT_EQ(FT_Add_Attr_Def(block, FT_ATTR_STRING, "LABEL", label, 8), FT_OK);
      EXPECT_EQ(FT_Write_Attr_Defs(r.fcode, block), FT_OK);
      r.attr_def_offset = 1;  // compared only as "has definitions"
      names = {"COUNT", "LABEL"};
      // The LONG takes 1 + 4 bytes, and type and length of the STRING two more, so the text starts
      // at 7 and has 8 + 1 bytes.
      data.assign(7 + 9, 0);  // LONG i, then STRING[8] "L<i>"
      data[0] = 2;
      // Two bytes of i are enough for values below 65536; the upper two stay 0.
      data[1] = static_cast<uint8_t>(i);
      data[2] = static_cast<uint8_t>(i >> 8);
      data[5] = 5;
      data[6] = 8;
      std::memcpy(data.data() + 7, label, std::strlen(label));
    }
    g.features.push_back(r);
    g.names.push_back(names);
    g.data.push_back(data);
  }
  EXPECT_EQ(FT_Save(), FT_OK);
  return g;
}

void expect_table(const Generated& g) {
  for (size_t i = 0; i < g.features.size(); ++i) {
    SCOPED_TRACE(i);
    const FT_Feature& want = g.features[i];
    FT_Feature by_code, by_name;
    ASSERT_EQ(FT_Get_Ftr_By_Ftr_Code(want.fcode, by_code), FT_OK);
    ASSERT_EQ(FT_Get_Ftr_By_Ftr_Name(want.fname, by_name), FT_OK);
    EXPECT_STREQ(by_code.fcode, want.fcode);
    EXPECT_STREQ(by_name.fcode, want.fcode);
    EXPECT_EQ(by_code.category, want.category);
    EXPECT_EQ(by_code.ftype, want.ftype);
    EXPECT_EQ(by_code.fcolor, want.fcolor);
    EXPECT_EQ(by_code.fheight, want.fheight);
    EXPECT_EQ(by_code.digcmd, want.digcmd);
    EXPECT_STREQ(by_code.fcellname, want.fcellname);
    // Only the presence of a block is compared, because offsets differ between a table and its
    // compacted copy.
    EXPECT_EQ(by_code.attr_def_offset != 0, want.attr_def_offset != 0);
    int count = -1, status = -1;
    KTAB_Att_Record tmpl;
    // Names and data come back empty for features without definitions, which matches the empty
    // entries from generate.
    EXPECT_EQ(FT_Fetch_Attr(want.fcode, count, tmpl, status), g.names[i]);
    EXPECT_EQ(status, FT_OK);
    EXPECT_EQ(tmpl.data, g.data[i]);
  }
  ASSERT_EQ(FT_Categories().size(), g.categories.size());
  for (const FT_Category& c : g.categories) {
    std::string name;
    EXPECT_EQ(FT_Get_Cat_Name(name, c.number), FT_OK);
    EXPECT_EQ(name, c.name);
  }
}

TEST(FtTable, RoundTripOfTwoHundredFeatures) {
  Table t;
  const std::string path = t.dir.file("big.tbl");
  const Generated g = generate(path, 200, 10);
  // Closing first makes the checks depend on the file rather than on what the writer still held in
  // memory.
  FT_close();
  ASSERT_EQ(FT_open(path, "rb"), FT_OK);
  expect_table(g);
}

TEST(FtTable, CompactThenSaveReadsBackIdentically) {
  Table t;
  const std::string path = t.dir.file("big.tbl");
  const Generated g = generate(path, 30, 3);
  // Replace some definitions (superseded blocks) and add a deleted feature.
  std::vector<uint8_t> block;
  // Repeats the definitions that generate gave F00000, so g still describes the table while the
  // first block becomes superseded.
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_LONG, "COUNT", "0", 0), FT_OK);
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_STRING, "LABEL", "L0", 8), FT_OK);
  ASSERT_EQ(FT_Write_Attr_Defs("F00000", block), FT_OK);
  FT_Feature gone;
  std::strcpy(gone.fcode, "GONE");
  gone.deleted = 1;
  ASSERT_EQ(FT_Write_Ftr(gone), FT_OK);
  ASSERT_EQ(FT_Save(), FT_OK);
  ASSERT_EQ(FT_open(path, "rb"), FT_OK);
  const uint32_t before = FT_Append_Position();

  const std::string compact = t.dir.file("compact.tbl");
  ASSERT_EQ(FT_Compact(compact), FT_OK);
  // Dropping the superseded block, 8 + 30 bytes, and the deleted feature, 424 bytes, moves the
  // append position back by 462.
  EXPECT_LT(FT_Append_Position(), before);
  // The library's offsets now belong to the compacted file, so the path is switched before the
  // lookups that follow.
  ASSERT_EQ(FT_Set_Path(compact), FT_OK);
  expect_table(g);  // the lists already point into the new file
  ASSERT_EQ(FT_Save(), FT_OK);
  std::string p;
  FT_Get_Path(p);
  EXPECT_EQ(p, compact);
  FT_close();
  ASSERT_EQ(FT_open(compact, "rb"), FT_OK);
  expect_table(g);
  // Scans the raw image, because the lookups hide deleted and superseded records and could not
  // show that they are gone.
  int superseded = 0, deleted = 0;
  FT_Scan_Visitor v;
  v.block = [&](uint32_t, uint8_t d, FT_Bytes) { superseded += d != 0; };
  v.feature = [&](uint32_t, FT_Bytes raw) { deleted += raw[1] != 0; };
  uint32_t append = 0;
  const Bytes image = t.read(compact);
  ASSERT_EQ(FT_scan_image(image, v, append), FT_OK);
  EXPECT_EQ(superseded, 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(append, FT_Append_Position());
}

TEST(FtTable, CompactRefusesABrokenTable) {
  Table t;
  HandTable h = hand_table();
  const std::string path = t.write(h.bytes);
  ASSERT_EQ(FT_open(path, "rb"), FT_OK);
  Bytes bad = h.bytes;
  bad[0] = 'Q';
  // The file changes after it was opened, so FT_Compact can only notice by reading it again.
  t.write(bad);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FT_Compact(t.dir.file("c.tbl")), FT_ERR_NOT_KTAB);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "THIS FILE DOES NOT BELONG TO KTAB\n");
  // Starts again from the good bytes, so the bad record type is the only fault and the magic check
  // passes.
  bad = h.bytes;
  bad[h.append] = 7;
  t.write(bad);
  EXPECT_EQ(FT_Compact(t.dir.file("c.tbl")), FT_ERR_CORRUPT);
}

// The exact wording is checked, including the leading blank and the path in the first line; the
// line for a corrupt table names no path.
TEST(FtTable, PrintedLines) {
  Table t;
  Bytes b = hand_table().bytes;
  b[0] = 'X';
  const std::string path = t.write(b);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FT_open(path, "rb"), FT_ERR_NOT_KTAB);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " THE FEATURE TABLE " + path + " DOES NOT BELONG TO KTAB\n");
  // Record type 4 directly after the header is the first value beyond the known types, and finish
  // makes the end offset 24 so that the record is within the table.
  b = fixture::finish(fixture::header(0) + Bytes{4, 0, 0, 0});
  t.write(b);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FT_open(path, "rb"), FT_ERR_CORRUPT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CORRUPTED FEATURE TABLE\n");
}

}  // namespace
