// The design file element reader: elements, complex components and linkages.
#include <gtest/gtest.h>

#include <cerrno>

#include "dgn/dgn_dblink.h"
#include "dgn/dgn_element.h"
#include "platform/file_io.h"
#include "tests/dgn/dgn_fixture.h"

using namespace dgntest;

namespace {

// What the reader leaves for its caller to report, oldest first.
const Reports kNoMarker = {BL_ST_INPUT_ENDED};
// Left when the input stops before a complex header's extent is filled. If the file also lacks its
// end marker, kNoMarker comes first.
const Reports kCompsCut = {BL_ST_FAILED};

// A file in a scratch directory opened as the reader's input.
struct Input {
  tavtest::TempDir dir;
  BL_dgn_input in;
  explicit Input(const std::string& content) {
    const std::string path = dir.write("in.dgn", content);
    EXPECT_TRUE(BL_dgn_open(in, path));
  }
  // The destructor body runs before the members are destroyed, so the file is closed while its
  // directory still exists.
  ~Input() { BL_dgn_close(in); }
};

// One returned element as the cases compare it; cls is the low four bits of word 16.
struct Seen {
  int type;
  int level;
  int cls;
};

struct ReqeleCase {
  const char* name;
  std::string file;
  std::vector<Seen> elements;  // what BL_reqele returns, in order
  Reports err;                 // what it reports
};

// Pads a plain element with 0x1234 up to `words` words in all. Word 1 has to be set again because
// element() worked it out for 20 words. The largest usable length is 65,537, which makes word 1
// 65,535.
Words long_element(int type, int level, bool deleted, uint32_t words) {
  Words w = element(type, level, {}, 0, deleted);
  w.resize(words, 0x1234);
  w[1] = static_cast<uint16_t>(words - 2);
  return w;
}

// Reads each file to its end and compares the elements returned and the statuses left behind. The
// damaged files show that whole elements before the damage are still returned.
TEST(BL_reqele, ReturnsTheElementsTheLoadProcesses) {
  const Words line = element(3, 7);
  const ReqeleCase cases[] = {
      {"deleted and types 5, 9, 66 are passed over",
       bytes(join({element(3, 1, {}, 0, true), element(5, 2), element(9, 3), element(66, 4),
                   element(14, 5, {}, 0, true), element(3, 6), kEnd})),
       {{3, 6, 0}}, {}},
      {"class 5 is returned as class 0, others unchanged",
       bytes(join({element(3, 1, {}, 5), element(4, 2, feature_link(1, 1), 3), element(3, 3, {}, 15), kEnd})),
       {{3, 1, 0}, {4, 2, 3}, {3, 3, 15}}, {}},
      {"only the end marker", bytes(kEnd), {}, {}},
      {"an empty file reports the missing marker", "", {}, kNoMarker},
      {"no end marker", bytes(join({line, line})), {{3, 7, 0}, {3, 7, 0}}, kNoMarker},
      {"body shorter than its words to follow",
       bytes(join({line, line})).substr(0, line.size() * 2 + 10), {{3, 7, 0}}, kNoMarker},
      {"a lone byte after the last element", bytes(line) + "\x01", {{3, 7, 0}}, kNoMarker},
      {"header cut after word 0", bytes(line) + bytes({0x0300}), {{3, 7, 0}}, kNoMarker},
      {"nothing after the marker is read", bytes(join({line, kEnd, element(3, 9)})), {{3, 7, 0}}, {}},
      {"elements of any length are read, and what follows them",
       bytes(join({line, long_element(3, 2, false, 781), long_element(3, 4, false, 65537), element(3, 9), kEnd})),
       {{3, 7, 0}, {3, 2, 0}, {3, 4, 0}, {3, 9, 0}}, {}},
      {"passed-over elements may be of any length",
       bytes(join({long_element(3, 2, true, 4000), long_element(66, 3, false, 65537 - 2), element(3, 9), kEnd})),
       {{3, 9, 0}}, {}},
  };
  for (const ReqeleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Input input(c.file);
    std::vector<Seen> got;
    BL_element e;
    int type = -1;
    while (BL_reqele(e, type, input.in) == 0) got.push_back({type, BL_ele_level(e), e.w[16] & 0xF});
    // Once ended, the reader stays at its end without a second report.
    EXPECT_EQ(BL_reqele(e, type, input.in), -1);
    // Stops the case on a count mismatch, so the loop below can't index past either list.
    ASSERT_EQ(got.size(), c.elements.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.elements[i].type) << i;
      EXPECT_EQ(got[i].level, c.elements[i].level) << i;
      EXPECT_EQ(got[i].cls, c.elements[i].cls) << i;
    }
    // Compared after the extra call above, so a second report at the end would show up here.
    EXPECT_EQ(input.in.reports, c.err);
  }
}

