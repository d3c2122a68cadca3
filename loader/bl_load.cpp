// The load: every element of the input design file, its feature linkages
// grouped by category and resolved through the attribute file and feature
// table, attribute rows inserted, database linkages appended, and the element
// stored in its category's output file; then the index, the end markers, the
// catalog update and the commit.
#include "loader/bl_load.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "dgn/dgn_dblink.h"
#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "loader/bl_output.h"
#include "loader/bl_report.h"
#include "database/tav_rows.h"
#include "database/tav_sql.h"
#include "loader/bl_journal.h"
#include "loader/bl_lists.h"
#include "loader/bl_state.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "toolframe/tf_schema.h"

using platform::format;

namespace {

// One linkage of a category group.
struct Member {
  uint16_t kind = 0;   // BL_LINK_FEATURE or BL_LINK_DATABASE
  int32_t value = 0;   // attribute record number (whole), or the feature name number
};

struct Group {
  int category = 0;
  std::vector<Member> members;
};

// What the feature table says about one feature code, read once per code.
struct FeatureInfo {
  int status = FT_OK;       // of FT_Get_Ftr_By_Ftr_Code
  int fetch_status = 0;     // of FT_Fetch_Attr
  FT_Feature record;
  std::vector<std::string> names;
  bool names_plain = true;  // every attribute name is a plain SQL identifier
  std::string bad_name;
};

// The feature data of one linkage.
struct FeatureData {
  std::string fcode;
  const FeatureInfo* info = nullptr;
  int attr_count = 0;       // attribute definitions used (0 for reserved and name lookups)
  KTAB_Att_Record record;   // the occurrence's attribute record
};

std::unordered_map<std::string, FeatureInfo> g_features;

const FeatureInfo& feature_info(const std::string& code) {
  auto it = g_features.find(code);
  if (it != g_features.end()) return it->second;
  FeatureInfo fi;
  fi.status = FT_Get_Ftr_By_Ftr_Code(code, fi.record);
  if (fi.status == FT_OK) {
    int count = 0;
    KTAB_Att_Record tmpl;
    fi.names = FT_Fetch_Attr(fi.record.fcode, count, tmpl, fi.fetch_status);
    for (const std::string& n : fi.names) {
      if (!TAVsql_is_identifier(n)) {
        fi.names_plain = false;
        fi.bad_name = n;
        break;
      }
    }
  }
  return g_features.emplace(code, std::move(fi)).first->second;
}

std::string c_text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// Resolves a feature linkage's record number. 0, 22, 23 or 24.
int BL_collect_feature(int32_t n, FeatureData& fd) {
  fd.attr_count = 0;
  fd.record = KTAB_Att_Record{};
  if (n < -1) {
    const char* reserved = BL_reserved_feature(n);
    fd.fcode = reserved != nullptr ? reserved : "";
    const FeatureInfo& fi = feature_info(fd.fcode);
    if (fi.status != FT_OK) {
      BL_msg(BL_route::notice, format("\n ERROR: Error retrieving <%s> from feature table\n", fd.fcode.c_str()));
      BL_error(fi.status, "FT_Get_Ftr_By_Ftr_Code");
      return BL_ST_FEATURE_UNKNOWN;
    }
    fd.info = &fi;
    return 0;
  }
  const int kt = KTABget_att_record(n, fd.record);
  if (kt != 0) {
    BL_msg(BL_route::notice, "\n ERROR: Error retrieving value from attr file");
    BL_error(kt, "KTABget_att_record");
    return BL_ST_ATTR_RECORD;
  }
  const std::string code = c_text(fd.record.fcode, sizeof fd.record.fcode);
  const FeatureInfo& fi = feature_info(code);
  if (fi.status != FT_OK) {
    BL_msg(BL_route::notice, format("\n ERROR : Error retrieving [%s] from feature table.\n", code.c_str()));
    BL_error(fi.status, "FT_Get_Ftr_By_Ftr_Code");
    return BL_ST_FEATURE_UNKNOWN;
  }
  if (fi.fetch_status != 0) {
    BL_msg(BL_route::notice, "\n ERROR: Error retrieving attr from feature table\n");
    BL_error(fi.fetch_status, "FT_Fetch_Attr");
    return BL_ST_ATTR_FETCH;
  }
  fd.info = &fi;
  fd.fcode = c_text(fi.record.fcode, sizeof fi.record.fcode);
  fd.attr_count = static_cast<int>(fi.names.size());
  return 0;
}

void BL_group_linkages(const BL_linkages& list, std::vector<Group>& groups) {
  groups.clear();
  for (const BL_linkage& l : list.entries) {
    const int category = BL_link_category(l);
    const Member m{BL_link_kind(l), BL_link_kind(l) == BL_LINK_FEATURE ? BL_link_record(l)
                                                                     : int32_t{BL_link_feature_number(l)}};
    Group* g = nullptr;
    for (Group& x : groups)
      if (x.category == category) {
        g = &x;
        break;
      }
    if (g == nullptr) g = &groups.emplace_back(Group{category, {}});
    g->members.push_back(m);
  }
}

// The run of one load.
struct Load {
  int32_t feature_entity = 0;
  BL_dgn_input in;
  uint64_t input_size = 0;
  long long elements = 0;
  bool live = false;  // the progress line on a terminal
  std::chrono::steady_clock::time_point started, last_drawn;
  std::vector<BL_element> work, as_read;
  BL_linkages links;
  std::vector<Group> groups;
  std::vector<std::string> met;
  FeatureData fd;
  // While a batch is open: where its rows queue, and its elements stay in memory.
  BL_row_queue* queue = nullptr;
  BL_writes writes = BL_writes::due;
  bool store_lost = false;  // an insert found the database gone, or numbering ran out: the load stops
};

// Prints what the reader left to report.
void report_reader(BL_dgn_input& in) {
  for (int16_t s : in.reports) BL_error(s, "BL_reqele");
  in.reports.clear();
}

void show_progress(Load& ld, bool last) {
  const double percent = ld.input_size == 0 ? 100.0 : 100.0 * static_cast<double>(BL_dgn_tell(ld.in)) /
                                                          static_cast<double>(ld.input_size);
  TF_advance("Processing design file...", percent);
  if (!ld.live) return;
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - ld.last_drawn < std::chrono::milliseconds(200)) return;
  ld.last_drawn = now;
  const double secs = std::chrono::duration<double>(now - ld.started).count();
  const double rate = secs > 0 ? static_cast<double>(ld.elements) / secs : 0.0;
  TF_live_line(format("featpost: %lld elements, %3d%%, %.0f elements/s", ld.elements,
                      static_cast<int>(percent > 100.0 ? 100.0 : percent), rate));
}

