/*
 * Compares a project's design files, load records and database rows, and collects what disagrees
 * as findings in a shared Check. check_files comes first: it sets dgn_dir and fills the loads and
 * the readable outputs, which check_rows then scans for linkages and matches with the rows of the
 * tables. repair works from the findings of both, handling the kinds marked repairable and testing
 * each condition again before it changes anything. Findings refer to loads by their index in
 * c.loads, so that list must keep its order between the steps.
 */
#include "tools/tavcheck/ck_check.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <tuple>

#include "database/tav_rows.h"
#include "database/tav_sql.h"
#include "dgn/dgn_dblink.h"
#include "loader/bl_journal.h"
#include "loader/bl_paths.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "report/tav_codes.h"
#include "toolframe/tf_schema.h"

using platform::ascii_lower;
using platform::format;

namespace tavck {

namespace {

// An index lists at most 255 files; the loads' reader takes none larger.
constexpr unsigned long long kMaxIndexBytes = 4ull * 1024 * 1024;

// Case does not matter, and a name has to come before the extension: "A.DGN" passes, a bare ".dgn"
// does not.
bool ends_with_dgn(const std::string& name) {
  return name.size() > 4 && ascii_lower(name.substr(name.size() - 4)) == ".dgn";
}

std::string in_dgn(const std::string& name) { return "dgn/" + name; }

// Whether the load of `process` is running: it holds its live lock from
// before its first temporary to its end. No lock file: it is gone.
enum class Life { alive, gone, unknown };
// Tests a load by trying to take its lock: a lock that can be had has no living holder. With keep
// given, a lock taken here is handed over still held and the caller must release it; with null it
// is released at once. keep is left as it was when there is no lock file.
Life process_life(const std::string& dgn, const std::string& process, platform::FileLock* keep) {
  const std::string path = platform::join_path(dgn, "featpost." + process + ".lock");
  if (!platform::file_exists(path)) return Life::gone;
  platform::FileLock lock;
  std::string error;
  switch (platform::try_lock_file(path, lock, error)) {
    case platform::TryLock::held:
      if (keep != nullptr) *keep = lock;
      else platform::unlock_file(lock);
      return Life::gone;
    case platform::TryLock::busy:
      return Life::alive;
    case platform::TryLock::failed:
      break;
  }
  // A lock that can be neither taken nor seen as busy proves nothing, so callers must not treat
  // the process as gone.
  return Life::unknown;
}

void add(Check& c, Finding f) { c.findings.push_back(std::move(f)); }

// Sorts the names into journals, temporaries and live locks first and judges the processes
// afterwards. A journal may come after the temporaries it names in the list, so no temporary can
// be judged until the whole list has been seen.
void check_leftovers(Check& c, const std::vector<std::string>& names) {
  std::set<std::string> journal_files;  // temporaries a journal names: the journal decides their fate
  std::map<std::string, std::vector<std::string>> temps_by_process;
  std::set<std::string> lock_processes;
  for (const std::string& name : names) {
    if (BL_is_journal_name(name)) {
      const std::string path = platform::join_path(c.dgn_dir, name);
      const std::vector<std::string> files = BL_journal_temporaries(path);
      journal_files.insert(files.begin(), files.end());
      // A load commits and switches while it holds <index>.lock.
      const std::string lock_path = BL_journal_lock_path(path);
      // A missing lock file means no load is switching. A lock that is busy or cannot be tested
      // counts as live, so in doubt a note is written and no finding.
      bool live = false;
      if (platform::file_exists(lock_path)) {
        platform::FileLock lock;
        std::string error;
        const platform::TryLock taken = platform::try_lock_file(lock_path, lock, error);
        if (taken == platform::TryLock::held) platform::unlock_file(lock);
        live = taken != platform::TryLock::held;
      }
      if (live) {
        c.notes.push_back("a load is switching its files into place now (" + in_dgn(name) + ")");
        // The journal's files are already in journal_files at this point, so the second pass
        // spares them even though the journal itself gives no finding.
        continue;
      }
      Finding f;
      f.kind = Kind::journal;
      f.where = in_dgn(name);
      f.text = format("the journal of a load that stopped around its commit, before its files were all switched into place "
                      "(%zu files)",
                      files.size());
      f.count = static_cast<long long>(files.size());
      f.advice = "the next featpost run on the project finishes the switch (the load committed) or removes its "
                 "files (it did not); tavcheck leaves journals alone";
      add(c, std::move(f));
    } else if (const std::string process = BL_temp_owner(name); !process.empty()) {
      temps_by_process[process].push_back(name);
    } else if (const std::string locker = BL_live_lock_owner(name); !locker.empty()) {
      lock_processes.insert(locker);
    }
  }
  // Temporaries whose process has no lock file must be judged too, hence the union; process_life
  // calls such a process gone.
  std::set<std::string> processes = lock_processes;
  for (const auto& entry : temps_by_process) processes.insert(entry.first);
  for (const std::string& process : processes) {
    // The lock is not kept, so the answer holds for this moment only; repair asks again before it
    // removes anything.
    const Life life = process_life(c.dgn_dir, process, nullptr);
    if (life == Life::alive) {
      c.notes.push_back("a load is running now (process " + process + "); its files are left out of the check");
      continue;
    }
    if (life == Life::unknown) {
      c.notes.push_back("the lock of process " + process + " cannot be tested; its files are left out of the check");
      continue;
    }
    // For a process known by its lock file alone, the lookup adds an empty list and the loop does
    // nothing.
    for (const std::string& name : temps_by_process[process]) {
      if (journal_files.count(name) != 0) continue;  // the journal's finding covers it
      Finding f;
      f.kind = Kind::leftover_temporary;
      f.where = in_dgn(name);
      f.text = "a temporary output of load process " + process + ", which ended without finishing";
      f.repairable = true;
      f.advice = "tavcheck --repair or the next featpost run removes it";
      f.path = platform::join_path(c.dgn_dir, name);
      add(c, std::move(f));
    }
    if (lock_processes.count(process) != 0) {
      const std::string name = "featpost." + process + ".lock";
      Finding f;
      f.kind = Kind::dead_lock_file;
      f.where = in_dgn(name);
      f.text = "the lock file of load process " + process + ", which is no longer running";
      f.repairable = true;
      f.advice = "tavcheck --repair or the next featpost run removes it";
      f.path = platform::join_path(c.dgn_dir, name);
      add(c, std::move(f));
    }
  }
}

}  // namespace

// The fixed name of each kind. The switch has no default, so a compiler that warns about unhandled
// enumerators points at a Kind added without a name.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::unknown_table: return "unknown-table";
    case Kind::missing_row: return "missing-row";
    case Kind::unlinked_rows: return "unlinked-rows";
    case Kind::shared_row: return "shared-row";
    case Kind::duplicate_mslink: return "duplicate-mslink";
    case Kind::low_nextocc: return "low-nextocc";
    case Kind::missing_file: return "missing-file";
    case Kind::unreadable_index: return "unreadable-index";
    case Kind::unowned_file: return "unowned-file";
    case Kind::shared_file: return "shared-file";
    case Kind::damaged_file: return "damaged-file";
    case Kind::leftover_temporary: return "leftover-temporary";
    case Kind::dead_lock_file: return "dead-lock-file";
    case Kind::journal: return "journal";
  }
  return "?";
}

