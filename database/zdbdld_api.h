// The database client interface: the records and the functions the tools call.
//
// The ZDB client library (i9zdb6) defines these functions; the tools reach them
// through the client loader's wrappers of the same names (zdbdld.h), which load
// the library on first use. Rows and parameters travel in SqlDescriptor records.
//
// SQL codes every caller relies on: 0 success; 100 no (more) rows from a fetch,
// or no row changed by an UPDATE/DELETE/INSERT (success for execute-immediate);
// the two "needs a password" codes after "default schema"; the loader's code when
// the library cannot be loaded. Every other nonzero code is an error whose text
// ZDBXint_report_error gives.
#pragma once

#include <cstdint>

inline constexpr int kZdbSqlSuccess = 0;
inline constexpr int kZdbSqlNoRows = 100;
// The schema's store cannot be read or written: a database file's I/O error,
// a full disk, a lost server connection.
inline constexpr int kZdbSqlIoError = -902;
inline constexpr int kZdbSqlPasswordMissing = static_cast<int>(0x8A94A142u);
inline constexpr int kZdbSqlPasswordWrong = static_cast<int>(0x8A949F02u);
inline constexpr int kZdbSqlNotSupported = -950;  // the client cannot do what was asked
inline constexpr int kZdbSqlNotLoaded = static_cast<int>(0x8A94B412u);  // -1969966062

// Type codes of the SQL-92 dynamic SQL descriptor.
inline constexpr int16_t kSqlChar = 1;
inline constexpr int16_t kSqlNumeric = 2;
inline constexpr int16_t kSqlDecimal = 3;   // delivered as text
inline constexpr int16_t kSqlInteger = 4;
inline constexpr int16_t kSqlSmallint = 5;
inline constexpr int16_t kSqlFloat = 6;
inline constexpr int16_t kSqlReal = 7;
inline constexpr int16_t kSqlDouble = 8;
inline constexpr int16_t kSqlDatetime = 9;  // 24 bytes, copied whole

inline constexpr int kSqlDatetimeLength = 24;
inline constexpr int kSqlNameTextSize = 34;

struct SqlName {
  int16_t length;                 // bytes of text in use
  char text[kSqlNameTextSize];    // NUL-terminated when shorter than the field
};

struct SqlVariable {
  void* data;          // value buffer; character values need length + 1 bytes
  int32_t* indicator;  // negative for NULL; may be null
  int16_t type;        // SQL-92 type code
  int16_t nullable;
  int16_t length;      // bytes
  int16_t scale;
  SqlName name;
};

struct SqlDescriptor {
  int16_t capacity;          // variables provided
  int16_t count;             // variables in use (set by describe)
  SqlVariable* variables;
};

// The fixed arguments of the calls below. What they select inside the client
// is the client's business; the tools pass exactly these.
inline constexpr int kZdbWait = 0;            // the "async" argument: the call completes before it returns
inline constexpr int kZdbPrepareMode = 1;     // prepare
inline constexpr int kZdbPrepareFlags = 0;    // prepare
inline constexpr int kZdbDescribeOutput = 1;  // describe: the result columns
inline constexpr int kZdbStatementMode = 7;   // execute, fetch, close, clear, execute-immediate
inline constexpr int kZdbExecuteFlags = 1;    // execute of a prepared statement
inline constexpr int kZdbImmediateFlags = 0;  // execute-immediate
inline constexpr int kZdbReserved = 0;        // arguments without a use

// Bytes of one name slot of ZDBXget_schema_names: the name, NUL-terminated.
inline constexpr int kZdbSchemaSlot = 32;

