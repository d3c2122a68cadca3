#include "zdb/pg_server.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "zdb/sqlcodes.h"

namespace zdb {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { pq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

std::string quoted_identifier(PGconn* conn, const std::string& name) {
  char* q = pq().PQescapeIdentifier(conn, name.data(), name.size());
  if (q == nullptr) return {};
  std::string s = q;
  pq().PQfreemem(q);
  return s;
}

std::string quoted_literal(PGconn* conn, const std::string& text) {
  char* q = pq().PQescapeLiteral(conn, text.data(), text.size());
  if (q == nullptr) return {};
  std::string s = q;
  pq().PQfreemem(q);
  return s;
}

bool run(PGconn* conn, const std::string& sql, std::string& error) {
  Result r(pq().PQexec(conn, sql.c_str()));
  ExecStatusType st = pq().PQresultStatus(r.get());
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
    const char* primary = pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (primary != nullptr) text = primary;
  }
  if (text.empty() && conn != nullptr) text = pq().PQerrorMessage(conn);
  if (text.empty()) text = "the server connection failed";
  return pg_join_error_lines(text);
}

std::string pg_join_error_lines(const std::string& text) {
  // libpq tries a connection again without TLS (sslmode=prefer) or at the
  // next address and appends the same complaint once more: each line once.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    at = end + 1;
  }
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

namespace {

// libpq's settings from the process environment as it is now (PGUSER,
// PGSSLMODE, PGPASSFILE, ...: every variable libpq names), as keyword and
// value. libpq reads them itself through its C runtime, but where that runtime
// is not the program's own (libpq.dll) it keeps a copy of the environment
// taken when it was loaded, which misses later changes.
using Settings = std::vector<std::pair<std::string, std::string>>;
Settings environment_settings(std::vector<std::string>& keywords) {
  Settings out;
  PQconninfoOption* options = pq().PQconndefaults();
  if (options == nullptr) return out;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    keywords.push_back(o->keyword);
    if (o->envvar == nullptr) continue;
    auto value = platform::get_env(o->envvar);
    if (value && !value->empty()) out.emplace_back(o->keyword, *value);
  }
  pq().PQconninfoFree(options);
  return out;
}

// The settings a URI gives (those of no value left out); empty when it cannot be read.
Settings uri_settings(const std::string& uri) {
  Settings out;
  char* err = nullptr;
  PQconninfoOption* options = pq().PQconninfoParse(uri.c_str(), &err);
  if (err != nullptr) pq().PQfreemem(err);
  if (options == nullptr) return out;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (o->val != nullptr && o->val[0] != '\0') out.emplace_back(o->keyword, o->val);
  pq().PQconninfoFree(options);
  return out;
}

// A setting from the URI, else the environment; empty when neither gives it.
std::string setting(const Settings& uri, const Settings& environment, const std::string& keyword) {
  for (const Settings* from : {&uri, &environment})
    for (const auto& [k, v] : *from)
      if (k == keyword) return v;
  return {};
}

// The password of a password-file line for host, port, database and user, by
// libpq's rules: fields end at ":", "\" takes the next character as it is, a
// field that is "*" alone matches anything. False when the line does not match.
bool password_file_line(const std::string& line, const std::string (&want)[4], std::string& password) {
  if (line.empty() || line[0] == '#') return false;
  size_t i = 0;
  auto next_field = [&](bool& wildcard) {
    std::string field;
    size_t start = i;
    while (i < line.size() && line[i] != ':') {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      field += line[i++];
    }
    wildcard = line.compare(start, i - start, "*") == 0;
    return field;
  };
  for (const std::string& w : want) {
    bool wildcard = false;
    std::string field = next_field(wildcard);
    if (i >= line.size()) return false;  // fewer than five fields
    ++i;
    if (!wildcard && field != w) return false;
  }
  bool ignored = false;
  password = next_field(ignored);
  return !password.empty();
}

// The password the password file holds for the connection a URI describes
// (PGPASSFILE or the URI's passfile, else pgpass.conf in libpq's directory),
// or empty. Looked up as libpq does: host "localhost" and port 5432 unless
// given, the database named like the user unless given.
std::string password_from_file(const Settings& uri, const Settings& environment, const std::string& user_dir) {
  std::string user = setting(uri, environment, "user");
  if (user.empty()) return {};
  std::string file = setting(uri, environment, "passfile");
  if (file.empty() && !user_dir.empty()) file = platform::join_path(user_dir, "pgpass.conf");
  std::string text;
  if (file.empty() || !platform::read_file(file, text)) return {};
  std::string host = setting(uri, environment, "host");
  std::string port = setting(uri, environment, "port");
  std::string db = setting(uri, environment, "dbname");
  const std::string want[4] = {host.empty() ? "localhost" : host, port.empty() ? "5432" : port,
                               db.empty() ? user : db, user};
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string password;
    if (password_file_line(line, want, password)) return password;
  }
  return {};
}

}  // namespace