// The attribute row of one linkage, and its linkage on E. `attr_linked`
// tells whether E received an attribute row linkage.
void attribute_row(Load& ld, BL_element& e, const FeatureData& fd, int32_t& attr_entity, int32_t& attr_mslink,
                   bool& attr_linked) {
  attr_linked = false;
  if (fd.attr_count <= 0) return;
  std::string table;
  if (!BL_get_fea_table(fd.fcode, table)) return;
  if (static_cast<int>(fd.record.count) != fd.attr_count) {
    BL_msg(BL_route::notice, "\n ERROR: Attributes collected do not match");
    BL_msg(BL_route::notice, " Attributes defined in the current");
    BL_msg(BL_route::notice, "\n        feature table for feature");
    BL_msg(BL_route::notice, format(" %s  Occ# %d\n", c_text(fd.record.fcode, sizeof fd.record.fcode).c_str(),
                                    fd.record.number));
    return;
  }
  if (table.empty()) return;
  if (!TAVsql_is_identifier(table)) {
    BL_msg(BL_route::notice, format("\n ERROR: attribute table name '%s' of feature %s is not a plain name; no row "
                                    "inserted\n",
                                    table.c_str(), fd.fcode.c_str()));
    return;
  }
  if (!fd.info->names_plain) {
    BL_msg(BL_route::notice, format("\n ERROR: attribute name '%s' of feature %s is not a plain name; no row "
                                    "inserted\n",
                                    fd.info->bad_name.c_str(), fd.fcode.c_str()));
    return;
  }
  std::size_t index = 0;
  int32_t entity = 0, nextocc = 0;
  if (!BL_get_tbl_info(table, index, entity, nextocc)) {
    BL_msg(BL_route::log_only, format("\n ERROR: Error finding entity num and mslink for table %s\n", table.c_str()));
    BL_error(0, "BL_get_tbl_info");
    return;
  }
  // A database linkage holds 24 bits of mslink: a larger number would link
  // the element to another row, so the load stops before such a row exists.
  if (nextocc > kBL_max_linked_mslink) {
    BL_msg(BL_route::alarm,
           format("\n ERROR: the next row of attribute table %s would have mslink %d, more than a database linkage "
                  "holds (%d); the load stops and nothing is committed\n",
                  table.c_str(), nextocc, kBL_max_linked_mslink));
    ld.store_lost = true;
    return;
  }
  int16_t inserted = 0;
  if (ld.queue != nullptr && ld.queue->bound &&
      BL_queue_bound_row(fd.info->names, fd.info, fd.record.data, table, nextocc, index, *ld.queue)) {
    inserted = 0;  // queued with its values bound
  } else {
    std::string statement;
    if (BL_build_insert(fd.info->names, fd.record.data, table, nextocc, statement) != 0) {
      BL_msg(BL_route::error, format(" ERROR: Error inserting into attribute table %s\n", table.c_str()));
      return;
    }
    if (ld.queue != nullptr && ld.queue->bound) {
      BL_queue_statement_row(statement, index, *ld.queue);
    } else {
      inserted = BL_insert_attr(statement, table, index, ld.queue);
    }
  }
  if (inserted == BL_ST_CATALOG_UPDATE) ld.store_lost = true;
  if (inserted != 0) return;
  if (BL_add_dblink(e, static_cast<uint16_t>(entity), nextocc, 1) != 0) {
    BL_error(BL_ST_BUFFER_TOO_SMALL, "BL_add_dblink");
    return;
  }
  attr_entity = entity;
  attr_mslink = nextocc;
  attr_linked = true;
  (void)ld;
}