// Turns numbers into sorted runs without gaps: 5, 3, 4, 4, 9 becomes 3-5 and 9. Repeats are
// merged, so the width of the runs can be smaller than the number of values passed in.
std::vector<Range> ranges_of(std::vector<long long> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<Range> out;
  for (long long v : values) {
    // The LLONG_MAX test comes before the addition, because last + 1 would overflow there.
    if (!out.empty() && out.back().last != LLONG_MAX && out.back().last + 1 == v) out.back().last = v;
    else out.push_back({v, v});
  }
  return out;
}

// Writes at most `most` runs and counts the rest: 1-3, 7 and 9-10 with most 2 gives "1-3, 7 and 1
// more runs". A run of one number is written without a dash.
std::string ranges_text(const std::vector<Range>& ranges, std::size_t most) {
  std::string text;
  for (std::size_t i = 0; i < ranges.size() && i < most; ++i) {
    if (i > 0) text += ", ";
    text += ranges[i].first == ranges[i].last ? std::to_string(ranges[i].first)
                                              : std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last);
  }
  if (ranges.size() > most) text += format(" and %zu more runs", ranges.size() - most);
  return text;
}

// Tokens replace the names by position: nextocc, tablename, mslink, entitynum, fcode. A short file
// leaves the later names as the caller set them, and an unreadable one leaves all five, so the
// caller fills in defaults first. On false, names may already hold the refused text.
bool read_column_names(const std::string& path, ColumnNames& names, std::string& error) {
  std::vector<std::string> tokens;
  if (platform::read_tokens(path, 5, tokens)) {
    std::string* fields[] = {&names.nextocc, &names.tablename, &names.mslink, &names.entitynum, &names.fcode};
    for (std::size_t i = 0; i < tokens.size() && i < 5; ++i) *fields[i] = tokens[i];
  }
  // Names that came from the caller are tested as well, since column names are put into SQL text
  // without quotes.
  for (const std::string* name : {&names.nextocc, &names.tablename, &names.mslink, &names.entitynum, &names.fcode}) {
    if (!TAVsql_is_identifier(*name)) {
      error = "the column name '" + *name + "' of " + path + " is not a plain name";
      return false;
    }
  }
  return true;
}

