// How result columns of a server schema are described and their values
// read: the same SQL-92 types, lengths and value texts as on an embedded
// schema.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zdb/pg_connection.h"

namespace zdb::pg {
namespace {

// Type identifiers of the server's built-in types.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
              kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
              kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700;


bool is_integer_type(Oid t) { return t == kInt2 || t == kInt4 || t == kInt8; }
bool is_float_type(Oid t) { return t == kFloat4 || t == kFloat8; }

Connection::Declared column_declared(Connection& c, Oid table, int column) {
  auto t = c.declared.find(table);
  if (t == c.declared.end()) return {};
  auto it = t->second.find(column);
  return it != t->second.end() ? it->second : Connection::Declared{};
}

// The length of a character column from its declared type in the comment;
// false when the comment holds none.
bool declared_character_length(const std::string& comment, int16_t& length) {
  if (comment.rfind("zdb:", 0) != 0) return false;
  std::string type = comment.substr(4);
  size_t paren = type.find('(');
  if (paren != std::string::npos) {
    long n = std::strtol(type.c_str() + paren + 1, nullptr, 10);
    length = static_cast<int16_t>(std::clamp(n, 1L, 32766L));
  } else {
    length = type == "char" ? 1 : kUnknownTextLength;
  }
  return true;
}

// The type of a result column: a table column by its declared type, an
// expression by the kind of its values (as the embedded engine does).
void describe_column(Connection& c, const PGresult* d, int i, ResultColumn& col, Affinity& aff) {
  Oid type = pq().PQftype(d, i);
  int mod = pq().PQfmod(d, i);
  Oid table = pq().PQftable(d, i);
  int table_column = pq().PQftablecol(d, i);
  bool of_table = table != InvalidOid && table_column > 0;
  aff = is_integer_type(type) ? Affinity::Integer
        : is_float_type(type) ? Affinity::Real
        : type == kNumeric    ? (of_table ? Affinity::Numeric : Affinity::Real)
        : type == kBool       ? Affinity::Boolean
                              : Affinity::Text;
  if (!of_table) {
    if (aff == Affinity::Integer || aff == Affinity::Boolean) {
      col.type = kSqlInteger;
      col.length = 4;
    } else if (aff == Affinity::Real) {
      col.type = kSqlDouble;
      col.length = 8;
    }
    return;
  }
  Connection::Declared declared = column_declared(c, table, table_column);
  col.nullable = declared.not_null ? 0 : 1;
  if (type == kText && declared_character_length(declared.comment, col.length)) return;
  switch (type) {
    case kVarchar:
    case kBpchar:
      col.length = static_cast<int16_t>(mod >= 5 ? std::min(mod - 4, 32766) : type == kBpchar ? 1 : kUnknownTextLength);
      break;
    case kInt2:
      col.type = kSqlSmallint;
      col.length = 2;
      break;
    case kInt4:
    case kInt8:
    case kBool:
      col.type = kSqlInteger;
      col.length = 4;
      break;
    case kFloat4:
      col.type = kSqlReal;
      col.length = 4;
      break;
    case kFloat8:
      col.type = kSqlDouble;
      col.length = 8;
      break;
    case kNumeric: {
      int precision = mod >= 4 ? ((mod - 4) >> 16) & 0xffff : 15;
      int scale = mod >= 4 ? (mod - 4) & 0xffff : 0;
      col.type = kSqlDecimal;
      col.length = static_cast<int16_t>(std::clamp(precision + 3, 1, 32766));
      col.scale = static_cast<int16_t>(std::clamp(scale, 0, 32766));
      break;
    }
    case kTimestamp:
    case kTimestampTz:
    case kDate:
    case kTime:
      col.type = kSqlDatetime;
      col.length = kSqlDatetimeLength;
      break;
    default:
      break;  // text and the rest: character values of no declared length
  }
}

// A real number as the embedded engine writes it: 15 significant digits,
// always with a decimal point or an exponent ("2.0", "1.0e+20").
std::string real_text(double d) {
  if (std::isinf(d)) return d > 0 ? "Inf" : "-Inf";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", d);
  std::string s = buffer;
  size_t e = s.find('e');
  if (s.find('.') == std::string::npos) s.insert(e == std::string::npos ? s.size() : e, ".0");
  return s;
}

double leading_real(const char* text) {
  char* end = nullptr;
  double d = std::strtod(text, &end);
  return end == text ? 0.0 : d;
}

// A value's text as the embedded engine gives it for its column.
std::string value_text(const char* text, Affinity aff) {
  switch (aff) {
    case Affinity::Boolean:
      return text[0] == 't' ? "1" : "0";
    case Affinity::Real:
      return real_text(leading_real(text));
    case Affinity::Numeric: {
      double d = leading_real(text);
      if (d == std::floor(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<long long>(d));
      return real_text(d);
    }
    default:
      return text;
  }
}

}  // namespace


// Reads the declared types of every column of the tables in one query (a
// table read before is read again: a column may have been added); with
// whole_schema, those of every table and view of the connection's schema as
// well, so that a session describing one table after another (a translator
// reading a project's attribute tables) asks once, not once per table.
// A table the query does not answer for stays unknown (its columns read as
// nullable and undeclared) and is asked for again next time.
void read_declared(Connection& c, const std::set<Oid>& tables, bool whole_schema) {
  std::string list = "{";
  for (Oid t : tables) {
    if (list.size() > 1) list += ',';
    list += std::to_string(t);
  }
  list += "}";
  const char* values[2] = {list.c_str(), whole_schema ? c.schema.c_str() : nullptr};
  Result r(pq().PQexecParams(
      c.conn,
      "select a.attrelid, a.attnum, a.attnotnull, d.description from pg_catalog.pg_attribute a"
      " join pg_catalog.pg_class k on k.oid = a.attrelid"
      " left join pg_catalog.pg_description d on d.objoid = a.attrelid and d.objsubid = a.attnum"
      " and d.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass"
      " where a.attnum > 0 and (a.attrelid = any($1::oid[]) or (k.relkind in ('r', 'p', 'v', 'm', 'f') and"
      " k.relnamespace = (select n.oid from pg_catalog.pg_namespace n where n.nspname = $2)))",
      2, nullptr, values, nullptr, nullptr, 0));
  if (pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return;
  std::map<Oid, std::map<int, Connection::Declared>> read;
  for (int i = 0; i < pq().PQntuples(r.get()); ++i) {
    Oid table = static_cast<Oid>(std::strtoul(pq().PQgetvalue(r.get(), i, 0), nullptr, 10));
    int column = std::atoi(pq().PQgetvalue(r.get(), i, 1));
    Connection::Declared& d = read[table][column];
    d.not_null = pq().PQgetvalue(r.get(), i, 2)[0] == 't';
    d.comment = pq().PQgetvalue(r.get(), i, 3);
  }
  for (auto& [table, columns] : read) c.declared[table] = std::move(columns);
  if (whole_schema) c.schema_declared = true;
}


double Row::real(int i) const {
  const char* text = pq().PQgetvalue(rows, row, i);
  return affinity_of(i) == Affinity::Boolean ? (text[0] == 't' ? 1.0 : 0.0) : leading_real(text);
}

long long Row::whole(int i) const {
  const char* text = pq().PQgetvalue(rows, row, i);
  if (affinity_of(i) == Affinity::Boolean) return text[0] == 't' ? 1 : 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  return end == text ? 0 : v;
}

std::string Row::text(int i) const { return value_text(pq().PQgetvalue(rows, row, i), affinity_of(i)); }

// Adds the tables of a described result whose declared types are not known yet.
void add_unknown_tables(const Connection& c, const PGresult* d, std::set<Oid>& unknown) {
  for (int i = 0; i < pq().PQnfields(d); ++i) {
    Oid table = pq().PQftable(d, i);
    int column = pq().PQftablecol(d, i);
    auto known = c.declared.find(table);
    if (table != InvalidOid && column > 0 && (known == c.declared.end() || known->second.count(column) == 0))
      unknown.insert(table);
  }
}

// The statement's parameters and result columns from its description (the
// declared types of its tables read before).
void take_description(Connection& c, Statement& s, const PGresult* d) {
  s.parameter_count = s.form.verb == PgVerb::Changes ? 0 : pq().PQnparams(d);
  int n = pq().PQnfields(d);
  bool named = static_cast<int>(s.form.names.size()) == n;
  for (int i = 0; i < n; ++i) {
    ResultColumn col;
    Affinity aff = Affinity::Text;
    describe_column(c, d, i, col, aff);
    col.name = named && !s.form.names[static_cast<size_t>(i)].empty() ? s.form.names[static_cast<size_t>(i)]
                                                                      : pq().PQfname(d, i);
    s.result_columns.push_back(col);
    s.affinity.push_back(aff);
  }
}


// The text the server takes for an input value.
std::string parameter_text(const InputValue& v) {
  switch (v.kind) {
    case InputValue::Kind::Integer:
      return std::to_string(v.integer);
    case InputValue::Kind::Real: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.17g", v.real);
      return buffer;
    }
    case InputValue::Kind::Text:
      return v.text;
    case InputValue::Kind::Null:
      break;
  }
  return std::string();
}

}  // namespace zdb::pg
