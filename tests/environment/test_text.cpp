// Multibyte text helpers and the canonical form of directory paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "environment/tav_text.h"
#include "platform/fs.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "tests/environment/env_fixture.h"

namespace {

using envtest::EnvTest;

// Adds nothing to EnvTest; the tests take from it the environment changes and the check of pending
// messages.
class TextTest : public EnvTest {};

struct PathCase {
  const char* input;
  const char* windows;  // canonical form on Windows
  const char* posix;    // canonical form on POSIX (case kept, "/" separators)
};

// Blanks vanish anywhere in a path, and repeated separators collapse except for the leading pair
// of a share name. A reference to an unset or empty variable stays as written, its case included,
// even where the rest is lowered: "%NOPE%\A" gives "%NOPE%\a". The name after a bare $ runs on
// through digits and underscores, so $ROOT_2 is not ROOT followed by "_2".
const PathCase kPathCases[] = {
    {"C:/Apps//Data", "c:\\apps\\data", "C:/Apps/Data"},
    {"/Apps//Data", "\\apps\\data", "/Apps/Data"},
    {"C:\\Two Words\\My  Dir ", "c:\\twowords\\mydir", "C:/TwoWords/MyDir"},
    {"%ROOT%\\Sub", "d:\\x\\sub", "D:/X/Sub"},
    {"$(ROOT)\\Sub", "d:\\x\\sub", "D:/X/Sub"},
    {"$ROOT\\Sub", "d:\\x\\sub", "D:/X/Sub"},
    {"$ROOT_2/Sub", "e:\\y\\sub", "E:/Y/Sub"},
    {"%NOPE%\\A", "%NOPE%\\a", "%NOPE%/A"},
    {"$(NOPE)/A", "$(NOPE)\\a", "$(NOPE)/A"},
    {"%EMPTY%\\A", "%EMPTY%\\a", "%EMPTY%/A"},
    {"%ROOT", "d:\\x", "D:/X"},  // a reference without its closing sign runs to the end
    {"\\\\Server\\Share\\Dir", "\\\\server\\share\\dir", "//Server/Share/Dir"},
    {"//Server/Share/Dir", "\\\\server\\share\\dir", "//Server/Share/Dir"},
    {"a\\/\\/b", "a\\b", "a/b"},
    {"%INNER%\\Z", "d:\\x\\in\\z", "D:/X/In/Z"},  // a value holding references is expanded too
    {"%ROOT%//Sub", "d:\\x\\sub", "D:/X/Sub"},
    {"%ENDSEP%\\Sub", "d:\\x\\sub", "D:/X/Sub"},  // the value's own trailing separator
    {"%ENDSEP%Sub", "d:\\x\\sub", "D:/X/Sub"},
    {"", "", ""},
};

TEST_F(TextTest, NormalizePathTable) {
  env.set("ROOT", "D:\\X");
  env.set("ROOT_2", "E:/Y");
  env.set("INNER", "%ROOT%\\In");
  // With "%ENDSEP%\Sub" the value's separator meets the one in the input, and the two must become
  // one.
  env.set("ENDSEP", "D:\\X\\");
  env.unset("NOPE");
  env.set("EMPTY", "");
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.input);
    char out[1000];
    std::uint32_t st = 0;
    // On success the return value is the caller's own buffer.
    ASSERT_EQ(TAVnormalize_path(c.input, out, sizeof out, &st), out);
    EXPECT_EQ(st, TAV_SUCCESS);
    EXPECT_STREQ(out, platform::kIsWindows ? c.windows : c.posix);
  }
  // Unresolved references are left in place without being reported as errors.
  EXPECT_EQ(TAVmsg_count(), 0);
}

