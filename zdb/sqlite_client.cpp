// The SQLite backend: an embedded schema's database is an SQLite file.
//
// One connection per open schema. Every statement commits when it returns
// (SQLite's autocommit); the databases run in WAL mode with synchronous=NORMAL,
// so a finished statement survives the process being killed, and with a busy
// timeout, so two processes on one schema wait for each other. The password
// of a schema is checked against its verifier in the schema file.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text.h"
#include "zdb/backend.h"
#include "zdb/sqlcodes.h"

namespace zdb {
namespace {

constexpr int kBusyTimeoutMs = 60000;

std::string lower(const std::string& s) { return platform::ascii_lower(s); }

int code_for_sqlite(int rc, const std::string& message) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT: return kConstraint;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kBusy;
    case SQLITE_READONLY: return kReadOnly;
    case SQLITE_NOMEM: return kOutOfMemory;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
    case SQLITE_PERM: return kIoError;
    default: break;
  }
  std::string m = lower(message);
  if (m.find("no such table") != std::string::npos) return kNoSuchTable;
  if (m.find("no such column") != std::string::npos) return kNoSuchColumn;
  if (m.find("already exists") != std::string::npos) return kObjectExists;
  if (m.find("syntax error") != std::string::npos || m.find("incomplete input") != std::string::npos)
    return kSyntaxError;
  return kSqlError;
}

int failed(sqlite3* db, int rc, std::string& error) {
  error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return code_for_sqlite(rc, error);
}

bool is_dml(const std::string& sql) {
  size_t pos = sql.find_first_not_of(" \t\r\n\f\v");
  if (pos == std::string::npos) return false;
  size_t end = pos;
  while (end < sql.size() && !std::isspace(static_cast<unsigned char>(sql[end]))) ++end;
  std::string first = lower(sql.substr(pos, end - pos));
  return first == "insert" || first == "update" || first == "delete";
}

int step_to_end(sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  return rc;
}

// Declared column type -> SQL-92 code, length and scale.
ResultColumn column_from_decltype(const char* decl) {
  ResultColumn c;
  std::string t = lower(decl);
  std::string word;
  std::vector<long> args;
  size_t paren = t.find('(');
  word = t.substr(0, paren);
  while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back()))) word.pop_back();
  size_t ws = word.find_first_not_of(" \t");
  word = ws == std::string::npos ? std::string() : word.substr(ws);
  if (paren != std::string::npos) {
    const char* p = t.c_str() + paren + 1;
    while (*p != '\0' && *p != ')') {
      char* end = nullptr;
      long v = std::strtol(p, &end, 10);
      if (end == p) break;
      args.push_back(v);
      p = end;
      while (*p == ' ' || *p == ',') ++p;
    }
  }
  auto clamp16 = [](long v) { return static_cast<int16_t>(std::clamp(v, 1L, 32766L)); };
  auto starts = [&](const char* prefix) { return word.rfind(prefix, 0) == 0; };
  if (starts("char") || starts("varchar") || starts("nchar") || starts("nvarchar") ||
      starts("character")) {
    c.type = kSqlChar;
    bool varying = word.find("var") != std::string::npos;
    c.length = !args.empty() ? clamp16(args[0]) : varying ? kUnknownTextLength : 1;
  } else if (word == "smallint") {
    c.type = kSqlSmallint;
    c.length = 2;
  } else if (word == "decimal" || word == "numeric" || word == "dec") {
    long precision = !args.empty() ? args[0] : 15;
    long scale = args.size() > 1 ? args[1] : 0;
    c.type = kSqlDecimal;
    c.length = clamp16(precision + 3);
    c.scale = static_cast<int16_t>(std::clamp(scale, 0L, 32766L));
  } else if (word == "real") {
    c.type = kSqlReal;
    c.length = 4;
  } else if (word == "double" || word == "double precision" || word == "float") {
    c.type = kSqlDouble;
    c.length = 8;
  } else if (word == "timestamp" || word == "datetime" || word == "date" || word == "time") {
    c.type = kSqlDatetime;
    c.length = kSqlDatetimeLength;
  } else if (word.find("int") != std::string::npos) {
    c.type = kSqlInteger;
    c.length = 4;
  } else if (word.find("real") != std::string::npos || word.find("floa") != std::string::npos ||
             word.find("doub") != std::string::npos) {
    c.type = kSqlDouble;
    c.length = 8;
  } else {
    c.type = kSqlChar;
    c.length = kUnknownTextLength;
  }
  return c;
}

