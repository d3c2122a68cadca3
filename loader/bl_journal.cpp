#include "loader/bl_journal.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "loader/bl_lists.h"
#include "loader/bl_paths.h"
#include "loader/bl_report.h"
#include "loader/bl_state.h"
#include "platform/file_io.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/text.h"

using platform::ascii_lower;
using platform::format;

namespace {

constexpr const char* kHead = "featpost-journal\t1";
// Bounds of what is read back: a journal is a few lines per output file.
constexpr std::size_t kMaxJournalBytes = 16 * 1024 * 1024;

// This load's hold on its journal's lock, from the journal's writing to its removal.
platform::FileLock g_journal_lock;

// The temporary files named by journals whose load is alive (it holds the
// journal's lock): never removed as leftovers.
std::vector<std::string> g_live_journal_files;

struct JournalTable {
  std::string stored;
  long long before = 0, after = 0;
};
struct JournalFile {
  std::string temp, place;
};
struct Journal {
  bool complete = false;  // its "end" line was written
  std::vector<JournalTable> tables;
  std::vector<JournalFile> files;
  std::vector<std::string> gone;  // files of the earlier load, removed once committed
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

bool whole_number(const std::string& text, long long& value) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

// Reads a journal. A journal that is not one of ours (a wrong head, a line
// that is not understood) gives false and is left alone.
bool read_journal(const std::string& path, Journal& j) {
  std::string text;
  unsigned long long size = 0;
  if (!platform::file_size(path, size) || size > kMaxJournalBytes) return false;
  if (!platform::read_file(path, text) || text.size() > kMaxJournalBytes) return false;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;  // a last line cut off: not written whole
    const std::string line = text.substr(start, nl - start);
    start = nl + 1;
    if (first) {
      if (line != kHead) return false;
      first = false;
      continue;
    }
    const std::vector<std::string> f = split_tabs(line);
    if (f.size() == 1 && f[0] == "end") {
      j.complete = true;
      break;
    }
    if (f.size() == 4 && f[0] == "table") {
      JournalTable t;
      t.stored = f[1];
      if (!whole_number(f[2], t.before) || !whole_number(f[3], t.after)) return false;
      j.tables.push_back(t);
    } else if (f.size() == 3 && f[0] == "file" && !f[1].empty() && !f[2].empty()) {
      j.files.push_back({f[1], f[2]});
    } else if (f.size() == 2 && f[0] == "gone" && !f[1].empty()) {
      j.gone.push_back(f[1]);
    } else {
      return false;
    }
  }
  return !first;
}

// Whether the load of the journal committed its rows: a catalog row it
// advanced now stands at or past its "after" (next occurrences only grow, and
// only by a commit). A load that advanced no row had nothing to commit.
bool committed(const Journal& j) {
  bool any = false;
  for (const JournalTable& t : j.tables) {
    if (t.after <= t.before) continue;
    any = true;
    std::size_t index = 0;
    int32_t entity = 0, nextocc = 0;
    if (BL_get_tbl_info(ascii_lower(t.stored), index, entity, nextocc) && nextocc >= t.after) return true;
  }
  return !any;
}

// A file of the journal must lie in the dgn directory and carry the
// temporary mark: a journal never makes the load rename or remove anything
// else.
bool own_file(const JournalFile& f) { return BL_is_temp_of(f.temp, f.place); }

// A file a journal may have removed: directly in the dgn directory, and an
// output design file, an index or a load record (never a journal, a lock or
// anything else).
bool removable(const std::string& path) {
  const std::string dir = BL_dgn_dir();
  const std::string name = platform::file_name_of(path);
  if (name.empty() || platform::join_path(dir, name) != path) return false;
  const std::string lower = ascii_lower(name);
  for (const char* tail : {".dgn", ".idx", ".load"}) {
    const std::size_t n = std::char_traits<char>::length(tail);
    if (lower.size() > n && lower.compare(lower.size() - n, n, tail) == 0) return true;
  }
  return false;
}

// Removes the files of an earlier load that a committed run took the place
// of or took out. False when one stays.
bool remove_gone(const std::vector<std::string>& gone) {
  bool ok = true;
  for (const std::string& path : gone) {
    if (!removable(path) || !platform::file_exists(path)) continue;
    if (!platform::remove_file(path)) {
      BL_msg(BL_route::alarm, format(" ERROR: the earlier load's <%s> could not be removed\n", path.c_str()));
      ok = false;
    }
  }
  return ok;
}

}  // namespace