TEST_F(TextTest, NormalizePathStopsOnVariablesReferringToEachOther) {
  env.set("LOOP_A", "%LOOP_B%\\a");
  env.set("LOOP_B", "$(LOOP_A)\\b");
  env.set("SELF", "$SELF");
  // No loop, but each level doubles the text: 2^30 characters unless the
  // expansion stops once the result can no longer fit.
  env.set("FAN0", "x");
  // Each variable holds the one below it twice: FAN1 gives 2 characters, FAN2 gives 4, and FAN10
  // already gives 1024, more than the 1000-byte buffer.
  for (int i = 1; i <= 30; ++i) {
    const std::string below = "%FAN" + std::to_string(i - 1) + "%";
    env.set("FAN" + std::to_string(i), below + below);
  }
  for (const char* input : {"%LOOP_A%\\x", "$SELF", "%FAN30%"}) {
    SCOPED_TRACE(input);
    char out[1000];
    std::uint32_t st = 0;
    EXPECT_EQ(TAVnormalize_path(input, out, sizeof out, &st), nullptr);
    EXPECT_EQ(st, TAV_BAD_PROJECT_DIRECTORY);
    EXPECT_TRUE(pending_contains("TAV_BAD_PROJECT_DIRECTORY"));
    // Cleared so that the next input has to produce its own message.
    TAVmsg_clear();
  }
}

TEST_F(TextTest, NormalizePathNeverWritesPastTheBuffer) {
  env.set("LONG", std::string(300, 'q'));
  char out[64];
  // The function is told of only 40 of the 64 bytes; the last 24 keep this mark unless something
  // is written past the limit.
  std::memset(out, '#', sizeof out);
  std::uint32_t st = 0;
  EXPECT_EQ(TAVnormalize_path("%LONG%", out, 40, &st), nullptr);
  EXPECT_EQ(st, TAV_BAD_PROJECT_DIRECTORY);
  EXPECT_TRUE(std::all_of(out + 40, out + sizeof out, [](char c) { return c == '#'; }));
  // Exactly fitting: 39 characters and the terminator.
  env.set("LONG", std::string(39, 'q'));
  ASSERT_EQ(TAVnormalize_path("%LONG%", out, 40, &st), out);
  EXPECT_EQ(std::string(out), std::string(39, 'q'));
}

TEST_F(TextTest, TruncateKeepsWholeCharacters) {
  const std::string db = envtest::double_byte_char();
  struct Case {
    std::string text;
    long n;
    std::string expected;
  };
  const std::string a999(999, 'a');
  // The limit counts bytes, and a character that would cross it is dropped whole. Zero and
  // negative limits both give an empty text. The literal with \xFF is split because the letters c
  // and d would otherwise be read as further hex digits.
  const Case cases[] = {
      {"short", 1000, "short"},
      {a999 + db, 1000, a999},               // the character would end at byte 1001
      {std::string(998, 'a') + db, 1000, std::string(998, 'a') + db},  // ends at byte 1000
      {"ab" + db + "c", 3, "ab"},
      {"ab" + db + "c", 4, "ab" + db},
      {"abc", 0, ""},
      {"abc", -5, ""},
      {"ab\xFF" "cd", 10, "ab"},  // an invalid sequence cuts where it begins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // The cut is made in place, so each case needs a writable, terminated copy.
    std::vector<char> buf(c.text.begin(), c.text.end());
    buf.push_back('\0');
    std::uint32_t st = 0;
    EXPECT_EQ(TAVmbs_truncate(buf.data(), c.n, &st), TAV_SUCCESS);
    EXPECT_EQ(std::string(buf.data()), c.expected);
  }
}

