// Statement operations over the database client: execute-immediate, the
// query matrix and the single-integer query.
#include "database/tav_sql.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "database/zdb_statement.h"
#include "environment/tav_text.h"
#include "platform/text.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

constexpr int kMatrixStep = 50;  // rows added each time the matrix is full

// Bytes a variable's buffer needs: its length and a terminator, and never
// less than the value the client stores for its type.
std::size_t buffer_size(const SqlVariable& v) {
  std::size_t n = v.length > 0 ? static_cast<std::size_t>(v.length) : 0;
  switch (v.type) {
    case kSqlInteger:
    case kSqlReal: n = std::max<std::size_t>(n, 4); break;
    case kSqlSmallint: n = std::max<std::size_t>(n, 2); break;
    case kSqlDouble:
    case kSqlFloat: n = std::max<std::size_t>(n, 8); break;
    case kSqlDatetime: n = std::max<std::size_t>(n, kSqlDatetimeLength); break;
    default: break;
  }
  return n + 1;
}

// The variables of one query and their buffers, released together.
struct Variables {
  SqlVariable* vars = nullptr;
  std::int32_t count = 0;

  // False when memory runs out.
  bool make(std::int32_t n) {
    count = n;
    if (n <= 0) return true;
    vars = static_cast<SqlVariable*>(TAVcalloc(static_cast<std::size_t>(n), sizeof(SqlVariable)));
    return vars != nullptr;
  }
  bool give_buffers() {
    for (std::int32_t i = 0; i < count; ++i) {
      SqlVariable& v = vars[i];
      v.data = TAVcalloc(buffer_size(v), 1);
      v.indicator = static_cast<std::int32_t*>(TAVcalloc(1, sizeof(std::int32_t)));
      if (v.data == nullptr || v.indicator == nullptr) return false;
    }
    return true;
  }
  ~Variables() {
    for (std::int32_t i = 0; vars != nullptr && i < count; ++i) {
      TAVfree(vars[i].data);
      TAVfree(vars[i].indicator);
    }
    TAVfree(vars);
  }
};

// The owned copy of one fetched value, or null for NULL and untyped columns.
// *ok turns false when memory runs out.
void* copy_cell(const SqlVariable& v, bool* ok) {
  *ok = true;
  // A negative indicator marks NULL, but it is looked at only for a column described as nullable.
  if (v.nullable != 0 && v.indicator != nullptr && *v.indicator < 0) return nullptr;
  std::size_t size = 0;
  switch (v.type) {
    case kSqlChar:
    case kSqlDecimal: {
      const char* text = static_cast<const char*>(v.data);
      // The search for the end stops at the column's length, so text that fills its buffer without
      // a terminator is not read past the end. The copy has n + 1 zeroed bytes and is therefore
      // terminated.
      std::size_t n = strnlen(text, buffer_size(v) - 1);
      char* copy = static_cast<char*>(TAVcalloc(n + 1, 1));
      if (copy == nullptr) {
        *ok = false;
        return nullptr;
      }
      std::memcpy(copy, text, n);
      return copy;
    }
    case kSqlInteger:
    case kSqlReal: size = 4; break;
    case kSqlSmallint: size = 2; break;
    case kSqlDouble: size = 8; break;
    case kSqlDatetime: size = kSqlDatetimeLength; break;
    // A null here with *ok still true is not a memory failure: the cell simply reads as NULL.
    default: return nullptr;
  }
  void* copy = TAVmalloc(size);
  if (copy == nullptr) {
    *ok = false;
    return nullptr;
  }
  std::memcpy(copy, v.data, size);
  return copy;
}

void copy_text(char* field, std::size_t size, const std::string& text) {
  std::string cut = text;
  std::uint32_t ignored = TAV_SUCCESS;
  // A text that is too long goes through the multibyte helper instead of a plain byte cut. The
  // length is measured again afterwards, and the min keeps the copy inside the field whatever the
  // helper left.
  if (cut.size() > size - 1) TAVmbs_truncate(cut.data(), static_cast<long>(size - 1), &ignored);
  std::size_t n = std::min(std::strlen(cut.c_str()), size - 1);
  std::memcpy(field, cut.c_str(), n);
  field[n] = '\0';
}

