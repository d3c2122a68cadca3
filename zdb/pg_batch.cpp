// Batches: inserts, updates and deletes sent in one round trip inside the
// open transaction, single-row inserts of a table joined into multi-row
// ones, all or nothing of the batch kept.
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// The batch's single-row inserts (inserts[i]: the parts of forms[i], taken)
// as multi-row inserts, one for each run of rows of a table under the same
// head (so the server parses and plans one statement instead of one per row);
// rows[i] is the count of rows of joined statement i. Rows keep their order
// within their table; tables follow each other in the order they first
// appear. Empty when a statement of the batch is not such an insert, or when
// no two rows would join.
std::vector<PgStatementForm> joined_inserts(const std::vector<PgStatementForm>& forms,
                                            std::vector<PgInsertRow>& inserts, std::vector<long long>& rows) {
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
  if (joined.size() == forms.size()) return {};
  return joined;
}

}  // namespace


int Connection::exec_batch(const std::vector<std::string>& statements, std::vector<int>& codes, std::string& error) {
  codes.clear();
  if (pq().PQtransactionStatus(conn) != PQTRANS_INTRANS) {
    error = "a batch runs inside a transaction";
    return kNotSupported;
  }
  std::vector<PgStatementForm> forms;
  std::vector<PgInsertRow> inserts(statements.size());
  forms.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    bool single = false;
    PgStatementForm form = pg_translate_single(statements[i], single, inserts[i]);
    if (form.verb != PgVerb::Dml || form.parameters != 0 || !form.after.empty() || !single) {
      error = "a batch holds single inserts, updates and deletes without markers";
      return kNotSupported;
    }
    forms.push_back(std::move(form));
  }
  // Joined first; when that fails, nothing of it stays and the statements go
  // one for one, so that the codes say which statement failed and why.
  std::vector<long long> rows;
  std::vector<PgStatementForm> joined = joined_inserts(forms, inserts, rows);
  if (!joined.empty()) {
    std::vector<int> joined_codes;
    std::string joined_error;
    const int rc = send_batch(*this, joined, rows, joined_codes, joined_error);
    if (rc == kOk) {
      codes.assign(forms.size(), kOk);
      last_changes = 1;  // as after the last single-row insert
      return kOk;
    }
    if (pq().PQstatus(conn) != CONNECTION_OK || pq().PQtransactionStatus(conn) != PQTRANS_INTRANS) {
      error = joined_error;
      return rc;
    }
  }
  return send_batch(*this, forms, std::vector<long long>(forms.size(), 0), codes, error);
}

}  // namespace zdb::pg
