// The catalog list and feature list, their lookups, attribute rows and the
// catalog numbering, all inside the load's transaction.
#include <cctype>
#include <cmath>
#include <cstring>

#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "database/tav_rows.h"
#include "database/tav_sql.h"
#include "loader/bl_report.h"
#include "loader/bl_lists.h"
#include "platform/text.h"

using platform::format;

// Reads the project's catalog and feature rows into the lists of g_bl, answers lookups in them,
// and turns attribute records into table rows. A caller first reads both lists, then for each row
// looks up the table's next occurrence, uses it as the row's mslink, and either runs an insert or
// queues it. Success by any of these paths counts the row in the catalog list, so the next lookup
// hands out the next number. At the end of the load the advanced numbers are written back to the
// catalog table. All of this shares g_bl and belongs inside one transaction, because the numbers
// and the rows must stand or fall together.
BL_state g_bl;

// Replaces the whole shared state, so list positions and references taken earlier no longer hold.
void BL_reset_state() { g_bl = BL_state{}; }

namespace {

using platform::ascii_lower;

// Keeps the low half of a database status as a signed code: 0x00018005 gives 0x8005, which is
// -32763. A status whose low half is zero comes out as 0, so a caller that needs a failure code
// has to test for that.
int16_t low16(uint32_t status) { return static_cast<int16_t>(status & 0xFFFFu); }

}  // namespace

// True only means that the feature code is listed. The table name may still be empty, and
// attribute_row then adds no row.
bool BL_get_fea_table(const std::string& fcode, std::string& table) {
  auto it = g_bl.lists.table_by_fcode.find(fcode);
  if (it == g_bl.lists.table_by_fcode.end()) {
    table.clear();
    return false;
  }
  table = g_bl.lists.features[it->second].table;
  return true;
}

bool BL_lookup_fea_mslink(const std::string& fcode, int32_t& mslink) {
  auto it = g_bl.lists.mslink_by_fcode.find(fcode);
  if (it == g_bl.lists.mslink_by_fcode.end()) {
    mslink = -1;
    return false;
  }
  mslink = g_bl.lists.features[it->second].mslink;
  return true;
}

// The index stays good as long as the catalog list keeps its rows, and count_row takes it later.
// The next occurrence is a copy, so it has to be looked up again for each row. On a miss the
// outputs are left as they were.
bool BL_get_tbl_info(const std::string& table, std::size_t& index, int32_t& entitynum, int32_t& nextocc) {
  auto it = g_bl.lists.catalog_by_table.find(table);
  if (it == g_bl.lists.catalog_by_table.end()) return false;
  index = it->second;
  entitynum = g_bl.lists.catalog[index].entitynum;
  nextocc = g_bl.lists.catalog[index].nextocc;
  return true;
}

// Both containers are emptied before the query, so a failed read leaves no rows of an earlier one
// behind.
int16_t BL_get_mscatalog() {
  g_bl.lists.catalog.clear();
  g_bl.lists.catalog_by_table.clear();
  const std::string sql = format("select distinct %s, %s, %s from %s", g_bl.col_entitynum.c_str(),
                                 g_bl.col_tablename.c_str(), g_bl.col_nextocc.c_str(),
                                 g_bl.mscatalog_table.c_str());
  TAVrows q(sql);
  const uint32_t status = q.status;
  if (status != TAV_SUCCESS && status != TAV_QUERY_NO_ROWS) {
    BL_msg(BL_route::error, format("\n ERROR: Error selecting from  mscatalog, status= %d\n", status));
    return low16(status);
  }
  if (status == TAV_QUERY_NO_ROWS || q.row_count == 0) {
    BL_msg(BL_route::error, "\n ERROR: No table found from mscatalog \n");
    return low16(status);
  }
  // Sized once, so that query row r is catalog entry r and the positions in catalog_by_table
  // match.
  g_bl.lists.catalog.resize(static_cast<std::size_t>(q.row_count));
  for (int32_t r = 0; r < q.row_count; ++r) {
    BL_catalog_entry& e = g_bl.lists.catalog[static_cast<std::size_t>(r)];
    for (int32_t c = 0; c < q.column_count; ++c) {
      const std::string name = q.columns[c].name;
      const TAVcell cell = q.at(r, c);
      // Columns are told apart by name, not by position, and the comparison is exact: the
      // configured names must be spelled as the query result spells them.
      if (name == g_bl.col_entitynum) {
        e.entitynum = TAVcell_int(cell);
      } else if (name == g_bl.col_tablename) {
        if (!cell.null()) {
          // Two spellings are kept: the stored one finds the row again in BL_update_nextocc, the
          // lower case one serves the lookups.
          e.stored = TAVcell_text(cell);
          e.table = ascii_lower(e.stored);
        }
      } else if (name == g_bl.col_nextocc) {
        // nextocc moves on with each counted row, while first_nextocc keeps the value read here.
        e.nextocc = e.first_nextocc = TAVcell_int(cell);
      }
    }
    g_bl.lists.catalog_by_table.emplace(e.table, static_cast<std::size_t>(r));  // keeps the first
  }
  return 0;
}

