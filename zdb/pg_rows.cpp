// Bound rows on a server schema: the rows of plain inserts whose values are
// all markers go to their tables as COPY data, one COPY per table and column
// list (rows keep their order within their table), under a savepoint of their
// own so that all of them stay or none does. Any other row (an update, a
// statement without markers, an insert with a written value) and any failure
// of the COPY send the rows as statements written with their values through
// the statement batch, which stores the same values and says which row failed.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/zdbdld_api.h"
#include "zdb/pg_connection.h"
#include "zdb/pg_server.h"
#include "zdb/sqlcodes.h"

namespace zdb::pg {
namespace {

// What a shape is for the rows: its markers, and the COPY target when it is
// "insert into T [(columns)] values (?, ..., ?)" as the server takes it.
struct RowShape {
  int markers = 0;
  std::vector<std::size_t> at;  // byte offset of each marker in the shape
  std::string copy_target;      // "T (columns)", empty when the rows cannot go as COPY data
};

// The shape's markers: each "?" outside quoted texts ('...') and quoted
// names ("..."), a doubled quote staying inside.
std::vector<std::size_t> marker_offsets(const std::string& sql) {
  std::vector<std::size_t> at;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (quote != 0) {
      if (ch == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '?') {
      at.push_back(i);
    }
  }
  return at;
}

bool starts_with_word(const std::string& text, std::size_t& at, const char* word) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  const std::size_t n = std::strlen(word);
  if (text.size() - at < n) return false;
  for (std::size_t k = 0; k < n; ++k)
    if ((text[at + k] | 0x20) != word[k]) return false;
  at += n;
  return true;
}

RowShape row_shape(const std::string& shape) {
  RowShape out;
  out.at = marker_offsets(shape);
  out.markers = static_cast<int>(out.at.size());
  if (out.markers == 0) return out;
  // The shape with NULL for its markers, read as the statement batch reads a
  // single-row insert: the server's table and the parts of the statement.
  std::string probe;
  std::size_t from = 0;
  for (std::size_t m : out.at) {
    probe.append(shape, from, m - from).append("NULL");
    from = m + 1;
  }
  probe.append(shape, from, std::string::npos);
  bool single = false;
  PgInsertRow row;
  const PgStatementForm form = pg_translate_single(probe, single, row);
  if (form.verb != PgVerb::Dml || form.parameters != 0 || !form.after.empty() || !single || row.table.empty())
    return out;
  // The values list must be the markers and nothing else.
  std::string values;
  for (char ch : row.row)
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') values += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  std::string expected = "(";
  for (int k = 0; k < out.markers; ++k) expected += k == 0 ? "NULL" : ",NULL";
  if (values != expected + ")") return out;
  // head = "insert into T [(columns)] values "
  const std::string& head = row.head;
  std::size_t at = 0;
  if (!starts_with_word(head, at, "insert") || !starts_with_word(head, at, "into")) return out;
  std::size_t end = head.size();
  while (end > at && (head[end - 1] == ' ' || head[end - 1] == '\t' || head[end - 1] == '\n' || head[end - 1] == '\r'))
    --end;
  if (end < at + 6) return out;
  std::size_t v = end - 6;
  if (!starts_with_word(head, v, "values") || v != end) return out;
  out.copy_target = head.substr(at, end - 6 - at);
  return out;
}

// A value as COPY's text format writes it; false for a text the server
// cannot store (a zero byte) or a kind it does not know.
bool append_copy_value(const ZdbBoundValue& v, std::string& line) {
  char number[64];
  // "inf" and "nan" are no numbers in a statement: such rows go as statements.
  if ((v.kind == kZdbValueReal || v.kind == kZdbValueFixed) && !std::isfinite(v.real)) return false;
  switch (v.kind) {
    case kZdbValueNull:
      line += "\\N";
      return true;
    case kZdbValueInteger:
      std::snprintf(number, sizeof number, "%" PRId64, v.integer);
      line += number;
      return true;
    case kZdbValueReal:
    case kZdbValueFixed: {
      std::string digits;
      if (v.kind == kZdbValueReal) {
        std::snprintf(number, sizeof number, "%.17g", v.real);
        digits = number;
      } else {
        digits = std::to_string(v.real);  // "%f", however long
      }
      // Written in a statement the number is a decimal, which has no negative
      // zero: "-0.000000" is stored as 0 (or "0.000000" in a text column).
      if (digits[0] == '-' && digits.find_first_not_of("-0.") == std::string::npos) digits.erase(0, 1);
      line += digits;
      return true;
    }
    case kZdbValueText:
      for (int32_t k = 0; k < v.length; ++k) {
        const char ch = v.text[k];
        switch (ch) {
          case '\0': return false;
          case '\\': line += "\\\\"; break;
          case '\n': line += "\\n"; break;
          case '\r': line += "\\r"; break;
          case '\t': line += "\\t"; break;
          default: line += ch;
        }
      }
      return true;
    default:
      return false;
  }
}

// A value as the statement would be written with it.
bool append_literal(const ZdbBoundValue& v, std::string& sql) {
  if (v.kind == kZdbValueText) {
    sql += '\'';
    for (int32_t k = 0; k < v.length; ++k) {
      if (v.text[k] == '\0') return false;
      sql += v.text[k];
      if (v.text[k] == '\'') sql += '\'';
    }
    sql += '\'';
    return true;
  }
  if (v.kind == kZdbValueNull) {
    sql += "NULL";
    return true;
  }
  if (v.kind != kZdbValueInteger && !std::isfinite(v.real)) {
    sql += std::to_string(v.real);  // "inf" or "nan": fails as the statement would
    return true;
  }
  return append_copy_value(v, sql);  // numbers read the same in both
}

// The rows as statements with their values written in.
bool written_rows(const std::vector<RowShape>& forms, const char* const* shapes, int row_count, const int* row_shapes,
                  const ZdbBoundValue* values, std::vector<std::string>& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(row_count));
  int next = 0;
  for (int r = 0; r < row_count; ++r) {
    const RowShape& s = forms[static_cast<std::size_t>(row_shapes[r])];
    const std::string shape = shapes[row_shapes[r]];
    std::string sql;
    std::size_t from = 0;
    for (std::size_t m : s.at) {
      sql.append(shape, from, m - from);
      if (!append_literal(values[next++], sql)) return false;
      from = m + 1;
    }
    sql.append(shape, from, std::string::npos);
    out.push_back(std::move(sql));
  }
  return true;
}

