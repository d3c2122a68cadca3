// The ZDB client through its statement interface, against real schema files:
// one suite run on both backends, embedded (SQLite) and server (PostgreSQL,
// when TAV_TEST_PG_URI names a server; skipped with the reason otherwise).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "database/zdbdld_api.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/zdb/zdb_test_util.h"
#include "zdb/client.h"
#include "zdb/pg_dialect.h"
#include "zdb/schema_registry.h"
#include "zdb/sqlcodes.h"

using zdbtest::exec;
using zdbtest::last_error;
using zdbtest::query;
using zdbtest::scalar;

// Drives the ZDB client through prepare, describe, execute, fetch and clear, and compares codes,
// descriptors and values with expected ones. A parameterised case runs per backend and makes its
// own zdbtest::Product with the schemas it needs; "default schema" then selects the one that SQL
// runs in. Calls return the SQL code, 100 meaning that no row was found or changed, and the client
// keeps the latest for ZDBXget_sqlcode. A statement id stays in use until ZDBXint_clear sets it
// back to -1. The dialect cases call the translation functions directly and need no schema.
extern "C" int ZDBXterminate(...);

namespace {

using zdbtest::Backend;

// Adds nothing to its base and just gives these tests their suite name. The later unnamed
// namespaces can use it because, within one source file, they are the same namespace.
class ZdbClient : public zdbtest::BackendTest {};

INSTANTIATE_TEST_SUITE_P(Backends, ZdbClient, zdbtest::all_backends(), zdbtest::backend_test_name);

// The statements the tools send, in the order a session sends them.
TEST_P(ZdbClient, StatementsOfTheToolsRunInOrder) {
  zdbtest::Product product(GetParam());
  product.add_schema("proj");
  struct Step {
    const char* sql;
    int code;
  };
  // The steps build on each other, so their order matters: the catalog row must exist before the
  // updates, and the second "create table feature" fails because the first succeeded.
  const Step steps[] = {
      {"default schema proj", 0},
      {"create table feature (mslink int, fcode char(12), fname char(50), ftype smallint,"
       " fheight real, fwidth double, cellscale double precision, flinespace float)", 0},
      {"create table mscatalog (tablename char(32), entitynum integer, tabletype integer,"
       " nextocc integer)", 0},
      {"insert into mscatalog (tablename, entitynum, tabletype, nextocc)\t\t values ('feature', 2, 0, 1)", 0},
      {"insert into feature\t\t(mslink,fcode,fname,ftype,fheight,fwidth)  values\t\t (1,'RD','O''Brien''s road',2,1.500000,2.250000)", 0},
      {"update mscatalog set nextocc=2 where entitynum=2 and nextocc=1", 0},
      {"update mscatalog set nextocc=3 where entitynum=2 and nextocc=1", 100},  // nextocc changed meanwhile
      {"delete from feature where mslink = 99", 100},
      {"create table at_rd (name char(20), lanes smallint, mslink int, mapid int)", 0},
      {"create table feature (x int)", zdb::kObjectExists},
      {"insert into nosuch values (1)", zdb::kNoSuchTable},
      {"select nosuchcolumn from feature", zdb::kNoSuchColumn},
      {"selec * from feature", zdb::kSyntaxError},
      {"", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sql);
    EXPECT_EQ(exec(s.sql), s.code) << last_error();
    // The stored code must agree with the returned one after successes too, including the empty
    // statement, so an earlier error does not linger.
    EXPECT_EQ(ZDBXget_sqlcode(), s.code);
  }
  // Runs after four failed statements, which shows that they left the session and its rows usable.
  auto r = query("select distinct fcode, fname from feature");
  ASSERT_EQ(r.code, 0) << last_error();
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][1].text, "O'Brien's road");
  EXPECT_EQ(scalar("select max(entitynum) from mscatalog"), 2);
  // Still 2: the first update took nextocc from 1 to 2, and the second, which asked for 1, matched
  // no row and so did not write 3.
  EXPECT_EQ(scalar("select nextocc from mscatalog where entitynum=2"), 2);
}

TEST_P(ZdbClient, DescribeReportsTypesFromDeclarations) {
  zdbtest::Product product(GetParam());
  product.add_schema("types");
  ASSERT_EQ(exec("default schema types"), 0);
  ASSERT_EQ(exec("create table t (c char(12) not null, v varchar(40), i int, n integer, s smallint,"
                 " r real, d double, dp double precision, f float, dec decimal(10,2),"
                 " num numeric(7,0), ts timestamp, dt datetime)"),
            0)
      << last_error();
  struct Expected {
    const char* name;
    int16_t type, length, scale, nullable;
  };
  // A decimal's length is its precision plus three: decimal(10,2) gives 13 and numeric(7,0) gives
  // 10. A float is described with eight bytes like a double, a real with four. The not null column
  // c is the one that is not nullable.
  const Expected want[] = {
      {"c", 1, 12, 0, 0},  {"v", 1, 40, 0, 1},  {"i", 4, 4, 0, 1},   {"n", 4, 4, 0, 1},
      {"s", 5, 2, 0, 1},   {"r", 7, 4, 0, 1},   {"d", 8, 8, 0, 1},   {"dp", 8, 8, 0, 1},
      {"f", 8, 8, 0, 1},   {"dec", 3, 13, 2, 1}, {"num", 3, 10, 0, 1}, {"ts", 9, 24, 0, 1},
      {"dt", 9, 24, 0, 1},
  };
  auto r = query("select * from t");
  ASSERT_EQ(r.code, 0) << last_error();
  ASSERT_EQ(r.columns.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    const SqlVariable& v = r.columns[i];
    // The name comes with its length, so the comparison does not count on a NUL.
    EXPECT_EQ(std::string(v.name.text, static_cast<size_t>(v.name.length)), want[i].name);
    EXPECT_EQ(v.type, want[i].type);
    EXPECT_EQ(v.length, want[i].length);
    EXPECT_EQ(v.scale, want[i].scale);
    EXPECT_EQ(v.nullable, want[i].nullable);
  }
  // A describe with too small a descriptor gives the count alone.
  int16_t id = -1;
  ASSERT_EQ(ZDBXint_prepare(&id, "select c, i from t", 1, 0), 0);
  SqlVariable one{};
  // Room for one variable, while the query has two columns.
  SqlDescriptor small{1, 0, &one};
  EXPECT_EQ(ZDBXint_describe(id, &small, 1), 0);
  // The count says how many variables are needed and the one given stays untouched, so a caller
  // can allocate that many and describe again. transcript relies on the same two-step use.
  EXPECT_EQ(small.count, 2);
  EXPECT_EQ(one.type, 0);
  EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
  // Clearing resets the caller's id, so a later use of it is refused instead of reaching another
  // statement.
  EXPECT_EQ(id, -1);
}

