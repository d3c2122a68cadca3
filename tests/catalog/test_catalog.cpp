// Catalog readers, the table list, work-schema lists and the catalog
// operations, on real project schemas made by tavproject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "database/tav_catalog.h"
#include "database/tav_schema.h"
#include "database/tav_sql.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "tests/catalog/catalog_fixture.h"

namespace {

using cattest::CatalogTest;

// Compares names exactly, case included, and walks the whole list, so it does not depend on how
// the list is sorted. The pointer leads into the current list: look the entry up again after
// rebuild_table_list.
const TAVtable_entry* find_entry(const char* name) {
  std::int32_t n = 0;
  const TAVtable_entry* list = TAVtable_list(&n);
  for (std::int32_t i = 0; i < n; ++i)
    if (std::strcmp(list[i].name, name) == 0) return &list[i];
  return nullptr;
}

// Brings the table list up to date with tables and catalog rows that a test added by plain SQL
// after open_schema. The order matters: the mscatalog rows are read, merged, and only then turned
// into a list. The rows are freed once the list is built, while the list itself is handed to
// TAVset_table_list and not freed here.
void rebuild_table_list() {
  std::int32_t n = 0;
  TAVcatalog_entry* entries = nullptr;
  std::uint32_t st = 0;
  ASSERT_TRUE(TAVstatus_good(TAVread_catalog("mscatalog", nullptr, &n, &entries, &st)));
  ASSERT_EQ(TAVmerge_ms_catalog(n, entries, &st), TAV_SUCCESS);
  TAVtable_entry* list = nullptr;
  std::int32_t count = 0;
  ASSERT_EQ(TAVbuild_table_list(0, n, entries, &list, &count, &st), TAV_SUCCESS);
  TAVfree(entries);
  TAVset_table_list(list, count);
}

TEST_F(CatalogTest, NewProjectListsItsCatalogTables) {
  start_tav("proj");
  open_schema();
  struct Case {
    const char* name;
    std::int32_t entity;
  } cases[] = {{"category", 2}, {"feature", 3}, {"attribute_catalog", 4}};
  // The entity starts as -1, so a call that reports success without writing a number would fail
  // the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t e = -1;
    std::uint32_t st = 0;
    EXPECT_EQ(TAVtable_entity(c.name, &e, &st), TAV_SUCCESS);
    EXPECT_EQ(e, c.entity);
    const TAVtable_entry* t = find_entry(c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, kTavTableKindPlain);
    EXPECT_EQ(t->table_type, 'T');
    EXPECT_STREQ(t->access, "");  // no admin schema: no access letters
  }
}

TEST_F(CatalogTest, CatalogNamesLoseTrailingBlanks) {
  start_tav("proj");
  open_schema();
  // A catalog table of the test's own, so the reader can be given padded and NULL values, and
  // later no rows, without touching mscatalog.
  exec("create table padcat (tablename char(32), entitynum integer, tabletype integer, nextocc integer)");
  exec("insert into padcat values ('padded   ', 9, 16, 1)");
  exec("insert into padcat values (NULL, NULL, NULL, 1)");
  std::int32_t n = 0;
  TAVcatalog_entry* e = nullptr;
  std::uint32_t st = 0;
  // The NULL entity number sorts first, so entry 0 is the row of NULLs, read as an empty name and
  // zeros, and entry 1 is the padded name.
  ASSERT_EQ(TAVread_catalog("padcat", "order by entitynum", &n, &e, &st), TAV_SUCCESS);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(e[0].name, "");
  EXPECT_EQ(e[0].entitynum, 0);
  EXPECT_EQ(e[0].tabletype, 0);
  EXPECT_STREQ(e[1].name, "padded");
  EXPECT_EQ(e[1].entitynum, 9);
  EXPECT_EQ(e[1].tabletype, 16);
  TAVfree(e);
  // With no rows the reader has a status of its own and must overwrite both outputs: n still holds
  // 2 and e still points to freed memory from the read above. The null pointer means there is
  // nothing to free.
  exec("delete from padcat");
  EXPECT_EQ(TAVread_catalog("padcat", nullptr, &n, &e, &st), TAV_CATALOG_NO_ROWS);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(e, nullptr);
}