// Stores E (and its components) unchanged in output file 0.
BL_outcome store_unlinked(Load& ld, BL_element& e, int type) {
  if (BL_is_complex_header(type)) {
    uint16_t words = 0;
    int st = BL_comp_words(e, words);
    if (st == 0) st = BL_rd_comp(ld.in, type, words, BL_linkages{}, ld.work, ld.as_read);
    if (st != 0) {
      report_reader(ld.in);
      BL_error(st, "BL_rd_comp");
      return BL_outcome::report(BL_ST_COMPONENTS);
    }
  }
  BL_outcome stored = BL_store(0, e, true, ld.writes);
  if (!stored.goes_on()) return stored;
  if (BL_is_complex_header(type)) {
    for (const BL_element& c : ld.work) {
      stored = BL_store(0, c, true, ld.writes);
      if (!stored.goes_on()) return stored;
    }
  }
  return BL_outcome::go_on();
}

// Rewrites a complex header's total length from its working components.
void total_length(BL_element& e, const std::vector<BL_element>& comps) {
  uint32_t total = uint32_t{e.w[1]} - 17u;
  for (const BL_element& c : comps) total += BL_ele_words(c);
  e.w[18] = static_cast<uint16_t>(total);
}

BL_outcome process_element(Load& ld, BL_element& e, int type) {
  const bool complex = BL_is_complex_header(type);
  const BL_element e0 = e;
  if (!BL_ele_has_attr_data(e)) return store_unlinked(ld, e, type);
  BL_get_linkages(e, ld.links);
  if (ld.links.entries.empty()) return store_unlinked(ld, e, type);

  uint16_t comp_words = 0;
  if (complex && BL_comp_words(e, comp_words) != 0) {
    BL_error(BL_ST_INVALID_ELEMENT, "BL_rd_comp");
    return BL_outcome::report(BL_ST_COMPONENTS);
  }
  BL_strip_linkages(e);
  const uint32_t attr_start = uint32_t{e.w[15]} + 16;
  BL_group_linkages(ld.links, ld.groups);

  if (complex) {
    const int st = BL_rd_comp(ld.in, type, comp_words, ld.links, ld.work, ld.as_read);
    if (st != 0) {
      report_reader(ld.in);
      BL_error(st, "BL_rd_comp");
      return BL_outcome::report(BL_ST_COMPONENTS);
    }
  }

  for (const Group& g : ld.groups) {
    bool failed = false;
    ld.met.clear();
    for (const Member& m : g.members) {
      if (failed) break;
      FeatureData& fd = ld.fd;
      if (m.kind == BL_LINK_FEATURE) {
        if (BL_collect_feature(m.value, fd) != 0) {
          failed = true;
          break;
        }
      } else {
        const std::string name = std::to_string(static_cast<int16_t>(m.value));
        FT_Feature rec;
        const int st = FT_Get_Ftr_By_Ftr_Name(name, rec);
        if (st != FT_OK) {
          failed = true;
          break;
        }
        fd.fcode = c_text(rec.fcode, sizeof rec.fcode);
        fd.attr_count = 0;
        fd.info = nullptr;
        fd.record = KTAB_Att_Record{};
      }
      bool seen = false;
      for (const std::string& c : ld.met) seen = seen || c == fd.fcode;
      if (seen) continue;
      ld.met.push_back(fd.fcode);

      int32_t feature_mslink = -1;
      if (!BL_lookup_fea_mslink(fd.fcode, feature_mslink)) {
        BL_msg(BL_route::progress, format("\n ERROR: Error finding mslink for feature %s\n", fd.fcode.c_str()));
        BL_error(0, "BL_lookup_fea_mslink");
        failed = true;
        break;
      }
      if (BL_add_dblink(e, static_cast<uint16_t>(ld.feature_entity), feature_mslink, 0) != 0) {
        BL_error(BL_ST_BUFFER_TOO_SMALL, "BL_add_dblink");
        failed = true;
        break;
      }
      int32_t attr_entity = 0, attr_mslink = 0;
      bool attr_linked = false;
      attribute_row(ld, e, fd, attr_entity, attr_mslink, attr_linked);
      if (type == 12 || type == 14) {
        BL_comp(ld.work, static_cast<uint16_t>(ld.feature_entity), feature_mslink, static_cast<uint16_t>(attr_entity),
                attr_mslink, attr_linked);
      }
      fd.record.data.clear();
    }
    BL_outcome stored;
    if (!failed) {
      if (complex) total_length(e, ld.work);
      stored = BL_store(g.category, e, false, ld.writes);
    } else {
      stored = BL_store(0, e0, true, ld.writes);  // the element as read, its components as read
    }
    if (stored.goes_on() && complex) stored = BL_store_comp(ld.work, g.category, failed, ld.as_read, ld.writes);
    if (!stored.goes_on()) return stored;
    // Back to the bare element and bare components for the next group.
    e.w[1] = static_cast<uint16_t>(attr_start - 2);
    if (complex && failed) {
      for (BL_element& c : ld.work) BL_strip_linkages(c);
    }
  }
  // An insert that found the database gone: no later row can arrive.
  return ld.store_lost ? BL_outcome::report(BL_ST_CATALOG_UPDATE) : BL_outcome::go_on();
}