// A column without a declared type (an expression) takes the type of its
// value in the current row, when there is one.
ResultColumn column_from_value(sqlite3_stmt* stmt, int i, bool have_row) {
  ResultColumn c;
  int t = have_row ? sqlite3_column_type(stmt, i) : SQLITE_NULL;
  if (t == SQLITE_INTEGER) {
    c.type = kSqlInteger;
    c.length = 4;
  } else if (t == SQLITE_FLOAT) {
    c.type = kSqlDouble;
    c.length = 8;
  }
  return c;
}

// The current row of a statement, read through SQLite's own conversions.
class SqliteRow final : public RowReader {
 public:
  explicit SqliteRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int columns() const override { return sqlite3_column_count(stmt_); }
  bool is_null(int i) const override { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  bool is_real(int i) const override { return sqlite3_column_type(stmt_, i) == SQLITE_FLOAT; }
  double real(int i) const override { return sqlite3_column_double(stmt_, i); }
  long long whole(int i) const override { return sqlite3_column_int64(stmt_, i); }
  std::string text(int i) const override {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
  }
  std::string stored_text(int i) const override { return text(i); }

 private:
  sqlite3_stmt* stmt_;
};

enum class Cursor { Idle, RowReady, Open, Done };

class SqliteStatement final : public PreparedStatement {
 public:
  SqliteStatement(sqlite3_stmt* stmt, bool dml) : stmt_(stmt), dml_(dml), row_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  const std::vector<ResultColumn>& columns() override {
    if (!described_) describe();
    return columns_;
  }

  int parameters() const override { return sqlite3_bind_parameter_count(stmt_); }

  int execute(const std::vector<InputValue>& values, std::string& error) override {
    sqlite3* db = sqlite3_db_handle(stmt_);
    sqlite3_reset(stmt_);
    cursor_ = Cursor::Idle;
    sqlite3_clear_bindings(stmt_);
    for (size_t k = 0; k < values.size(); ++k) {
      const InputValue& v = values[k];
      int i = static_cast<int>(k) + 1;
      int rc = SQLITE_OK;
      switch (v.kind) {
        case InputValue::Kind::Null: rc = sqlite3_bind_null(stmt_, i); break;
        case InputValue::Kind::Integer: rc = sqlite3_bind_int64(stmt_, i, v.integer); break;
        case InputValue::Kind::Real: rc = sqlite3_bind_double(stmt_, i, v.real); break;
        case InputValue::Kind::Text:
          rc = sqlite3_bind_text(stmt_, i, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
          break;
      }
      if (rc != SQLITE_OK) return failed(db, rc, error);
    }
    if (sqlite3_column_count(stmt_) > 0) {
      int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) {
        cursor_ = Cursor::RowReady;
      } else if (rc == SQLITE_DONE) {
        cursor_ = Cursor::Done;
      } else {
        int code = failed(db, rc, error);
        sqlite3_reset(stmt_);
        return code;
      }
      return kOk;
    }
    int rc = step_to_end(stmt_);
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) return failed(db, rc, error);
    return dml_ && sqlite3_changes(db) == 0 ? kNoRows : kOk;
  }

  int fetch(const RowReader*& row, std::string& error) override {
    row = nullptr;
    switch (cursor_) {
      case Cursor::Idle:
        return kStatementState;
      case Cursor::Done:
        return kNoRows;
      case Cursor::RowReady:
        cursor_ = Cursor::Open;
        row = &row_;
        return kOk;
      case Cursor::Open:
        break;
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      row = &row_;
      return kOk;
    }
    if (rc == SQLITE_DONE) {
      cursor_ = Cursor::Done;
      return kNoRows;
    }
    int code = failed(sqlite3_db_handle(stmt_), rc, error);
    sqlite3_reset(stmt_);
    cursor_ = Cursor::Done;
    return code;
  }

  void close_cursor() override {
    sqlite3_reset(stmt_);
    cursor_ = Cursor::Idle;
  }

