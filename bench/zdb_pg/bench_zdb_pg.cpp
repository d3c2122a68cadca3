// 100,000 inserts in one transaction into a PostgreSQL server: through the ZDB
// client (a schema bound to the server) against the same through libpq
// directly, side by side in one run.
//
//   zdb_pg_bench SCHEMA [ROWS] [ROUNDS]
//
// SCHEMA is a client schema made on the server beforehand (zdbadmin create
// SCHEMA --server URI, see run.sh); ZDB_HOME names its product directory.
// TAV_TEST_PG_URI and TAV_TEST_PG_PASSWORD give the server and the password of
// its role; libpq works in the PostgreSQL schema SCHEMA_direct of the same
// database, removed at the end.
//
// Two pairs, each in a fresh table (mslink int, fcode char(12), fname char(50),
// fheight double) and one transaction:
//   prepared   the client's prepare with "?" markers and one execute per row
//              with a descriptor of four values, against PQprepare and one
//              PQexecPrepared per row (parameters as text);
//   immediate  the client's execute-immediate of a whole statement per row (as
//              featpost sends its rows), against PQexec of the same text.
// Each run is timed on the wall clock and on this process's processor time;
// ROUNDS (default 1) repeats every run and keeps the best.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "database/zdbdld_api.h"

namespace {

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of this process
};

struct Clock {
  std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();
  std::clock_t cpu0 = std::clock();
  Timing elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(),
            static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC};
  }
};

constexpr const char* kCreate =
    "create table feature (mslink int, fcode char(12), fname char(50), fheight double)";
constexpr const char* kCreatePg =
    "create table %s.feature (mslink int, fcode char(12), fname char(50), fheight double precision)";

std::string fcode(int i) { return "F" + std::to_string(i % 1000); }
std::string fname(int i) { return "feature '" + std::to_string(i) + "'"; }
double fheight(int i) { return 1.5 + (i % 7); }

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

std::string literal_insert(const std::string& table, int i) {
  char height[32];
  std::snprintf(height, sizeof height, "%.17g", fheight(i));
  return "insert into " + table + " (mslink, fcode, fname, fheight) values (" + std::to_string(i) + ", " +
         quoted(fcode(i)) + ", " + quoted(fname(i)) + ", " + height + ")";
}

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "zdb_pg_bench: %s\n", text.c_str());
  std::exit(1);
}

// ---- libpq ----

void pg_command(PGconn* pg, const std::string& sql) {
  PGresult* r = PQexec(pg, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) die("libpq: " + sql + ": " + PQerrorMessage(pg));
}

Timing libpq_prepared(PGconn* pg, const std::string& schema, int rows) {
  pg_command(pg, "drop table if exists " + schema + ".feature");
  char create[256];
  std::snprintf(create, sizeof create, kCreatePg, schema.c_str());
  pg_command(pg, create);
  PGresult* p = PQprepare(pg, "ins",
                          ("insert into " + schema + ".feature (mslink, fcode, fname, fheight) values ($1, $2, $3, $4)")
                              .c_str(),
                          4, nullptr);
  const bool prepared = PQresultStatus(p) == PGRES_COMMAND_OK;
  PQclear(p);
  if (!prepared) die(std::string("libpq: prepare: ") + PQerrorMessage(pg));

  Clock clock;
  pg_command(pg, "begin");
  for (int i = 0; i < rows; ++i) {
    const std::string mslink = std::to_string(i), code = fcode(i), name = fname(i);
    char height[32];
    std::snprintf(height, sizeof height, "%.17g", fheight(i));
    const char* values[4] = {mslink.c_str(), code.c_str(), name.c_str(), height};
    PGresult* r = PQexecPrepared(pg, "ins", 4, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) die(std::string("libpq: insert: ") + PQerrorMessage(pg));
  }
  pg_command(pg, "commit");
  Timing t = clock.elapsed();
  pg_command(pg, "deallocate ins");
  return t;
}

Timing libpq_immediate(PGconn* pg, const std::string& schema, int rows) {
  pg_command(pg, "drop table if exists " + schema + ".feature");
  char create[256];
  std::snprintf(create, sizeof create, kCreatePg, schema.c_str());
  pg_command(pg, create);
  const std::string table = schema + ".feature";
  Clock clock;
  pg_command(pg, "begin");
  for (int i = 0; i < rows; ++i) pg_command(pg, literal_insert(table, i));
  pg_command(pg, "commit");
  return clock.elapsed();
}

// ---- the client ----

// shown: what a failure names instead of sql (which may hold a password).
void client_command(const std::string& sql, const std::string& shown = {}) {
  int16_t id = -1;
  const int code = ZDBXint_execute_immediate(&id, kZdbWait, sql.c_str(), nullptr, kZdbStatementMode,
                                             kZdbImmediateFlags, kZdbReserved);
  if (code != kZdbSqlSuccess && code != kZdbSqlNoRows) {
    char* text = nullptr;
    ZDBXint_report_error(kZdbReserved, &text);
    die("client: " + (shown.empty() ? sql : shown) + ": " + (text != nullptr ? text : std::to_string(code)));
  }
}

