// The project database's description of itself: the catalog mscatalog (one
// row per table: entity number, table type, next occurrence number), the
// view catalog, the client's table dictionary zdb5tables and the work-schema
// tables; the lists read from them when a schema is opened, and the catalog
// operations of the translators.
//
// Lists are process-wide and live until replaced. Name lookups in them use
// the name order of TAVmbs_compare; every list that is searched by halving
// is sorted in that order after it is read, whatever order the database
// returned, so mixed-case names are always found.
//
// Single-threaded. Across processes the catalog is kept consistent by
// optimistic statements: a new entity number is inserted and, when another
// process took it meanwhile, the next one is tried; occurrence numbers are
// reserved by an update that only succeeds when nextocc is still the value
// read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/tav_sql.h"

// One row of mscatalog.
struct TAVcatalog_entry {
  std::int32_t entitynum;   // 0 for NULL
  std::int32_t tabletype;   // 0 for NULL
  char name[kTavNameSize];  // trailing white space removed; empty for NULL
};

// One row of the view catalog.
struct TAVview_entry {
  std::int32_t entitynum;
  char name[kTavNameSize];
  std::int32_t viewtype;
};

inline constexpr std::int32_t kTavTableKindPlain = 128;

// One table of the schema.
struct TAVtable_entry {
  char name[kTavNameSize];
  std::int32_t kind;       // kTavTableKindPlain unless a catalog or view entry gives another
  std::int32_t entitynum;  // 0 when no catalog knows the table
  char table_type;         // from zdb5tables, 'U' when NULL
  char access[2];          // work-schema access letter; empty in a project without admin schema
};

// One entry of the work-schema table access list.
struct TAVwork_table {
  char name[kTavNameSize];
  char access[2];
};

// One entry of the work-schema feature access list.
struct TAVwork_feature {
  std::int32_t feature_id;
  char access[2];
};

// The project's name for a logical table (from the table-name map), or the
// logical name itself. With a buffer of size bytes the name is copied there
// and the result is null; a name that does not fit gives TAV_NO_MEMORY_LISTS
// (reported) and an empty buffer. Without a buffer the result is a new copy
// (release with TAVfree); null and TAV_NO_MEMORY_LISTS, reported, when memory
// runs out.
char* TAVtable_name(const char* logical_name, char* buffer, std::size_t size, std::uint32_t* status);

// Reads every row of the catalog table ("select distinct entitynum,
// tablename, tabletype from <table> [order]"). The entries are a new array
// (TAVfree). No rows: TAV_CATALOG_NO_ROWS (information), no entries. Failures
// (reported): TAV_SQL_FAILED, TAV_NO_MEMORY_LISTS.
std::uint32_t TAVread_catalog(const char* catalog_table, const char* order_clause, std::int32_t* count,
                              TAVcatalog_entry** entries, std::uint32_t* status);

// The same for the view catalog (entitynum, viewname, viewtype).
std::uint32_t TAVread_views(const char* view_catalog, const char* order_clause, std::int32_t* count,
                            TAVview_entry** entries, std::uint32_t* status);

// Gives the entries of a catalog the table names of the MS_CATALOG table when
// that variable is set (an entry takes the name of the MS_CATALOG entry with
// its entity number), then sorts them by name. Failure: TAV_CATALOG_LOAD_FAILED,
// reported with the value of MS_CATALOG.
std::uint32_t TAVmerge_ms_catalog(std::int32_t count, TAVcatalog_entry* entries, std::uint32_t* status);

// Builds a table list: every user table of zdb5tables, given the entity number
// and table type (as kind) of its catalog entry, or the entity number and view
// type of the view of its name; with a schema arrangement other than 1 each
// entry gets its work-schema access. The list is a new array (TAVfree), sorted
// by name; an empty result leaves *list alone and *count 0. Failure:
// TAV_SQL_FAILED, TAV_NO_MEMORY_LISTS, reported.
std::uint32_t TAVbuild_table_list(std::uint32_t flags, std::int32_t catalog_count,
                                  const TAVcatalog_entry* catalog, TAVtable_entry** list,
                                  std::int32_t* count, std::uint32_t* status);

// The process-wide table list, as the schema session or TAVregister_table
// last built it (null and 0 before).
const TAVtable_entry* TAVtable_list(std::int32_t* count);
// Replaces the process-wide table list; the list takes over the array.
void TAVset_table_list(TAVtable_entry* list, std::int32_t count);

// The work-schema reads. In the translators they run in the admin schema
// (TAVset_work_reads_in_admin_schema(true)): the admin schema is made the
// default schema first and the current schema again afterwards.
void TAVset_work_reads_in_admin_schema(bool on);

// Reads the current schema's id from wrk_work_schema: the first row's value;
// no row or a NULL leaves the id read before (0 at first). Failure:
// TAV_NO_PROJECT_SCHEMA (no current schema) or TAV_NO_WORK_ID (the query
// failed), reported.
std::uint32_t TAVread_work_id(std::uint32_t* status);
// The work id read last; 0 gives TAV_NO_WORK_ID, reported.
std::uint32_t TAVget_work_id(std::int32_t* work_id, std::uint32_t* status);
// Read the two access lists (tables and features) of the work id, or of the
// composite features when project and admin schema are the same. None:
// TAV_CATALOG_NO_ROWS. Failure: TAV_SQL_FAILED, reported, the list emptied.
std::uint32_t TAVread_work_tables(std::uint32_t* status);
std::uint32_t TAVread_work_features(std::uint32_t* status);
const TAVwork_table* TAVwork_table_list(std::int32_t* count);
const TAVwork_feature* TAVwork_feature_list(std::int32_t* count);
// Forgets the work id and both access lists (tests).
void TAVforget_work_lists();

