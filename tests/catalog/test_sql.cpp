// Statement operations against a real project schema made by tavproject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "database/tav_rows.h"
#include "database/tav_sql.h"
#include "platform/text.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "tests/catalog/catalog_fixture.h"

namespace {

using cattest::CatalogTest;

// Runs SQL through the statement layer and checks how results, nulls and failures come back, then
// tests the text helpers for quoting, naming and case. A select yields one flat array of cell
// pointers, row after row, which the caller must free; TAVrows reads cells by row and column
// instead. The CatalogTest cases need start_tav and then open_schema before their first statement,
// while the SqlText cases use no database. int_cell copies the bytes out of an untyped cell, so it
// must not be given the null pointer that stands for an SQL null.
std::int32_t int_cell(void* cell) {
  std::int32_t v = 0;
  std::memcpy(&v, cell, sizeof v);
  return v;
}

TEST_F(CatalogTest, SelectWithoutRowsGivesNoMatrix) {
  start_tav("proj");
  open_schema();
  // Each output starts with a value the call must replace: the pointers hold their own addresses
  // and the counts are -1. Nulls and a zero row count afterwards therefore come from the call
  // itself. The column count is still 2, since it is known even without rows.
  void** matrix = reinterpret_cast<void**>(&matrix);  // must be overwritten
  TAVcolumn_desc* cols = reinterpret_cast<TAVcolumn_desc*>(&cols);
  std::int32_t ncols = -1, nrows = -1;
  std::uint32_t st = 0;
  EXPECT_EQ(TAVsql_select("select mslink, cname from category where mslink < 0", &matrix, &cols, &ncols, &nrows, &st),
            TAV_QUERY_NO_ROWS);
  EXPECT_EQ(nrows, 0);
  EXPECT_EQ(ncols, 2);
  EXPECT_EQ(matrix, nullptr);
  EXPECT_EQ(cols, nullptr);
}

TEST_F(CatalogTest, SelectGrowsPastTwoStepsAndKeepsEveryRow) {
  start_tav("proj");
  open_schema();
  exec("create table many_rows (n integer, label char(10), v double, s smallint)");
  // Each value derives from i, so a misplaced row shows up: row 50 holds 50, 'r50', 50.5 and 50 %
  // 7 = 1.
  for (int i = 0; i < 120; ++i)
    exec(platform::format("insert into many_rows values (%d, 'r%d', %d.5, %d)", i, i, i, i % 7));
  void** m = nullptr;
  TAVcolumn_desc* cols = nullptr;
  std::int32_t ncols = 0, nrows = 0;
  std::uint32_t st = 0;
  ASSERT_EQ(TAVsql_select("select n, label, v, s from many_rows order by n", &m, &cols, &ncols, &nrows, &st),
            TAV_SUCCESS);
  ASSERT_EQ(nrows, 120);
  ASSERT_EQ(ncols, 4);
  EXPECT_STREQ(cols[0].name, "n");
  EXPECT_STREQ(cols[0].type_name, "integer");
  // The type name is a display form with the length after a space, not the text used in the create
  // statement.
  EXPECT_STREQ(cols[1].type_name, "char (10)");
  EXPECT_STREQ(cols[2].type_name, "double");
  EXPECT_STREQ(cols[3].type_name, "smallint");
  // Besides the first and last rows, the samples lie on both sides of 50 and 100, where a mistake
  // in growing the matrix would lose or shift rows.
  for (int r : {0, 49, 50, 99, 100, 119}) {
    SCOPED_TRACE(r);
    // With four columns, row r starts at index r * 4, so row 50 begins at m[200].
    EXPECT_EQ(int_cell(m[r * 4]), r);
    // The label comes back as a terminated string without the blanks that would pad it to
    // char(10).
    EXPECT_STREQ(static_cast<char*>(m[r * 4 + 1]), platform::format("r%d", r).c_str());
    double v = 0;
    std::memcpy(&v, m[r * 4 + 2], sizeof v);
    EXPECT_DOUBLE_EQ(v, r + 0.5);
    std::int16_t s = 0;
    std::memcpy(&s, m[r * 4 + 3], sizeof s);
    EXPECT_EQ(s, r % 7);
  }
  // The matrix needs its row and column counts to be freed; the column descriptions are a separate
  // allocation and go through TAVfree.
  TAVsql_free_matrix(m, nrows, ncols);
  TAVfree(cols);
}

// One decoding of every column type the client delivers: the loader's lists,
// tav2tblx and the project kit all read cells through it.
TEST_F(CatalogTest, RowsDecodeEveryColumnTypeTheSameWay) {
  start_tav("proj");
  open_schema();
  exec("create table cells (i integer, s smallint, r real, f float, d double, c char(12), n numeric(10,2))");
  exec("insert into cells values (-7, 12, 2.5, 1e10, -3.75, '  42  ', 12.34)");
  exec("insert into cells values (null, null, null, null, null, null, null)");
  TAVrows rows("select i, s, r, f, d, c, n from cells order by i desc");
  ASSERT_EQ(rows.status, TAV_SUCCESS);
  ASSERT_EQ(rows.row_count, 2);
  // Whole numbers are cut towards zero, so 2.5 gives 2 and -3.75 gives -3. A value out of range
  // stops at the limit, so 1e10 gives 2147483647. The text '  42  ' is read as the number 42.
  struct Case {
    const char* column;
    double number;
    std::int32_t whole;
  } cases[] = {{"i", -7, -7},   {"s", 12, 12},           {"r", 2.5, 2},      {"f", 1e10, 2147483647},
               {"d", -3.75, -3}, {"c", 42, 42}, {"n", 12.34, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const int col = rows.column(c.column);
    ASSERT_GE(col, 0);
    double v = 0;
    // The test does not assume where the database sorts nulls: whichever row has a null in this
    // column serves as the empty one, and the other as the filled one.
    const TAVcell filled = rows.at(0, col).null() ? rows.at(1, col) : rows.at(0, col);
    const TAVcell empty = rows.at(0, col).null() ? rows.at(0, col) : rows.at(1, col);
    ASSERT_TRUE(TAVcell_number(filled, v));
    EXPECT_DOUBLE_EQ(v, c.number);
    EXPECT_EQ(TAVcell_int(filled), c.whole);
    // TAVcell_number reports a null as a failure, whereas TAVcell_int turns it into 0, so only the
    // former can tell null from zero.
    EXPECT_FALSE(TAVcell_number(empty, v));
    EXPECT_EQ(TAVcell_int(empty), 0);
  }
  // Reading as text drops the trailing blanks but keeps the leading ones.
  EXPECT_EQ(TAVcell_text(rows.at(rows.at(0, 0).null() ? 1 : 0, rows.column("c"))), "  42");
  EXPECT_EQ(rows.column("nothing"), -1);
  // An unknown column gives -1, and at() answers that, or a row past the end, with a null cell. A
  // lookup by name can therefore be passed straight on.
  EXPECT_TRUE(rows.at(0, -1).null());
  EXPECT_TRUE(rows.at(5, 0).null());
}

// An identifier has 1 to 31 characters, starts with a letter or underscore and continues with
// letters, digits or underscores. Dots and non-ASCII bytes are refused here, although
// TAVsql_is_name accepts both.
TEST(SqlText, IdentifiersTheCatalogsCanHold) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"feature", true},         {"_x9", true},          {"At_Rd12", true},
               {std::string(31, 'a'), true}, {std::string(32, 'a'), false}, {"", false},
               {"9lives", false},          {"a b", false},         {"x;drop", false},
               {"x'", false},              {"owner.table", false}, {"\xC3\xA9t\xC3\xA9", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TAVsql_is_identifier(c.name), c.ok);
  }
}