// A batch: the attribute rows of up to kBatchElements elements (or
// kBatchBytes of statements) go to the database in one unit, in a few round
// trips. While it is open the rows are counted as inserted, the elements
// stay in memory and the messages are held back. When the database took every
// row, the messages are written and the load goes on. When a row failed (or
// the element that ended the batch failed, or the client runs no batches),
// nothing of the batch remains in the database; the load is set back to the
// batch's start and its elements are loaded again one by one, so outputs,
// rows, messages and exit codes are those of a load without batches.
constexpr long long kBatchElements = 1000;
constexpr std::size_t kBatchBytes = 1024 * 1024;

struct Batch {
  bool on = true;     // false once the client has said it runs no batches
  bool open = false;
  long long limit = kBatchElements;
  BL_row_queue rows;
  long long elements = 0;  // elements loaded in the batch
  // The load at the batch's start.
  std::string input;  // the bytes of the elements read since, as read
  uint64_t input_at = 0;
  std::vector<BL_catalog_entry> catalog;
  std::vector<std::size_t> pending;  // gathered bytes of each output file
  std::size_t pending_bytes = 0;
  long long loaded = 0;
};

void open_batch(Load& ld, Batch& b) {
  b.open = true;
  b.rows.clear();
  b.elements = 0;
  b.input.clear();
  b.input_at = BL_dgn_tell(ld.in);
  b.catalog = g_bl.lists.catalog;
  b.pending.clear();
  for (const BL_output_file& out : g_bl.outputs) b.pending.push_back(out.pending.size());
  b.pending_bytes = g_bl.pending_bytes;
  b.loaded = ld.elements;
  ld.in.record = &b.input;
  ld.queue = &b.rows;
  ld.writes = BL_writes::held;
  TF_hold();
}

bool batch_full(const Batch& b) { return b.elements >= b.limit || b.rows.bytes >= kBatchBytes; }

// Sets the load back to the batch's start: the catalog numbers, the gathered
// elements, the output files first made in the batch.
void restore(Load& ld, const Batch& b) {
  g_bl.lists.catalog = b.catalog;
  while (g_bl.outputs.size() > b.pending.size()) {
    const BL_output_file& out = g_bl.outputs.back();
    platform::remove_file(out.temp);
    g_bl.output_by_category.erase(out.category);
    g_bl.outputs.pop_back();
  }
  for (std::size_t i = 0; i < b.pending.size(); ++i) g_bl.outputs[i].pending.resize(b.pending[i]);
  g_bl.pending_bytes = b.pending_bytes;
  ld.elements = b.loaded;
  ld.store_lost = false;  // found again, with its message, by the run one by one
}