int pg_connect(const std::string& uri, const std::string* password, PGconn*& out, std::string& error) {
  out = nullptr;
  const PqApi* api = pq_api(error);
  if (api == nullptr) return kNotSupported;
  // Keywords before dbname are defaults the URI may override; those after it win.
  std::vector<std::string> known;
  const Settings environment = environment_settings(known);
  Settings defaults = {{"connect_timeout", "20"}, {"fallback_application_name", "zdb"}};
  defaults.insert(defaults.end(), environment.begin(), environment.end());
  std::string from_file;
  if (api->client_reads_files) {
    const Settings given = uri_settings(uri);
    // No client certificate named and none in libpq's directory: libpq is
    // told so, instead of probing for the file (a probe that fails ends TLS).
    bool certificate_named = false;
    for (const char* k : {"sslcert", "sslkey", "sslcertmode"})
      certificate_named = certificate_named || !setting(given, environment, k).empty();
    if (!certificate_named && std::find(known.begin(), known.end(), "sslcertmode") != known.end() &&
        (api->user_dir.empty() || !platform::file_exists(platform::join_path(api->user_dir, "postgresql.crt"))))
      defaults.emplace_back("sslcertmode", "disable");
    if (password == nullptr && setting(given, environment, "password").empty())
      from_file = password_from_file(given, environment, api->user_dir);
  }
  std::vector<const char*> keys, values;
  for (const auto& [keyword, value] : defaults) {
    keys.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back("dbname");
  values.push_back(uri.c_str());
  if (password != nullptr || !from_file.empty()) {
    keys.push_back("password");
    values.push_back(password != nullptr ? password->c_str() : from_file.c_str());
  }
  // Text travels as single bytes both ways, so every value comes back as the
  // bytes it went in with, as in an embedded schema.
  keys.push_back("client_encoding");
  values.push_back("LATIN1");
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = pq().PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr) {
    error = "cannot reach " + uri + ": out of memory";
    return kOutOfMemory;
  }
  if (pq().PQstatus(conn) == CONNECTION_OK) {
    out = conn;
    return kOk;
  }
  std::string message = pg_error_text(conn, nullptr);
  int code = kIoError;
  if (pq().PQconnectionNeedsPassword(conn)) {
    code = kPasswordMissing;
    error = "the server of " + uri + " needs a password";
  } else if (pq().PQconnectionUsedPassword(conn) &&
             message.find("authentication failed") != std::string::npos) {
    code = kPasswordWrong;
    error = "wrong password for " + uri + ": " + message;
  } else {
    error = "cannot connect to " + uri + ": " + message;
  }
  pq().PQfinish(conn);
  return code;
}

bool pg_schema_exists(PGconn* conn, const std::string& schema, bool& exists, std::string& error) {
  const char* values[1] = {schema.c_str()};
  Result r(pq().PQexecParams(conn, "select 1 from pg_catalog.pg_namespace where nspname = $1", 1, nullptr,
                        values, nullptr, nullptr, 0));
  if (pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    error = pg_error_text(conn, r.get());
    return false;
  }
  exists = pq().PQntuples(r.get()) > 0;
  return true;
}

bool pg_missing_tables(PGconn* conn, const std::string& schema, const std::vector<std::string>& tables,
                       std::vector<std::string>& missing, std::string& error) {
  missing.clear();
  for (const std::string& table : tables) {
    const char* values[2] = {schema.c_str(), table.c_str()};
    Result r(pq().PQexecParams(conn,
                          "select 1 from information_schema.tables where table_schema = $1 and table_name = $2", 2,
                          nullptr, values, nullptr, nullptr, 0));
    if (pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      error = pg_error_text(conn, r.get());
      return false;
    }
    if (pq().PQntuples(r.get()) == 0) missing.push_back(table);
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
  const char* user = pq().PQuser(conn);
  std::string role = quoted_identifier(conn, user != nullptr ? user : "");
  if (password == nullptr || password->empty())
    return run(conn, "alter role " + role + " password null", error);
  char* verifier = pq().PQencryptPasswordConn(conn, password->c_str(), user, nullptr);
  if (verifier == nullptr) {
    error = "cannot make the password verifier: " + pg_error_text(conn, nullptr);
    return false;
  }
  std::string literal = quoted_literal(conn, verifier);
  pq().PQfreemem(verifier);
  return run(conn, "alter role " + role + " password " + literal, error);
}

}  // namespace zdb
