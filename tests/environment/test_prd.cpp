// Reading tav.prd: product lines, order, the product variables, growth, the
// copy served from memory, refused lines and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment/tav_prd.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/install.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "tests/environment/env_fixture.h"

namespace {

using envtest::EnvTest;

// Checks how TAVget_all_prds turns the lines of tav.prd into a list sorted by number, and which
// variables it sets on the way. A test writes the file with use_products() and calls load(), which
// returns the products as a vector and keeps the library's list for TearDown to free. Once a read
// has found products, the table stays in memory and later calls in the same test no longer look at
// the file. A read that fails or finds nothing is tried again by the next call.
class PrdTest : public EnvTest {
 protected:
  std::vector<TAVprd_def> load(std::uint32_t expected = TAV_SUCCESS) {
    TAVprd_def* list = nullptr;
    // Starts at -1, a count no list can have, so a call that fails to write it does not pass for
    // an empty result.
    std::int32_t count = -1;
    std::uint32_t st = 0;
    EXPECT_EQ(TAVget_all_prds(&list, &count, &st), expected);
    EXPECT_EQ(st, expected);
    // A null list gives an empty range, whatever the count says.
    std::vector<TAVprd_def> copy(list, list + (list ? count : 0));
    // Kept rather than freed here, so that anything the copied entries point to stays valid until
    // the test ends.
    copies_.push_back({list, count});
    return copy;
  }
  void TearDown() override {
    // Freeing needs the count together with its list, and comes before the base fixture forgets
    // the product table.
    for (auto& [list, count] : copies_) TAVfree_prds(list, count);
    EnvTest::TearDown();
  }

 private:
  std::vector<std::pair<TAVprd_def*, std::int32_t>> copies_;
};

std::string sep() { return std::string(1, platform::kPathSeparator); }

TEST_F(PrdTest, ReadsProductsSortedByNumberAndSkipsMenusAndUstn) {
  // Unsetting them through env also puts them under its care, so the values that the load sets are
  // undone after the test.
  for (const char* v : {"TST1DIR", "TST1BIN", "TST2DIR", "TST2BIN", "TST3DIR", "TST3BIN"}) env.unset(v);
  const std::string d = platform::kIsWindows ? "c:\\prod\\" : "/prod/";
  // The numbers stand in the order 300, 50, 100, 60, 200. Without menus (50) and ustn (60) the
  // sorted list is 100, 200, 300. Blank lines and extra blanks between the fields do no harm.
  use_products("\n"
               "  third  " + d + "third   \"Third Product\"   3.1   300  TST3  \n"
               "menus " + d + "menus \"Menus\" 1.0 50 MEN\n"
               "first " + d + "first \"  First  Product \" 1.0.2 100 TST1\n"
               "\t\n"
               "ustn " + d + "ustn \"MicroStation\" 5 60 USTN\n"
               "second " + d + "second\\ \"Second \"quoted\" title\" 07 200\n");
  std::vector<TAVprd_def> p = load();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].number, 100);
  EXPECT_STREQ(p[0].name, "first");
  EXPECT_EQ(std::string(p[0].directory), d + "first");
  // Blanks at the ends of the title are dropped, the two between its words are kept.
  EXPECT_STREQ(p[0].title, "First  Product");
  EXPECT_STREQ(p[0].version, "1.0.2");
  EXPECT_STREQ(p[0].prefix, "TST1");
  EXPECT_EQ(p[0].version_flag, 0);
  EXPECT_EQ(p[1].number, 200);
  EXPECT_STREQ(p[1].title, "Second \"quoted\" title");  // between the first and the last quote
  EXPECT_STREQ(p[1].version, "07");
  // A line that ends after the number gives an empty prefix, not a null one.
  EXPECT_STREQ(p[1].prefix, "");
  EXPECT_EQ(p[2].number, 300);
  EXPECT_STREQ(p[2].name, "third");
  // No variables for menus and ustn.
  EXPECT_FALSE(platform::get_env("MENDIR"));
  EXPECT_FALSE(platform::get_env("USTNDIR"));
}