// A table that exists in the schema but has no mscatalog row still appears in the list, with
// entity 0. TAVtable_entity treats that 0 as not listed: it replaces the -1 with 0, returns the
// status and leaves a message naming the table.
TEST_F(CatalogTest, UncataloguedTableKeepsEntityZero) {
  start_tav("proj");
  open_schema();
  exec("create table loose_table (a integer)");
  rebuild_table_list();
  const TAVtable_entry* t = find_entry("loose_table");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entitynum, 0);
  EXPECT_EQ(t->kind, kTavTableKindPlain);
  std::int32_t e = -1;
  std::uint32_t st = 0;
  EXPECT_EQ(TAVtable_entity("loose_table", &e, &st), TAV_TABLE_NOT_LISTED);
  EXPECT_EQ(e, 0);
  EXPECT_TRUE(pending_contains("loose_table"));
}

TEST_F(CatalogTest, ViewTakesEntityAndTypeFromViewCatalog) {
  start_tav("proj");
  open_schema();
  exec("create view road_view as select mslink, fcode from feature");
  // The two catalogs disagree on purpose: view_catalog says entity 40 and type 7, mscatalog says
  // 41 and 16. The view's entry must come out as 40 and 7, so the mscatalog row loses on both
  // values.
  exec("insert into view_catalog values (40, 'road_view', 7)");
  exec("insert into mscatalog (tablename, entitynum, tabletype, nextocc) values ('road_view', 41, 16, 1)");
  rebuild_table_list();
  const TAVtable_entry* v = find_entry("road_view");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->entitynum, 40);
  EXPECT_EQ(v->kind, 7);
  EXPECT_EQ(v->table_type, 'V');
}

TEST_F(CatalogTest, MixedCaseNamesAreAllFound) {
  start_tav("proj");
  open_schema();
  // Byte order and caseless order differ for these names: by bytes Zulu comes before alpha,
  // without case it comes last. A lookup that assumed another order than the list has could miss
  // some of them, so each is looked up, expecting entities 100 to 105 in the order of creation.
  const char* names[] = {"Zulu", "alpha", "Bravo", "charlie_X", "ALPHA2", "b"};
  int entity = 100;
  for (const char* n : names) {
    exec(std::string("create table ") + n + " (a integer)");
    exec("insert into mscatalog (tablename, entitynum, tabletype, nextocc) values ('" + std::string(n) + "', " +
         std::to_string(entity++) + ", 16, 1)");
  }
  rebuild_table_list();
  entity = 100;
  for (const char* n : names) {
    SCOPED_TRACE(n);
    std::int32_t e = 0;
    std::uint32_t st = 0;
    EXPECT_EQ(TAVtable_entity(n, &e, &st), TAV_SUCCESS);
    EXPECT_EQ(e, entity++);
    EXPECT_EQ(find_entry(n)->kind, 16);
  }
}

