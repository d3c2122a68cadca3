// Batches: inserts, updates, deletes and table definitions sent in one round
// trip inside the open transaction, single-row inserts of a table joined into
// multi-row ones, all or nothing of the batch kept.
#include <cinttypes>
#include <cstdio>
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


// Sends the statements in one round trip: libpq's pipeline mode sends the
// statement savepoint's release, a savepoint of the batch, every statement
// and the batch savepoint's release, then one sync. The server skips
// everything after a failure up to the sync; then a second round trip rolls
// back to the batch savepoint, so nothing of the batch remains. rows[i] is
// the count of rows statement i must change (0: any); codes gets one code per
// statement run.
int send_batch(Connection& c, const std::vector<PgStatementForm>& forms, const std::vector<long long>& rows,
               std::vector<int>& codes, std::string& error) {
  codes.clear();
  PGconn* conn = c.conn;
  if (pq().PQenterPipelineMode(conn) != 1) {
    error = "the connection cannot send a batch";
    return kNotSupported;
  }
  auto send_text = [conn](const char* sql) {
    return pq().PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  };
  const std::vector<Command> prologue = savepoint_prologue(c, [send_text](PGconn*) {
    return send_text("savepoint zdb_batch");
  });
  const std::size_t waiting = c.to_deallocate.size();
  const std::size_t own = prologue.size();  // commands before the statements
  bool sent = true;
  for (std::size_t i = 0; i < own; ++i) {
    if (i == waiting && sent) c.to_deallocate.clear();  // every deallocation went
    sent = sent && prologue[i](conn);
  }
  std::size_t statements_sent = 0;
  while (sent && statements_sent < forms.size() && send_text(forms[statements_sent].sql.c_str())) ++statements_sent;
  sent = sent && statements_sent == forms.size() && send_text("release savepoint zdb_batch");
  pq().PQpipelineSync(conn);
  c.savepoint = false;  // released by the batch (or the transaction failed with it)

  int result = kOk;
  bool stopped = false;
  std::string first_error;
  const std::size_t expected = own + statements_sent + (sent ? 1 : 0);
  for (std::size_t i = 0; i < expected; ++i) {
    Result r = last_result(conn);
    if (stopped) continue;
    if (i < own || i >= own + statements_sent) {  // the savepoint commands
      if (is_error(r.get())) {
        result = failed(conn, r.get(), first_error);
        stopped = true;
      }
      continue;
    }
    const std::size_t k = i - own;
    int code = after_run(c, forms[k], r.get(), first_error);
    if (code == kOk && rows[k] > 0 && c.last_changes != rows[k]) {
      first_error = "an insert of " + std::to_string(rows[k]) + " rows stored " + std::to_string(c.last_changes);
      code = kIoError;
    }
    codes.push_back(code);
    if (code != kOk && code != kNoRows) {
      result = code;
      stopped = true;
    }
  }
  end_pipeline(conn);
  if (result == kOk && (!sent || codes.size() != forms.size())) {
    first_error = "the batch could not be sent whole";
    result = kIoError;
  }
  if (result != kOk) {
    error = first_error;
    Result undo(pq().PQexec(conn, "rollback to savepoint zdb_batch; release savepoint zdb_batch"));
  }
  return result;
}

// The batch's single-row inserts (inserts[i]: the parts of its statement i,
// taken) as multi-row inserts, one for each run of rows of a table under the
// same head (so the server parses and plans one statement instead of one per
// row); rows[i] is the count of rows of joined statement i. Rows keep their
// order within their table; tables follow each other in the order they first
// appear. Empty when a statement of the batch is not such an insert, or when
// no two rows would join.
std::vector<PgStatementForm> joined_inserts(std::vector<PgInsertRow>& inserts, std::vector<long long>& rows) {
  struct Run {
    std::string head;
    std::string sql;
    long long rows = 0;
  };
  std::vector<std::string> order;                    // tables by first appearance
  std::map<std::string, std::vector<Run>> by_table;  // runs of each table, in order
  for (const PgInsertRow& ins : inserts)
    if (ins.table.empty()) return {};
  for (PgInsertRow& ins : inserts) {
    auto [it, fresh] = by_table.try_emplace(ins.table);
    if (fresh) order.push_back(ins.table);
    std::vector<Run>& runs = it->second;
    if (runs.empty() || runs.back().head != ins.head) {
      runs.push_back({std::move(ins.head), {}, 0});
      runs.back().sql = runs.back().head;
    } else {
      runs.back().sql += ",\n";
    }
    runs.back().sql += ins.row;
    ++runs.back().rows;
  }
  std::vector<PgStatementForm> joined;
  rows.clear();
  for (const std::string& table : order)
    for (Run& run : by_table[table]) {
      PgStatementForm form;
      form.verb = PgVerb::Dml;
      form.sql = std::move(run.sql);
      joined.push_back(std::move(form));
      rows.push_back(run.rows);
    }
  if (joined.size() == inserts.size()) return {};
  return joined;
}