// Two results go back: the return value is the exit code, `status` the raw query status. The lists
// are emptied first, so a failure leaves them empty.
int BL_get_attr_tbls(uint32_t& status) {
  BL_lists& l = g_bl.lists;
  l.features.clear();
  l.table_by_fcode.clear();
  l.mslink_by_fcode.clear();
  const std::string sql = format("select distinct %s, %s, %s from %s", g_bl.col_fcode.c_str(),
                                 g_bl.col_tablename.c_str(), g_bl.col_mslink.c_str(), g_bl.feature_table.c_str());
  TAVrows q(sql);
  status = q.status;
  if (status != TAV_SUCCESS && status != TAV_QUERY_NO_ROWS) {
    BL_msg(BL_route::notice, format("\n ERROR: Error selecting from feature table, status= %d\n", status));
    return 37;
  }
  if (status == TAV_QUERY_NO_ROWS || q.row_count == 0) {
    BL_msg(BL_route::error, "\n ERROR: No feature found from database \n");
    return 41;
  }
  l.features.resize(static_cast<std::size_t>(q.row_count));
  for (int32_t r = 0; r < q.row_count; ++r) {
    BL_feature_entry& f = l.features[static_cast<std::size_t>(r)];
    for (int32_t c = 0; c < q.column_count; ++c) {
      const std::string name = q.columns[c].name;
      const TAVcell cell = q.at(r, c);
      if (name == g_bl.col_fcode) {
        if (!cell.null()) f.fcode = TAVcell_text(cell);
      } else if (name == g_bl.col_tablename) {
        if (!cell.null()) f.table = TAVcell_text(cell);
      } else if (name == g_bl.col_mslink) {
        f.mslink = TAVcell_int(cell);
      }
    }
    // A feature code may occur in several rows, and the two maps then differ on purpose. With one
    // code in rows 0 and 3, its table comes from row 0 and its mslink from row 3.
    l.table_by_fcode.emplace(f.fcode, static_cast<std::size_t>(r));     // the first
    l.mslink_by_fcode[f.fcode] = static_cast<std::size_t>(r);          // the last
  }
  return 0;
}

namespace {

// Reads `n` bytes at `at` when they are there.
bool take(const std::vector<uint8_t>& v, std::size_t& at, std::size_t n, const uint8_t*& p) {
  // Compares with what is left instead of adding n to the position, so the sum cannot wrap. On
  // failure neither the position nor the pointer changes.
  if (at > v.size() || v.size() - at < n) return false;
  p = v.data() + at;
  at += n;
  return true;
}

// A quoted SQL string literal, single quotes doubled. (Appended piece by piece:
// gcc 12 misreads a concatenation with a literal here.)
std::string quoted(const char* text) {
  std::string out(1, '\'');
  out.append(TAVsql_quote(text));
  out.push_back('\'');
  return out;
}

}  // namespace