// Runs the COPY data of each target (in the order given) under the savepoint
// zdb_rows; all of it stays or, with a failure (its code returned, error
// set), none of it does.
int send_copies(Connection& c, const std::vector<std::pair<std::string, std::string>>& copies,
                const std::vector<long long>& rows, std::string& error) {
  PGconn* conn = c.conn;
  if (pq().PQenterPipelineMode(conn) != 1) {
    error = "the connection cannot send bound rows";
    return kIoError;
  }
  const std::vector<Command> prologue = savepoint_prologue(c, [](PGconn* pc) {
    return pq().PQsendQueryParams(pc, "savepoint zdb_rows", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  });
  const std::size_t waiting = c.to_deallocate.size();
  bool sent = true;
  for (std::size_t i = 0; i < prologue.size(); ++i) {
    if (i == waiting && sent) c.to_deallocate.clear();  // every deallocation went
    sent = sent && prologue[i](conn);
  }
  pq().PQpipelineSync(conn);
  c.savepoint = false;  // released in the prologue (or the transaction failed with it)
  int result = kOk;
  std::size_t got = 0;
  for (; sent && got < prologue.size(); ++got) {
    Result r = last_result(conn);
    if (is_error(r.get())) {
      result = failed(conn, r.get(), error);
      break;
    }
  }
  end_pipeline(conn);
  if (!sent && result == kOk) {
    error = "the savepoint of the rows could not be sent";
    result = kIoError;
  }
  if (result != kOk) return result;

  for (std::size_t t = 0; t < copies.size() && result == kOk; ++t) {
    const std::string sql = "copy " + copies[t].first + " from stdin";
    Result start(pq().PQexec(conn, sql.c_str()));
    if (pq().PQresultStatus(start.get()) != PGRES_COPY_IN) {
      result = start ? failed(conn, start.get(), error) : kIoError;
      if (!start) error = "the server did not take the rows' data";
      break;
    }
    const std::string& data = copies[t].second;
    constexpr std::size_t kChunk = 1 << 18;
    bool put = true;
    for (std::size_t at = 0; put && at < data.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, data.size() - at);
      put = pq().PQputCopyData(conn, data.data() + at, static_cast<int>(n)) == 1;
    }
    put = pq().PQputCopyEnd(conn, put ? nullptr : "the rows could not be sent whole") == 1 && put;
    Result end = last_result(conn);
    if (is_error(end.get()) || pq().PQresultStatus(end.get()) != PGRES_COMMAND_OK) {
      result = end ? failed(conn, end.get(), error) : kIoError;
      if (!end) error = "the server did not answer the rows' data";
    } else if (!put) {
      error = "the rows could not be sent whole";
      result = kIoError;
    } else if (std::atoll(pq().PQcmdTuples(end.get())) != rows[t]) {
      error = "a copy of " + std::to_string(rows[t]) + " rows stored " + pq().PQcmdTuples(end.get());
      result = kIoError;
    }
  }
  const char* close = result == kOk ? "release savepoint zdb_rows"
                                    : "rollback to savepoint zdb_rows; release savepoint zdb_rows";
  Result done(pq().PQexec(conn, close));
  if (result == kOk && is_error(done.get())) result = failed(conn, done.get(), error);
  return result;
}

}  // namespace


