// The server dialect's reading of statement texts: any text is translated
// without a crash, and the one-pass reading a batch uses agrees with the
// separate readings (the same form, the same statement count, an insert cut
// into a head and a row that are the text's own start).
#include <cstddef>
#include <cstdint>
#include <string>

#include "zdb/pg_dialect.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  const zdb::PgStatementForm form = zdb::pg_translate(sql);
  bool single = false;
  zdb::PgInsertRow row;
  const zdb::PgStatementForm once = zdb::pg_translate_single(sql, single, row);
  check(once.sql == form.sql && once.verb == form.verb && once.parameters == form.parameters &&
        once.names == form.names && once.after == form.after);
  check(single == (zdb::split_sql_statements(sql).size() == 1));
  zdb::PgInsertRow alone;
  const bool cut = zdb::pg_insert_row(sql, alone);
  if (!row.table.empty()) {
    check(cut && alone.table == row.table && alone.head == row.head && alone.row == row.row);
    check(sql.compare(0, row.head.size(), row.head) == 0);
    check(sql.compare(row.head.size(), row.row.size(), row.row) == 0);
    check(row.row.front() == '(' && row.row.back() == ')');
  }
  return 0;
}
