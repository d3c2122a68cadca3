// The ZDB client through its statement interface, against real schema files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "database/zdbdld_api.h"
#include "platform/fs.h"
#include "tests/zdb/zdb_test_util.h"
#include "zdb/client.h"
#include "zdb/schema_registry.h"
#include "zdb/sqlcodes.h"

using zdbtest::exec;
using zdbtest::last_error;
using zdbtest::query;
using zdbtest::scalar;

extern "C" int ZDBXterminate(...);

namespace {

// The statements the tools send, in the order a session sends them.
TEST(ZdbClient, StatementsOfTheToolsRunInOrder) {
  zdbtest::Product product;
  product.add_schema("proj");
  struct Step {
    const char* sql;
    int code;
  };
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
    EXPECT_EQ(ZDBXget_sqlcode(), s.code);
  }
  auto r = query("select distinct fcode, fname from feature");
  ASSERT_EQ(r.code, 0) << last_error();
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][1].text, "O'Brien's road");
  EXPECT_EQ(scalar("select max(entitynum) from mscatalog"), 2);
  EXPECT_EQ(scalar("select nextocc from mscatalog where entitynum=2"), 2);
}

TEST(ZdbClient, DescribeReportsTypesFromDeclarations) {
  zdbtest::Product product;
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
  SqlDescriptor small{1, 0, &one};
  EXPECT_EQ(ZDBXint_describe(id, &small, 1), 0);
  EXPECT_EQ(small.count, 2);
  EXPECT_EQ(one.type, 0);
  EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
  EXPECT_EQ(id, -1);
}

TEST(ZdbClient, FetchConvertsValuesAndMarksNulls) {
  zdbtest::Product product;
  product.add_schema("vals");
  ASSERT_EQ(exec("default schema vals"), 0);
  ASSERT_EQ(exec("create table t (name char(5), n int, s smallint, r real, d double, dec decimal(6,2), ts timestamp)"), 0);
  ASSERT_EQ(exec("insert into t values ('abcdefgh', 7, -3, 1.5, 2.25, 12.5, '2024-05-06 07:08:09')"), 0);
  ASSERT_EQ(exec("insert into t values (NULL, NULL, NULL, NULL, NULL, NULL, NULL)"), 0);
  auto r = query("select * from t order by n desc");
  ASSERT_EQ(r.code, 0) << last_error();
  ASSERT_EQ(r.rows.size(), 2u);
  const auto& a = r.rows[0];
  EXPECT_EQ(a[0].text, "abcde");  // cut to the variable's length and NUL-terminated
  EXPECT_EQ(a[1].number, 7);
  EXPECT_EQ(a[2].number, -3);
  EXPECT_EQ(a[3].number, 1.5);
  EXPECT_EQ(a[4].number, 2.25);
  EXPECT_EQ(a[5].text, "12.5");
  EXPECT_EQ(a[6].text, "2024-05-06 07:08:09");
  for (const auto& cell : a) EXPECT_FALSE(cell.null);
  for (const auto& cell : r.rows[1]) EXPECT_TRUE(cell.null);

  // The caller's variable type decides the conversion; fetch past the end gives 100.
  int16_t id = -1;
  ASSERT_EQ(ZDBXint_prepare(&id, "select n, name from t where n is not null", 1, 0), 0);
  char number_text[11] = {};
  int32_t as_int = 0;
  SqlVariable vars[2] = {};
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
  EXPECT_EQ(ZDBXint_fetch(id, 0, &d, 0, 7), 100);
  EXPECT_EQ(ZDBXint_close(id, 0, 7), 0);
  EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
  EXPECT_EQ(ZDBXint_fetch(id, 0, &d, 0, 7), zdb::kBadStatementId);
}

TEST(ZdbClient, InputDescriptorBindsQuestionMarks) {
  zdbtest::Product product;
  product.add_schema("bind");
  ASSERT_EQ(exec("default schema bind"), 0);
  ASSERT_EQ(exec("create table category (mslink int, cname char(20), indextype char(8))"), 0);
  int16_t id = -1;
  ASSERT_EQ(ZDBXint_prepare(&id, "insert into category (mslink,cname,indextype)  values(?,'Roads','tiled')", 1, 0), 0);
  int32_t mslink = 41;
  SqlVariable v{};
  v.data = &mslink;
  v.type = kSqlInteger;
  v.length = 4;
  SqlDescriptor in{1, 1, &v};
  EXPECT_EQ(ZDBXint_execute(&id, 0, &in, 7, 1, 0), 0);
  mslink = 42;
  EXPECT_EQ(ZDBXint_execute(&id, 0, &in, 7, 1, 0), 0);
  EXPECT_EQ(ZDBXint_execute(&id, 0, nullptr, 7, 1, 0), zdb::kDescriptorError);
  EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
  EXPECT_EQ(scalar("select sum(mslink) from category"), 83);
}