// Sends the joined inserts of a batch of `count` statements: kOk, with codes
// kOk for all of them, when they all went in; else the failure, nothing of
// the batch kept, and `lost` set when the connection or its transaction went
// with it (the statements can then not be sent again one by one).
int send_joined(Connection& c, const std::vector<PgStatementForm>& joined, const std::vector<long long>& rows,
                std::size_t count, std::vector<int>& codes, std::string& error, bool& lost) {
  std::vector<int> joined_codes;
  const int rc = send_batch(c, joined, rows, joined_codes, error);
  lost = false;
  if (rc == kOk) {
    codes.assign(count, kOk);
    c.last_changes = 1;  // as after the last single-row insert
    return kOk;
  }
  lost = pq().PQstatus(c.conn) != CONNECTION_OK || pq().PQtransactionStatus(c.conn) != PQTRANS_INTRANS;
  return rc;
}

// A shape of bound rows: where its markers stand, and, when it is a plain
// single-row insert whose values are all markers, its table and the head of
// the statement as the server takes it (row.table empty otherwise).
struct RowShape {
  std::vector<std::size_t> markers;  // byte offsets of the "?" markers
  PgInsertRow row;
};

// The shape read as the statement batch reads a single-row insert, with NULL
// for its markers: joinable when the server takes the text as it is and the
// values list is the markers and nothing else.
RowShape row_shape(const std::string& shape) {
  RowShape out;
  out.markers = pg_marker_offsets(shape);
  if (out.markers.empty()) return out;
  std::string probe;
  std::size_t from = 0;
  for (std::size_t m : out.markers) {
    probe.append(shape, from, m - from).append("NULL");
    from = m + 1;
  }
  probe.append(shape, from, std::string::npos);
  bool single = false;
  PgInsertRow row;
  const PgStatementForm form = pg_translate_single(probe, single, row);
  if (form.verb != PgVerb::Dml || form.parameters != 0 || !form.after.empty() || !single || row.table.empty())
    return out;
  std::string values;
  for (char ch : row.row)
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') values += ch;
  std::string expected = "(";
  for (std::size_t k = 0; k < out.markers.size(); ++k) expected += k == 0 ? "NULL" : ",NULL";
  if (values == expected + ")") out.row = std::move(row);
  return out;
}

