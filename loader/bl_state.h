// The state of one load, process-wide: catalog column names, the project's
// table names, the catalog list and feature list, and the output-file
// registry. The operations on the lists are in loader/bl_lists.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "dgn/dgn_element.h"
#include "loader/bl_job.h"
#include "loader/bl_status.h"

// ---- Lists (filled by the setup, used by the load) ----

struct BL_catalog_entry {
  std::string table;        // lower case
  std::string stored;       // as mscatalog holds it (the catalog update names this row)
  int32_t entitynum = 0;
  int32_t nextocc = 0;      // advanced by every successful insert
  int32_t first_nextocc = 0;  // as read, before this load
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
  std::string path;          // where the file goes once the load is committed
  std::string temp;          // where it is written until then, beside it
  int category = 0;          // category number (its low 8 bits)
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

  std::string index_temp;   // the category index until the load is committed
  std::string record_temp;  // the load's record (bl_loads.h) until the load is committed

  // The prefix of this load's output file names (bl_loads.h), chosen before
  // the first output; empty until then (the name's first 5 characters count).
  std::string prefix;
  // The files of the earlier load of this input that this run takes the
  // place of (a reload) or takes out (an unload), not written again by it:
  // removed once the run has committed.
  std::vector<std::string> gone;
  bool claimed = false;    // this run wrote the load's first record (a claim of its prefix)
  bool committed = false;  // the run's transaction is committed

  bool seed_read = false;       // the seed's elements are in seed_body
  std::string seed_body;

};

extern BL_state g_bl;

// Clears the load state (not the job).
void BL_reset_state();

