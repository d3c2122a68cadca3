// Catalog writes: registering a table, reserving occurrence numbers and
// inserting rows under them.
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

// One id variable per kind of statement, kept for the life of the process. A function handing over
// its own variable here passes on whatever the last call left in it, whereas a local such as
// update_id in TAVreserve_occurrences starts at -1 each time.
std::int16_t g_nextocc_id = -1;
std::int16_t g_insert_row_id = -1;
std::int16_t g_register_id = -1;
std::int16_t g_maxima_id = -1;

// Enters a table just registered into the table list, in name order, as a
// rebuild would list it; an entry of that name without an entity number (the
// table existed before it was registered) takes the new number.
// The catalog row of a table (names checked by the caller).
std::string registration_insert(const char* catalog, const char* table, std::int32_t table_type, std::int32_t entity,
                                std::uint32_t nextocc) {
  // Only the table name is quoted, because it stands inside a string literal; the catalog name
  // goes in as an identifier, so callers must have passed it through TAVsql_is_name. For table
  // walls, type 128, entity 8 and next occurrence 1 the values read ('walls', 8, 128, 1).
  return platform::format("insert into %s (tablename, entitynum, tabletype, nextocc)\t\t values ('%s', %d, %d, %u)",
                          catalog, TAVsql_quote(table).c_str(), entity, table_type, nextocc);
}

// Works on a copy of the process-wide list and swaps the finished array in at the end, so a false
// result leaves the old list in place. After success, pointers obtained from TAVtable_list must be
// fetched again.
bool enter_registered_table(const char* table, std::int32_t entity, std::int32_t table_type) {
  Lists& l = lists();
  std::vector<TAVtable_entry> tables(l.tables, l.tables + l.table_count);
  // The halving search needs the list sorted by TAVmbs_compare. The position found is also where a
  // new entry has to go to keep that order for later lookups.
  auto at = std::lower_bound(tables.begin(), tables.end(), table, [](const TAVtable_entry& e, const char* name) {
    return TAVmbs_compare(e.name, name) < 0;
  });
  if (at == tables.end() || TAVmbs_compare(at->name, table) != 0) {
    TAVtable_entry entry{};
    TAVsql_copy_name(entry.name, table);
    entry.kind = kTavTableKindPlain;
    entry.table_type = 'T';
    // Work-schema access is looked up only when the project type is not kTavPrjTypeIncomplete;
    // otherwise the letter stays empty from the zero initialisation. The lookup's status is not
    // passed on.
    if (prj_type() != kTavPrjTypeIncomplete) {
      std::uint32_t st = TAV_SUCCESS;
      TAVtable_access(entry.name, entry.access, &st);
    }
    // Inserting can move the vector's storage, so the iterator is taken anew; the two assignments
    // below write through it.
    at = tables.insert(at, entry);
  }
  at->entitynum = entity;
  // A table type of 0 means none was given: a new entry then stays kTavTableKindPlain and an
  // existing one keeps its kind. Type 130, say, would replace either.
  if (table_type != 0) at->kind = table_type;
  TAVtable_entry* array = nullptr;
  std::int32_t count = 0;
  // The vector's contents become an array that the list can own; TAVset_table_list then takes it
  // over, so it must not be freed here.
  if (!hand_out(tables, &array, &count)) return false;
  TAVset_table_list(array, count);
  return true;
}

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
  // A negative indicator marks a NULL result, which max() gives for a table without rows. This is
  // how an empty table is told apart from one whose largest value is 0.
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
  // With indicators -1 and 0 and a second value of 17, the results are max_entity 1 and max_mslink
  // 17. The 1 for an empty catalog makes 2 the first entity number TAVregister_table tries.
  // Neither output is touched when the query fails.
  max_entity = indicators[0] < 0 ? 1 : values[0];
  max_mslink.reset();
  if (indicators[1] >= 0) max_mslink = values[1];
  return true;
}

}  // namespace

