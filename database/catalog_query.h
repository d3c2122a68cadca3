// The query helpers and process-wide lists the catalog files share: fixed
// queries run row by row into lists, lists handed out as new arrays, the
// table and work-schema lists, and the switch to the admin schema. Only the
// database library's catalog files (tav_catalog*.cpp, tav_work_lists.cpp,
// tav_columns.cpp) include this header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "database/tav_catalog.h"
#include "database/tav_sql.h"
#include "database/zdb_statement.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace tavcatalog {

// One output variable of a fixed query and its buffer.
struct OutVar {
  std::int16_t type;
  std::int16_t length;
  bool nullable = true;
  std::vector<char> buffer{};
  std::int32_t indicator = 0;

  bool is_null() const { return nullable && indicator < 0; }
  const char* text() const { return buffer.data(); }
  std::int32_t integer() const {
    std::int32_t v = 0;
    std::memcpy(&v, buffer.data(), sizeof v);
    return v;
  }
};

enum class RowsResult { Rows, NoRows, SqlFailed, NoMemory };

// Runs a query through prepare, execute and fetch with the given output
// variables, calling on_row for each row (false from it: out of memory). The
// statement is traced first and cleared at the end. SQL failures leave the
// client's text pending; the caller reports.
template <class OnRow>
RowsResult run_rows(std::int16_t& id, const std::string& sql, std::vector<OutVar>& vars, OnRow on_row) {
  std::uint32_t trace_status = TAV_SUCCESS;
  TAVsql_trace(sql.c_str(), &trace_status);
  std::vector<SqlVariable> sv(vars.size());
  for (std::size_t i = 0; i < vars.size(); ++i) {
    OutVar& v = vars[i];
    std::size_t size = static_cast<std::size_t>(std::max<int>(v.length, 8)) + 1;
    v.buffer.assign(size, '\0');
    sv[i] = SqlVariable{};
    sv[i].data = v.buffer.data();
    sv[i].indicator = v.nullable ? &v.indicator : nullptr;
    sv[i].type = v.type;
    sv[i].nullable = v.nullable ? 1 : 0;
    sv[i].length = v.length;
  }
  SqlDescriptor out{static_cast<std::int16_t>(sv.size()), static_cast<std::int16_t>(sv.size()), sv.data()};
  ZdbStatement stmt(id);
  auto finish = [&](RowsResult r) {
    if (r == RowsResult::SqlFailed) TAVsql_push_client_error();
    stmt.end();
    return r;
  };
  if (stmt.prepare(sql.c_str()) != kZdbSqlSuccess) return finish(RowsResult::SqlFailed);
  ZDBXint_set_sqlcode(kZdbSqlSuccess);
  if (stmt.open() != kZdbSqlSuccess) return finish(RowsResult::SqlFailed);
  bool any = false;
  for (;;) {
    for (OutVar& v : vars) {
      v.indicator = 0;
      v.buffer[0] = '\0';
    }
    int code = stmt.fetch(&out);
    if (code == kZdbSqlNoRows) break;
    if (code != kZdbSqlSuccess) return finish(RowsResult::SqlFailed);
    any = true;
    if (!on_row(vars)) return finish(RowsResult::NoMemory);
  }
  return finish(any ? RowsResult::Rows : RowsResult::NoRows);
}

// Reserves room the way the lists grow: 50 entries at a time.
template <class T>
bool grow_by_step(std::vector<T>& items) {
  constexpr std::size_t kStep = 50;
  try {
    if (items.size() == items.capacity()) items.reserve(items.capacity() + kStep);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Runs a query with the given output variables and appends make_entry(row)
// to items for each row (items is cleared first).
template <class Entry, class MakeEntry>
RowsResult read_list(std::int16_t& id, const std::string& sql, std::vector<OutVar> vars, std::vector<Entry>& items,
                     MakeEntry make_entry) {
  items.clear();
  return run_rows(id, sql, vars, [&](const std::vector<OutVar>& v) {
    if (!grow_by_step(items)) return false;
    items.push_back(make_entry(v));
    return true;
  });
}

// Hands the items out: a new array (TAVcalloc; null for none) in *out and
// their number in *count, either of which may be null. False, with nothing
// handed out, when memory runs out.
template <class T>
bool hand_out(const std::vector<T>& items, T** out, std::int32_t* count) {
  T* array = nullptr;
  if (!items.empty()) {
    array = static_cast<T*>(TAVcalloc(items.size(), sizeof(T)));
    if (array == nullptr) return false;
    std::copy(items.begin(), items.end(), array);
  }
  if (out != nullptr) *out = array;
  else TAVfree(array);
  if (count != nullptr) *count = static_cast<std::int32_t>(items.size());
  return true;
}

// Reports a failed list read (TAV_NO_MEMORY_LISTS, or TAV_SQL_FAILED with the
// statement) and gives its status.
std::uint32_t report_rows_failure(RowsResult r, const std::string& sql, std::uint32_t* status);

// A statement that would carry a name which is not a table name is not sent:
// TAV_SQL_FAILED, reported with the statement.
std::uint32_t refuse_statement(const std::string& sql, std::uint32_t* status);

inline const char* name_of_table(const TAVtable_entry& e) { return e.name; }
inline const char* name_of_work(const TAVwork_table& e) { return e.name; }
inline const char* name_of_catalog(const TAVcatalog_entry& e) { return e.name; }

// The table list and the work-schema lists of the process, and how they are read.
struct Lists {
  TAVtable_entry* tables = nullptr;
  std::int32_t table_count = 0;
  std::int32_t work_id = 0;
  std::vector<TAVwork_table> work_tables;
  std::vector<TAVwork_feature> work_features;
  bool admin_switch = false;
  bool register_in_transaction = false;
};

Lists& lists();

// The project's type; kTavPrjTypeNone when it cannot be read.
std::int32_t prj_type();

// The translators read the work-schema tables in the admin schema: switches
// to it when they asked for that (TAVset_work_reads_in_admin_schema) and
// says whether it did; a failed switch is reported.
bool switch_to_admin_schema();

// Back to the project's schema after switch_to_admin_schema said it switched.
void switch_back(bool switched);

// The first table-list entry of that name with an entity number, or null.
const TAVtable_entry* find_registered(const char* name);

}  // namespace tavcatalog
