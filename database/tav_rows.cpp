/*
 * Decodes the cells of a query result and holds its rows. TAVrows runs the query through
 * TAVsql_select and owns the matrix and column descriptions until it is destroyed. A reader looks
 * up a column with column(), takes cells with at() and hands them to the TAVcell functions, which
 * choose the decoding by the column's type. A TAVcell only points into its holder, so it must not
 * outlive it.
 */
#include "database/tav_rows.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "report/tav_alloc.h"
#include "report/tav_codes.h"

bool TAVcell_number(const TAVcell& c, double& out) {
  if (c.null() || c.desc == nullptr) return false;
  switch (c.desc->type) {
    case kSqlSmallint: {
      std::int16_t v;
      std::memcpy(&v, c.data, sizeof v);
      out = v;
      return true;
    }
    case kSqlInteger: {
      std::int32_t v;
      // The value is raw bytes; memcpy reads it whatever its alignment.
      std::memcpy(&v, c.data, sizeof v);
      out = v;
      return true;
    }
    case kSqlReal: {
      float v;
      std::memcpy(&v, c.data, sizeof v);
      out = v;
      return true;
    }
    case kSqlFloat:
    case kSqlDouble:
      std::memcpy(&out, c.data, sizeof out);
      return true;
    case kSqlChar:
    case kSqlDecimal:
      // strtod stops at the first character that does not fit: "12abc" gives 12.
      out = std::strtod(static_cast<const char*>(c.data), nullptr);
      return true;
    default:
      return false;
  }
}

std::int32_t TAVcell_int(const TAVcell& c) {
  double v = 0;
  // NaN would pass both range checks below, and converting it to an integer is undefined.
  if (!TAVcell_number(c, v) || std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

std::string TAVcell_text(const TAVcell& c) {
  if (c.null()) return {};
  std::string s = static_cast<const char*>(c.data);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TAVrows::TAVrows(const std::string& sql) {
  std::uint32_t st = TAV_SUCCESS;
  status = TAVsql_select(sql.c_str(), &matrix, &columns, &column_count, &row_count, &st);
  if (matrix == nullptr) row_count = 0;
}

TAVrows::~TAVrows() {
  if (matrix != nullptr) TAVsql_free_matrix(matrix, row_count, column_count);
  TAVfree(columns);
}

int TAVrows::column(const char* name) const {
  for (std::int32_t i = 0; i < column_count; ++i)
    if (std::strcmp(columns[i].name, name) == 0) return i;
  return -1;
}

TAVcell TAVrows::at(std::int32_t row, int col) const {
  if (col < 0 || col >= column_count || row < 0 || row >= row_count) return {};
  // Row-major: with 4 columns, row 2, column 1 is cell 2 * 4 + 1 = 9. The cast comes first so that
  // the product is not computed in 32 bits.
  return {&columns[col], matrix[static_cast<std::size_t>(row) * column_count + col]};
}

bool TAVsql_is_identifier(const std::string& name) {
  if (name.empty() || name.size() > static_cast<std::size_t>(kTavNameSize - 1)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}
