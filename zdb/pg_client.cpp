// The PostgreSQL backend: a server schema's statements prepared on the
// server in the form pg_dialect gives them, described and fetched with the
// same SQL-92 types, lengths, names and value texts as on an embedded schema.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <utility>

#include "zdb/backend.h"
#include "zdb/pg_dialect.h"
#include "zdb/pg_server.h"
#include "zdb/pq_api.h"
#include "zdb/sqlcodes.h"

namespace zdb::pg {
namespace {

// Type identifiers of the server's built-in types.
constexpr Oid kBool = 16, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
              kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
              kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700;
// The first key of the advisory lock that "begin immediate" takes: one writer per schema.
constexpr int kWriteLockClass = 0x5a4442;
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

int failed(PGconn* conn, const PGresult* r, std::string& error) {
  error = pg_error_text(conn, r);
  return code_for(conn, r);
}

bool is_integer_type(Oid t) { return t == kInt2 || t == kInt4 || t == kInt8; }
bool is_float_type(Oid t) { return t == kFloat4 || t == kFloat8; }

// Reads the declared types of every column of the tables in one query (a
// table read before is read again: a column may have been added); with
// whole_schema, those of every table and view of the connection's schema as
// well, so that a session describing one table after another (a translator
// reading a project's attribute tables) asks once, not once per table.
// A table the query does not answer for stays unknown (its columns read as
// nullable and undeclared) and is asked for again next time.
void read_declared(Connection& c, const std::set<Oid>& tables, bool whole_schema) {
  std::string list = "{";
  for (Oid t : tables) {
    if (list.size() > 1) list += ',';
    list += std::to_string(t);
  }
  list += "}";
  const char* values[2] = {list.c_str(), whole_schema ? c.schema.c_str() : nullptr};
  Result r(pq().PQexecParams(
      c.conn,
      "select a.attrelid, a.attnum, a.attnotnull, d.description from pg_catalog.pg_attribute a"
      " join pg_catalog.pg_class k on k.oid = a.attrelid"
      " left join pg_catalog.pg_description d on d.objoid = a.attrelid and d.objsubid = a.attnum"
      " and d.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass"
      " where a.attnum > 0 and (a.attrelid = any($1::oid[]) or (k.relkind in ('r', 'p', 'v', 'm', 'f') and"
      " k.relnamespace = (select n.oid from pg_catalog.pg_namespace n where n.nspname = $2)))",
      2, nullptr, values, nullptr, nullptr, 0));
  if (pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return;
  std::map<Oid, std::map<int, Connection::Declared>> read;
  for (int i = 0; i < pq().PQntuples(r.get()); ++i) {
    Oid table = static_cast<Oid>(std::strtoul(pq().PQgetvalue(r.get(), i, 0), nullptr, 10));
    int column = std::atoi(pq().PQgetvalue(r.get(), i, 1));
    Connection::Declared& d = read[table][column];
    d.not_null = pq().PQgetvalue(r.get(), i, 2)[0] == 't';
    d.comment = pq().PQgetvalue(r.get(), i, 3);
  }
  for (auto& [table, columns] : read) c.declared[table] = std::move(columns);
  if (whole_schema) c.schema_declared = true;
}

Connection::Declared column_declared(Connection& c, Oid table, int column) {
  auto t = c.declared.find(table);
  if (t == c.declared.end()) return {};
  auto it = t->second.find(column);
  return it != t->second.end() ? it->second : Connection::Declared{};
}

// The length of a character column from its declared type in the comment;
// false when the comment holds none.
bool declared_character_length(const std::string& comment, int16_t& length) {
  if (comment.rfind("zdb:", 0) != 0) return false;
  std::string type = comment.substr(4);
  size_t paren = type.find('(');
  if (paren != std::string::npos) {
    long n = std::strtol(type.c_str() + paren + 1, nullptr, 10);
    length = static_cast<int16_t>(std::clamp(n, 1L, 32766L));
  } else {
    length = type == "char" ? 1 : kUnknownTextLength;
  }
  return true;
}

// The type of a result column: a table column by its declared type, an
// expression by the kind of its values (as the embedded engine does).
void describe_column(Connection& c, const PGresult* d, int i, ResultColumn& col, Affinity& aff) {
  Oid type = pq().PQftype(d, i);
  int mod = pq().PQfmod(d, i);
  Oid table = pq().PQftable(d, i);
  int table_column = pq().PQftablecol(d, i);
  bool of_table = table != InvalidOid && table_column > 0;
  aff = is_integer_type(type) ? Affinity::Integer
        : is_float_type(type) ? Affinity::Real
        : type == kNumeric    ? (of_table ? Affinity::Numeric : Affinity::Real)
        : type == kBool       ? Affinity::Boolean
                              : Affinity::Text;
  if (!of_table) {
    if (aff == Affinity::Integer || aff == Affinity::Boolean) {
      col.type = kSqlInteger;
      col.length = 4;
    } else if (aff == Affinity::Real) {
      col.type = kSqlDouble;
      col.length = 8;
    }
    return;
  }
  Connection::Declared declared = column_declared(c, table, table_column);
  col.nullable = declared.not_null ? 0 : 1;
  if (type == kText && declared_character_length(declared.comment, col.length)) return;
  switch (type) {
    case kVarchar:
    case kBpchar:
      col.length = static_cast<int16_t>(mod >= 5 ? std::min(mod - 4, 32766) : type == kBpchar ? 1 : kUnknownTextLength);
      break;
    case kInt2:
      col.type = kSqlSmallint;
      col.length = 2;
      break;
    case kInt4:
    case kInt8:
    case kBool:
      col.type = kSqlInteger;
      col.length = 4;
      break;
    case kFloat4:
      col.type = kSqlReal;
      col.length = 4;
      break;
    case kFloat8:
      col.type = kSqlDouble;
      col.length = 8;
      break;
    case kNumeric: {
      int precision = mod >= 4 ? ((mod - 4) >> 16) & 0xffff : 15;
      int scale = mod >= 4 ? (mod - 4) & 0xffff : 0;
      col.type = kSqlDecimal;
      col.length = static_cast<int16_t>(std::clamp(precision + 3, 1, 32766));
      col.scale = static_cast<int16_t>(std::clamp(scale, 0, 32766));
      break;
    }
    case kTimestamp:
    case kTimestampTz:
    case kDate:
    case kTime:
      col.type = kSqlDatetime;
      col.length = kSqlDatetimeLength;
      break;
    default:
      break;  // text and the rest: character values of no declared length
  }
}

// A real number as the embedded engine writes it: 15 significant digits,
// always with a decimal point or an exponent ("2.0", "1.0e+20").
std::string real_text(double d) {
  if (std::isinf(d)) return d > 0 ? "Inf" : "-Inf";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", d);
  std::string s = buffer;
  size_t e = s.find('e');
  if (s.find('.') == std::string::npos) s.insert(e == std::string::npos ? s.size() : e, ".0");
  return s;
}

double leading_real(const char* text) {
  char* end = nullptr;
  double d = std::strtod(text, &end);
  return end == text ? 0.0 : d;
}

// A value's text as the embedded engine gives it for its column.
std::string value_text(const char* text, Affinity aff) {
  switch (aff) {
    case Affinity::Boolean:
      return text[0] == 't' ? "1" : "0";
    case Affinity::Real:
      return real_text(leading_real(text));
    case Affinity::Numeric: {
      double d = leading_real(text);
      if (d == std::floor(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<long long>(d));
      return real_text(d);
    }
    default:
      return text;
  }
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

// Sends one command (a PQsend... call); false when it cannot be sent.
using Command = std::function<bool(PGconn*)>;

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
  // Prepared when the schema was opened, so each costs the server little.
  auto prepared = [](const char* name) -> Command {
    return [name](PGconn* conn) { return pq().PQsendQueryPrepared(conn, name, 0, nullptr, nullptr, nullptr, 0) == 1; };
  };
  std::vector<Command> queue = deallocations(c);
  const size_t waiting = queue.size();
  if (under_savepoint && c.savepoint) queue.push_back(prepared("zdb_release"));
  if (under_savepoint) queue.push_back(prepared("zdb_savepoint"));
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
// inside a transaction (the same rules as run_commands, with the savepoint
// commands in the same query text): the statement and its followers stand or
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

// Connects to the database of uri, checks that the schema exists and makes
// it the search path.
int connect_schema(const std::string& uri, const std::string& schema, const std::string* password,
                   std::unique_ptr<Connection>& out, std::string& error) {
  out.reset();
  PGconn* conn = nullptr;
  int code = pg_connect(uri, password, conn, error);
  if (code != kOk) return code;
  bool exists = false;
  if (!pg_schema_exists(conn, schema, exists, error)) {
    pq().PQfinish(conn);
    return kIoError;
  }
  if (!exists) {
    pq().PQfinish(conn);
    error = "the database of " + uri + " holds no schema " + schema;
    return kNoSuchSchema;
  }
  char* ident = pq().PQescapeIdentifier(conn, schema.data(), schema.size());
  std::string setup = std::string("set search_path to ") + (ident != nullptr ? ident : "") +
                      "; set datestyle to 'ISO, YMD'; set lock_timeout to '60s'"
                      // select distinct sorts instead of hashing, so its rows come in the
                      // order of their values every time, as the embedded engine gives them
                      "; set enable_hashagg to off";
  pq().PQfreemem(ident);
  Result r(pq().PQexec(conn, setup.c_str()));
  if (pq().PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    code = failed(conn, r.get(), error);
    pq().PQfinish(conn);
    return code;
  }
  for (const auto& [name, sql] : {std::pair{"zdb_savepoint", "savepoint zdb_statement"},
                                  std::pair{"zdb_release", "release savepoint zdb_statement"}}) {
    Result p(pq().PQprepare(conn, name, sql, 0, nullptr));
    if (pq().PQresultStatus(p.get()) != PGRES_COMMAND_OK) {
      code = failed(conn, p.get(), error);
      pq().PQfinish(conn);
      return code;
    }
  }
  out = std::make_unique<Connection>();
  out->conn = conn;
  out->schema = schema;
  return kOk;
}

double Row::real(int i) const {
  const char* text = pq().PQgetvalue(rows, row, i);
  return affinity_of(i) == Affinity::Boolean ? (text[0] == 't' ? 1.0 : 0.0) : leading_real(text);
}

long long Row::whole(int i) const {
  const char* text = pq().PQgetvalue(rows, row, i);
  if (affinity_of(i) == Affinity::Boolean) return text[0] == 't' ? 1 : 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  return end == text ? 0 : v;
}

std::string Row::text(int i) const { return value_text(pq().PQgetvalue(rows, row, i), affinity_of(i)); }

// Adds the tables of a described result whose declared types are not known yet.
void add_unknown_tables(const Connection& c, const PGresult* d, std::set<Oid>& unknown) {
  for (int i = 0; i < pq().PQnfields(d); ++i) {
    Oid table = pq().PQftable(d, i);
    int column = pq().PQftablecol(d, i);
    auto known = c.declared.find(table);
    if (table != InvalidOid && column > 0 && (known == c.declared.end() || known->second.count(column) == 0))
      unknown.insert(table);
  }
}

// The statement's parameters and result columns from its description (the
// declared types of its tables read before).
void take_description(Connection& c, Statement& s, const PGresult* d) {
  s.parameter_count = s.form.verb == PgVerb::Changes ? 0 : pq().PQnparams(d);
  int n = pq().PQnfields(d);
  bool named = static_cast<int>(s.form.names.size()) == n;
  for (int i = 0; i < n; ++i) {
    ResultColumn col;
    Affinity aff = Affinity::Text;
    describe_column(c, d, i, col, aff);
    col.name = named && !s.form.names[static_cast<size_t>(i)].empty() ? s.form.names[static_cast<size_t>(i)]
                                                                      : pq().PQfname(d, i);
    s.result_columns.push_back(col);
    s.affinity.push_back(aff);
  }
}

int Connection::prepare(const std::string& sql, std::unique_ptr<PreparedStatement>& out, std::string& error) {
  out.reset();
  auto s = std::make_unique<Statement>();
  s->c = this;
  s->form = pg_translate(sql);
  if (split_sql_statements(sql).empty()) {
    error = "the statement is empty";
    return kSyntaxError;
  }
  s->name = "zdb_" + std::to_string(++next_name);
  std::vector<Result> r = run_commands(
      *this, true,
      {[&](PGconn* conn) { return pq().PQsendPrepare(conn, s->name.c_str(), s->form.sql.c_str(), 0, nullptr) == 1; },
       [&](PGconn* conn) { return pq().PQsendDescribePrepared(conn, s->name.c_str()) == 1; }});
  if (pq().PQresultStatus(r[0].get()) != PGRES_COMMAND_OK) return failed(conn, r[0].get(), error);
  s->prepared = true;
  if (r.size() < 2 || pq().PQresultStatus(r[1].get()) != PGRES_COMMAND_OK) return failed(conn, r.back().get(), error);
  std::set<Oid> unknown;
  add_unknown_tables(*this, r[1].get(), unknown);
  if (!unknown.empty()) {
    read_declared(*this, unknown, declared_reads > 0 && !schema_declared);
    ++declared_reads;
  }
  take_description(*this, *s, r[1].get());
  out = std::move(s);
  return kOk;
}

// Outside a transaction the statements go in one pipeline, each prepared
// and described, then the declared types of all their tables are read in one
// query: two round trips for any number of statements. A statement that
// fails ends the pipeline; it and those after it are prepared one by one, so
// each gets its own code and text. Inside a transaction (where each
// statement has its savepoint) they are prepared one by one.
void Connection::prepare_many(const std::vector<std::string>& sqls, std::vector<std::unique_ptr<PreparedStatement>>& out,
                              std::vector<int>& codes, std::vector<std::string>& errors) {
  out.clear();
  out.resize(sqls.size());
  codes.assign(sqls.size(), kOk);
  errors.assign(sqls.size(), std::string());
  std::size_t first_left = 0;  // statements from here on are prepared one by one
  if (pq().PQtransactionStatus(conn) == PQTRANS_IDLE && pq().PQenterPipelineMode(conn) == 1) {
    std::vector<std::unique_ptr<Statement>> made;
    std::vector<Command> queue = deallocations(*this);
    const std::size_t own = queue.size();
    for (const std::string& sql : sqls) {
      auto st = std::make_unique<Statement>();
      st->c = this;
      st->form = pg_translate(sql);
      st->name = "zdb_" + std::to_string(++next_name);
      const Statement* p = st.get();
      if (split_sql_statements(sql).empty()) break;  // the empty statement's code comes one by one
      queue.push_back([p](PGconn* c) {
        return pq().PQsendPrepare(c, p->name.c_str(), p->form.sql.c_str(), 0, nullptr) == 1;
      });
      queue.push_back([p](PGconn* c) { return pq().PQsendDescribePrepared(c, p->name.c_str()) == 1; });
      made.push_back(std::move(st));
    }
    std::size_t sent = 0;
    while (sent < queue.size() && queue[sent](conn)) ++sent;
    pq().PQpipelineSync(conn);
    if (sent >= own) to_deallocate.clear();
    std::vector<Result> results;
    for (std::size_t i = 0; i < sent; ++i) results.push_back(last_result(conn));
    end_pipeline(conn);
    std::set<Oid> unknown;
    std::size_t described = 0;  // statements prepared and described, from the first on
    for (std::size_t k = 0; k < made.size(); ++k) {
      const std::size_t at = own + 2 * k;
      if (at + 1 >= results.size()) break;
      if (pq().PQresultStatus(results[at].get()) != PGRES_COMMAND_OK) break;
      made[k]->prepared = true;
      if (pq().PQresultStatus(results[at + 1].get()) != PGRES_COMMAND_OK) break;
      add_unknown_tables(*this, results[at + 1].get(), unknown);
      ++described;
    }
    if (!unknown.empty()) {
      read_declared(*this, unknown, declared_reads > 0 && !schema_declared);
      ++declared_reads;
    }
    for (std::size_t k = 0; k < described; ++k) {
      take_description(*this, *made[k], results[own + 2 * k + 1].get());
      out[k] = std::move(made[k]);
    }
    first_left = described;
  }
  for (std::size_t k = first_left; k < sqls.size(); ++k) codes[k] = prepare(sqls[k], out[k], errors[k]);
}

int Connection::exec_text(const std::string& sql, std::string& error) {
  int result = kOk;
  for (const std::string& one : split_sql_statements(sql)) {
    result = run_one(*this, one, error);
    if (result != kOk && result != kNoRows) return result;
  }
  return result;
}

// Sends the statements in one round trip: libpq's pipeline mode sends the
// statement savepoint's release, a savepoint of the batch, every statement
// and the batch savepoint's release, then one sync. The server skips
// everything after a failure up to the sync; then a second round trip rolls
// back to the batch savepoint, so nothing of the batch remains. rows[i] is
// the count of rows statement i must change (0: any); codes gets one code per
// statement run.
int send_batch(Connection& c, const std::vector<PgStatementForm>& forms, const std::vector<long long>& rows,
               std::vector<int>& codes, std::string& error) {
  codes.clear();
  PGconn* conn = c.conn;
  if (pq().PQenterPipelineMode(conn) != 1) {
    error = "the connection cannot send a batch";
    return kNotSupported;
  }
  auto send_text = [conn](const char* sql) {
    return pq().PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  };
  std::size_t own = 0;  // commands before the statements
  bool sent = true;
  for (const Command& send : deallocations(c)) {
    sent = sent && send(conn);
    ++own;
  }
  if (sent) c.to_deallocate.clear();
  if (c.savepoint) {
    sent = sent && pq().PQsendQueryPrepared(conn, "zdb_release", 0, nullptr, nullptr, nullptr, 0) == 1;
    ++own;
  }
  sent = sent && send_text("savepoint zdb_batch");
  ++own;
  std::size_t statements_sent = 0;
  while (sent && statements_sent < forms.size() && send_text(forms[statements_sent].sql.c_str())) ++statements_sent;
  sent = sent && statements_sent == forms.size() && send_text("release savepoint zdb_batch");
  pq().PQpipelineSync(conn);
  c.savepoint = false;  // released by the batch (or the transaction failed with it)

  int result = kOk;
  bool stopped = false;
  std::string first_error;
  const std::size_t expected = own + statements_sent + (sent ? 1 : 0);
  for (std::size_t i = 0; i < expected; ++i) {
    Result r = last_result(conn);
    if (stopped) continue;
    if (i < own || i >= own + statements_sent) {  // the savepoint commands
      if (is_error(r.get())) {
        result = failed(conn, r.get(), first_error);
        stopped = true;
      }
      continue;
    }
    const std::size_t k = i - own;
    int code = after_run(c, forms[k], r.get(), first_error);
    if (code == kOk && rows[k] > 0 && c.last_changes != rows[k]) {
      first_error = "an insert of " + std::to_string(rows[k]) + " rows stored " + std::to_string(c.last_changes);
      code = kIoError;
    }
    codes.push_back(code);
    if (code != kOk && code != kNoRows) {
      result = code;
      stopped = true;
    }
  }
  end_pipeline(conn);
  if (result == kOk && (!sent || codes.size() != forms.size())) {
    first_error = "the batch could not be sent whole";
    result = kIoError;
  }
  if (result != kOk) {
    error = first_error;
    Result undo(pq().PQexec(conn, "rollback to savepoint zdb_batch; release savepoint zdb_batch"));
  }
  return result;
}

// The batch's single-row inserts (inserts[i]: the parts of forms[i], taken)
// as multi-row inserts, one for each run of rows of a table under the same
// head (so the server parses and plans one statement instead of one per row);
// rows[i] is the count of rows of joined statement i. Rows keep their order
// within their table; tables follow each other in the order they first
// appear. Empty when a statement of the batch is not such an insert, or when
// no two rows would join.
std::vector<PgStatementForm> joined_inserts(const std::vector<PgStatementForm>& forms,
                                            std::vector<PgInsertRow>& inserts, std::vector<long long>& rows) {
  struct Run {
    std::string head;
    std::string sql;
    long long rows = 0;
  };
  std::vector<std::string> order;                    // tables by first appearance
  std::map<std::string, std::vector<Run>> by_table;  // runs of each table, in order
  for (const PgInsertRow& ins : inserts)
    if (ins.table.empty()) return {};
  for (PgInsertRow& ins : inserts) {
    auto [it, fresh] = by_table.try_emplace(ins.table);
    if (fresh) order.push_back(ins.table);
    std::vector<Run>& runs = it->second;
    if (runs.empty() || runs.back().head != ins.head) {
      runs.push_back({std::move(ins.head), {}, 0});
      runs.back().sql = runs.back().head;
    } else {
      runs.back().sql += ",\n";
    }
    runs.back().sql += ins.row;
    ++runs.back().rows;
  }
  std::vector<PgStatementForm> joined;
  rows.clear();
  for (const std::string& table : order)
    for (Run& run : by_table[table]) {
      PgStatementForm form;
      form.verb = PgVerb::Dml;
      form.sql = std::move(run.sql);
      joined.push_back(std::move(form));
      rows.push_back(run.rows);
    }
  if (joined.size() == forms.size()) return {};
  return joined;
}

int Connection::exec_batch(const std::vector<std::string>& statements, std::vector<int>& codes, std::string& error) {
  codes.clear();
  if (pq().PQtransactionStatus(conn) != PQTRANS_INTRANS) {
    error = "a batch runs inside a transaction";
    return kNotSupported;
  }
  std::vector<PgStatementForm> forms;
  std::vector<PgInsertRow> inserts(statements.size());
  forms.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    bool single = false;
    PgStatementForm form = pg_translate_single(statements[i], single, inserts[i]);
    if (form.verb != PgVerb::Dml || form.parameters != 0 || !form.after.empty() || !single) {
      error = "a batch holds single inserts, updates and deletes without markers";
      return kNotSupported;
    }
    forms.push_back(std::move(form));
  }
  // Joined first; when that fails, nothing of it stays and the statements go
  // one for one, so that the codes say which statement failed and why.
  std::vector<long long> rows;
  std::vector<PgStatementForm> joined = joined_inserts(forms, inserts, rows);
  if (!joined.empty()) {
    std::vector<int> joined_codes;
    std::string joined_error;
    const int rc = send_batch(*this, joined, rows, joined_codes, joined_error);
    if (rc == kOk) {
      codes.assign(forms.size(), kOk);
      last_changes = 1;  // as after the last single-row insert
      return kOk;
    }
    if (pq().PQstatus(conn) != CONNECTION_OK || pq().PQtransactionStatus(conn) != PQTRANS_INTRANS) {
      error = joined_error;
      return rc;
    }
  }
  return send_batch(*this, forms, std::vector<long long>(forms.size(), 0), codes, error);
}

Statement::~Statement() {
  if (rows != nullptr) pq().PQclear(rows);
  if (!prepared) return;
  c->to_deallocate.push_back(std::move(name));
  if (c->to_deallocate.size() < kDeallocateAtOnce) return;
  std::string sql;
  for (const std::string& n : c->to_deallocate) sql += "deallocate " + n + ";";
  Result r(pq().PQexec(c->conn, sql.c_str()));
  c->to_deallocate.clear();
}

// The text the server takes for an input value.
std::string parameter_text(const InputValue& v) {
  switch (v.kind) {
    case InputValue::Kind::Integer:
      return std::to_string(v.integer);
    case InputValue::Kind::Real: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.17g", v.real);
      return buffer;
    }
    case InputValue::Kind::Text:
      return v.text;
    case InputValue::Kind::Null:
      break;
  }
  return std::string();
}

int Statement::execute(const std::vector<InputValue>& values, std::string& error) {
  close_cursor();
  std::vector<std::string> texts;
  std::vector<const char*> params;
  if (form.verb == PgVerb::Changes) {
    texts.push_back(std::to_string(c->last_changes));
    params.push_back(texts[0].c_str());
  } else {
    for (const InputValue& v : values) texts.push_back(parameter_text(v));
    for (size_t i = 0; i < values.size(); ++i)
      params.push_back(values[i].kind == InputValue::Kind::Null ? nullptr : texts[i].c_str());
  }
  std::vector<Result> results = run_commands(*c, guarded(form), {[&](PGconn* conn) {
                                               return pq().PQsendQueryPrepared(conn, name.c_str(),
                                                                          static_cast<int>(params.size()),
                                                                          params.data(), nullptr, nullptr, 0) == 1;
                                             }});
  PGresult* r = results.back().release();
  if (pq().PQresultStatus(r) == PGRES_TUPLES_OK && form.verb != PgVerb::Dml) {
    rows = r;
    next_row = 0;
    return kOk;
  }
  int code = after_run(*c, form, r, error);
  pq().PQclear(r);
  return code;
}

int Statement::fetch(const RowReader*& row, std::string&) {
  row = nullptr;
  if (rows == nullptr) return kStatementState;
  if (next_row >= pq().PQntuples(rows)) return kNoRows;
  current.rows = rows;
  current.row = next_row++;
  current.affinity = &affinity;
  row = &current;
  return kOk;
}

void Statement::close_cursor() {
  if (rows != nullptr) pq().PQclear(rows);
  rows = nullptr;
  next_row = 0;
}

int open_schema(const SchemaEntry& entry, const std::string& uri, const std::string* password,
                std::unique_ptr<SchemaConnection>& out, std::string& error) {
  std::unique_ptr<Connection> c;
  int rc = connect_schema(uri, entry.name, password, c, error);
  if (rc != kOk) {
    error = "schema " + entry.name + ": " + error;
    return rc;
  }
  out = std::move(c);
  return kOk;
}

// The server checks the password (the database role's) on a connection of
// its own; the schema keeps the connection it has.
int check_password(const SchemaEntry& entry, const std::string& uri, const std::string& password,
                   std::string& error) {
  std::unique_ptr<Connection> c;
  int rc = connect_schema(uri, entry.name, &password, c, error);
  if (rc != kOk) error = "schema " + entry.name + ": " + error;
  return rc;
}

}  // namespace
}  // namespace zdb::pg

namespace zdb {

extern const Backend kPostgresqlBackend{pg::open_schema, pg::check_password};

}  // namespace zdb