// Every function sets the SQL code that ZDBXget_sqlcode gives next and
// returns it too. Statement ids are 16-bit, -1 before first use; each call
// site owns its holder. The client owns every text it hands out.
extern "C" {

// Compiles sql (kZdbPrepareMode, kZdbPrepareFlags) and stores a new statement
// id in *stmt_id. The statement lives until ZDBXint_clear.
int ZDBXint_prepare(int16_t* stmt_id, const char* sql, int mode, int flags);

// Sets output->count to the number of result columns; when output->capacity
// is at least that, also fills type, length, nullable, scale and name of each
// variable (data and indicator are the caller's). mode: kZdbDescribeOutput.
int ZDBXint_describe(int16_t stmt_id, SqlDescriptor* output, int mode);

// Makes code the SQL code until the next call: 0 before an execute, 100 to
// prime a retry loop.
int ZDBXint_set_sqlcode(int code);

// Runs a prepared statement (kZdbWait, kZdbStatementMode, kZdbExecuteFlags,
// kZdbReserved), taking one value per variable of input (null: none). A query
// opens its result set for ZDBXint_fetch.
int ZDBXint_execute(int16_t* stmt_id, int async, SqlDescriptor* input, int mode, int flags,
                    int reserved);

// Stores the next row in output's variables: data (character values
// NUL-terminated in length + 1 bytes), a negative indicator for NULL. 100
// when no row is left. (kZdbWait, kZdbReserved, kZdbStatementMode.)
int ZDBXint_fetch(int16_t stmt_id, int async, SqlDescriptor* output, int reserved, int mode);

// Ends the result set; the statement stays prepared. (kZdbWait, kZdbStatementMode.)
int ZDBXint_close(int16_t stmt_id, int async, int mode);

// Releases the statement; *stmt_id is no longer valid. (kZdbWait, kZdbStatementMode.)
int ZDBXint_clear(int16_t* stmt_id, int async, int mode);

// Runs sql, a statement without rows, at once (kZdbWait, no input,
// kZdbStatementMode, kZdbImmediateFlags, kZdbReserved). 100 (no row changed)
// counts as success. Also takes "default schema name[.password]" and
// "close schema name".
int ZDBXint_execute_immediate(int16_t* stmt_id, int async, const char* sql, SqlDescriptor* input,
                              int mode, int flags, int reserved);

// Points *text at the text of the last error (lines separated by newlines),
// kept by the client until its next call. reserved: kZdbReserved.
int ZDBXint_report_error(int reserved, char** text);

// The SQL code of the last call.
int ZDBXget_sqlcode(void);

// An extension of this client, outside the function table (a client may lack
// it: the tools look it up by name and run the statements one by one without
// it). Runs `count` statements (single inserts, updates, deletes or table
// definitions, without markers) inside the default schema's open transaction as one unit, in as
// few round trips as the database allows: all take effect, or, when one
// fails, none does. codes[i] receives what execute-immediate would have
// returned for statement i, for the statements run; *done the number run
// (the last of them the failure); those after a failure are not run.
// Returns 0 when all ran, else the failure's code (its text as for any
// error); kZdbSqlNotSupported, with nothing run, when the statements cannot
// run as a batch here (no open transaction, another kind of statement).
int ZDBXexecute_batch(int count, const char* const* statements, int* codes, int* done);

// One value of a bound row (ZDBXexecute_rows).
inline constexpr int16_t kZdbValueNull = 0;
inline constexpr int16_t kZdbValueInteger = 1;  // integer
inline constexpr int16_t kZdbValueReal = 2;     // real
inline constexpr int16_t kZdbValueText = 3;     // text: length bytes at text
// real, stored as the number printf's "%f" writes for it (six decimals)
// would be stored when written in the statement
inline constexpr int16_t kZdbValueFixed = 4;
struct ZdbBoundValue {
  int16_t kind;
  int32_t length;
  int64_t integer;
  double real;
  const char* text;
};

// An extension of the client, looked up by name like ZDBXexecute_batch: runs
// row_count rows of statements with "?" markers inside the default schema's
// open transaction as one unit: all take effect, or, when one fails, none
// does. shapes[row_shapes[r]] is row r's statement (a single insert, update
// or delete); it takes as many values as it has markers, the next ones of
// values in order (value_count in all; a shape without markers is a whole
// statement). A value is stored as the same value written in the statement
// would be (an integer or real number, a quoted text, NULL). Each shape is
// compiled once and kept for later calls. codes[r] receives the code of each
// row run; *done the number run (the last of them the failure). Returns 0
// when all ran, else the failure's code (its text as for any error; a shape
// that cannot be compiled fails before any row runs);
// kZdbSqlNotSupported, with nothing run, when the rows cannot run so here
// (no open transaction, a server schema). With row_count 0 it only tells
// whether such rows can run: 0 or kZdbSqlNotSupported.
int ZDBXexecute_rows(int shape_count, const char* const* shapes, int row_count, const int* row_shapes,
                     int value_count, const ZdbBoundValue* values, int* codes, int* done);

// An extension of the client, looked up by name like ZDBXexecute_batch:
// prepares count statements of the default schema at once, each into a
// statement id of its own (ids[i], -1 when it failed), in as few round trips
// as the schema's engine allows (two on a server, outside a transaction,
// for any count). codes[i] receives what ZDBXint_prepare would have returned
// for statement i. Returns 0 when all were prepared, else the first failure's
// code (its text as for any error); kZdbSqlNotSupported, with nothing
// prepared, from a client without it or for statements that are not SQL.
int ZDBXprepare_batch(int count, const char* const* statements, int16_t* ids, int* codes);

// Without a buffer: sets *count to the number of schemas. With one of
// *count * kZdbSchemaSlot bytes: writes one name per slot and sets *count to
// the names written.
int ZDBXget_schema_names(char* buffer, int* count);
}
