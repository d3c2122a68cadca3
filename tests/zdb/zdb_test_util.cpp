#include "tests/zdb/zdb_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "zdb/schema_registry.h"
#ifdef ZDB_WITH_POSTGRESQL
#include "zdb/pg_server.h"
#endif

namespace zdbtest {

std::string backend_name(Backend backend) { return backend == Backend::SQLite ? "SQLite" : "PostgreSQL"; }

std::string backend_unavailable(Backend backend) {
  if (backend == Backend::SQLite) return {};
#ifdef ZDB_WITH_POSTGRESQL
  auto uri = platform::get_env("TAV_TEST_PG_URI");
  if (!uri || uri->empty())
    return "TAV_TEST_PG_URI is not set: no PostgreSQL server to test server schemas on "
           "(scripts/pg_cluster.sh starts one)";
  std::string why;
  if (zdb::pq_api(why) == nullptr) return why;
  return {};
#else
  return "this client is built without PostgreSQL";
#endif
}

#ifdef ZDB_WITH_POSTGRESQL
using zdb::pq;

struct ServerDatabase::Impl {
  std::string base_uri, password, host, port, user;
  PGconn* db = nullptr;
  std::vector<std::string> roles;
};

namespace {

PGconn* admin_connect(const std::string& uri, const std::string& password, const std::string& dbname) {
  std::vector<const char*> keys = {"dbname"}, values = {uri.c_str()};
  if (!password.empty()) {
    keys.push_back("password");
    values.push_back(password.c_str());
  }
  if (!dbname.empty()) {
    keys.push_back("dbname");  // a second dbname is a plain name that overrides the URI's
    values.push_back(dbname.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return pq().PQconnectdbParams(keys.data(), values.data(), 1);
}

bool run_on(PGconn* conn, const std::string& sql, std::string& error) {
  PGresult* r = pq().PQexec(conn, sql.c_str());
  bool ok = pq().PQresultStatus(r) == PGRES_COMMAND_OK || pq().PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) error = zdb::pg_error_text(conn, r);
  pq().PQclear(r);
  return ok;
}

std::atomic<int> g_serial{0};

// A name no other test process uses on the same server: the process number
// alone is not enough (each Wine prefix counts its own from the same start,
// and a killed run leaves its database behind for a later process with the
// same number), so a random part of this process goes with it.
std::string unique_database_name() {
  static const std::string token = [] {
    std::random_device rd;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rd()));
    return std::string(hex);
  }();
  return "zt_" + std::to_string(platform::process_id()) + "_" + token + "_" + std::to_string(++g_serial);
}

}  // namespace

ServerDatabase::ServerDatabase() : impl_(std::make_unique<Impl>()) {
  if (zdb::pq_api(error) == nullptr) return;
  impl_->base_uri = platform::get_env("TAV_TEST_PG_URI").value_or("");
  impl_->password = platform::get_env("TAV_TEST_PG_PASSWORD").value_or("");
  char* err = nullptr;
  PQconninfoOption* opts = pq().PQconninfoParse(impl_->base_uri.c_str(), &err);
  if (opts == nullptr) {
    error = "TAV_TEST_PG_URI cannot be read: " + std::string(err != nullptr ? err : "");
    pq().PQfreemem(err);
    return;
  }
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    std::string k = o->keyword, v = o->val != nullptr ? o->val : "";
    if (k == "host") impl_->host = v;
    if (k == "port") impl_->port = v;
    if (k == "user") impl_->user = v;
  }
  pq().PQconninfoFree(opts);
  if (impl_->user.empty()) impl_->user = platform::get_env("PGUSER").value_or("");
  // The server role's password for libpq, for that role only.
  if (!impl_->password.empty()) {
    std::string escaped;
    for (char c : impl_->password) {
      if (c == ':' || c == '\\') escaped += '\\';
      escaped += c;
    }
    std::string passfile = files_.write("pgpass", "*:*:*:" + impl_->user + ":" + escaped + "\n");
    std::filesystem::permissions(passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    env_.set("PGPASSFILE", passfile);
  }
  name = unique_database_name();
  PGconn* admin = admin_connect(impl_->base_uri, impl_->password, "");
  if (pq().PQstatus(admin) != CONNECTION_OK) {
    error = "cannot connect to TAV_TEST_PG_URI: " + zdb::pg_error_text(admin, nullptr);
    pq().PQfinish(admin);
    return;
  }
  bool made = run_on(admin, "create database " + name, error);
  pq().PQfinish(admin);
  if (!made) return;
  impl_->db = admin_connect(impl_->base_uri, impl_->password, name);
  if (pq().PQstatus(impl_->db) != CONNECTION_OK) {
    error = "cannot connect to the test database: " + zdb::pg_error_text(impl_->db, nullptr);
    return;
  }
  ok = true;
}

