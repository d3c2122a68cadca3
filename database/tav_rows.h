// Reading query results: one holder for the rows of a query, one decoding of
// a cell's value, and the one rule for a name that stands bare in a statement.
// Every reader of query results (the loader's lists, tav2tblx, the project
// kit) uses these, so a column type is decoded the same way everywhere.
#pragma once

#include <cstdint>
#include <string>

#include "database/tav_sql.h"

// One cell of a query result: its column and its value (null for NULL).
// Character and decimal values are NUL-terminated text, the others binary
// values of their type, as TAVsql_select delivers them.
struct TAVcell {
  const TAVcolumn_desc* desc = nullptr;
  const void* data = nullptr;
  bool null() const { return data == nullptr; }
};

// The cell as a number: smallint, integer, real, float and double as stored;
// character and decimal text read as a number (text that is no number gives
// 0). False for NULL or a type with no number.
bool TAVcell_number(const TAVcell& c, double& out);

// The cell as a 32-bit integer, cut toward zero and kept inside the 32-bit
// range; NULL, a type with no number and a value that is no number give 0.
std::int32_t TAVcell_int(const TAVcell& c);

// The cell's text with the trailing blanks of a char column removed; NULL
// gives "". For character columns.
std::string TAVcell_text(const TAVcell& c);

// The rows of one query, released with the holder. `status` is the query's
// result (TAV_SUCCESS, an information result for no rows, or a failure, in
// which case there are no rows).
struct TAVrows {
  void** matrix = nullptr;
  TAVcolumn_desc* columns = nullptr;
  std::int32_t column_count = 0;
  std::int32_t row_count = 0;
  std::uint32_t status = 0;

  // Runs the query through TAVsql_select.
  explicit TAVrows(const std::string& sql);
  ~TAVrows();
  TAVrows(const TAVrows&) = delete;
  TAVrows& operator=(const TAVrows&) = delete;

  // The index of the column of that name (exact), or -1.
  int column(const char* name) const;
  // The cell at (row, col); an empty cell for a column index of -1.
  TAVcell at(std::int32_t row, int col) const;
};

// A name that can stand bare in a statement as a table or column name and
// that the catalogs can hold: 1 to kTavNameSize - 1 (31) ASCII letters,
// digits and underscores, not beginning with a digit. Names read from files
// are checked with it before any statement uses them.
bool TAVsql_is_identifier(const std::string& name);
