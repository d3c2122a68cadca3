// The feature table and attribute-file writers under a full disk or an I/O
// error: whatever call fails, the writer reports a failure, and a writer that
// reports success has written exactly what it writes without faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"

namespace {

using platform::FileCall;

struct Faults {
  Faults() { platform::file_fault_clear(); }
  ~Faults() { platform::file_fault_clear(); }
};

// The files a run leaves behind, by name.
using Output = std::vector<std::pair<std::string, std::optional<std::string>>>;

Output read_all(const std::vector<std::string>& paths) {
  Output out;
  for (const std::string& p : paths) out.emplace_back(p, tavtest::slurp(p));
  return out;
}

// Runs op once without faults for the reference output, then again with the
// n-th call of each kind failing, n = 1, 2, ... until a run succeeds. Every
// failing run must return non-zero; the succeeding run must match the
// reference.
void expect_every_fault_reported(const std::function<int()>& op, const std::function<void()>& reset,
                                 const std::vector<std::string>& outputs) {
  Faults guard;
  reset();
  ASSERT_EQ(op(), 0) << "without faults the writer succeeds";
  const Output reference = read_all(outputs);
  for (FileCall kind : {FileCall::open, FileCall::write, FileCall::flush, FileCall::close}) {
    for (int error : {ENOSPC, EIO}) {
      bool succeeded = false;
      for (int n = 1; n <= 500 && !succeeded; ++n) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " call " + std::to_string(n));
        platform::file_fault_clear();
        reset();
        platform::file_fault_arm(kind, n, error);
        const int rc = op();
        platform::file_fault_clear();
        if (rc == 0) {
          succeeded = true;
          EXPECT_EQ(read_all(outputs), reference) << "success reported over a failed call";
        }
      }
      EXPECT_TRUE(succeeded) << "the writer makes only so many calls";
    }
  }
}

void remove_all(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) platform::remove_tree(p);
}

TEST(FtFaults, TableWriterReportsEveryFailedCall) {
  tavtest::TempDir dir;
  const std::string path = dir.file("w.tbl");
  auto reset = [&] {
    FT_close();
    remove_all({path});
  };
  auto write_table = [&]() -> int {
    if (int rc = FT_Set_Categories({FT_Category{3, 9, 0, 0, 0, "Trees"}}); rc != FT_OK) return rc;
    if (int rc = FT_open(path, "wb"); rc != FT_OK) return rc;
    FT_Feature r;
    FT_Init_Ftr(r);
    std::strcpy(r.fcode, "OAK");
    std::strcpy(r.fname, "Oak tree");
    r.category = 9;
    if (int rc = FT_Write_Ftr(r); rc != FT_OK) return rc;
    std::strcpy(r.fcode, "ASH");
    std::strcpy(r.fname, "Ash tree");
    if (int rc = FT_Write_Ftr(r); rc != FT_OK) return rc;
    std::vector<uint8_t> block;
    FT_Add_Attr_Def(block, FT_ATTR_SHORT, "AGE", "12", 0);
    FT_Add_Attr_Def(block, FT_ATTR_STRING, "NOTE", "ab", 10);
    if (int rc = FT_Write_Attr_Defs("oak", block); rc != FT_OK) return rc;
    return FT_Save();
  };
  expect_every_fault_reported(write_table, reset, {path});
  FT_close();
}

TEST(FtFaults, CompactReportsEveryFailedCall) {
  tavtest::TempDir dir;
  const std::string path = dir.file("w.tbl");
  const std::string compact = dir.file("c.tbl");
  FT_close();
  ASSERT_EQ(FT_open(path, "wb"), FT_OK);
  FT_Feature r;
  FT_Init_Ftr(r);
  std::strcpy(r.fcode, "OAK");
  ASSERT_EQ(FT_Write_Ftr(r), FT_OK);
  std::vector<uint8_t> block;
  FT_Add_Attr_Def(block, FT_ATTR_SHORT, "AGE", "12", 0);
  ASSERT_EQ(FT_Write_Attr_Defs("oak", block), FT_OK);
  ASSERT_EQ(FT_Write_Attr_Defs("oak", block), FT_OK);  // a superseded block to drop
  ASSERT_EQ(FT_Save(), FT_OK);
  auto reset = [&] {
    FT_close();
    remove_all({compact});
    ASSERT_EQ(FT_open(path, "rb"), FT_OK);
  };
  expect_every_fault_reported([&] { return FT_Compact(compact); }, reset, {compact});
  FT_close();
}

TEST(FtFaults, AttributeFileWriterReportsEveryFailedCall) {
  tavtest::TempDir dir;
  const std::string base = dir.file("occ");
  auto reset = [&] {
    KTABclose_att_tables();
    remove_all({base + ".ptr", base + ".att"});
  };
  auto write_pair = [&]() -> int {
    if (int rc = KTABcreate_att_tables(base); rc != 0) return rc;
    KTAB_Att_Record r;
    std::strcpy(r.fcode, "ROAD");
    r.count = 1;
    r.data = {1, 7, 0};
    for (int i = 0; i < 3; ++i) {
      int32_t n = 0;
      if (int rc = KTABadd_att_record(n, r); rc != 0) return rc;
    }
    return KTABclose_att_tables();
  };
  expect_every_fault_reported(write_pair, reset, {base + ".ptr", base + ".att"});
  KTABclose_att_tables();
}

}  // namespace
