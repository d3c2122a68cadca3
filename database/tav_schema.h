// The schema session: the one schema of the project database a tool works in.
//
// TAVinit_schema settles the schema name and password (from the caller's
// "schema[.password]" text, or from the project record and SCHEMAPWD), checks
// that the database client knows the schema, makes it the default schema,
// registers TAVclose_schema to run at termination, reads the work-schema
// access lists and the catalogs when asked, and runs the statements of the
// file named by TAVINITSQLFILE.
//
// The current schema and password live in TAVprj_def (environment/tav_prj.h).
// A password given or taken from SCHEMAPWD stays for the process; statements
// that carry it are traced with the password masked.
//
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

// Flags of TAVinit_schema. The tools pass both.
inline constexpr std::uint32_t kTavSchemaLoadCatalogs = 1;   // catalog entries and table list
inline constexpr std::uint32_t kTavSchemaLoadWorkLists = 4;  // work-schema access lists

// Opens the session. schema_text is "schema" or "schema.password", or empty or null
// for the project's schema. A non-empty schema_text is cut at its first full stop,
// so the caller's text keeps the schema name only. An empty schema_text receives the
// project's schema name when it fits into schema_text_size bytes (33 always do).
// Results: TAV_SUCCESS; TAV_SCHEMA_INVALID (the client does not list the
// schema; no statement is run); TAV_DEFAULT_SCHEMA_FAILED; TAV_CATALOG_LOAD_FAILED
// (the catalog, or the MS_CATALOG table, cannot be read); TAV_TABLE_LIST_FAILED;
// TAV_FILE_OPEN_FAILED or TAV_INIT_SQL_FAILED (the TAVINITSQLFILE file: its
// statements after a failing one are not run); TAV_NO_SCHEMA (no project schema).
// Each is reported. A failure after the schema became the default schema
// leaves the session open; termination still closes it.
std::uint32_t TAVinit_schema(std::uint32_t flags, char* schema_text, std::size_t schema_text_size, std::uint32_t* status);

// Stores the current schema and, when given, the password (also put into
// SCHEMAPWD), whole however long it is; sets the schema arrangement anew.
// Failures (reported): TAV_NULL_SCHEMA_NAME, TAV_SCHEMA_NAME_TOO_LONG,
// TAV_SETENV_FAILED.
std::uint32_t TAVset_schema(const char* name, const char* password, std::uint32_t* status);

// True when the database client lists a schema of exactly that name. When the
// client cannot give its list, true, so that opening the schema decides.
// Out of memory: TAV_NO_MEMORY, reported, and true.
bool TAVschema_exists(const char* name, std::uint32_t* status);

// Ends the session ("close schema"); runs at termination, and at the end of
// a run that ends without it, so that the database is closed whole (an
// embedded database folds its write-ahead log back into its file). Nothing
// when no session is open. Failures are reported: TAV_NO_PROJECT_SCHEMA,
// TAV_CLOSE_SCHEMA_FAILED.
void TAVclose_schema();
