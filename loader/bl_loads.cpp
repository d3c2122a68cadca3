/*
 * Keeps account of the loads in a design file directory through two small text files per load
 * name, a ".load" record and an ".idx" index. BL_load_record_text and BL_read_load_record are the
 * two ends of one record format, so a change to either must be matched in the other. BL_read_loads
 * scans the directory and merges both files of a name into one entry. The prefix helpers tell
 * which numbered .dgn files belong to a load and whether two loads could produce the same file
 * name.
 */
#include "loader/bl_loads.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "environment/tav_text.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// The reader compares this whole line, number included, so changing it makes records already on
// disk unreadable.
constexpr const char* kRecordHead = "featpost-load\t1";
constexpr const char* kRecordSuffix = ".load";
constexpr const char* kIndexSuffix = ".idx";
// A record is a few short lines; anything larger is not one.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
// An index is a line per category (at most 255): far below this.
constexpr std::size_t kMaxIndexBytes = 4 * 1024 * 1024;

bool ends_with(const std::string& s, const std::string& tail) {
  // The strict comparison leaves out a file called just ".load" or ".idx", so stripping the suffix
  // never gives an empty load name.
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads at most `most` bytes of a file; false when it cannot be read or is larger.
bool read_bounded(const std::string& path, std::size_t most, std::string& text) {
  unsigned long long size = 0;
  if (!platform::file_size(path, size) || size > most) return false;
  // The size is tested again because the file may have grown since it was measured.
  return platform::read_file(path, text) && text.size() <= most;
}

}  // namespace

std::string BL_load_name(const std::string& design_file) {
  std::string name = platform::file_name_of(design_file);
  const std::size_t dot = name.rfind('.');
  // Only the last extension goes: "a.b.dgn" gives "a.b".
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string BL_cut_name(const std::string& name, std::size_t count) {
  if (name.size() <= count) return name;
  // Never half a character: a cut character would make a file name the
  // system refuses or shows garbled.
  std::uint32_t st = 0;
  // Truncating at the full length serves as a test: if that already shortens the name, the name is
  // not taken as text of the current code page.
  std::string whole = name;
  TAVmbs_truncate(whole.data(), static_cast<long>(whole.size()), &st);
  if (std::strlen(whole.c_str()) == name.size()) {  // text of the current code page
    std::string cut = name;
    TAVmbs_truncate(cut.data(), static_cast<long>(count), &st);
    // The truncation works in place and leaves the string's size as it was, so the new end is
    // found with strlen.
    return cut.substr(0, std::strlen(cut.c_str()));
  }
  // Not text of the current code page (a UTF-8 name under another locale):
  // cut before a UTF-8 continuation byte.
  std::size_t n = count;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  // With count 5 and a two-byte character in bytes 4 and 5, n steps back to 4 and the whole
  // character is dropped. If n reaches 0 there was no character start to cut at, and the plain
  // byte cut is used instead of an empty name.
  return name.substr(0, n > 0 ? n : count);
}

std::string BL_load_record_path(const std::string& dgn_dir, const std::string& name) {
  return platform::join_path(dgn_dir, name + kRecordSuffix);
}

bool BL_read_load_record(const std::string& path, BL_load_record& record) {
  // A later failure can leave the record partly filled, so its fields count only when the result
  // is true.
  record = BL_load_record{};
  std::string text;
  if (!read_bounded(path, kMaxRecordBytes, text)) return false;
  std::size_t start = 0;
  bool first = true, ended = false, has_size = false;
  while (start < text.size() && !ended) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return false;  // a last line cut off
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line != kRecordHead) return false;
      first = false;
      continue;
    }
    const std::size_t tab = line.find('\t');
    const std::string key = line.substr(0, tab);
    // A line without a tab is all key with an empty value, which is how "end" is matched.
    const std::string value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    if (key == "end") {
      ended = true;
    } else if (key == "prefix") {
      record.prefix = value;
    } else if (key == "input") {
      record.input = value;
    } else if (key == "size") {
      // Twenty digits is the length of the largest 64-bit number; a twenty-digit value above that
      // is clamped by strtoull, not refused.
      if (value.empty() || value.size() > 20 || !std::all_of(value.begin(), value.end(), is_digit)) return false;
      record.size = std::strtoull(value.c_str(), nullptr, 10);
      has_size = true;
    } else if (key == "checksum") {
      if (value.size() != 16 || value.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
      record.checksum = value;
    }
    // Other keys (a later version's) are passed over.
  }
  // The prefix must be a bare file name part, since a separator would point into another
  // directory.
  if (!ended || record.prefix.empty() || record.prefix.find_first_of("/\\") != std::string::npos) return false;
  // No key states the commit: it is inferred from size and checksum both being there, and a record
  // with only one of them reads as not committed.
  record.committed = has_size && !record.checksum.empty();
  return true;
}

std::string BL_load_record_text(const BL_load_record& record) {
  std::string text = std::string(kRecordHead) + "\n";
  text += "prefix\t" + record.prefix + "\n";
  std::string input = record.input;  // one line, whatever the path holds
  std::replace_if(input.begin(), input.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, '?');
  text += "input\t" + input + "\n";
  if (record.committed) {
    text += "size\t" + std::to_string(record.size) + "\n";
    text += "checksum\t" + record.checksum + "\n";
  }
  return text + "end\n";
}