// Picks the numbers, inserts the catalog row, then brings the table list up to date, either by
// entering the one table or by rebuilding from the database. *entitynum is written before each
// insert is tried, so it means something only when the status is TAV_SUCCESS.
std::uint32_t TAVregister_table(const char* catalog_table, const char* table_name, std::int32_t table_type,
                                std::uint32_t lowest_nextocc, std::int32_t* entitynum, std::uint32_t* status) {
  const char* catalog = catalog_table != nullptr ? catalog_table : "";
  const char* table = table_name != nullptr ? table_name : "";
  // A table about to be registered is normally unknown, so the lookup stays
  // silent instead of leaving a "not listed" message behind.
  if (find_registered(table) != nullptr) return TAVgive_status(status, TAV_TABLE_ALREADY_REGISTERED);

  std::uint32_t st = TAV_SUCCESS;
  std::string sql = platform::format("select max(entitynum) from %s", catalog);
  // Both names are put into the SQL text as identifiers, where a "?" cannot stand, so they are
  // checked before the first query runs. The text built beforehand serves to show the refused
  // statement.
  if (!TAVsql_is_name(catalog)) return refuse_statement(sql, status);
  if (!TAVsql_is_name(table)) return refuse_statement(platform::format("select max(mslink) from %s", table), status);
  std::int32_t max_entity = 0;
  std::uint32_t nextocc = 1;
  // The next occurrence follows the largest mslink in use, so the next row
  // never takes a number a row already has.
  std::optional<std::int32_t> max_mslink;
  if (!both_maxima(catalog, table, max_entity, max_mslink)) {
    // TAVcatalog_max_entity reports its own failure, so the status is only passed on. Without a
    // largest entity number there is nothing to count up from, while a failed mslink query merely
    // leaves max_mslink empty.
    if (const std::uint32_t mst = TAVcatalog_max_entity(catalog, &max_entity, &st); mst != TAV_SUCCESS)
      return TAVgive_status(status, mst);
    sql = platform::format("select max(mslink) from %s", table);
    std::int32_t value = 0;
    if (TAVsql_select_int(sql.c_str(), &value, &st) == TAV_SUCCESS) max_mslink = value;
  }
  // A largest mslink of 17 gives 18. A lowest_nextocc of 100 then raises it to 100, while one of 5
  // changes nothing.
  if (max_mslink) nextocc = static_cast<std::uint32_t>(*max_mslink) + 1u;
  else TAVmsg_clear();  // no rows (or no mslink column): the table starts at 1
  if (lowest_nextocc > nextocc) nextocc = lowest_nextocc;

  std::int32_t entity = max_entity;
  bool inserted = false;
  // Relies on the insert failing for an entity number already in use. With a maximum of 7 the
  // first try is 8; if another process has entered 8 meanwhile, the count below finds it and the
  // next try is 9. The next occurrence stays the same throughout.
  for (int attempt = 0; attempt < kTavCatalogRetries && !inserted; ++attempt) {
    entity = static_cast<std::int32_t>(static_cast<std::uint32_t>(entity) + 1u);
    if (entitynum != nullptr) *entitynum = entity;
    sql = registration_insert(catalog, table, table_type, entity, nextocc);
    TAVsql_trace(sql.c_str(), &st);
    int code = ZdbExecuteImmediate(g_register_id, sql.c_str());
    if (code == kZdbSqlSuccess || code == kZdbSqlNoRows) {
      inserted = true;
      break;
    }
    // Only a number another process took meanwhile is worth the next try.
    char* text = nullptr;
    // The insert's error text is fetched before the count query runs, so it can still be shown
    // when the count does not explain the failure.
    ZDBXint_report_error(kZdbReserved, &text);
    std::string error_text = text != nullptr ? text : "";
    std::string check = platform::format("select count(*) from %s where entitynum = %d", catalog, entity);
    std::int32_t taken = 0;
    std::uint32_t cst = TAVsql_select_int(check.c_str(), &taken, &st);
    // A failed count is treated like a count of 0: nothing shows that the number was taken, so the
    // loop stops and reports the insert itself, not the check.
    if (cst != TAV_SUCCESS || taken == 0) {
      if (!error_text.empty()) TAVmsg_push(error_text.c_str());
      TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
      return TAVgive_status(status, TAV_SQL_FAILED);
    }
  }
  // Reached only when every one of the kTavCatalogRetries numbers tried was taken; the statement
  // reported is the last insert.
  if (!inserted) {
    TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
    return TAVgive_status(status, TAV_SQL_FAILED);
  }

  // The catalog row exists from here on, and nothing below takes it back. A failure status after
  // this point concerns the table list, not the insert.
  if (lists().register_in_transaction) {
    if (!enter_registered_table(table, entity, table_type)) {
      TAVmsg_report(TAV_TABLE_LIST_FAILED, "%s", "ZDB");
      return TAVgive_status(status, TAV_TABLE_LIST_FAILED);
    }
    return TAVgive_status(status, TAV_SUCCESS);
  }

  std::int32_t n = 0;
  TAVcatalog_entry* entries = nullptr;
  // No order clause is needed, since TAVmerge_ms_catalog sorts the entries by name afterwards.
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
  // The catalog entries serve only the build, so they are released before its status is looked at,
  // which covers both outcomes.
  TAVfree(entries);
  if (!TAVstatus_good(bst)) {
    TAVmsg_report(TAV_TABLE_LIST_FAILED, "%s", "ZDB");
    return TAVgive_status(status, TAV_TABLE_LIST_FAILED);
  }
  TAVset_table_list(list, list_count);
  return TAVgive_status(status, TAV_SUCCESS);
}

