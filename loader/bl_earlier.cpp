#include "loader/bl_earlier.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "database/tav_rows.h"
#include "database/tav_sql.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "dgn/dgn_dblink.h"
#include "loader/bl_journal.h"
#include "loader/bl_lists.h"
#include "loader/bl_loads.h"
#include "loader/bl_paths.h"
#include "loader/bl_report.h"
#include "loader/bl_state.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "toolframe/tf_schema.h"

using platform::format;

namespace {

constexpr const char* kPrefixLock = "featpost.prefix.lock";
// Letters appended to the 4-character stem, at most this many.
constexpr int kMostLetters = 3;
// Mslinks named in one delete statement.
constexpr std::size_t kDeleteChunk = 500;

BL_outcome end_with(int code) { return BL_outcome::end(code, TF_CLEANUP_TERMINATE, 0); }

std::string load_name() { return BL_load_name(g_bl_job.design_file); }

// Whether another load's files can take the names of prefix `candidate`.
bool taken_by_other(const std::vector<BL_load_info>& loads, const std::string& self, const std::string& candidate) {
  for (const BL_load_info& l : loads) {
    if (l.name == self) continue;
    if (BL_prefixes_clash(candidate, l.prefix)) return true;
    for (const std::string& f : l.listed)
      if (BL_is_output_of(f, candidate)) return true;
  }
  return false;
}

// The candidates after the name's own first 5 characters: the first 4 and
// 1 to kMostLetters letters, in order.
[[gnu::noinline]] bool next_candidate(const std::string& stem, std::string& letters, std::string& candidate) {
  // letters counts like a number in base 26 whose digits are a..z.
  if (letters.empty()) {
    letters.assign(1, 'a');
  } else {
    std::size_t i = letters.size();
    while (i > 0 && letters[i - 1] == 'z') letters[--i] = 'a';
    if (i == 0) {
      if (static_cast<int>(letters.size()) == kMostLetters) return false;
      letters.assign(letters.size() + 1, 'a');
    } else {
      ++letters[i - 1];
    }
  }
  candidate = stem + letters;
  return true;
}

// The attribute rows an element of an output file links to: the linkage
// that follows a feature-row linkage (as the loader writes them), by entity
// number.
using RowsByEntity = std::map<uint16_t, std::set<int32_t>>;

struct Scanned {
  bool whole = true;
  std::string file, why;  // the first file that is missing or not whole
};

Scanned scan_rows(const std::vector<std::string>& paths, RowsByEntity& rows) {
  Scanned result;
  for (const std::string& path : paths) {
    if (!platform::file_exists(path) || platform::is_directory(path)) {
      if (result.whole) result = {false, path, "it is missing"};
      continue;
    }
    bool after_feature = false;
    const BL_link_scan scan = BL_scan_dblinks(path, [&](const BL_dblink& l) {
      if (!l.feature_row && after_feature) rows[l.entity].insert(l.mslink);
      after_feature = l.feature_row;
    });
    if (!scan.whole && result.whole) result = {false, path, scan.error};
  }
  return result;
}

// Deletes the rows of one table, runs of consecutive mslinks as ranges.
bool delete_rows(const std::string& table, const std::set<int32_t>& mslinks) {
  const std::string& col = g_bl.col_mslink;
  std::vector<std::string> singles;
  auto run = [&](const std::string& sql) {
    uint32_t st = 0;
    if (TAVsql_exec(sql.c_str(), &st) == TAV_SUCCESS) return true;
    BL_msg(BL_route::alarm, format("\n ERROR: the rows of the earlier load could not be taken out of %s; nothing "
                                   "is committed\n",
                                   table.c_str()));
    uint32_t flushed = 0;
    TAVmsg_flush_log(1, &flushed);
    return false;
  };
  auto flush_singles = [&]() {
    if (singles.empty()) return true;
    std::string list;
    for (const std::string& s : singles) {
      if (!list.empty()) list += ',';
      list += s;
    }
    singles.clear();
    return run(format("delete from %s where %s in (%s)", table.c_str(), col.c_str(), list.c_str()));
  };
  for (auto it = mslinks.begin(); it != mslinks.end();) {
    const int32_t first = *it;
    int32_t last = first;
    auto next = std::next(it);
    while (next != mslinks.end() && *next == last + 1) last = *next++;
    it = next;
    if (last - first >= 3) {
      if (!run(format("delete from %s where %s between %d and %d", table.c_str(), col.c_str(), first, last)))
        return false;
    } else {
      for (int32_t m = first; m <= last; ++m) singles.push_back(std::to_string(m));
      if (singles.size() >= kDeleteChunk && !flush_singles()) return false;
    }
  }
  return flush_singles();
}

}  // namespace