// Works out the owner of each design file, then compares in both directions: owned files that are
// missing, and files present that nobody owns. Returns false only when the directory or the load
// records cannot be read; anything else wrong becomes a finding.
bool check_files(Check& c, std::string& error) {
  c.dgn_dir = platform::join_path(c.project_dir, "dgn");
  std::vector<std::string> names;
  if (!platform::is_directory(c.dgn_dir) || !platform::list_directory(c.dgn_dir, names)) {
    error = "the project has no design file directory " + c.dgn_dir + " that can be listed";
    return false;
  }
  // Sorted so that findings come in the same order whatever order the directory is listed in.
  std::sort(names.begin(), names.end());
  if (!BL_read_loads(c.dgn_dir, c.loads, error)) return false;

  // Which load owns which file: its file 0 and what its index lists. Names
  // compare without case, as the Windows file system does.
  struct Owned {
    // The spelling met first, used for the path and the messages; the map key is the lower-case
    // form.
    std::string name;
    // Indexes into c.loads, ascending and without repeats. An entry is created together with its
    // first owner, so front() is always there.
    std::vector<int> loads;
    bool file0 = false;
  };
  std::map<std::string, Owned> owned;
  for (std::size_t i = 0; i < c.loads.size(); ++i) {
    const BL_load_info& load = c.loads[i];
    if (!load.has_index) {
      // A record without size and checksum is a load that has not committed
      // (or is loading now): no finding. A committed one lost its index.
      if (load.has_record && load.record.committed) {
        Finding f;
        f.kind = Kind::missing_file;
        f.where = in_dgn(load.name + ".idx");
        f.text = "the index of load " + load.name + ", which its record says committed, is missing";
        f.advice = "reload " + load.name + "'s design file with featpost";
        add(c, std::move(f));
      }
      continue;
    }
    const std::string index = load.name + ".idx";
    std::string text;
    // File 0 must stay at the front: the loop below knows it by position, and the fallback for an
    // unreadable index skips it by comparing with front().
    std::vector<std::string> files = {load.prefix + "0.dgn"};
    files.insert(files.end(), load.listed.begin(), load.listed.end());
    const std::string index_path = platform::join_path(c.dgn_dir, index);
    unsigned long long size = 0;
    // The size is tested before the read, so an oversized file is not loaded. The text read only
    // proves that the index is readable; the names used come from load.listed.
    if (!platform::file_size(index_path, size) || size > kMaxIndexBytes || !platform::read_file(index_path, text)) {
      Finding f;
      f.kind = Kind::unreadable_index;
      f.where = in_dgn(index);
      f.text = "the index of load " + load.name + " cannot be read (or is larger than any index)";
      f.advice = "reload " + load.name + "'s design file with featpost";
      add(c, std::move(f));
      // What it lists is unknown: the files named by its prefix stand for it,
      // so they are neither unowned nor their rows unlinked.
      for (const std::string& name : names)
        if (BL_is_output_of(name, load.prefix) && ascii_lower(name) != ascii_lower(files.front()))
          files.push_back(name);
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
      Owned& o = owned[ascii_lower(files[k])];
      if (o.name.empty()) o.name = files[k];
      if (k == 0) o.file0 = true;
      // An index that lists a file twice, or lists its own file 0, must not make the load look
      // like two owners.
      if (std::find(o.loads.begin(), o.loads.end(), static_cast<int>(i)) == o.loads.end())
        o.loads.push_back(static_cast<int>(i));
    }
  }
  for (const auto& [key, o] : owned) {
    const std::string path = platform::join_path(c.dgn_dir, o.name);
    const std::string& first = c.loads[static_cast<std::size_t>(o.loads.front())].name;
    const std::string whose = o.file0 ? "the file 0 of load " + first : "listed by the index of load " + first;
    // A directory under the file's name counts as missing too. A file reported here is not added
    // to the outputs, so check_rows does not try to scan it.
    if (!platform::file_exists(path) || platform::is_directory(path) || !platform::can_read(path)) {
      Finding f;
      f.kind = Kind::missing_file;
      f.where = in_dgn(o.name);
      f.text = whose + (platform::file_exists(path) ? ", cannot be read" : ", is missing");
      f.advice = "reload " + first + "'s design file with featpost";
      add(c, std::move(f));
      continue;
    }
    // A shared file is entered once, under its first owner, so its linkages are counted once and
    // claim rows for that load.
    c.outputs.push_back({o.name, path, o.loads.front()});
    if (o.loads.size() > 1) {
      std::string owners;
      // Three loads read "A, B and C", two read "A and B".
      for (std::size_t k = 0; k < o.loads.size(); ++k)
        owners += (k == 0 ? "" : k + 1 == o.loads.size() ? " and " : ", ") +
                  c.loads[static_cast<std::size_t>(o.loads[k])].name;
      Finding f;
      f.kind = Kind::shared_file;
      f.where = in_dgn(o.name);
      f.text = "owned by the loads " + owners + " (the later load wrote over the earlier one's file)";
      f.count = static_cast<long long>(o.loads.size());
      f.advice = "reload the loads' design files with featpost, which gives each load a prefix of its own";
      add(c, std::move(f));
    }
  }
  for (const std::string& name : names) {
    if (!ends_with_dgn(name) || owned.count(ascii_lower(name)) != 0) continue;
    const std::string path = platform::join_path(c.dgn_dir, name);
    if (platform::is_directory(path)) continue;
    Finding f;
    f.kind = Kind::unowned_file;
    f.where = in_dgn(name);
    f.text = "an output design file no load owns (no index lists it, and it is no load's file 0)";
    f.advice = "move it out of the project if nothing needs it; tavcheck never deletes design files";
    add(c, std::move(f));
    // Owner -1 marks a file without a load: check_rows tests whether it reads to its end but does
    // not count its linkages.
    if (platform::can_read(path)) c.outputs.push_back({name, path, -1});
  }
  check_leftovers(c, names);
  return true;
}