TEST(BL_reqele, ReadsWordsLittleEndianAcrossReadAheadBlocks) {
  // Enough elements that several read-ahead blocks are crossed mid-element.
  Words file;
  // Each element is 20 + 12 words, or 64 bytes, so the file holds 1,280,000 bytes and the end
  // marker.
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    // Records from 100000 up need both halves: 100000 is stored as 0x86A0, then 1. Swapped or lost
    // words would change the number.
    Words e = element(3, i % 64, feature_link(static_cast<uint16_t>(i), 100000 + i));
    // A sequence number in the body lets the loop below notice a skipped, repeated or shifted
    // element at once.
    e[2] = static_cast<uint16_t>(i);
    file.insert(file.end(), e.begin(), e.end());
  }
  file.push_back(0xFFFF);
  Input input(bytes(file));
  BL_element e;
  BL_linkages links;
  int type = 0, count = 0;
  while (BL_reqele(e, type, input.in) == 0) {
    ASSERT_EQ(e.w[2], count);
    BL_get_linkages(e, links);
    ASSERT_EQ(links.entries.size(), 1u);
    ASSERT_EQ(BL_link_record(links.entries[0]), 100000 + count);
    ++count;
  }
  // The loop also ends on an early stop, so the count has to be checked separately.
  EXPECT_EQ(count, n);
  EXPECT_EQ(input.in.reports, Reports{});
}

// ---------------------------------------------------------------------------

struct LinkCase {
  const char* name;
  Words element;
  std::vector<BL_linkage> expected;
};

// Builds an expected entry with the unused words left 0. `w` must not be longer than the entry's
// own array.
BL_linkage entry(const Words& w) {
  BL_linkage l{};
  std::copy(w.begin(), w.end(), l.w.begin());
  return l;
}