BL_outcome BL_claim_prefix() {
  const int held = BL_hold_input_lock();
  if (held != 0) return end_with(28);
  const std::string dgn = BL_dgn_dir();
  const std::string name = load_name();
  if (!platform::is_directory(dgn)) return BL_outcome::go_on();  // the first output says what is wrong
  // The lock of the choice, held to the end of this function; its file goes
  // with it, so the directory keeps nothing of it.
  struct PrefixLock {
    std::string path;
    platform::FileLock lock;
    bool held = false;
    std::string error;
    explicit PrefixLock(std::string p) : path(std::move(p)) { held = platform::lock_file(path, lock, error); }
    ~PrefixLock() {
      if (held) platform::remove_lock_file(path, lock);
    }
  } lock(platform::join_path(dgn, kPrefixLock));
  if (!lock.held) {
    BL_msg(BL_route::alarm, format("\n ERROR: %s; nothing is done\n", lock.error.c_str()));
    return end_with(BL_ST_STORE_WRITE);
  }
  std::vector<BL_load_info> loads;
  std::string error;
  if (!BL_read_loads(dgn, loads, error)) {
    BL_msg(BL_route::alarm, format("\n ERROR: %s; nothing is done\n", error.c_str()));
    return end_with(BL_ST_STORE_WRITE);
  }
  const auto own = std::find_if(loads.begin(), loads.end(), [&name](const BL_load_info& l) { return l.name == name; });
  if (g_bl_job.unload) {
    if (own == loads.end()) {
      BL_msg(BL_route::alarm, format("\n ERROR: the project holds no load of %s (no %s.idx in %s); nothing is "
                                     "taken out\n",
                                     name.c_str(), name.c_str(), dgn.c_str()));
      return end_with(38);
    }
    g_bl.prefix = own->prefix;
    return BL_outcome::go_on();
  }
  if (own != loads.end() && (own->has_record || own->has_index)) {
    // A reload writes where the earlier load did (an older featpost's load:
    // the name's first 5 characters, now recorded).
    g_bl.prefix = own->prefix;
    if (own->has_record) return BL_outcome::go_on();
  } else {
    std::string candidate = BL_cut_name(name, 5), letters;
    const std::string stem = BL_cut_name(name, 4);
    while (taken_by_other(loads, name, candidate)) {
      if (!next_candidate(stem, letters, candidate)) {
        BL_msg(BL_route::alarm, format("\n ERROR: every output file prefix for %s is taken by other loads of the "
                                       "project; nothing is done\n",
                                       name.c_str()));
        return end_with(BL_ST_STORE_WRITE);
      }
    }
    g_bl.prefix = candidate;
  }
  BL_load_record claim;
  claim.prefix = g_bl.prefix;
  claim.input = g_bl_job.design_file;
  if (!platform::replace_file(BL_record_path(), BL_load_record_text(claim), error)) {
    BL_msg(BL_route::alarm, format("\n ERROR: cannot write the load record <%s>: %s; nothing is done\n",
                                   BL_record_path().c_str(), error.c_str()));
    return end_with(BL_ST_STORE_WRITE);
  }
  g_bl.claimed = true;
  return BL_outcome::go_on();
}

void BL_release_claim() {
  if (!g_bl.claimed || g_bl.committed || platform::file_exists(BL_index_path())) return;
  platform::remove_file(BL_record_path());
  g_bl.claimed = false;
}

bool BL_earlier_load_exists() {
  return platform::file_exists(BL_index_path()) || platform::file_exists(BL_output_path(0));
}

