// Column descriptions of tables, one at a time or prefetched together.
#include "database/tav_catalog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "database/catalog_query.h"
#include "database/tav_catalog.h"
#include "database/zdb_statement.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "environment/tav_text.h"
#include "platform/env.h"
#include "platform/text.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

using namespace tavcatalog;

namespace {

std::int16_t g_columns_id = -1;

// Kept apart because TAVtable_columns answers them differently: no becomes the information
// TAV_COLUMNS_NOT_DESCRIBED, no_memory a reported failure.
enum class Described { yes, no, no_memory };

// The described result columns of a prepared statement, as variables.
Described describe_columns(ZdbStatement& stmt, std::vector<SqlVariable>& vars) {
  // The first describe offers no room and only learns the column count; the second fills an array
  // of that size. For a table of three columns, probe.count is 3 and vars gets three entries.
  SqlDescriptor probe{0, 0, nullptr};
  if (stmt.describe(&probe) != kZdbSqlSuccess) return Described::no;
  try {
    // A negative count is taken as 0, since the cast to size_t would turn it into an enormous
    // size.
    vars.assign(static_cast<std::size_t>(std::max<int>(probe.count, 0)), SqlVariable{});
  } catch (const std::bad_alloc&) {
    return Described::no_memory;
  }
  SqlDescriptor out{probe.count, 0, vars.data()};
  return stmt.describe(&out) == kZdbSqlSuccess ? Described::yes : Described::no;
}

// Tables described ahead (TAVprefetch_table_columns), by name, until asked for.
std::map<std::string, std::vector<SqlVariable>>& prefetched_columns() {
  // Keys compare by exact spelling, so a table described ahead as Walls is not found as walls and
  // is simply described again. An entry shows the columns as they were at the prefetch.
  static std::map<std::string, std::vector<SqlVariable>> tables;
  return tables;
}

}  // namespace

void TAVprefetch_table_columns(const std::vector<std::string>& tables) {
  std::vector<std::string> names;
  std::vector<std::string> sqls;
  for (const std::string& t : tables) {
    // Skips what is not a table name, what is not registered and what is already waiting in the
    // map; the next check drops repeats within this request.
    if (!TAVsql_is_name(t.c_str()) || find_registered(t.c_str()) == nullptr || prefetched_columns().count(t) != 0)
      continue;
    if (std::find(names.begin(), names.end(), t) != names.end()) continue;
    names.push_back(t);
    sqls.push_back(platform::format("select * from %s", t.c_str()));
  }
  if (sqls.empty()) return;
  std::vector<const char*> texts;
  // The pointers lead into the strings of sqls, so that vector must not change until the batch has
  // been prepared, and the loop must go by reference, not by copy.
  for (const std::string& sql : sqls) texts.push_back(sql.c_str());
  std::vector<std::int16_t> ids(sqls.size(), -1);
  std::vector<int> codes(sqls.size(), 0);
  // A failed batch does not end the work: some statements may still have been prepared, and the
  // loop below judges each by its id.
  if (ZDBXprepare_batch(static_cast<int>(texts.size()), texts.data(), ids.data(), codes.data()) != kZdbSqlSuccess) {
    char* text = nullptr;
    ZDBXint_report_error(kZdbReserved, &text);  // taken: a table that failed is described again when asked for
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (ids[i] < 0) continue;
    std::int16_t id = ids[i];
    ZdbStatement stmt(id);
    std::vector<SqlVariable> vars;
    // Any other outcome, lack of memory included, just leaves the table out of the map, and
    // TAVtable_columns then describes it itself.
    if (describe_columns(stmt, vars) == Described::yes) prefetched_columns()[names[i]] = std::move(vars);
  }
}