// Work id 7 belongs to proj, so its two rows give work_b the letter R and Work_A the letter W. The
// row for category carries work id 8 and must not count: category keeps T, the letter of tables
// outside the work list, just like feature.
TEST_F(CatalogTest, AccessLettersFollowTheWorkList) {
  start_tav("proj");
  open_schema();
  exec("create table Work_A (a integer)");
  exec("create table work_b (a integer)");
  exec("insert into wrk_work_schema values (7, 'proj')");
  exec("insert into wrk_work_feature values (7, 'work_b', 1, 'R')");
  exec("insert into wrk_work_feature values (7, 'Work_A', 2, 'W')");
  exec("insert into wrk_work_feature values (8, 'category', 3, 'X')");
  // A project with an admin schema of its own.
  std::strcpy(TAVprj_def.admin_schema, "adm");
  // Called after each change of admin_schema, here and when the name is cleared again, so that the
  // project type follows the new value.
  TAVupdate_prj_type();
  std::uint32_t st = 0;
  // The work id is read first, since the table and feature reads that follow pick the rows of that
  // id.
  ASSERT_EQ(TAVread_work_id(&st), TAV_SUCCESS);
  std::int32_t id = 0;
  EXPECT_EQ(TAVget_work_id(&id, &st), TAV_SUCCESS);
  EXPECT_EQ(id, 7);
  ASSERT_EQ(TAVread_work_tables(&st), TAV_SUCCESS);
  ASSERT_EQ(TAVread_work_features(&st), TAV_SUCCESS);
  std::int32_t nf = 0;
  const TAVwork_feature* f = TAVwork_feature_list(&nf);
  // Two of the three rows belong to work id 7. The first entry is feature 1, that is work_b with
  // R.
  ASSERT_EQ(nf, 2);
  EXPECT_EQ(f[0].feature_id, 1);
  EXPECT_STREQ(f[0].access, "R");
  // The list made by open_schema predates both the new tables and the work lists, so it is built
  // again before the letters are compared. Each letter is then checked in the entry and through
  // TAVtable_access.
  rebuild_table_list();
  struct Case {
    const char* name;
    const char* access;
  } cases[] = {{"Work_A", "W"}, {"work_b", "R"}, {"category", "T"}, {"feature", "T"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(find_entry(c.name), nullptr);
    EXPECT_STREQ(find_entry(c.name)->access, c.access);
    char a[2] = {};
    TAVtable_access(c.name, a, &st);
    EXPECT_STREQ(a, c.access);
  }
  TAVprj_def.admin_schema[0] = '\0';
  TAVupdate_prj_type();
}

// Two work ids for one schema are no error: the first row's 7 is used, and the R found for feature
// shows that the table read went by 7 too.
TEST_F(CatalogTest, WorkIdOfTwoRowsIsTheFirstAndNoRowIsNoFailure) {
  start_tav("proj");
  open_schema();
  exec("insert into wrk_work_schema values (7, 'proj')");
  exec("insert into wrk_work_schema values (9, 'proj')");
  exec("insert into wrk_work_feature values (7, 'feature', 1, 'R')");
  std::strcpy(TAVprj_def.admin_schema, "adm");
  TAVupdate_prj_type();
  TAVforget_work_lists();
  std::uint32_t st = 0;
  EXPECT_EQ(TAVread_work_id(&st), TAV_SUCCESS);
  std::int32_t id = 0;
  EXPECT_EQ(TAVget_work_id(&id, &st), TAV_SUCCESS);
  EXPECT_EQ(id, 7);
  ASSERT_EQ(TAVread_work_tables(&st), TAV_SUCCESS);
  char a[2] = {};
  TAVtable_access("feature", a, &st);
  EXPECT_STREQ(a, "R");

  // With the rows gone the read still succeeds, and only asking for the id reports that there is
  // none. The lists are forgotten first, so the 7 read earlier cannot answer, and id must be set
  // back to 0.
  exec("delete from wrk_work_schema");
  TAVforget_work_lists();
  EXPECT_EQ(TAVread_work_id(&st), TAV_SUCCESS);
  EXPECT_EQ(TAVget_work_id(&id, &st), TAV_NO_WORK_ID);
  EXPECT_EQ(id, 0);
  TAVmsg_clear();
  TAVprj_def.admin_schema[0] = '\0';
  TAVupdate_prj_type();
}

TEST_F(CatalogTest, TranslatorsReadWorkListsInTheAdminSchema) {
  start_tav("proj");
  open_schema();
  // This table exists in proj alone, so an unqualified query on it succeeds only while proj is the
  // default schema. The two counts below use it to show that the default is restored, once after a
  // read without a row and once after reads that find rows.
  exec("create table only_in_proj (a integer)");
  std::strcpy(TAVprj_def.admin_schema, "adm");
  TAVupdate_prj_type();
  // TearDown switches this back off, so later tests read their work lists in the usual place.
  TAVset_work_reads_in_admin_schema(true);
  std::uint32_t st = 0;
  // adm knows no work id for proj: the read finds no row, no work id is known,
  // and proj is the default schema again.
  EXPECT_EQ(TAVread_work_id(&st), TAV_SUCCESS);
  std::int32_t none = -1;
  EXPECT_EQ(TAVget_work_id(&none, &st), TAV_NO_WORK_ID);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(scalar("select count(*) from only_in_proj"), 0);
  TAVmsg_clear();
  // Rows put into adm are what the reads see.
  exec("default schema adm");
  exec("insert into wrk_work_schema values (5, 'proj')");
  exec("insert into wrk_work_feature values (5, 'feature', 11, 'W')");
  exec("default schema proj");
  ASSERT_EQ(TAVread_work_id(&st), TAV_SUCCESS);
  ASSERT_EQ(TAVread_work_tables(&st), TAV_SUCCESS);
  char a[2] = {};
  TAVtable_access("feature", a, &st);
  EXPECT_STREQ(a, "W");
  EXPECT_EQ(scalar("select count(*) from only_in_proj"), 0);
  TAVprj_def.admin_schema[0] = '\0';
  TAVupdate_prj_type();
}

TEST_F(CatalogTest, ColumnDescriptions) {
  start_tav("proj");
  open_schema();
  exec("create table described (mslink integer, name char(20), code char(1), price decimal(7,2),"
       " n smallint, r real, d double, t timestamp)");
  std::int32_t n = 0;
  TAVcolumn_desc* c = nullptr;
  std::uint32_t st = 0;
  ASSERT_EQ(TAVtable_columns(1, "described", &n, &c, &st), TAV_SUCCESS);
  const char* expected[][2] = {{"mslink", "integer"}, {"name", "char (20)"}, {"code", "char (1)"},
                               {"price", "decimal (7,2)"}, {"n", "smallint"}, {"r", "real"},
                               {"d", "double"},         {"t", "timestamp"}};
  ASSERT_EQ(n, 8);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(c[i].name, expected[i][0]);
    EXPECT_STREQ(c[i].type_name, expected[i][1]);
  }
  // The length of a decimal column is not its precision: decimal (7,2) has length 10 here, while
  // the 7 appears in type_name alone. The scale is the 2.
  EXPECT_EQ(c[3].length, 10);
  EXPECT_EQ(c[3].scale, 2);
  TAVfree(c);
  // A missing table, a name with a second statement behind it and a name with a condition must all
  // end the same way: not described, no columns, null pointer.
  for (const char* bad : {"no_such_table", "described; drop table described", "described where 1=0"}) {
    SCOPED_TRACE(bad);
    // A pointer that is not null, so the check for null below proves that the failing call resets
    // it. It is never followed or freed.
    c = reinterpret_cast<TAVcolumn_desc*>(&c);
    EXPECT_EQ(TAVtable_columns(1, bad, &n, &c, &st), TAV_COLUMNS_NOT_DESCRIBED);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(n, 0);
  }
  // The query can succeed only if the table is still there, so the drop inside the second name did
  // not run. The count is 0 because no row was ever inserted.
  EXPECT_EQ(scalar("select count(*) from described"), 0);
}