std::vector<std::string> BL_journal_temporaries(const std::string& path) {
  std::vector<std::string> names;
  if (Journal j; read_journal(path, j))
    for (const JournalFile& f : j.files) names.push_back(platform::file_name_of(f.temp));
  return names;
}

int BL_write_journal() {
  std::string text = std::string(kHead) + "\n";
  for (const BL_catalog_entry& e : g_bl.lists.catalog)
    if (e.used) text += format("table\t%s\t%d\t%d\n", e.stored.c_str(), e.first_nextocc, e.nextocc);
  for (const BL_output_file& out : g_bl.outputs) text += "file\t" + out.temp + "\t" + out.path + "\n";
  if (!g_bl.index_temp.empty()) text += "file\t" + g_bl.index_temp + "\t" + BL_index_path() + "\n";
  if (!g_bl.record_temp.empty()) text += "file\t" + g_bl.record_temp + "\t" + BL_record_path() + "\n";
  for (const std::string& path : g_bl.gone) text += "gone\t" + path + "\n";
  text += "end\n";
  const std::string path = BL_journal_path();
  std::string lock_error;
  if (g_journal_lock.handle == -1 && !platform::lock_file(BL_journal_lock_path(path), g_journal_lock, lock_error)) {
    BL_msg(BL_route::alarm,
           format(" ERROR: %s; the load stops and nothing is committed\n", lock_error.c_str()));
    return BL_ST_STORE_WRITE;
  }
  platform::FilePtr f = platform::file_create_no_follow(path);
  bool ok = f != nullptr && platform::file_write(f.get(), text);
  if (f && !platform::file_flush(f.get())) ok = false;
  if (f && !platform::file_close(f)) ok = false;
  if (ok) return 0;
  BL_remove_journal();
  BL_msg(BL_route::alarm,
         format(" ERROR: cannot write the load's journal <%s>; the load stops and nothing is committed\n", path.c_str()));
  return BL_ST_STORE_WRITE;
}

int BL_hold_input_lock() {
  if (g_journal_lock.handle != -1) return 0;
  if (!platform::is_directory(BL_dgn_dir())) return 0;  // the first output says what is wrong
  std::string error;
  const platform::TryLock taken =
      platform::try_lock_file(BL_journal_lock_path(BL_journal_path()), g_journal_lock, error);
  if (taken == platform::TryLock::held) return 0;
  if (taken == platform::TryLock::busy) {
    BL_msg(BL_route::alarm, format("\n ERROR: another featpost is loading or taking out <%s> in this project; "
                                   "nothing is done\n",
                                   platform::file_name_of(BL_index_path()).c_str()));
    return 1;
  }
  BL_msg(BL_route::alarm, format("\n ERROR: %s; nothing is done\n", error.c_str()));
  return -1;
}

bool BL_remove_gone() {
  const bool ok = remove_gone(g_bl.gone);
  g_bl.gone.clear();
  return ok;
}

void BL_remove_journal() {
  platform::remove_file(BL_journal_path());
  platform::unlock_file(g_journal_lock);
}