TEST_F(TextTest, ComparePrefixAndCompare) {
  const std::string db = envtest::double_byte_char();
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;  // 0: whole-text compare
    int sign;
  };
  // These strings must outlive the table below, which keeps only pointers into them.
  const std::string key_line = "SCHEMA: name" + db;
  const std::string db_then_x = db + "x";
  const std::string db_then_y = db + "y";
  const std::string a_then_db = "a" + db;
  // The length counts bytes: with 2, the two-byte character is compared and the x or y after it is
  // not. "SCHEMA" sorts before "SCHEMA:" because it ends first.
  const Case cases[] = {
      {key_line.c_str(), "SCHEMA:", 7, 0},
      {"SCHEMA", "SCHEMA:", 7, -1},
      {"ADMIN: x", "SCHEMA:", 7, -1},
      {"abc", "abd", 2, 0},
      {"anything", "else", 0, 0},  // n of 0 compares nothing
      {nullptr, nullptr, 3, 0},
      {db_then_x.c_str(), db_then_y.c_str(), 2, 0},
      // byte 2 falls inside the double-byte character: only "a" is compared
      {a_then_db.c_str(), "a", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    int r = TAVmbs_compare_prefix(c.a, c.b, c.n);
    // Only the sign is promised for the result, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  EXPECT_EQ(TAVmbs_compare("abc", "abc"), 0);
  EXPECT_LT(TAVmbs_compare("abc", "abd"), 0);
  EXPECT_GT(TAVmbs_compare("abd", "abc"), 0);
  EXPECT_LT(TAVmbs_compare("ab", "abc"), 0);
  EXPECT_LT(TAVmbs_compare("Z", "a"), 0);  // exact, by character code
  EXPECT_LT(TAVmbs_compare("z", db.c_str()), 0);
  EXPECT_EQ(TAVmbs_compare(nullptr, nullptr), 0);
  // The text with the invalid byte sorts first, although it is the longer one; a plain byte
  // comparison would put it last.
  EXPECT_EQ(TAVmbs_compare("ab\xFF", "ab"), -1);
  EXPECT_EQ(TAVmbs_compare("ab", "ab\xFF"), 1);
  // A failed compare leaves no message behind.
  EXPECT_EQ(TAVmsg_count(), 0);
}

TEST_F(TextTest, FindCharacterSeesWholeCharactersOnly) {
  const std::string db = envtest::double_byte_char();
  const std::string text = "a\\b" + db + "\\c";
  const char* p = text.c_str();
  EXPECT_EQ(TAVmbs_find_char(p, '\\'), p + 1);
  // The two-byte character starts at offset 3, so the second backslash is at offset 5.
  EXPECT_EQ(TAVmbs_find_last_char(p, '\\'), p + 3 + db.size());
  EXPECT_EQ(TAVmbs_find_char(p, 'z'), nullptr);
  EXPECT_EQ(TAVmbs_find_last_char(p, 'z'), nullptr);
  EXPECT_EQ(TAVmbs_find_char(static_cast<const char*>(nullptr), 'a'), nullptr);
  if (platform::kIsWindows) {
    // In the Japanese code page 0x5C is also a trail byte: "\x95\x5C" is one character.
    const std::string tricky = "x\x95\x5C" "y";
    EXPECT_EQ(TAVmbs_find_char(tricky.c_str(), '\\'), nullptr);
  }
}

TEST_F(TextTest, TrimRemovesLocaleWhiteSpace) {
  const std::string db = envtest::double_byte_char();
  struct Case {
    std::string in, out;
  };
  // Only the ends are trimmed; the blank between a and b stays. The last case shows that an
  // invalid byte neither stops the trimming nor gets lost.
  const Case cases[] = {
      {"  a b \t\r\n", "a b"}, {"", ""}, {" \t ", ""}, {db + " ", db}, {"\n x\xFF ", "x\xFF"},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    EXPECT_EQ(TAVmbs_trim(buf.data()), TAV_SUCCESS);
    EXPECT_EQ(std::string(buf.data()), c.out);
  }
}

TEST_F(TextTest, ConversionsRoundTripAndReportFailures) {
  const std::string text = "d:" + envtest::double_byte_char() + "\\x";
  wchar_t* wide = nullptr;
  std::uint32_t st = 0;
  ASSERT_EQ(TAVmbs_to_wcs_alloc(text.c_str(), &wide, &st), TAV_SUCCESS);
  // Five characters come from six bytes, since one of them takes two.
  EXPECT_EQ(std::wcslen(wide), 5u);
  char* back = nullptr;
  ASSERT_EQ(TAVwcs_to_mbs_alloc(wide, &back, &st), TAV_SUCCESS);
  EXPECT_EQ(std::string(back), text);
  // With a null destination nothing is written and the needed length is returned in bytes, without
  // the terminator.
  EXPECT_EQ(TAVwcs_to_mbs(nullptr, wide, 0), static_cast<long>(text.size()));
  char small[5];
  // Only whole characters that fit: "d:" and no half of the double-byte one.
  EXPECT_EQ(TAVwcs_to_mbs(small, wide, 4), 2);
  EXPECT_STREQ(small, "d:");
  // Both conversions allocate their result, and the caller has to release it with TAVfree.
  TAVfree(wide);
  TAVfree(back);

  // In this direction the length query returns the byte count, 6, which is an upper bound for the
  // 5 wide characters.
  EXPECT_EQ(TAVmbs_to_wcs(nullptr, text.c_str(), 0), static_cast<long>(text.size()));
  EXPECT_EQ(TAVmbs_to_wcs(nullptr, nullptr, 0), -1);
  wchar_t wc = 0;
  EXPECT_EQ(TAVmb_to_wc(&wc, envtest::double_byte_char().c_str(), 2), 2);
  // One byte is only half of the character, which is an error and not a shorter result.
  EXPECT_EQ(TAVmb_to_wc(&wc, envtest::double_byte_char().c_str(), 1), -1);
  EXPECT_EQ(TAVmb_to_wc(&wc, "", 1), 0);
  char mb[8];
  // wc now holds the null character stored by the call on the empty text, and that converts to no
  // bytes.
  EXPECT_EQ(TAVwc_to_mb(mb, wc), 0);
  EXPECT_EQ(TAVwc_to_mb(mb, L'a'), 1);

  EXPECT_EQ(TAVmbs_to_wcs_alloc(nullptr, &wide, &st), TAV_NULL_TO_WIDE);
  EXPECT_EQ(st, TAV_NULL_TO_WIDE);
  // The pointer still held the address freed above; a failed call must reset it so that the caller
  // cannot use or free it again.
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(TAVwcs_to_mbs_alloc(nullptr, &back, &st), TAV_NULL_FROM_WIDE);
  EXPECT_TRUE(pending_contains("TAV_NULL_TO_WIDE"));
  EXPECT_TRUE(pending_contains("TAV_NULL_FROM_WIDE"));
}

// A sample record with its name stored in place: 32 bytes and the terminator.
struct ViewEntry {
  int entity;
  char name[33];
};

TEST_F(TextTest, FindByNameInSortedRecords) {
  std::vector<ViewEntry> views = {{7, "roads"}, {3, "buildings"}, {9, "water"}, {1, "Zones"}};
  auto name_of = [](const ViewEntry& v) { return v.name; };
  // Sort and search share name_of, so both see the same key; the search relies on the records
  // being in this order.
  std::sort(views.begin(), views.end(), TAVname_order(name_of));
  EXPECT_STREQ(views[0].name, "Zones");  // upper case sorts first: exact code order
  const int n = static_cast<int>(views.size());
  for (const char* name : {"Zones", "buildings", "roads", "water"}) {
    int i = TAVfind_by_name(name, views.data(), n, name_of);
    ASSERT_GE(i, 0) << name;
    EXPECT_STREQ(views[static_cast<std::size_t>(i)].name, name);
  }
  // A match must be exact and whole: neither another case nor a mere beginning of a name counts,
  // and an empty range finds nothing.
  EXPECT_EQ(TAVfind_by_name("zones", views.data(), n, name_of), -1);
  EXPECT_EQ(TAVfind_by_name("road", views.data(), n, name_of), -1);
  EXPECT_EQ(TAVfind_by_name("roads", views.data(), 0, name_of), -1);
}

}  // namespace