TEST_P(ZdbClient, FetchConvertsValuesAndMarksNulls) {
  zdbtest::Product product(GetParam());
  product.add_schema("vals");
  ASSERT_EQ(exec("default schema vals"), 0);
  ASSERT_EQ(exec("create table t (name char(5), n int, s smallint, r real, d double, dec decimal(6,2), ts timestamp)"), 0);
  // A value longer than its column's length is kept whole; the fetch cuts it
  // to the variable's.
  ASSERT_EQ(exec("insert into t values ('abcdefgh', 7, -3, 1.5, 2.25, 12.5, '2024-05-06 07:08:09')"), 0)
      << last_error();
  ASSERT_EQ(exec("insert into t values (NULL, NULL, NULL, NULL, NULL, NULL, NULL)"), 0);
  // The descending order puts the row of NULLs last on both backends, so rows[0] is the row with
  // values.
  auto r = query("select * from t order by n desc");
  ASSERT_EQ(r.code, 0) << last_error();
  ASSERT_EQ(r.rows.size(), 2u);
  const auto& a = r.rows[0];
  EXPECT_EQ(a[0].text, "abcde");  // cut to the variable's length and NUL-terminated
  EXPECT_EQ(a[1].number, 7);
  EXPECT_EQ(a[2].number, -3);
  EXPECT_EQ(a[3].number, 1.5);
  EXPECT_EQ(a[4].number, 2.25);
  // Decimals are fetched as text and keep the value's own form: 12.5 is not padded to the two
  // declared decimals.
  EXPECT_EQ(a[5].text, "12.5");
  EXPECT_EQ(a[6].text, "2024-05-06 07:08:09");
  for (const auto& cell : a) EXPECT_FALSE(cell.null);
  for (const auto& cell : r.rows[1]) EXPECT_TRUE(cell.null);

  // The caller's variable type decides the conversion; fetch past the end gives 100.
  int16_t id = -1;
  ASSERT_EQ(ZDBXint_prepare(&id, "select n, name from t where n is not null", 1, 0), 0);
  // Ten characters, the length given below, and one byte for the NUL.
  char number_text[11] = {};
  int32_t as_int = 0;
  SqlVariable vars[2] = {};
  // The types are crossed on purpose: the integer column goes into a character variable and the
  // character column into an integer.
  vars[0].data = number_text;
  vars[0].type = kSqlChar;
  vars[0].length = 10;
  vars[1].data = &as_int;
  vars[1].type = kSqlInteger;
  vars[1].length = 4;
  SqlDescriptor d{2, 2, vars};
  ASSERT_EQ(ZDBXint_execute(&id, 0, nullptr, 7, 1, 0), 0);
  ASSERT_EQ(ZDBXint_fetch(id, 0, &d, 0, 7), 0);
  EXPECT_STREQ(number_text, "7");
  EXPECT_EQ(as_int, 0);  // 'abcdefgh' is no number
  EXPECT_EQ(ZDBXint_fetch(id, 0, &d, 0, 7), 100);
  EXPECT_EQ(ZDBXget_sqlcode(), 100);
  // A further fetch after the end repeats 100 and is no error.
  EXPECT_EQ(ZDBXint_fetch(id, 0, &d, 0, 7), 100);
  EXPECT_EQ(ZDBXint_close(id, 0, 7), 0);
  EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
  // The id is -1 by now, so the call is refused although the descriptor is still valid.
  EXPECT_EQ(ZDBXint_fetch(id, 0, &d, 0, 7), zdb::kBadStatementId);
}

TEST_P(ZdbClient, InputDescriptorBindsQuestionMarks) {
  zdbtest::Product product(GetParam());
  product.add_schema("bind");
  ASSERT_EQ(exec("default schema bind"), 0);
  ASSERT_EQ(exec("create table category (mslink int, cname char(20), indextype char(8))"), 0);
  int16_t id = -1;
  ASSERT_EQ(ZDBXint_prepare(&id, "insert into category (mslink,cname,indextype)  values(?,'Roads','tiled')", 1, 0), 0);
  int32_t mslink = 41;
  SqlVariable v{};
  // The descriptor holds the variable's address, and the value is read at each execute. Changing
  // mslink between two runs is therefore enough to insert another row without preparing again.
  v.data = &mslink;
  v.type = kSqlInteger;
  v.length = 4;
  SqlDescriptor in{1, 1, &v};
  EXPECT_EQ(ZDBXint_execute(&id, 0, &in, 7, 1, 0), 0);
  mslink = 42;
  EXPECT_EQ(ZDBXint_execute(&id, 0, &in, 7, 1, 0), 0);
  // The statement has a marker, so running it without an input descriptor is an error and inserts
  // nothing.
  EXPECT_EQ(ZDBXint_execute(&id, 0, nullptr, 7, 1, 0), zdb::kDescriptorError);
  EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
  // 41 + 42 = 83, so both values arrived and the refused run added none.
  EXPECT_EQ(scalar("select sum(mslink) from category"), 83);
}

TEST_P(ZdbClient, ManyStatementsPreparedAtOnce) {
  zdbtest::Product product(GetParam());
  product.add_schema("many");
  ASSERT_EQ(exec("default schema many"), 0);
  ASSERT_EQ(exec("create table t (n int)"), 0);
  ASSERT_EQ(exec("insert into t values (1)"), 0);
  // More statements than an eight-bit number could tell apart, all kept prepared together.
  std::vector<int16_t> ids(300, -1);
  for (auto& id : ids) ASSERT_EQ(ZDBXint_prepare(&id, "select n from t", 1, 0), 0);
  // Compares each pair once, 44850 pairs for 300 ids; a repeated id would let one clear destroy
  // another caller's statement.
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t k = i + 1; k < ids.size(); ++k) ASSERT_NE(ids[i], ids[k]);
  for (auto& id : ids) ASSERT_EQ(ZDBXint_clear(&id, 0, 7), 0);
}

TEST_P(ZdbClient, DictionaryFollowsTablesAndViews) {
  zdbtest::Product product(GetParam());
  product.add_schema("dict");
  ASSERT_EQ(exec("default schema dict"), 0);
  // The 'N' keeps the dictionary's own tables out of the result, and the ordering makes it
  // independent of the order of creation: b is created before a.
  const char* q =
      "select distinct table_name, table_type from zdb5tables where zdb_object = 'N' order by table_name";
  ASSERT_EQ(exec("create table b (x int)"), 0);
  ASSERT_EQ(exec("create table a (x int)"), 0);
  ASSERT_EQ(exec("create view v as select x from a"), 0);
  auto r = query(q);
  ASSERT_EQ(r.code, 0) << last_error();
  ASSERT_EQ(r.rows.size(), 3u);
  // Name and type letter are joined to check both at once: T marks a table, V a view.
  EXPECT_EQ(r.rows[0][0].text + r.rows[0][1].text, "aT");
  EXPECT_EQ(r.rows[1][0].text + r.rows[1][1].text, "bT");
  EXPECT_EQ(r.rows[2][0].text + r.rows[2][1].text, "vV");
  ASSERT_EQ(exec("drop table b"), 0);
  EXPECT_EQ(query(q).rows.size(), 2u);
  // The dictionary lists itself too, marked 'Y', which is why the query above has to filter.
  EXPECT_EQ(scalar("select count(*) from zdb5tables where table_name = 'zdb5tables' and zdb_object = 'Y'"), 1);
}

TEST_P(ZdbClient, PasswordsAreCheckedAgainstTheVerifier) {
  zdbtest::Product product(GetParam());
  product.add_schema("open1");
  product.add_schema("locked", "s3cret-pw");
  struct Case {
    const char* statement;
    int code;
  };
  // The password follows the schema name after a dot, and its case counts. The wrong-case attempt
  // comes after a successful one, so it also shows that a schema opened before is checked again.
  const Case cases[] = {
      {"default schema open1", 0},
      {"default schema locked", zdb::kPasswordMissing},
      {"default schema locked.wrong", zdb::kPasswordWrong},
      {"default schema locked.s3cret-pw", 0},
      {"default schema locked.S3CRET-PW", zdb::kPasswordWrong},
      {"default schema nosuch", zdb::kNoSuchSchema},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(exec(c.statement), c.code);
  }
  // The codes are negative as signed integers; the cast lets them be compared with their
  // hexadecimal form.
  EXPECT_EQ(static_cast<unsigned>(zdb::kPasswordMissing), 0x8A94A142u);
  EXPECT_EQ(static_cast<unsigned>(zdb::kPasswordWrong), 0x8A949F02u);
  // Neither the schema file nor the error texts hold the password; the server
  // checks a server schema's password, so its file holds no verifier either.
  std::string file = tavtest::slurp(zdb::schema_file_path(product.dir.path)).value_or("");
  // True on exactly one side: the embedded backend must have a verifier in the file, the server
  // backend must not.
  EXPECT_EQ(file.find("pbkdf2-sha256$") != std::string::npos, !on_server());
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  // This wrong password contains the right one, so an error text that quoted it would be caught by
  // the next check.
  EXPECT_EQ(exec("default schema locked.s3cret-pw-x"), zdb::kPasswordWrong);
  EXPECT_EQ(last_error().find("s3cret"), std::string::npos);
}