// Gives its value only on success; *max is left alone otherwise. A caller registering several
// tables counts up from it on its own: a maximum of 7 gives 8, 9 and 10 for three new tables.
std::uint32_t TAVcatalog_max_entity(const char* catalog_table, std::int32_t* max, std::uint32_t* status) {
  const char* catalog = catalog_table != nullptr ? catalog_table : "";
  const std::string sql = platform::format("select max(entitynum) from %s", catalog);
  if (!TAVsql_is_name(catalog)) return refuse_statement(sql, status);
  std::uint32_t st = TAV_SUCCESS;
  std::int32_t value = 0;
  const std::uint32_t qst = TAVsql_select_int(sql.c_str(), &value, &st);
  // A NULL maximum is no error but an empty catalog, and counts as 1, just as in both_maxima.
  if (qst == TAV_SINGLE_VALUE_NULL) {
    value = 1;
  } else if (qst != TAV_SUCCESS) {
    TAVmsg_report(TAV_MAX_ENTITYNUM_FAILED, "%s%s", "entitynum", catalog);
    return TAVgive_status(status, TAV_MAX_ENTITYNUM_FAILED);
  }
  if (max != nullptr) *max = value;
  return TAVgive_status(status, TAV_SUCCESS);
}

std::string TAVregistration_statement(const char* catalog_table, const char* table_name, std::int32_t table_type,
                                      std::int32_t entity) {
  const char* catalog = catalog_table != nullptr ? catalog_table : "";
  const char* table = table_name != nullptr ? table_name : "";
  // Only the table list is consulted, and nothing is entered there yet. Asking twice for one name
  // before TAVnote_registered therefore gives two statements.
  if (!TAVsql_is_name(catalog) || !TAVsql_is_name(table) || find_registered(table) != nullptr) return {};
  return registration_insert(catalog, table, table_type, entity, 1u);
}

// Changes the list only and does not look into the database, so it must follow a successful run of
// the statement; called earlier, it would list an entity number that the catalog lacks.
bool TAVnote_registered(const char* table_name, std::int32_t entity, std::int32_t table_type) {
  if (enter_registered_table(table_name != nullptr ? table_name : "", entity, table_type)) return true;
  TAVmsg_report(TAV_TABLE_LIST_FAILED, "%s", "ZDB");
  return false;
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
  // Holds the statement in progress, for the failure report. It must be set before each step that
  // can fail, because the lambda reads it by reference.
  std::string last = select;
  ZdbStatement stmt(g_nextocc_id);
  // client_text says whether the database client has an error of its own to show. It is false
  // where the client did nothing wrong: no catalog row, or retries used up.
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
  // The select is prepared once and opened afresh on each attempt, so every pass sees the current
  // nextocc.
  for (int attempt = 0; attempt < kTavCatalogRetries && !reserved; ++attempt) {
    last = select;
    TAVsql_trace(select.c_str(), &st);
    if (stmt.open() != kZdbSqlSuccess) return failure(true);
    int code = stmt.fetch(&out);
    if (code != kZdbSqlSuccess) return failure(code != kZdbSqlNoRows);  // no row: nothing to reserve from
    // The cursor is closed before the update, which also lets the next attempt open it again.
    if (stmt.close() != kZdbSqlSuccess) return failure(true);
    // Written before the update has confirmed the reservation; the number belongs to the caller
    // only when the function returns TAV_SUCCESS.
    if (first != nullptr) *first = value;
    // With nextocc 40 and a count of 5 the row moves to 45 and the caller owns 40 to 44. The sum
    // is formed unsigned because signed overflow is undefined.
    std::int32_t next = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(count));
    // The old value in the condition is what keeps two processes from getting the same numbers. If
    // another one has moved 40 to 41, this update matches no row, and the loop reads 41 and tries
    // again.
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

// The number is reserved before the insert and is not given back if the insert fails, so gaps in
// the numbering are normal. *mslink is set only after the insert succeeded.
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
  // Points at the parameter itself, which therefore has to stay alive and unchanged until execute
  // has run.
  var.data = &number;
  var.type = kSqlInteger;
  var.length = 4;
  SqlDescriptor input{1, 1, &var};
  int code = stmt.execute(&input);
  // An insert that ran but added no row, as an insert from an empty select would, counts as
  // success.
  if (code != kZdbSqlSuccess && code != kZdbSqlNoRows) return failure();
  stmt.end();
  return TAVgive_status(status, TAV_SUCCESS);
}