 private:
  void describe() {
    int n = sqlite3_column_count(stmt_);
    bool needs_value = false;
    for (int i = 0; i < n; ++i)
      if (sqlite3_column_decltype(stmt_, i) == nullptr) needs_value = true;
    bool have_row = cursor_ == Cursor::RowReady;
    bool peeked = false;
    if (needs_value && cursor_ == Cursor::Idle && sqlite3_stmt_readonly(stmt_)) {
      // Read the first row to learn the value types; execute starts the query afresh.
      have_row = sqlite3_step(stmt_) == SQLITE_ROW;
      peeked = true;
    }
    columns_.clear();
    for (int i = 0; i < n; ++i) {
      const char* decl = sqlite3_column_decltype(stmt_, i);
      ResultColumn c = decl != nullptr ? column_from_decltype(decl) : column_from_value(stmt_, i, have_row);
      const char* name = sqlite3_column_name(stmt_, i);
      c.name = name != nullptr ? name : "";
      const char* table = sqlite3_column_table_name(stmt_, i);
      const char* origin = sqlite3_column_origin_name(stmt_, i);
      const char* dbname = sqlite3_column_database_name(stmt_, i);
      int not_null = 0;
      if (table != nullptr && origin != nullptr &&
          sqlite3_table_column_metadata(sqlite3_db_handle(stmt_), dbname, table, origin, nullptr, nullptr,
                                        &not_null, nullptr, nullptr) == SQLITE_OK)
        c.nullable = not_null ? 0 : 1;
      columns_.push_back(c);
    }
    if (peeked) sqlite3_reset(stmt_);
    described_ = true;
  }

  sqlite3_stmt* stmt_;
  bool dml_;
  SqliteRow row_;
  Cursor cursor_ = Cursor::Idle;
  bool described_ = false;
  std::vector<ResultColumn> columns_;
};

// The value SQLite reads from the text printf's "%f" writes for d, found
// without the text where that is certain: |d| below 4e9, so that d times
// 10^6 (computed exactly as a pair of doubles) rounds to an integer k below
// 2^53, not on a tie. The text is then the digits of k with a point before
// the last six; this SQLite reads it as k with its trailing zeros dropped,
// divided by the power of ten left, in long double (80-bit) and rounded
// to double. False where that is not known to hold (another SQLite,
// another long double, a larger value, a tie, inf, nan).
bool fixed_real_direct(double d, double& out) {
  static const bool known = sqlite3_libversion_number() < 3043000 && LDBL_MANT_DIG == 64;
  if (!known || !std::isfinite(d)) return false;
  const double a = std::fabs(d);
  if (a >= 4e9) return false;
  // a = hi + lo with hi of at most 26 significant bits: hi * 10^6 and
  // lo * 10^6 are exact, and their sum is kept as sum + err.
  const double c = 134217729.0 * a;
  const double hi = c - (c - a);
  const double lo = a - hi;
  const double ph = hi * 1e6, pl = lo * 1e6;
  const double sum = ph + pl;
  const double err = pl - (sum - ph);
  double k = std::nearbyint(sum);
  const double frac = (sum - k) + err;
  if (frac == 0.5 || frac == -0.5) return false;
  if (frac > 0.5) k += 1;
  if (frac < -0.5) k -= 1;
  long long s = static_cast<long long>(k);
  int e = 6;
  while (e > 0 && s != 0 && s % 10 == 0) {
    s /= 10;
    --e;
  }
  double r = 0;
  if (s == 0) {
    r = 0.0;
  } else if (e == 0) {
    r = static_cast<double>(s);
  } else {
    long double scale = 1.0L;
    for (int i = 0; i < e; ++i) scale *= 10.0L;
    r = static_cast<double>(static_cast<long double>(s) / scale);
  }
  out = std::signbit(d) ? -r : r;
  return true;
}