TEST_F(PrdTest, ProductVariablesEndInOneSeparator) {
  const std::string root = dir.path + sep();
  struct Case {
    const char* prefix;
    std::string directory;  // as written in tav.prd
    std::string dir_value;  // what PREFIX + DIR becomes
  };
  // PA is written without a closing separator and PB with one, yet both DIR values end in exactly
  // one. BIN is built from that value, so on POSIX root + "pa" gives root + "pa/" and root +
  // "pa/bin/".
  const Case cases[] = {{"PA", root + "pa", root + "pa" + sep()},
                        {"PB", root + "pb" + sep(), root + "pb" + sep()}};
  std::string file;
  int number = 1;
  for (const Case& c : cases) {
    env.unset(std::string(c.prefix) + "DIR");
    env.unset(std::string(c.prefix) + "BIN");
    file += std::string("prod") + c.prefix + " " + c.directory + " \"T\" 1.0 " + std::to_string(number++) +
            " " + c.prefix + "\n";
  }
  // An empty prefix joined with DIR and BIN would give these bare names, so they must be unset
  // before the load for the last two checks to mean anything.
  env.unset("DIR");
  env.unset("BIN");
  file += "noprefix " + root + "np \"No prefix\" 1.0 9\n";
  use_products(file);
  ASSERT_EQ(load().size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    // The "?" makes an unset variable fail the comparison instead of stopping the test on an empty
    // optional.
    EXPECT_EQ(platform::get_env(std::string(c.prefix) + "DIR").value_or("?"), c.dir_value);
    EXPECT_EQ(platform::get_env(std::string(c.prefix) + "BIN").value_or("?"), c.dir_value + "bin" + sep());
  }
  // A product without a prefix is listed but sets nothing.
  EXPECT_FALSE(platform::get_env("DIR"));
  EXPECT_FALSE(platform::get_env("BIN"));
}

TEST_F(PrdTest, GrowsPastTwentyProducts) {
  std::string file;
  // Written from 45 down to 1, so the list has to be reordered as well as grown: the last line of
  // the file becomes p[0].
  for (int i = 45; i >= 1; --i) {
    const std::string n = std::to_string(i);
    file.append("p").append(n).append(" /d \"P\" 1 ").append(n).append("\n");
  }
  use_products(file);
  std::vector<TAVprd_def> p = load();
  ASSERT_EQ(p.size(), 45u);
  for (int i = 0; i < 45; ++i) EXPECT_EQ(p[static_cast<std::size_t>(i)].number, i + 1);
}

TEST_F(PrdTest, SecondCallIsServedFromMemory) {
  const std::string path = use_products("a /a \"A\" 1.0 10 \nb /b \"B\" 2.0 20\n");
  TAVprd_def* first = nullptr;
  std::int32_t n1 = 0;
  std::uint32_t st = 0;
  ASSERT_EQ(TAVget_all_prds(&first, &n1, &st), TAV_SUCCESS);
  ASSERT_EQ(n1, 2);
  // The file and the variable may change or go: the table stays as read.
  ASSERT_TRUE(platform::write_text_file(path, "c /c \"C\" 3.0 30\n"));
  // Either change would show if the table were read again: the rewritten file holds only product
  // c, and the new path names a file that does not exist.
  env.set("TAVPRD", dir.file("elsewhere.prd"));
  TAVfree_prds(first, n1);  // releasing one copy leaves the table alone
  TAVprd_def* second = nullptr;
  std::int32_t n2 = 0;
  ASSERT_EQ(TAVget_all_prds(&second, &n2, nullptr), TAV_SUCCESS);
  ASSERT_EQ(n2, 2);
  EXPECT_STREQ(second[0].name, "a");
  EXPECT_STREQ(second[1].title, "B");
  TAVfree_prds(second, n2);
  // The count pointer may be null.
  TAVprd_def* third = nullptr;
  ASSERT_EQ(TAVget_all_prds(&third, nullptr, nullptr), TAV_SUCCESS);
  EXPECT_NE(third, nullptr);
  // The call reported no count, so the 2 known from the calls before is used.
  TAVfree_prds(third, 2);
}

