// The catalog list and feature list of a load: reading them from the
// project's mscatalog and feature catalog, the lookups, attribute rows and
// the catalog numbering.
//
// One load is one database transaction (toolframe/tf_schema.h): it begins
// (BEGIN IMMEDIATE, so the catalog rows are locked against a second load)
// before the catalog list is read, every attribute row and the catalog update
// are made in it, and it is committed only when the load reaches its end
// phase. Any other end rolls it back, so no mslink handed out by a failed load
// is handed out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/tav_sql.h"
#include "loader/bl_state.h"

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

// The attribute rows of an open batch of elements (bl_load.cpp): queued
// instead of run, and sent together when the batch closes.
struct BL_row_queue {
  std::vector<std::string> statements;
  std::size_t bytes = 0;  // of the statements' texts, or of the bound rows' values
  // Rows go with bound values (BL_queue_bound_row) instead of statements.
  bool bound = false;
  TAVbound_rows rows;
  // The bytes of the text values, in order; until BL_seal_rows a text value
  // holds its offset here in `integer`.
  std::string text;
  // The shape of each attribute table's rows in `rows.shapes`.
  struct Shape {
    const void* names = nullptr;
    std::string table;
    int at = 0;
  };
  std::vector<Shape> shapes;
  // Empties the queue for the next batch, keeping its memory and `bound`.
  void clear();
};

// Queues the attribute row BL_build_insert's statement would insert, with its
// values bound, and counts it as BL_insert_attr does. `names_key` tells one
// list of names from another (rows of one table and names share their
// statement). False, with nothing queued or reported, for a row that does not
// go so (a value of an unknown type, value bytes that end early, a real
// number that is not finite): the caller sends BL_build_insert's statement.
bool BL_queue_bound_row(const std::vector<std::string>& names, const void* names_key,
                        const std::vector<uint8_t>& values, const std::string& table, int32_t mslink,
                        std::size_t index, BL_row_queue& queue);

// Queues a statement among bound rows (a row that does not go bound), and
// counts the row.
void BL_queue_statement_row(const std::string& statement, std::size_t index, BL_row_queue& queue);

// Points the queued text values at their bytes, for sending.
void BL_seal_rows(BL_row_queue& queue);

// Runs the statement, or with a queue (a batch is open) queues it and counts
// it as inserted: the batch runs its rows together or takes them all back.
// Either way success advances the table's next occurrence and marks it used.
// 0 or the low 16 bits of the database status (reported);
// BL_ST_CATALOG_UPDATE when the database itself is gone (a lost server
// connection, a store that cannot be written: reported once, the load stops).
int16_t BL_insert_attr(const std::string& statement, const std::string& table, std::size_t index,
                       BL_row_queue* queue);

// Writes the next occurrence of every used table back into mscatalog. 0, or
// the low 16 bits of the first failing update's status (the load then fails
// and rolls back: a catalog left behind its rows would hand mslinks out again).
int16_t BL_update_nextocc();