TEST_P(ZdbClient, NoDefaultSchemaAndClosing) {
  zdbtest::Product product(GetParam());
  product.add_schema("one");
  EXPECT_EQ(exec("select 1"), zdb::kNoDefaultSchema);
  EXPECT_NE(last_error().find("no default schema"), std::string::npos);
  EXPECT_EQ(exec("default schema one"), 0);
  int16_t id = -1;
  // Prepared while the schema is open, to see what closing does to a statement that still exists.
  ASSERT_EQ(ZDBXint_prepare(&id, "select 1", 1, 0), 0);
  EXPECT_EQ(exec("close schema one"), 0);
  EXPECT_EQ(ZDBXint_execute(&id, 0, nullptr, 7, 1, 0), zdb::kBadStatementId);
  // Clearing succeeds even though the statement can no longer run, so a caller can clean up
  // without asking whether the schema was closed.
  EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
  EXPECT_EQ(exec("select 1"), zdb::kNoDefaultSchema);
  // Closing is not repeatable: the second attempt reports that the schema is not open.
  EXPECT_EQ(exec("close schema one"), zdb::kSchemaNotOpen);
}

TEST_P(ZdbClient, SchemaNamesFillThirtyTwoByteSlots) {
  zdbtest::Product product(GetParam());
  product.add_schema("alpha");
  product.add_schema("abcdefghijklmnopqrstuvwxyz01234");  // 31 characters: the longest
  int count = -1;
  // With no buffer the call gives just the count, from which the caller sizes the slots at 32
  // bytes a name.
  ASSERT_EQ(ZDBXget_schema_names(nullptr, &count), 0);
  ASSERT_EQ(count, 2);
  // Filled with 'x' so that a missing NUL would show as extra characters in the comparison.
  std::vector<char> slots(static_cast<size_t>(count) * 32, 'x');
  ASSERT_EQ(ZDBXget_schema_names(slots.data(), &count), 0);
  // The names come in the order the schemas were added, not sorted: "abcdef..." would sort before
  // "alpha".
  EXPECT_STREQ(slots.data(), "alpha");
  // 31 characters and the NUL fill the second slot exactly.
  EXPECT_STREQ(slots.data() + 32, "abcdefghijklmnopqrstuvwxyz01234");
}

TEST(ZdbClientLibrary, UnsupportedFunctionsSayWhich) {
  EXPECT_EQ(ZDBXterminate(), zdb::kNotSupported);
  // An unsupported function leaves its code behind like a failed statement does, so callers that
  // ask for the code later see it.
  EXPECT_EQ(ZDBXget_sqlcode(), zdb::kNotSupported);
  EXPECT_NE(last_error().find("ZDBXterminate is not supported"), std::string::npos);
}

TEST_P(ZdbClient, TwoProcessesInsertIntoOneSchemaAtOnce) {
  zdbtest::Product product(GetParam());
  product.add_schema("shared");
  ASSERT_EQ(exec("default schema shared"), 0);
  ASSERT_EQ(exec("create table t (who int, n int)"), 0);
  constexpr int kRows = 300;
  std::string script;
  // The child's rows carry who = 2 and the parent's who = 1, so that losses can be counted
  // separately for each process.
  for (int i = 0; i < kRows; ++i) script += "insert into t values (2, " + std::to_string(i) + ");\n";
  platform::ProcessResult child;
  // The child runs from a thread so that this process can insert at the same time; ZDB_HOME points
  // it at the same product.
  std::thread other([&] {
    child = tavtest::run("zdbadmin", {"sql", "shared"}, {{"ZDB_HOME", product.dir.path}}, {}, script);
  });
  // Failures are counted rather than asserted in the loop: a fatal assertion would leave the test
  // with the thread unjoined, and destroying a joinable std::thread ends the program.
  int failures = 0;
  for (int i = 0; i < kRows; ++i)
    if (exec("insert into t values (1, " + std::to_string(i) + ")") != 0) ++failures;
  // The join must come before child is read, since the thread writes it.
  other.join();
  EXPECT_EQ(failures, 0) << last_error();
  EXPECT_EQ(child.exit_code, 0) << child.err;
  // Counting distinct n finds a lost row even if another one had been stored twice.
  EXPECT_EQ(scalar("select count(distinct n) from t where who = 1"), kRows);
  EXPECT_EQ(scalar("select count(distinct n) from t where who = 2"), kRows);
}

TEST_P(ZdbClient, RowsSurviveAKilledProcess) {
  zdbtest::Product product(GetParam());
  product.add_schema("durable");
  ASSERT_EQ(exec("default schema durable"), 0);
  ASSERT_EQ(exec("create table t (n int)"), 0);
  auto r = tavtest::run("zdb_kill_child", {"durable", "25"}, {{"ZDB_HOME", product.dir.path}});
  // The start and the printed progress are checked, not the exit code, because the child does not
  // end normally.
  EXPECT_TRUE(r.started);
  EXPECT_NE(r.out.find("inserted 25"), std::string::npos) << r.err;
  // Read from this process after the child is gone, so the rows must have been stored before it
  // ended.
  EXPECT_EQ(scalar("select count(*) from t"), 25);
}

}  // namespace

namespace {

// A value that the caller's variable cannot hold is an error from fetch,
// never a number wrapped around.
TEST_P(ZdbClient, ValuesTooLargeForTheVariableFailTheFetch) {
  zdbtest::Product product(GetParam());
  product.add_schema("wide");
  ASSERT_EQ(exec("default schema wide"), 0);
  // An embedded int column keeps any whole number; a server's column type
  // that holds every value of the table is numeric.
  ASSERT_EQ(exec(on_server() ? "create table t (k int, v numeric)" : "create table t (k int, v int)"), 0);
  struct Case {
    const char* value;
    int16_t type;
    int code;
    double expected;
  };
  // The cases sit on both sides of the limits: 2147483647 and -2147483648 fit an integer,
  // -2147483649 does not; 32767 fits a smallint, 32768 does not. 1e300 is beyond a four-byte real.
  const Case cases[] = {
      {"2147483647", kSqlInteger, 0, 2147483647.0},
      {"-2147483648", kSqlInteger, 0, -2147483648.0},
      {"99999999999", kSqlInteger, zdb::kOverflow, 0},
      {"-2147483649", kSqlInteger, zdb::kOverflow, 0},
      {"1e20", kSqlInteger, zdb::kOverflow, 0},
      {"32767", kSqlSmallint, 0, 32767},
      {"32768", kSqlSmallint, zdb::kOverflow, 0},
      {"-40000", kSqlSmallint, zdb::kOverflow, 0},
      {"1e300", kSqlReal, zdb::kOverflow, 0},
      {"1.5", kSqlReal, 0, 1.5},
  };
  // A new key per case keeps the rows of earlier cases out of the query.
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ++key;
    ASSERT_EQ(exec("insert into t values (" + std::to_string(key) + ", " + c.value + ")"), 0) << last_error();
    std::string sql = "select v from t where k = " + std::to_string(key);
    int16_t id = -1;
    ASSERT_EQ(ZDBXint_prepare(&id, sql.c_str(), 1, 0), 0);
    // One piece of storage for the three variable types; var.type tells the fetch which member to
    // fill, and the check below reads that same member.
    union {
      int32_t i;
      int16_t s;
      float f;
    } out{};
    SqlVariable var{};
    var.data = &out;
    var.type = c.type;
    var.length = c.type == kSqlSmallint ? 2 : 4;
    SqlDescriptor d{1, 1, &var};
    ASSERT_EQ(ZDBXint_execute(&id, 0, nullptr, 7, 1, 0), 0);
    // Execute succeeds and the error appears here, since the conversion depends on the variable
    // passed to the fetch.
    EXPECT_EQ(ZDBXint_fetch(id, 0, &d, 0, 7), c.code);
    EXPECT_EQ(ZDBXget_sqlcode(), c.code);
    if (c.code == 0) {
      double got = c.type == kSqlInteger    ? static_cast<double>(out.i)
                   : c.type == kSqlSmallint ? static_cast<double>(out.s)
                                            : static_cast<double>(out.f);
      // Exact comparison is right here: a double holds the integer limits and 1.5 without
      // rounding.
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_NE(last_error().find("does not fit"), std::string::npos) << last_error();
      EXPECT_NE(last_error().find("SQL code -802"), std::string::npos) << last_error();
    }
    ZDBXint_clear(&id, 0, 7);
  }
}

