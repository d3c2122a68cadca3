#include "zdb/pg_server.h"

#include <memory>
#include <vector>

#include "zdb/sqlcodes.h"

namespace zdb {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

std::string quoted_identifier(PGconn* conn, const std::string& name) {
  char* q = PQescapeIdentifier(conn, name.data(), name.size());
  if (q == nullptr) return {};
  std::string s = q;
  PQfreemem(q);
  return s;
}

std::string quoted_literal(PGconn* conn, const std::string& text) {
  char* q = PQescapeLiteral(conn, text.data(), text.size());
  if (q == nullptr) return {};
  std::string s = q;
  PQfreemem(q);
  return s;
}

bool run(PGconn* conn, const std::string& sql, std::string& error) {
  Result r(PQexec(conn, sql.c_str()));
  ExecStatusType st = PQresultStatus(r.get());
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return true;
  error = pg_error_text(conn, r.get());
  return false;
}

// zdb5tables lists the schema's tables and views ('N') and itself ('Y'); a
// view over the catalogue, so it is always in step with it.
std::string dictionary_sql(PGconn* conn, const std::string& schema) {
  return "create view " + quoted_identifier(conn, schema) +
         ".zdb5tables as select c.relname::text as table_name,"
         " (case when c.relkind in ('v', 'm') then 'V' else 'T' end)::text as table_type,"
         " (case when c.relname = 'zdb5tables' then 'Y' else 'N' end)::text as zdb_object"
         " from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
         " where n.nspname = " + quoted_literal(conn, schema) +
         " and c.relkind in ('r', 'v', 'p', 'm', 'f')";
}

}  // namespace

std::string pg_error_text(PGconn* conn, const PGresult* result) {
  std::string text;
  if (result != nullptr) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (primary != nullptr) text = primary;
  }
  if (text.empty() && conn != nullptr) text = PQerrorMessage(conn);
  if (text.empty()) text = "the server connection failed";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

int pg_connect(const std::string& uri, const std::string* password, PGconn*& out, std::string& error) {
  out = nullptr;
  // Keywords before dbname are defaults the URI may override; those after it win.
  std::vector<const char*> keys = {"connect_timeout", "fallback_application_name", "dbname"};
  std::vector<const char*> values = {"20", "zdb", uri.c_str()};
  if (password != nullptr) {
    keys.push_back("password");
    values.push_back(password->c_str());
  }
  // Text travels as single bytes both ways, so every value comes back as the
  // bytes it went in with, as in an embedded schema.
  keys.push_back("client_encoding");
  values.push_back("LATIN1");
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr) {
    error = "cannot reach " + uri + ": out of memory";
    return kOutOfMemory;
  }
  if (PQstatus(conn) == CONNECTION_OK) {
    out = conn;
    return kOk;
  }
  std::string message = pg_error_text(conn, nullptr);
  int code = kIoError;
  if (PQconnectionNeedsPassword(conn)) {
    code = kPasswordMissing;
    error = "the server of " + uri + " needs a password";
  } else if (PQconnectionUsedPassword(conn) &&
             message.find("authentication failed") != std::string::npos) {
    code = kPasswordWrong;
    error = "wrong password for " + uri + ": " + message;
  } else {
    error = "cannot connect to " + uri + ": " + message;
  }
  PQfinish(conn);
  return code;
}

bool pg_schema_exists(PGconn* conn, const std::string& schema, bool& exists, std::string& error) {
  const char* values[1] = {schema.c_str()};
  Result r(PQexecParams(conn, "select 1 from pg_catalog.pg_namespace where nspname = $1", 1, nullptr,
                        values, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    error = pg_error_text(conn, r.get());
    return false;
  }
  exists = PQntuples(r.get()) > 0;
  return true;
}

bool pg_missing_tables(PGconn* conn, const std::string& schema, const std::vector<std::string>& tables,
                       std::vector<std::string>& missing, std::string& error) {
  missing.clear();
  for (const std::string& table : tables) {
    const char* values[2] = {schema.c_str(), table.c_str()};
    Result r(PQexecParams(conn,
                          "select 1 from information_schema.tables where table_schema = $1 and table_name = $2", 2,
                          nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      error = pg_error_text(conn, r.get());
      return false;
    }
    if (PQntuples(r.get()) == 0) missing.push_back(table);
  }
  return true;
}

bool pg_create_schema(PGconn* conn, const std::string& schema, std::string& error) {
  bool exists = false;
  if (!pg_schema_exists(conn, schema, exists, error)) return false;
  if (exists) {
    error = "the database already holds a schema " + schema;
    return false;
  }
  std::string sql = "begin; create schema " + quoted_identifier(conn, schema) + "; " +
                    dictionary_sql(conn, schema) + "; commit";
  if (run(conn, sql, error)) return true;
  std::string ignored;
  run(conn, "rollback", ignored);
  return false;
}

bool pg_drop_schema(PGconn* conn, const std::string& schema, std::string& error) {
  return run(conn, "drop schema if exists " + quoted_identifier(conn, schema) + " cascade", error);
}

bool pg_set_role_password(PGconn* conn, const std::string* password, std::string& error) {
  const char* user = PQuser(conn);
  std::string role = quoted_identifier(conn, user != nullptr ? user : "");
  if (password == nullptr || password->empty())
    return run(conn, "alter role " + role + " password null", error);
  char* verifier = PQencryptPasswordConn(conn, password->c_str(), user, nullptr);
  if (verifier == nullptr) {
    error = "cannot make the password verifier: " + pg_error_text(conn, nullptr);
    return false;
  }
  std::string literal = quoted_literal(conn, verifier);
  PQfreemem(verifier);
  return run(conn, "alter role " + role + " password " + literal, error);
}

}  // namespace zdb
