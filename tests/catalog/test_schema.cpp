// The schema session on projects made by tavproject.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/tav_catalog.h"
#include "database/tav_schema.h"
#include "database/tav_sql.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "tests/catalog/catalog_fixture.h"

namespace {

using cattest::CatalogTest;

// Opens, switches and closes schema sessions and checks what each step leaves behind: the returned
// status, the caller's name buffer, the project record, the SCHEMAPWD variable, the queued
// messages and the traced SQL. A test that reads the trace points TAVSQL at a scratch file before
// any TAV call, then reads it back through trace_text, which gives an empty string when there is
// nothing to read. Most sessions begin with start_tav, because an empty schema text takes its name
// from the project set there. Environment and project record are shared state, so the order of
// setting, starting and opening matters throughout.
std::string trace_text(const std::string& path) { return tavtest::slurp(path).value_or(""); }

// The text is split at the dot: "pwproj" stays in the buffer as the schema name, while "secret7"
// moves to SCHEMAPWD and the project's password.
TEST_F(CatalogTest, SchemaTextWithPasswordOpensAndMasksIt) {
  std::string trace = scratch.file("trace.sql");
  env.set("TAVSQL", trace);
  start_tav("pwproj");
  char schema_text[] = "pwproj.secret7";
  std::uint32_t st = 0;
  // The buffer is both input and output, so it must be writable, and the size passed includes the
  // terminator.
  ASSERT_EQ(TAVinit_schema(5, schema_text, sizeof schema_text, &st), TAV_SUCCESS) << TAVmsg_top();
  EXPECT_STREQ(schema_text, "pwproj");
  EXPECT_EQ(platform::get_env("SCHEMAPWD").value_or(""), "secret7");
  char name[33], password[33];
  EXPECT_EQ(TAVget_prj_sch(name, password, &st), TAV_SUCCESS);
  EXPECT_STREQ(name, "pwproj");
  EXPECT_STREQ(password, "secret7");
  std::string text = trace_text(trace);
  EXPECT_NE(text.find("default schema pwproj"), std::string::npos);
  EXPECT_EQ(text.find("secret7"), std::string::npos);
  std::int32_t e = 0;
  // The entity lookup answers only if the same call also loaded the catalog, not merely opened the
  // schema.
  EXPECT_EQ(TAVtable_entity("feature", &e, &st), TAV_SUCCESS);
  EXPECT_EQ(e, 3);
}

TEST_F(CatalogTest, EmptySchemaTextOpensTheProjectSchema) {
  std::string trace = scratch.file("trace.sql");
  env.set("TAVSQL", trace);
  start_tav("proj");
  // The buffer starts empty but has 33 bytes, since the project's schema name is written back into
  // it.
  char schema_text[33] = "";
  std::uint32_t st = 0;
  ASSERT_EQ(TAVinit_schema(5, schema_text, sizeof schema_text, &st), TAV_SUCCESS) << TAVmsg_top();
  EXPECT_STREQ(schema_text, "proj");
  EXPECT_NE(trace_text(trace).find("default schema proj;"), std::string::npos);
}

// With no start_tav there is no project to supply a name. The call reports that both as its result
// and through st, leaves the buffer empty and sends no default schema statement.
TEST_F(CatalogTest, EmptySchemaTextWithoutProjectEnvironment) {
  std::string trace = scratch.file("trace.sql");
  env.set("TAVSQL", trace);
  char schema_text[33] = "";
  std::uint32_t st = 0;
  EXPECT_EQ(TAVinit_schema(5, schema_text, sizeof schema_text, &st), TAV_NOT_DELIVERED);
  EXPECT_EQ(st, TAV_NOT_DELIVERED);
  EXPECT_STREQ(schema_text, "");
  EXPECT_EQ(trace_text(trace).find("default schema"), std::string::npos);
  TAVmsg_clear();
}

TEST_F(CatalogTest, PasswordFromSchemaPwdForTheProjectSchema) {
  env.set("SCHEMAPWD", "secret7");
  start_tav("pwproj");
  open_schema();
  env.set("SCHEMAPWD", "zq9x");
  // The first open succeeded with the right password, so the stored one is cleared here; the
  // second open then has only the wrong "zq9x" to work with.
  TAVprj_set_password("");
  char schema_text[] = "pwproj.zq9x";
  std::uint32_t st = 0;
  EXPECT_EQ(TAVinit_schema(0, schema_text, sizeof schema_text, &st), TAV_DEFAULT_SCHEMA_FAILED);
  // The failure is reported, but no queued line may repeat the password that was tried.
  for (const std::string& line : drain()) EXPECT_EQ(line.find("zq9x"), std::string::npos) << line;
}

// An unknown name is turned down before a default schema statement is issued, which the trace
// confirms, and the message quotes the name.
TEST_F(CatalogTest, UnknownSchemaRunsNoStatement) {
  std::string trace = scratch.file("trace.sql");
  env.set("TAVSQL", trace);
  start_tav("proj");
  char schema_text[] = "nosuchschema";
  std::uint32_t st = 0;
  EXPECT_EQ(TAVinit_schema(5, schema_text, sizeof schema_text, &st), TAV_SCHEMA_INVALID);
  EXPECT_TRUE(pending_contains("nosuchschema"));
  EXPECT_EQ(trace_text(trace).find("default schema"), std::string::npos);
}

TEST_F(CatalogTest, TooLongNameIsReportedAndStillTried) {
  start_tav("proj");
  // One character more than the 32 a schema name may have. Unlike TAVset_schema, which stops with
  // TAV_SCHEMA_NAME_TOO_LONG, the open goes on and ends with the status of an unknown schema.
  std::string long_name(33, 'q');
  std::uint32_t st = 0;
  EXPECT_EQ(TAVinit_schema(5, long_name.data(), long_name.size() + 1, &st), TAV_SCHEMA_INVALID);
  std::vector<std::string> lines = drain();
  // The lines are joined because the test does not fix which message carries the full name.
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_NE(all.find(long_name), std::string::npos);
  EXPECT_STREQ(TAVprj_def.schema, "proj");  // the current schema stays
}

// Names match exactly: "Proj" fails on case and "pro" fails although it is a prefix of "proj".
TEST_F(CatalogTest, SchemaExistsAnswers) {
  start_tav("proj");
  std::uint32_t st = 0;
  EXPECT_TRUE(TAVschema_exists("proj", &st));
  EXPECT_TRUE(TAVschema_exists("adm", &st));
  EXPECT_FALSE(TAVschema_exists("Proj", &st));
  EXPECT_FALSE(TAVschema_exists("pro", &st));
  // A client that lists no schema at all does not know this one either.
  tavtest::TempDir empty_home;
  // "proj" was found a moment ago, so a false answer here shows that the list is looked up again
  // for the current ZDB_HOME. None of these calls queues a message, not even the negative ones.
  env.set("ZDB_HOME", empty_home.path);
  EXPECT_FALSE(TAVschema_exists("proj", &st));
  EXPECT_EQ(TAVmsg_count(), 0);
}

TEST_F(CatalogTest, MsCatalogOverridesNames) {
  start_tav("proj");
  open_schema(0);
  // The first session only builds the replacement catalog, whose single row gives entity 3 to
  // renamed_feature.
  exec("create table renames (tablename char(32), entitynum integer, tabletype integer, nextocc integer)");
  exec("create table renamed_feature (a integer)");
  exec("insert into renames values ('renamed_feature', 3, 0, 1)");
  TAVterminate(0);
  // The session is ended and the project forgotten before MS_CATALOG changes, so that the next
  // start and open work from the new value.
  TAVprj_forget();
  env.set("MS_CATALOG", "renames");
  start_tav("proj");
  open_schema();
  std::int32_t e = 0;
  std::uint32_t st = 0;
  EXPECT_EQ(TAVtable_entity("renamed_feature", &e, &st), TAV_SUCCESS);
  EXPECT_EQ(e, 3);
  // Entity 3 now belongs to renamed_feature, so "feature" is no longer listed. "category" has no
  // row in renames either, yet it is still found: the override replaces single names, not the
  // whole set.
  EXPECT_EQ(TAVtable_entity("feature", &e, &st), TAV_TABLE_NOT_LISTED);
  EXPECT_EQ(TAVtable_entity("category", &e, &st), TAV_SUCCESS);
  TAVterminate(0);
  TAVprj_forget();
  env.set("MS_CATALOG", "no_such_catalog");
  start_tav("proj");
  char schema_text[33] = "";
  EXPECT_EQ(TAVinit_schema(5, schema_text, sizeof schema_text, &st), TAV_CATALOG_LOAD_FAILED);
  EXPECT_TRUE(pending_contains("no_such_catalog"));
}

TEST_F(CatalogTest, MissingCatalogIsReportedAfterTheListIsBuilt) {
  start_tav("adm");
  open_schema(0);
  // Renaming the table takes the catalog away while the schema itself stays open and usable.
  exec("alter table mscatalog rename to mscatalog_gone");
  std::uint32_t st = 0;
  char schema_text[33] = "";
  EXPECT_EQ(TAVinit_schema(1, schema_text, sizeof schema_text, &st), TAV_CATALOG_LOAD_FAILED);
  EXPECT_TRUE(pending_contains("mscatalog"));
  EXPECT_NE(TAVtable_list(nullptr), nullptr);  // the tables are listed, without entity numbers
  // This statement also shows that the session still runs SQL after the failed load; it gives adm
  // its catalog back.
  exec("alter table mscatalog_gone rename to mscatalog");
}

TEST_F(CatalogTest, InitStatementFileRunsInOrderAndStopsAtAFailure) {
  start_tav("proj");
  // A blank line separates statements, and surrounding blanks are ignored, so the first file
  // inserts 2 rows. In the second file the first statement fails, the insert of 3 is never reached
  // and the count stays 0.
  struct Case {
    const char* content;
    std::uint32_t status;
    int rows;
  } cases[] = {
      {"\n  insert into init_rows values (1)  \n\ninsert into init_rows values (2)\n", TAV_SUCCESS, 2},
      {"insert into no_such_table values (1)\n\ninsert into init_rows values (3)\n", TAV_INIT_SQL_FAILED, 0},
  };
  // A schema has to be open before the loop, because init_rows is created before the file under
  // test is run.
  open_schema(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    exec("create table if not exists init_rows (n integer)");
    // Emptying the table for each case makes the count reflect the current file alone.
    exec("delete from init_rows");
    std::string file = scratch.write("init.sql", c.content);
    env.set("TAVINITSQLFILE", file);
    char schema_text[33] = "";
    std::uint32_t st = 0;
    EXPECT_EQ(TAVinit_schema(0, schema_text, sizeof schema_text, &st), c.status);
    EXPECT_EQ(scalar("select count(*) from init_rows"), c.rows);
    if (c.status != TAV_SUCCESS) {
      EXPECT_TRUE(pending_contains(file));
    }
    TAVmsg_clear();
  }
  // A file that is named but absent is an error, not the same as having no statements to run.
  env.set("TAVINITSQLFILE", scratch.file("missing.sql"));
  char schema_text[33] = "";
  std::uint32_t st = 0;
  EXPECT_EQ(TAVinit_schema(0, schema_text, sizeof schema_text, &st), TAV_FILE_OPEN_FAILED);
}

TEST_F(CatalogTest, TerminationClosesTheSchema) {
  std::string trace = scratch.file("trace.sql");
  env.set("TAVSQL", trace);
  start_tav("proj");
  open_schema();
  TAVterminate(0);
  // Keeps the fixture's flag in step with the TAVterminate call above.
  started = false;
  // The trace is read after termination because it is TAVterminate that issues the close
  // statement.
  EXPECT_NE(trace_text(trace).find("close schema proj;"), std::string::npos);
  std::uint32_t st = 0;
  EXPECT_EQ(TAVsql_exec("select 1", &st), TAV_SQL_FAILED);  // no default schema any more
  TAVmsg_clear();
}

TEST_F(CatalogTest, SetSchemaChecks) {
  start_tav("proj");
  std::uint32_t st = 0;
  EXPECT_EQ(TAVset_schema(nullptr, nullptr, &st), TAV_NULL_SCHEMA_NAME);
  // The limit is 32 characters: 33 are refused here, and 32 are accepted in the next call.
  EXPECT_EQ(TAVset_schema(std::string(33, 'a').c_str(), nullptr, &st), TAV_SCHEMA_NAME_TOO_LONG);
  // A password is kept whole, however long; only the record's field cannot hold a long one.
  EXPECT_EQ(TAVset_schema(std::string(32, 'a').c_str(), std::string(36, 'p').c_str(), &st), TAV_SUCCESS);
  EXPECT_STREQ(TAVprj_def.schema, std::string(32, 'a').c_str());
  EXPECT_EQ(TAVprj_password(), std::string(36, 'p'));
  EXPECT_EQ(platform::get_env("SCHEMAPWD").value_or(""), std::string(36, 'p'));
  // The 36-character password does not fit the record, so the field is left empty instead of
  // holding a part of it.
  EXPECT_STREQ(TAVprj_def.password, "");
  // The project type follows from comparing the current schema with the admin schema: "adm" equals
  // it and gives the single type, "proj" differs and gives the separate type.
  std::strcpy(TAVprj_def.admin_schema, "adm");
  struct Case {
    const char* name;
    std::int32_t type;
  } cases[] = {{"adm", kTavPrjTypeSingle}, {"proj", kTavPrjTypeSeparate}};
  for (const Case& c : cases) {
    EXPECT_EQ(TAVset_schema(c.name, nullptr, &st), TAV_SUCCESS);
    std::int32_t type = 0;
    TAVget_prj_type(&type, &st);
    EXPECT_EQ(type, c.type);
  }
  TAVprj_def.admin_schema[0] = '\0';
  // With the stored password cleared, TAVprj_password falls back to SCHEMAPWD, which is why the
  // variable is set after this call.
  TAVprj_set_password("");
  env.set("SCHEMAPWD", std::string(40, 'p'));
  // The exported query's 33-byte field cannot take it: refused, never cut.
  char name[33], password[33];
  EXPECT_EQ(TAVget_prj_sch(name, password, &st), TAV_PASSWORD_TOO_LONG);
  // A null password buffer asks for the name alone, so the password's length no longer matters.
  EXPECT_EQ(TAVget_prj_sch(name, nullptr, &st), TAV_SUCCESS);
  EXPECT_EQ(TAVprj_password(), std::string(40, 'p'));
  TAVmsg_clear();
}

// The project's schema opened with a SCHEMAPWD longer than the record's
// field: TAV starts, and the statement carries the whole password.
TEST_F(CatalogTest, LongSchemaPwdReachesTheStatementWhole) {
  std::string trace = scratch.file("trace.sql");
  env.set("TAVSQL", trace);
  const std::string pwd = "p2345678901234567890123456789012345z";  // 36
  env.set("SCHEMAPWD", pwd);
  start_tav("proj");
  EXPECT_EQ(TAVprj_password(), pwd);
  char schema_text[33] = "";
  std::uint32_t st = 0;
  TAVinit_schema(0, schema_text, sizeof schema_text, &st);  // proj has no password: refused or not, traced
  // The mask has one asterisk per character, so 36 asterisks prove that the whole password went
  // into the statement without the trace showing it.
  EXPECT_NE(trace_text(trace).find("default schema proj." + std::string(pwd.size(), '*') + ";"), std::string::npos)
      << trace_text(trace);
  EXPECT_EQ(trace_text(trace).find(pwd), std::string::npos);
  TAVmsg_clear();
}

}  // namespace