// The description of one described variable, with the query's type names.
void describe_column(const SqlVariable& v, TAVcolumn_desc& d) {
  // The described length is first brought into the range of the name array and then shortened to a
  // terminator inside it, so neither a negative nor an oversized length reads outside the array.
  std::size_t name_len = static_cast<std::size_t>(std::clamp<int>(v.name.length, 0, kSqlNameTextSize));
  name_len = strnlen(v.name.text, name_len);
  TAVsql_copy_name(d.name, std::string(v.name.text, name_len).c_str());
  d.type = v.type;
  d.length = v.length;
  d.nullable = v.nullable;
  std::string type_name;
  switch (v.type) {
    case kSqlChar: type_name = platform::format("char (%d)", v.length); break;
    case kSqlDecimal: type_name = "decimal"; break;
    case kSqlInteger: type_name = "integer"; break;
    case kSqlSmallint: type_name = "smallint"; break;
    case kSqlReal: type_name = "real"; break;
    case kSqlDouble: type_name = "double"; break;
    case kSqlDatetime: type_name = "timestamp"; break;
    default: {
      // Type 0 tells readers that the column has no known type; TAVcell_number takes its default
      // branch for it unless 0 is one of its type codes. If the message text cannot be had,
      // type_name stays empty.
      d.type = 0;
      TAVsql_unknown_type_name(type_name);
      break;
    }
  }
  copy_text(d.type_name, sizeof d.type_name, type_name);
}

// Each kind of operation has its own statement id: the matrix query, the single-integer query and
// execute-immediate do not share one.
std::int16_t g_select_id = -1;
std::int16_t g_select_int_id = -1;
std::int16_t g_exec_id = -1;

}  // namespace

std::string TAVsql_client_error() {
  char* text = nullptr;
  ZDBXint_report_error(kZdbReserved, &text);
  // Copied into a string, so the caller does not depend on the client's own text.
  return text != nullptr ? std::string(text) : std::string();
}

void TAVsql_push_client_error() {
  const std::string text = TAVsql_client_error();
  if (!text.empty()) TAVmsg_push(text.c_str());
}

bool TAVsql_unknown_type_name(std::string& name) {
  char* text = TAVmsg_text(TAV_UNKNOWN_NAME, "");
  if (text == nullptr) {
    TAVmsg_report(TAV_NO_MESSAGE_TEXT, "");
    return false;
  }
  name = text;
  // The text belongs to the caller of TAVmsg_text, so it is released once copied. On failure name
  // is left unchanged.
  TAVfree(text);
  return true;
}

// Doubles each single quote, so "it's" becomes "it''s". The enclosing quotes are not added; the
// caller writes them. Null gives an empty string.
std::string TAVsql_quote(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    out += *p;
    if (*p == '\'') out += '\'';
  }
  return out;
}

bool TAVsql_is_name(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  // Starting as if after a full stop lets one test refuse both a leading stop and a double one,
  // and the last line refuses a trailing one: "a.b" passes, while ".a", "a..b" and "a." do not.
  // Unlike TAVsql_is_identifier, a part may begin with a digit or hold bytes from 0x80 up, and no
  // length is checked.
  char prev = '.';
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c >= 0x80;
    if (c == '.') {
      if (prev == '.') return false;
    } else if (!word) {
      return false;
    }
    prev = *p;
  }
  return prev != '.';
}

// The field must have room for kTavNameSize bytes, as no size is passed. The cut comes before the
// trimming, so blanks that end up last because of the cut are removed too.
void TAVsql_copy_name(char* field, const char* text) {
  copy_text(field, kTavNameSize, text != nullptr ? text : "");
  std::size_t n = std::strlen(field);
  // White space bytes never occur inside a multibyte character, so trailing
  // ones can be dropped byte by byte.
  while (n > 0 && std::strchr(" \t\r\n\v\f", field[n - 1]) != nullptr) field[--n] = '\0';
}

namespace {
int g_last_exec_code = 0;
}  // namespace

int TAVsql_exec_code() { return g_last_exec_code; }

bool TAVsql_store_lost(int code) { return code == kZdbSqlIoError; }