std::uint32_t TAVtable_columns(std::uint32_t, const char* table_name, std::int32_t* count,
                               TAVcolumn_desc** columns, std::uint32_t* status) {
  // Both outputs are cleared first, so every early return leaves a count of 0 and no array.
  if (count != nullptr) *count = 0;
  if (columns != nullptr) *columns = nullptr;
  std::string sql = platform::format("select * from %s", table_name != nullptr ? table_name : "");
  if (!TAVsql_is_name(table_name)) return TAVgive_status(status, TAV_COLUMNS_NOT_DESCRIBED);
  std::uint32_t trace_status = TAV_SUCCESS;
  TAVsql_trace(sql.c_str(), &trace_status);

  ZdbStatement stmt(g_columns_id);
  auto not_described = [&]() {
    char* text = nullptr;
    ZDBXint_report_error(kZdbReserved, &text);  // taken, but a table without columns is no error of the caller's
    stmt.end();
    return TAVgive_status(status, TAV_COLUMNS_NOT_DESCRIBED);
  };
  auto out_of_memory = [&]() {
    stmt.end();
    TAVmsg_report(TAV_NO_MEMORY, "");
    return TAVgive_status(status, TAV_NO_MEMORY);
  };

  std::vector<SqlVariable> vars;
  // A description made ahead is used once: it is moved out and its entry erased, so a second call
  // for the same table asks the database again. On this path stmt is never prepared.
  if (auto ahead = prefetched_columns().find(table_name); ahead != prefetched_columns().end()) {
    vars = std::move(ahead->second);
    prefetched_columns().erase(ahead);
  } else {
    if (stmt.prepare(sql.c_str()) != kZdbSqlSuccess) return not_described();
    const Described d = describe_columns(stmt, vars);
    if (d == Described::no_memory) return out_of_memory();
    if (d == Described::no) return not_described();
  }

  std::vector<TAVcolumn_desc> descs;
  std::uint32_t st = TAV_SUCCESS;
  for (const SqlVariable& v : vars) {
    if (!grow_by_step(descs)) return out_of_memory();
    TAVcolumn_desc d{};
    // The name need not end in a zero byte, so the scan is bounded by its length, held between 0
    // and kSqlNameTextSize. A length of 30 over the text "mslink" followed by a zero gives 6.
    std::size_t name_len = strnlen(v.name.text, static_cast<std::size_t>(std::clamp<int>(v.name.length, 0, kSqlNameTextSize)));
    TAVsql_copy_name(d.name, std::string(v.name.text, name_len).c_str());
    d.type = v.type;
    d.length = v.length;
    d.nullable = v.nullable;
    d.scale = v.scale;
    std::string type_name;
    switch (v.type) {
      case 0: {
        // A missing text for the unknown type does not stop the loop: the columns are still handed
        // out, and the status returned at the end is TAV_NO_MESSAGE_TEXT.
        if (!TAVsql_unknown_type_name(type_name)) st = TAV_NO_MESSAGE_TEXT;
        break;
      }
      case kSqlChar: type_name = platform::format("char (%d)", v.length); break;
      // The length of a decimal is 3 more than its precision here: length 13 with scale 2 reads
      // "decimal (10,2)".
      case kSqlDecimal: type_name = platform::format("decimal (%d,%d)", v.length - 3, v.scale); break;
      case kSqlInteger: type_name = "integer"; break;
      case kSqlSmallint: type_name = "smallint"; break;
      case kSqlReal: type_name = "real"; break;
      case kSqlDouble: type_name = "double"; break;
      case kSqlDatetime: type_name = "timestamp"; break;
      // A type not listed above is handed out as type 0 with an empty type name; its length, scale
      // and nullable flag are kept.
      default: d.type = 0; break;
    }
    // A long type name is cut to leave the last byte free; as d starts zeroed, the copied text is
    // always terminated.
    std::size_t n = std::min(type_name.size(), sizeof d.type_name - 1);
    std::memcpy(d.type_name, type_name.data(), n);
    descs.push_back(d);
  }
  stmt.end();
  if (!hand_out(descs, columns, count)) {
    TAVmsg_report(TAV_NO_MEMORY, "");
    return TAVgive_status(status, TAV_NO_MEMORY);
  }
  return TAVgive_status(status, st);
}