TEST_P(ZdbClient, ErrorTextsGiveTheInstallationCodesInHexadecimal) {
  zdbtest::Product product(GetParam());
  product.add_schema("locked", "pw-9");
  EXPECT_EQ(exec("default schema locked"), zdb::kPasswordMissing);
  // This code is written in hexadecimal, while -961 below, an ordinary SQL code, stays in decimal.
  EXPECT_NE(last_error().find("SQL code 0x8A94A142"), std::string::npos) << last_error();
  EXPECT_EQ(exec("default schema nosuch"), zdb::kNoSuchSchema);
  EXPECT_NE(last_error().find("SQL code -961"), std::string::npos) << last_error();
}

}  // namespace

namespace {

using zdbtest::Backend;

// Runs each statement and writes down what the client gives for it: the SQL
// code, for a query each column's descriptor and, per row, the bytes each
// variable holds after the fetch with the described types, then every value
// once more as text.
std::string transcript(const std::vector<std::string>& statements) {
  std::string out;
  auto hex = [](const char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      // Without the cast a byte above 127 could be a negative char, and the index would fall
      // before the table.
      s += digits[static_cast<unsigned char>(p[i]) >> 4];
      s += digits[static_cast<unsigned char>(p[i]) & 15];
    }
    return s;
  };
  for (const std::string& sql : statements) {
    out += sql + "\n";
    // Tests for a lower-case "select" at the very start, so queries in the list must be written
    // that way to have their rows recorded.
    if (sql.rfind("select", 0) != 0) {
      out += "  code " + std::to_string(exec(sql)) + "\n";
      continue;
    }
    // The first round fetches with the described types and records raw bytes; the second prepares
    // the statement again and fetches the values as text.
    for (bool as_text : {false, true}) {
      int16_t id = -1;
      int code = ZDBXint_prepare(&id, sql.c_str(), 1, 0);
      // A descriptor without room, used to learn the number of columns. If the prepare failed, the
      // count stays 0 and the loops over vars do nothing.
      SqlDescriptor probe{0, 0, nullptr};
      if (code == 0) code = ZDBXint_describe(id, &probe, 1);
      std::vector<SqlVariable> vars(static_cast<size_t>(probe.count));
      SqlDescriptor d{probe.count, 0, vars.data()};
      if (code == 0) code = ZDBXint_describe(id, &d, 1);
      std::vector<std::vector<char>> buffers;
      // Starts at 7 so that an indicator the fetch did not set would stand out in the transcript.
      std::vector<int32_t> indicators(vars.size(), 7);
      for (size_t i = 0; i < vars.size(); ++i) {
        SqlVariable& v = vars[i];
        if (!as_text) {
          out += "  column ";
          out.append(v.name.text, static_cast<size_t>(v.name.length));
          for (auto [label, value] : {std::pair{" type ", v.type}, {" length ", v.length}, {" scale ", v.scale},
                                      {" nullable ", v.nullable}}) {
            out += label;
            out += std::to_string(value);
          }
          out += '\n';
        }
        if (as_text) {
          // Overrides the described type before the buffers are made, because their size follows
          // from the length.
          v.type = kSqlChar;
          v.length = 40;
        }
        buffers.emplace_back(static_cast<size_t>(v.length) + 1, '\0');
        // The pointer stays valid while buffers grows: moving an inner vector keeps its storage
        // where it is.
        v.data = buffers.back().data();
        v.indicator = &indicators[i];
      }
      if (code == 0) code = ZDBXint_execute(&id, 0, nullptr, 7, 1, 0);
      while (code == 0) {
        code = ZDBXint_fetch(id, 0, &d, 0, 7);
        if (code != 0) break;
        out += as_text ? "  text" : "  row";
        for (size_t i = 0; i < vars.size(); ++i) {
          out += ' ';
          out += std::to_string(indicators[i]);
          out += ':';
          out += as_text ? std::string(buffers[i].data()) : hex(buffers[i].data(), buffers[i].size());
          // Cleared after each row so that the bytes of a longer earlier value do not turn up in
          // the next row's dump.
          std::fill(buffers[i].begin(), buffers[i].end(), '\0');
        }
        out += "\n";
      }
      // A query that runs to its end records 100 here; one that fails to prepare records its
      // error, once in each round.
      out += "  code " + std::to_string(code) + "\n";
      if (id >= 0) ZDBXint_clear(&id, 0, 7);
    }
  }
  return out;
}