ServerDatabase::~ServerDatabase() {
  std::string why;
  if (zdb::pq_api(why) == nullptr) return;
  if (impl_->db != nullptr) pq().PQfinish(impl_->db);
  PGconn* admin = admin_connect(impl_->base_uri, impl_->password, "");
  if (pq().PQstatus(admin) == CONNECTION_OK) {
    std::string ignored;
    if (!name.empty()) run_on(admin, "drop database if exists " + name + " with (force)", ignored);
    for (const std::string& role : impl_->roles) run_on(admin, "drop role if exists " + role, ignored);
  }
  pq().PQfinish(admin);
}

std::string ServerDatabase::uri(const std::string& role) const {
  std::string user = role.empty() ? impl_->user : role;
  std::string who = user.empty() ? std::string() : user + "@";
  if (impl_->host.empty() || impl_->host[0] == '/')
    return "postgresql://" + who + "/" + name + "?host=" + impl_->host + (impl_->port.empty() ? "" : "&port=" + impl_->port);
  return "postgresql://" + who + impl_->host + (impl_->port.empty() ? "" : ":" + impl_->port) + "/" + name;
}

std::string ServerDatabase::add_role(const std::string& base, const std::string& password) {
  std::string role = name + "_" + base;
  for (char& c : role) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  char* literal = pq().PQescapeLiteral(impl_->db, password.data(), password.size());
  std::string sql = "create role " + role + " login password " + std::string(literal != nullptr ? literal : "''") +
                    "; grant create on database " + name + " to " + role;
  pq().PQfreemem(literal);
  std::string err;
  if (!run(sql, err)) {
    ADD_FAILURE() << "cannot make role " << role << ": " << err;
    return role;
  }
  impl_->roles.push_back(role);
  return role;
}

bool ServerDatabase::run(const std::string& sql, std::string& error_text) {
  return run_on(impl_->db, sql, error_text);
}
#else
struct ServerDatabase::Impl {};
ServerDatabase::ServerDatabase() { error = "this client is built without PostgreSQL"; }
ServerDatabase::~ServerDatabase() = default;
std::string ServerDatabase::uri(const std::string&) const { return {}; }
std::string ServerDatabase::add_role(const std::string&, const std::string&) { return {}; }
bool ServerDatabase::run(const std::string&, std::string& error_text) {
  error_text = error;
  return false;
}
#endif

Product::Product(Backend b) : backend(b) {
  platform::set_env("ZDB_HOME", dir.path);
  if (backend == Backend::PostgreSQL) {
    server = std::make_unique<ServerDatabase>();
    if (!server->ok) ADD_FAILURE() << "no test database on the server: " << server->error;
  }
}

Product::~Product() {
  // Schemas opened by a test are closed, so the next test starts clean in this process.
  std::vector<zdb::SchemaEntry> entries;
  std::string error;
  if (zdb::load_schemas(zdb::schema_file_path(dir.path), entries, error))
    for (const auto& e : entries) exec("close schema " + e.name);
  platform::unset_env("ZDB_HOME");
}

