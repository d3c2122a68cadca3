// The catalog readers and the process-wide table list.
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

// Reads the catalog and view catalog into arrays, merges them with the database's own table names
// into one sorted table list, and keeps that list for the process. The two readers share
// read_entity_list, and TAVbuild_table_list joins its sources by name. Arrays handed out are new
// and belong to the caller until TAVset_table_list takes a list over. Each of the three queries
// keeps its own statement id, which starts at -1 and is passed by reference to the statement code.
std::int16_t g_catalog_id = -1;
std::int16_t g_views_id = -1;
std::int16_t g_zdb5tables_id = -1;

// Reads a catalog or view catalog: entity number, name and type of each row,
// the statement given with the order clause added. A table argument that is
// no table name is refused before anything is sent.
template <class Entry>
std::uint32_t read_entity_list(std::int16_t& id, const char* table, std::string sql, const char* order_clause,
                               std::int32_t Entry::*type_field, std::int32_t* count, Entry** entries,
                               std::uint32_t* status) {
  // The outputs are emptied first, so each early return below leaves a count of 0 and a null
  // array.
  if (count != nullptr) *count = 0;
  if (entries != nullptr) *entries = nullptr;
  if (order_clause != nullptr) sql += std::string(" ") + order_clause;
  // The table name stands unquoted in the statement, so it has to pass as a plain name;
  // order_clause is appended as given, without such a check.
  if (!TAVsql_is_name(table)) return refuse_statement(sql, status);
  std::vector<Entry> items;
  // The output variables match the select list by position: entity number, name, type. SQL nulls
  // become 0 or an empty name.
  RowsResult r = read_list(id, sql, {{kSqlInteger, 4}, {kSqlChar, 32}, {kSqlInteger, 4}}, items,
                           [&](const std::vector<OutVar>& v) {
                             Entry e{};
                             e.entitynum = v[0].is_null() ? 0 : v[0].integer();
                             TAVsql_copy_name(e.name, v[1].is_null() ? "" : v[1].text());
                             e.*type_field = v[2].is_null() ? 0 : v[2].integer();
                             return e;
                           });
  // An empty catalog has a status of its own, apart from SQL failure, and no message is reported
  // for it here.
  if (r == RowsResult::NoRows) return TAVgive_status(status, TAV_CATALOG_NO_ROWS);
  if (r != RowsResult::Rows) return report_rows_failure(r, sql, status);
  if (!hand_out(items, entries, count)) return report_rows_failure(RowsResult::NoMemory, sql, status);
  return TAVgive_status(status, TAV_SUCCESS);
}

}  // namespace

// Works in two ways. With a buffer, the name is copied there and the return value is null even on
// success, so the status must be checked. Without one, the result is a new TAVmalloc copy that the
// caller frees. A logical name with no mapping stands for itself, and null counts as an empty
// name.
char* TAVtable_name(const char* logical_name, char* buffer, std::size_t size, std::uint32_t* status) {
  const char* name = TAVtable_map_lookup(logical_name != nullptr ? logical_name : "");
  if (name == nullptr) name = logical_name != nullptr ? logical_name : "";
  std::size_t n = std::strlen(name);
  if (buffer != nullptr) {
    // The terminating byte needs room too: a name of 12 characters fits a buffer of 13 but not one
    // of 12. On failure the buffer holds an empty string, unless its size is 0.
    if (size == 0 || n >= size) {
      if (size > 0) buffer[0] = '\0';
      TAVmsg_report(TAV_NO_MEMORY_LISTS, "");
      TAVgive_status(status, TAV_NO_MEMORY_LISTS);
      return nullptr;
    }
    std::memcpy(buffer, name, n + 1);
    TAVgive_status(status, TAV_SUCCESS);
    return nullptr;
  }
  char* copy = static_cast<char*>(TAVmalloc(n + 1));
  if (copy == nullptr) {
    TAVmsg_report(TAV_NO_MEMORY_LISTS, "");
    TAVgive_status(status, TAV_NO_MEMORY_LISTS);
    return nullptr;
  }
  std::memcpy(copy, name, n + 1);
  TAVgive_status(status, TAV_SUCCESS);
  return copy;
}