class SqliteConnection final : public SchemaConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    forget_shapes();
    sqlite3_close_v2(db_);
  }

  bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }

  int prepare(const std::string& sql, std::unique_ptr<PreparedStatement>& out, std::string& error) override {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, &tail);
    if (rc != SQLITE_OK) return failed(db_, rc, error);
    if (stmt == nullptr) {
      error = "the statement is empty";
      return kSyntaxError;
    }
    out = std::make_unique<SqliteStatement>(stmt, is_dml(sql));
    return kOk;
  }

  int exec_text(const std::string& sql, std::string& error) override {
    const char* tail = sql.c_str();
    int result = kOk;
    while (tail != nullptr && *tail != '\0') {
      sqlite3_stmt* stmt = nullptr;
      const char* next = nullptr;
      int rc = sqlite3_prepare_v2(db_, tail, -1, &stmt, &next);
      if (rc != SQLITE_OK) return failed(db_, rc, error);
      if (stmt == nullptr) break;  // only blanks or comments were left
      std::string one(tail, static_cast<size_t>(next - tail));
      rc = step_to_end(stmt);
      sqlite3_finalize(stmt);
      if (rc != SQLITE_DONE) return failed(db_, rc, error);
      result = is_dml(one) && sqlite3_changes(db_) == 0 ? kNoRows : kOk;
      tail = next;
    }
    return result;
  }

  int exec_batch(const std::vector<std::string>& statements, std::vector<int>& codes, std::string& error) override {
    codes.clear();
    if (sqlite3_get_autocommit(db_) != 0) {
      error = "a batch runs inside a transaction";
      return kNotSupported;
    }
    if (int code = exec_text("savepoint zdb_batch", error); code != kOk) return code;
    std::string ignored;
    for (const std::string& statement : statements) {
      const int code = exec_text(statement, error);
      codes.push_back(code);
      if (code != kOk && code != kNoRows) {
        exec_text("rollback to zdb_batch", ignored);
        exec_text("release zdb_batch", ignored);
        return code;
      }
    }
    return exec_text("release zdb_batch", error);
  }

  int exec_rows(int shape_count, const char* const* shapes, int row_count, const int* row_shapes, int value_count,
                const ZdbBoundValue* values, std::vector<int>& codes, std::string& error) override {
    codes.clear();
    if (row_count == 0) return kOk;
    if (sqlite3_get_autocommit(db_) != 0) {
      error = "bound rows run inside a transaction";
      return kNotSupported;
    }
    for (int i = 0; i < shape_count; ++i) {
      if (!is_dml(shapes[i])) {
        error = "bound rows are single inserts, updates or deletes";
        return kNotSupported;
      }
    }
    // Each shape compiled (or found compiled), and the values checked
    // against the markers, before any row runs.
    if (shapes_.size() + static_cast<std::size_t>(shape_count) > kShapesKept) forget_shapes();
    compiled_.assign(static_cast<std::size_t>(shape_count), nullptr);
    long long wanted = 0;
    for (int r = 0; r < row_count; ++r) {
      sqlite3_stmt*& stmt = compiled_[static_cast<std::size_t>(row_shapes[r])];
      if (stmt == nullptr) {
        if (int code = shape(shapes[row_shapes[r]], stmt, error); code != kOk) return code;
      }
      wanted += sqlite3_bind_parameter_count(stmt);
    }
    if (wanted != value_count) {
      error = "the rows' markers take " + std::to_string(wanted) + " values, " + std::to_string(value_count) +
              " were given";
      return kDescriptorError;
    }
    if (int code = exec_text("savepoint zdb_batch", error); code != kOk) return code;
    const ZdbBoundValue* v = values;
    for (int r = 0; r < row_count; ++r) {
      sqlite3_stmt* stmt = compiled_[static_cast<std::size_t>(row_shapes[r])];
      const int markers = sqlite3_bind_parameter_count(stmt);
      int rc = SQLITE_OK;
      for (int m = 1; m <= markers && rc == SQLITE_OK; ++m, ++v) rc = bind(stmt, m, *v);
      if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
      int code = kOk;
      if (rc == SQLITE_DONE) {
        code = sqlite3_changes(db_) == 0 ? kNoRows : kOk;
      } else {
        code = failed(db_, rc, error);
      }
      sqlite3_reset(stmt);
      codes.push_back(code);
      if (code != kOk && code != kNoRows) {
        std::string ignored;
        exec_text("rollback to zdb_batch", ignored);
        exec_text("release zdb_batch", ignored);
        return code;
      }
    }
    return exec_text("release zdb_batch", error);
  }

 private:
  // Shapes kept compiled between calls; a call that would keep more lets
  // the kept ones go first.
  static constexpr std::size_t kShapesKept = 256;

  // The compiled statement of a shape, compiled now when it is not kept yet.
  int shape(const char* sql, sqlite3_stmt*& out, std::string& error) {
    auto it = shapes_.find(sql);
    if (it != shapes_.end()) {
      out = it->second;
      return kOk;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) return failed(db_, rc, error);
    if (stmt == nullptr || (tail != nullptr && tail[std::strspn(tail, " \t\r\n\f\v;")] != '\0')) {
      sqlite3_finalize(stmt);
      error = "a bound row's statement must be one statement";
      return kSyntaxError;
    }
    shapes_.emplace(sql, stmt);
    out = stmt;
    return kOk;
  }

  int bind(sqlite3_stmt* stmt, int m, const ZdbBoundValue& v) {
    switch (v.kind) {
      case kZdbValueInteger: return sqlite3_bind_int64(stmt, m, v.integer);
      case kZdbValueReal: return sqlite3_bind_double(stmt, m, v.real);
      case kZdbValueFixed: return sqlite3_bind_double(stmt, m, fixed_real(v.real));
      case kZdbValueText: return sqlite3_bind_text(stmt, m, v.length > 0 ? v.text : "", v.length, SQLITE_STATIC);
      default: return sqlite3_bind_null(stmt, m);
    }
  }

  // What SQLite stores for d written as "%f" writes it: the same text read
  // back by SQLite itself (a cast reads numbers as the statement parser
  // does), unless fixed_real_direct knows the result without the text.
  double fixed_real(double d) {
    double out = 0;
    if (fixed_real_direct(d, out)) return out;
    char text[400];
    std::snprintf(text, sizeof text, "%f", std::fabs(d));
    if (reader_ == nullptr &&
        sqlite3_prepare_v3(db_, "select cast(?1 as real)", -1, SQLITE_PREPARE_PERSISTENT, &reader_, nullptr) !=
            SQLITE_OK)
      return d;
    out = d;
    sqlite3_bind_text(reader_, 1, text, -1, SQLITE_STATIC);
    if (sqlite3_step(reader_) == SQLITE_ROW) out = sqlite3_column_double(reader_, 0);
    sqlite3_reset(reader_);
    // The sign is written before the number and applied to its value.
    return std::signbit(d) ? -out : out;
  }

  void forget_shapes() {
    for (auto& kept : shapes_) sqlite3_finalize(kept.second);
    shapes_.clear();
    sqlite3_finalize(reader_);
    reader_ = nullptr;
  }

  std::unordered_map<std::string, sqlite3_stmt*> shapes_;
  std::vector<sqlite3_stmt*> compiled_;  // of the call running
  sqlite3_stmt* reader_ = nullptr;       // reads a number's text as SQLite does
  sqlite3* db_;
};