// In a returned entry the first word no longer holds the linkage header but the kind: 90 for a
// feature linkage, 1 for a database linkage. The other words stay as they are in the element.
// Linkages of other kinds are stepped over.
TEST(BL_get_linkages, KeepsFeatureAndDatabaseLinkagesOnly) {
  Words feat = feature_link(12, 40000, 7, 2);
  Words feat_entry = feat;
  feat_entry[0] = 90;
  // db_link(321, 12) is stored as 0x8000, 321, 0, 12; only the first word changes.
  Words db_entry = {1, 321, 0, 12};
  Words past = element(3, 1, feature_link(1, 1));
  // Index 200 puts the start at word 216, while the element has 32 words.
  past[15] = 200;  // attribute data would start past the element's end
  Words cut = element(3, 1, join({db_link(5, 6), feature_link(1, 1)}));
  // The feature linkage starts at word 24 and needs 12 words, but only 9 remain. The database
  // linkage before it must still be returned.
  cut.resize(cut.size() - 3);  // the feature linkage runs past the end
  cut[1] = static_cast<uint16_t>(cut.size() - 2);
  Words hidden = other_link(77, 6);
  // The header 0x1005 makes this linkage six words long, so a reader that steps by length never
  // looks at word 3 as a header.
  hidden[3] = 0x8000;  // inside another linkage: never taken for a database linkage
  // The first word alone would make this a database linkage of four words. The 90 decides instead,
  // so it has to be padded to the 12 words of a feature linkage.
  Words first_wins = db_link(90, 4);  // second word 90: a feature linkage, 12 words
  first_wins.resize(12, 0);
  Words first_wins_entry = first_wins;
  first_wins_entry[0] = 90;
  Words many;
  std::vector<BL_linkage> many_entries;
  // The second word runs from 0 to 39 and so never reaches 90, which would turn the entry into a
  // feature linkage.
  for (uint16_t i = 0; i < 40; ++i) {
    Words d = db_link(i, static_cast<uint16_t>(i + 100));
    many.insert(many.end(), d.begin(), d.end());
    many_entries.push_back(entry({1, i, 0, static_cast<uint16_t>(i + 100)}));
  }
  // Twelve words in all, so the element ends before word 15, where the attribute index would be.
  Words shortie(12, 0);
  shortie[0] = 0x0300;
  shortie[1] = 10;
  const LinkCase cases[] = {
      {"feature, other, database", element(3, 1, join({feat, other_link(33, 5), db_link(321, 12)})),
       {entry(feat_entry), entry(db_entry)}},
      {"no linkages", element(3, 1), {}},
      {"attribute index past the end", past, {}},
      {"linkage cut off by the element's end", cut, {entry({1, 5, 0, 6})}},
      {"0x8000 inside another linkage", element(3, 1, join({hidden, db_link(2, 3)})), {entry({1, 2, 0, 3})}},
      {"second word 90 makes a feature linkage", element(3, 1, first_wins), {entry(first_wins_entry)}},
      {"more than 30 linkages", element(3, 1, many), many_entries},
      {"element too short for an attribute index", shortie, {}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    BL_linkages list;
    list.entries.resize(3);  // whatever was there before is replaced
    EXPECT_EQ(BL_get_linkages(load(c.element), list), 0);
    ASSERT_EQ(list.entries.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // A database entry has four meaningful words and a feature entry 12; words beyond those are
      // not compared.
      const size_t words = c.expected[i].w[0] == 1 ? 4 : 12;
      for (size_t k = 0; k < words; ++k) EXPECT_EQ(list.entries[i].w[k], c.expected[i].w[k]) << i << ":" << k;
    }
  }
}

// Both halves of the record number must be joined before the sign is judged. -10 is stored as
// 0xFFF6, 0xFFFF and names a reserved feature, while 65526 has the same low word with a high word
// of 0 and names none.
TEST(BL_get_linkages, RecordNumbersAreSigned32Bit) {
  struct Case {
    int32_t record;
    const char* reserved;
  };
  // Reserved records run from -10 to -18, numbered as -9 minus the record: -14 gives isdc_5. The
  // neighbours -9 and -19 must give null.
  const Case cases[] = {
      {1, nullptr},         {32767, nullptr},       {40000, nullptr},   {65526, nullptr},
      {-10, "isdc_1"},      {-18, "isdc_9"},        {-14, "isdc_5"},    {-9, nullptr},
      {-19, nullptr},       {-1, nullptr},          {0x7FFFFFFF, nullptr},
      {static_cast<int32_t>(0xFFF6FFFF), nullptr},  // low word alone would read as -1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    BL_linkages list;
    BL_get_linkages(load(element(3, 1, feature_link(4, c.record))), list);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(BL_link_kind(list.entries[0]), BL_LINK_FEATURE);
    EXPECT_EQ(BL_link_category(list.entries[0]), 4);
    EXPECT_EQ(BL_link_record(list.entries[0]), c.record);
    const char* r = BL_reserved_feature(BL_link_record(list.entries[0]));
    if (c.reserved == nullptr) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r, c.reserved);
    }
  }
}

TEST(BL_strip_linkages, CutsAtTheAttributeStartOnly) {
  BL_element e = load(element(3, 1, feature_link(1, 1)));
  BL_strip_linkages(e);
  EXPECT_EQ(e.w[1], 18);  // attribute index 4 + 14
  Words past = element(3, 1, feature_link(1, 1));
  // Index 500 would mean 514 words to follow, more than the 30 the element has, so the length must
  // stay.
  past[15] = 500;
  BL_element p = load(past);
  BL_strip_linkages(p);
  EXPECT_EQ(p.w[1], past[1]);  // never lengthened
}