namespace {

// One table of mscatalog and what is known of its rows.
struct Table {
  std::string stored;  // the name as mscatalog holds it
  int entity = 0;
  long long nextocc = 0;
  bool attribute = false;  // the feature catalog names it
  // A table leaves unread once and for good, as read or as failed, so each is queried at most
  // once.
  enum class State { unread, read, failed } state = State::unread;
  std::vector<long long> mslinks;  // sorted, duplicates kept
  // present and owner have the same length, one more than the largest mslink in range; an mslink
  // outside that range has no slot in either.
  std::vector<uint8_t> present;    // by mslink (up to the largest a linkage holds)
  std::vector<uint16_t> owner;     // by mslink: 0 none, else the linking load + 1
};

// Reads the mslinks of a table with one query.
void read_rows(Table& t, const ColumnNames& columns, long long& rows) {
  // Set before the first way out, so an early return leaves the table failed and the query is not
  // tried again for each further linkage.
  t.state = Table::State::failed;
  // The name goes into the query unquoted, so one that is not a plain identifier is refused here.
  if (!TAVsql_is_identifier(t.stored)) return;
  TAVrows q(format("select %s from %s", columns.mslink.c_str(), t.stored.c_str()));
  // An empty table is a good answer: it becomes read with no mslinks, and a linkage to it is then
  // a missing row.
  if (q.status != TAV_SUCCESS && q.status != TAV_QUERY_NO_ROWS) return;
  t.state = Table::State::read;
  t.mslinks.reserve(static_cast<std::size_t>(q.row_count));
  for (std::int32_t r = 0; r < q.row_count; ++r) {
    double v = 0;
    // A cell that gives no number adds no mslink, though its row is still included in the row
    // count below.
    if (TAVcell_number(q.at(r, 0), v)) t.mslinks.push_back(static_cast<long long>(v));
  }
  rows += q.row_count;
  std::sort(t.mslinks.begin(), t.mslinks.end());
  // The values are sorted, so the last one in range is the largest. Mslinks 2 and 5 give top 5 and
  // six slots, with 2 and 5 marked present; with none in range top stays -1 and both arrays are
  // empty.
  long long top = -1;
  for (long long m : t.mslinks)
    if (m >= 0 && m <= kBL_max_linked_mslink) top = m;
  t.present.assign(static_cast<std::size_t>(top + 1), 0);
  t.owner.assign(static_cast<std::size_t>(top + 1), 0);
  for (long long m : t.mslinks)
    if (m >= 0 && m <= top) t.present[static_cast<std::size_t>(m)] = 1;
}

}  // namespace

