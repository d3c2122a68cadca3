// Catalog readers, the process-wide table and work-schema lists, and the
// catalog operations of the translators.
#include "database/tav_catalog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "database/zdb_statement.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "environment/tav_text.h"
#include "platform/env.h"
#include "platform/text.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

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

std::uint32_t report_rows_failure(RowsResult r, const std::string& sql, std::uint32_t* status) {
  if (r == RowsResult::NoMemory) {
    TAVmsg_report(TAV_NO_MEMORY_LISTS, "");
    return TAVgive_status(status, TAV_NO_MEMORY_LISTS);
  }
  TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
  return TAVgive_status(status, TAV_SQL_FAILED);
}

// A statement that would carry a name which is not a table name is not sent.
std::uint32_t refuse_statement(const std::string& sql, std::uint32_t* status) {
  TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
  return TAVgive_status(status, TAV_SQL_FAILED);
}

const char* name_of_table(const TAVtable_entry& e) { return e.name; }
const char* name_of_work(const TAVwork_table& e) { return e.name; }
const char* name_of_catalog(const TAVcatalog_entry& e) { return e.name; }

struct Lists {
  TAVtable_entry* tables = nullptr;
  std::int32_t table_count = 0;
  std::int32_t work_id = 0;
  std::vector<TAVwork_table> work_tables;
  std::vector<TAVwork_feature> work_features;
  bool admin_switch = false;
  bool register_in_transaction = false;
};

Lists& lists() {
  static Lists l;
  return l;
}

std::int16_t g_catalog_id = -1;
std::int16_t g_views_id = -1;
std::int16_t g_zdb5tables_id = -1;
std::int16_t g_work_tables_id = -1;
std::int16_t g_work_features_id = -1;
std::int16_t g_columns_id = -1;
std::int16_t g_nextocc_id = -1;
std::int16_t g_insert_row_id = -1;
std::int16_t g_register_id = -1;
std::int16_t g_maxima_id = -1;

std::int32_t prj_type() {
  std::int32_t type = kTavPrjTypeNone;
  std::uint32_t st = TAV_SUCCESS;
  TAVget_prj_type(&type, &st);
  return type;
}

// The translators read the work-schema tables in the admin schema.
bool switch_to_admin_schema() {
  if (!lists().admin_switch) return false;
  if (TAVprj_def.admin_schema[0] == '\0') {
    TAVmsg_report(TAV_NO_ADMIN_SCHEMA, "");
    return true;
  }
  std::string sql = platform::format("default schema %s", TAVprj_def.admin_schema);
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVsql_exec(sql.c_str(), &st)))
    TAVmsg_report(TAV_DEFAULT_SCHEMA_FAILED, "%s", TAVprj_def.admin_schema);
  return true;
}

void switch_back(bool switched) {
  if (!switched) return;
  char name[kTavSchemaNameMax + 1] = {};
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVget_prj_sch(name, nullptr, &st))) return;
  std::string sql = platform::format("default schema %s", name);
  if (!TAVstatus_good(TAVsql_exec(sql.c_str(), &st))) TAVmsg_report(TAV_DEFAULT_SCHEMA_FAILED, "%s", name);
}