void Product::add_schema(const std::string& name, const std::string& password,
                         uint32_t iterations) {
  std::vector<zdb::SchemaEntry> entries;
  std::string error;
  ASSERT_TRUE(zdb::load_schemas(zdb::schema_file_path(dir.path), entries, error)) << error;
  zdb::SchemaEntry e{name, name + ".db", ""};
  if (backend == Backend::PostgreSQL) {
#ifdef ZDB_WITH_POSTGRESQL
    ASSERT_TRUE(server && server->ok);
    std::string role = password.empty() ? std::string() : server->add_role(name, password);
    e.db_file = server->uri(role);
    PGconn* conn = nullptr;
    ASSERT_EQ(zdb::pg_connect(e.db_file, password.empty() ? nullptr : &password, conn, error), 0) << error;
    bool made = zdb::pg_create_schema(conn, name, error);
    pq().PQfinish(conn);
    ASSERT_TRUE(made) << error;
#else
    FAIL() << "built without PostgreSQL";
#endif
  } else {
    if (!password.empty()) e.verifier = zdb::make_verifier(password, iterations);
    ASSERT_TRUE(zdb::create_schema_database(zdb::database_path(dir.path, e), error)) << error;
  }
  entries.push_back(e);
  ASSERT_TRUE(zdb::save_schemas(zdb::schema_file_path(dir.path), entries, error)) << error;
}

int exec(const std::string& sql) {
  int16_t id = -1;
  return ZDBXint_execute_immediate(&id, 0, sql.c_str(), nullptr, 7, 0, 0);
}

std::string last_error() {
  char* text = nullptr;
  ZDBXint_report_error(0, &text);
  return text != nullptr ? text : "";
}

QueryResult query(const std::string& sql) {
  QueryResult r;
  int16_t id = -1;
  r.code = ZDBXint_prepare(&id, sql.c_str(), 1, 0);
  if (r.code != 0) return r;
  SqlDescriptor probe{0, 0, nullptr};
  r.code = ZDBXint_describe(id, &probe, 1);
  if (r.code == 0) {
    r.columns.resize(static_cast<size_t>(probe.count));
    SqlDescriptor out{probe.count, 0, r.columns.data()};
    r.code = ZDBXint_describe(id, &out, 1);
    std::vector<std::vector<char>> buffers;
    std::vector<int32_t> indicators(r.columns.size());
    std::vector<SqlVariable> vars = r.columns;
    for (size_t i = 0; i < vars.size(); ++i) {
      buffers.emplace_back(static_cast<size_t>(vars[i].length) + 1 + 8);
      vars[i].data = buffers.back().data();
      vars[i].indicator = &indicators[i];
    }
    SqlDescriptor fetch_desc{out.count, 0, vars.data()};
    if (r.code == 0) {
      ZDBXint_set_sqlcode(0);
      r.code = ZDBXint_execute(&id, 0, nullptr, 7, 1, 0);
    }
    while (r.code == 0) {
      r.code = ZDBXint_fetch(id, 0, &fetch_desc, 0, 7);
      if (r.code != 0) break;
      std::vector<Cell> row;
      for (size_t i = 0; i < vars.size(); ++i) {
        Cell c;
        c.null = indicators[i] < 0;
        const char* p = buffers[i].data();
        switch (vars[i].type) {
          case kSqlInteger: { int32_t v; std::memcpy(&v, p, 4); c.number = v; break; }
          case kSqlSmallint: { int16_t v; std::memcpy(&v, p, 2); c.number = v; break; }
          case kSqlReal: { float v; std::memcpy(&v, p, 4); c.number = v; break; }
          case kSqlDouble: { double v; std::memcpy(&v, p, 8); c.number = v; break; }
          default: c.text = p; break;
        }
        row.push_back(c);
      }
      r.rows.push_back(row);
    }
    if (r.code == 100) r.code = 0;
    ZDBXint_close(id, 0, 7);
  }
  ZDBXint_clear(&id, 0, 7);
  return r;
}

long long scalar(const std::string& sql) {
  int16_t id = -1;
  int32_t value = -1, ind = 0;
  SqlVariable v{};
  v.data = &value;
  v.indicator = &ind;
  v.type = kSqlInteger;
  v.length = 4;
  SqlDescriptor d{1, 1, &v};
  if (ZDBXint_prepare(&id, sql.c_str(), 1, 0) != 0) return -1;
  long long result = -1;
  if (ZDBXint_execute(&id, 0, nullptr, 7, 1, 0) == 0 && ZDBXint_fetch(id, 0, &d, 0, 7) == 0)
    result = value;
  ZDBXint_close(id, 0, 7);
  ZDBXint_clear(&id, 0, 7);
  return result;
}

}  // namespace zdbtest
