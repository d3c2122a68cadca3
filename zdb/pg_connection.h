// The parts of the PostgreSQL backend its files share: the connection and
// statement records, the value types, and the pipeline and savepoint
// machinery every statement's run goes through. Only zdb/pg_*.cpp of the
// client library include this header.
//
// pg_values.cpp    how result columns are described and their values read
// pg_pipeline.cpp  commands sent in one round trip, under the statement savepoint
// pg_batch.cpp     batches of inserts, updates and deletes
// pg_client.cpp    connecting, preparing, executing and fetching
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zdb/backend.h"
#include "zdb/pg_dialect.h"
#include "zdb/pq_api.h"

namespace zdb::pg {

// Statements no longer used that may wait for the next statement before one
// round trip of their own deallocates them.
constexpr std::size_t kDeallocateAtOnce = 256;


struct Connection final : SchemaConnection {
  ~Connection() override { pq().PQfinish(conn); }
  // A transaction in error is still open: it ends with the caller's rollback.
  bool in_transaction() const override {
    const PGTransactionStatusType ts = pq().PQtransactionStatus(conn);
    return ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR || ts == PQTRANS_ACTIVE;
  }
  int prepare(const std::string& sql, std::unique_ptr<PreparedStatement>& out, std::string& error) override;
  int exec_text(const std::string& sql, std::string& error) override;
  int exec_batch(const std::vector<std::string>& statements, std::vector<int>& codes, std::string& error) override;
  int exec_rows(int shape_count, const char* const* shapes, int row_count, const int* row_shapes, int value_count,
                const ZdbBoundValue* values, std::vector<int>& codes, std::string& error) override;
  void prepare_many(const std::vector<std::string>& sqls, std::vector<std::unique_ptr<PreparedStatement>>& out,
                    std::vector<int>& codes, std::vector<std::string>& errors) override;

  PGconn* conn = nullptr;
  std::string schema;
  long long last_changes = 0;
  unsigned long next_name = 0;
  bool savepoint = false;  // the statement savepoint of the open transaction exists
  // Server statements no longer used: they go with the next statement sent
  // inside a transaction instead of costing a round trip each.
  std::vector<std::string> to_deallocate;
  // The declared types of table columns (not null, comment), by table and
  // column number; a table is read whole the first time a result shows it.
  struct Declared {
    bool not_null = false;
    std::string comment;  // "zdb:char(12)" for a character column made by the client
  };
  std::map<Oid, std::map<int, Declared>> declared;
  int declared_reads = 0;       // queries for declared types so far
  bool schema_declared = false;  // every table of the schema was read once
};


// How a value of a column reads as text, as the embedded engine stores it.
enum class Affinity { Text, Integer, Real, Numeric, Boolean };


// A row of a query's result, its values read as the embedded engine gives them.
class Row final : public RowReader {
 public:
  int columns() const override { return pq().PQnfields(rows); }
  bool is_null(int i) const override { return pq().PQgetisnull(rows, row, i) != 0; }
  bool is_real(int i) const override {
    Affinity aff = affinity_of(i);
    return aff == Affinity::Real || aff == Affinity::Numeric;
  }
  double real(int i) const override;
  long long whole(int i) const override;
  std::string text(int i) const override;
  std::string stored_text(int i) const override { return pq().PQgetvalue(rows, row, i); }

  const PGresult* rows = nullptr;
  int row = 0;
  const std::vector<Affinity>* affinity = nullptr;

 private:
  Affinity affinity_of(int i) const {
    return static_cast<size_t>(i) < affinity->size() ? (*affinity)[static_cast<size_t>(i)] : Affinity::Text;
  }
};


struct Statement final : PreparedStatement {
  ~Statement() override;
  const std::vector<ResultColumn>& columns() override { return result_columns; }
  int parameters() const override { return parameter_count; }
  int execute(const std::vector<InputValue>& values, std::string& error) override;
  int fetch(const RowReader*& row, std::string& error) override;
  void close_cursor() override;

  Connection* c = nullptr;
  std::string name;  // of the prepared statement on the server
  bool prepared = false;  // the server holds the statement under its name
  PgStatementForm form;
  int parameter_count = 0;
  std::vector<ResultColumn> result_columns;
  std::vector<Affinity> affinity;
  PGresult* rows = nullptr;
  int next_row = 0;
  Row current;
};


struct ResultFree {
  void operator()(PGresult* r) const { pq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Sends one command (a PQsend... call); false when it cannot be sent.
using Command = std::function<bool(PGconn*)>;

// --- Values (pg_values.cpp) ---

// Reads the declared types of every column of the tables in one query; with
// whole_schema, those of every table and view of the connection's schema as
// well. A table the query does not answer for stays unknown.
void read_declared(Connection& c, const std::set<Oid>& tables, bool whole_schema);

// Adds the tables of a described result whose declared types are not known yet.
void add_unknown_tables(const Connection& c, const PGresult* d, std::set<Oid>& unknown);

// The statement's parameters and result columns from its description (the
// declared types of its tables read before).
void take_description(Connection& c, Statement& s, const PGresult* d);

// The text the server takes for an input value.
std::string parameter_text(const InputValue& v);

// --- Running commands (pg_pipeline.cpp) ---

// The SQL code for a failed result (or a lost connection), its text in error.
int failed(PGconn* conn, const PGresult* r, std::string& error);

// Whether a result is a failure (none at all included).
bool is_error(const PGresult* r);

// What follows a statement's run on the server: the change count, the
// write lock of "begin immediate", a commit that the server turned into a
// rollback. The statement's code; kNoRows for a change of no rows.
int after_run(Connection& c, const PgStatementForm& form, PGresult* r, std::string& error);

// The last result of the command sent before, up to its end.
Result last_result(PGconn* conn);

// Reads what is left of a pipeline up to its sync and leaves pipeline mode.
void end_pipeline(PGconn* conn);

// The deallocations waiting on the connection, as commands of a pipeline.
std::vector<Command> deallocations(const Connection& c);

// The commands sent ahead of a run under a savepoint inside the open
// transaction, in the same pipeline: the deallocations waiting on the
// connection, the release of the statement savepoint of the statement before
// (when it exists), then savepoint, the command that makes the run's own.
std::vector<Command> savepoint_prologue(const Connection& c, Command savepoint);

// Runs the commands in order and gives their results; the first that fails
// ends the run (its result is the last one given). With guard, inside an
// open transaction they run under a statement savepoint sent in the same
// round trip, and a failure rolls back to it: the transaction goes on as it
// was before the statement. The savepoint of the statement before is
// released in the same round trip.
std::vector<Result> run_commands(Connection& c, bool guard, const std::vector<Command>& commands);

// Whether a statement runs under the statement savepoint inside a transaction.
bool guarded(const PgStatementForm& form);

// Runs a statement of a text; "?" markers without values are NULL.
int run_one(Connection& c, const std::string& sql, std::string& error);

}  // namespace zdb::pg
