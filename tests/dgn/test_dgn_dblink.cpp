// Database linkages built and appended by the loader.
#include <gtest/gtest.h>

#include "dgn/dgn_dblink.h"
#include "tests/dgn/dgn_fixture.h"

using namespace dgntest;

namespace {

// Checks each linkage twice: as ms_build_dblink returns it, and as BL_add_dblink appends it to an
// element, where the first word tells a feature row (0x8000) from an attribute row (0).
TEST(ms_build_dblink, LaysOutEightBytes) {
  struct Case {
    uint16_t entity;
    int32_t mslink;
    bool feature_row;
    std::array<uint8_t, 8> bytes;
  };
  // Words are stored low byte first and the mslink low word first: (1 << 16) | 9 gives 09 00 01
  // 00.
  const Case cases[] = {
      {12, 7, true, {0x00, 0x80, 0x0C, 0x00, 0x07, 0x00, 0x00, 0x00}},
      {5, (1 << 16) | 9, false, {0x00, 0x00, 0x05, 0x00, 0x09, 0x00, 0x01, 0x00}},
      // An mslink keeps 24 bits: bits 24-31 are dropped.
      {0x1234, 0x7F563412, false, {0x00, 0x00, 0x34, 0x12, 0x12, 0x34, 0x56, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mslink);
    std::array<uint8_t, 8> link;
    // A non-zero fill makes any byte the builder leaves unwritten fail the comparison.
    link.fill(0xEE);
    EXPECT_EQ(ms_build_dblink(link, c.entity, c.mslink), 0);
    std::array<uint8_t, 8> expected_plain = c.bytes;
    expected_plain[1] = 0;  // the builder leaves the first word 0
    EXPECT_EQ(link, expected_plain);

    BL_element e = load(element(3, 1));
    ASSERT_EQ(BL_add_dblink(e, c.entity, c.mslink, c.feature_row ? 0 : 1), 0);
    std::string out;
    BL_element_bytes(e, out);
    // The 20-word element takes 40 bytes, so the appended linkage starts at byte 40.
    EXPECT_EQ(out.substr(40), std::string(c.bytes.begin(), c.bytes.end()));
  }
}

TEST(BL_add_dblink, AppendsAtTheElementsEnd) {
  // Words to follow 40 and attribute index 26: linkages go to words 42-45 and 46-49.
  Words w(42, 0x1111);
  w[0] = 0x0301;
  w[1] = 40;
  w[15] = 26;
  w[16] = 0x0800;
  BL_element e = load(w);
  ASSERT_EQ(BL_add_dblink(e, 12, 7, 0), 0);
  ASSERT_EQ(BL_add_dblink(e, 5, 0x10009, 1), 0);
  // Two linkages of four words each: 40 + 8.
  EXPECT_EQ(e.w[1], 48);
  EXPECT_EQ(e.w[15], 26);
  EXPECT_EQ(e.w[16], 0x0800);
  const uint16_t tail[8] = {0x8000, 12, 7, 0, 0x0000, 5, 9, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(e.w[42 + i], tail[i]) << i;
  EXPECT_EQ(e.w[41], 0x1111);

  // The feature row linkage is what the reader recognises as a database linkage.
  BL_linkages links;
  BL_get_linkages(e, links);
  ASSERT_GE(links.entries.size(), 1u);
  EXPECT_EQ(BL_link_kind(links.entries[0]), BL_LINK_DATABASE);
}

TEST(BL_add_dblink, NeverGrowsPastTheLongestElement) {
  Words w(65533, 0);
  w[0] = 0x0301;
  // 65,533 words less the first two. One more linkage brings word 1 to 65,535, the most 16 bits
  // can hold.
  w[1] = 65531;
  w[15] = 4;
  BL_element e = load(w);
  EXPECT_EQ(BL_add_dblink(e, 1, 1, 0), 0);  // 65,537 words: the longest the format allows
  EXPECT_EQ(BL_ele_words(e), 65537u);
  // A refused linkage must leave the element's length as it was.
  EXPECT_EQ(BL_add_dblink(e, 1, 2, 1), 2);
  EXPECT_EQ(BL_ele_words(e), 65537u);
}

TEST(BL_comp, GivesEachComponentTheHeadersLinkages) {
  for (const bool with_attr : {true, false}) {
    SCOPED_TRACE(with_attr);
    std::vector<BL_element> comps;
    for (int level : {1, 2, 3}) {
      BL_element c = load(element(4, level, other_link(50, 3)));
      // Without this the new linkages would land after the old 3-word one, at word 23 instead of
      // word 20.
      BL_strip_linkages(c);
      comps.push_back(c);
    }
    EXPECT_EQ(BL_comp(comps, 12, 7, 5, 0x10009, with_attr), 0);
    for (size_t i = 0; i < comps.size(); ++i) {
      const BL_element& c = comps[i];
      EXPECT_EQ(BL_ele_level(c), static_cast<int>(i + 1));
      // A stripped component has 18 words to follow; each linkage adds four.
      EXPECT_EQ(c.w[1], with_attr ? 26 : 22);
      const uint16_t feature_row[4] = {0x8000, 12, 7, 0};
      for (int k = 0; k < 4; ++k) EXPECT_EQ(c.w[20 + k], feature_row[k]);
      if (with_attr) {
        const uint16_t attr_row[4] = {0x0000, 5, 9, 1};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c.w[24 + k], attr_row[k]);
      }
    }
  }
}

}  // namespace