// Reads a catalog or view catalog: entity number, name and type of each row,
// the statement given with the order clause added. A table argument that is
// no table name is refused before anything is sent.
template <class Entry>
std::uint32_t read_entity_list(std::int16_t& id, const char* table, std::string sql, const char* order_clause,
                               std::int32_t Entry::*type_field, std::int32_t* count, Entry** entries,
                               std::uint32_t* status) {
  if (count != nullptr) *count = 0;
  if (entries != nullptr) *entries = nullptr;
  if (order_clause != nullptr) sql += std::string(" ") + order_clause;
  if (!TAVsql_is_name(table)) return refuse_statement(sql, status);
  std::vector<Entry> items;
  RowsResult r = read_list(id, sql, {{kSqlInteger, 4}, {kSqlChar, 32}, {kSqlInteger, 4}}, items,
                           [&](const std::vector<OutVar>& v) {
                             Entry e{};
                             e.entitynum = v[0].is_null() ? 0 : v[0].integer();
                             TAVsql_copy_name(e.name, v[1].is_null() ? "" : v[1].text());
                             e.*type_field = v[2].is_null() ? 0 : v[2].integer();
                             return e;
                           });
  if (r == RowsResult::NoRows) return TAVgive_status(status, TAV_CATALOG_NO_ROWS);
  if (r != RowsResult::Rows) return report_rows_failure(r, sql, status);
  if (!hand_out(items, entries, count)) return report_rows_failure(RowsResult::NoMemory, sql, status);
  return TAVgive_status(status, TAV_SUCCESS);
}

// The access letter of a work-list row: V for every named entry of a single
// schema, else the row's work_access letter; empty for NULL.
char work_access(bool single, const std::vector<OutVar>& v) {
  if (single) return v[0].is_null() ? '\0' : 'V';
  return v[1].is_null() ? '\0' : v[1].text()[0];
}

// The first table-list entry of that name with an entity number, or null.
const TAVtable_entry* find_registered(const char* name) {
  const Lists& l = lists();
  for (std::int32_t i = 0; i < l.table_count; ++i)
    if (TAVmbs_compare(l.tables[i].name, name) == 0 && l.tables[i].entitynum != 0) return &l.tables[i];
  return nullptr;
}

}  // namespace

char* TAVtable_name(const char* logical_name, char* buffer, std::size_t size, std::uint32_t* status) {
  const char* name = TAVtable_map_lookup(logical_name != nullptr ? logical_name : "");
  if (name == nullptr) name = logical_name != nullptr ? logical_name : "";
  std::size_t n = std::strlen(name);
  if (buffer != nullptr) {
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
  std::string sql = platform::format("select distinct %s.entitynum,%s.viewname,%s.viewtype from %s", t, t, t, t);
  return read_entity_list(g_views_id, view_catalog, sql, order_clause, &TAVview_entry::viewtype, count, entries,
                          status);
}

std::uint32_t TAVmerge_ms_catalog(std::int32_t count, TAVcatalog_entry* entries, std::uint32_t* status) {
  auto override_table = platform::get_env("MS_CATALOG");
  if (override_table) {
    std::int32_t n = 0;
    TAVcatalog_entry* names = nullptr;
    std::uint32_t st = TAV_SUCCESS;
    if (!TAVstatus_good(TAVread_catalog(override_table->c_str(), nullptr, &n, &names, &st))) {
      TAVmsg_report(TAV_CATALOG_LOAD_FAILED, "%s", override_table->c_str());
      return TAVgive_status(status, TAV_CATALOG_LOAD_FAILED);
    }
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = 0; j < count; ++j)
        if (entries[j].entitynum == names[i].entitynum) std::memcpy(entries[j].name, names[i].name, kTavNameSize);
    TAVfree(names);
  }
  if (entries != nullptr && count > 1)
    std::stable_sort(entries, entries + count, TAVname_order(name_of_catalog));
  return TAVgive_status(status, TAV_SUCCESS);
}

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
    TAVmsg_clear();
  } else {
    use_views = true;
    std::int32_t n = 0;
    TAVview_entry* read = nullptr;
    if (!TAVstatus_good(TAVread_views(view_catalog, "order by viewname", &n, &read, &st))) {
      TAVmsg_clear();
      use_views = false;
    } else {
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
                             e.table_type = v[1].is_null() || v[1].text()[0] == '\0' ? 'U' : v[1].text()[0];
                             return e;
                           });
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
    const TAVview_entry* view = use_views ? find_view(catalog[i].name) : nullptr;
    if (view != nullptr) {
      t.kind = view->viewtype;
      t.entitynum = view->entitynum;
    } else {
      t.entitynum = catalog[i].entitynum;
      if (catalog[i].tabletype != 0) t.kind = catalog[i].tabletype;
    }
  }
  if (use_views) {
    for (const TAVview_entry& v : views) {
      int at = find_table(v.name);
      if (at < 0) continue;
      tables[static_cast<std::size_t>(at)].entitynum = v.entitynum;
      tables[static_cast<std::size_t>(at)].kind = v.viewtype;
    }
  }

  if (prj_type() != kTavPrjTypeIncomplete)
    for (TAVtable_entry& t : tables) TAVtable_access(t.name, t.access, &st);

  if (tables.empty()) return TAVgive_status(status, TAV_SUCCESS);
  if (!hand_out(tables, list, count)) return report_rows_failure(RowsResult::NoMemory, sql, status);
  return TAVgive_status(status, TAV_SUCCESS);
}