// ---------------------------------------------------------------------------

TEST(BL_comp_words, RejectsHeadersThatDoNotAddUp) {
  std::vector<Words> comps = {element(4, 1), element(4, 1)};
  Words chain = element(12, 1);
  cover(chain, comps);
  uint16_t words = 1;
  EXPECT_EQ(BL_comp_words(load(chain), words), 0);
  // The header's word 18 is 1 + 20 + 20 = 41, which leaves 40 for the components.
  EXPECT_EQ(words, 40);
  Words wrapped = chain;
  wrapped[18] = 0;  // smaller than the header's own word after word 18
  EXPECT_EQ(BL_comp_words(load(wrapped), words), 5);
  Words shortie = chain;
  // With 18 words the last one is word 17, so there is no total length to read.
  shortie.resize(18);
  shortie[1] = 16;
  EXPECT_EQ(BL_comp_words(load(shortie), words), 5);
}

// One complex element and what must come of reading it. The file is built from the header, `comps`
// and `after`, except for status 5, where the test lays out the components itself.
struct CompCase {
  const char* name;
  int header_type;
  bool header_linked;
  std::vector<Words> comps;   // components within the header's extent
  // With 24 here the header promises 24 words more than its components fill, so the input stops
  // before the extent is complete.
  uint16_t extra_words;       // added to the header's total length (may overshoot)
  Words after;                // what follows the components in the file
  int status;
  std::vector<int> levels;    // levels of the components returned
  // Expected only for a chain or shape (12, 14) whose header has a linkage; cells (2) keep their
  // components' linkages.
  bool stripped;              // working components lost their attribute data
  Reports err;
  int next_level;             // level of the element BL_reqele returns next; -1 none
};