int Connection::exec_rows(int shape_count, const char* const* shapes, int row_count, const int* row_shapes,
                          int value_count, const ZdbBoundValue* values, std::vector<int>& codes, std::string& error) {
  codes.clear();
  if (row_count == 0) return kOk;  // this engine runs them
  if (pq().PQtransactionStatus(conn) != PQTRANS_INTRANS) {
    error = "bound rows run inside a transaction";
    return kNotSupported;
  }
  std::vector<RowShape> forms;
  forms.reserve(static_cast<std::size_t>(shape_count));
  for (int i = 0; i < shape_count; ++i) forms.push_back(row_shape(shapes[i]));
  long long markers = 0;
  bool copy = true;
  for (int r = 0; r < row_count; ++r) {
    const RowShape& s = forms[static_cast<std::size_t>(row_shapes[r])];
    markers += s.markers;
    copy = copy && !s.copy_target.empty();
  }
  if (markers != value_count) {
    error = "the rows have " + std::to_string(value_count) + " values for " + std::to_string(markers) + " markers";
    return kDescriptorError;
  }
  if (copy) {
    // One COPY per target, its rows in their order; targets in the order
    // they first appear.
    std::vector<std::pair<std::string, std::string>> copies;
    std::vector<long long> rows;
    std::map<std::string, std::size_t> index;
    int next = 0;
    for (int r = 0; r < row_count && copy; ++r) {
      const RowShape& s = forms[static_cast<std::size_t>(row_shapes[r])];
      auto [it, fresh] = index.try_emplace(s.copy_target, copies.size());
      if (fresh) {
        copies.emplace_back(s.copy_target, std::string());
        rows.push_back(0);
      }
      std::string& data = copies[it->second].second;
      for (int k = 0; k < s.markers && copy; ++k) {
        if (k > 0) data += '\t';
        copy = append_copy_value(values[next++], data);
      }
      data += '\n';
      ++rows[it->second];
    }
    if (copy) {
      std::string copy_error;
      const int rc = send_copies(*this, copies, rows, copy_error);
      if (rc == kOk) {
        codes.assign(static_cast<std::size_t>(row_count), kOk);
        last_changes = 1;  // as after the last single-row insert
        return kOk;
      }
      if (pq().PQstatus(conn) != CONNECTION_OK || pq().PQtransactionStatus(conn) != PQTRANS_INTRANS) {
        error = copy_error;
        return rc;
      }
    }
  }
  // As statements: the same values stored, and the row that fails named.
  std::vector<std::string> statements;
  if (!written_rows(forms, shapes, row_count, row_shapes, values, statements)) {
    error = "a text value of the rows holds a zero byte, which a server text cannot";
    return kDescriptorError;
  }
  return exec_batch(statements, codes, error);
}

}  // namespace zdb::pg
