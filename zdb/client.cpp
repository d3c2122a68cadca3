// The ZDB client over SQLite: schemas from the schema file, statements by
// 16-bit ids, descriptors in and out, SQL codes and error texts. A server
// schema (its database a postgresql:// URI) runs on PostgreSQL through
// zdb/pg_client when the library is built with libpq.
//
// One connection per open schema. Every statement commits when it returns
// (SQLite's autocommit); the databases run in WAL mode with synchronous=NORMAL,
// so a finished statement survives the process being killed, and with a busy
// timeout, so two processes on one schema wait for each other.
#include "zdb/client.h"

#include <sqlite3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/osversion.h"
#include "zdb/schema_registry.h"
#include "zdb/sqlcodes.h"
#ifdef ZDB_WITH_POSTGRESQL
#include "zdb/pg_client.h"
#endif

namespace zdb {
namespace {

constexpr int kBusyTimeoutMs = 60000;
constexpr int kMaxStatements = 32767;
constexpr int kUnknownTextLength = 254;  // character length given to values of no declared type

struct Column {
  std::string name;
  int16_t type = kSqlChar;
  int16_t length = kUnknownTextLength;
  int16_t scale = 0;
  int16_t nullable = 1;
};

enum class Kind { Sql, DefaultSchema, CloseSchema };
enum class Cursor { Idle, RowReady, Open, Done };

struct Statement {
  bool in_use = false;
  Kind kind = Kind::Sql;
  std::string argument;  // schema text of the schema statements
  std::string schema;    // the schema whose connection runs it
  sqlite3_stmt* stmt = nullptr;
#ifdef ZDB_WITH_POSTGRESQL
  pg::Statement* pgs = nullptr;  // the statement on a server schema
#endif
  bool dml = false;
  bool described = false;
  std::vector<Column> columns;
  Cursor cursor = Cursor::Idle;
};

struct Schema {
  sqlite3* db = nullptr;
#ifdef ZDB_WITH_POSTGRESQL
  pg::Connection* pg = nullptr;  // a server schema's connection
#endif
};

struct State {
  std::mutex mu;
  int sqlcode = 0;
  std::string error_text;
  std::map<std::string, Schema> open;
  std::string default_schema;
  std::vector<Statement> statements;
};

State& state() {
  static State* s = new State;  // never destroyed: calls may come from exit handlers
  return *s;
}

int set_code(int code) {
  state().sqlcode = code;
  return code;
}

// A code as the README lists it: the client's own small codes in decimal,
// the installation's 32-bit codes (0x8A94....) in hexadecimal.
std::string code_text(int code) {
  if (code > -100000 && code < 100000) return std::to_string(code);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

int fail(int code, const std::string& text) {
  state().error_text = text + "\nSQL code " + code_text(code);
  return set_code(code);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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

int fail_sqlite(sqlite3* db, int rc) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return fail(code_for_sqlite(rc, message), "ZDB: " + message);
}

std::string library_product_dir() {
  static const int anchor = 0;
  return product_dir_for_module(platform::module_path_of(&anchor));
}

// Skips blanks and returns the next word in small letters.
std::string next_word(const std::string& s, size_t& pos) {
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  size_t start = pos;
  while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  return lower(s.substr(start, pos - start));
}

// "default schema <schema[.password]>" and "close schema <schema_text>" are the client's own statements.
Kind classify(const std::string& sql, std::string& argument) {
  size_t pos = 0;
  std::string first = next_word(sql, pos);
  if (first != "default" && first != "close") return Kind::Sql;
  if (next_word(sql, pos) != "schema") return Kind::Sql;
  std::string rest = sql.substr(pos);
  size_t a = rest.find_first_not_of(" \t\r\n");
  size_t b = rest.find_last_not_of(" \t\r\n;");
  argument = a == std::string::npos || b < a ? std::string() : rest.substr(a, b - a + 1);
  return first == "default" ? Kind::DefaultSchema : Kind::CloseSchema;
}

bool is_dml(const std::string& sql) {
  size_t pos = 0;
  std::string first = next_word(sql, pos);
  return first == "insert" || first == "update" || first == "delete";
}

void finalize_statements_of(const std::string& schema) {
  for (Statement& s : state().statements) {
    if (s.in_use && s.kind == Kind::Sql && s.schema == schema && s.stmt != nullptr) {
      sqlite3_finalize(s.stmt);
      s.stmt = nullptr;  // the id stays taken; using it gives an error until it is cleared
    }
#ifdef ZDB_WITH_POSTGRESQL
    if (s.in_use && s.kind == Kind::Sql && s.schema == schema && s.pgs != nullptr) {
      pg::release(s.pgs);
      s.pgs = nullptr;
    }
#endif
  }
}

// Opens a server schema, or checks a password given for one already open.
int open_server_schema(const SchemaEntry& entry, bool has_password, const std::string& password,
                       bool already_open) {
#ifdef ZDB_WITH_POSTGRESQL
  if (already_open && !has_password) return kOk;
  pg::Connection* conn = nullptr;
  std::string error;
  int rc = pg::open(entry.db_file, entry.name, has_password ? &password : nullptr, conn, error);
  if (rc != kOk) return fail(rc, "ZDB: schema " + entry.name + ": " + error);
  if (already_open) {
    pg::close(conn);  // the password is right; the schema keeps its connection
  } else {
    state().open[entry.name].pg = conn;
  }
  return kOk;
#else
  (void)has_password;
  (void)password;
  (void)already_open;
  return fail(kNotSupported, "ZDB: schema " + entry.name +
                                 " is on a PostgreSQL server, which this client is built without");
#endif
}

int open_database(const std::string& path, sqlite3*& out) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(kIoError, "ZDB: cannot open the schema database " + path + ": " + message);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  char* err = nullptr;
  rc = sqlite3_exec(db, kSchemaSetupSql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK && rc != SQLITE_READONLY) {
    std::string message = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    sqlite3_close(db);
    return fail(code_for_sqlite(rc, message),
                "ZDB: cannot prepare the schema database " + path + ": " + message);
  }
  sqlite3_free(err);
  out = db;
  return kOk;
}

int run_default_schema(const std::string& schema_text) {
  size_t dot = schema_text.find('.');
  std::string name = schema_text.substr(0, dot);
  bool has_password = dot != std::string::npos;
  std::string password = has_password ? schema_text.substr(dot + 1) : std::string();
  std::string dir = library_product_dir();
  std::vector<SchemaEntry> entries;
  std::string error;
  if (!load_schemas(schema_file_path(dir), entries, error)) return fail(kSchemaFileError, "ZDB: " + error);
  const SchemaEntry* entry = find_schema(entries, name);
  if (entry == nullptr) return fail(kNoSuchSchema, "ZDB: schema " + name + " is not registered");
  State& st = state();
  bool already_open = st.open.count(name) != 0;
  if (is_server_location(entry->db_file)) {
    // The server checks the password: it is the database role's.
    int rc = open_server_schema(*entry, has_password, password, already_open);
    if (rc != kOk) return rc;
    st.default_schema = name;
    return set_code(kOk);
  }
  if (!entry->verifier.empty()) {
    // A schema this process opened with its password may become the default
    // again without it; a password given is always checked.
    if (!has_password && !already_open)
      return fail(kPasswordMissing, "ZDB: schema " + name + " needs a password");
    if (has_password && !check_verifier(entry->verifier, password))
      return fail(kPasswordWrong, "ZDB: wrong password for schema " + name);
  }
  if (!already_open) {
    sqlite3* db = nullptr;
    int rc = open_database(database_path(dir, *entry), db);
    if (rc != kOk) return rc;
    st.open[name].db = db;
  }
  st.default_schema = name;
  return set_code(kOk);
}

int run_close_schema(const std::string& schema_text) {
  std::string name = schema_text.substr(0, schema_text.find('.'));
  State& st = state();
  auto it = st.open.find(name);
  if (it == st.open.end()) return fail(kSchemaNotOpen, "ZDB: schema " + name + " is not open");
  finalize_statements_of(name);
  if (it->second.db != nullptr) sqlite3_close_v2(it->second.db);
#ifdef ZDB_WITH_POSTGRESQL
  pg::close(it->second.pg);
#endif
  st.open.erase(it);
  if (st.default_schema == name) st.default_schema.clear();
  return set_code(kOk);
}

Schema* default_schema() {
  State& st = state();
  auto it = st.open.find(st.default_schema);
  return it == st.open.end() ? nullptr : &it->second;
}

sqlite3* default_connection() {
  Schema* schema = default_schema();
  return schema == nullptr ? nullptr : schema->db;
}

int no_default_schema() {
  return fail(kNoDefaultSchema, "ZDB: no default schema; run \"default schema <name>\" first");
}

Statement* statement_at(int16_t id) {
  State& st = state();
  if (id < 0 || static_cast<size_t>(id) >= st.statements.size() || !st.statements[id].in_use)
    return nullptr;
  return &st.statements[id];
}

int bad_id(int16_t id) {
  return fail(kBadStatementId, "ZDB: statement id " + std::to_string(id) + " is not prepared");
}

void release(Statement& s) {
  if (s.stmt != nullptr) sqlite3_finalize(s.stmt);
#ifdef ZDB_WITH_POSTGRESQL
  pg::release(s.pgs);
#endif
  s = Statement{};
}

// Declared column type -> SQL-92 code, length and scale.
Column column_from_decltype(const char* decl) {
  Column c;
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
Column column_from_value(sqlite3_stmt* stmt, int i, bool have_row) {
  Column c;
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

void describe_columns(Statement& s) {
  if (s.described || s.stmt == nullptr) return;
  int n = sqlite3_column_count(s.stmt);
  bool needs_value = false;
  for (int i = 0; i < n; ++i)
    if (sqlite3_column_decltype(s.stmt, i) == nullptr) needs_value = true;
  bool have_row = s.cursor == Cursor::RowReady;
  bool peeked = false;
  if (needs_value && s.cursor == Cursor::Idle && sqlite3_stmt_readonly(s.stmt)) {
    // Read the first row to learn the value types; execute starts the query afresh.
    have_row = sqlite3_step(s.stmt) == SQLITE_ROW;
    peeked = true;
  }
  s.columns.clear();
  for (int i = 0; i < n; ++i) {
    const char* decl = sqlite3_column_decltype(s.stmt, i);
    Column c = decl != nullptr ? column_from_decltype(decl) : column_from_value(s.stmt, i, have_row);
    const char* name = sqlite3_column_name(s.stmt, i);
    c.name = name != nullptr ? name : "";
    const char* table = sqlite3_column_table_name(s.stmt, i);
    const char* origin = sqlite3_column_origin_name(s.stmt, i);
    const char* dbname = sqlite3_column_database_name(s.stmt, i);
    int not_null = 0;
    if (table != nullptr && origin != nullptr &&
        sqlite3_table_column_metadata(sqlite3_db_handle(s.stmt), dbname, table, origin, nullptr,
                                      nullptr, &not_null, nullptr, nullptr) == SQLITE_OK)
      c.nullable = not_null ? 0 : 1;
    s.columns.push_back(c);
  }
  if (peeked) sqlite3_reset(s.stmt);
  s.described = true;
}

int bind_inputs(Statement& s, const SqlDescriptor* input) {
  int params = sqlite3_bind_parameter_count(s.stmt);
  sqlite3_clear_bindings(s.stmt);
  if (params == 0) return kOk;
  int given = 0;
  if (input != nullptr) given = input->count > 0 ? input->count : input->capacity;
  if (input == nullptr || input->variables == nullptr || given < params)
    return fail(kDescriptorError, "ZDB: the statement has " + std::to_string(params) +
                                      " parameters but the input descriptor gives " +
                                      std::to_string(given < 0 ? 0 : given));
  for (int i = 0; i < params; ++i) {
    const SqlVariable& v = input->variables[i];
    int rc = SQLITE_OK;
    if ((v.indicator != nullptr && *v.indicator < 0) || v.data == nullptr) {
      rc = sqlite3_bind_null(s.stmt, i + 1);
    } else {
      const char* text = static_cast<const char*>(v.data);
      switch (v.type) {
        case kSqlInteger: {
          int32_t x;
          std::memcpy(&x, v.data, sizeof x);
          rc = sqlite3_bind_int(s.stmt, i + 1, x);
          break;
        }
        case kSqlSmallint: {
          int16_t x;
          std::memcpy(&x, v.data, sizeof x);
          rc = sqlite3_bind_int(s.stmt, i + 1, x);
          break;
        }
        case kSqlReal: {
          float x;
          std::memcpy(&x, v.data, sizeof x);
          rc = sqlite3_bind_double(s.stmt, i + 1, x);
          break;
        }
        case kSqlDouble:
        case kSqlFloat: {
          double x;
          std::memcpy(&x, v.data, sizeof x);
          rc = sqlite3_bind_double(s.stmt, i + 1, x);
          break;
        }
        case kSqlDatetime:
          rc = sqlite3_bind_text(s.stmt, i + 1, text, static_cast<int>(strnlen(text, kSqlDatetimeLength)),
                                 SQLITE_TRANSIENT);
          break;
        case kSqlChar:
        case kSqlDecimal:
        case kSqlNumeric: {
          size_t n = v.length > 0 ? strnlen(text, static_cast<size_t>(v.length)) : std::strlen(text);
          rc = sqlite3_bind_text(s.stmt, i + 1, text, static_cast<int>(n), SQLITE_TRANSIENT);
          break;
        }
        default:
          return fail(kDescriptorError, "ZDB: input variable " + std::to_string(i + 1) +
                                            " has the unknown type " + std::to_string(v.type));
      }
    }
    if (rc != SQLITE_OK) return fail_sqlite(sqlite3_db_handle(s.stmt), rc);
  }
  return kOk;
}

// The value of a column as a whole number within [lo, hi]; false when it lies
// outside (a real value is taken by its whole part).
bool whole_number_in(sqlite3_stmt* stmt, int i, long long lo, long long hi, long long& out) {
  if (sqlite3_column_type(stmt, i) == SQLITE_FLOAT) {
    double d = sqlite3_column_double(stmt, i);
    if (!(d > static_cast<double>(lo) - 1.0 && d < static_cast<double>(hi) + 1.0)) return false;
    out = static_cast<long long>(d);
    return true;
  }
  out = sqlite3_column_int64(stmt, i);
  return out >= lo && out <= hi;
}

// A value that the caller's variable cannot hold is an error, never a wrapped number.
int overflow(sqlite3_stmt* stmt, int i, const char* type) {
  const unsigned char* text = sqlite3_column_text(stmt, i);
  return fail(kOverflow, "ZDB: the value " + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "") +
                             " of column " + std::to_string(i + 1) + " does not fit a variable of type " + type);
}

void store_text(const SqlVariable& v, const char* text, size_t size) {
  size_t room = v.length > 0 ? static_cast<size_t>(v.length) : 0;
  size_t n = std::min(size, room);
  std::memcpy(v.data, text, n);
  static_cast<char*>(v.data)[n] = '\0';
}

int store_column(sqlite3_stmt* stmt, int i, const SqlVariable& v) {
  bool is_null = sqlite3_column_type(stmt, i) == SQLITE_NULL;
  if (v.indicator != nullptr) *v.indicator = is_null ? -1 : 0;
  if (v.data == nullptr) {
    if (is_null) return kOk;
    return fail(kDescriptorError, "ZDB: output variable " + std::to_string(i + 1) + " has no buffer");
  }
  switch (v.type) {
    case kSqlInteger: {
      long long x = 0;
      if (!is_null && !whole_number_in(stmt, i, INT32_MIN, INT32_MAX, x)) return overflow(stmt, i, "integer");
      int32_t y = static_cast<int32_t>(x);
      std::memcpy(v.data, &y, sizeof y);
      break;
    }
    case kSqlSmallint: {
      long long x = 0;
      if (!is_null && !whole_number_in(stmt, i, INT16_MIN, INT16_MAX, x)) return overflow(stmt, i, "smallint");
      int16_t y = static_cast<int16_t>(x);
      std::memcpy(v.data, &y, sizeof y);
      break;
    }
    case kSqlReal: {
      double d = is_null ? 0.0 : sqlite3_column_double(stmt, i);
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) return overflow(stmt, i, "real");
      float x = static_cast<float>(d);
      std::memcpy(v.data, &x, sizeof x);
      break;
    }
    case kSqlDouble:
    case kSqlFloat: {
      double x = is_null ? 0.0 : sqlite3_column_double(stmt, i);
      std::memcpy(v.data, &x, sizeof x);
      break;
    }
    case kSqlDatetime: {
      char buf[kSqlDatetimeLength] = {};
      if (!is_null) {
        const unsigned char* t = sqlite3_column_text(stmt, i);
        int n = sqlite3_column_bytes(stmt, i);
        std::memcpy(buf, t, static_cast<size_t>(std::min(n, kSqlDatetimeLength - 1)));
      }
      std::memcpy(v.data, buf, sizeof buf);
      break;
    }
    case kSqlChar:
    case kSqlDecimal:
    case kSqlNumeric: {
      if (is_null) {
        store_text(v, "", 0);
      } else {
        const unsigned char* t = sqlite3_column_text(stmt, i);
        int n = sqlite3_column_bytes(stmt, i);
        store_text(v, t != nullptr ? reinterpret_cast<const char*>(t) : "", static_cast<size_t>(n));
      }
      break;
    }
    default:
      return fail(kDescriptorError, "ZDB: output variable " + std::to_string(i + 1) +
                                        " has the unknown type " + std::to_string(v.type));
  }
  return kOk;
}

int deliver_row(Statement& s, SqlDescriptor* output) {
  int n = sqlite3_column_count(s.stmt);
  if (output == nullptr || output->variables == nullptr || output->capacity < n)
    return fail(kDescriptorError, "ZDB: the query gives " + std::to_string(n) +
                                      " columns but the output descriptor holds fewer");
  for (int i = 0; i < n; ++i) {
    int rc = store_column(s.stmt, i, output->variables[i]);
    if (rc != kOk) return rc;
  }
  return set_code(kOk);
}

int step_to_end(sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  return rc;
}

int run_sql_text(const std::string& sql) {
#ifdef ZDB_WITH_POSTGRESQL
  if (Schema* schema = default_schema(); schema != nullptr && schema->pg != nullptr) {
    std::string error;
    int rc = pg::exec_text(*schema->pg, sql, error);
    if (rc != kOk && rc != kNoRows) return fail(rc, "ZDB: " + error);
    return set_code(rc);
  }
#endif
  sqlite3* db = default_connection();
  if (db == nullptr) return no_default_schema();
  const char* tail = sql.c_str();
  int result = kOk;
  while (tail != nullptr && *tail != '\0') {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, -1, &stmt, &next);
    if (rc != SQLITE_OK) return fail_sqlite(db, rc);
    if (stmt == nullptr) break;  // only blanks or comments were left
    std::string one(tail, static_cast<size_t>(next - tail));
    rc = step_to_end(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return fail_sqlite(db, rc);
    result = is_dml(one) && sqlite3_changes(db) == 0 ? kNoRows : kOk;
    tail = next;
  }
  return set_code(result);
}

std::string statement_name_text(const std::string& name) {
  return name.size() > kSqlNameTextSize - 1 ? name.substr(0, kSqlNameTextSize - 1) : name;
}

}  // namespace

int not_supported(const char* function) {
  std::lock_guard<std::mutex> lock(state().mu);
  return fail(kNotSupported, std::string("ZDB: ") + function + " is not supported by this client");
}

}  // namespace zdb