// Reads the header, has BL_rd_comp collect its components, then asks for one more element to see
// where the reader was left. The working list may lose its linkages, while the backup list keeps
// each component as read.
TEST(BL_rd_comp, ReadsTheComponentsOfAComplexHeader) {
  const Words l1 = element(4, 1, other_link(50, 3));
  const Words l2 = element(4, 2, other_link(50, 3));
  const Words l3 = element(3, 3, feature_link(9, 9));
  const Words next = join({element(3, 40), kEnd});
  std::vector<Words> many;
  std::vector<int> many_levels;
  // The levels repeat after 60, so a component out of order shows up as a wrong level.
  for (int i = 0; i < 1200; ++i) {
    many.push_back(element(3, i % 60));
    many_levels.push_back(i % 60);
  }
  const CompCase cases[] = {
      {"chain of three in file order, linkages removed", 12, true, {l1, l2, l3}, 0, next, 0, {1, 2, 3}, true, {}, 40},
      {"shape components lose their linkages too", 14, true, {l1, l3}, 0, next, 0, {1, 3}, true, {}, 40},
      {"cell components keep theirs", 2, true, {l1, l2, l3}, 0, next, 0, {1, 2, 3}, false, {}, 40},
      {"unlinked header leaves the components alone", 12, false, {l1, l2}, 0, next, 0, {1, 2}, false, {}, 40},
      {"deleted component fills its part of the extent", 12, true,
       {l1, element(4, 9, {}, 0, true), l2}, 0, next, 0, {1, 2}, true, {}, 40},
      {"more than a thousand components", 2, false, many, 0, next, 0, many_levels, false, {}, 40},
      {"end marker before the last component", 12, true, {l1, l2}, 24, kEnd, 26, {}, true, kCompsCut, -1},
      {"file ends before the last component", 12, true, {l1, l2}, 24, {}, 26, {}, true, kNoMarker + kCompsCut, -1},
      {"component reaching past the header's extent", 12, true, {l1, l2}, 0, {}, 5, {}, true, {}, 3},
  };
  for (const CompCase& c : cases) {
    SCOPED_TRACE(c.name);
    Words header = element(c.header_type, 0, c.header_linked ? feature_link(1, 1) : Words{});
    cover(header, c.comps);
    header[18] = static_cast<uint16_t>(header[18] + c.extra_words);
    Words file = header;
    for (const Words& comp : c.comps) file.insert(file.end(), comp.begin(), comp.end());
    // The extent is 23 + 23 = 46 words, but l1 and l3 take 23 + 32 = 55, so l3 crosses its end by
    // nine words. The row expects level 3 next: the component that didn't fit is still returned by
    // the following BL_reqele.
    if (c.status == 5) {
      // The header covers l1 and l2 but the components are l1 and a longer l3.
      file.resize(header.size() + l1.size());
      file.insert(file.end(), l3.begin(), l3.end());
      file.insert(file.end(), next.begin(), next.end());
    } else {
      file.insert(file.end(), c.after.begin(), c.after.end());
    }

    Input input(bytes(file));
    BL_element h;
    int type = 0;
    ASSERT_EQ(BL_reqele(h, type, input.in), 0);
    ASSERT_EQ(type, c.header_type);
    uint16_t words = 0;
    ASSERT_EQ(BL_comp_words(h, words), 0);
    BL_linkages links;
    BL_get_linkages(h, links);
    // Five old entries show that the list is replaced and not appended to.
    std::vector<BL_element> work(5), backup;  // earlier contents are replaced
    EXPECT_EQ(BL_rd_comp(input.in, type, words, links, work, backup), c.status);
    EXPECT_EQ(input.in.reports, c.err);
    if (c.status == 0) {
      ASSERT_EQ(work.size(), c.levels.size());
      ASSERT_EQ(backup.size(), c.levels.size());
      size_t k = 0;
      for (const Words& comp : c.comps) {
        // Deleted components fill the extent but are not returned, so k moves only for the others
        // and stays in step with work and backup.
        if (comp[0] & 0x8000) continue;
        EXPECT_EQ(BL_ele_level(work[k]), c.levels[k]);
        EXPECT_EQ(backup[k].w[1], comp[1]) << "backup keeps the element as read";
        // 18 words to follow means cut back to the 20 words before the attribute data. Components
        // without linkages have 18 already.
        EXPECT_EQ(work[k].w[1], c.stripped && comp.size() > 20 ? 18 : comp[1]) << k;
        ++k;
      }
    }
    BL_element n;
    // After success this is the element behind the extent. After an early end of the input it must
    // be -1 again.
    const int r = BL_reqele(n, type, input.in);
    if (c.next_level < 0) {
      EXPECT_EQ(r, -1);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(BL_ele_level(n), c.next_level);
    }
  }
}

// Elements are held whole up to the format's longest: what is read is what
// the file holds, word for word, and grows when a linkage is added.
TEST(BL_reqele, LongElementsAreHeldWordForWord) {
  // 65,533 is the longest length here that can still take a four-word linkage, ending at exactly
  // 65,537; the last length has no room left.
  for (uint32_t words : {779u, 781u, 4000u, 65533u, 65537u}) {
    SCOPED_TRACE(words);
    Words w = long_element(3, 2, false, words);
    // A last word unlike the filler shows that the tail was read, not just the right number of
    // words.
    w.back() = 0xBEEF;
    const std::string file = bytes(join({w, element(3, 9), kEnd}));
    Input input(file);
    BL_element e;
    int type = 0;
    ASSERT_EQ(BL_reqele(e, type, input.in), 0);
    std::string back;
    BL_element_bytes(e, back);
    EXPECT_EQ(back, bytes(w));
    const int added = BL_add_dblink(e, 7, 42, 1);
    if (words + 4 <= BL_ELEMENT_WORDS) {
      ASSERT_EQ(added, 0);
      EXPECT_EQ(BL_ele_words(e), words + 4);
      back.clear();
      BL_element_bytes(e, back);
      // Skips words 0 and 1, the four bytes that hold type, level and length, then compares the
      // whole rest of the original element.
      EXPECT_EQ(back.substr(4, 2 * words - 4), bytes(w).substr(4, 2 * words - 4));  // all but the length
      // The old last word, low byte first, must still stand right before the new linkage.
      EXPECT_EQ(back.substr(2 * words - 2, 2), "\xEF\xBE");
    } else {
      EXPECT_EQ(added, BL_ST_BUFFER_TOO_SMALL);
      EXPECT_EQ(BL_ele_words(e), words);
    }
    // The linkage was added in memory only, so the reader must still be at the element that
    // follows in the file.
    ASSERT_EQ(BL_reqele(e, type, input.in), 0);
    EXPECT_EQ(BL_ele_level(e), 9);
  }
}

