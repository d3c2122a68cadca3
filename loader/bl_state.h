// The state of one load, process-wide: catalog column names, the project's
// table names, the catalog list and feature list with their lookups, the
// output-file registry, and the load's transaction.
//
// One load is one database transaction: it begins (BEGIN IMMEDIATE, so the
// catalog rows are locked against a second load) before the catalog list is
// read, every attribute row and the catalog update are made in it, and it is
// committed only when the load reaches its end phase. Any other end rolls it
// back, so no mslink handed out by a failed load is handed out again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "dgn/dgn_element.h"
#include "loader/bl_job.h"

// ---- Lists (filled by the setup, used by the load) ----

struct BL_catalog_entry {
  std::string table;        // lower case
  std::string stored;       // as mscatalog holds it (the catalog update names this row)
  int32_t entitynum = 0;
  int32_t nextocc = 0;      // advanced by every successful insert
  bool used = false;        // a row was inserted into the table
};

struct BL_feature_entry {
  std::string fcode;
  std::string table;        // attribute table as stored; may be empty
  int32_t mslink = 0;
};

struct BL_lists {
  std::vector<BL_catalog_entry> catalog;
  std::unordered_map<std::string, std::size_t> catalog_by_table;  // first entry of a name
  std::vector<BL_feature_entry> features;
  std::unordered_map<std::string, std::size_t> table_by_fcode;    // first entry of a code
  std::unordered_map<std::string, std::size_t> mslink_by_fcode;   // last entry of a code
};

// ---- Output files ----

struct BL_output_file {
  std::string path;
  int category = 0;          // whole category number
  std::string pending;       // element bytes not yet written to the file
};

struct BL_state {
  // Catalog column names (column-name file or defaults).
  std::string col_nextocc = "nextocc";
  std::string col_tablename = "tablename";
  std::string col_mslink = "mslink";
  std::string col_entitynum = "entitynum";
  std::string col_fcode = "fcode";

  std::string schema_display;   // the schema name without its password
  std::string mscatalog_table;  // the project's names of the logical tables
  std::string feature_table;

  BL_lists lists;

  std::vector<BL_output_file> outputs;                // index = output file number
  std::unordered_map<int, std::size_t> output_by_category;
  std::size_t pending_bytes = 0;                      // sum of the outputs' pending bytes

  bool seed_read = false;       // the seed's elements are in seed_body
  std::string seed_body;

  bool in_transaction = false;
  BL_end end;                   // set when a fatal failure ends the program
};

extern BL_state g_bl;

// Clears the load state (not the job).
void BL_reset_state();

// True for a plain SQL identifier: an ASCII letter or underscore, then
// letters, digits and underscores. Names from the feature table, the feature
// catalog and the column-name file are checked with it before they are
// written into a statement, so no name can change what a statement does.
bool BL_is_plain_name(const std::string& name);

// ---- Part of the catalog handling ----

// Lookups in the lists. Table names of the catalog list are lower case and
// matched exactly; feature codes are matched exactly.
bool BL_get_fea_table(const std::string& fcode, std::string& table);          // first entry
bool BL_lookup_fea_mslink(const std::string& fcode, int32_t& mslink);        // last entry; -1 when absent
bool BL_get_tbl_info(const std::string& table, std::size_t& index, int32_t& entitynum, int32_t& nextocc);

// Reads the catalog list from the project's mscatalog. 0, -1 (no memory), or
// the low 16 bits of the query status (also for no rows), each reported.
int16_t BL_get_mscatalog();
// Reads the feature list. 0, or the exit code 37 (query failed) / 41 (no rows)
// after its message; `status` gets the query status for the termination.
int BL_get_attr_tbls(uint32_t& status);

// The statement's text and the values of one attribute row. The values are
// taken from the attribute record's value bytes in order, one per name.
// Returns 0; "Illegal ktab type" for a value of an unknown type (reported
// along the notice route) or value bytes that end early give a statement
// that is not run (BL_ST_FAILED).
int BL_build_insert(const std::vector<std::string>& names, const std::vector<uint8_t>& values,
                    const std::string& table, int32_t mslink, std::string& statement);

// Runs the statement; success advances the table's next occurrence and marks
// it used. 0 or the low 16 bits of the database status (reported).
int16_t BL_insert_attr(const std::string& statement, const std::string& table, std::size_t index);

// Writes the next occurrence of every used table back into mscatalog. 0, or
// the low 16 bits of the first failing update's status (the load then fails
// and rolls back: a catalog left behind its rows would hand mslinks out again).
int16_t BL_update_nextocc();

// The load's transaction. Begin: BEGIN IMMEDIATE (waits for another load up
// to the client's busy timeout). Commit: COMMIT. Rollback: ROLLBACK when one
// is open (failures ignored: closing the session rolls back too). Begin and
// commit give the database status (TAV_SUCCESS when it worked).
uint32_t BL_begin_load_transaction();
uint32_t BL_commit_load_transaction();
void BL_rollback_load_transaction();