// Goes from the catalogs to the tables, then through the outputs, and ends with findings per
// table. Those come last because a row counts as unlinked only after the last output has been
// scanned. Returns false only when one of the two catalogs cannot be read.
bool check_rows(Check& c, std::string& error) {
  const ColumnNames& col = c.columns;
  std::vector<Table> tables;
  std::map<std::string, std::size_t> by_name;  // lower-case name -> table
  // Linkages are looked up by these 16 bits: entity number 65546 has the key 10. When two tables
  // have the same key, emplace keeps the first.
  std::map<int, std::size_t> by_entity;        // low 16 bits of the entity number -> table
  {
    TAVrows q(format("select distinct %s, %s, %s from %s", col.entitynum.c_str(), col.tablename.c_str(),
                     col.nextocc.c_str(), c.mscatalog.c_str()));
    // Having no rows is an error here, unlike in read_rows: without the catalog, no linkage could
    // be traced to a table.
    if (q.status != TAV_SUCCESS || q.column_count != 3) {
      error = "cannot read the catalog " + c.mscatalog;
      return false;
    }
    for (std::int32_t r = 0; r < q.row_count; ++r) {
      Table t;
      t.entity = TAVcell_int(q.at(r, 0));
      t.stored = TAVcell_text(q.at(r, 1));
      double next = 0;
      // A cell without a number leaves nextocc at 0, which the later test reports as too low if
      // the table holds an mslink of 0 or more.
      if (TAVcell_number(q.at(r, 2), next)) t.nextocc = static_cast<long long>(next);
      if (t.stored.empty() || by_name.count(ascii_lower(t.stored)) != 0) continue;  // the first row counts
      by_name[ascii_lower(t.stored)] = tables.size();
      by_entity.emplace(t.entity & 0xFFFF, tables.size());
      tables.push_back(std::move(t));
    }
  }
  {
    TAVrows q(format("select distinct %s from %s", col.tablename.c_str(), c.feature.c_str()));
    if (!TAVstatus_good(q.status)) {
      error = "cannot read the feature catalog " + c.feature;
      return false;
    }
    for (std::int32_t r = 0; r < q.row_count; ++r) {
      auto it = by_name.find(ascii_lower(TAVcell_text(q.at(r, 0))));
      if (it != by_name.end()) tables[it->second].attribute = true;
    }
  }
  // Tables the feature catalog names are read at once, since their unlinked rows are reported even
  // if no linkage mentions the table. Others wait until a linkage needs them.
  for (Table& t : tables)
    if (t.attribute) read_rows(t, col, c.rows);

  // Row ownership conflicts: (table, first load, other load) -> mslinks.
  std::map<std::tuple<std::size_t, int, int>, std::vector<long long>> shared;
  // The three maps are made anew for each file, so their findings name the file to reload;
  // conflicts over rows span files and are gathered in shared.
  for (const OutputFile& out : c.outputs) {
    std::map<std::size_t, std::vector<long long>> missing;      // table -> mslinks
    std::map<int, std::vector<long long>> unknown;              // entity -> mslinks
    std::map<std::size_t, std::vector<long long>> unreadable;   // table -> mslinks
    const int load = out.owner;
    // The callback sorts each linkage into one outcome: unknown entity, unreadable table, missing
    // row, or a row to claim. Linkages to feature rows, and those in files without a load, are
    // left out.
    const BL_link_scan scan = BL_scan_dblinks(out.path, [&](const BL_dblink& l) {
      if (l.feature_row || load < 0) return;
      ++c.linkages;
      auto it = by_entity.find(l.entity);
      if (it == by_entity.end()) {
        unknown[l.entity].push_back(l.mslink);
        return;
      }
      Table& t = tables[it->second];
      if (t.state == Table::State::unread) read_rows(t, col, c.rows);
      if (t.state == Table::State::failed) {
        unreadable[it->second].push_back(l.mslink);
        return;
      }
      const auto m = static_cast<std::size_t>(l.mslink);
      // The order matters: the sign and the size are tested before present is indexed, because a
      // negative mslink has become a huge number in m.
      if (l.mslink < 0 || m >= t.present.size() || t.present[m] == 0) {
        missing[it->second].push_back(l.mslink);
        return;
      }
      // Load index plus one, since 0 in owner means unclaimed: load 0 marks with 1. The cap keeps
      // the mark within 16 bits.
      const auto mark = static_cast<uint16_t>(std::min(load + 1, 0xFFFF));
      // The first load to link a row keeps it. If load 2 has claimed mslink 40 with mark 3, a
      // linkage from load 4 adds 40 under (table, 2, 4) and the mark stays 3; further linkages
      // from load 2 are no conflict.
      if (t.owner[m] == 0) t.owner[m] = mark;
      else if (t.owner[m] != mark) shared[{it->second, t.owner[m] - 1, load}].push_back(l.mslink);
    });
    ++c.files_read;
    // What was scanned before the damage still counts, so the same file can also give the findings
    // below.
    if (!scan.whole) {
      Finding f;
      f.kind = Kind::damaged_file;
      f.where = in_dgn(out.name);
      f.text = "does not read to its end marker: " + scan.error;
      f.advice = out.owner >= 0 ? "reload " + c.loads[static_cast<std::size_t>(out.owner)].name +
                                      "'s design file with featpost"
                                : "no load owns it; tavcheck never deletes design files";
      add(c, std::move(f));
    }
    const std::string reload =
        load >= 0 ? "reload " + c.loads[static_cast<std::size_t>(load)].name + "'s design file with featpost" : "";
    // One finding for each entity number in the file. count is the number of linkages while the
    // runs merge repeats: linkages to 7, 7 and 8 give count 3 and "7-8".
    for (auto& [entity, mslinks] : unknown) {
      Finding f;
      f.kind = Kind::unknown_table;
      f.where = in_dgn(out.name);
      f.count = static_cast<long long>(mslinks.size());
      f.ranges = ranges_of(mslinks);
      f.text = format("%lld attribute linkages name entity number %d, which %s does not list (mslinks %s)", f.count,
                      entity, c.mscatalog.c_str(), ranges_text(f.ranges).c_str());
      f.advice = reload;
      add(c, std::move(f));
    }
    // Has the kind unknown_table like the group above, but here the catalog does list the table
    // and the query on it failed; the text and advice tell the two apart.
    for (auto& [index, mslinks] : unreadable) {
      Finding f;
      f.kind = Kind::unknown_table;
      f.where = in_dgn(out.name);
      f.count = static_cast<long long>(mslinks.size());
      f.ranges = ranges_of(mslinks);
      f.text = format("%lld attribute linkages name the table %s (entity number %d), which cannot be read (mslinks %s)",
                      f.count, tables[index].stored.c_str(), tables[index].entity, ranges_text(f.ranges).c_str());
      f.advice = "the table is gone from the schema or cannot be read: create it again (tblx2tav makes a feature "
                 "table's attribute tables), then " + reload;
      add(c, std::move(f));
    }
    for (auto& [index, mslinks] : missing) {
      Finding f;
      f.kind = Kind::missing_row;
      f.where = in_dgn(out.name);
      f.count = static_cast<long long>(mslinks.size());
      f.ranges = ranges_of(mslinks);
      f.text = format("%lld attribute linkages name rows %s does not hold (mslinks %s)", f.count,
                      tables[index].stored.c_str(), ranges_text(f.ranges).c_str());
      f.advice = reload;
      add(c, std::move(f));
    }
  }
  for (auto& [key, mslinks] : shared) {
    const auto& [index, first, other] = key;
    Finding f;
    f.kind = Kind::shared_row;
    f.where = tables[index].stored;
    f.ranges = ranges_of(mslinks);
    // Counts rows, not linkages: a row linked several times is in mslinks several times, so the
    // width of the merged runs is summed. Runs 3-5 and 9 give 3 + 1 = 4.
    long long rows = 0;
    for (const Range& r : f.ranges) rows += r.last - r.first + 1;
    f.count = rows;
    f.text = format("%lld rows are linked by elements of the loads %s and %s (mslinks %s)", rows,
                    c.loads[static_cast<std::size_t>(first)].name.c_str(),
                    c.loads[static_cast<std::size_t>(other)].name.c_str(), ranges_text(f.ranges).c_str());
    f.advice = "one of the two loads is stale: reload its design file with featpost, or take it out with "
               "featpost --unload <its setup file>";
    add(c, std::move(f));
  }

  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Table& t = tables[i];
    // Tables that no linkage named and the feature catalog does not list were never read, so
    // nothing can be said of their rows.
    if (t.state != Table::State::read) continue;
    std::vector<long long> twice;
    // Equal values are neighbours in the sorted list. Mslinks 7, 7, 7 add 7 twice, so the count is
    // the number of surplus rows.
    for (std::size_t k = 1; k < t.mslinks.size(); ++k)
      if (t.mslinks[k] == t.mslinks[k - 1]) twice.push_back(t.mslinks[k]);
    if (!twice.empty()) {
      Finding f;
      f.kind = Kind::duplicate_mslink;
      f.where = t.stored;
      f.count = static_cast<long long>(twice.size());
      f.ranges = ranges_of(twice);
      f.text = format("%lld rows repeat an mslink of another row (mslinks %s)", f.count, ranges_text(f.ranges).c_str());
      f.advice = "a linkage cannot tell such rows apart; keep one row of each mslink (tavcheck never deletes rows)";
      add(c, std::move(f));
    }
    // nextocc must lie above the largest mslink: with a largest of 120, a nextocc of 120 is
    // reported and 121 is not. An empty table has no mslink to collide with.
    if (!t.mslinks.empty() && t.nextocc <= t.mslinks.back()) {
      Finding f;
      f.kind = Kind::low_nextocc;
      f.where = t.stored;
      f.text = format("%s gives nextocc %lld, at or below the largest mslink %lld: the next load would reuse mslinks",
                      c.mscatalog.c_str(), t.nextocc, t.mslinks.back());
      f.repairable = true;
      f.advice = "tavcheck --repair raises it above the largest mslink";
      // table and largest are what repair works from; the other texts are for the reader.
      f.table = t.stored;
      f.largest = t.mslinks.back();
      add(c, std::move(f));
    }
    // Rows that nothing links to are reported only for tables the feature catalog names; the
    // checks above apply to any table that was read.
    if (!t.attribute) continue;
    std::vector<long long> unlinked;
    for (long long m : t.mslinks) {
      // An mslink without a slot in owner can never have been claimed, so it counts as unlinked.
      // The sign is tested before the cast for the same reason as in the scan.
      const bool linkable = m >= 0 && static_cast<std::size_t>(m) < t.owner.size();
      if (!linkable || t.owner[static_cast<std::size_t>(m)] == 0) unlinked.push_back(m);
    }
    if (unlinked.empty()) continue;
    Finding f;
    f.kind = Kind::unlinked_rows;
    f.where = t.stored;
    f.ranges = ranges_of(unlinked);
    f.count = static_cast<long long>(unlinked.size());
    f.text = format("%lld rows no element of any load links to (mslinks %s)", f.count, ranges_text(f.ranges).c_str());
    // The advice spells out the statement for the first run only; the suffix tells the user to
    // repeat it for the others.
    const Range& r = f.ranges.front();
    f.advice = format("no unload covers rows no element links to; after checking them, delete them with "
                      "zdbadmin sql %s \"delete from %s where %s between %lld and %lld\"%s",
                      c.schema.c_str(), t.stored.c_str(), col.mslink.c_str(), r.first, r.last,
                      f.ranges.size() > 1 ? " (one statement per run)" : "");
    add(c, std::move(f));
  }
  return true;
}