std::uint32_t TAVread_catalog(const char* catalog_table, const char* order_clause, std::int32_t* count,
                              TAVcatalog_entry** entries, std::uint32_t* status) {
  std::string sql = platform::format("select distinct entitynum, tablename, tabletype from %s",
                                     catalog_table != nullptr ? catalog_table : "");
  return read_entity_list(g_catalog_id, catalog_table, sql, order_clause, &TAVcatalog_entry::tabletype, count,
                          entries, status);
}

std::uint32_t TAVread_views(const char* view_catalog, const char* order_clause, std::int32_t* count,
                            TAVview_entry** entries, std::uint32_t* status) {
  const char* t = view_catalog != nullptr ? view_catalog : "";
  // Each column is qualified with the table's own name, so for view_catalog the list starts with
  // view_catalog.entitynum.
  std::string sql = platform::format("select distinct %s.entitynum,%s.viewname,%s.viewtype from %s", t, t, t, t);
  return read_entity_list(g_views_id, view_catalog, sql, order_clause, &TAVview_entry::viewtype, count, entries,
                          status);
}

// Renames entries in place from the table that the MS_CATALOG variable names, matching on entity
// number. With entry 5 "roads" and an override row 5 "streets", the entry becomes "streets".
// Entries without a match keep their names, and override rows without a match are dropped, so the
// count stays the same.
std::uint32_t TAVmerge_ms_catalog(std::int32_t count, TAVcatalog_entry* entries, std::uint32_t* status) {
  auto override_table = platform::get_env("MS_CATALOG");
  if (override_table) {
    std::int32_t n = 0;
    TAVcatalog_entry* names = nullptr;
    std::uint32_t st = TAV_SUCCESS;
    if (!TAVstatus_good(TAVread_catalog(override_table->c_str(), nullptr, &n, &names, &st))) {
      TAVmsg_report(TAV_CATALOG_LOAD_FAILED, "%s", override_table->c_str());
      // Returning here leaves the entries as they came, neither renamed nor sorted.
      return TAVgive_status(status, TAV_CATALOG_LOAD_FAILED);
    }
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = 0; j < count; ++j)
        if (entries[j].entitynum == names[i].entitynum) std::memcpy(entries[j].name, names[i].name, kTavNameSize);
    TAVfree(names);
  }
  // Sorting comes after the renaming, which can break the name order, and is done without an
  // override as well.
  if (entries != nullptr && count > 1)
    std::stable_sort(entries, entries + count, TAVname_order(name_of_catalog));
  return TAVgive_status(status, TAV_SUCCESS);
}