// The access letter of a table in the work-schema table access list, "T" when
// the table is not there. access needs 2 bytes.
std::uint32_t TAVtable_access(const char* table_name, char* access, std::uint32_t* status);

// The entity number of a table in the table list: the first entry of that
// name with a number other than 0. None: TAV_TABLE_NOT_LISTED, reported with
// the name, and 0.
std::uint32_t TAVtable_entity(const char* table_name, std::int32_t* entitynum, std::uint32_t* status);

// Describes the columns of the registered tables among tables ahead, all at
// once (two round trips on a server, whatever their number), for the next
// TAVtable_columns of each: a tool about to describe table after table asks
// once. A table that cannot be described so is left to TAVtable_columns,
// which then says why; nothing is reported here.
void TAVprefetch_table_columns(const std::vector<std::string>& tables);

// Describes the columns of a table (flag 1: with scale and the type names
// "char (n)", "decimal (p,s)", ...), in column order. The descriptions are a
// new array (TAVfree). A table that cannot be described (also a name that
// is not a table name): TAV_COLUMNS_NOT_DESCRIBED (information), nothing
// handed out. Failure: TAV_NO_MEMORY, TAV_NO_MESSAGE_TEXT, reported.
std::uint32_t TAVtable_columns(std::uint32_t flags, const char* table_name, std::int32_t* count,
                               TAVcolumn_desc** columns, std::uint32_t* status);

// Adds a table to the catalog with the next free entity number and rebuilds
// the table list. The next occurrence is one past the table's largest mslink
// (1 when empty), or lowest_nextocc when that is larger. A number another
// process takes meanwhile is skipped; at most kTavCatalogRetries numbers are
// tried. Results: TAV_SUCCESS; TAV_TABLE_ALREADY_REGISTERED (the table list
// knows it); TAV_MAX_ENTITYNUM_FAILED, TAV_SQL_FAILED, TAV_CATALOG_LOAD_FAILED,
// TAV_TABLE_LIST_FAILED, reported.
inline constexpr int kTavCatalogRetries = 1000;
std::uint32_t TAVregister_table(const char* catalog_table, const char* table_name, std::int32_t table_type,
                                std::uint32_t lowest_nextocc, std::int32_t* entitynum, std::uint32_t* status);

// For a caller that registers many tables inside a transaction of its own,
// during which no other process can change the catalog: TAVregister_table
// then enters each new table into the table list directly instead of reading
// the catalog and the table dictionary anew, which costs a pass over every
// table of the schema per registration.
void TAVset_register_in_transaction(bool on);

// For such a caller, registering tables it creates in that transaction
// without a round trip per step: the catalog's largest entity number (1 when
// it has none) in *max, read once, TAV_SUCCESS or the failure (reported);
// then, for each new table, the statement TAVregister_table would run for it
// under entity number `entity` with next occurrence 1 (the table is new and
// has no rows), to go in one batch with the caller's other statements (empty
// when a name is not a plain identifier or the table list knows the table:
// TAVregister_table then says why); and, once that statement ran, the table
// entered into the table list (false, reported, when the list cannot be rebuilt).
std::uint32_t TAVcatalog_max_entity(const char* catalog_table, std::int32_t* max, std::uint32_t* status);
std::string TAVregistration_statement(const char* catalog_table, const char* table_name, std::int32_t table_type,
                                      std::int32_t entity);
bool TAVnote_registered(const char* table_name, std::int32_t entity, std::int32_t table_type);

// Reserves count occurrence numbers of an entity: *first up to *first +
// count - 1 belong to the caller. When another process moves nextocc between
// the read and the update, the read is repeated (at most kTavCatalogRetries
// times). Failure: TAV_BAD_OCCURRENCE_COUNT (count below 1), TAV_SQL_FAILED
// (also when no catalog row has that entity number), reported.
std::uint32_t TAVreserve_occurrences(const char* catalog_table, std::int32_t entitynum, std::int32_t count,
                                     std::int32_t* first, std::uint32_t* status);

// Runs an insert whose one "?" takes a freshly reserved occurrence number of
// the entity; *mslink gets the number. Failure: TAV_NO_OCCURRENCE_RESERVED,
// TAV_SQL_FAILED, reported.
std::uint32_t TAVsql_insert_row(const char* catalog_table, const char* statement, std::int32_t entitynum,
                                std::int32_t* mslink, std::uint32_t* status);

// Runs an insert whose one "?" takes number, an occurrence number the caller
// reserved before (TAVreserve_occurrences), so that rows of one reservation
// go without a reservation each. Failure: TAV_SQL_FAILED, reported with the
// statement as written.
std::uint32_t TAVsql_insert_reserved(const char* statement, std::int32_t number, std::uint32_t* status);
