// The work-schema lists: the work id, the tables and features of the work
// schema and their access letters.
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

// Statement ids of the two list readers, in the convention of ZdbStatement: -1 means no statement
// is held. Each reader has its own id, so one list's statement never stands in the other's.
std::int16_t g_work_tables_id = -1;
std::int16_t g_work_features_id = -1;


// The access letter of a work-list row: V for every named entry of a single
// schema, else the row's work_access letter; empty for NULL.
char work_access(bool single, const std::vector<OutVar>& v) {
  // A single schema's query selects one column, so v has no second element there; this test has to
  // come before the read of v[1].
  if (single) return v[0].is_null() ? '\0' : 'V';
  return v[1].is_null() ? '\0' : v[1].text()[0];
}

}  // namespace

// Finds the work id by the project's schema name and keeps it in lists().work_id. It has to run
// before TAVread_work_tables and TAVread_work_features when the project is not a single schema,
// because both write that id into their where clause.
std::uint32_t TAVread_work_id(std::uint32_t* status) {
  char schema[kTavSchemaNameMax + 1] = {};
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVget_prj_sch(schema, nullptr, &st))) {
    TAVmsg_report(TAV_NO_PROJECT_SCHEMA, "");
    return TAVgive_status(status, TAV_NO_PROJECT_SCHEMA);
  }
  // The quoting keeps a name with a single quote inside its literal: O'Neil is sent as 'O''Neil'.
  std::string sql = platform::format("select work_id from wrk_work_schema where schema_name = '%s'",
                                     TAVsql_quote(schema).c_str());
  // The result is handed to switch_back, so each path from here on has to pass that call before it
  // returns.
  bool switched = switch_to_admin_schema();
  // The query writes into a copy that starts as the present id. A failed query therefore leaves
  // lists().work_id alone, and a result without a value stores the old id again.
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

// Stores the id in *work_id even when it fails, so the caller then sees 0. An id of 0 counts as
// not read, which is the state TAVforget_work_lists sets.
std::uint32_t TAVget_work_id(std::int32_t* work_id, std::uint32_t* status) {
  std::int32_t id = lists().work_id;
  if (work_id != nullptr) *work_id = id;
  if (id == 0) {
    TAVmsg_report(TAV_NO_WORK_ID, "");
    return TAVgive_status(status, TAV_NO_WORK_ID);
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

// Fills the table list in the admin schema from one of two queries. vars has to match the select
// list column by column, and work_access relies on the same choice of single: one column for a
// single schema, name and letter otherwise.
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
    // A NULL name leaves the zero-filled field empty; the row still becomes an entry.
    if (!v[0].is_null()) TAVsql_copy_name(e.name, v[0].text());
    e.access[0] = work_access(single, v);
    return e;
  });
  switch_back(switched);
  // After a failure the rows read so far are dropped, so no partial list is left. TAVtable_access
  // then answers 'T' for each name.
  if (r == RowsResult::SqlFailed || r == RowsResult::NoMemory) {
    l.work_tables.clear();
    l.work_tables.shrink_to_fit();
    return report_rows_failure(r, sql, status);
  }
  // The database sorts by its own collation, which need not agree with TAVname_order. The list is
  // sorted again through name_of_work, the accessor TAVtable_access searches with; equal names
  // keep the order of the query.
  std::stable_sort(l.work_tables.begin(), l.work_tables.end(), TAVname_order(name_of_work));
  return TAVgive_status(status, r == RowsResult::NoRows ? TAV_CATALOG_NO_ROWS : TAV_SUCCESS);
}

// Works as TAVread_work_tables does, but the rows are keyed by number, so the query's order is
// kept without a second sort. For a single schema the mslink of each wrk_feature row serves as the
// feature id.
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
    // A NULL id is listed as 0.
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

// The pointer leads into the list itself: it holds only until the list is read again or forgotten.
// An empty list gives null and a count of 0.
const TAVwork_table* TAVwork_table_list(std::int32_t* count) {
  if (count != nullptr) *count = static_cast<std::int32_t>(lists().work_tables.size());
  return lists().work_tables.empty() ? nullptr : lists().work_tables.data();
}

const TAVwork_feature* TAVwork_feature_list(std::int32_t* count) {
  if (count != nullptr) *count = static_cast<std::int32_t>(lists().work_features.size());
  return lists().work_features.empty() ? nullptr : lists().work_features.data();
}

// Pointers given out by the two list functions end here. With the id at 0, TAVget_work_id fails
// until TAVread_work_id has run again.
void TAVforget_work_lists() {
  Lists& l = lists();
  l.work_id = 0;
  l.work_tables.clear();
  l.work_features.clear();
}

// An unlisted table is no error: it gets the letter T and the result is still success. access
// needs room for two bytes, the letter and its terminator; a listed entry without a letter gives
// the empty string.
std::uint32_t TAVtable_access(const char* table_name, char* access, std::uint32_t* status) {
  const Lists& l = lists();
  int at = TAVfind_by_name(table_name, l.work_tables.data(), static_cast<int>(l.work_tables.size()), name_of_work);
  if (access != nullptr) {
    access[0] = at >= 0 ? l.work_tables[static_cast<std::size_t>(at)].access[0] : 'T';
    access[1] = '\0';
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

// Looks in the registered tables, not in the work list. The number is set to 0 before the failure
// is reported, and a null name is looked up as the empty one.
std::uint32_t TAVtable_entity(const char* table_name, std::int32_t* entitynum, std::uint32_t* status) {
  const TAVtable_entry* e = find_registered(table_name != nullptr ? table_name : "");
  if (entitynum != nullptr) *entitynum = e != nullptr ? e->entitynum : 0;
  if (e == nullptr) {
    TAVmsg_report(TAV_TABLE_NOT_LISTED, "%s", table_name != nullptr ? table_name : "");
    return TAVgive_status(status, TAV_TABLE_NOT_LISTED);
  }
  return TAVgive_status(status, TAV_SUCCESS);
}