// A password given for a schema with a verifier must match it; one without
// a verifier takes any.
int check_password(const SchemaEntry& entry, const std::string&, const std::string& password,
                   std::string& error) {
  if (!entry.verifier.empty() && !check_verifier(entry.verifier, password)) {
    error = "wrong password for schema " + entry.name;
    return kPasswordWrong;
  }
  return kOk;
}

int open_schema(const SchemaEntry& entry, const std::string& path, const std::string* password,
                std::unique_ptr<SchemaConnection>& out, std::string& error) {
  if (!entry.verifier.empty()) {
    if (password == nullptr) {
      error = "schema " + entry.name + " needs a password";
      return kPasswordMissing;
    }
    int rc = check_password(entry, path, *password, error);
    if (rc != kOk) return rc;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    error = "cannot open the schema database " + path + ": " + message;
    return kIoError;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  char* err = nullptr;
  rc = sqlite3_exec(db, kSchemaSetupSql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK && rc != SQLITE_READONLY) {
    std::string message = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    sqlite3_close(db);
    error = "cannot prepare the schema database " + path + ": " + message;
    return code_for_sqlite(rc, message);
  }
  sqlite3_free(err);
  out = std::make_unique<SqliteConnection>(db);
  return kOk;
}

}  // namespace

extern const Backend kSqliteBackend{open_schema, check_password};

}  // namespace zdb