// Without any row to count on from, the first entity number is 2, not 1. The new row takes the
// type and the starting occurrence from the arguments 16 and 1, and a second registration of the
// same table returns its own status without leaving a message.
TEST_F(CatalogTest, RegisterOnEmptyCatalogGivesEntityTwo) {
  start_tav("proj");
  open_schema();
  exec("create table emptycat (tablename char(32), entitynum integer not null unique, tabletype integer,"
       " nextocc integer)");
  exec("create table at_new (mslink integer, a integer)");
  std::int32_t e = 0;
  std::uint32_t st = 0;
  ASSERT_EQ(TAVregister_table("emptycat", "at_new", 16, 1, &e, &st), TAV_SUCCESS) << TAVmsg_top();
  EXPECT_EQ(e, 2);
  EXPECT_EQ(scalar("select nextocc from emptycat where tablename = 'at_new'"), 1);
  EXPECT_EQ(scalar("select tabletype from emptycat where tablename = 'at_new'"), 16);
  // The table list was rebuilt from that catalog.
  std::int32_t found = 0;
  EXPECT_EQ(TAVtable_entity("at_new", &found, &st), TAV_SUCCESS);
  EXPECT_EQ(found, 2);
  EXPECT_EQ(TAVregister_table("emptycat", "at_new", 16, 1, &e, &st), TAV_TABLE_ALREADY_REGISTERED);
  EXPECT_EQ(TAVmsg_count(), 0);
}

// The starting occurrence given is a lower bound. at_full holds mslinks 1 to 5, so a start of 1
// becomes 6; at_low is empty, so its start of 500 stands.
TEST_F(CatalogTest, RegisterStartsPastTheLargestMslink) {
  start_tav("proj");
  open_schema();
  exec("create table at_full (mslink integer, a integer)");
  for (int i = 1; i <= 5; ++i) exec("insert into at_full values (" + std::to_string(i) + ", 0)");
  exec("create table at_low (mslink integer)");
  std::int32_t e = 0;
  std::uint32_t st = 0;
  ASSERT_EQ(TAVregister_table("mscatalog", "at_full", 16, 1, &e, &st), TAV_SUCCESS);
  EXPECT_EQ(scalar("select nextocc from mscatalog where tablename = 'at_full'"), 6);
  ASSERT_EQ(TAVregister_table("mscatalog", "at_low", 16, 500, &e, &st), TAV_SUCCESS);
  EXPECT_EQ(scalar("select nextocc from mscatalog where tablename = 'at_low'"), 500);
}