TEST(ZdbClient, ManyStatementsPreparedAtOnce) {
  zdbtest::Product product;
  product.add_schema("many");
  ASSERT_EQ(exec("default schema many"), 0);
  ASSERT_EQ(exec("create table t (n int)"), 0);
  ASSERT_EQ(exec("insert into t values (1)"), 0);
  std::vector<int16_t> ids(300, -1);
  for (auto& id : ids) ASSERT_EQ(ZDBXint_prepare(&id, "select n from t", 1, 0), 0);
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t k = i + 1; k < ids.size(); ++k) ASSERT_NE(ids[i], ids[k]);
  for (auto& id : ids) ASSERT_EQ(ZDBXint_clear(&id, 0, 7), 0);
}

TEST(ZdbClient, DictionaryFollowsTablesAndViews) {
  zdbtest::Product product;
  product.add_schema("dict");
  ASSERT_EQ(exec("default schema dict"), 0);
  const char* q =
      "select distinct table_name, table_type from zdb5tables where zdb_object = 'N' order by table_name";
  ASSERT_EQ(exec("create table b (x int)"), 0);
  ASSERT_EQ(exec("create table a (x int)"), 0);
  ASSERT_EQ(exec("create view v as select x from a"), 0);
  auto r = query(q);
  ASSERT_EQ(r.code, 0) << last_error();
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0][0].text + r.rows[0][1].text, "aT");
  EXPECT_EQ(r.rows[1][0].text + r.rows[1][1].text, "bT");
  EXPECT_EQ(r.rows[2][0].text + r.rows[2][1].text, "vV");
  ASSERT_EQ(exec("drop table b"), 0);
  EXPECT_EQ(query(q).rows.size(), 2u);
  EXPECT_EQ(scalar("select count(*) from zdb5tables where table_name = 'zdb5tables' and zdb_object = 'Y'"), 1);
}

TEST(ZdbClient, PasswordsAreCheckedAgainstTheVerifier) {
  zdbtest::Product product;
  product.add_schema("open1");
  product.add_schema("locked", "s3cret-pw");
  struct Case {
    const char* statement;
    int code;
  };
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
  EXPECT_EQ(static_cast<unsigned>(zdb::kPasswordMissing), 0x8A94A142u);
  EXPECT_EQ(static_cast<unsigned>(zdb::kPasswordWrong), 0x8A949F02u);
  // Neither the schema file nor the error texts hold the password.
  std::string file = tavtest::slurp(zdb::schema_file_path(product.dir.path)).value_or("");
  EXPECT_NE(file.find("pbkdf2-sha256$"), std::string::npos);
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  EXPECT_EQ(exec("default schema locked.s3cret-pw-x"), zdb::kPasswordWrong);
  EXPECT_EQ(last_error().find("s3cret"), std::string::npos);
}

TEST(ZdbClient, NoDefaultSchemaAndClosing) {
  zdbtest::Product product;
  product.add_schema("one");
  EXPECT_EQ(exec("select 1"), zdb::kNoDefaultSchema);
  EXPECT_NE(last_error().find("no default schema"), std::string::npos);
  EXPECT_EQ(exec("default schema one"), 0);
  int16_t id = -1;
  ASSERT_EQ(ZDBXint_prepare(&id, "select 1", 1, 0), 0);
  EXPECT_EQ(exec("close schema one"), 0);
  EXPECT_EQ(ZDBXint_execute(&id, 0, nullptr, 7, 1, 0), zdb::kBadStatementId);
  EXPECT_EQ(ZDBXint_clear(&id, 0, 7), 0);
  EXPECT_EQ(exec("select 1"), zdb::kNoDefaultSchema);
  EXPECT_EQ(exec("close schema one"), zdb::kSchemaNotOpen);
}

TEST(ZdbClient, SchemaNamesFillThirtyTwoByteSlots) {
  zdbtest::Product product;
  product.add_schema("alpha");
  product.add_schema("abcdefghijklmnopqrstuvwxyz01234");  // 31 characters: the longest
  int count = -1;
  ASSERT_EQ(ZDBXget_schema_names(nullptr, &count), 0);
  ASSERT_EQ(count, 2);
  std::vector<char> slots(static_cast<size_t>(count) * 32, 'x');
  ASSERT_EQ(ZDBXget_schema_names(slots.data(), &count), 0);
  EXPECT_STREQ(slots.data(), "alpha");
  EXPECT_STREQ(slots.data() + 32, "abcdefghijklmnopqrstuvwxyz01234");
}

