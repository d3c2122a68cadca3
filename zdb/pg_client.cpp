// The PostgreSQL backend: a server schema's statements prepared on the
// server in the form pg_dialect gives them, described and fetched with the
// same SQL-92 types, lengths, names and value texts as on an embedded schema.
// Connecting, preparing, executing and fetching; the parts it shares with
// the backend's other files are in pg_connection.h.
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

#include "zdb/pg_connection.h"
#include "zdb/pg_server.h"
#include "zdb/sqlcodes.h"

namespace zdb::pg {
namespace {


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

}  // namespace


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

namespace {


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
