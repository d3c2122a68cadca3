// Conversion of old-format tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "fixture_bytes.h"
#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"

using fixture::Bytes;

namespace {

// Lays out version 1 tables with 400-byte feature records by hand, runs FT_Convert on them and
// checks the version 2 table with 424-byte records that comes out. Data goes from OldFeature
// through old_feature into a byte image, to disk, through the converter, and back as bytes that
// FT_scan_image and FT_decode_feature take apart. Files supplies a pair of paths and closes the
// library's open table before and after a test, because FT_open and the lookups share that state
// between calls. Further tests feed the converter broken input and make single file calls fail.
struct OldFeature {
  std::string code;
  uint8_t deleted = 0;
  int32_t ftype = 2;
  std::string cell;
  std::string aux_text_2;
  std::string library;
  // Offset of the definition block within the old file, or 0 for none. A negative offset converts
  // to attr_def_offset 0, as record C below shows.
  int32_t block = 0;
};

// The old layout parts from fixture::feature after the first fields: flinespace, for instance, is
// one byte at 147 here but a double at 144 there. Texts are copied without a length check, so
// callers keep them within their fields; cell, for example, has bytes 99 to 111 before cellscale
// begins.
Bytes old_feature(const OldFeature& o) {
  Bytes b(400, 0);
  b[0] = 1;
  b[1] = o.deleted;
  fixture::text(b, 2, o.code);
  fixture::text(b, 15, "name of " + o.code);
  b[66] = 4;
  fixture::put32(b, 68, static_cast<uint32_t>(o.ftype));
  b[72] = 3;                          // flevel
  b[78] = 13;                         // fjustification
  fixture::put64(b, 80, 2.0);         // fheight
  fixture::text(b, 99, o.cell);
  fixture::put64(b, 112, 0.5);        // cellscale
  fixture::put16(b, 120, 0xABCD);     // aux_word
  b[144] = 11;                        // aux_byte_1
  b[147] = 3;                         // flinespace
  b[149] = 15;                        // aux_byte_5
  fixture::text(b, 150, "first aux");
  fixture::text(b, 171, o.aux_text_2);
  fixture::put32(b, 180, 77);         // aux_long_1
  fixture::put64(b, 184, 30.0);       // fangle
  fixture::put64(b, 216, -3.0);       // aux_double_3
  fixture::put16(b, 224, 146);        // digcmd
  fixture::put16(b, 232, 9);          // digcmd_5
  fixture::put64(b, 240, 2.5);        // streamdelta
  fixture::put64(b, 280, 7.5);        // aux_double_7
  fixture::put16(b, 288, 7);          // snaptolerance
  fixture::text(b, 290, o.library);
  fixture::text(b, 341, "third aux");
  fixture::put32(b, 392, static_cast<uint32_t>(o.block));
  return b;
}

struct Files {
  // Declared first because the two paths below are initialised from it.
  tavtest::TempDir dir;
  std::string old_path = dir.file("old.tbl");
  std::string new_path = dir.file("new.tbl");
  Files() { FT_close(); }
  // The destructor body runs before the members are destroyed, so the table is closed while its
  // folder still exists.
  ~Files() { FT_close(); }
};

TEST(FtConvert, ConvertsAnOldTable) {
  Files f;
  const Bytes current = fixture::def(1, "LANES", {2, 0});
  // The end offset 0 is provisional; finish sets it once the records are in place.
  Bytes b = fixture::header(0, 20, "KTAB", 1);
  b += fixture::block(fixture::def(0, "OLD", {'x'}), 1);  // superseded
  const uint32_t a_at = static_cast<uint32_t>(b.size());
  // A starts at 20 + 15 = 35, after the superseded block, so its own block follows directly at
  // 435. The texts of B and C are chosen to be rejected, while B also carries the deleted mark.
  b += old_feature({"A", 0, 1, "CELL1", "abc", "lib/x.cel", static_cast<int32_t>(a_at + 400)});
  b += fixture::block(current);
  b += old_feature({"B", 1, 0, " x", "ok", "my lib", 0});
  b += old_feature({"C", 0, 4, "\x01z", "\tq", "", -5});
  b += fixture::category(1, "Roads", static_cast<uint32_t>(b.size()));
  f.dir.write("old.tbl", fixture::str(fixture::finish(b)));

  std::string message;
  ASSERT_EQ(FT_Convert(f.old_path, f.new_path, message), FT_OK);
  EXPECT_EQ(message, "");
  EXPECT_EQ(FT_Get_Version(f.new_path), 2);

  const Bytes image = fixture::bytes(*tavtest::slurp(f.new_path));
  const FT_Header h = FT_decode_header(image);
  // The "LANES" block takes 8 + 10 = 18 bytes, so features and blocks end at 20 + 424 + 18 + 848 =
  // 1310. The superseded block has no share in this sum because the converter drops it.
  const uint32_t features_end = 20 + 424 + 8 + static_cast<uint32_t>(current.size()) + 2 * 424;
  EXPECT_EQ(h.record_size, 424);
  EXPECT_EQ(h.category_offset, features_end);
  EXPECT_EQ(h.end_offset, image.size());
  // The visitor callbacks log into one list, so the comparison covers record order and offsets as
  // well as contents.
  std::vector<std::string> seen;
  FT_Scan_Visitor v;
  v.feature = [&](uint32_t off, FT_Bytes raw) {
    seen.push_back(std::to_string(off) + " feature " + FT_decode_feature(raw).fcode);
  };
  v.block = [&](uint32_t off, uint8_t d, FT_Bytes) {
    seen.push_back(std::to_string(off) + " block " + std::to_string(d));
  };
  v.category = [&](uint32_t off, const FT_Category& c) {
    seen.push_back(std::to_string(off) + " category " + c.name + " " + std::to_string(c.next_offset));
  };
  uint32_t append = 0;
  ASSERT_EQ(FT_scan_image(image, v, append), FT_OK);
  const uint32_t b_at = 20 + 424 + 8 + static_cast<uint32_t>(current.size());
  const uint32_t c_at = b_at + 424;
  const uint32_t cat_at = c_at + 424;
  auto at = [](uint32_t off, const std::string& what) { return std::to_string(off) + what; };
  const std::vector<std::string> expected = {
      at(20, " feature A"), at(444, " block 0"), at(b_at, " feature B"), at(c_at, " feature C"),
      at(cat_at, " category Roads ") + std::to_string(cat_at + 16 + 6)};
  EXPECT_EQ(seen, expected);

  const FT_Feature a = FT_decode_feature(FT_Bytes(image).subspan(20, 424));
  // Types are renumbered: old 1 becomes 0, while old 0 and old 4 both become 1, as B and C show.
  EXPECT_EQ(a.ftype, 0);
  EXPECT_STREQ(a.fname, "name of A");
  EXPECT_EQ(a.category, 4);
  EXPECT_EQ(a.flevel, 3);
  EXPECT_EQ(a.fjustification, 13);
  EXPECT_EQ(a.fheight, 2.0);
  EXPECT_STREQ(a.fcellname, "CELL1");
  EXPECT_EQ(a.cellscale, 0.5);
  EXPECT_EQ(a.aux_word, 0xABCD);
  EXPECT_EQ(a.aux_byte_1, 11);
  // Stored as the single byte 3 in the old record and widened to a double.
  EXPECT_EQ(a.flinespace, 3.0);
  EXPECT_EQ(a.aux_byte_5, 15);
  EXPECT_STREQ(a.aux_text_1, "first aux");
  EXPECT_STREQ(a.aux_text_2, "abc");
  EXPECT_EQ(a.aux_long_1, 77u);
  EXPECT_EQ(a.fangle, 30.0);
  EXPECT_EQ(a.aux_double_3, -3.0);
  EXPECT_EQ(a.digcmd, 146);
  EXPECT_EQ(a.digcmd_5, 9);
  EXPECT_EQ(a.streamdelta, 2.5);
  EXPECT_EQ(a.aux_double_7, 7.5);
  // old_feature writes no value for this field or the next two; the results equal the default
  // values that fixture::feature lays down.
  EXPECT_EQ(a.aux_double_8, 1.0);
  EXPECT_EQ(a.aux_long_2, 50u);
  EXPECT_EQ(a.aux_long_3, 50u);
  EXPECT_EQ(a.snaptolerance, 7);
  EXPECT_STREQ(a.celllibrary, "lib/x.cel");
  EXPECT_STREQ(a.aux_text_3, "third aux");
  // The offset is rewritten for the new file: 435 in the old table, 444 here, right after the
  // first 424-byte record.
  EXPECT_EQ(a.attr_def_offset, 444u);

  const FT_Feature bf = FT_decode_feature(FT_Bytes(image).subspan(b_at, 424));
  // A deleted feature is carried over with its mark, unlike a superseded block.
  EXPECT_EQ(bf.deleted, 1);
  EXPECT_EQ(bf.ftype, 1);
  EXPECT_STREQ(bf.fcellname, "");
  EXPECT_STREQ(bf.aux_text_2, "ok");
  EXPECT_STREQ(bf.celllibrary, "");  // a blank in the path
  const FT_Feature c = FT_decode_feature(FT_Bytes(image).subspan(c_at, 424));
  EXPECT_EQ(c.ftype, 1);
  // A text that starts with a control character is emptied, just as the leading blank emptied the
  // cell name of B.
  EXPECT_STREQ(c.fcellname, "");
  EXPECT_STREQ(c.aux_text_2, "");
  EXPECT_EQ(c.attr_def_offset, 0u);

  ASSERT_EQ(FT_open(f.new_path, "rb"), FT_OK);
  int count = 0, status = -1;
  KTAB_Att_Record tmpl;
  EXPECT_EQ(FT_Fetch_Attr("A", count, tmpl, status), std::vector<std::string>{"LANES"});
  FT_Feature gone;
  EXPECT_EQ(FT_Get_Ftr_By_Ftr_Code("B", gone), FT_ERR_NO_FEATURE);
}

// The cases also fix the order of steps. The new table exists even when the old one is missing, so
// it is created first; and a version 2 input with an uncreatable output reports the output, so the
// version is checked later.
TEST(FtConvert, FailuresPrintAndReturnCodes) {
  Files f;
  const Bytes v2 = fixture::finish(fixture::header(0) + fixture::feature("A", "a", 0));
  // Record type 9 directly after the header matches none of the known types 1, 2 and 3.
  const Bytes v1_corrupt = fixture::finish(fixture::header(0, 20, "KTAB", 1) + Bytes{9, 0, 0, 0});
  const Bytes v1_bad_block =
      fixture::finish(fixture::header(0, 20, "KTAB", 1) + old_feature({"A", 0, 1, "", "", "", 99999}));
  const Bytes not_ktab = fixture::finish(fixture::header(0, 20, "ABCD", 1));
  struct Case {
    const char* label;
    const Bytes* old_bytes;  // null: no old file
    bool new_in_missing_dir;
    int rc;
    std::string out;
  };
  const Case cases[] = {
      {"current table given as old", &v2, false, FT_ERR_CORRUPT,
       "THE OLD FEATURE TABLE HAS WRONG VERSION NUMBER\n"},
      {"old table missing", nullptr, false, FT_ERR_OPEN,
       "FEATURE TABLE " + f.old_path + " DOES NOT EXIST\n"},
      {"magic differs", &not_ktab, false, FT_ERR_NOT_KTAB,
       "THE OLD FEATURE TABLE " + f.old_path + " DOES NOT BELONG TO KTAB\n"},
      {"unknown record type", &v1_corrupt, false, FT_ERR_CORRUPT,
       "CORRUPTED FEATURE TABLE " + f.old_path + "\n"},
      {"block offset past the end", &v1_bad_block, false, FT_ERR_READ, "ERROR READING FILE\n"},
      {"new table cannot be created", &v2, true, FT_ERR_OPEN,
       "ERROR IN OPENING THE NEW FEATURE TABLE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tavtest::TempDir dir;
    if (c.old_bytes) dir.write("old.tbl", fixture::str(*c.old_bytes));
    // With no old file the path in f's folder is used, where this test writes nothing.
    const std::string old_path = c.old_bytes ? dir.file("old.tbl") : f.old_path;
    const std::string new_path =
        c.new_in_missing_dir ? dir.file("no") + "/dir/new.tbl" : dir.file("new.tbl");
    std::string out;
    const int rc = FT_Convert(old_path, new_path, out);
    EXPECT_EQ(rc, c.rc);
    if (c.old_bytes) {
      // Messages that name the old table name the one in this case's folder.
      const size_t at = out.find(old_path);
      if (at != std::string::npos) out.replace(at, old_path.size(), f.old_path);
    }
    EXPECT_EQ(out, c.out);
    // The partly written new table stays where it is.
    EXPECT_EQ(tavtest::slurp(new_path).has_value(), !c.new_in_missing_dir);
  }
}

// The input has a feature with definitions, one without and a category, so the failing call can
// fall into the writing of each kind of record.
TEST(FtConvert, EveryFailedCallOfTheNewTableIsReported) {
  Files f;
  Bytes b = fixture::header(0, 20, "KTAB", 1);
  const uint32_t a_at = static_cast<uint32_t>(b.size());
  b += old_feature({"A", 0, 1, "CELL1", "abc", "lib/x.cel", static_cast<int32_t>(a_at + 400)});
  b += fixture::block(fixture::def(1, "LANES", {2, 0}));
  b += old_feature({"B", 0, 2, "", "", "", 0});
  b += fixture::category(1, "Roads", static_cast<uint32_t>(b.size()));
  const std::string old_bytes = fixture::str(fixture::finish(b));
  f.dir.write("old.tbl", old_bytes);

  std::string message;
  ASSERT_EQ(FT_Convert(f.old_path, f.new_path, message), FT_OK);
  const std::optional<std::string> reference = tavtest::slurp(f.new_path);

  for (platform::FileCall kind : {platform::FileCall::open, platform::FileCall::write,
                                  platform::FileCall::flush, platform::FileCall::close}) {
    for (int error : {ENOSPC, EIO}) {
      bool succeeded = false;
      // The n-th call of the kind fails. Once n exceeds the number of such calls, the armed fault
      // is not reached and the run succeeds, which ends the loop; 200 only bounds it.
      for (int n = 1; n <= 200 && !succeeded; ++n) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " call " + std::to_string(n));
        // Without this, output left by the previous run could pass for the result of this one.
        platform::remove_tree(f.new_path);
        platform::file_fault_clear();
        platform::file_fault_arm(kind, n, error);
        std::string out;
        const int rc = FT_Convert(f.old_path, f.new_path, out);
        // Disarmed before the files are read back, so that an unused fault cannot hit the checks.
        platform::file_fault_clear();
        if (rc == FT_OK) {
          succeeded = true;
          EXPECT_EQ(tavtest::slurp(f.new_path), reference) << "success reported over a failed call";
        } else {
          EXPECT_FALSE(out.empty()) << "a failure names itself";
        }
        EXPECT_EQ(tavtest::slurp(f.old_path), old_bytes) << "the old table is never touched";
      }
      EXPECT_TRUE(succeeded) << "the converter makes only so many calls";
    }
  }
}

}  // namespace