// Loads the batch's elements again, one by one, from the bytes read.
BL_outcome load_one_by_one(Load& ld, const Batch& b) {
  BL_dgn_input again;
  again.buf.assign(b.input.begin(), b.input.end());
  // What the load had read ahead of the batch's last element: the reader may
  // look at it again (a component's length against its header's extent), so
  // the run one by one ends where reading the file would, not at the batch.
  if (BL_dgn_tell(ld.in) == b.input_at + b.input.size())
    again.buf.insert(again.buf.end(), ld.in.buf.begin() + static_cast<std::ptrdiff_t>(ld.in.pos),
                     ld.in.buf.begin() + static_cast<std::ptrdiff_t>(ld.in.len));
  again.len = again.buf.size();
  again.buf_offset = b.input_at;
  again.at_eof = true;
  std::swap(ld.in, again);
  BL_outcome outcome;
  BL_element e;
  int type = 0;
  for (long long i = 0; i < b.elements && BL_reqele(e, type, ld.in) == 0; ++i) {
    outcome = process_element(ld, e, type);
    if (!outcome.goes_on()) break;
    ++ld.elements;
  }
  std::swap(ld.in, again);
  return outcome;
}

// Ends the open batch; `so_far` is how its last element ended.
BL_outcome close_batch(Load& ld, Batch& b, BL_outcome so_far) {
  b.open = false;
  ld.in.record = nullptr;
  ld.queue = nullptr;
  ld.writes = BL_writes::due;
  if (TF_signalled()) {  // the load ends and nothing of it stays
    TF_release(true);
    return so_far;
  }
  if (so_far.goes_on()) {
    if (b.rows.bound) BL_seal_rows(b.rows);
    const TAVbatch sent = b.rows.bound ? TAVsql_exec_rows(b.rows.rows) : TAVsql_exec_batch(b.rows.statements);
    if (sent == TAVbatch::done) {
      TF_release(true);
      const int status = BL_flush_due_outputs();
      return status == 0 ? BL_outcome::go_on() : BL_outcome::report(status);
    }
    if (sent == TAVbatch::unsupported) b.on = false;
  }
  // The rows and messages of the elements before a failure come from loading
  // the batch again, one by one.
  TF_release(false);
  restore(ld, b);
  return load_one_by_one(ld, b);
}

// Elements per batch: TAV_BATCH_ELEMENTS when it is a number (0 or 1: one
// by one, for comparing), else kBatchElements.
long long batch_elements() {
  const auto text = platform::get_env("TAV_BATCH_ELEMENTS");
  if (!text || text->empty() || text->size() > 9) return kBatchElements;
  char* end = nullptr;
  const long long n = std::strtoll(text->c_str(), &end, 10);
  return end != nullptr && *end == '\0' && n >= 0 ? n : kBatchElements;
}

// TAV_BOUND_ROWS=0 sends a batch's rows as statements, for comparing.
bool bound_rows_wanted() {
  const auto text = platform::get_env("TAV_BOUND_ROWS");
  return !(text && *text == "0");
}

}  // namespace