// Only the ASCII letters change. The bytes of a UTF-8 sequence and a lone high byte pass through,
// as does '@', the character just before 'A'.
TEST(SqlText, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(platform::ascii_lower("AbC_9\xC3\x89"), "abc_9\xC3\x89");
  EXPECT_EQ(platform::ascii_upper("abc\xE9z"), "ABC\xE9Z");
  EXPECT_EQ(platform::ascii_lower('Q'), 'q');
  EXPECT_EQ(platform::ascii_upper('@'), '@');
}

TEST_F(CatalogTest, SelectGivesNullCellsForNulls) {
  start_tav("proj");
  open_schema();
  exec("create table with_nulls (a integer, b char(8))");
  exec("insert into with_nulls values (NULL, 'x')");
  exec("insert into with_nulls values (4, NULL)");
  void** m = nullptr;
  std::int32_t ncols = 0, nrows = 0;
  std::uint32_t st = 0;
  // The column descriptions are optional: passing null for them leaves only the matrix to free.
  // Sorting by b descending puts the 'x' row first, so m[0] and m[3] are the null cells.
  ASSERT_EQ(TAVsql_select("select a, b from with_nulls order by b desc", &m, nullptr, &ncols, &nrows, &st),
            TAV_SUCCESS);
  ASSERT_EQ(nrows, 2);
  EXPECT_EQ(m[0], nullptr);
  EXPECT_STREQ(static_cast<char*>(m[1]), "x");
  EXPECT_EQ(int_cell(m[2]), 4);
  EXPECT_EQ(m[3], nullptr);
  TAVsql_free_matrix(m, nrows, ncols);
}

