#include "tests/zdb/zdb_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/env.h"
#include "platform/fs.h"
#include "zdb/schema_registry.h"

namespace zdbtest {

Product::Product() { platform::set_env("ZDB_HOME", dir.path); }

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
  if (!password.empty()) e.verifier = zdb::make_verifier(password, iterations);
  ASSERT_TRUE(zdb::create_schema_database(zdb::database_path(dir.path, e), error)) << error;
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