// Walks names and value bytes side by side: each value is a type byte followed by its data, with
// no count to check against, so bytes left after the last name are ignored. When a value's data is
// cut short, `statement` is not set at all; callers must go by the return value.
int BL_build_insert(const std::vector<std::string>& names, const std::vector<uint8_t>& values,
                    const std::string& table, int32_t mslink, std::string& statement) {
  std::string cols = g_bl.col_mslink;
  std::string vals = format("%d", mslink);
  std::size_t at = 0;
  bool whole = true;
  for (const std::string& name : names) {
    cols += ", ";
    cols += ascii_lower(name);
    const uint8_t* p = nullptr;
    if (!take(values, at, 1, p)) {
      whole = false;
      break;
    }
    const uint8_t type = *p;
    std::string v;
    switch (type) {
      case 0: {  // one character
        if (!take(values, at, 1, p)) return BL_ST_FAILED;
        const char ch[2] = {static_cast<char>(*p), '\0'};
        v = quoted(ch);
        break;
      }
      case 1: {
        if (!take(values, at, 2, p)) return BL_ST_FAILED;
        // Low byte first, then narrowed to 16 bits to get the sign back: bytes FE FF make 65534,
        // which becomes -2.
        v = format("%d", static_cast<int16_t>(p[0] | (p[1] << 8)));
        break;
      }
      case 2: {
        if (!take(values, at, 4, p)) return BL_ST_FAILED;
        const uint32_t u = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
        v = format("%d", static_cast<int32_t>(u));
        break;
      }
      case 3: {
        if (!take(values, at, 4, p)) return BL_ST_FAILED;
        float f;
        const uint8_t b[4] = {p[0], p[1], p[2], p[3]};
        // Copied, because the value may lie at an address not aligned for a float.
        std::memcpy(&f, b, 4);
        v = format("%f", static_cast<double>(f));
        break;
      }
      case 4: {
        if (!take(values, at, 8, p)) return BL_ST_FAILED;
        double d;
        std::memcpy(&d, p, 8);
        v = format("%f", d);
        break;
      }
      case 5: {  // length byte L, then L + 1 bytes ended by a zero byte
        if (!take(values, at, 1, p)) return BL_ST_FAILED;
        // With L = 3 four bytes are taken, three characters and the closing zero. The sum is made
        // as size_t, so L = 255 gives 256 and does not wrap.
        const std::size_t n = std::size_t{*p} + 1;
        if (!take(values, at, n, p)) return BL_ST_FAILED;
        std::string text(reinterpret_cast<const char*>(p), n);
        // The set is built with an explicit length of 2, since a plain literal would end at its
        // zero byte and the line end would be lost.
        const std::size_t cut = text.find_first_of(std::string("\0\n", 2));
        if (cut != std::string::npos) text.resize(cut);
        // The exact text NULL goes unquoted and so becomes an SQL null. BL_queue_bound_row has to
        // make the same choice.
        v = text == "NULL" ? text : quoted(text.c_str());
        break;
      }
      default:
        // The position does not advance: every later value meets the same code.
        BL_msg(BL_route::notice, "Illegal ktab type\n");
        // take() has already passed the type byte, so this steps back onto it. With three names
        // left the message comes three times, and the columns outnumber the values, which is why
        // the result is reported as failed.
        --at;
        whole = false;
        continue;
    }
    vals += ", ";
    vals += v;
  }
  statement = format("insert into %s (%s) values(%s) ", table.c_str(), cols.c_str(), vals.c_str());
  return whole ? 0 : BL_ST_FAILED;
}

namespace {

// A row of the table counted: its next occurrence advances.
void count_row(std::size_t index) {
  // Must run exactly once for each row accepted. If nextocc is 57, the row was built with mslink
  // 57 and the next one gets 58. Setting `used` is what makes BL_update_nextocc write the table
  // back.
  BL_catalog_entry& e = g_bl.lists.catalog[index];
  ++e.nextocc;
  e.used = true;
}

}  // namespace