// A 790-word component must come back whole, and the reader must end up right behind it.
TEST(BL_rd_comp, ComponentsOfAnyLengthAreReadWhole) {
  Words big = long_element(4, 2, false, 790);
  big.back() = 0xBEEF;
  Words header = element(12, 0, feature_link(1, 1));
  cover(header, {element(4, 1), big});
  Input input(bytes(join({header, element(4, 1), big, element(3, 5), kEnd})));
  BL_element h;
  int type = 0;
  ASSERT_EQ(BL_reqele(h, type, input.in), 0);
  uint16_t words = 0;
  ASSERT_EQ(BL_comp_words(h, words), 0);
  BL_linkages links;
  BL_get_linkages(h, links);
  std::vector<BL_element> work, backup;
  ASSERT_EQ(BL_rd_comp(input.in, type, words, links, work, backup), 0);
  ASSERT_EQ(backup.size(), 2u);
  std::string back;
  // Compares the backup, because the working components of a linked chain lose their attribute
  // data.
  BL_element_bytes(backup[1], back);
  EXPECT_EQ(back, bytes(big));
  EXPECT_TRUE(input.in.reports.empty());
  ASSERT_EQ(BL_reqele(h, type, input.in), 0);
  EXPECT_EQ(BL_ele_level(h), 5);
}

// A read the system fails ends the input with BL_ST_READ_ERROR, and the
// reader keeps where the failed read started and the error; what was read
// before it is returned first.
TEST(BL_reqele, AFailedReadEndsTheInputWithWhereItFailed) {
  std::string file;  // 560,000 bytes of elements: more than one read
  // 700 words are 1,400 bytes, the size the offset check below relies on.
  for (int i = 0; i < 400; ++i) file += bytes(long_element(3, 1, false, 700));
  file += bytes(kEnd);
  struct Case {
    int nth;  // the read that fails
    bool some_elements;
  } cases[] = {{1, false}, {2, true}};
  // With the first read failing no element can come back; with the second, those held complete
  // from the first read must.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    // Armed before Input opens the file, so the count starts with the reader's first read. The
    // name matches the one Input gives its file.
    platform::file_fault_arm(platform::FileCall::read, c.nth, EIO, "in.dgn");
    Input input(file);
    BL_element e;
    int type = 0;
    int elements = 0;
    while (BL_reqele(e, type, input.in) == 0) ++elements;
    // Disarmed before the checks, so the fault can't carry over into the next case.
    platform::file_fault_clear();
    EXPECT_EQ(elements > 0, c.some_elements);
    EXPECT_LT(elements, 400);
    // The read error stands alone: a failed read must not also be reported as a missing end
    // marker.
    EXPECT_EQ(input.in.reports, Reports{BL_ST_READ_ERROR});
    EXPECT_TRUE(input.in.read_failed);
    EXPECT_EQ(input.in.read_errno, EIO);
    // Offset 0 is right only when the very first read failed.
    EXPECT_EQ(input.in.failed_at == 0, !c.some_elements);
    // Everything returned was read before the failure, so the failed read can't start earlier than
    // that: 10 elements, for instance, need at least 14,000 bytes.
    EXPECT_GE(input.in.failed_at, 1400u * static_cast<unsigned>(elements));
    EXPECT_LT(input.in.failed_at, file.size());
  }
}

// A file that can't be opened makes BL_dgn_open return false, which callers must check before
// reading.
TEST(BL_dgn_open, MissingFileIsReported) {
  BL_dgn_input in;
  tavtest::TempDir dir;
  EXPECT_FALSE(BL_dgn_open(in, dir.file("absent.dgn")));
}

}  // namespace