// A load runs in one transaction and goes on past a statement that fails:
// the failed statement changes nothing, the others commit together.
TEST_P(ZdbClient, AFailedStatementInATransactionLeavesTheRestToCommit) {
  zdbtest::Product product(GetParam());
  product.add_schema("load");
  ASSERT_EQ(exec("default schema load"), 0);
  // The constraints give the transaction two ways to fail while running: a duplicate and a missing
  // value.
  ASSERT_EQ(exec("create table t (n int not null unique)"), 0);
  struct Step {
    const char* sql;
    int code;
  };
  const Step steps[] = {
      {"begin immediate", 0},
      {"insert into t values (1)", 0},
      {"insert into nosuch values (2)", zdb::kNoSuchTable},
      {"insert into t values (1)", zdb::kConstraint},
      {"insert into t values (NULL)", zdb::kConstraint},
      {"insert into t values (3)", 0},
      {"update t set n = 4 where n = 99", 100},
      {"commit", 0},
      {"begin", 0},
      {"insert into t values (5)", 0},
      {"rollback", 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    EXPECT_EQ(exec(step.sql), step.code) << last_error();
    // Between the insert of 3 and the commit, so the prepared statement is tested inside the
    // transaction that has already seen failures.
    if (std::string(step.sql) == "insert into t values (3)") {
      // A statement that cannot be prepared is a failure of its own too.
      int16_t id = -1;
      EXPECT_EQ(ZDBXint_prepare(&id, "select x from nosuch", 1, 0), zdb::kNoSuchTable);
      ASSERT_EQ(ZDBXint_prepare(&id, "insert into t values (?)", 1, 0), 0) << last_error();
      int32_t n = 6;
      SqlVariable v{};
      v.data = &n;
      v.type = kSqlInteger;
      v.length = 4;
      SqlDescriptor in{1, 1, &v};
      EXPECT_EQ(ZDBXint_execute(&id, 0, &in, 7, 1, 0), 0) << last_error();
      // The same bound 6 again breaks the unique constraint, and the statement can still be
      // cleared afterwards.
      EXPECT_EQ(ZDBXint_execute(&id, 0, &in, 7, 1, 0), zdb::kConstraint);
      EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
    }
  }
  auto r = query("select n from t order by n");
  ASSERT_EQ(r.code, 0) << last_error();
  std::string values;
  for (const auto& row : r.rows) values += std::to_string(static_cast<int>(row[0].number)) + " ";
  // 1, 3 and 6 were committed together. The failed inserts left nothing, the update matched no
  // row, and 5 went with the rollback of the second transaction.
  EXPECT_EQ(values, "1 3 6 ");
}

// One table of statements in the forms the tools send: codes, descriptors and
// fetched bytes are the same on a server schema as on an embedded one.
TEST_P(ZdbClient, OneTableOfStatementsGivesTheSameBytesOnBothBackends) {
  // The second row's name mixes a UTF-8 pair (c3 ad) with single e9 bytes that are not valid
  // UTF-8, so bytes have to come back as sent. The third row leaves its other columns NULL and is
  // deleted later on. The failing statements stand at the end.
  const std::vector<std::string> statements = {
      "create table feature (mslink int not null, fcode char(12), fname char(50), ftype smallint,"
      " fheight real, fwidth double, cellscale double precision, flinespace float, fangle decimal(8,3),"
      " changed timestamp, made datetime, note varchar(20), total numeric(5,0), flag char)",
      "insert into feature values (1, 'RD', 'O''Brien''s road', 2, 1.5, 2.25, 0.1, 3, 12.5,"
      " '2024-05-06 07:08:09', '2024-01-02 03:04:05', 'x', 42, 'Y')",
      "insert into feature (mslink, fcode, fname, ftype, fheight, fwidth, fangle, total)"
      " values (2, 'RV', 'R\xc3\xado \xe9t\xe9', -7, -0.25, 1e20, 0.001, 7)",
      "insert into feature (mslink) values (3)",
      "select * from feature order by mslink",
      "select distinct fcode from feature order by fcode desc",
      "select mslink, fname from feature order by fname desc, mslink",
      "select count(*), max(mslink), sum(ftype), avg(fheight), min(fname) from feature",
      "select mslink as Id, fname Name, mslink + 1, 'lit', fheight * 2, fcode || '-' || fname from feature"
      " where mslink = 1",
      "update feature set fname = 'x' where mslink = 99",
      "update feature set ftype = 3 where mslink = 2",
      "delete from feature where mslink = 3",
      "select mslink, ftype from feature where ftype > 2",
      "create view roads as select mslink, fname from feature where fcode = 'RD'",
      "select count(*) from roads",
      "select table_name, table_type, zdb_object from zdb5tables where zdb_object = 'N' order by table_name",
      "select nosuch from feature",
      "select * from nosuch",
      "create table feature (x int)",
  };
  std::string reference;
  {
    // Lives in its own block so that the embedded product is gone before another with the same
    // schema name is made.
    zdbtest::Product embedded(Backend::SQLite);
    embedded.add_schema("same");
    ASSERT_EQ(exec("default schema same"), 0);
    reference = transcript(statements);
  }
  // What the table shows on the embedded engine, in brief.
  for (const char* seen : {"column Id type 4", "column Name type 1", "column mslink + 1 type 4",
                           "column count(*) type 4", "text 0:1 0:O'Brien's road", "0:1.0e+20", "0:12.5 ",
                           "code 100\n", "code -204\n", "code -206\n", "code -601\n"})
    EXPECT_NE(reference.find(seen), std::string::npos) << seen << "\n" << reference;
  zdbtest::Product product(GetParam());
  product.add_schema("same");
  ASSERT_EQ(exec("default schema same"), 0) << last_error();
  // On a server this compares the two engines; on the embedded backend it compares two runs, which
  // shows that the transcript is repeatable.
  EXPECT_EQ(transcript(statements), reference);
}

// The statements in the form a server takes.
TEST(ZdbServerDialect, StatementsAreMappedOutsideQuotedText) {
  // A null server text is not compared. In names, "-" demands an empty list, and an empty string
  // accepts an empty list or a single empty name.
  struct Case {
    const char* sql;
    const char* server;
    int parameters;
    const char* names;  // joined by '|'
  };
  // Markers become $1, $2 in order, but not inside quotes or comments. PostgreSQL by default sorts
  // NULL after other values and SQLite before them, so ascending keys get "nulls first" and
  // descending ones "nulls last" unless the statement says so itself. In the name lists a plain
  // column such as t.n gives an empty name, while an expression gives its own text.
  const Case cases[] = {
      {"insert into category (mslink,cname,indextype)  values(?,'Roads?','tiled')",
       "insert into category (mslink,cname,indextype)  values($1,'Roads?','tiled')", 1, ""},
      {"update t set a = ?, b = \"q?\" where c = ? -- why?\n", "update t set a = $1, b = \"q?\" where c = $2 -- why?\n", 2, ""},
      {"create table t (c char(12) not null, d char, e double, f double precision, g datetime,"
       " h character varying(3), i nchar(2), j int, k varchar(20), unique (c))",
       "create table t (c text not null, d text, e double precision, f double precision, g timestamp,"
       " h text , i text, j int, k text, unique (c))", 0, ""},
      {"alter table t add column c char(5)", "alter table t add column c varchar(5)", 0, ""},
      {"select char from t", "select char from t", 0, ""},
      {"select a, b from t order by a desc, b", "select a, b from t order by a desc nulls last, b nulls first", 0, "|"},
      {"select a from t order by a nulls last limit 3", "select a from t order by a nulls last limit 3", 0, ""},
      {"select x from (select a as x from t order by a) s order by 1 asc",
       "select x from (select a as x from t order by a nulls first) s order by 1 asc nulls first", 0, ""},
      {"begin immediate", "begin", 0, ""},
      {"begin immediate transaction", "begin", 0, ""},
      {"select count(*), max( n ), n as Big, n small, t.n, 'lit', case when n is null then 1 end from t",
       nullptr, 0, "count(*)|max( n )|Big|small||'lit'|case when n is null then 1 end"},
      {"select * from t", nullptr, 0, "-"},
      {"select changes()", "select $1::integer", 0, "changes()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    zdb::PgStatementForm f = zdb::pg_translate(c.sql);
    if (c.server != nullptr) {
      EXPECT_EQ(f.sql, c.server);
    }
    EXPECT_EQ(f.parameters, c.parameters);
    std::string names;
    // Two empty names join to "|", so the case with columns a and b still checks how many there
    // are.
    for (size_t i = 0; i < f.names.size(); ++i) names += (i ? "|" : "") + f.names[i];
    if (std::string(c.names) == "-") {
      EXPECT_TRUE(f.names.empty());
    } else if (*c.names != '\0' || !f.names.empty()) {
      EXPECT_EQ(names, c.names);
    }
  }
  // Character columns become text on the server, which loses their declared length; the follow-up
  // statements keep it as a column comment. The integer column needs none, and the quoted name
  // keeps its quotes.
  EXPECT_EQ(zdb::pg_translate("create table if not exists s.t (c char(12), \"D\" character varying (3), n int)").after,
            (std::vector<std::string>{"comment on column s.t.c is 'zdb:char(12)'",
                                      "comment on column s.t.\"D\" is 'zdb:varchar(3)'"}));
  EXPECT_EQ(zdb::pg_translate("begin immediate").verb, zdb::PgVerb::BeginImmediate);
  EXPECT_EQ(zdb::pg_translate("delete from t").verb, zdb::PgVerb::Dml);
  // Semicolons inside quotes and comments do not split, and the last piece, just a comment and
  // blanks, is dropped.
  EXPECT_EQ(zdb::split_sql_statements("a ';'; b /* ; */; -- c;\n ;"),
            (std::vector<std::string>{"a ';'", " b /* ; */"}));
}

// Statements prepared in one batch are described and run exactly as those
// prepared one by one; a statement that fails gets its own code and leaves
// the others prepared; inside a transaction too.
TEST_P(ZdbClient, PreparedInOneBatchIsPreparedOneByOne) {
  zdbtest::Product product(GetParam());
  product.add_schema("many");
  ASSERT_EQ(exec("default schema many"), 0);
  ASSERT_EQ(exec("create table a (n int not null, s char(8), r double)"), 0);
  ASSERT_EQ(exec("create table b (c varchar(20), d decimal(7,2))"), 0);
  ASSERT_EQ(exec("insert into a values (1, 'one', 0.5)"), 0);
  // The described columns of a prepared statement, as text.
  auto described = [](int16_t id) {
    // Eight variables are enough for the statements below, the widest of which has three columns.
    SqlVariable vars[8]{};
    SqlDescriptor out{8, 0, vars};
    EXPECT_EQ(ZDBXint_describe(id, &out, 0), 0) << last_error();
    std::string text;
    for (int i = 0; i < out.count; ++i)
      text += std::string(vars[i].name.text, static_cast<size_t>(vars[i].name.length)) + ":" +
              std::to_string(vars[i].type) + "/" + std::to_string(vars[i].length) + "/" +
              std::to_string(vars[i].scale) + "/" + std::to_string(vars[i].nullable) + " ";
    return text;
  };
  const std::vector<std::string> statements = {"select * from a", "select * from b",
                                               "select n + 1, s from a where n = ?", "select x from nosuch",
                                               "selec nothing", "select r from a"};
  // Filled by preparing each statement alone and clearing it again; this is the reference that
  // both batch runs are compared with.
  std::vector<std::string> one_by_one;
  std::vector<int> one_codes;
  for (const std::string& sql : statements) {
    int16_t id = -1;
    one_codes.push_back(ZDBXint_prepare(&id, sql.c_str(), 1, 0));
    // A failed prepare leaves the id at -1 and is recorded as "-", the same mark used for the
    // batch.
    one_by_one.push_back(id >= 0 ? described(id) : "-");
    if (id >= 0) ZDBXint_clear(&id, 0, 7);
  }
  ASSERT_EQ(one_codes, (std::vector<int>{0, 0, 0, zdb::kNoSuchTable, zdb::kSyntaxError, 0}));
  // The empty text stands for running without a transaction.
  for (const char* around : {"", "begin"}) {
    SCOPED_TRACE(*around ? "inside a transaction" : "outside a transaction");
    if (*around) {
      ASSERT_EQ(exec(around), 0);
    }
    std::vector<const char*> texts;
    for (const std::string& sql : statements) texts.push_back(sql.c_str());
    std::vector<int16_t> ids(texts.size(), -1);
    std::vector<int> codes(texts.size(), -1);
    // The call returns the code of the first failure, the missing table, although a syntax error
    // follows it; codes holds one result per statement.
    EXPECT_EQ(ZDBXprepare_batch(static_cast<int>(texts.size()), texts.data(), ids.data(), codes.data()),
              zdb::kNoSuchTable);
    EXPECT_EQ(codes, one_codes);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i] >= 0 ? described(ids[i]) : "-", one_by_one[i]) << i;
    // The statements run: the third takes its value and gives its row.
    int32_t n = 1;
    SqlVariable in_var{};
    in_var.data = &n;
    in_var.type = kSqlInteger;
    in_var.length = 4;
    SqlDescriptor in{1, 1, &in_var};
    // Fatal, because the id is used to execute and fetch next.
    ASSERT_GE(ids[2], 0);
    EXPECT_EQ(ZDBXint_execute(&ids[2], 0, &in, 7, 1, 0), 0) << last_error();
    int32_t next = 0;
    char text[16] = {};
    SqlVariable outs[2]{};
    outs[0].data = &next;
    outs[0].type = kSqlInteger;
    outs[0].length = 4;
    outs[1].data = text;
    outs[1].type = kSqlChar;
    outs[1].length = 8;
    SqlDescriptor out{2, 2, outs};
    EXPECT_EQ(ZDBXint_fetch(ids[2], 0, &out, 0, 7), 0) << last_error();
    // The bound n = 1 finds the row (1, 'one'), and n + 1 gives 2.
    EXPECT_EQ(next, 2);
    // Compares the first three characters, so blanks after the value would not matter.
    EXPECT_EQ(std::string(text).substr(0, 3), "one");
    for (int16_t& id : ids) {
      if (id >= 0) {
        EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
      }
    }
    if (*around) {
      // The commit succeeds although two statements of the batch failed to prepare, so those
      // failures did not spoil the transaction.
      ASSERT_EQ(exec("commit"), 0) << last_error();
    }
  }
  // Not SQL: nothing prepared.
  const char* schema_statement[] = {"default schema many"};
  int16_t id = -1;
  int code = -1;
  // The batch takes SQL alone; a schema statement is refused and its id stays -1.
  EXPECT_EQ(ZDBXprepare_batch(1, schema_statement, &id, &code), zdb::kNotSupported);
  EXPECT_EQ(id, -1);
}

