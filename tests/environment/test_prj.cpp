// Reading the project definition: where the file is found, its keys, notes and
// products, version flags, and which failures clear TAVPRJFILE/ACTIVEPROJECT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment/tav_prj.h"
#include "environment/tav_text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "tests/environment/env_fixture.h"

namespace {

using envtest::EnvTest;

// Each test writes a definition, points the environment at it, calls load() and then checks three
// places: the returned status, the global record TAVprj_def and the environment variables the load
// rewrites or clears. Because the record is global, tests that load in a loop call TAVprj_forget
// first, so no case starts from the record of the one before.
class PrjTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    // Each line gives name, directory, quoted title, version, number and an optional prefix. The
    // numbers run 100, 300, 200 in file order, so a record sorted by number can be told from one
    // left in file order.
    use_products("tav /t \"TAV core\" 2.0 100 ETV\n"
                 "plain /p \"Plain\" 5 300 EPL\n"
                 "feat /f \"Features\" 1.2 200\n");
    // These are the prefixes ETV and EPL from the list above with DIR and BIN added; feat has no
    // prefix and so no variables here.
    for (const char* v : {"ETVDIR", "ETVBIN", "EPLDIR", "EPLBIN"}) env.keep(v);
    project = dir.file("proj");
    ASSERT_TRUE(platform::make_directory(project));
  }

  // Writes the definition beside the project directory and names the project.
  void define(const std::string& content) {
    dir.write(std::string("proj") + envtest::kProjectSuffix, content);
    env.set("ACTIVEPROJECT", project);
  }
  // Checks that the status comes back alike by return value and by pointer, so callers need only
  // look at one. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  std::uint32_t load() {
    std::uint32_t st = 0;
    std::uint32_t r = TAVload_prj_def(&st);
    EXPECT_EQ(r, st);
    return r;
  }
  // Also asserts that the query itself succeeds, which must hold even before anything is loaded.
  std::int32_t prj_type() {
    std::int32_t t = -1;
    EXPECT_EQ(TAVget_prj_type(&t, nullptr), TAV_SUCCESS);
    return t;
  }
  // The marker keeps an unset variable apart from one set to an empty text, and shows up readably
  // when a comparison fails.
  static std::string var(const char* name) { return platform::get_env(name).value_or("<unset>"); }

  std::string project;
};

TEST_F(PrjTest, ReadsKeysAndPublishesTheLocation) {
  // Blanks around a value are cut, so "  survey  " is stored as "survey". The last line has no key
  // and follows no NOTES or PRODUCTS line, so it lands nowhere and notes stays null.
  define("SCHEMA:  survey  \n"
         "ADMIN: admin\n"
         "CREATION DATE: 1998-03-02\n"
         "CREATED BY: anna\n"
         "MODIFICATION DATE:\n"
         "MODIFIED BY: bert\n"
         "NETWORK NODE NAME: node7\n"
         "ignored line before any section\n");
  ASSERT_EQ(load(), TAV_SUCCESS);
  EXPECT_STREQ(TAVprj_def.schema, "survey");
  EXPECT_STREQ(TAVprj_def.admin_schema, "admin");
  EXPECT_STREQ(TAVprj_def.creation_date, "1998-03-02");
  EXPECT_STREQ(TAVprj_def.created_by, "anna");
  EXPECT_EQ(TAVprj_def.modification_date, nullptr);  // empty value: absent
  EXPECT_STREQ(TAVprj_def.modified_by, "bert");
  EXPECT_STREQ(TAVprj_def.network_node_name, "node7");
  EXPECT_EQ(TAVprj_def.notes, nullptr);
  EXPECT_EQ(std::string(TAVprj_def.project_directory), project);  // from ACTIVEPROJECT, unchanged
  EXPECT_EQ(var("TAVPRJFILE"), project + envtest::kProjectSuffix);
  EXPECT_EQ(prj_type(), kTavPrjTypeSeparate);
  EXPECT_STREQ(TAVprj_def.password, "");
}

TEST_F(PrjTest, TavprjfileWinsOverActiveproject) {
  // No definition is written beside the project directory, so a successful load already shows that
  // this file was the one read.
  const std::string custom = dir.write("custom.def", "SCHEMA: other\n");
  env.set("TAVPRJFILE", custom);
  env.set("ACTIVEPROJECT", project);
  ASSERT_EQ(load(), TAV_SUCCESS);
  EXPECT_STREQ(TAVprj_def.schema, "other");
  EXPECT_EQ(var("TAVPRJFILE"), custom);
  // The file names a schema but no ADMIN, which makes the arrangement incomplete.
  EXPECT_EQ(prj_type(), kTavPrjTypeIncomplete);
}