using namespace zdb;

extern "C" {

int ZDBXint_prepare(int16_t* holder, const char* sql, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (holder == nullptr || sql == nullptr)
    return fail(kDescriptorError, "ZDB: prepare needs a statement id holder and a statement");
  State& st = state();
  int id = -1;
  if (Statement* old = statement_at(*holder); old != nullptr) {
    release(*old);  // the call site prepares anew: its old statement goes
    id = *holder;
  } else {
    for (size_t i = 0; i < st.statements.size(); ++i)
      if (!st.statements[i].in_use) {
        id = static_cast<int>(i);
        break;
      }
    if (id < 0) {
      if (st.statements.size() >= static_cast<size_t>(kMaxStatements))
        return fail(kTooManyStatements, "ZDB: too many statements are prepared at once");
      st.statements.emplace_back();
      id = static_cast<int>(st.statements.size() - 1);
    }
  }
  *holder = -1;
  Statement s;
  s.kind = classify(sql, s.argument);
#ifdef ZDB_WITH_POSTGRESQL
  if (Schema* schema = default_schema(); s.kind == Kind::Sql && schema != nullptr && schema->pg != nullptr) {
    std::string error;
    int rc = pg::prepare(*schema->pg, sql, s.pgs, error);
    if (rc != kOk) return fail(rc, "ZDB: " + error);
    s.schema = st.default_schema;
    s.kind = Kind::Sql;
  } else
#endif
  if (s.kind == Kind::Sql) {
    sqlite3* db = default_connection();
    if (db == nullptr) return no_default_schema();
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &s.stmt, &tail);
    if (rc != SQLITE_OK) return fail_sqlite(db, rc);
    if (s.stmt == nullptr) return fail(kSyntaxError, "ZDB: the statement is empty");
    s.schema = st.default_schema;
    s.dml = is_dml(sql);
  }
  s.in_use = true;
  st.statements[static_cast<size_t>(id)] = std::move(s);
  *holder = static_cast<int16_t>(id);
  return set_code(kOk);
}