std::uint32_t TAVsql_exec(const char* statement, std::uint32_t* status) {
  const char* sql = statement != nullptr ? statement : "";
  std::uint32_t trace_status = TAV_SUCCESS;
  TAVsql_trace(sql, &trace_status);
  int code = ZdbExecuteImmediate(g_exec_id, sql);
  // Kept before the error handling and on success as well, so TAVsql_exec_code() gives the
  // client's own code where the status only says TAV_SQL_FAILED. The batch and row functions do
  // not change it.
  g_last_exec_code = code;
  // A statement that touched no rows, such as a delete that matches nothing, counts as success.
  if (code != kZdbSqlSuccess && code != kZdbSqlNoRows) {
    TAVsql_push_client_error();
    TAVmsg_report(TAV_SQL_FAILED, "%s", sql);
    return TAVgive_status(status, TAV_SQL_FAILED);
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

// Hands all the statements to the client in one call. The result is for the whole batch: the codes
// of the single statements and the number done are received but not passed on. No failure is
// reported here, so the caller has to act on `unsupported` and `failed`.
TAVbatch TAVsql_exec_batch(const std::vector<std::string>& statements) {
  if (statements.empty()) return TAVbatch::done;
  std::vector<const char*> texts;
  texts.reserve(statements.size());
  for (const std::string& s : statements) {
    std::uint32_t trace_status = TAV_SUCCESS;
    TAVsql_trace(s.c_str(), &trace_status);
    // Only the pointer is kept; the caller's strings must stay unchanged until the client call
    // returns.
    texts.push_back(s.c_str());
  }
  std::vector<int> codes(statements.size(), 0);
  int done = 0;
  const int code = ZDBXexecute_batch(static_cast<int>(texts.size()), texts.data(), codes.data(), &done);
  if (code == kZdbSqlSuccess || code == kZdbSqlNoRows) return TAVbatch::done;
  char* text = nullptr;
  ZDBXint_report_error(kZdbReserved, &text);  // taken: the one-by-one run reports it
  return code == kZdbSqlNotSupported ? TAVbatch::unsupported : TAVbatch::failed;
}

// The counterpart of TAVsql_exec_batch for rows with bound values: the statement shapes, the shape
// entry of each row and the values go over as three arrays. Without rows it returns `done` and the
// client is not called, even if there are shapes.
TAVbatch TAVsql_exec_rows(const TAVbound_rows& rows) {
  if (rows.row_shapes.empty()) return TAVbatch::done;
  std::vector<const char*> shapes;
  shapes.reserve(rows.shapes.size());
  for (const std::string& s : rows.shapes) shapes.push_back(s.c_str());
  std::vector<int> codes(rows.row_shapes.size(), 0);
  int done = 0;
  const int code = ZDBXexecute_rows(static_cast<int>(shapes.size()), shapes.data(),
                                    static_cast<int>(rows.row_shapes.size()), rows.row_shapes.data(),
                                    static_cast<int>(rows.values.size()), rows.values.data(), codes.data(), &done);
  if (code == kZdbSqlSuccess || code == kZdbSqlNoRows) return TAVbatch::done;
  char* text = nullptr;
  ZDBXint_report_error(kZdbReserved, &text);  // taken: the one-by-one run reports it
  return code == kZdbSqlNotSupported ? TAVbatch::unsupported : TAVbatch::failed;
}

bool TAVsql_rows_supported() {
  int done = 0;
  // A call with no shapes, rows or values serves as the question: it has nothing to execute, so
  // only the code matters.
  const int code = ZDBXexecute_rows(0, nullptr, 0, nullptr, 0, nullptr, nullptr, &done);
  if (code == kZdbSqlSuccess) return true;
  char* text = nullptr;
  ZDBXint_report_error(kZdbReserved, &text);  // taken: nothing failed, the statements go as text
  return false;
}

// The counts must be the ones TAVsql_select gave with this matrix, since they decide how many
// cells are released. Negative counts are taken as 0, which releases the pointer array alone.
void TAVsql_free_matrix(void** matrix, std::int32_t row_count, std::int32_t column_count) {
  if (matrix == nullptr) return;
  std::size_t cells = static_cast<std::size_t>(std::max(row_count, 0)) *
                      static_cast<std::size_t>(std::max(column_count, 0));
  for (std::size_t i = 0; i < cells; ++i) TAVfree(matrix[i]);
  TAVfree(matrix);
}

// Runs in stages: prepare, describe for the column count, open, describe again into variables,
// then fetch row by row into owned copies. The results stay in local variables until the last
// fetch has ended well, so on failure the caller's matrix and columns are null and row_count is 0.
// On success the caller owns both blocks; a result whose out pointer is null is released here.
std::uint32_t TAVsql_select(const char* statement, void*** matrix, TAVcolumn_desc** columns,
                            std::int32_t* column_count, std::int32_t* row_count,
                            std::uint32_t* status) {
  const char* sql = statement != nullptr ? statement : "";
  if (row_count != nullptr) *row_count = 0;
  if (matrix != nullptr) *matrix = nullptr;
  if (columns != nullptr) *columns = nullptr;
  std::uint32_t trace_status = TAV_SUCCESS;
  TAVsql_trace(sql, &trace_status);  // a trace that cannot be written goes off; the query runs

  // Declared before stmt, so it is destroyed after it: the buffers outlive the statement that
  // fetches into them.
  Variables vars;
  void** cells = nullptr;
  TAVcolumn_desc* descs = nullptr;
  std::int32_t ncols = 0;
  std::int32_t nrows = 0;
  std::int32_t capacity = 0;
  ZdbStatement stmt(g_select_id);

  // Releases what has been built so far. It reads cells, nrows and ncols at the time of the call,
  // so these must describe the matrix correctly at every point where a failure can return.
  auto release_results = [&]() {
    TAVsql_free_matrix(cells, nrows, ncols);
    TAVfree(descs);
  };
  auto sql_failure = [&]() {
    // The client's error text is fetched before end() calls on the statement again.
    TAVsql_push_client_error();
    stmt.end();
    release_results();
    TAVmsg_report(TAV_SQL_FAILED, "%s", sql);
    return TAVgive_status(status, TAV_SQL_FAILED);
  };
  auto out_of_memory = [&]() {
    stmt.end();
    release_results();
    TAVmsg_report(TAV_NO_MEMORY_LISTS, "");
    return TAVgive_status(status, TAV_NO_MEMORY_LISTS);
  };

  if (stmt.prepare(sql) != kZdbSqlSuccess) return sql_failure();
  // A descriptor with no room for variables: this first describe only yields the number of
  // columns, which the second one needs for its array.
  SqlDescriptor probe{0, 0, nullptr};
  if (stmt.describe(&probe) != kZdbSqlSuccess) return sql_failure();
  ncols = probe.count;
  // Set as soon as it is known, so it also holds the real count when the query gives no rows and
  // columns stays null.
  if (column_count != nullptr) *column_count = ncols;
  ZDBXint_set_sqlcode(kZdbSqlSuccess);
  if (stmt.open() != kZdbSqlSuccess) return sql_failure();

  if (!vars.make(ncols)) return out_of_memory();
  SqlDescriptor out{static_cast<std::int16_t>(ncols), 0, vars.vars};
  if (stmt.describe(&out) != kZdbSqlSuccess) return sql_failure();
  if (!vars.give_buffers()) return out_of_memory();

  int code = stmt.fetch(&out);
  if (code == kZdbSqlNoRows) {
    stmt.end();
    return TAVgive_status(status, TAV_QUERY_NO_ROWS);
  }
  if (code != kZdbSqlSuccess) return sql_failure();

  if (columns != nullptr && ncols > 0) {
    descs = static_cast<TAVcolumn_desc*>(TAVcalloc(static_cast<std::size_t>(ncols), sizeof(TAVcolumn_desc)));
    if (descs == nullptr) return out_of_memory();
    for (std::int32_t c = 0; c < ncols; ++c) describe_column(vars.vars[c], descs[c]);
  }

  capacity = kMatrixStep;
  if (ncols > 0) {
    cells = static_cast<void**>(
        TAVcalloc(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(ncols), sizeof(void*)));
    if (cells == nullptr) return out_of_memory();
  }
  while (code == kZdbSqlSuccess) {
    // With 3 columns, the 51st row finds 150 cells in use and grows the array to 300, and cells
    // 150 to 299 are set to null. If the growth fails, the old array is still valid and is
    // released with its 50 rows.
    if (nrows == capacity) {
      std::size_t old_cells = static_cast<std::size_t>(capacity) * static_cast<std::size_t>(ncols);
      std::size_t grown = old_cells + static_cast<std::size_t>(kMatrixStep) * static_cast<std::size_t>(ncols);
      void** bigger = static_cast<void**>(TAVrealloc(cells, grown * sizeof(void*)));
      if (bigger == nullptr) return out_of_memory();
      // TAVrealloc's new part is not relied on to be zeroed. Null cells let a row that is only
      // partly copied be released like a full one.
      std::fill(bigger + old_cells, bigger + grown, nullptr);
      cells = bigger;
      capacity += kMatrixStep;
    }
    void** row = cells + static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    // Counting the row before it is filled is what makes a failure in its middle release the cells
    // already copied.
    ++nrows;  // from here the row's cells are released with the matrix
    for (std::int32_t c = 0; c < ncols; ++c) {
      SqlVariable& v = vars.vars[c];
      bool ok = true;
      row[c] = copy_cell(v, &ok);
      // Done after the copy, so that text of this row is not taken for the next row's value should
      // a fetch leave the buffer alone.
      static_cast<char*>(v.data)[0] = '\0';
      if (!ok) return out_of_memory();
    }
    code = stmt.fetch(&out);
  }
  // The loop ends on any code but success; only "no rows" is the regular end. After any other code
  // the rows read so far are dropped, so the caller never gets a partial result as a success.
  if (code != kZdbSqlNoRows) return sql_failure();

  stmt.end();
  // Gives back the unused rows: 120 rows have grown the array to 150, and it is cut to 120. At
  // least one row was fetched to get here, so the new size is never 0.
  if (nrows < capacity && ncols > 0) {
    void** cut = static_cast<void**>(
        TAVrealloc(cells, static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols) * sizeof(void*)));
    if (cut != nullptr) cells = cut;  // a failed cut keeps the larger block
  }
  if (matrix != nullptr) *matrix = cells;
  else TAVsql_free_matrix(cells, nrows, ncols);
  if (columns != nullptr) *columns = descs;
  else TAVfree(descs);
  if (row_count != nullptr) *row_count = nrows;
  return TAVgive_status(status, TAV_SUCCESS);
}

// Fetches into one local integer, then fetches again to see whether there is a second row. *value
// is written only for a non-null first row: it stays unchanged for no row or NULL, but holds the
// first row's value when the status is TAV_SINGLE_VALUE_MANY_ROWS. The caller must therefore look
// at the status before using it.
std::uint32_t TAVsql_select_int(const char* statement, std::int32_t* value, std::uint32_t* status) {
  const char* sql = statement != nullptr ? statement : "";
  std::uint32_t trace_status = TAV_SUCCESS;
  TAVsql_trace(sql, &trace_status);
  ZdbStatement stmt(g_select_int_id);
  auto sql_failure = [&]() {
    TAVsql_push_client_error();
    stmt.end();
    TAVmsg_report(TAV_SQL_FAILED, "%s", sql);
    return TAVgive_status(status, TAV_SQL_FAILED);
  };

  if (stmt.prepare(sql) != kZdbSqlSuccess) return sql_failure();
  ZDBXint_set_sqlcode(kZdbSqlSuccess);
  if (stmt.open() != kZdbSqlSuccess) return sql_failure();

  std::int32_t data = 0;
  std::int32_t indicator = 0;
  // The statement is not described here; the variable is set up by hand as a nullable 4-byte
  // integer, so the query should select one integer column.
  SqlVariable var{};
  var.data = &data;
  var.indicator = &indicator;
  var.type = kSqlInteger;
  var.nullable = 1;
  var.length = 4;
  SqlDescriptor out{1, 1, &var};

  std::uint32_t st = TAV_SUCCESS;
  int code = stmt.fetch(&out);
  if (code == kZdbSqlNoRows) {
    st = TAV_SINGLE_VALUE_NO_ROW;
  } else if (code != kZdbSqlSuccess) {
    return sql_failure();
  } else {
    if (indicator < 0) {
      st = TAV_SINGLE_VALUE_NULL;
    } else if (value != nullptr) {
      *value = data;
    }
    // This fetch may overwrite data and indicator, which is why the first row's value and its NULL
    // state are taken before it.
    code = stmt.fetch(&out);
    if (code == kZdbSqlSuccess) {
      // NULL in the first row takes precedence over there being more rows.
      if (st != TAV_SINGLE_VALUE_NULL) st = TAV_SINGLE_VALUE_MANY_ROWS;
    } else if (code != kZdbSqlNoRows) {
      return sql_failure();
    }
  }
  stmt.end();
  return TAVgive_status(status, st);
}