TEST_F(CatalogTest, RegisterSkipsTakenEntityNumbersOnly) {
  start_tav("proj");
  open_schema();
  // The largest value reads as 0 (a text that is no number sorts above every
  // number), so 1 to 4 are tried first and found taken, as when other
  // processes took them meanwhile.
  exec("create table racecat (tablename char(32), entitynum integer not null unique, tabletype integer,"
       " nextocc integer)");
  exec("insert into racecat values ('z', 1, 0, 1)");
  exec("insert into racecat values ('a', 2, 0, 1)");
  exec("insert into racecat values ('b', 3, 0, 1)");
  exec("insert into racecat values ('c', 4, 0, 1)");
  exec("insert into racecat values ('big', 'no number', 0, 1)");
  exec("create table at_race (mslink integer)");
  std::int32_t e = 0;
  std::uint32_t st = 0;
  // Numbers 1, 2, 3 and 4 each collide with the unique column and are passed over, which leaves 5.
  ASSERT_EQ(TAVregister_table("racecat", "at_race", 16, 1, &e, &st), TAV_SUCCESS) << TAVmsg_top();
  EXPECT_EQ(e, 5);
  EXPECT_EQ(scalar("select entitynum from racecat where tablename = 'at_race'"), 5);

  // Any other failure ends at once with the insert reported.
  exec("create table checkcat (tablename char(32), entitynum integer not null unique,"
       " tabletype integer check (tabletype < 10), nextocc integer)");
  exec("create table at_check (mslink integer)");
  TAVmsg_clear();
  // The type 16 breaks the check below 10, which another entity number could not cure. So the call
  // does not go on to 3: e keeps the 2 that was tried, the message shows the insert with that 2,
  // and the catalog stays empty.
  EXPECT_EQ(TAVregister_table("checkcat", "at_check", 16, 1, &e, &st), TAV_SQL_FAILED);
  EXPECT_EQ(e, 2);
  EXPECT_TRUE(pending_contains("insert into checkcat (tablename, entitynum, tabletype, nextocc)\t\t values "
                               "('at_check', 2, 16, 1)"));
  EXPECT_EQ(scalar("select count(*) from checkcat"), 0);
}

TEST_F(CatalogTest, ReserveAndInsertRow) {
  start_tav("proj");
  open_schema();
  std::int32_t first = 0;
  std::uint32_t st = 0;
  // The caller owns first to first + 9, and nextocc moves to first + 10.
  ASSERT_EQ(TAVreserve_occurrences("mscatalog", 2, 10, &first, &st), TAV_SUCCESS);
  EXPECT_EQ(scalar("select nextocc from mscatalog where entitynum = 2"), first + 10);
  std::int32_t mslink = 0;
  // TAVsql_insert_row reserves one number of entity 2 and puts it in place of the question mark,
  // so the row gets first + 10, the number right after the run reserved above. The doubled quote
  // is SQL's way to write one quote inside a text.
  ASSERT_EQ(TAVsql_insert_row("mscatalog", "insert into category (mslink,cname,indextype)  values(?,'it''s','tiled')",
                              2, &mslink, &st),
            TAV_SUCCESS);
  EXPECT_EQ(mslink, first + 10);
  EXPECT_EQ(scalar("select mslink from category where cname = 'it''s'"), mslink);

  // The failures are told apart: a count of 0 has its own status, and an unknown entity fails with
  // the select in the message. For the insert, a bad statement with a good entity is an SQL
  // failure, while a good statement with an unknown entity reports that no number was reserved.
  EXPECT_EQ(TAVreserve_occurrences("mscatalog", 2, 0, &first, &st), TAV_BAD_OCCURRENCE_COUNT);
  EXPECT_EQ(TAVreserve_occurrences("mscatalog", 999, 1, &first, &st), TAV_SQL_FAILED);
  EXPECT_TRUE(pending_contains("select nextocc from mscatalog where entitynum=999"));
  TAVmsg_clear();
  EXPECT_EQ(TAVsql_insert_row("mscatalog", "insert into no_table values (?)", 2, &mslink, &st), TAV_SQL_FAILED);
  EXPECT_EQ(TAVsql_insert_row("mscatalog", "insert into category (mslink) values (?)", 999, &mslink, &st),
            TAV_NO_OCCURRENCE_RESERVED);
}

