/*
 * Builds the path of each file a load uses from the job's project directory, the input's name and
 * the process number, and takes such names apart again. The making and the parsing functions share
 * the suffix constants, so a changed suffix stays consistent between them. The parsers return an
 * empty string or false for names of another form.
 */
#include "loader/bl_paths.h"

#include <cstdint>
#include <cstring>

#include "loader/bl_job.h"
#include "loader/bl_loads.h"
#include "loader/bl_state.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

constexpr const char* kJournalSuffix = ".journal";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kLivePrefix = "featpost.";

// The comparison is strict, so a name that is nothing but the suffix does not count and the part
// before it is never empty.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Ten digits are enough for any 32-bit process number (at most 4294967295).
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string BL_dgn_dir() { return platform::join_path(g_bl_job.project_dir, "dgn"); }

std::string BL_dgn_prefix(const std::string& design_file) { return BL_cut_name(BL_load_name(design_file), 5); }

// Without a chosen prefix, input roads_north.dgn and index 3 give roads3.dgn.
std::string BL_output_path(int index) {
  const std::string prefix = g_bl.prefix.empty() ? BL_dgn_prefix(g_bl_job.design_file) : g_bl.prefix;
  return platform::join_path(BL_dgn_dir(), prefix + std::to_string(index) + ".dgn");
}

std::string BL_own_process() { return std::to_string(platform::process_id()); }

std::string BL_temp_path(const std::string& path) { return path + "." + BL_own_process() + kTempSuffix; }

std::string BL_index_path() { return platform::join_path(BL_dgn_dir(), BL_load_name(g_bl_job.design_file) + ".idx"); }

std::string BL_record_path() { return BL_load_record_path(BL_dgn_dir(), BL_load_name(g_bl_job.design_file)); }

std::string BL_journal_path() { return BL_index_path() + kJournalSuffix; }

bool BL_is_journal_name(const std::string& name) { return ends_with(name, kJournalSuffix); }

// The name must end in ".journal", as BL_is_journal_name tests, because the suffix is cut off by
// length alone.
std::string BL_journal_lock_path(const std::string& journal) {
  return journal.substr(0, journal.size() - std::strlen(kJournalSuffix)) + kLockSuffix;
}

std::string BL_live_lock_path(const std::string& process) {
  return platform::join_path(BL_dgn_dir(), kLivePrefix + process + kLockSuffix);
}

std::string BL_temp_owner(const std::string& name) {
  if (!ends_with(name, kTempSuffix)) return {};
  const std::string stem = name.substr(0, name.size() - std::strlen(kTempSuffix));
  // For rd3.dgn.4120.tmp the stem is rd3.dgn.4120 and the part after its last dot is 4120. A dot
  // at position 0 would leave no place name, so it is refused.
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  const std::string process = stem.substr(dot + 1);
  return all_digits(process) ? process : std::string();
}

std::string BL_live_lock_owner(const std::string& name) {
  const std::string prefix = kLivePrefix;
  if (name.compare(0, prefix.size(), prefix) != 0 || !ends_with(name, kLockSuffix)) return {};
  // In "featpost.lock" prefix and suffix share the dot: the length wraps to npos, the piece is
  // "lock", and all_digits rejects it.
  const std::string process = name.substr(prefix.size(), name.size() - prefix.size() - std::strlen(kLockSuffix));
  return all_digits(process) ? process : std::string();
}

bool BL_is_temp_of(const std::string& temp, const std::string& place) {
  const std::string dir = BL_dgn_dir();
  auto directly_inside = [&dir](const std::string& p) {
    // Joining the directory and the bare file name must give the same path again, which rules out
    // files in subdirectories.
    return p.size() > dir.size() + 1 && p.compare(0, dir.size(), dir) == 0 &&
           platform::join_path(dir, platform::file_name_of(p)) == p;
  };
  if (!directly_inside(temp) || !directly_inside(place)) return false;
  const std::string name = platform::file_name_of(temp);
  const std::string process = BL_temp_owner(name);
  return !process.empty() && temp == place + "." + process + kTempSuffix;
}