int ZDBXint_describe(int16_t id, SqlDescriptor* output, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  Statement* s = statement_at(id);
  if (s == nullptr) return bad_id(id);
  if (output == nullptr) return fail(kDescriptorError, "ZDB: describe needs an output descriptor");
  if (s->kind != Kind::Sql) {
    output->count = 0;
    return set_code(kOk);
  }
#ifdef ZDB_WITH_POSTGRESQL
  if (s->pgs != nullptr) {
    s->columns.clear();
    for (const pg::Column& c : pg::columns(*s->pgs))
      s->columns.push_back(Column{c.name, c.type, c.length, c.scale, c.nullable});
    s->described = true;
  }
#endif
  if (s->stmt == nullptr && !s->described) return bad_id(id);
  describe_columns(*s);
  output->count = static_cast<int16_t>(s->columns.size());
  if (output->capacity >= output->count && output->variables != nullptr) {
    for (size_t i = 0; i < s->columns.size(); ++i) {
      const Column& c = s->columns[i];
      SqlVariable& v = output->variables[i];
      v.type = c.type;
      v.length = c.length;
      v.scale = c.scale;
      v.nullable = c.nullable;
      std::string name = statement_name_text(c.name);
      std::memset(v.name.text, 0, sizeof v.name.text);
      std::memcpy(v.name.text, name.data(), name.size());
      v.name.length = static_cast<int16_t>(name.size());
    }
  }
  return set_code(kOk);
}