int16_t BL_insert_attr(const std::string& statement, const std::string& table, std::size_t index,
                       BL_row_queue* queue) {
  // Nothing has reached the database yet, but the row is counted now so that later rows of the
  // batch get their own numbers. If the batch fails, restore() in the load puts the earlier
  // catalog list back.
  if (queue != nullptr) {  // a batch: sent with the others, taken back whole if one fails
    queue->statements.push_back(statement);
    queue->bytes += statement.size();
    count_row(index);
    return 0;
  }
  uint32_t st = 0;
  const uint32_t status = TAVsql_exec(statement.c_str(), &st);
  if (status != TAV_SUCCESS) {
    const int code = TAVsql_exec_code();
    if (TAVsql_store_lost(code)) {
      // The store is gone (a lost server connection, a database file that
      // cannot be written): no later row can arrive, so the load stops here
      // with one message instead of one per element.
      const std::string why = TAVsql_client_error();
      BL_msg(BL_route::alarm,
             format("\n ERROR: the project database cannot be reached or written (SQL code %d%s%s); the load stops "
                    "and nothing is committed\n",
                    code, why.empty() ? "" : ": ", why.c_str()));
      // attribute_row looks for this very code to stop the load; other failures only cost the
      // element its attribute row.
      return BL_ST_CATALOG_UPDATE;
    }
    BL_msg(BL_route::error, format(" ERROR: Error inserting into attribute table %s\n", table.c_str()));
    // The row is not counted here, so its mslink goes to the table's next row.
    return low16(status);
  }
  count_row(index);
  return 0;
}

void BL_row_queue::clear() {
  statements.clear();
  bytes = 0;
  rows.clear();
  text.clear();
  shapes.clear();
}

namespace {

// The index of the table's shape in the queue, made on first use:
// "insert into t (mslink, a, b) values(?, ?, ?)".
int bound_shape(const std::vector<std::string>& names, const void* names_key, const std::string& table,
                BL_row_queue& queue) {
  // The list of names is compared by address, so the caller's key must stay in place while the
  // queue holds shapes. Two features sharing a table but not the key get separate shapes.
  for (const BL_row_queue::Shape& s : queue.shapes)
    if (s.names == names_key && s.table == table) return s.at;
  std::string cols = g_bl.col_mslink;
  std::string marks = "?";
  for (const std::string& name : names) {
    cols += ", ";
    cols += ascii_lower(name);
    marks += ", ?";
  }
  // Taken from rows.shapes, not from queue.shapes, because BL_queue_statement_row adds to the
  // former only. After one bound shape and one plain statement the next shape is number 2, though
  // queue.shapes has one entry.
  const int at = static_cast<int>(queue.rows.shapes.size());
  queue.rows.shapes.push_back(format("insert into %s (%s) values(%s)", table.c_str(), cols.c_str(), marks.c_str()));
  queue.shapes.push_back(BL_row_queue::Shape{names_key, table, at});
  return at;
}

ZdbBoundValue bound_value(int16_t kind) {
  ZdbBoundValue v{};
  v.kind = kind;
  return v;
}

}  // namespace