BL_outcome BL_load() {
  BL_msg(BL_route::progress, "\n Processing design file elements.......\n");
  Load ld;
  g_features.clear();

  std::size_t index = 0;
  int32_t nextocc = 0;
  if (!BL_get_tbl_info(g_bl.feature_table, index, ld.feature_entity, nextocc)) {
    BL_msg(BL_route::alarm, "\n ERROR: Can not find feature table entity num\n");
    return BL_outcome::report(BL_ST_FAILED);
  }
  if (!BL_dgn_open(ld.in, g_bl_job.design_file)) {
    BL_msg(BL_route::plain, format(" Could not open input design file <%s>\n", g_bl_job.design_file.c_str()));
    return BL_outcome::report(BL_ST_INPUT_OPEN);
  }
  if (unsigned long long size = 0; platform::file_size(g_bl_job.design_file, size)) ld.input_size = size;
  TF_phase("Processing design file...", 0);
  ld.live = !TF_gui() && platform::stderr_is_terminal();
  ld.started = ld.last_drawn = std::chrono::steady_clock::now();

  BL_outcome outcome;
  Batch batch;
  batch.limit = batch_elements();
  batch.on = batch.limit > 1;
  // The rows go with their values bound, each table's statement compiled
  // once, where the client can; as statements when the SQL trace is
  // written (it shows each row's statement) or TAV_BOUND_ROWS is 0.
  batch.rows.bound = batch.on && bound_rows_wanted() && !TAVsql_trace_wanted() && TAVsql_rows_supported();
  BL_element e;
  int type = 0;
  for (;;) {
    if (batch.on && !batch.open) open_batch(ld, batch);
    if (BL_reqele(e, type, ld.in) != 0) break;
    if (TF_signalled()) break;
    outcome = process_element(ld, e, type);
    if (batch.open) ++batch.elements;
    if (outcome.goes_on()) ++ld.elements;
    if (batch.open && (!outcome.goes_on() || batch_full(batch))) outcome = close_batch(ld, batch, outcome);
    if (!outcome.goes_on()) break;
    show_progress(ld, false);
  }
  if (batch.open) outcome = close_batch(ld, batch, outcome);
  report_reader(ld.in);
  // A design file that could not be read to its end is not loaded at all.
  if (ld.in.read_failed && outcome.kind != BL_outcome::Kind::end && outcome.kind != BL_outcome::Kind::signalled) {
    BL_msg(BL_route::alarm,
           format(" ERROR: cannot read input design file <%s> at byte %llu (%s); the load stops and nothing is "
                  "committed\n",
                  g_bl_job.design_file.c_str(), static_cast<unsigned long long>(ld.in.failed_at),
                  std::strerror(ld.in.read_errno)));
    outcome = BL_outcome::report(BL_ST_INPUT_OPEN);
  } else if (ld.in.cut && outcome.goes_on()) {
    // A file that ends inside an element was cut short (a copy that stopped,
    // a full disk): what follows is missing, so nothing of it is loaded. A
    // file that ends after a whole element without its end marker loads with
    // the reader's warning.
    BL_msg(BL_route::alarm,
           format(" ERROR: input design file <%s> ends inside the element at byte %llu; the load stops and nothing "
                  "is committed\n",
                  g_bl_job.design_file.c_str(), static_cast<unsigned long long>(ld.in.cut_at)));
    outcome = BL_outcome::report(BL_ST_INPUT_OPEN);
  }
  if (outcome.goes_on()) show_progress(ld, true);
  BL_dgn_close(ld.in);
  if (TF_signalled()) return BL_outcome::signalled();
  if (!outcome.goes_on()) return outcome;
  TF_live_end();

  // End phase: index, end markers, catalog, commit, then the files in place.
  int status = BL_write_index() != 0 ? BL_ST_STORE_WRITE : 0;
  if (status == 0) status = BL_write_record();
  if (status == 0) status = BL_finish_outputs();
  if (status == 0) status = BL_check_places();
  if (status == 0) status = BL_write_journal();
  if (status == 0 && BL_update_nextocc() != 0) status = BL_ST_CATALOG_UPDATE;
  // A report that was lost (standard output, or a status file a front end
  // reads): the caller cannot tell the load from a failed one, so it is not committed.
  if (const TF_report_state report = status == 0 ? TF_report_reached() : TF_report_state::whole;
      report != TF_report_state::whole) {
    TF_print_err(report == TF_report_state::stdout_lost
                     ? "featpost: standard output could not be written; the load is not committed\n"
                     : "featpost: a status file could not be written; the load is not committed\n");
    return BL_outcome::end(TF_lost_report_code(report));
  }
  if (status == 0 && TF_signalled()) return BL_outcome::signalled();
  if (status == 0) {
    const uint32_t committed = TF_commit_transaction();
    if (committed == TAV_SUCCESS) g_bl.committed = true;
    if (committed != TAV_SUCCESS) {
      BL_msg(BL_route::alarm,
             format("\n ERROR: the load could not be committed, status= %d; nothing was loaded\n", committed));
      status = BL_ST_CATALOG_UPDATE;
    }
  }
  if (status == BL_ST_CATALOG_UPDATE) {
    // The database's own words on why (the catalog update or the commit
    // failed): the client's error text, after the rollback.
    TF_rollback_transaction();
    uint32_t st = 0;
    TAVmsg_flush_log(1, &st);
  }
  if (status != 0) return BL_outcome::report(status);
  // Committed: the files take their places; the journal goes once all did
  // (at the run's end; otherwise it stays and the next load finishes the switch).
  status = BL_switch_outputs();
  if (status != 0) return BL_outcome::report(status);
  TF_phase("Process Complete", 100);
  return BL_outcome::go_on();
}