int ZDBXint_set_sqlcode(int code) {
  std::lock_guard<std::mutex> lock(state().mu);
  return set_code(code);
}

int ZDBXint_execute(int16_t* holder, int, SqlDescriptor* input, int, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (holder == nullptr) return fail(kDescriptorError, "ZDB: execute needs a statement id holder");
  Statement* s = statement_at(*holder);
  if (s == nullptr) return bad_id(*holder);
  if (s->kind == Kind::DefaultSchema) return run_default_schema(s->argument);
  if (s->kind == Kind::CloseSchema) return run_close_schema(s->argument);
#ifdef ZDB_WITH_POSTGRESQL
  if (s->pgs != nullptr) {
    std::string error;
    int rc = pg::execute(*s->pgs, input, error);
    if (rc != kOk && rc != kNoRows) return fail(rc, "ZDB: " + error);
    return set_code(rc);
  }
#endif
  if (s->stmt == nullptr) return bad_id(*holder);
  sqlite3* db = sqlite3_db_handle(s->stmt);
  sqlite3_reset(s->stmt);
  s->cursor = Cursor::Idle;
  int rc = bind_inputs(*s, input);
  if (rc != kOk) return rc;
  if (sqlite3_column_count(s->stmt) > 0) {
    rc = sqlite3_step(s->stmt);
    if (rc == SQLITE_ROW) {
      s->cursor = Cursor::RowReady;
    } else if (rc == SQLITE_DONE) {
      s->cursor = Cursor::Done;
    } else {
      int code = fail_sqlite(db, rc);
      sqlite3_reset(s->stmt);
      return code;
    }
    return set_code(kOk);
  }
  rc = step_to_end(s->stmt);
  sqlite3_reset(s->stmt);
  if (rc != SQLITE_DONE) return fail_sqlite(db, rc);
  return set_code(s->dml && sqlite3_changes(db) == 0 ? kNoRows : kOk);
}