bool BL_queue_bound_row(const std::vector<std::string>& names, const void* names_key,
                        const std::vector<uint8_t>& values, const std::string& table, int32_t mslink,
                        std::size_t index, BL_row_queue& queue) {
  std::vector<ZdbBoundValue>& out = queue.rows.values;
  // The marks to return to: values are appended straight to the queue while the record is still
  // being read.
  const std::size_t first = out.size();
  const std::size_t text_first = queue.text.size();
  // Gives back false so that each failure can simply return it. Shapes, byte count and catalog
  // number need no undoing, since they change only after the last value was read.
  auto undo = [&] {
    out.resize(first);
    queue.text.resize(text_first);
    return false;
  };
  // The mslink comes first, as it does in the column list bound_shape builds.
  ZdbBoundValue id = bound_value(kZdbValueInteger);
  id.integer = mslink;
  out.push_back(id);
  // Each value as the statement's text writes it: a quoted text, an integer,
  // a real number with six decimals, or NULL.
  auto text_value = [&](const char* bytes, std::size_t n) {
    ZdbBoundValue v = bound_value(kZdbValueText);
    // An offset, not a pointer: the text grows with later values and may move in memory.
    v.integer = static_cast<int64_t>(queue.text.size());
    v.length = static_cast<int32_t>(n);
    queue.text.append(bytes, n);
    out.push_back(v);
  };
  std::size_t at = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const uint8_t* p = nullptr;
    if (!take(values, at, 1, p)) return undo();
    switch (*p) {
      case 0: {  // one character; a zero byte is the empty text
        if (!take(values, at, 1, p)) return undo();
        const char ch = static_cast<char>(*p);
        text_value(&ch, ch == '\0' ? 0 : 1);
        break;
      }
      case 1: {
        if (!take(values, at, 2, p)) return undo();
        ZdbBoundValue v = bound_value(kZdbValueInteger);
        v.integer = static_cast<int16_t>(p[0] | (p[1] << 8));
        out.push_back(v);
        break;
      }
      case 2: {
        if (!take(values, at, 4, p)) return undo();
        const uint32_t u = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
        ZdbBoundValue v = bound_value(kZdbValueInteger);
        v.integer = static_cast<int32_t>(u);
        out.push_back(v);
        break;
      }
      case 3:
      case 4: {
        double d = 0;
        // p still points at the type byte here; the next take() moves it to the data, so the test
        // has to come first.
        if (*p == 3) {
          if (!take(values, at, 4, p)) return undo();
          float f;
          std::memcpy(&f, p, 4);
          d = static_cast<double>(f);
        } else {
          if (!take(values, at, 8, p)) return undo();
          std::memcpy(&d, p, 8);
        }
        // "inf" and "nan" are no numbers in a statement.
        if (!std::isfinite(d)) return undo();
        ZdbBoundValue v = bound_value(kZdbValueFixed);
        v.real = d;
        out.push_back(v);
        break;
      }
      case 5: {  // length byte L, then L + 1 bytes, cut at a zero byte or a line end
        if (!take(values, at, 1, p)) return undo();
        const std::size_t n = std::size_t{*p} + 1;
        if (!take(values, at, n, p)) return undo();
        const char* text = reinterpret_cast<const char*>(p);
        std::size_t len = 0;
        while (len < n && text[len] != '\0' && text[len] != '\n') ++len;
        if (len == 4 && std::memcmp(text, "NULL", 4) == 0) {
          out.push_back(bound_value(kZdbValueNull));
        } else {
          text_value(text, len);
        }
        break;
      }
      default:
        // Nothing is reported here, since the caller then runs BL_build_insert on the same record
        // and that gives the message.
        return undo();
    }
  }
  queue.rows.row_shapes.push_back(bound_shape(names, names_key, table, queue));
  // Counts the bound values and the text bytes this row added; the load closes the batch once this
  // total reaches its limit.
  queue.bytes += (out.size() - first) * sizeof(ZdbBoundValue) + (queue.text.size() - text_first);
  count_row(index);
  return true;
}

// The finished statement becomes a shape of its own, used by this row alone and with no bound
// values, which keeps it in its place among the bound rows.
void BL_queue_statement_row(const std::string& statement, std::size_t index, BL_row_queue& queue) {
  queue.rows.row_shapes.push_back(static_cast<int>(queue.rows.shapes.size()));
  queue.rows.shapes.push_back(statement);
  queue.bytes += statement.size();
  count_row(index);
}

// Call it after the last row of the batch and before sending: text appended later could move the
// buffer and leave these pointers dangling.
void BL_seal_rows(BL_row_queue& queue) {
  for (ZdbBoundValue& v : queue.rows.values)
    if (v.kind == kZdbValueText) v.text = queue.text.data() + v.integer;
}

int16_t BL_update_nextocc() {
  for (const BL_catalog_entry& e : g_bl.lists.catalog) {
    if (!e.used) continue;
    // Writes the absolute number reached, and finds the row by the name as stored, since the lower
    // case form need not match it.
    const std::string sql =
        format("update %s set %s = %d where %s = '%s'", g_bl.mscatalog_table.c_str(), g_bl.col_nextocc.c_str(),
               e.nextocc, g_bl.col_tablename.c_str(), TAVsql_quote(e.stored.c_str()).c_str());
    uint32_t st = 0;
    const uint32_t status = TAVsql_exec(sql.c_str(), &st);
    if (status != TAV_SUCCESS) {
      BL_msg(BL_route::error, " ERROR: Error updating mscatalog table\n");
      // A failing status such as 0x10000 has a zero low half and would read as success, so
      // BL_ST_FAILED stands in for it.
      return low16(status) != 0 ? low16(status) : int16_t{BL_ST_FAILED};
    }
  }
  return 0;
}