// Which inserts a server batch may join into multi-row inserts, and their parts.
TEST(ZdbServerDialect, SingleRowInsertsAreCutAtTheirValues) {
  struct Case {
    const char* sql;
    const char* table;  // nullptr: not a single-row insert
    const char* head;
    const char* row;
  };
  // The head runs up to the opening parenthesis with its blanks, and the row is the parenthesised
  // list; a trailing comment belongs to neither. The table name loses its quotes but the head
  // keeps them. A question mark inside quotes is text, outside it is a marker and rules the
  // statement out, as do several rows, a query as source, a clause after the values, and open
  // quotes or parentheses.
  const Case cases[] = {
      {"insert into at_rd (mslink, name) values(1, 'a (b), c')", "at_rd", "insert into at_rd (mslink, name) values",
       "(1, 'a (b), c')"},
      {"INSERT INTO \"Mixed\" VALUES (2, lower('X')) -- done", "Mixed", "INSERT INTO \"Mixed\" VALUES ",
       "(2, lower('X'))"},
      {"insert into s.t values ('it''s ?')", "s.t", "insert into s.t values ", "('it''s ?')"},
      {"insert into t values (1), (2)", nullptr, "", ""},
      {"insert into t values (?)", nullptr, "", ""},
      {"insert into t select * from u", nullptr, "", ""},
      {"insert into t values (1) returning mslink", nullptr, "", ""},
      {"insert into t values (1) on conflict do nothing", nullptr, "", ""},
      {"insert into t (a values (1)", nullptr, "", ""},
      {"insert into t values (1, 'open", nullptr, "", ""},
      {"insert into t values (1, (2)", nullptr, "", ""},
      {"insert into t values (1, \"x)", nullptr, "", ""},
      {"update t set a = 1", nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    zdb::PgInsertRow row;
    const bool cut = zdb::pg_insert_row(c.sql, row);
    // Fatal on a mismatch, since the parts mean nothing when the statement was not cut.
    ASSERT_EQ(cut, c.table != nullptr);
    if (!cut) continue;
    EXPECT_EQ(row.table, c.table);
    EXPECT_EQ(row.head, c.head);
    EXPECT_EQ(row.row, c.row);
  }
}

// A batch gives each statement the code it has on its own, in order: all of
// it arrives, or (a statement failed) the codes up to the failing one and
// nothing of the batch, with the transaction going on; a table it defines
// among its rows stands or falls with them. On a server the rows
// of a table travel as one insert; they arrive in their order, next to the
// rows of other tables.
TEST_P(ZdbClient, ABatchGivesEachStatementItsOwnCode) {
  zdbtest::Product product(GetParam());
  product.add_schema("batch");
  ASSERT_EQ(exec("default schema batch"), 0);
  ASSERT_EQ(exec("create table a (n int not null unique, s char(8))"), 0);
  ASSERT_EQ(exec("create table b (n int, r double)"), 0);
  ASSERT_EQ(exec("begin immediate"), 0);
  ASSERT_EQ(exec("insert into a values (0, 'before')"), 0);
  auto run = [](const std::vector<std::string>& batch, std::vector<int>& codes, int& done) {
    std::vector<const char*> texts;
    // These pointers refer to the strings of batch, which must stay unchanged until the call
    // returns.
    for (const std::string& s : batch) texts.push_back(s.c_str());
    codes.assign(batch.size(), -1);
    done = -1;
    return ZDBXexecute_batch(static_cast<int>(texts.size()), texts.data(), codes.data(), &done);
  };
  struct Case {
    const char* what;
    std::vector<std::string> batch;
    int code;               // of the batch
    // Ends with the failing statement's code if there is one, so its size is also the expected
    // value of done.
    std::vector<int> codes;  // of the statements run
  };
  // The cases share one transaction and build on each other: value 1, stored by the first, is what
  // makes the later 'again' rows duplicates, and table c must exist before the case that creates
  // it again.
  const Case cases[] = {
      {"rows of two tables, interleaved",
       {"insert into a values (1, 'one')", "insert into b values (1, 0.5)", "insert into a (n, s) values (2, 'tw''o')",
        "insert into a values (3, NULL)", "insert into b (r, n) values (1e-3, 2)", "insert into a values (4, 'four')"},
       0,
       {0, 0, 0, 0, 0, 0}},
      {"a duplicate in the middle",
       {"insert into a values (10, 'x')", "insert into b values (10, 1)", "insert into a values (1, 'again')",
        "insert into a values (11, 'y')"},
       zdb::kConstraint,
       {0, 0, zdb::kConstraint}},
      {"a missing value at the end", {"insert into b values (20, 2)", "insert into a values (NULL, 'z')"},
       zdb::kConstraint, {0, zdb::kConstraint}},
      {"updates and deletes, one changing nothing",
       {"update b set r = 9 where n = 1", "update a set s = 'x' where n = 99", "delete from b where n = 2"},
       0,
       {0, 100, 0}},
      {"a table defined among rows, and rows into it",
       {"insert into a values (30, 'thirty')", "create table c (n int, s char(12), v varchar(4))",
        "insert into c values (1, 'in c', 'v')"},
       0,
       {0, 0, 0}},
      {"a table that exists already, after a row", {"insert into a values (31, 'gone')", "create table c (n int)"},
       zdb::kObjectExists, {0, zdb::kObjectExists}},
      {"a row into a table the failed batch defined",
       {"create table d (n int)", "insert into d values (1)", "insert into a values (1, 'again')"},
       zdb::kConstraint, {0, 0, zdb::kConstraint}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> codes;
    int done = 0;
    EXPECT_EQ(run(c.batch, codes, done), c.code) << last_error();
    // Checked before the codes are cut to done entries; those after the failing statement were not
    // run.
    ASSERT_EQ(done, static_cast<int>(c.codes.size()));
    codes.resize(static_cast<std::size_t>(done));
    EXPECT_EQ(codes, c.codes);
  }
  // Works because a failed batch is undone by itself and leaves the surrounding transaction open.
  ASSERT_EQ(exec("insert into a values (5, 'after')"), 0) << last_error();
  ASSERT_EQ(exec("commit"), 0) << last_error();
  // "n:value" for each row: the text without trailing blanks, or the number.
  auto rows = [](const char* sql) {
    auto r = query(sql);
    EXPECT_EQ(r.code, 0) << last_error();
    std::string out;
    for (const auto& row : r.rows) {
      std::string v = row[1].text;
      while (!v.empty() && v.back() == ' ') v.pop_back();
      // std::to_string writes six decimals, so the real 9 appears as 9.000000.
      if (r.columns[1].type != kSqlChar) v = std::to_string(row[1].number);
      out += std::to_string(static_cast<int>(row[0].number)) + ":" + (row[1].null ? "-" : v) + " ";
    }
    return out;
  };
  // 10, 11 and 31 are missing because their batches failed, although the inserts of 10 and 31 had
  // succeeded at first.
  EXPECT_EQ(rows("select n, s from a order by n"), "0:before 1:one 2:tw'o 3:- 4:four 5:after 30:thirty ");
  // The first batch stored rows 1 and 2; the later one set r to 9 in row 1 and deleted row 2. Rows
  // 10 and 20 went with their failed batches.
  EXPECT_EQ(rows("select n, r from b order by n"), "1:9.000000 ");
  // The table the batch defined keeps its character columns' declared types;
  // the one of the failed batch is gone.
  EXPECT_EQ(rows("select n, s from c"), "1:in c ");
  const auto c = query("select s, v from c");
  ASSERT_EQ(c.columns.size(), 2u);
  EXPECT_EQ(c.columns[0].type, kSqlChar);
  EXPECT_EQ(c.columns[0].length, 12);
  EXPECT_EQ(c.columns[1].length, 4);
  EXPECT_NE(exec("select n from d"), 0);
}

// Rows with bound values store exactly what the same values written into
// the statement store, column by column (real, text and integer columns):
// real numbers as "%f" writes them (six decimals: rounded, ties, -0, tiny
// negatives, values too large for a shortcut, floats widened to double),
// integers, texts with quotes and bytes beyond ASCII, NULL. A row that fails
// takes the rows before it back; a statement that does not compile, values
// that do not match the markers and rows outside a transaction run nothing.
TEST_P(ZdbClient, BoundRowsStoreWhatTheirStatementsStore) {
  zdbtest::Product product(GetParam());
  product.add_schema("bound");
  ASSERT_EQ(exec("default schema bound"), 0);
  int done = 0;
  const bool server = GetParam() != Backend::SQLite;
  // A call without rows succeeds even outside a transaction, whereas a single row there is refused
  // at the end of this test.
  EXPECT_EQ(ZDBXexecute_rows(0, nullptr, 0, nullptr, 0, nullptr, nullptr, &done), 0) << last_error();
  // Table s receives the written statements and b the bound rows; equal columns let the two be
  // joined on n and compared.
  for (const char* t : {"s", "b"})
    ASSERT_EQ(exec(std::string("create table ") + t +
                   " (n int not null unique, r double, f real, c char(20), i integer, t char(20))"),
              0);
  // 0.0078125 is 2^-7 and held exactly, so rounding it to six decimals is a true tie. 5e-7 looks
  // like a tie too, but its nearest double lies slightly to one side.
  std::vector<double> reals = {0.0, -0.0, 1.5, -1.5, 0.1, -0.1, 2.25, 1e-7, -1e-7, 4e-7, 5e-7, 0.0078125,
                               -0.0078125, 0.0000005, 1234567.1234565, 3999999999.9999995, 4e9, -4e9 - 0.5,
                               1e15 + 0.3, 1e300, -1e300, 5e-324, 123456789.987654321, 0.5e-6, 2.5e-6, 3.5e-6};
  for (float f : {0.1f, 1.3f, -2.7f, 16777216.0f, 3.4e38f, 1e-8f, 12345.678f}) reals.push_back(static_cast<double>(f));
  uint64_t x = 88172645463325252ull;  // a fixed sequence: bits of many magnitudes
  // Fewer on a server, where each statement of the comparison is a round trip.
  for (int k = 0; k < (server ? 600 : 3000); ++k) {
    // A xorshift step; the starting value must not be zero, because zero would stay zero.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The exponent runs from -40 to 29.
    const double scale = std::ldexp(1.0, static_cast<int>(x % 70) - 40);
    // The upper 53 bits divided by 2^53 give a number from 0 up to but not including 1; moved by a
    // half, it covers both signs.
    reals.push_back((static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) * scale);
    reals.push_back(static_cast<double>(static_cast<float>(reals.back())));
  }
  const std::vector<std::string> texts = {"plain", "O'Neil", "", "''", "caf\xc3\xa9", "12", "1.5", " lead"};
  auto literal = [](const std::string& text) {
    std::string out = "'";
    // A quote inside the text is doubled, as SQL requires: O'Neil becomes 'O''Neil'.
    for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
  };
  ASSERT_EQ(exec("begin immediate"), 0);
  const char* shape = "insert into b (n, r, f, c, i, t) values(?, ?, ?, ?, ?, ?)";
  std::vector<int> rows;
  std::vector<ZdbBoundValue> values;
  // The returned reference is valid until the next push_back, so callers fill it in before asking
  // for another value.
  auto value = [&](int16_t kind) -> ZdbBoundValue& {
    values.push_back(ZdbBoundValue{});
    values.back().kind = kind;
    return values.back();
  };
  // A server's real column is single precision: larger numbers do not fit it.
  if (server)
    reals.erase(std::remove_if(reals.begin(), reals.end(), [](double d) { return std::fabs(d) > 3.4e38; }), reals.end());
  for (std::size_t k = 0; k < reals.size(); ++k) {
    const double d = reals[k];
    const std::string& text = texts[k % texts.size()];
    // Every fifth row has NULL in t: k = 4, 9, 14 and so on.
    const bool null = k % 5 == 4;
    const int n = static_cast<int>(k);
    // Spreads over the range from -32768 to 32767: k = 0 gives -32768 and k = 1 gives -24849.
    const int i = static_cast<int>(k * 7919 % 65536) - 32768;
    ASSERT_EQ(exec(platform::format("insert into s (n, r, f, c, i, t) values(%d, %f, %f, %f, %d, %s)", n, d, d, d, i,
                                    null ? "NULL" : literal(text).c_str())),
              0)
        << d << " " << last_error();
    // The index of the row's statement in the list of shapes, here the single one.
    rows.push_back(0);
    value(kZdbValueInteger).integer = n;
    // One value each for r, f and c, so the same number is stored in two real columns and a
    // character column.
    for (int c = 0; c < 3; ++c) value(kZdbValueFixed).real = d;
    value(kZdbValueInteger).integer = i;
    if (null) {
      value(kZdbValueNull);
    } else {
      ZdbBoundValue& v = value(kZdbValueText);
      // Points into texts, which must outlive the execute call and stay unchanged until then.
      v.text = text.data();
      v.length = static_cast<int32_t>(text.size());
    }
  }
  std::vector<int> codes(rows.size(), -1);
  // The values lie in one flat array, six per row in marker order; the call divides them among the
  // rows by the markers of each shape.
  ASSERT_EQ(ZDBXexecute_rows(1, &shape, static_cast<int>(rows.size()), rows.data(), static_cast<int>(values.size()),
                             values.data(), codes.data(), &done),
            0)
      << last_error();
  EXPECT_EQ(done, static_cast<int>(rows.size()));
  EXPECT_EQ(scalar("select count(*) from b"), static_cast<long long>(reals.size()));
  // Same type and same value in every column; real values compared bit for
  // bit through their text of 17 digits, zero by its sign.
  const std::string same =
      "select count(*) from s join b using (n) where typeof(s.%s) is typeof(b.%s) and quote(s.%s) is quote(b.%s) "
      "and printf('%%!.17g', s.%s) is printf('%%!.17g', b.%s) and (s.%s is null or (1 / s.%s > 0) is (1 / b.%s > 0))";
  // On a server: the same text of every value (a real's text is its shortest
  // exact form there, negative zero included).
  const std::string same_server = "select count(*) from s join b using (n) where cast(s.%s as text) is not distinct "
                                  "from cast(b.%s as text)";
  for (const char* col : {"r", "f", "c", "i", "t"})
    EXPECT_EQ(scalar(server ? platform::format(same_server.c_str(), col, col)
                            : platform::format(same.c_str(), col, col, col, col, col, col, col, col, col)),
              static_cast<long long>(reals.size()))
        << col;

  // A failing row takes the rows before it back; the transaction goes on.
  struct Case {
    const char* what;
    std::vector<const char*> shapes;
    std::vector<int> rows;
    std::vector<long long> numbers;  // one value per marker, in order
    int code;
    int done;
    int done_server;  // a server compiles a row's statement when it runs
  };
  const char* one = "insert into b (n) values(?)";
  // In the first case 0 is already in b, so the second row fails and done counts it: 2. In the
  // last, rows pick shapes 0, 1, 0, 2: the whole statements take no value, 900006 and 900008 go to
  // the two markers, and the fourth row repeats 1.
  const Case cases[] = {
      {"a duplicate in the middle", {one}, {0, 0, 0}, {900001, 0, 900002}, zdb::kConstraint, 2, 2},
      {"a table that is not there", {one, "insert into nowhere (n) values(?)"}, {0, 1}, {900003, 900004},
       zdb::kNoSuchTable, 0, 2},
      {"fewer values than markers", {one}, {0, 0}, {900005}, zdb::kDescriptorError, 0, 0},
      {"a whole statement among the rows, then a failing one",
       {one, "insert into b (n) values(900007)", "insert into b (n) values(1)"}, {0, 1, 0, 2}, {900006, 900008},
       zdb::kConstraint, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt for each case, with one integer per marker; the third case supplies one value for
    // two rows on purpose.
    std::vector<ZdbBoundValue> v;
    for (long long number : c.numbers) {
      v.push_back(ZdbBoundValue{});
      v.back().kind = kZdbValueInteger;
      v.back().integer = number;
    }
    std::vector<int> got(c.rows.size(), -1);
    EXPECT_EQ(ZDBXexecute_rows(static_cast<int>(c.shapes.size()), c.shapes.data(), static_cast<int>(c.rows.size()),
                               c.rows.data(), static_cast<int>(v.size()), v.data(), got.data(), &done),
              c.code);
    EXPECT_EQ(done, server ? c.done_server : c.done);
    // The cases use numbers above 900000, apart from the duplicates, so this finds rows left
    // behind by a call that failed.
    EXPECT_EQ(scalar("select count(*) from b where n > 900000"), 0);
  }
  ASSERT_EQ(exec("commit"), 0) << last_error();
  // Outside a transaction nothing runs.
  const int lone = 0;
  ZdbBoundValue v{};
  v.kind = kZdbValueInteger;
  v.integer = 950000;
  std::vector<int> got(1, -1);
  // The transaction was committed above, so this valid row is refused for lack of one.
  EXPECT_EQ(ZDBXexecute_rows(1, &one, 1, &lone, 1, &v, got.data(), &done), zdb::kNotSupported);
  EXPECT_EQ(scalar("select count(*) from b where n = 950000"), 0);
}

}  // namespace