int ZDBXint_fetch(int16_t id, int, SqlDescriptor* output, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  Statement* s = statement_at(id);
#ifdef ZDB_WITH_POSTGRESQL
  if (s != nullptr && s->pgs != nullptr) {
    std::string error;
    int rc = pg::fetch(*s->pgs, output, error);
    if (rc == kStatementState)
      return fail(rc, "ZDB: fetch from statement " + std::to_string(id) + ", which is not executed");
    if (rc != kOk && rc != kNoRows) return fail(rc, "ZDB: " + error);
    return set_code(rc);
  }
#endif
  if (s == nullptr || s->kind != Kind::Sql || s->stmt == nullptr) return bad_id(id);
  switch (s->cursor) {
    case Cursor::Idle:
      return fail(kStatementState, "ZDB: fetch from statement " + std::to_string(id) +
                                       ", which is not executed");
    case Cursor::Done:
      return set_code(kNoRows);
    case Cursor::RowReady:
      s->cursor = Cursor::Open;
      return deliver_row(*s, output);
    case Cursor::Open:
      break;
  }
  int rc = sqlite3_step(s->stmt);
  if (rc == SQLITE_ROW) return deliver_row(*s, output);
  if (rc == SQLITE_DONE) {
    s->cursor = Cursor::Done;
    return set_code(kNoRows);
  }
  int code = fail_sqlite(sqlite3_db_handle(s->stmt), rc);
  sqlite3_reset(s->stmt);
  s->cursor = Cursor::Done;
  return code;
}

