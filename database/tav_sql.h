// Statement operations every SQL statement of the tools runs on: statements
// without rows, queries into a matrix of cells, single-integer queries.
//
// Each statement is written to the SQL trace (TAVsql_trace) before it is sent
// to the database client. A statement the client rejects leaves the client's
// error text on the pending messages, with TAV_SQL_FAILED (the statement as
// argument) reported after it, so the pending messages read newest first as a
// chain of causes.
//
// Single-threaded; each operation keeps its own statement id between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/zdbdld_api.h"

inline constexpr int kTavNameSize = 32;  // a table or column name: 31 bytes and its terminator

// One column of a query or table. Zero-filled when made.
struct TAVcolumn_desc {
  char name[kTavNameSize];  // at most 31 bytes, cut on a whole character
  std::int16_t type;        // SQL-92 type code; 0 for a type the tools do not name
  std::int16_t length;      // bytes
  std::int16_t nullable;
  std::int16_t scale;       // filled by TAVtable_columns only
  char type_name[64];       // "char (20)", "integer", ...
};

// Runs one statement that gives no rows. SQL codes 0 and 100 are success.
// Failure: TAV_SQL_FAILED, reported with the statement, the client's text
// pending before it. A trace that cannot be written does not stop the statement.
std::uint32_t TAVsql_exec(const char* statement, std::uint32_t* status);

// How a batch of statements ended (TAVsql_exec_batch).
enum class TAVbatch {
  done,         // every statement ran and took effect
  failed,       // one failed: none took effect
  unsupported,  // the client cannot run them as a batch: none ran
};

// Runs statements (single inserts, updates or deletes without markers) as
// one unit inside the open transaction, in as few round trips as the client
// allows: all take effect or none does. Nothing is reported either way: after
// failed or unsupported the caller runs them one by one, which reports each
// failure as TAVsql_exec does. Each statement is traced.
TAVbatch TAVsql_exec_batch(const std::vector<std::string>& statements);

// Rows of statements with "?" markers (TAVsql_exec_rows): row r runs
// shapes[row_shapes[r]] with the next of values for its markers. Text values
// point into memory the caller keeps until the call returns.
struct TAVbound_rows {
  std::vector<std::string> shapes;
  std::vector<int> row_shapes;
  std::vector<ZdbBoundValue> values;
  void clear() {
    shapes.clear();
    row_shapes.clear();
    values.clear();
  }
};

// Runs the rows as one unit inside the open transaction, each statement
// compiled once: all take effect or none does, as TAVsql_exec_batch runs
// statements, and nothing is reported either way. Not traced: a caller
// that wants the trace (TAVsql_trace_wanted) sends statements instead.
TAVbatch TAVsql_exec_rows(const TAVbound_rows& rows);

// Whether the client runs bound rows (TAVsql_exec_rows) on the default schema.
bool TAVsql_rows_supported();

// Runs a query and gives all its rows as a matrix of cells, row after row,
// column_count cells a row. A cell is null for SQL NULL and for a column type
// the tools do not carry; otherwise it points to an owned copy of the value:
// character and decimal values as NUL-terminated text, integer and real as 4
// bytes, smallint as 2, double as 8, datetime as 24. Release every cell and
// the matrix with TAVfree (TAVsql_free_matrix does both), and the
// descriptions with TAVfree. columns and column_count may be null.
// Results: TAV_SUCCESS; TAV_QUERY_NO_ROWS (information) with row count 0 and
// neither matrix nor descriptions; TAV_SQL_FAILED, TAV_NO_MEMORY_LISTS or
// TAV_NO_MESSAGE_TEXT, each reported, with nothing handed out. A trace that
// cannot be written does not stop the query (TAVsql_trace turns it off).
std::uint32_t TAVsql_select(const char* statement, void*** matrix, TAVcolumn_desc** columns,
                            std::int32_t* column_count, std::int32_t* row_count,
                            std::uint32_t* status);

// Releases each cell of a matrix from TAVsql_select, then the matrix.
void TAVsql_free_matrix(void** matrix, std::int32_t row_count, std::int32_t column_count);

// Runs a query that must give one row of one integer column and stores the
// value. Information results: TAV_SINGLE_VALUE_NULL (first value NULL; *value
// left as it was), TAV_SINGLE_VALUE_NO_ROW, TAV_SINGLE_VALUE_MANY_ROWS (the
// first value is stored). Failure: TAV_SQL_FAILED, reported with the statement.
std::uint32_t TAVsql_select_int(const char* statement, std::int32_t* value, std::uint32_t* status);

// The text with every single quote doubled, for a value between single quotes.
std::string TAVsql_quote(const char* text);

// The type name shown for a column type without a name (the message text for
// unknown names). Without that text: TAV_NO_MESSAGE_TEXT is reported, the name
// stays empty and false is returned.
bool TAVsql_unknown_type_name(std::string& name);

// True when text can stand bare in a statement as a table name: letters,
// digits, underscores and characters beyond ASCII, and full stops between
// parts. Names read from files, the environment or the database are checked
// with it before they are written into a statement, so that no name can add
// to or change what the statement does.
bool TAVsql_is_name(const char* text);

// Takes the client's text of its last error and puts it on the pending
// messages (nothing when the client has no text).
void TAVsql_push_client_error();

// The client's SQL code of the last TAVsql_exec (0 or 100 when it worked).
int TAVsql_exec_code();

// Whether an SQL code says the schema's store itself is gone or failing (the
// database file cannot be read or written, the server connection is lost):
// no later statement of the run can work.
bool TAVsql_store_lost(int code);

// The client's text of its last error ("" when it has none), for a message
// that must say why a statement failed.
std::string TAVsql_client_error();

// Copies a name into a field of kTavNameSize bytes: at most 31 bytes, cut on
// a whole character, trailing white space removed; null gives the empty name.
void TAVsql_copy_name(char* field, const char* text);