TEST_F(CatalogTest, TwoProcessesReserveDisjointRuns) {
  start_tav("proj");
  open_schema();
  // The row must be there before the threads start, since both probes reserve from entity 77.
  exec("insert into mscatalog (tablename, entitynum, tabletype, nextocc) values ('shared_numbers', 77, 16, 1)");
  std::vector<platform::EnvChange> env = {{"ACTIVEPROJECT", platform::join_path(cattest::shared_root(), "proj")}};
  platform::ProcessResult a, b;
  std::thread ta([&] { a = tavtest::run("catalog_probe", {"reserve", "77", "3", "60"}, env); });
  std::thread tb([&] { b = tavtest::run("catalog_probe", {"reserve", "77", "3", "60"}, env); });
  // Both threads have to end before a and b are read, as each thread writes one of them.
  ta.join();
  tb.join();
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(b.exit_code, 0) << b.err;
  std::set<int> numbers;
  // Each probe prints the first number of 60 runs of 3, so first stands for first, first + 1 and
  // first + 2. Inserting into the set fails for a number that was already handed out.
  for (const std::string* out : {&a.out, &b.out}) {
    std::istringstream in(*out);
    int first = 0;
    while (in >> first)
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(numbers.insert(first + k).second) << "number " << first + k << " twice";
  }
  // Two probes times 60 runs times 3 numbers make 360. With 360 different numbers between 1 and
  // 360 there is no gap either, and the next free number is 361.
  ASSERT_EQ(numbers.size(), 360u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 360);
  EXPECT_EQ(scalar("select nextocc from mscatalog where entitynum = 77"), 361);
}

// SQL text is tried in the catalog name of a read, in the catalog name of a reservation and in the
// name of a table to register. Each call must fail, and the final count shows that the rows of
// entities 2, 3 and 4 are still there.
TEST_F(CatalogTest, BadNamesNeverReachAStatement) {
  start_tav("proj");
  open_schema();
  std::uint32_t st = 0;
  std::int32_t n = 0;
  TAVcatalog_entry* e = nullptr;
  EXPECT_EQ(TAVread_catalog("mscatalog; delete from mscatalog", nullptr, &n, &e, &st), TAV_SQL_FAILED);
  std::int32_t first = 0;
  EXPECT_EQ(TAVreserve_occurrences("mscatalog set nextocc=0 --", 2, 1, &first, &st), TAV_SQL_FAILED);
  EXPECT_EQ(TAVregister_table("mscatalog", "x; delete from mscatalog", 16, 1, &n, &st), TAV_SQL_FAILED);
  EXPECT_EQ(scalar("select count(*) from mscatalog where entitynum in (2, 3, 4)"), 3);
}

TEST_F(CatalogTest, TableNameComesFromTheMap) {
  // The map is written before start_tav, so that it is in place when the project is started. The
  // schema is never opened here: the names are found without it.
  platform::write_text_file(platform::join_path(platform::join_path(cattest::shared_root(), "adm"), "tablemap.txt"),
                            "feature:adm_feature\n");
  start_tav("adm");
  std::uint32_t st = 0;
  char buf[33];
  // Given a buffer, the call fills it and returns null. Given none, as for category below, it
  // returns a copy that the caller releases with TAVfree. A name absent from the map, such as
  // category, stands for itself.
  EXPECT_EQ(TAVtable_name("feature", buf, sizeof buf, &st), nullptr);
  EXPECT_STREQ(buf, "adm_feature");
  char* copy = TAVtable_name("category", nullptr, 0, &st);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "category");
  TAVfree(copy);
  // The mapped name adm_feature needs 12 bytes with its end. In 4 bytes the result is an empty
  // string and an error status, not a shortened name that could pass for another table.
  char small[4];
  TAVtable_name("feature", small, sizeof small, &st);
  EXPECT_EQ(st, TAV_NO_MEMORY_LISTS);
  EXPECT_STREQ(small, "");
  // The project adm is shared by the tests of this process, so the map is emptied again for those
  // that follow.
  platform::write_text_file(platform::join_path(platform::join_path(cattest::shared_root(), "adm"), "tablemap.txt"), "");
}

TEST_F(CatalogTest, TableNameGivenTwiceInTheMapTakesTheLastEntry) {
  const std::string map = platform::join_path(platform::join_path(cattest::shared_root(), "adm"), "tablemap.txt");
  // Two lines for the same name are accepted without an error, and the later one replaces the
  // earlier: feature becomes adm_feature, not old_feature.
  platform::write_text_file(map, "feature:old_feature\nfeature:adm_feature\n");
  start_tav("adm");
  std::uint32_t st = 0;
  char buf[33];
  EXPECT_EQ(TAVtable_name("feature", buf, sizeof buf, &st), nullptr);
  EXPECT_EQ(st, TAV_SUCCESS);
  EXPECT_STREQ(buf, "adm_feature");
  platform::write_text_file(map, "");
}

}  // namespace
