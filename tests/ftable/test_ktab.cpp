// Attribute and pointer files.
#include <gtest/gtest.h>

#include <ctime>

#include "fixture_bytes.h"
#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "tests/support/test_support.h"

using fixture::Bytes;

namespace {

// Gives each test its own directory and a library with no pair open. The library's tables are
// shared state, so the destructor closes both kinds, and its body runs before dir is destroyed.
// base is initialised from dir and must stay declared after it. ptr() and att() read the disk on
// every call, even while the pair is open, so they show what the library has written so far.
struct Pair {
  tavtest::TempDir dir;
  std::string base = dir.file("occ");
  Pair() { KTABclose_att_tables(); }
  ~Pair() {
    KTABclose_att_tables();
    FT_close();
  }
  Bytes ptr() { return fixture::bytes(*tavtest::slurp(base + ".ptr")); }
  Bytes att() { return fixture::bytes(*tavtest::slurp(base + ".att")); }
};

// A pointer file laid out by hand: header and entries.
Bytes ptr_file(uint32_t count, uint32_t att_end, const std::vector<uint32_t>& entries) {
  // The header is 512 bytes; record n has its entry at 512 + 4 * (n - 1).
  Bytes b(512, 0);
  fixture::put32(b, 0, count);
  fixture::put32(b, 4, att_end);
  // Read as a signed word this is -1, the value attdump prints as word_8 for a new pair.
  fixture::put32(b, 8, 0xFFFFFFFFu);
  for (uint32_t e : entries) {
    b.resize(b.size() + 4);
    fixture::put32(b, b.size() - 4, e);
  }
  return b;
}

// Lays out one record as the library writes it: 24 header bytes, then the data. A nonzero
// length_override replaces the true length in the header without touching the data; -3, for
// instance, is stored as 0xFFFD. Zero means the real size.
Bytes att_record(int32_t number, const std::string& code, uint8_t count, const Bytes& data,
                 int16_t length_override = 0) {
  Bytes b(24, 0);
  b[0] = 1;
  b[1] = count;
  fixture::put16(b, 2, static_cast<uint16_t>(length_override ? length_override : data.size()));
  fixture::put32(b, 4, static_cast<uint32_t>(number));
  fixture::text(b, 8, code);
  b += data;
  return b;
}

TEST(Ktab, ReservedNumbersNeedNoFiles) {
  Pair p;
  KTAB_Att_Record r;
  r.kind = 9;
  r.data = {1, 2};
  // Numbers -10 to -18 are answered without files: the digit in the code is -number - 9, so -10
  // gives isdc_1 and -18 gives isdc_9.
  ASSERT_EQ(KTABget_att_record(-10, r), 0);
  EXPECT_STREQ(r.fcode, "isdc_1");
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.length, 0);
  EXPECT_EQ(r.number, -10);
  EXPECT_EQ(r.kind, 9);  // left as it was
  ASSERT_EQ(KTABget_att_record(-18, r), 0);
  EXPECT_STREQ(r.fcode, "isdc_9");
  EXPECT_EQ(KTABget_att_record(1, r), KTAB_ERR_PTR_NOT_OPEN);
  int32_t n = 0;
  EXPECT_EQ(KTABnext_att_record(n), KTAB_ERR_PTR_NOT_OPEN);
  EXPECT_EQ(KTABadd_att_record(n, r), KTAB_ERR_PTR_NOT_OPEN);
}

TEST(Ktab, OpenNeedsBothFiles) {
  Pair p;
  // The pointer file is tried first, so its code wins when both files are absent. An empty
  // attribute file is enough for the last open.
  EXPECT_EQ(KTABopen_att_tables(p.base), KTAB_ERR_PTR_OPEN);
  p.dir.write("occ.ptr", fixture::str(ptr_file(0, 0, {})));
  EXPECT_EQ(KTABopen_att_tables(p.base), KTAB_ERR_ATT_OPEN);
  p.dir.write("occ.att", "");
  EXPECT_EQ(KTABopen_att_tables(p.base), 0);
}