TEST_F(PrjTest, TrailingSeparatorIsRemovedFromActiveproject) {
  define("SCHEMA: s\nADMIN: s2\n");
  // The separator has to go before the suffix is added; otherwise the path would point inside the
  // project directory instead of beside it.
  env.set("ACTIVEPROJECT", project + platform::kPathSeparator);
  ASSERT_EQ(load(), TAV_SUCCESS);
  EXPECT_EQ(var("ACTIVEPROJECT"), project);
  EXPECT_EQ(var("TAVPRJFILE"), project + envtest::kProjectSuffix);
  EXPECT_EQ(std::string(TAVprj_def.project_directory), project);
}

TEST_F(PrjTest, ProjectDirectoryIsPutIntoCanonicalForm) {
  env.set("PRJROOT", dir.path);
  const std::string sep(1, platform::kPathSeparator);
  // The value mixes a variable reference, a doubled separator, a blank inside the name and one at
  // the end; all of them must resolve to the plain project path.
  define("SCHEMA: s\nPROJECT DIRECTORY:  $(PRJROOT)" + sep + sep + "pr oj \n");
  env.set("TAVPRJFILE", project + envtest::kProjectSuffix);
  // Names a different directory, so the last check proves that the key in the file overrides
  // ACTIVEPROJECT and that the variable is rewritten to match.
  env.set("ACTIVEPROJECT", dir.file("somewhere-else"));
  ASSERT_EQ(load(), TAV_SUCCESS);
  char expected[1000];
  // The expected text comes from the same normalizer because the canonical form differs by
  // platform.
  ASSERT_NE(TAVnormalize_path(project.c_str(), expected, sizeof expected, nullptr), nullptr);
  EXPECT_STREQ(TAVprj_def.project_directory, expected);
  EXPECT_EQ(var("ACTIVEPROJECT"), std::string(expected));
}

TEST_F(PrjTest, NotesAndProducts) {
  define("NOTES: dropped text on the key line\n"
         "first note\n"
         "  second note with blanks  \n"
         "SCHEMA: s\n"
         "after the schema, not a note\n"
         "PRODUCTS:\n"
         "tav 1.0\n"
         "PRODUCTS:\n"
         "  feat   1.2  \n"
         "unknown 9.9 extra words\n"
         "\n"
         "tav 1.5\n"
         "tav 2.0\n"
         "plain\n"
         "NOTES:\n"
         "later note\n");
  ASSERT_EQ(load(), TAV_SUCCESS);
  // A repeated NOTES section replaces the earlier one, so the first two notes are gone. The line
  // after SCHEMA was never a note, since that key had ended the section.
  EXPECT_STREQ(TAVprj_def.notes, "later note\n");
  ASSERT_EQ(TAVprj_def.uninstalled_count, 1);
  // A product not in the installed list is kept as its whole line, with the extra words, and does
  // not count among the products.
  EXPECT_STREQ(TAVprj_def.uninstalled[0], "unknown 9.9 extra words");
  ASSERT_EQ(TAVprj_def.product_count, 3);
  // By number: tav 100, feat 200, plain 300; only the second section counts;
  // tav keeps its first entry's version.
  EXPECT_STREQ(TAVprj_def.products[0].name, "tav");
  EXPECT_STREQ(TAVprj_def.products[0].version, "1.5");
  EXPECT_STREQ(TAVprj_def.products[0].title, "TAV core");
  EXPECT_STREQ(TAVprj_def.products[0].prefix, "ETV");
  EXPECT_EQ(std::string(TAVprj_def.products[0].directory), "/t");
  EXPECT_EQ(TAVprj_def.products[1].number, 200);
  EXPECT_STREQ(TAVprj_def.products[1].version, "1.2");
  EXPECT_EQ(TAVprj_def.products[1].version_flag, kTavVersionSame);
  EXPECT_EQ(TAVprj_def.products[2].number, 300);
  // A product listed without a version gets an empty text, not a null pointer.
  EXPECT_STREQ(TAVprj_def.products[2].version, "");
}