// Removes leftovers first, then raises nextocc values; each finding handled gets its outcome in
// repair, and repaired is set only on success. Temporaries go before lock files, because the lock
// must still be held while the files of its process are removed.
void repair(Check& c) {
  // Leftovers: each process tested again, its lock held while its files go.
  std::map<std::string, platform::FileLock> held;
  // Processes found alive or untestable. The answer is remembered, so all findings of one process
  // are treated alike.
  std::set<std::string> running;
  // True when the files of a process may be removed. A lock taken here stays in held across both
  // loops.
  auto gone = [&](const std::string& process) {
    if (held.count(process) != 0) return true;
    if (running.count(process) != 0) return false;
    platform::FileLock lock;
    const Life life = process_life(c.dgn_dir, process, &lock);
    if (life != Life::gone) {
      running.insert(process);
      return false;
    }
    // A handle of -1 means there was no lock file and so nothing to hold; such a process is simply
    // tested again at the next finding.
    if (lock.handle != -1) held[process] = lock;
    return true;
  };
  for (Finding& f : c.findings) {
    if (f.kind != Kind::leftover_temporary) continue;
    if (!gone(BL_temp_owner(platform::file_name_of(f.path)))) {
      f.repair = "left: its process holds its lock again";
    } else if (platform::remove_file(f.path) || !platform::file_exists(f.path)) {
      f.repaired = true;
      f.repair = "removed";
    } else {
      f.repair = "could not be removed";
    }
  }
  for (Finding& f : c.findings) {
    if (f.kind != Kind::dead_lock_file) continue;
    const std::string process = BL_live_lock_owner(platform::file_name_of(f.path));
    if (!gone(process)) {
      f.repair = "left: its process holds it";
      continue;
    }
    auto it = held.find(process);
    // With the lock in hand, the file is removed through it. Without one, the process counted as
    // gone because its lock file was missing, so success means that it is still absent.
    if (it == held.end() ? !platform::file_exists(f.path) : platform::remove_lock_file(f.path, it->second)) {
      f.repaired = true;
      f.repair = "removed";
    } else {
      f.repair = "could not be removed";
    }
    // Taken out of held whether or not the removal worked, so the unlock loop below passes it
    // over.
    if (it != held.end()) held.erase(it);
  }
  // Releases the locks that no lock file finding has dealt with.
  for (auto& [process, lock] : held) platform::unlock_file(lock);

  // nextocc: one write transaction; each table's largest mslink read again inside it.
  std::vector<Finding*> low;
  // The pointers stay valid because repair adds nothing to c.findings.
  for (Finding& f : c.findings)
    if (f.kind == Kind::low_nextocc) low.push_back(&f);
  if (low.empty()) return;
  if (TF_begin_transaction() != TAV_SUCCESS) {
    for (Finding* f : low) f->repair = "not raised: the schema's write lock cannot be had (a load running?)";
    return;
  }
  const ColumnNames& col = c.columns;
  // Success is noted here and written to the findings only after the commit, so no finding claims
  // a change that was rolled back.
  std::vector<std::pair<Finding*, long long>> raised;
  bool failed = false;
  for (Finding* f : low) {
    std::uint32_t st = TAV_SUCCESS;
    std::int32_t largest = 0;
    // Starts from the value the check saw. The query can raise it if rows were added since, and if
    // the query fails the earlier value stands.
    long long top = f->largest;
    if (TAVsql_select_int(format("select max(%s) from %s", col.mslink.c_str(), f->table.c_str()).c_str(), &largest,
                          &st) == TAV_SUCCESS)
      top = std::max<long long>(top, largest);
    // The condition on nextocc leaves a catalog row alone that is already high enough: with top
    // 120, a nextocc of 120 or less becomes 121 and one of 300 stays. The table name is a string
    // literal here, hence the quoting.
    const std::string sql = format("update %s set %s = %lld where %s = '%s' and %s <= %lld", c.mscatalog.c_str(),
                                   col.nextocc.c_str(), top + 1, col.tablename.c_str(),
                                   TAVsql_quote(f->table.c_str()).c_str(), col.nextocc.c_str(), top);
    if (TAVsql_exec(sql.c_str(), &st) != TAV_SUCCESS) {
      failed = true;
      break;
    }
    raised.push_back({f, top + 1});
  }
  // The tables are raised together or not at all: one failed update skips the commit, and a failed
  // commit is rolled back too.
  if (failed || TF_commit_transaction() != TAV_SUCCESS) {
    TF_rollback_transaction();
    for (Finding* f : low) f->repair = "not raised: the update of the catalog failed; nothing was changed";
    return;
  }
  for (auto& [f, next] : raised) {
    f->repaired = true;
    f->repair = format("nextocc raised to %lld", next);
  }
}

// Counts findings, not the rows or files in their count field. A kind without findings has no
// entry.
std::map<Kind, long long> count_by_kind(const std::vector<Finding>& findings) {
  std::map<Kind, long long> counts;
  for (const Finding& f : findings) ++counts[f.kind];
  return counts;
}

}  // namespace tavck