// Starts from the tables listed in zdb5tables and fills in entity numbers and kinds from the
// catalog and the views. A catalog or view name that is not among those tables adds no entry.
std::uint32_t TAVbuild_table_list(std::uint32_t, std::int32_t catalog_count, const TAVcatalog_entry* catalog,
                                  TAVtable_entry** list, std::int32_t* count, std::uint32_t* status) {
  if (count != nullptr) *count = 0;
  std::uint32_t st = TAV_SUCCESS;

  // Projects without a view catalog are common: its absence is no failure.
  bool use_views = false;
  std::vector<TAVview_entry> views;
  char view_catalog[kTavNameSize] = {};
  TAVtable_name("view_catalog", view_catalog, sizeof view_catalog, &st);
  if (!TAVstatus_good(st)) {
    // The message of the failed lookup is cleared, so that it does not surface later as an error
    // of this call.
    TAVmsg_clear();
  } else {
    use_views = true;
    std::int32_t n = 0;
    TAVview_entry* read = nullptr;
    if (!TAVstatus_good(TAVread_views(view_catalog, "order by viewname", &n, &read, &st))) {
      TAVmsg_clear();
      use_views = false;
    } else {
      // The rows are copied into the vector so that the array can be freed at once, whatever
      // return is taken later.
      views.assign(read, read + n);
      TAVfree(read);
    }
  }

  const std::string sql =
      "select distinct table_name, table_type from zdb5tables where zdb_object = 'N' order by table_name";
  std::vector<TAVtable_entry> tables;
  RowsResult r = read_list(g_zdb5tables_id, sql, {{kSqlChar, 32}, {kSqlChar, 32}}, tables,
                           [](const std::vector<OutVar>& v) {
                             TAVtable_entry e{};
                             if (!v[0].is_null()) TAVsql_copy_name(e.name, v[0].text());
                             e.kind = kTavTableKindPlain;
                             e.entitynum = 0;
                             // Only the first character of the type is kept, so "TABLE" would give
                             // 'T'; a null or empty type gives 'U'.
                             e.table_type = v[1].is_null() || v[1].text()[0] == '\0' ? 'U' : v[1].text()[0];
                             return e;
                           });
  // NoRows is let through: the list is then empty, and the call still succeeds.
  if (r == RowsResult::SqlFailed || r == RowsResult::NoMemory) return report_rows_failure(r, sql, status);

  // The database's order of names need not be the order the lookups halve by.
  std::stable_sort(tables.begin(), tables.end(), TAVname_order(name_of_table));
  auto find_table = [&](const char* name) {
    return TAVfind_by_name(name, tables.data(), static_cast<int>(tables.size()), name_of_table);
  };
  auto find_view = [&](const char* name) -> const TAVview_entry* {
    for (const TAVview_entry& v : views)
      if (TAVmbs_compare(v.name, name) == 0) return &v;
    return nullptr;
  };

  for (std::int32_t i = 0; catalog != nullptr && i < catalog_count; ++i) {
    int at = find_table(catalog[i].name);
    if (at < 0) continue;
    TAVtable_entry& t = tables[static_cast<std::size_t>(at)];
    // A view of the same name takes precedence over the catalog row, for both the number and the
    // kind.
    const TAVview_entry* view = use_views ? find_view(catalog[i].name) : nullptr;
    if (view != nullptr) {
      t.kind = view->viewtype;
      t.entitynum = view->entitynum;
    } else {
      t.entitynum = catalog[i].entitynum;
      // A catalog type of 0 leaves the plain kind set when the row was read.
      if (catalog[i].tabletype != 0) t.kind = catalog[i].tabletype;
    }
  }
  // This second pass reaches views that have no catalog row. It runs last, so the views' values
  // stand, and if a view name occurs twice its later row wins.
  if (use_views) {
    for (const TAVview_entry& v : views) {
      int at = find_table(v.name);
      if (at < 0) continue;
      tables[static_cast<std::size_t>(at)].entitynum = v.entitynum;
      tables[static_cast<std::size_t>(at)].kind = v.viewtype;
    }
  }

  // Access is looked up table by table, and skipped for an incomplete project, whose entries keep
  // the zeroed access field. The status is not checked, so a failed lookup does not stop the list.
  if (prj_type() != kTavPrjTypeIncomplete)
    for (TAVtable_entry& t : tables) TAVtable_access(t.name, t.access, &st);

  // With no tables the count stays 0 and *list is not written, so callers go by the count.
  if (tables.empty()) return TAVgive_status(status, TAV_SUCCESS);
  if (!hand_out(tables, list, count)) return report_rows_failure(RowsResult::NoMemory, sql, status);
  return TAVgive_status(status, TAV_SUCCESS);
}

// The array is lent, not copied: callers must not free it, nor keep it past the next
// TAVset_table_list that replaces it.
const TAVtable_entry* TAVtable_list(std::int32_t* count) {
  if (count != nullptr) *count = lists().table_count;
  return lists().tables;
}

// Takes ownership of the list, which must come from the TAV allocator because the next replacement
// releases it with TAVfree. A null list clears the table list and forces the count to 0.
void TAVset_table_list(TAVtable_entry* list, std::int32_t count) {
  Lists& l = lists();
  // Setting the same array again, perhaps with a new count, must not free it while it stays in
  // use.
  if (l.tables != list) TAVfree(l.tables);
  l.tables = list;
  l.table_count = list != nullptr ? count : 0;
}

// Off until set; switch_to_admin_schema reads the flag at each call, so a change takes effect from
// the next read.
void TAVset_work_reads_in_admin_schema(bool on) { lists().admin_switch = on; }

// Only stores the flag, which is off at the start; no transaction is begun or ended here.
void TAVset_register_in_transaction(bool on) { lists().register_in_transaction = on; }