BL_outcome BL_take_out_earlier_load(bool unload) {
  const std::string dgn = BL_dgn_dir();
  std::vector<std::string> listed;
  const std::string index = BL_index_path();
  std::vector<BL_load_info> loads;
  std::string error;
  if (!BL_read_loads(dgn, loads, error)) {
    BL_msg(BL_route::alarm, format("\n ERROR: %s; nothing is committed\n", error.c_str()));
    return end_with(unload ? 39 : BL_ST_STORE_WRITE);
  }
  const std::string name = load_name();
  const auto own = std::find_if(loads.begin(), loads.end(), [&name](const BL_load_info& l) { return l.name == name; });
  if (own != loads.end() && own->has_index) {
    if (!own->index_read) {
      BL_msg(BL_route::alarm, format("\n ERROR: cannot read the index <%s> of the earlier load; nothing is "
                                     "committed\n",
                                     index.c_str()));
      return end_with(unload ? 39 : BL_ST_STORE_WRITE);
    }
    // A file another load's index lists too (two loads of an older featpost
    // whose names shared their first 5 letters) holds that load's elements
    // now: never read for rows, never removed.
    std::set<std::string> others;
    for (const BL_load_info& l : loads)
      if (l.name != name)
        for (const std::string& f : l.listed) others.insert(platform::ascii_lower(f));
    for (const std::string& f : own->listed) {
      if (others.count(platform::ascii_lower(f)) == 0) {
        listed.push_back(platform::join_path(dgn, f));
        continue;
      }
      if (unload) {
        BL_msg(BL_route::alarm, format("\n ERROR: the files of the load no longer match its index: <%s> is listed "
                                       "by another load's index too; nothing is taken out\n",
                                       platform::join_path(dgn, f).c_str()));
        return end_with(39);
      }
      BL_msg(BL_route::notice, format(" Warning: <%s> is listed by another load's index too: it is left to that load\n",
                                      platform::join_path(dgn, f).c_str()));
    }
  }
  RowsByEntity rows;
  const Scanned scanned = scan_rows(listed, rows);
  if (unload) {
    Scanned first = scanned;
    if (first.whole && platform::file_exists(BL_output_path(0)))
      if (const BL_link_scan s0 = BL_scan_dblinks(BL_output_path(0), [](const BL_dblink&) {}); !s0.whole)
        first = {false, BL_output_path(0), s0.error};
    if (!first.whole) {
      BL_msg(BL_route::alarm,
             format("\n ERROR: the files of the load no longer match its index: <%s>: %s; nothing is taken out\n",
                    first.file.c_str(), first.why.c_str()));
      return end_with(39);
    }
  } else if (!scanned.whole) {
    BL_msg(BL_route::notice, format(" Warning: the earlier load's <%s> cannot be read (%s): the rows it links to "
                                    "stay in the project\n",
                                    scanned.file.c_str(), scanned.why.c_str()));
  }
  // Entity numbers name catalog rows; the first row of a number counts.
  std::unordered_map<int32_t, std::size_t> by_entity;
  for (std::size_t i = 0; i < g_bl.lists.catalog.size(); ++i)
    by_entity.emplace(g_bl.lists.catalog[i].entitynum & 0xFFFF, i);
  long long taken = 0;
  int tables = 0;
  for (const auto& [entity, mslinks] : rows) {
    const auto it = by_entity.find(entity);
    if (it == by_entity.end()) continue;  // a table the catalog no longer has
    BL_catalog_entry& entry = g_bl.lists.catalog[it->second];
    if (!TAVsql_is_identifier(entry.table)) continue;
    if (!delete_rows(entry.table, mslinks)) return end_with(BL_ST_CATALOG_UPDATE);
    // The journal tells by the next occurrence whether this run committed.
    if (!entry.used) {
      entry.used = true;
      if (entry.nextocc < kBL_max_linked_mslink + 1) ++entry.nextocc;
    }
    taken += static_cast<long long>(mslinks.size());
    ++tables;
  }
  // The earlier load's files that this run does not write again go after the commit.
  g_bl.gone = listed;
  if (unload) {
    g_bl.gone.push_back(BL_output_path(0));
    g_bl.gone.push_back(index);
    g_bl.gone.push_back(BL_record_path());
  }
  if (taken > 0 || unload)
    BL_msg(BL_route::progress, format("\n %s %lld rows of %d tables of the earlier load of %s\n",
                                      unload ? "Taking out" : "Replacing", taken, tables,
                                      BL_load_name(g_bl_job.design_file).c_str()));
  return BL_outcome::go_on();
}

BL_outcome BL_finish_unload() {
  int status = BL_update_nextocc() != 0 ? BL_ST_CATALOG_UPDATE : 0;
  // A report that was lost (standard output, a status file a front end
  // reads): the caller could not tell the unload from a failed one.
  if (const TF_report_state report = status == 0 ? TF_report_reached() : TF_report_state::whole;
      report != TF_report_state::whole) {
    TF_print_err(report == TF_report_state::stdout_lost
                     ? "featpost: standard output could not be written; nothing is taken out\n"
                     : "featpost: a status file could not be written; nothing is taken out\n");
    return BL_outcome::end(TF_lost_report_code(report));
  }
  if (status == 0) status = BL_write_journal();
  if (status == 0 && TF_signalled()) return BL_outcome::signalled();
  if (status == 0 && TF_commit_transaction() == TAV_SUCCESS) g_bl.committed = true;
  else if (status == 0) {
    BL_msg(BL_route::alarm, "\n ERROR: the unload could not be committed; nothing was taken out\n");
    status = BL_ST_CATALOG_UPDATE;
  }
  if (status != 0) {
    if (status == BL_ST_CATALOG_UPDATE) TF_rollback_transaction();
    BL_remove_journal();
    return BL_outcome::report(status);
  }
  const std::size_t files = g_bl.gone.size();
  if (!BL_remove_gone()) return BL_outcome::report(BL_ST_STORE_WRITE);  // the journal stays: the next run finishes
  BL_msg(BL_route::progress, format("\n The load of %s is taken out of the project (%zu files)\n",
                                    BL_load_name(g_bl_job.design_file).c_str(), files));
  return BL_outcome::go_on();
}