TEST(Ktab, NewPairLayout) {
  Pair p;
  ASSERT_EQ(KTABcreate_att_tables(p.base), 0);
  EXPECT_EQ(p.ptr(), ptr_file(0, 0, {}));
  EXPECT_TRUE(p.att().empty());
  int32_t n = 0;
  // Asking for the next number does not reserve it: the add below still gets 1.
  ASSERT_EQ(KTABnext_att_record(n), 0);
  EXPECT_EQ(n, 1);

  KTAB_Att_Record r;
  std::strcpy(r.fcode, "ROAD");
  r.count = 1;
  r.data.assign(2 + 21, 0);  // STRING of at most 20 characters holding "abc"
  r.data[0] = 5;
  r.data[1] = 20;
  std::memcpy(r.data.data() + 2, "abc", 3);
  ASSERT_EQ(KTABadd_att_record(n, r), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(r.number, 1);
  EXPECT_EQ(p.att(), att_record(1, "ROAD", 1, r.data));  // first record at offset 0
  EXPECT_EQ(p.ptr(), ptr_file(1, 24 + 23, {0}));          // its entry at offset 512

  // r.number and n are both 1 from the first add, yet the record becomes 2. Each record takes 24 +
  // 23 = 47 bytes, which gives the second entry 47 and the end 94.
  ASSERT_EQ(KTABadd_att_record(n, r), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(p.ptr(), ptr_file(2, 2 * 47, {0, 47}));
  ASSERT_EQ(KTABclose_att_tables(), 0);

  // Reopened, the records read back.
  ASSERT_EQ(KTABcreate_att_tables(p.base), 0);
  KTAB_Att_Record back;
  ASSERT_EQ(KTABget_att_record(2, back), 0);
  EXPECT_EQ(back.number, 2);
  EXPECT_STREQ(back.fcode, "ROAD");
  EXPECT_EQ(back.data, r.data);
  EXPECT_EQ(back.length, 23);
}

TEST(Ktab, NumbersOutOfRange) {
  Pair p;
  p.dir.write("occ.ptr", fixture::str(ptr_file(2, 48, {0, 24})));
  p.dir.write("occ.att", fixture::str(att_record(1, "A", 0, {}) + att_record(2, "B", 0, {})));
  ASSERT_EQ(KTABopen_att_tables(p.base), 0);
  KTAB_Att_Record r;
  // -9 and -19 sit just outside the reserved range, 3 is one past the count, and INT32_MIN has no
  // positive counterpart in 32 bits.
  for (int32_t n : {-9, -19, 0, 3, INT32_MIN}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(KTABget_att_record(n, r), KTAB_ERR_RANGE);
  }
  ASSERT_EQ(KTABget_att_record(2, r), 0);
  EXPECT_STREQ(r.fcode, "B");
}

TEST(Ktab, BadPairsGiveCodes) {
  const Bytes one = att_record(1, "A", 1, {2, 7, 0, 0, 0});
  struct Case {
    const char* label;
    Bytes ptr;
    Bytes att;
    int32_t number;
    int rc;
  };
  // All these pairs open without error; the fault shows only when a record is fetched. In the
  // second case, record 3's entry would start at 520 while the file ends at 516. In the last, the
  // count must be taken as unsigned: read as -1 it would give a range error instead of a failed
  // read at offset 4000508.
  const Case cases[] = {
      {"pointer header short", Bytes(100, 0), one, 1, KTAB_ERR_PTR_READ},
      {"entry past the pointer file", ptr_file(5, 29, {0}), one, 3, KTAB_ERR_PTR_READ},
      {"entry past the attribute file", ptr_file(1, 29, {4000}), one, 1, KTAB_ERR_ATT_READ},
      {"data length negative", ptr_file(1, 29, {0}), att_record(1, "A", 1, {2, 7, 0, 0, 0}, -3),
       1, KTAB_ERR_ATT_READ},
      {"data length past the file", ptr_file(1, 29, {0}),
       att_record(1, "A", 1, {2, 7, 0, 0, 0}, 30000), 1, KTAB_ERR_ATT_READ},
      {"record count huge", ptr_file(0xFFFFFFFFu, 29, {0}), one, 1000000, KTAB_ERR_PTR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Pair p;
    p.dir.write("occ.ptr", fixture::str(c.ptr));
    p.dir.write("occ.att", fixture::str(c.att));
    ASSERT_EQ(KTABopen_att_tables(p.base), 0);
    KTAB_Att_Record r;
    EXPECT_EQ(KTABget_att_record(c.number, r), c.rc);
  }
}

TEST(Ktab, LinkageOfANewOccurrence) {
  Pair p;
  Bytes table = fixture::header(0);
  Bytes f = fixture::feature("WELL", "Water well", 12);
  fixture::put16(f, 232, 107);  // digcmd
  fixture::put32(f, 68, 0x31);  // ftype with high bits set
  table += f;
  const std::string tbl = p.dir.write("t.tbl", fixture::str(fixture::finish(table)));
  ASSERT_EQ(FT_open(tbl, "rb"), FT_OK);
  // The count alone sets the new number: 0x12344 + 1 = 0x12345, expected below as low word 0x2345
  // and high word 0x0001.
  p.dir.write("occ.ptr", fixture::str(ptr_file(0x12344, 0, {})));
  p.dir.write("occ.att", "");
  ASSERT_EQ(KTABopen_att_tables(p.base), 0);

  uint16_t words[12] = {};
  EXPECT_EQ(KTABmake_linkage(words, "NONE"), FT_ERR_NO_FEATURE);
  // The lower-case code must find WELL in the open table.
  ASSERT_EQ(KTABmake_linkage(words, "well"), 0);
  const std::time_t now = std::time(nullptr);
  const std::tm* t = std::localtime(&now);
  // The last two words hold the local date. 5 March gives 5 | 3 << 8 = 0x0305; tm_year counts from
  // 1900, so 2024 gives 124 | 0x100 = 0x017C.
  const uint16_t expected[12] = {0x100B, 90, 0, 12, 107, 0, 0, 1, 0x2345, 0x0001,
                                 static_cast<uint16_t>(t->tm_mday | ((t->tm_mon + 1) << 8)),
                                 static_cast<uint16_t>((t->tm_year & 0xFF) | 0x100)};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(words[i], expected[i]);
  }
  // A null buffer is accepted and still reports success.
  EXPECT_EQ(KTABmake_linkage(nullptr, "WELL"), 0);
}

}  // namespace