int ZDBXint_close(int16_t id, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  Statement* s = statement_at(id);
  if (s == nullptr) return bad_id(id);
  if (s->stmt != nullptr) sqlite3_reset(s->stmt);
#ifdef ZDB_WITH_POSTGRESQL
  if (s->pgs != nullptr) pg::close_cursor(*s->pgs);
#endif
  s->cursor = Cursor::Idle;
  return set_code(kOk);
}

int ZDBXint_clear(int16_t* holder, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (holder == nullptr) return fail(kDescriptorError, "ZDB: clear needs a statement id holder");
  Statement* s = statement_at(*holder);
  if (s == nullptr) return bad_id(*holder);
  release(*s);
  *holder = -1;
  return set_code(kOk);
}

int ZDBXint_execute_immediate(int16_t*, int, const char* sql, SqlDescriptor*, int, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (sql == nullptr) return fail(kDescriptorError, "ZDB: execute immediate needs a statement");
  std::string argument;
  Kind kind = classify(sql, argument);
  if (kind == Kind::DefaultSchema) return run_default_schema(argument);
  if (kind == Kind::CloseSchema) return run_close_schema(argument);
  return run_sql_text(sql);
}

int ZDBXint_report_error(int, char** text) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (text != nullptr) *text = state().error_text.data();
  return kOk;
}