TEST_F(PrdTest, MalformedLinesAreSkipped) {
  const std::string long_name(15, 'n');
  // The slash counts too: 1 + 131 makes 132 bytes, one too many, while 1 + 130 makes the 131 that
  // still fit.
  const std::string long_dir = "/" + std::string(131, 'd');
  const std::string max_dir = "/" + std::string(130, 'd');
  use_products("lonely\n"                                           // one word
               "two words\n"                                        // no quotes
               "q /q \"unterminated 1.0 5\n"                        // one quote
               "v /v \"V\" 1.0\n"                                   // no number
               "w /w \"W\" 1.0 abc W\n"                             // number not a number
               "x /x \"X\" 1.0 99999999999 X\n"                     // number out of range
               "\"quoted\" first \"T\" 1 6\n"                       // words inside the title
               + long_name + " /l \"L\" 1.0 7\n"                    // name of 15 bytes
               "longdir " + long_dir + " \"D\" 1.0 8\n"             // directory of 132 bytes
               "okname14chars_ " + max_dir + " \"Max\" 1.0 9\n");   // 14 and 131 bytes: fine
  // Bad lines do not fail the read: load() expects TAV_SUCCESS here, and any bad line let through
  // would raise the count above 1.
  std::vector<TAVprd_def> p = load();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_STREQ(p[0].name, "okname14chars_");
  EXPECT_EQ(std::string(p[0].directory), max_dir);
}

TEST_F(PrdTest, EmptyFileGivesNoProductsAndIsReadAgain) {
  const std::string path = use_products("\n  \n");
  // A non-null address and a count of 5 are put in first, so the checks pass only if the call
  // really writes null and 0.
  TAVprd_def* list = reinterpret_cast<TAVprd_def*>(&list);
  std::int32_t count = 5;
  ASSERT_EQ(TAVget_all_prds(&list, &count, nullptr), TAV_SUCCESS);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(platform::write_text_file(path, "a /a \"A\" 1 1\n"));
  // A result without products is not kept in memory, so the line written since is found.
  EXPECT_EQ(load().size(), 1u);
}

TEST_F(PrdTest, FailuresLeaveTheTableEmpty) {
  std::uint32_t st = 0;
  // Without a place to put the list the call is refused with a status of its own, different from
  // that of a file that cannot be opened.
  EXPECT_EQ(TAVget_all_prds(nullptr, nullptr, &st), TAV_PRODUCTS_NOT_LOADED);
  EXPECT_TRUE(pending_contains("TAV_PRODUCTS_NOT_LOADED"));
  TAVmsg_clear();

  const std::string missing = dir.file("missing.prd");
  env.set("TAVPRD", missing);
  EXPECT_TRUE(load(TAV_FILE_OPEN_FAILED).empty());
  EXPECT_TRUE(pending_contains(missing));
  TAVmsg_clear();
  // The next call tries again.
  use_products("a /a \"A\" 1 1\n");
  EXPECT_EQ(load().size(), 1u);
}

TEST_F(PrdTest, DefaultPathWhenTavprdIsUnset) {
  const std::string def = platform::default_product_definition_path();
  // With a real file at the default path the load would succeed, and the failure expected below
  // could not be shown.
  if (platform::file_exists(def)) GTEST_SKIP() << "a product file is installed at " << def;
  env.unset("TAVPRD");
  EXPECT_TRUE(load(TAV_FILE_OPEN_FAILED).empty());
  EXPECT_TRUE(pending_contains(def));
  // Not found: the variable is not set to it.
  EXPECT_FALSE(platform::get_env("TAVPRD"));
  if (platform::kIsWindows) {
    // The drive letter depends on the machine, so the path is compared from its second character
    // on and the letter is only required to be lower case.
    EXPECT_EQ(def.substr(1), ":\\win32app\\corv\\tavcore\\tav.prd");
    EXPECT_TRUE(def[0] >= 'a' && def[0] <= 'z');
  } else {
    EXPECT_EQ(def, "/opt/corv/tavcore/tav.prd");
  }
}

}  // namespace
