// 100,000 single-row inserts through the client's execute-immediate against
// the same statements through SQLite directly, in the same journal settings
// (WAL, synchronous=NORMAL, autocommit). Run once each, side by side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "database/zdbdld_api.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "zdb/schema_registry.h"

namespace {

// Times the same 100,000 inserts twice, once through the ZDB client and once through SQLite's own
// calls, each into a new database in a temporary directory. Both runs take their rows from
// statement and their table from kCreate, so the difference is what the client adds. Setup and
// removal stand between PauseTiming and ResumeTiming and stay out of the result.
constexpr int kRows = 100000;

// Doubled quotes stand for one quote inside an SQL string: row 1234 has the code F234 and the name
// feature '1234', quotes included.
std::string statement(int i) {
  return "insert into feature (mslink, fcode, fname, fheight) values (" + std::to_string(i) +
         ", 'F" + std::to_string(i % 1000) + "', 'feature ''" + std::to_string(i) + "''', 1.5)";
}

constexpr const char* kCreate =
    "create table feature (mslink int, fcode char(12), fname char(50), fheight double)";

void BM_ClientExecuteImmediate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = platform::make_temp_dir("zdbbench");
    // ZDB_HOME must point at the new directory before the first client statement, as the schema
    // file that names bench is saved there.
    platform::set_env("ZDB_HOME", dir);
    zdb::SchemaEntry e{"bench", "bench.db", ""};
    std::string error;
    zdb::create_schema_database(zdb::database_path(dir, e), error);
    zdb::save_schemas(zdb::schema_file_path(dir), {e}, error);
    int16_t id = -1;
    ZDBXint_execute_immediate(&id, 0, "default schema bench", nullptr, 7, 0, 0);
    ZDBXint_execute_immediate(&id, 0, kCreate, nullptr, 7, 0, 0);
    state.ResumeTiming();
    for (int i = 0; i < kRows; ++i) {
      std::string sql = statement(i);
      if (ZDBXint_execute_immediate(&id, 0, sql.c_str(), nullptr, 7, 0, 0) != 0) {
        state.SkipWithError("insert failed");
        break;
      }
    }
    state.PauseTiming();
    // The schema is closed before its directory is removed; a failed insert also reaches this
    // point, since it only breaks out of the row loop.
    ZDBXint_execute_immediate(&id, 0, "close schema bench", nullptr, 7, 0, 0);
    platform::remove_tree(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteDirect(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = platform::make_temp_dir("zdbbench");
    std::string path = platform::join_path(dir, "direct.db");
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_exec(db, zdb::kSchemaSetupSql, nullptr, nullptr, nullptr);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    state.ResumeTiming();
    for (int i = 0; i < kRows; ++i) {
      std::string sql = statement(i);
      sqlite3_stmt* stmt = nullptr;
      // Each row is prepared, stepped and finalized anew, to match the client, which gets a whole
      // statement text per row.
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK ||
          sqlite3_step(stmt) != SQLITE_DONE) {
        state.SkipWithError("insert failed");
        // Finalizing also covers a failed prepare, which leaves stmt null, and SQLite ignores null
        // here. A statement left open would make sqlite3_close refuse to close.
        sqlite3_finalize(stmt);
        break;
      }
      sqlite3_finalize(stmt);
    }
    state.PauseTiming();
    sqlite3_close(db);
    platform::remove_tree(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_SqliteDirect)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientExecuteImmediate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