int ZDBXget_sqlcode(void) {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().sqlcode;
}

int ZDBXget_schema_names(char* buffer, int* count) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (count == nullptr) return fail(kDescriptorError, "ZDB: the schema names need a count");
  std::vector<SchemaEntry> entries;
  std::string error;
  if (!load_schemas(schema_file_path(library_product_dir()), entries, error)) {
    *count = 0;
    return fail(kSchemaFileError, "ZDB: " + error);
  }
  if (buffer == nullptr) {
    *count = static_cast<int>(entries.size());
    return set_code(kOk);
  }
  int room = std::max(*count, 0);
  int n = std::min(room, static_cast<int>(entries.size()));
  for (int i = 0; i < n; ++i) {
    char* slot = buffer + static_cast<size_t>(i) * kZdbSchemaSlot;
    std::memset(slot, 0, kZdbSchemaSlot);
    std::memcpy(slot, entries[static_cast<size_t>(i)].name.data(),
                std::min<size_t>(entries[static_cast<size_t>(i)].name.size(), kZdbSchemaSlot - 1));
  }
  *count = n;
  return set_code(kOk);
}

int ZDBXget_default_schema_name(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (buffer == nullptr || size <= 0) return fail(kDescriptorError, "ZDB: no buffer for the name");
  const std::string& name = state().default_schema;
  size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return set_code(kOk);
}