// A value as the statement text would carry it: an integer, a real number
// ("%f" for a fixed one), a quoted text, NULL. False for a text with a zero
// byte, which no statement text can carry.
bool append_literal(const ZdbBoundValue& v, std::string& sql) {
  char number[32];
  switch (v.kind) {
    case kZdbValueInteger:
      std::snprintf(number, sizeof number, "%" PRId64, v.integer);
      sql += number;
      return true;
    case kZdbValueReal:
      std::snprintf(number, sizeof number, "%.17g", v.real);
      sql += number;
      return true;
    case kZdbValueFixed:
      sql += std::to_string(v.real);  // "%f", however long
      return true;
    case kZdbValueText:
      sql += '\'';
      for (int32_t k = 0; k < v.length; ++k) {
        if (v.text[k] == '\0') return false;
        sql += v.text[k];
        if (v.text[k] == '\'') sql += '\'';
      }
      sql += '\'';
      return true;
    default:
      sql += "NULL";
      return true;
  }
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
  bool joinable = true;
  for (int r = 0; r < row_count; ++r) {
    const RowShape& s = forms[static_cast<std::size_t>(row_shapes[r])];
    markers += static_cast<long long>(s.markers.size());
    joinable = joinable && !s.row.table.empty();
  }
  if (markers != value_count) {
    error = "the rows have " + std::to_string(value_count) + " values for " + std::to_string(markers) + " markers";
    return kDescriptorError;
  }
  // The rows of a table under the same head as one multi-row insert, as the
  // statement batch joins them, with the values written in.
  if (joinable) {
    std::vector<PgInsertRow> inserts(static_cast<std::size_t>(row_count));
    int next = 0;
    bool written = true;
    for (int r = 0; r < row_count && written; ++r) {
      const RowShape& s = forms[static_cast<std::size_t>(row_shapes[r])];
      PgInsertRow& ins = inserts[static_cast<std::size_t>(r)];
      ins.table = s.row.table;
      ins.head = s.row.head;
      ins.row.push_back('(');
      for (std::size_t k = 0; k < s.markers.size() && written; ++k) {
        if (k > 0) ins.row += ", ";
        written = append_literal(values[next++], ins.row);
      }
      ins.row += ')';
    }
    std::vector<long long> rows;
    const std::vector<PgStatementForm> joined = written ? joined_inserts(inserts, rows) : std::vector<PgStatementForm>{};
    if (!joined.empty()) {
      bool lost = false;
      std::string joined_error;
      const int rc = send_joined(*this, joined, rows, static_cast<std::size_t>(row_count), codes, joined_error, lost);
      if (rc == kOk) return kOk;
      if (lost) {
        error = joined_error;
        return rc;
      }
    }
  }
  // Row by row, as statements with their values written in: the same values
  // stored, and the row that fails named.
  std::vector<std::string> statements;
  statements.reserve(static_cast<std::size_t>(row_count));
  int next = 0;
  for (int r = 0; r < row_count; ++r) {
    const RowShape& s = forms[static_cast<std::size_t>(row_shapes[r])];
    const std::string shape = shapes[row_shapes[r]];
    std::string sql;
    std::size_t from = 0;
    for (std::size_t m : s.markers) {
      sql.append(shape, from, m - from);
      if (!append_literal(values[next++], sql)) {
        error = "a text value of the rows holds a zero byte, which a statement cannot carry";
        return kDescriptorError;
      }
      from = m + 1;
    }
    sql.append(shape, from, std::string::npos);
    statements.push_back(std::move(sql));
  }
  return exec_batch(statements, codes, error);
}

int Connection::exec_batch(const std::vector<std::string>& statements, std::vector<int>& codes, std::string& error) {
  codes.clear();
  if (pq().PQtransactionStatus(conn) != PQTRANS_INTRANS) {
    error = "a batch runs inside a transaction";
    return kNotSupported;
  }
  // Each statement as the server takes it; a table definition's followers
  // (its character columns' comments) travel as statements of their own
  // right after it, and owner says whose they are.
  std::vector<PgStatementForm> forms;
  std::vector<std::size_t> owner;
  std::vector<PgInsertRow> inserts(statements.size());
  forms.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    bool single = false;
    PgStatementForm form = pg_translate_single(statements[i], single, inserts[i]);
    if ((form.verb != PgVerb::Dml && form.verb != PgVerb::Other) || form.parameters != 0 || !single) {
      error = "a batch holds single inserts, updates, deletes and definitions without markers";
      return kNotSupported;
    }
    std::vector<std::string> after = std::move(form.after);
    form.after.clear();
    forms.push_back(std::move(form));
    owner.push_back(i);
    for (std::string& more : after) {
      PgStatementForm follower;
      follower.sql = std::move(more);
      forms.push_back(std::move(follower));
      owner.push_back(i);
    }
  }
  // Joined first; when that fails, nothing of it stays and the statements go
  // one for one, so that the codes say which statement failed and why.
  std::vector<long long> rows;
  const std::vector<PgStatementForm> joined = joined_inserts(inserts, rows);
  if (!joined.empty()) {
    bool lost = false;
    std::string joined_error;
    const int rc = send_joined(*this, joined, rows, statements.size(), codes, joined_error, lost);
    if (rc == kOk) return kOk;
    if (lost) {
      error = joined_error;
      return rc;
    }
  }
  std::vector<int> form_codes;
  const int rc = send_batch(*this, forms, std::vector<long long>(forms.size(), 0), form_codes, error);
  // A statement's code is its own, or its first follower's failure.
  for (std::size_t k = 0; k < form_codes.size(); ++k) {
    if (k == 0 || owner[k] != owner[k - 1])
      codes.push_back(form_codes[k]);
    else if (form_codes[k] != kOk && codes.back() == kOk)
      codes.back() = form_codes[k];
  }
  return rc;
}

}  // namespace zdb::pg