TEST(ZdbClient, UnsupportedFunctionsSayWhich) {
  EXPECT_EQ(ZDBXterminate(), zdb::kNotSupported);
  EXPECT_EQ(ZDBXget_sqlcode(), zdb::kNotSupported);
  EXPECT_NE(last_error().find("ZDBXterminate is not supported"), std::string::npos);
}

TEST(ZdbClient, TwoProcessesInsertIntoOneSchemaAtOnce) {
  zdbtest::Product product;
  product.add_schema("shared");
  ASSERT_EQ(exec("default schema shared"), 0);
  ASSERT_EQ(exec("create table t (who int, n int)"), 0);
  constexpr int kRows = 300;
  std::string script;
  for (int i = 0; i < kRows; ++i) script += "insert into t values (2, " + std::to_string(i) + ");\n";
  platform::ProcessResult child;
  std::thread other([&] {
    child = tavtest::run("zdbadmin", {"sql", "shared"}, {{"ZDB_HOME", product.dir.path}}, {}, script);
  });
  int failures = 0;
  for (int i = 0; i < kRows; ++i)
    if (exec("insert into t values (1, " + std::to_string(i) + ")") != 0) ++failures;
  other.join();
  EXPECT_EQ(failures, 0) << last_error();
  EXPECT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(scalar("select count(distinct n) from t where who = 1"), kRows);
  EXPECT_EQ(scalar("select count(distinct n) from t where who = 2"), kRows);
}

TEST(ZdbClient, RowsSurviveAKilledProcess) {
  zdbtest::Product product;
  product.add_schema("durable");
  ASSERT_EQ(exec("default schema durable"), 0);
  ASSERT_EQ(exec("create table t (n int)"), 0);
  auto r = tavtest::run("zdb_kill_child", {"durable", "25"}, {{"ZDB_HOME", product.dir.path}});
  EXPECT_TRUE(r.started);
  EXPECT_NE(r.out.find("inserted 25"), std::string::npos) << r.err;
  EXPECT_EQ(scalar("select count(*) from t"), 25);
}

}  // namespace

namespace {

// A value that the caller's variable cannot hold is an error from fetch,
// never a number wrapped around.
TEST(ZdbClient, ValuesTooLargeForTheVariableFailTheFetch) {
  zdbtest::Product product;
  product.add_schema("wide");
  ASSERT_EQ(exec("default schema wide"), 0);
  ASSERT_EQ(exec("create table t (k int, v int)"), 0);
  struct Case {
    const char* value;
    int16_t type;
    int code;
    double expected;
  };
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
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ++key;
    ASSERT_EQ(exec("insert into t values (" + std::to_string(key) + ", " + c.value + ")"), 0) << last_error();
    std::string sql = "select v from t where k = " + std::to_string(key);
    int16_t id = -1;
    ASSERT_EQ(ZDBXint_prepare(&id, sql.c_str(), 1, 0), 0);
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
    EXPECT_EQ(ZDBXint_fetch(id, 0, &d, 0, 7), c.code);
    EXPECT_EQ(ZDBXget_sqlcode(), c.code);
    if (c.code == 0) {
      double got = c.type == kSqlInteger    ? static_cast<double>(out.i)
                   : c.type == kSqlSmallint ? static_cast<double>(out.s)
                                            : static_cast<double>(out.f);
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_NE(last_error().find("does not fit"), std::string::npos) << last_error();
      EXPECT_NE(last_error().find("SQL code -802"), std::string::npos) << last_error();
    }
    ZDBXint_clear(&id, 0, 7);
  }
}

TEST(ZdbClient, ErrorTextsGiveTheInstallationCodesInHexadecimal) {
  zdbtest::Product product;
  product.add_schema("locked", "pw-9");
  EXPECT_EQ(exec("default schema locked"), zdb::kPasswordMissing);
  EXPECT_NE(last_error().find("SQL code 0x8A94A142"), std::string::npos) << last_error();
  EXPECT_EQ(exec("default schema nosuch"), zdb::kNoSuchSchema);
  EXPECT_NE(last_error().find("SQL code -961"), std::string::npos) << last_error();
}

}  // namespace