int ZDBXget_autocommit_mode(int* mode) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (mode != nullptr) *mode = 1;
  return set_code(kOk);
}

int ZDBXcom_get_zdbdir(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(state().mu);
  std::string dir = library_product_dir();
  if (buffer == nullptr || size <= 0 || dir.size() >= static_cast<size_t>(size))
    return fail(kDescriptorError, "ZDB: the buffer cannot hold the product directory");
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return set_code(kOk);
}

int ZDBXget_app_version(char* buffer, int size) {
  static const char version[] = "05.01.02.24";
  if (buffer == nullptr || size < static_cast<int>(sizeof version)) return kDescriptorError;
  std::memcpy(buffer, version, sizeof version);
  return kOk;
}

int ZDBXget_platform(void) { return platform::client_platform_code(); }

int ZDBXfree_memory(void* block) {
  std::free(block);
  return kOk;
}

int ZDBXint_clear_error(void) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().error_text.clear();
  return set_code(kOk);
}

int ZDBXcom_isalpha(int c) { return std::isalpha(c & 0xff); }
int ZDBXcom_isdigit(int c) { return std::isdigit(c & 0xff); }
int ZDBXcom_islower(int c) { return std::islower(c & 0xff); }
int ZDBXcom_isspace(int c) { return std::isspace(c & 0xff); }
int ZDBXcom_isupper(int c) { return std::isupper(c & 0xff); }
int ZDBXcom_tolower(int c) { return std::tolower(c & 0xff); }
int ZDBXcom_toupper(int c) { return std::toupper(c & 0xff); }

int ZDBXcom_strcmp_ic(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = std::tolower(static_cast<unsigned char>(*a));
    int y = std::tolower(static_cast<unsigned char>(*b));
    if (x != y || x == 0) return x - y;
  }
}

int ZDBXcom_strncmp_ic(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i, ++a, ++b) {
    int x = std::tolower(static_cast<unsigned char>(*a));
    int y = std::tolower(static_cast<unsigned char>(*b));
    if (x != y || x == 0) return x - y;
  }
  return 0;
}

}  // extern "C"