const TAVtable_entry* TAVtable_list(std::int32_t* count) {
  if (count != nullptr) *count = lists().table_count;
  return lists().tables;
}

void TAVset_table_list(TAVtable_entry* list, std::int32_t count) {
  Lists& l = lists();
  if (l.tables != list) TAVfree(l.tables);
  l.tables = list;
  l.table_count = list != nullptr ? count : 0;
}

void TAVset_work_reads_in_admin_schema(bool on) { lists().admin_switch = on; }

void TAVset_register_in_transaction(bool on) { lists().register_in_transaction = on; }

namespace {

// Enters a table just registered into the table list, in name order, as a
// rebuild would list it; an entry of that name without an entity number (the
// table existed before it was registered) takes the new number.
bool enter_registered_table(const char* table, std::int32_t entity, std::int32_t table_type) {
  Lists& l = lists();
  std::vector<TAVtable_entry> tables(l.tables, l.tables + l.table_count);
  auto at = std::lower_bound(tables.begin(), tables.end(), table, [](const TAVtable_entry& e, const char* name) {
    return TAVmbs_compare(e.name, name) < 0;
  });
  if (at == tables.end() || TAVmbs_compare(at->name, table) != 0) {
    TAVtable_entry entry{};
    TAVsql_copy_name(entry.name, table);
    entry.kind = kTavTableKindPlain;
    entry.table_type = 'T';
    if (prj_type() != kTavPrjTypeIncomplete) {
      std::uint32_t st = TAV_SUCCESS;
      TAVtable_access(entry.name, entry.access, &st);
    }
    at = tables.insert(at, entry);
  }
  at->entitynum = entity;
  if (table_type != 0) at->kind = table_type;
  TAVtable_entry* array = nullptr;
  std::int32_t count = 0;
  if (!hand_out(tables, &array, &count)) return false;
  TAVset_table_list(array, count);
  return true;
}

}  // namespace

std::uint32_t TAVread_work_id(std::uint32_t* status) {
  char schema[kTavSchemaNameMax + 1] = {};
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVget_prj_sch(schema, nullptr, &st))) {
    TAVmsg_report(TAV_NO_PROJECT_SCHEMA, "");
    return TAVgive_status(status, TAV_NO_PROJECT_SCHEMA);
  }
  std::string sql = platform::format("select work_id from wrk_work_schema where schema_name = '%s'",
                                     TAVsql_quote(schema).c_str());
  bool switched = switch_to_admin_schema();
  std::int32_t id = lists().work_id;
  std::uint32_t qst = TAVsql_select_int(sql.c_str(), &id, &st);
  // The current schema comes back even when the query failed: every later
  // statement of the process belongs in it.
  switch_back(switched);
  // No row, a NULL or a second row is information, not a failed read: the id
  // is what the query gave (the first row's; unchanged without a value).
  if (!TAVstatus_good(qst)) {
    TAVmsg_report(TAV_NO_WORK_ID, "");
    return TAVgive_status(status, TAV_NO_WORK_ID);
  }
  lists().work_id = id;
  return TAVgive_status(status, TAV_SUCCESS);
}

