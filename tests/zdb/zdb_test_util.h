// Helpers for the ZDB client tests: a product directory with schemas, and
// statements run through the client's interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/zdbdld_api.h"
#include "tests/support/test_support.h"

namespace zdbtest {

// The two backends of the client: embedded schemas (SQLite files) and
// server schemas (a PostgreSQL database).
enum class Backend { SQLite, PostgreSQL };

// "SQLite" or "PostgreSQL", for test names.
std::string backend_name(Backend backend);
// Why the backend cannot be tested here (no server given in TAV_TEST_PG_URI,
// or a client built without PostgreSQL), or "" when it can.
std::string backend_unavailable(Backend backend);

// Base of a suite run on both backends: each case skips with the reason
// where its backend cannot be tested here.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why = backend_unavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
  }
  bool on_server() const { return GetParam() == Backend::PostgreSQL; }
};

// The backends and their names for INSTANTIATE_TEST_SUITE_P.
inline auto all_backends() { return ::testing::Values(Backend::SQLite, Backend::PostgreSQL); }
inline std::string backend_test_name(const ::testing::TestParamInfo<Backend>& info) {
  return backend_name(info.param);
}

// A private database on the test server TAV_TEST_PG_URI (a role that may
// create databases and roles; its password in TAV_TEST_PG_PASSWORD if any):
// made at construction, dropped with the roles it made at the end. While it
// lives, libpq finds the server role's password in a password file of its
// own (PGPASSFILE), so schemas of that role open without a password.
struct ServerDatabase {
  ServerDatabase();
  ~ServerDatabase();
  ServerDatabase(const ServerDatabase&) = delete;
  ServerDatabase& operator=(const ServerDatabase&) = delete;
  bool ok = false;
  std::string error;
  std::string name;
  // The URI of this database for a role (empty: the server's role).
  std::string uri(const std::string& role = {}) const;
  // Makes a login role with the password that may create schemas here; its name.
  std::string add_role(const std::string& base, const std::string& password);
  // Runs statements as the server's role in this database; false with error.
  bool run(const std::string& sql, std::string& error_text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  tavtest::TempDir files_;
  tavtest::ScopedEnv env_;
};

// A scratch product directory that the client library uses while the object
// lives (ZDB_HOME points at it); for PostgreSQL also a private database.
struct Product {
  explicit Product(Backend backend = Backend::SQLite);
  ~Product();
  Backend backend;
  tavtest::TempDir dir;
  std::unique_ptr<ServerDatabase> server;
  // Registers a new schema with its database; a non-empty password gets a
  // verifier (embedded) or a role of its own with that password (server).
  void add_schema(const std::string& name, const std::string& password = {},
                  uint32_t iterations = 1000);
};

// One fetched value: text of a char variable, or the number of a numeric one.
struct Cell {
  bool null = false;
  std::string text;
  double number = 0;
};

struct QueryResult {
  int code = 0;                          // 0 when the query ran to code 100
  std::vector<SqlVariable> columns;      // as described
  std::vector<std::vector<Cell>> rows;
};

int exec(const std::string& sql);                 // execute immediate; the SQL code
std::string last_error();
// prepare, describe, execute, fetch until 100, close, clear. Variables keep
// the described types (decimal and datetime read as text of their length).
QueryResult query(const std::string& sql);
// The single integer of a query, or -1 with a failure.
long long scalar(const std::string& sql);

}  // namespace zdbtest