TEST_F(PrjTest, NotesKeepLinesAsRead) {
  // Unlike key values, note lines keep their outer blanks, tabs and empty lines.
  define("SCHEMA: s\nNOTES:\n  indented\tnote  \n\nSCHEMA: s2\n");
  ASSERT_EQ(load(), TAV_SUCCESS);
  EXPECT_STREQ(TAVprj_def.notes, "  indented\tnote  \n\n");
  EXPECT_STREQ(TAVprj_def.schema, "s2");  // a key line inside the notes ends them
}

TEST_F(PrjTest, VersionFlags) {
  struct Case {
    const char* product;  // installed: tav 2.0 (dotted), plain 5
    const char* version;
    std::uint8_t flag;
  };
  // A missing version counts as newer against the dotted 2.0 but as older against the undotted 5.
  // For plain, "10" is older than "5" because the character 1 sorts before 5.
  const Case cases[] = {
      {"tav", "2.0", kTavVersionSame},   {"tav", "1.9", kTavVersionOlder}, {"tav", "2.1", kTavVersionNewer},
      {"tav", "3", kTavVersionNewer},    {"tav", "", kTavVersionNewer},    {"plain", "5", kTavVersionSame},
      {"plain", "4.9", kTavVersionOlder}, {"plain", "6", kTavVersionNewer}, {"plain", "", kTavVersionOlder},
      {"plain", "10", kTavVersionOlder},  // compared as text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " " + c.version);
    TAVprj_forget();
    define(std::string("SCHEMA: s\nPRODUCTS:\n") + c.product + " " + c.version + "\n");
    ASSERT_EQ(load(), TAV_SUCCESS);
    // Must stop the test on failure, as the next line reads the first product.
    ASSERT_EQ(TAVprj_def.product_count, 1);
    EXPECT_EQ(TAVprj_def.products[0].version_flag, c.flag);
  }
}

TEST_F(PrjTest, SchemaArrangement) {
  struct Case {
    const char* content;
    std::int32_t type;
  };
  const Case cases[] = {
      {"SCHEMA: a\nADMIN: b\n", kTavPrjTypeSeparate},
      {"SCHEMA: a\nADMIN: a\n", kTavPrjTypeSingle},
      {"SCHEMA: a\nADMIN:\n", kTavPrjTypeIncomplete},
      {"SCHEMA: a\nADMIN: A\n", kTavPrjTypeSeparate},  // exact comparison
  };
  // Before any load the query answers with its own "none" value instead of failing.
  EXPECT_EQ(prj_type(), kTavPrjTypeNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TAVprj_forget();
    define(c.content);
    ASSERT_EQ(load(), TAV_SUCCESS);
    EXPECT_EQ(prj_type(), c.type);
  }
}

TEST_F(PrjTest, SchemaNamesUpTo32Bytes) {
  // 32 bytes is the longest name accepted. ADMIN has 33 and fails the load, yet the schema read
  // before it stays in the record.
  const std::string n32(32, 's');
  define("SCHEMA: " + n32 + "\nADMIN: " + n32 + "a\n");
  EXPECT_EQ(load(), TAV_ADMIN_NAME_TOO_LONG);
  EXPECT_EQ(std::string(TAVprj_def.schema), n32);
}

TEST_F(PrjTest, FailuresThatClearBothVariables) {
  const std::string n33(33, 'x');
  struct Case {
    const char* name;
    std::string content;  // null-equivalent "<none>": no file at all
    std::uint32_t status;
    const char* password;  // SCHEMAPWD, when not null
  };
  // The slash and 128 letters make the 129 bytes of the long directory.
  const Case cases[] = {
      {"schema of 33 bytes", "SCHEMA: " + n33 + "\n", TAV_SCHEMA_NAME_TOO_LONG, nullptr},
      {"admin of 33 bytes", "SCHEMA: s\nADMIN: " + n33 + "\n", TAV_ADMIN_NAME_TOO_LONG, nullptr},
      {"directory of 129 bytes", "SCHEMA: s\nPROJECT DIRECTORY: /" + std::string(128, 'd') + "\n",
       TAV_BAD_PROJECT_DIRECTORY, nullptr},
      {"directory that does not exist", "SCHEMA: s\nPROJECT DIRECTORY: " + dir.file("nowhere") + "\n",
       TAV_BAD_PROJECT_DIRECTORY, nullptr},
      {"directory that refers to itself", "SCHEMA: s\nPROJECT DIRECTORY: %SELFREF%\n",
       TAV_BAD_PROJECT_DIRECTORY, nullptr},
      {"no definition file", "<none>", TAV_FILE_OPEN_FAILED, nullptr},
  };
  // The value is a reference to itself, so expanding it would never end without a limit.
  env.set("SELFREF", "%SELFREF%");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAVprj_forget();
    // Earlier cases wrote this same file, so it must be removed for the open to fail.
    if (c.content == "<none>") platform::remove_tree(project + envtest::kProjectSuffix);
    else define(c.content);
    // The previous case's failed load cleared both variables, so they are set again here;
    // otherwise the checks below would pass without the load having done anything.
    env.set("ACTIVEPROJECT", project);
    env.set("TAVPRJFILE", project + envtest::kProjectSuffix);
    if (c.password) env.set("SCHEMAPWD", c.password);
    else env.unset("SCHEMAPWD");
    EXPECT_EQ(load(), c.status);
    EXPECT_TRUE(pending_contains(std::string(c.status == TAV_FILE_OPEN_FAILED ? "TAV_FILE_OPEN_FAILED" : "")));
    EXPECT_FALSE(platform::get_env("TAVPRJFILE"));
    EXPECT_FALSE(platform::get_env("ACTIVEPROJECT"));
    TAVmsg_clear();
  }
}