std::uint32_t TAVget_work_id(std::int32_t* work_id, std::uint32_t* status) {
  std::int32_t id = lists().work_id;
  if (work_id != nullptr) *work_id = id;
  if (id == 0) {
    TAVmsg_report(TAV_NO_WORK_ID, "");
    return TAVgive_status(status, TAV_NO_WORK_ID);
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

std::uint32_t TAVread_work_tables(std::uint32_t* status) {
  Lists& l = lists();
  std::string sql;
  std::vector<OutVar> vars;
  const bool single = prj_type() == kTavPrjTypeSingle;
  if (single) {
    sql = "select comp_feat_name from wrk_comp_feature order by comp_feat_name";
    vars = {{kSqlChar, 32}};
  } else {
    sql = platform::format(
        "select table_name, work_access from wrk_work_feature             \twhere work_id = %d order by table_name",
        l.work_id);
    vars = {{kSqlChar, 32}, {kSqlChar, 1}};
  }
  bool switched = switch_to_admin_schema();
  RowsResult r = read_list(g_work_tables_id, sql, vars, l.work_tables, [&](const std::vector<OutVar>& v) {
    TAVwork_table e{};
    if (!v[0].is_null()) TAVsql_copy_name(e.name, v[0].text());
    e.access[0] = work_access(single, v);
    return e;
  });
  switch_back(switched);
  if (r == RowsResult::SqlFailed || r == RowsResult::NoMemory) {
    l.work_tables.clear();
    l.work_tables.shrink_to_fit();
    return report_rows_failure(r, sql, status);
  }
  std::stable_sort(l.work_tables.begin(), l.work_tables.end(), TAVname_order(name_of_work));
  return TAVgive_status(status, r == RowsResult::NoRows ? TAV_CATALOG_NO_ROWS : TAV_SUCCESS);
}

std::uint32_t TAVread_work_features(std::uint32_t* status) {
  Lists& l = lists();
  std::string sql;
  std::vector<OutVar> vars;
  const bool single = prj_type() == kTavPrjTypeSingle;
  if (single) {
    sql = "select mslink from wrk_feature order by mslink";
    vars = {{kSqlInteger, 4}};
  } else {
    sql = platform::format(
        "select feature_id, work_access from wrk_work_feature             where work_id = %d order by feature_id",
        l.work_id);
    vars = {{kSqlInteger, 4}, {kSqlChar, 1}};
  }
  bool switched = switch_to_admin_schema();
  RowsResult r = read_list(g_work_features_id, sql, vars, l.work_features, [&](const std::vector<OutVar>& v) {
    TAVwork_feature e{};
    e.feature_id = v[0].is_null() ? 0 : v[0].integer();
    e.access[0] = work_access(single, v);
    return e;
  });
  switch_back(switched);
  if (r == RowsResult::SqlFailed || r == RowsResult::NoMemory) {
    l.work_features.clear();
    l.work_features.shrink_to_fit();
    return report_rows_failure(r, sql, status);
  }
  return TAVgive_status(status, r == RowsResult::NoRows ? TAV_CATALOG_NO_ROWS : TAV_SUCCESS);
}

const TAVwork_table* TAVwork_table_list(std::int32_t* count) {
  if (count != nullptr) *count = static_cast<std::int32_t>(lists().work_tables.size());
  return lists().work_tables.empty() ? nullptr : lists().work_tables.data();
}

const TAVwork_feature* TAVwork_feature_list(std::int32_t* count) {
  if (count != nullptr) *count = static_cast<std::int32_t>(lists().work_features.size());
  return lists().work_features.empty() ? nullptr : lists().work_features.data();
}

void TAVforget_work_lists() {
  Lists& l = lists();
  l.work_id = 0;
  l.work_tables.clear();
  l.work_features.clear();
}

std::uint32_t TAVtable_access(const char* table_name, char* access, std::uint32_t* status) {
  const Lists& l = lists();
  int at = TAVfind_by_name(table_name, l.work_tables.data(), static_cast<int>(l.work_tables.size()), name_of_work);
  if (access != nullptr) {
    access[0] = at >= 0 ? l.work_tables[static_cast<std::size_t>(at)].access[0] : 'T';
    access[1] = '\0';
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

std::uint32_t TAVtable_entity(const char* table_name, std::int32_t* entitynum, std::uint32_t* status) {
  const TAVtable_entry* e = find_registered(table_name != nullptr ? table_name : "");
  if (entitynum != nullptr) *entitynum = e != nullptr ? e->entitynum : 0;
  if (e == nullptr) {
    TAVmsg_report(TAV_TABLE_NOT_LISTED, "%s", table_name != nullptr ? table_name : "");
    return TAVgive_status(status, TAV_TABLE_NOT_LISTED);
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

namespace {

enum class Described { yes, no, no_memory };

// The described result columns of a prepared statement, as variables.
Described describe_columns(ZdbStatement& stmt, std::vector<SqlVariable>& vars) {
  SqlDescriptor probe{0, 0, nullptr};
  if (stmt.describe(&probe) != kZdbSqlSuccess) return Described::no;
  try {
    vars.assign(static_cast<std::size_t>(std::max<int>(probe.count, 0)), SqlVariable{});
  } catch (const std::bad_alloc&) {
    return Described::no_memory;
  }
  SqlDescriptor out{probe.count, 0, vars.data()};
  return stmt.describe(&out) == kZdbSqlSuccess ? Described::yes : Described::no;
}

// Tables described ahead (TAVprefetch_table_columns), by name, until asked for.
std::map<std::string, std::vector<SqlVariable>>& prefetched_columns() {
  static std::map<std::string, std::vector<SqlVariable>> tables;
  return tables;
}

}  // namespace

void TAVprefetch_table_columns(const std::vector<std::string>& tables) {
  std::vector<std::string> names;
  std::vector<std::string> sqls;
  for (const std::string& t : tables) {
    if (!TAVsql_is_name(t.c_str()) || find_registered(t.c_str()) == nullptr || prefetched_columns().count(t) != 0)
      continue;
    if (std::find(names.begin(), names.end(), t) != names.end()) continue;
    names.push_back(t);
    sqls.push_back(platform::format("select * from %s", t.c_str()));
  }
  if (sqls.empty()) return;
  std::vector<const char*> texts;
  for (const std::string& sql : sqls) texts.push_back(sql.c_str());
  std::vector<std::int16_t> ids(sqls.size(), -1);
  std::vector<int> codes(sqls.size(), 0);
  if (ZDBXprepare_batch(static_cast<int>(texts.size()), texts.data(), ids.data(), codes.data()) != kZdbSqlSuccess) {
    char* text = nullptr;
    ZDBXint_report_error(kZdbReserved, &text);  // taken: a table that failed is described again when asked for
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (ids[i] < 0) continue;
    std::int16_t id = ids[i];
    ZdbStatement stmt(id);
    std::vector<SqlVariable> vars;
    if (describe_columns(stmt, vars) == Described::yes) prefetched_columns()[names[i]] = std::move(vars);
  }
}

std::uint32_t TAVtable_columns(std::uint32_t, const char* table_name, std::int32_t* count,
                               TAVcolumn_desc** columns, std::uint32_t* status) {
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
    std::size_t name_len = strnlen(v.name.text, static_cast<std::size_t>(std::clamp<int>(v.name.length, 0, kSqlNameTextSize)));
    TAVsql_copy_name(d.name, std::string(v.name.text, name_len).c_str());
    d.type = v.type;
    d.length = v.length;
    d.nullable = v.nullable;
    d.scale = v.scale;
    std::string type_name;
    switch (v.type) {
      case 0: {
        if (!TAVsql_unknown_type_name(type_name)) st = TAV_NO_MESSAGE_TEXT;
        break;
      }
      case kSqlChar: type_name = platform::format("char (%d)", v.length); break;
      case kSqlDecimal: type_name = platform::format("decimal (%d,%d)", v.length - 3, v.scale); break;
      case kSqlInteger: type_name = "integer"; break;
      case kSqlSmallint: type_name = "smallint"; break;
      case kSqlReal: type_name = "real"; break;
      case kSqlDouble: type_name = "double"; break;
      case kSqlDatetime: type_name = "timestamp"; break;
      default: d.type = 0; break;
    }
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

namespace {

// Reads the largest entity number of the catalog (1 when it has none) and the
// largest mslink of the table (none when it has no rows) in one query: one
// round trip instead of two. False, leaving nothing behind, when the query
// fails (the table has no mslink column, say): the caller asks one by one.
bool both_maxima(const char* catalog, const char* table, std::int32_t& max_entity,
                 std::optional<std::int32_t>& max_mslink) {
  const std::string sql =
      platform::format("select (select max(entitynum) from %s), (select max(mslink) from %s)", catalog, table);
  std::uint32_t st = TAV_SUCCESS;
  TAVsql_trace(sql.c_str(), &st);
  std::int32_t values[2] = {0, 0};
  std::int32_t indicators[2] = {0, 0};
  SqlVariable vars[2]{};
  for (int i = 0; i < 2; ++i) {
    vars[i].data = &values[i];
    vars[i].indicator = &indicators[i];
    vars[i].type = kSqlInteger;
    vars[i].nullable = 1;
    vars[i].length = 4;
  }
  SqlDescriptor out{2, 2, vars};
  ZdbStatement stmt(g_maxima_id);
  bool read = stmt.prepare(sql.c_str()) == kZdbSqlSuccess && stmt.open() == kZdbSqlSuccess &&
              stmt.fetch(&out) == kZdbSqlSuccess;
  if (!read) {
    char* text = nullptr;
    ZDBXint_report_error(kZdbReserved, &text);  // taken: the queries one by one say what is wrong
    return false;
  }
  max_entity = indicators[0] < 0 ? 1 : values[0];
  max_mslink.reset();
  if (indicators[1] >= 0) max_mslink = values[1];
  return true;
}

}  // namespace

std::uint32_t TAVregister_table(const char* catalog_table, const char* table_name, std::int32_t table_type,
                                std::uint32_t lowest_nextocc, std::int32_t* entitynum, std::uint32_t* status) {
  const char* catalog = catalog_table != nullptr ? catalog_table : "";
  const char* table = table_name != nullptr ? table_name : "";
  // A table about to be registered is normally unknown, so the lookup stays
  // silent instead of leaving a "not listed" message behind.
  if (find_registered(table) != nullptr) return TAVgive_status(status, TAV_TABLE_ALREADY_REGISTERED);

  std::uint32_t st = TAV_SUCCESS;
  std::string sql = platform::format("select max(entitynum) from %s", catalog);
  if (!TAVsql_is_name(catalog)) return refuse_statement(sql, status);
  if (!TAVsql_is_name(table)) return refuse_statement(platform::format("select max(mslink) from %s", table), status);
  std::int32_t max_entity = 0;
  std::uint32_t nextocc = 1;
  // The next occurrence follows the largest mslink in use, so the next row
  // never takes a number a row already has.
  std::optional<std::int32_t> max_mslink;
  if (!both_maxima(catalog, table, max_entity, max_mslink)) {
    std::uint32_t qst = TAVsql_select_int(sql.c_str(), &max_entity, &st);
    if (qst == TAV_SINGLE_VALUE_NULL) {
      max_entity = 1;
    } else if (qst != TAV_SUCCESS) {
      TAVmsg_report(TAV_MAX_ENTITYNUM_FAILED, "%s%s", "entitynum", catalog);
      return TAVgive_status(status, TAV_MAX_ENTITYNUM_FAILED);
    }
    sql = platform::format("select max(mslink) from %s", table);
    std::int32_t value = 0;
    if (TAVsql_select_int(sql.c_str(), &value, &st) == TAV_SUCCESS) max_mslink = value;
  }
  if (max_mslink) nextocc = static_cast<std::uint32_t>(*max_mslink) + 1u;
  else TAVmsg_clear();  // no rows (or no mslink column): the table starts at 1
  if (lowest_nextocc > nextocc) nextocc = lowest_nextocc;

  std::int32_t entity = max_entity;
  bool inserted = false;
  for (int attempt = 0; attempt < kTavCatalogRetries && !inserted; ++attempt) {
    entity = static_cast<std::int32_t>(static_cast<std::uint32_t>(entity) + 1u);
    if (entitynum != nullptr) *entitynum = entity;
    sql = platform::format("insert into %s (tablename, entitynum, tabletype, nextocc)\t\t values ('%s', %d, %d, %u)",
                           catalog, TAVsql_quote(table).c_str(), entity, table_type, nextocc);
    TAVsql_trace(sql.c_str(), &st);
    int code = ZdbExecuteImmediate(g_register_id, sql.c_str());
    if (code == kZdbSqlSuccess || code == kZdbSqlNoRows) {
      inserted = true;
      break;
    }
    // Only a number another process took meanwhile is worth the next try.
    char* text = nullptr;
    ZDBXint_report_error(kZdbReserved, &text);
    std::string error_text = text != nullptr ? text : "";
    std::string check = platform::format("select count(*) from %s where entitynum = %d", catalog, entity);
    std::int32_t taken = 0;
    std::uint32_t cst = TAVsql_select_int(check.c_str(), &taken, &st);
    if (cst != TAV_SUCCESS || taken == 0) {
      if (!error_text.empty()) TAVmsg_push(error_text.c_str());
      TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
      return TAVgive_status(status, TAV_SQL_FAILED);
    }
  }
  if (!inserted) {
    TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
    return TAVgive_status(status, TAV_SQL_FAILED);
  }

  if (lists().register_in_transaction) {
    if (!enter_registered_table(table, entity, table_type)) {
      TAVmsg_report(TAV_TABLE_LIST_FAILED, "%s", "ZDB");
      return TAVgive_status(status, TAV_TABLE_LIST_FAILED);
    }
    return TAVgive_status(status, TAV_SUCCESS);
  }

  std::int32_t n = 0;
  TAVcatalog_entry* entries = nullptr;
  if (!TAVstatus_good(TAVread_catalog(catalog, nullptr, &n, &entries, &st))) {
    TAVmsg_report(TAV_CATALOG_LOAD_FAILED, "%s", catalog);
    return TAVgive_status(status, TAV_CATALOG_LOAD_FAILED);
  }
  if (!TAVstatus_good(TAVmerge_ms_catalog(n, entries, &st))) {
    TAVfree(entries);
    return TAVgive_status(status, TAV_CATALOG_LOAD_FAILED);
  }
  TAVtable_entry* list = nullptr;
  std::int32_t list_count = 0;
  std::uint32_t bst = TAVbuild_table_list(0, n, entries, &list, &list_count, &st);
  TAVfree(entries);
  if (!TAVstatus_good(bst)) {
    TAVmsg_report(TAV_TABLE_LIST_FAILED, "%s", "ZDB");
    return TAVgive_status(status, TAV_TABLE_LIST_FAILED);
  }
  TAVset_table_list(list, list_count);
  return TAVgive_status(status, TAV_SUCCESS);
}

std::uint32_t TAVreserve_occurrences(const char* catalog_table, std::int32_t entitynum, std::int32_t count,
                                     std::int32_t* first, std::uint32_t* status) {
  if (count < 1) {
    TAVmsg_report(TAV_BAD_OCCURRENCE_COUNT, "%d", count);
    return TAVgive_status(status, TAV_BAD_OCCURRENCE_COUNT);
  }
  const char* catalog = catalog_table != nullptr ? catalog_table : "";
  std::string select = platform::format("select nextocc from %s where entitynum=%d", catalog, entitynum);
  if (!TAVsql_is_name(catalog)) return refuse_statement(select, status);
  std::string last = select;
  ZdbStatement stmt(g_nextocc_id);
  auto failure = [&](bool client_text) {
    if (client_text) TAVsql_push_client_error();
    stmt.end();
    TAVmsg_report(TAV_SQL_FAILED, "%s", last.c_str());
    return TAVgive_status(status, TAV_SQL_FAILED);
  };

  if (stmt.prepare(select.c_str()) != kZdbSqlSuccess) return failure(true);
  ZDBXint_set_sqlcode(kZdbSqlSuccess);
  ZDBXint_set_sqlcode(kZdbSqlNoRows);

  std::int32_t value = 0;
  SqlVariable var{};
  var.data = &value;
  var.type = kSqlInteger;
  var.length = 4;
  SqlDescriptor out{1, 1, &var};
  std::uint32_t st = TAV_SUCCESS;
  bool reserved = false;
  for (int attempt = 0; attempt < kTavCatalogRetries && !reserved; ++attempt) {
    last = select;
    TAVsql_trace(select.c_str(), &st);
    if (stmt.open() != kZdbSqlSuccess) return failure(true);
    int code = stmt.fetch(&out);
    if (code != kZdbSqlSuccess) return failure(code != kZdbSqlNoRows);  // no row: nothing to reserve from
    if (stmt.close() != kZdbSqlSuccess) return failure(true);
    if (first != nullptr) *first = value;
    std::int32_t next = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(count));
    last = platform::format("update %s set nextocc=%d where entitynum=%d and nextocc=%d", catalog, next, entitynum,
                            value);
    TAVsql_trace(last.c_str(), &st);
    std::int16_t update_id = -1;
    code = ZdbExecuteImmediate(update_id, last.c_str());
    if (code == kZdbSqlSuccess) reserved = true;
    else if (code != kZdbSqlNoRows) return failure(true);  // only a changed nextocc is tried again
  }
  if (!reserved) return failure(false);
  if (stmt.end() != kZdbSqlSuccess) return failure(true);
  return TAVgive_status(status, TAV_SUCCESS);
}

std::uint32_t TAVsql_insert_row(const char* catalog_table, const char* statement, std::int32_t entitynum,
                                std::int32_t* mslink, std::uint32_t* status) {
  std::int32_t number = 0;
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVreserve_occurrences(catalog_table, entitynum, 1, &number, &st))) {
    TAVmsg_report(TAV_NO_OCCURRENCE_RESERVED, "");
    return TAVgive_status(status, TAV_NO_OCCURRENCE_RESERVED);
  }
  std::uint32_t rc = TAVsql_insert_reserved(statement, number, status);
  if (rc == TAV_SUCCESS && mslink != nullptr) *mslink = number;
  return rc;
}

std::uint32_t TAVsql_insert_reserved(const char* statement, std::int32_t number, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  std::string sql = statement != nullptr ? statement : "";
  TAVsql_trace(sql.c_str(), &st);
  ZdbStatement stmt(g_insert_row_id);
  auto failure = [&]() {
    TAVsql_push_client_error();
    stmt.end();
    TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
    return TAVgive_status(status, TAV_SQL_FAILED);
  };
  if (stmt.prepare(sql.c_str()) != kZdbSqlSuccess) return failure();
  SqlVariable var{};
  var.data = &number;
  var.type = kSqlInteger;
  var.length = 4;
  SqlDescriptor input{1, 1, &var};
  int code = stmt.execute(&input);
  if (code != kZdbSqlSuccess && code != kZdbSqlNoRows) return failure();
  stmt.end();
  return TAVgive_status(status, TAV_SUCCESS);
}