int BL_recover_journals() {
  std::vector<std::string> names;
  g_live_journal_files.clear();
  if (!platform::list_directory(BL_dgn_dir(), names)) return 0;
  int first = 0;
  for (const std::string& name : names) {
    if (!BL_is_journal_name(name)) continue;
    const std::string path = platform::join_path(BL_dgn_dir(), name);
    // This run holds its own input's lock from its start: a journal there is
    // a killed run's, and no other process can be switching it.
    const bool own = path == BL_journal_path() && g_journal_lock.handle != -1;
    // A live load holds its journal's lock while it commits and renames.
    platform::FileLock lock;
    std::string lock_error;
    const platform::TryLock taken =
        own ? platform::TryLock::held : platform::try_lock_file(BL_journal_lock_path(path), lock, lock_error);
    if (taken == platform::TryLock::busy) {
      for (std::string& name : BL_journal_temporaries(path)) g_live_journal_files.push_back(std::move(name));
      continue;
    }
    if (taken == platform::TryLock::failed) {
      BL_msg(BL_route::alarm, format(" ERROR: %s; the journal <%s> is left alone\n", lock_error.c_str(), path.c_str()));
      if (first == 0) first = BL_ST_STORE_WRITE;
      continue;
    }
    struct Release {
      platform::FileLock& lock;
      ~Release() { platform::unlock_file(lock); }
    } release{lock};
    Journal j;
    if (!read_journal(path, j)) {
      BL_msg(BL_route::notice, format(" Warning: <%s> is not a journal of featpost; it is left alone\n", path.c_str()));
      continue;
    }
    bool ok = true;
    if (j.complete && committed(j)) {
      for (const JournalFile& f : j.files) {
        if (!own_file(f) || !platform::file_exists(f.temp)) continue;  // put in place already
        if (!platform::file_rename(f.temp, f.place)) {
          BL_msg(BL_route::alarm, format(" ERROR: an earlier load's <%s> cannot be put in place of <%s>\n",
                                         f.temp.c_str(), f.place.c_str()));
          ok = false;
        }
      }
      if (!remove_gone(j.gone)) ok = false;
      if (ok) BL_msg(BL_route::notice, format(" The output files of an earlier committed load are put in place (%s)\n",
                                              path.c_str()));
    } else {
      for (const JournalFile& f : j.files)
        if (own_file(f)) platform::remove_file(f.temp);
      BL_msg(BL_route::notice,
             format(" The output files of an earlier load that was not committed are removed (%s)\n", path.c_str()));
    }
    if (ok) platform::remove_file(path);
    else if (first == 0) first = BL_ST_STORE_WRITE;
  }
  return first;
}

namespace {
platform::FileLock g_live_lock;
}  // namespace

int BL_hold_live_lock() {
  if (g_live_lock.handle != -1) return 0;
  // No dgn directory, no temporaries to guard: making the first output file
  // says what is wrong with the directory.
  if (!platform::is_directory(BL_dgn_dir())) return 0;
  const std::string path = BL_live_lock_path(BL_own_process());
  std::string error;
  if (platform::lock_file(path, g_live_lock, error)) return 0;
  BL_msg(BL_route::alarm, format(" ERROR: %s; the load stops and nothing is committed\n", error.c_str()));
  return BL_ST_STORE_WRITE;
}

void BL_release_live_lock() {
  if (g_live_lock.handle == -1) return;
  platform::remove_lock_file(BL_live_lock_path(BL_own_process()), g_live_lock);
}

void BL_sweep_leftovers() {
  std::vector<std::string> names;
  if (!platform::list_directory(BL_dgn_dir(), names)) return;
  const std::string self = BL_own_process();
  // Each process met once: its lock tells whether it lives.
  std::map<std::string, std::vector<std::string>> by_process;
  for (const std::string& name : names) {
    if (const std::string process = BL_temp_owner(name); !process.empty()) {
      if (process != self) by_process[process].push_back(name);
    } else if (const std::string locker = BL_live_lock_owner(name); !locker.empty() && locker != self) {
      by_process[locker];  // a lock without temporaries
    }
  }
  long long removed = 0;
  for (const auto& [process, temps] : by_process) {
    platform::FileLock lock;
    std::string error;
    const std::string lock_path = BL_live_lock_path(process);
    if (platform::try_lock_file(lock_path, lock, error) != platform::TryLock::held) continue;  // alive, or unknown
    for (const std::string& name : temps) {
      // A file named by the journal of a load that is switching now stays.
      const bool live = std::find(g_live_journal_files.begin(), g_live_journal_files.end(), name) !=
                        g_live_journal_files.end();
      if (!live && platform::remove_file(platform::join_path(BL_dgn_dir(), name))) ++removed;
    }
    platform::remove_lock_file(lock_path, lock);
  }
  if (removed > 0)
    BL_msg(BL_route::notice,
           format(" %lld temporary output files of earlier loads that did not finish are removed\n", removed));
}