TEST_F(PrjTest, NoProjectDirectoryAnywhere) {
  // The file has no PROJECT DIRECTORY key and ACTIVEPROJECT is unset, so nothing supplies a
  // directory. TAVPRJFILE is cleared although it named a readable file.
  const std::string custom = dir.write("custom.def", "SCHEMA: s\n");
  env.set("TAVPRJFILE", custom);
  env.unset("ACTIVEPROJECT");
  EXPECT_EQ(load(), TAV_NO_PROJECT_DIRECTORY);
  EXPECT_FALSE(platform::get_env("TAVPRJFILE"));
}

TEST_F(PrjTest, NoSchemaKeepsTheVariables) {
  // This failure differs from those above: the variables stay, and the record is still filled far
  // enough to give a type and a directory.
  define("ADMIN: a\n");
  EXPECT_EQ(load(), TAV_NO_SCHEMA);
  EXPECT_EQ(var("ACTIVEPROJECT"), project);
  EXPECT_EQ(var("TAVPRJFILE"), project + envtest::kProjectSuffix);
  EXPECT_EQ(prj_type(), kTavPrjTypeIncomplete);
  EXPECT_EQ(std::string(TAVprj_def.project_directory), project);
}

TEST_F(PrjTest, NeitherVariableSet) {
  EXPECT_EQ(load(), TAV_NO_PROJECT_ENV);
  EXPECT_TRUE(pending_contains("TAV_NO_PROJECT_ENV"));
  // A variable set to an empty text counts as not set.
  env.set("TAVPRJFILE", "");
  env.set("ACTIVEPROJECT", "");
  EXPECT_EQ(load(), TAV_NO_PROJECT_ENV);
}

TEST_F(PrjTest, PasswordComesFromTheEnvironmentOnly) {
  define("SCHEMA: s\nPASSWORD: fromfile\n");
  // Up to 32 bytes the record's field holds it; a longer one is kept whole
  // beside it (a server role's password may be longer), never refused or cut.
  for (std::size_t n : {std::size_t{32}, std::size_t{36}, std::size_t{200}}) {
    SCOPED_TRACE(n);
    TAVprj_forget();
    env.set("SCHEMAPWD", std::string(n, 'p'));
    ASSERT_EQ(load(), TAV_SUCCESS);
    EXPECT_EQ(TAVprj_password(), std::string(n, 'p'));
    // At 36 bytes the field is empty and does not hold the first 32, so code that needs the
    // password must ask TAVprj_password().
    EXPECT_EQ(std::string(TAVprj_def.password), n <= 32 ? std::string(n, 'p') : std::string());
    EXPECT_EQ(var("ACTIVEPROJECT"), project);
  }
}

TEST_F(PrjTest, ProductsFailToLoad) {
  // TAVPRD names the product list; a sound definition does not help when that list cannot be read.
  env.set("TAVPRD", dir.file("missing.prd"));
  define("SCHEMA: s\n");
  EXPECT_EQ(load(), TAV_PRODUCTS_NOT_LOADED);
  EXPECT_TRUE(pending_contains("TAV_PRODUCTS_NOT_LOADED"));
  // The environment is left as it was.
  EXPECT_EQ(var("ACTIVEPROJECT"), project);
}

}  // namespace