void client_fresh_table() {
  int16_t id = -1;
  ZDBXint_execute_immediate(&id, kZdbWait, "drop table feature", nullptr, kZdbStatementMode, kZdbImmediateFlags,
                            kZdbReserved);  // absent the first time
  client_command(kCreate);
}

Timing client_prepared(int rows) {
  client_fresh_table();
  int16_t stmt = -1;
  if (ZDBXint_prepare(&stmt, "insert into feature (mslink, fcode, fname, fheight) values (?, ?, ?, ?)",
                      kZdbPrepareMode, kZdbPrepareFlags) != kZdbSqlSuccess) {
    char* text = nullptr;
    ZDBXint_report_error(kZdbReserved, &text);
    die(std::string("client: prepare: ") + (text != nullptr ? text : "?"));
  }
  int32_t mslink = 0;
  char code[13] = {};
  char name[51] = {};
  double height = 0;
  SqlVariable vars[4] = {};
  vars[0] = {&mslink, nullptr, kSqlInteger, 0, 4, 0, {}};
  vars[1] = {code, nullptr, kSqlChar, 0, 12, 0, {}};
  vars[2] = {name, nullptr, kSqlChar, 0, 50, 0, {}};
  vars[3] = {&height, nullptr, kSqlDouble, 0, 8, 0, {}};
  SqlDescriptor input{4, 4, vars};

  Clock clock;
  client_command("begin");
  for (int i = 0; i < rows; ++i) {
    mslink = i;
    std::snprintf(code, sizeof code, "%s", fcode(i).c_str());
    std::snprintf(name, sizeof name, "%s", fname(i).c_str());
    height = fheight(i);
    const int rc = ZDBXint_execute(&stmt, kZdbWait, &input, kZdbStatementMode, kZdbExecuteFlags, kZdbReserved);
    if (rc != kZdbSqlSuccess) {
      char* text = nullptr;
      ZDBXint_report_error(kZdbReserved, &text);
      die(std::string("client: insert: ") + (text != nullptr ? text : std::to_string(rc)));
    }
  }
  client_command("commit");
  Timing t = clock.elapsed();
  ZDBXint_clear(&stmt, kZdbWait, kZdbStatementMode);
  return t;
}

Timing client_immediate(int rows) {
  client_fresh_table();
  Clock clock;
  client_command("begin");
  for (int i = 0; i < rows; ++i) client_command(literal_insert("feature", i));
  client_command("commit");
  return clock.elapsed();
}

void keep_best(Timing& best, const Timing& t, int round) {
  if (round == 0 || t.wall < best.wall) best.wall = t.wall;
  if (round == 0 || t.cpu < best.cpu) best.cpu = t.cpu;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: zdb_pg_bench SCHEMA [ROWS] [ROUNDS]\n");
    return 2;
  }
  const std::string schema = argv[1];
  const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
  if (rows <= 0 || rounds <= 0) die("ROWS and ROUNDS are positive numbers");
  const char* uri = std::getenv("TAV_TEST_PG_URI");
  const char* password = std::getenv("TAV_TEST_PG_PASSWORD");
  if (uri == nullptr || password == nullptr) die("TAV_TEST_PG_URI and TAV_TEST_PG_PASSWORD are needed");

  const char* keys[] = {"dbname", "password", nullptr};
  const char* values[] = {uri, password, nullptr};
  PGconn* pg = PQconnectdbParams(keys, values, 1);
  if (PQstatus(pg) != CONNECTION_OK) die(std::string("libpq: cannot connect: ") + PQerrorMessage(pg));
  PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);  // "does not exist, skipping" and the like
  const std::string direct = schema + "_direct";
  pg_command(pg, "drop schema if exists " + direct + " cascade");
  pg_command(pg, "create schema " + direct);

  client_command("default schema " + schema + "." + password, "default schema " + schema);

  Timing lp{}, cp{}, li{}, ci{};
  for (int round = 0; round < rounds; ++round) {
    keep_best(lp, libpq_prepared(pg, direct, rows), round);
    keep_best(cp, client_prepared(rows), round);
    keep_best(li, libpq_immediate(pg, direct, rows), round);
    keep_best(ci, client_immediate(rows), round);
  }

  client_command("drop table feature");
  client_command("close schema " + schema);
  pg_command(pg, "drop schema " + direct + " cascade");
  PQfinish(pg);

  std::printf("%d inserts in one transaction, best of %d round%s (processor time: this process only)\n", rows,
              rounds, rounds == 1 ? "" : "s");
  std::printf("%-44s %10s %10s\n", "run", "wall (s)", "cpu (s)");
  std::printf("%-44s %10.3f %10.3f\n", "libpq, prepared statement", lp.wall, lp.cpu);
  std::printf("%-44s %10.3f %10.3f\n", "client, prepared statement with markers", cp.wall, cp.cpu);
  std::printf("%-44s %10.3f %10.3f\n", "libpq, statement text (PQexec)", li.wall, li.cpu);
  std::printf("%-44s %10.3f %10.3f\n", "client, execute-immediate", ci.wall, ci.cpu);
  std::printf("client / libpq wall time, prepared: %.2f\n", cp.wall / lp.wall);
  std::printf("client / libpq wall time, statement text: %.2f\n", ci.wall / li.wall);
  return 0;
}
