// The seam between the client's session (statement ids, schemas, SQL codes
// and error texts, in client.cpp) and the engines that run the statements.
// Each schema picks its backend when it is opened, by where its database is:
// an SQLite file (sqlite_client.cpp) or a PostgreSQL database
// (pg_client.cpp, or pg_absent.cpp in a build without libpq). The session
// converts descriptors (descriptor.h) and never sees an engine's handles; a
// backend never sees statement ids or descriptors.
//
// Every function returns an SQL code (sqlcodes.h); on failure error holds
// the text without the "ZDB: " prefix.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/zdbdld_api.h"
#include "zdb/descriptor.h"
#include "zdb/schema_registry.h"
#include "zdb/sqlcodes.h"

namespace zdb {

inline constexpr int16_t kUnknownTextLength = 254;  // character length given to values of no declared type

// A result column as describe gives it: SQL-92 type code, length and scale.
struct ResultColumn {
  std::string name;
  int16_t type = kSqlChar;
  int16_t length = kUnknownTextLength;
  int16_t scale = 0;
  int16_t nullable = 1;
};

// A statement prepared on a schema's connection; it goes before the connection does.
class PreparedStatement {
 public:
  virtual ~PreparedStatement() = default;
  // The result columns (none for a statement without rows). May read the
  // first row to learn the type of a column of no declared type; execute
  // starts the query afresh.
  virtual const std::vector<ResultColumn>& columns() = 0;
  // The "?" markers the statement takes values for.
  virtual int parameters() const = 0;
  // Runs the statement with one value per marker, its cursor closed before.
  // A query keeps its rows for fetch. kOk; kNoRows for an insert, update or
  // delete that changed nothing; else the error.
  virtual int execute(const std::vector<InputValue>& values, std::string& error) = 0;
  // The next row: kOk with row set (valid until the next call on the
  // statement), kNoRows past the last one, kStatementState when the
  // statement was not executed, else the error.
  virtual int fetch(const RowReader*& row, std::string& error) = 0;
  // Ends the rows of the last execute; the statement stays prepared.
  virtual void close_cursor() = 0;
};

// An open schema: one connection to its database.
class SchemaConnection {
 public:
  virtual ~SchemaConnection() = default;
  // Whether a transaction is open on the connection, as the engine sees it
  // now: false once the engine has ended one on its own (an embedded engine
  // rolls back by itself on a full disk, some I/O errors and out-of-memory;
  // a server's connection is lost). The session compares it with the
  // transaction the caller opened.
  virtual bool in_transaction() const = 0;
  // Prepares the first statement of sql; kSyntaxError for an empty one.
  virtual int prepare(const std::string& sql, std::unique_ptr<PreparedStatement>& out, std::string& error) = 0;
  // Runs each statement of a text in turn, stopping at the first failure;
  // kNoRows when the last one was an insert, update or delete that changed nothing.
  virtual int exec_text(const std::string& sql, std::string& error) = 0;
  // Prepares each statement as prepare does, in as few round trips as the
  // engine allows: out[i], codes[i] and (for a failure) errors[i] are what
  // prepare gives statement i. One by one unless the engine does better.
  virtual void prepare_many(const std::vector<std::string>& sqls, std::vector<std::unique_ptr<PreparedStatement>>& out,
                            std::vector<int>& codes, std::vector<std::string>& errors) {
    out.clear();
    out.resize(sqls.size());
    codes.assign(sqls.size(), 0);
    errors.assign(sqls.size(), std::string());
    for (std::size_t i = 0; i < sqls.size(); ++i) codes[i] = prepare(sqls[i], out[i], errors[i]);
  }
  // Runs statements (one each, inserts, updates or deletes without markers)
  // inside the open transaction as one unit, in as few round trips as the
  // engine allows: all of them take effect, or, when one fails, none does.
  // codes gets the code exec_text would have given each statement run, in
  // order; the last is the failure, and the statements after it are not run.
  // kOk when all ran; else the failure's code with error. kNotSupported (and
  // no statement run) when the engine cannot run them so (no open
  // transaction, another kind of statement): the caller runs them one by one.
  virtual int exec_batch(const std::vector<std::string>& statements, std::vector<int>& codes, std::string& error) {
    (void)statements;
    codes.clear();
    error = "this engine runs no batches";
    return kNotSupported;
  }
  // Runs rows of statements with markers as exec_batch runs statements:
  // row r is shapes[row_shapes[r]] with its markers' values taken in order
  // from values (value_count in all, checked against the markers). Each
  // shape is compiled once and kept. codes gets each row's code. kOk when
  // all ran; a shape that cannot be compiled fails with nothing run;
  // kNotSupported (nothing run) from an engine without bound rows or
  // outside a transaction. With no rows: kOk when the engine runs them.
  virtual int exec_rows(int shape_count, const char* const* shapes, int row_count, const int* row_shapes,
                        int value_count, const ZdbBoundValue* values, std::vector<int>& codes, std::string& error) {
    (void)shape_count, (void)shapes, (void)row_count, (void)row_shapes, (void)value_count, (void)values;
    codes.clear();
    error = "this engine runs no bound rows";
    return kNotSupported;
  }
};

// A backend: how a schema's connection is opened. location is the schema's
// database: its SQLite file, or the URI of its server database.
struct Backend {
  // Opens the schema, with its password when one was given (null: none). The
  // password codes (kPasswordMissing, kPasswordWrong) when it is needed or
  // refused; kNotSupported when this client cannot reach such a database.
  int (*open)(const SchemaEntry& entry, const std::string& location, const std::string* password,
              std::unique_ptr<SchemaConnection>& out, std::string& error);
  // Checks a password given again for a schema already open; kOk when it is right.
  int (*check_password)(const SchemaEntry& entry, const std::string& location, const std::string& password,
                        std::string& error);
};

extern const Backend kSqliteBackend;
extern const Backend kPostgresqlBackend;

// The backend of a schema, by its database field.
inline const Backend& backend_for(const SchemaEntry& entry) {
  return is_server_location(entry.db_file) ? kPostgresqlBackend : kSqliteBackend;
}

}  // namespace zdb