TEST_F(CatalogTest, FailingStatementsReportTheStatementAfterTheClientText) {
  start_tav("proj");
  open_schema();
  std::uint32_t st = 0;
  EXPECT_EQ(TAVsql_exec("insert into no_such_table values (1)", &st), TAV_SQL_FAILED);
  std::vector<std::string> lines = drain();
  // Guards the lines[1] access below. The client's own text is searched for in all lines, because
  // its position is not fixed.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[1].find("insert into no_such_table"), std::string::npos);  // the report, newest
  bool client_text = false;
  for (const auto& l : lines) client_text = client_text || l.find("no such table") != std::string::npos;
  EXPECT_TRUE(client_text);
  void** m = nullptr;
  std::int32_t rows = 0;
  EXPECT_EQ(TAVsql_select("select x from no_such_table", &m, nullptr, nullptr, &rows, &st), TAV_SQL_FAILED);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(pending_contains("select x from no_such_table"));
  TAVmsg_clear();
  // A trace that cannot be written goes off with one line on standard error;
  // the statements run all the same.
  exec("insert into category (mslink) values (77)");
  // The scratch path is a directory, so it cannot be opened as a trace file. The reset after it
  // makes the next statement take up the new setting.
  env.set("TAVSQL", scratch.path);
  TAVsql_trace_reset();
  // The capture spans both a select and a delete, so a single newline proves that the warning is
  // not repeated for each statement.
  testing::internal::CaptureStderr();
  EXPECT_EQ(TAVsql_select("select mslink from category where mslink = 77", &m, nullptr, nullptr, &rows, &st),
            TAV_SUCCESS);
  EXPECT_EQ(rows, 1);
  TAVsql_free_matrix(m, rows, 1);
  EXPECT_EQ(TAVsql_exec("delete from category where mslink = 77", &st), TAV_SUCCESS);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("tracing is off"), std::string::npos) << said;
  EXPECT_NE(said.find(scratch.path), std::string::npos) << said;
  std::vector<std::string> after = drain();  // the file that cannot be opened, reported once
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [&](const std::string& l) { return l.find(scratch.path) != std::string::npos; }),
            1);
}

// The output is written only when the first row has a value; the -5 set before each call shows
// when it was left alone. For k = 2 the first value, 20, is delivered even though the status
// reports several rows. For k <= 2 the first row is null, and that is reported ahead of the row
// count.
TEST_F(CatalogTest, SelectIntResults) {
  start_tav("proj");
  open_schema();
  exec("create table ints (k integer, v integer)");
  exec("insert into ints values (1, NULL)");
  exec("insert into ints values (2, 20)");
  exec("insert into ints values (2, 21)");
  exec("insert into ints values (3, 30)");
  struct Case {
    const char* sql;
    std::uint32_t status;
    std::int32_t value;
  } cases[] = {
      {"select v from ints where k = 3", TAV_SUCCESS, 30},
      {"select v from ints where k = 1", TAV_SINGLE_VALUE_NULL, -5},
      {"select v from ints where k = 9", TAV_SINGLE_VALUE_NO_ROW, -5},
      {"select v from ints where k = 2 order by v", TAV_SINGLE_VALUE_MANY_ROWS, 20},
      {"select v from ints where k <= 2 order by k", TAV_SINGLE_VALUE_NULL, -5},
      {"select v from no_such_table", TAV_SQL_FAILED, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::int32_t v = -5;
    std::uint32_t st = 0;
    EXPECT_EQ(TAVsql_select_int(c.sql, &v, &st), c.status);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(v, c.value);
  }
}

// A name may be qualified with a dot, but each part must be non-empty, so "a." and "a..b" fail.
// Non-ASCII bytes are allowed, while blanks, quotes, semicolons and dashes are not.
TEST(SqlText, QuotesAndNames) {
  EXPECT_EQ(TAVsql_quote("it's"), "it''s");
  struct Case {
    const char* text;
    bool name;
  } cases[] = {{"feature", true},      {"at_rd12", true},  {"Owner.Table", true}, {"", false},
               {"a b", false},         {"x;drop", false},  {"x'", false},         {"a.", false},
               {"a..b", false},        {"t--", false},     {"\xC3\xA9t\xC3\xA9", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TAVsql_is_name(c.text), c.name);
  }
  // A null pointer is a valid argument and simply is not a name.
  EXPECT_FALSE(TAVsql_is_name(nullptr));
  char field[kTavNameSize];
  // Copying strips trailing blanks and tabs. A text that is too long is cut to 31 characters and
  // still terminated, as the 40-character case below shows.
  TAVsql_copy_name(field, "padded   \t");
  EXPECT_STREQ(field, "padded");
  TAVsql_copy_name(field, std::string(40, 'x').c_str());
  EXPECT_EQ(std::strlen(field), 31u);
}

}  // namespace