bool BL_file_checksum(const std::string& path, unsigned long long& size, std::string& checksum, std::string& error) {
  platform::FilePtr f = platform::file_open(path, "rb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  // This is 64-bit FNV-1a; other constants, or multiplying before the xor, would no longer match
  // checksums already recorded.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  size = 0;
  static thread_local char buffer[1 << 16];
  std::size_t n = 0;
  while ((n = platform::file_read(f.get(), buffer, sizeof buffer)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      // Without the cast, bytes from 0x80 up could be sign-extended and change the upper bits of
      // the hash.
      hash ^= static_cast<unsigned char>(buffer[i]);
      hash *= 0x100000001b3ULL;
    }
    size += n;
  }
  // A read of 0 bytes means either end of file or an error, so a partial hash must be ruled out
  // here.
  if (platform::file_error(f.get())) {
    error = std::strerror(errno);
    return false;
  }
  // Zero padding keeps the 16 lowercase digits that BL_read_load_record insists on.
  checksum = platform::format("%016llx", static_cast<unsigned long long>(hash));
  return true;
}

std::vector<std::string> BL_index_file_names(const std::string& index_text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < index_text.size()) {
    std::size_t end = index_text.find('\n', start);
    if (end == std::string::npos) end = index_text.size();
    std::string line = index_text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Lines that do not end in .dgn, in either case, are skipped, as are those without a path
    // separator below.
    if (line.size() < 4 || platform::ascii_lower(line.substr(line.size() - 4)) != ".dgn") continue;
    const std::size_t cut = line.find_last_of("/\\");
    if (cut == std::string::npos) continue;
    names.push_back(line.substr(cut + 1));
  }
  return names;
}

bool BL_prefixes_clash(const std::string& a, const std::string& b) {
  const std::string la = platform::ascii_lower(a), lb = platform::ascii_lower(b);
  const std::string& shorter = la.size() <= lb.size() ? la : lb;
  const std::string& longer = la.size() <= lb.size() ? lb : la;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  // "road" and "road1" clash, because road + 12 and road1 + 2 both give road12.dgn; "road" and
  // "roads" do not. Equal prefixes leave nothing to test and clash too.
  return std::all_of(longer.begin() + static_cast<std::ptrdiff_t>(shorter.size()), longer.end(), is_digit);
}

bool BL_is_output_of(const std::string& file, const std::string& prefix) {
  const std::string f = platform::ascii_lower(file), p = platform::ascii_lower(prefix);
  // The 5 stands for at least one digit plus ".dgn".
  if (f.size() < p.size() + 5 || f.compare(0, p.size(), p) != 0 || !ends_with(f, ".dgn")) return false;
  const std::string number = f.substr(p.size(), f.size() - p.size() - 4);
  // Numbers have one spelling: for prefix "road", road0.dgn and road12.dgn match, but road012.dgn
  // does not.
  return !number.empty() && number.size() <= 5 && std::all_of(number.begin(), number.end(), is_digit) &&
         (number == "0" || number[0] != '0');
}

bool BL_read_loads(const std::string& dgn_dir, std::vector<BL_load_info>& loads, std::string& error) {
  loads.clear();
  std::vector<std::string> names;
  if (!platform::is_directory(dgn_dir) || !platform::list_directory(dgn_dir, names)) {
    error = "cannot list the design file directory " + dgn_dir;
    return false;
  }
  // Keyed by name, so record and index meet in one entry whichever is listed first, and the result
  // comes out sorted.
  std::map<std::string, BL_load_info> by_name;
  for (const std::string& file : names) {
    const std::string path = platform::join_path(dgn_dir, file);
    if (ends_with(file, kRecordSuffix)) {
      const std::string name = file.substr(0, file.size() - std::strlen(kRecordSuffix));
      BL_load_record record;
      // An unreadable record is passed over; an index of the same name still yields an entry, with
      // has_record unset.
      if (!BL_read_load_record(path, record)) continue;
      BL_load_info& load = by_name[name];
      load.name = name;
      load.has_record = true;
      load.record = record;
      load.prefix = record.prefix;
    } else if (ends_with(file, kIndexSuffix)) {
      const std::string name = file.substr(0, file.size() - std::strlen(kIndexSuffix));
      if (platform::is_directory(path)) continue;
      BL_load_info& load = by_name[name];
      load.name = name;
      load.has_index = true;
      std::string text;
      // A failed read keeps has_index set, so an unreadable index can be told from one that lists
      // nothing.
      load.index_read = read_bounded(path, kMaxIndexBytes, text);
      if (load.index_read) load.listed = BL_index_file_names(text);
    }
  }
  for (auto& [name, load] : by_name) {
    // This waits until the scan is over, since a record may be listed after its index. Without
    // one, the prefix is the name cut to 5 bytes: "railways" gives "railw".
    if (!load.has_record) load.prefix = BL_cut_name(name, 5);
    loads.push_back(std::move(load));
  }
  return true;
}
