// Commands sent to the server in one round trip (libpq's pipeline mode),
// under the statement savepoint inside a transaction so that a failed
// statement leaves the transaction as it was before it, as on the embedded
// engine; and what follows a statement's run.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "zdb/pg_connection.h"
#include "zdb/pg_server.h"
#include "zdb/sqlcodes.h"

namespace zdb::pg {
namespace {

// The first key of the advisory lock that "begin immediate" takes: one writer per schema.
constexpr int kWriteLockClass = 0x5a4442;


int code_for(PGconn* conn, const PGresult* r) {
  const char* state = r != nullptr ? pq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (state == nullptr) return pq().PQstatus(conn) == CONNECTION_BAD ? kIoError : kSqlError;
  std::string s = state;
  std::string cls = s.substr(0, 2);
  if (s == "42P01") return kNoSuchTable;
  if (s == "42703") return kNoSuchColumn;
  if (s == "42P07" || s == "42P06" || s == "42710" || s == "42723") return kObjectExists;
  if (s == "42601") return kSyntaxError;
  if (cls == "23") return kConstraint;
  if (s == "40001" || s == "40P01" || s == "55P03") return kBusy;
  if (s == "25006" || s == "42501") return kReadOnly;
  if (s == "22003") return kOverflow;
  if (cls == "08" || cls == "53" || cls == "57" || cls == "58") return kIoError;
  return kSqlError;
}

// A command that runs a statement prepared when the schema was opened, so
// each costs the server little.
Command prepared_command(const char* name) {
  return [name](PGconn* conn) { return pq().PQsendQueryPrepared(conn, name, 0, nullptr, nullptr, nullptr, 0) == 1; };
}

}  // namespace


int failed(PGconn* conn, const PGresult* r, std::string& error) {
  error = pg_error_text(conn, r);
  return code_for(conn, r);
}


// What follows a statement's run on the server: the change count, the
// write lock of "begin immediate", a commit that the server turned into a rollback.
int after_run(Connection& c, const PgStatementForm& form, PGresult* r, std::string& error) {
  ExecStatusType st = pq().PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return failed(c.conn, r, error);
  if (form.verb == PgVerb::Dml) {
    c.last_changes = std::atoll(pq().PQcmdTuples(r));
    return c.last_changes == 0 ? kNoRows : kOk;
  }
  if (form.verb == PgVerb::Commit && std::strcmp(pq().PQcmdStatus(r), "ROLLBACK") == 0) {
    error = "the transaction was rolled back because a statement in it failed; nothing of it is committed";
    return kSqlError;
  }
  for (const std::string& sql : form.after) {
    Result more(pq().PQexec(c.conn, sql.c_str()));
    if (pq().PQresultStatus(more.get()) != PGRES_COMMAND_OK) return failed(c.conn, more.get(), error);
  }
  if (form.verb == PgVerb::BeginImmediate) {
    std::string key = c.schema;
    const char* values[1] = {key.c_str()};
    std::string sql = "select pg_catalog.pg_advisory_xact_lock(" + std::to_string(kWriteLockClass) +
                      ", pg_catalog.hashtext($1))";
    Result lock(pq().PQexecParams(c.conn, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0));
    if (pq().PQresultStatus(lock.get()) != PGRES_TUPLES_OK) {
      int code = failed(c.conn, lock.get(), error);
      Result undo(pq().PQexec(c.conn, "rollback"));
      return code;
    }
  }
  return kOk;
}

bool is_error(const PGresult* r) {
  ExecStatusType st = pq().PQresultStatus(r);
  return r == nullptr || st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_PIPELINE_ABORTED ||
         st == PGRES_NONFATAL_ERROR;
}


// The last result of the command sent before, up to its end.
Result last_result(PGconn* conn) {
  Result last;
  while (PGresult* r = pq().PQgetResult(conn)) last.reset(r);
  return last;
}

// Reads what is left of a pipeline up to its sync (a broken connection gives
// nothing more) and leaves pipeline mode.
void end_pipeline(PGconn* conn) {
  for (size_t tries = 0; tries < 4; ++tries) {
    Result r(pq().PQgetResult(conn));
    if (pq().PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
  }
  pq().PQexitPipelineMode(conn);
}

// The deallocations waiting on the connection, as commands of a pipeline.
std::vector<Command> deallocations(const Connection& c) {
  std::vector<Command> commands;
  for (const std::string& name : c.to_deallocate) {
    std::string sql = "deallocate " + name;
    commands.push_back([sql](PGconn* conn) {
      return pq().PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    });
  }
  return commands;
}

std::vector<Command> savepoint_prologue(const Connection& c, Command savepoint) {
  std::vector<Command> queue = deallocations(c);
  if (c.savepoint) queue.push_back(prepared_command("zdb_release"));
  queue.push_back(std::move(savepoint));
  return queue;
}


// Runs the commands in order and gives their results; the first that fails
// ends the run (its result is the last one given). Inside an open
// transaction they run under a statement savepoint, sent in the same round
// trip, and a failure rolls back to it: a failed statement leaves the
// transaction as it was before the statement, and the transaction goes on,
// as on the embedded engine. The savepoint of the statement before is
// released in the same round trip.
std::vector<Result> run_commands(Connection& c, bool guard, const std::vector<Command>& commands) {
  std::vector<Result> results;
  PGTransactionStatusType ts = pq().PQtransactionStatus(c.conn);
  if (ts != PQTRANS_INTRANS) c.savepoint = false;
  // Under the statement savepoint inside a transaction; outside one the
  // commands (a prepare and its description, say) still go in one round trip.
  const bool under_savepoint = guard && ts == PQTRANS_INTRANS;
  if ((!under_savepoint && ts != PQTRANS_IDLE) || pq().PQenterPipelineMode(c.conn) != 1) {
    for (const Command& send : commands) {
      if (!send(c.conn)) {
        results.emplace_back(nullptr);
        break;
      }
      results.push_back(last_result(c.conn));
      if (is_error(results.back().get())) break;
    }
    return results;
  }
  const size_t waiting = c.to_deallocate.size();
  std::vector<Command> queue =
      under_savepoint ? savepoint_prologue(c, prepared_command("zdb_savepoint")) : deallocations(c);
  const size_t own = queue.size();
  queue.insert(queue.end(), commands.begin(), commands.end());
  size_t sent = 0;
  while (sent < queue.size() && queue[sent](c.conn)) ++sent;
  pq().PQpipelineSync(c.conn);
  if (sent >= waiting) c.to_deallocate.clear();
  Result guard_failure;
  bool savepoint_made = false;
  bool stopped = false;
  for (size_t i = 0; i < sent; ++i) {
    Result r = last_result(c.conn);  // every command's results are read, up to the sync
    if (stopped) continue;
    if (i < own) {
      if (under_savepoint && i == own - 1) savepoint_made = !is_error(r.get());
      if (is_error(r.get()) && !guard_failure) guard_failure = std::move(r);
      continue;
    }
    bool failed = is_error(r.get());
    // A command skipped after an earlier failure reports that failure.
    if (pq().PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED && guard_failure) r = std::move(guard_failure);
    results.push_back(std::move(r));
    stopped = failed;
  }
  end_pipeline(c.conn);
  if (results.empty()) results.emplace_back(guard_failure ? guard_failure.release() : nullptr);
  c.savepoint = savepoint_made;
  if (savepoint_made && is_error(results.back().get()))
    Result undo(pq().PQexec(c.conn, "rollback to savepoint zdb_statement"));
  return results;
}

// Whether a statement runs under the statement savepoint inside a transaction:
// all but those that begin or end transactions or handle savepoints.
bool guarded(const PgStatementForm& form) {
  return form.verb != PgVerb::Begin && form.verb != PgVerb::BeginImmediate && form.verb != PgVerb::Commit &&
         form.verb != PgVerb::TransactionControl;
}

// Runs a statement text without markers as one simple query, with the
// statements that follow it (form.after), under the statement savepoint
// inside a transaction (the same rules as run_commands, with the commands of
// savepoint_prologue written into the same query text, as a simple query
// cannot run prepared statements): the statement and its followers stand or
// fall together.
Result run_text(Connection& c, const PgStatementForm& form) {
  PGTransactionStatusType ts = pq().PQtransactionStatus(c.conn);
  if (ts != PQTRANS_INTRANS) c.savepoint = false;
  if (ts != PQTRANS_INTRANS || !guarded(form)) {
    std::string text = form.sql;
    for (const std::string& more : form.after) text += "; " + more;
    return Result(pq().PQexec(c.conn, text.c_str()));
  }
  std::string text;
  for (const std::string& name : c.to_deallocate) text += "deallocate " + name + "; ";
  text += c.savepoint ? "release savepoint zdb_statement; " : "";
  const size_t own = c.to_deallocate.size() + (c.savepoint ? 2 : 1);
  text += "savepoint zdb_statement; " + form.sql;
  for (const std::string& more : form.after) text += "; " + more;
  if (pq().PQsendQuery(c.conn, text.c_str()) != 1) return Result();
  c.to_deallocate.clear();
  std::vector<Result> results;  // one for each statement run; the first failure ends the text
  while (PGresult* r = pq().PQgetResult(c.conn)) results.emplace_back(r);
  c.savepoint = results.size() >= own && !is_error(results[own - 1].get());
  if (results.empty()) return Result();
  Result last = std::move(results.back());
  if (c.savepoint && is_error(last.get())) Result undo(pq().PQexec(c.conn, "rollback to savepoint zdb_statement"));
  return last;
}

// Runs a statement of a text; "?" markers without values are NULL.
int run_one(Connection& c, const std::string& sql, std::string& error) {
  PgStatementForm form = pg_translate(sql);
  if (form.verb == PgVerb::Changes) return kOk;
  if (form.parameters == 0) {
    Result r = run_text(c, form);
    form.after.clear();  // run with it
    return after_run(c, form, r.get(), error);
  }
  std::vector<const char*> values(static_cast<size_t>(form.parameters), nullptr);
  std::vector<Result> r = run_commands(c, guarded(form), {[&](PGconn* conn) {
                                         return pq().PQsendQueryParams(conn, form.sql.c_str(), form.parameters, nullptr,
                                                                  values.data(), nullptr, nullptr, 0) == 1;
                                       }});
  return after_run(c, form, r.back().get(), error);
}

}  // namespace zdb::pg
