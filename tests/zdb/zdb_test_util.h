// Helpers for the ZDB client tests: a product directory with schemas, and
// statements run through the client's interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/zdbdld_api.h"
#include "tests/support/test_support.h"

namespace zdbtest {

// A scratch product directory that the client library uses while the object
// lives (ZDB_HOME points at it).
struct Product {
  Product();
  ~Product();
  tavtest::TempDir dir;
  // Registers a new schema with its database; a non-empty password gets a verifier.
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
