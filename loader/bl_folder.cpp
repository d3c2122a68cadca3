/*
 * Turns command-line arguments into an ordered list of design files and answers the questions
 * asked about each one before it is loaded. Expansion appends to the caller's vector, so several
 * arguments can build one list, and a sheet path from it can then be tested against the project's
 * load record or paired with its attribute files. The setup reader fills the job shared by the
 * loads. No state is kept between calls: results come back through return values and reference
 * parameters, with failures described in a string for the caller to show.
 */
#include "loader/bl_folder.h"

#include <algorithm>
#include <cstdint>

#include "database/zdbdld.h"
#include "dgn/dgn_element.h"
#include "loader/bl_loads.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// The largest list file and schema file read; each line is bounded by the file.
constexpr std::size_t kMaxListBytes = 16u << 20;
constexpr std::size_t kMaxSchemaFileBytes = 1u << 20;

// Text ending in a newline yields one more, empty, line: "a\n" gives "a" and "", and empty text
// gives a single "". The callers here pass over empty lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

// Strips only blanks and tabs; a carriage return before the newline is already gone when the text
// came through lines_of.
std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The directory part of a path ("" when it has none) and its last component.
void split_path(const std::string& path, std::string& dir, std::string& name) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    dir.clear();
    name = path;
  } else {
    // A separator at position 0 is kept, so "/a.dgn" gives "/" and not "", which sorted_matches
    // would take for the current directory.
    dir = path.substr(0, cut == 0 ? 1 : cut);
    name = path.substr(cut + 1);
  }
}

// Appends to `out` without clearing it. An empty pattern accepts any name, and an empty `dir`
// lists "." but leaves the paths bare, without a "./" in front.
bool sorted_matches(const std::string& dir, const std::string& pattern, bool design_files_only,
                    std::vector<std::string>& out, std::string& error) {
  std::vector<std::string> names;
  if (!platform::list_directory(dir.empty() ? "." : dir, names)) {
    error = "the directory " + (dir.empty() ? std::string(".") : dir) + " cannot be listed";
    return false;
  }
  // Sorting makes the load order independent of the order in which the file system lists names; it
  // compares bytes, so "B.dgn" comes before "a.dgn".
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (design_files_only && !BL_is_design_file_name(n)) continue;
    if (!pattern.empty() && !BL_wildcard_match(pattern, n, platform::kPathsFoldCase)) continue;
    const std::string path = dir.empty() ? n : platform::join_path(dir, n);
    // A subdirectory can itself be named like a design file or match the pattern, so the name
    // alone is not enough.
    if (platform::is_directory(path)) continue;
    out.push_back(path);
  }
  return true;
}

}  // namespace

void BL_folder_set_schema(BL_folder_job& job, const std::string& value) {
  const std::size_t dot = value.find('.');
  // Without a dot, `dot` is npos and substr takes the whole value. Only the first dot splits:
  // "S.a.b" gives schema "S" and password "a.b".
  job.schema = value.substr(0, dot);
  job.password = dot == std::string::npos ? std::string() : value.substr(dot + 1);
}

bool BL_folder_read_setup(const std::string& path, BL_folder_job& job, std::string& error) {
  std::vector<std::string> tokens;
  if (!platform::read_tokens(path, 7, tokens)) {
    error = "the setup file " + path + " cannot be read";
    return false;
  }
  static const char* const kValues[] = {"the design file (may be \"-\")", "the feature table",
                                        "the attribute file base name", "the seed design file",
                                        "the schema", "the TAV project directory", "the TESSERA directory"};
  if (tokens.size() < 7) {
    // The count of values found is also the index of the first one missing: with 3 tokens the
    // message names value 4, kValues[3], the seed design file. The job is assigned only after this
    // check, so a failure leaves it untouched.
    error = platform::format("the setup file %s has %zu values; value %zu, %s, is missing", path.c_str(),
                             tokens.size(), tokens.size() + 1, kValues[tokens.size()]);
    return false;
  }
  job.feature_table = tokens[1];
  job.attribute_base = tokens[2];
  job.seed = tokens[3];
  BL_folder_set_schema(job, tokens[4]);
  job.project = tokens[5];
  job.tessera = tokens[6];
  return true;
}

bool BL_wildcard_match(const std::string& pattern, const std::string& name, bool fold_case) {
  // Iterative matching with one backtrack point: linear in practice, never recursive.
  std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  auto same = [&](char a, char b) {
    return fold_case ? platform::ascii_lower(a) == platform::ascii_lower(b) : a == b;
  };
  while (n < name.size()) {
    // The test against '*' keeps a star in the pattern a wildcard even where the name holds a
    // literal '*' at that place.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // A later star replaces the earlier one as the place to return to. It first stands for no
      // characters, with `mark` at the name position where its run begins.
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. For
      // "a*b" and "acbb" the star first grows over "c", then, as the pattern ends before the name
      // does, over "cb", and the final "b" matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing; anything else left in the pattern means the name was too
  // short.
  return p == pattern.size();
}

bool BL_is_design_file_name(const std::string& name) {
  // The length test comes first so that the subtraction cannot wrap around, and it turns down a
  // bare ".dgn" with no stem.
  return name.size() > 4 && platform::ascii_lower(name.substr(name.size() - 4)) == ".dgn";
}

// The order of the tests decides ambiguous arguments: a leading "@" always means a list, and an
// existing directory is listed even if its name holds "*" or "?". A directory without design files
// succeeds and adds nothing, whereas a pattern without matches fails.
bool BL_folder_expand(const std::string& argument, std::vector<std::string>& sheets, std::string& error) {
  if (!argument.empty() && argument[0] == '@') {
    const std::string list = argument.substr(1);
    unsigned long long size = 0;
    if (!platform::file_size(list, size) || size > kMaxListBytes) {
      error = platform::file_exists(list) ? "the list " + list + " is larger than 16 MB"
                                          : "the list " + list + " does not exist";
      return false;
    }
    std::string text;
    if (!platform::read_file(list, text)) {
      error = "the list " + list + " cannot be read";
      return false;
    }
    for (const std::string& raw : lines_of(text)) {
      const std::string line = trimmed(raw);
      // Tested after trimming, so an indented "#" line is a comment too.
      if (line.empty() || line[0] == '#') continue;
      sheets.push_back(line);
    }
    return true;
  }
  if (platform::is_directory(argument)) return sorted_matches(argument, {}, true, sheets, error);
  std::string dir, name;
  split_path(argument, dir, name);
  if (name.find_first_of("*?") != std::string::npos) {
    const std::size_t before = sheets.size();
    // The pattern alone selects here; names need not end in ".dgn".
    if (!sorted_matches(dir, name, false, sheets, error)) return false;
    // `sheets` may already hold files from earlier arguments, so growth is checked, not emptiness.
    if (sheets.size() == before) {
      error = "no file matches " + argument;
      return false;
    }
    return true;
  }
  if (!platform::file_exists(argument)) {
    error = argument + " does not exist";
    return false;
  }
  sheets.push_back(argument);
  return true;
}

std::string BL_sheet_attribute_base(const std::string& sheet, const std::string& job_base) {
  std::string dir, name;
  split_path(sheet, dir, name);
  const std::size_t dot = name.rfind('.');
  // The dot is sought in the last component only, so one in a directory name is not taken for an
  // extension. "maps/a.b.dgn" loses 7 - 3 = 4 characters and becomes "maps/a.b".
  const std::string stem = dot == std::string::npos ? sheet : sheet.substr(0, sheet.size() - (name.size() - dot));
  if (platform::file_exists(stem + ".att") && platform::file_exists(stem + ".ptr")) return stem + ".att";
  return job_base;
}

// The checksum of the sheet comes last, after the record and index checks that can settle the
// matter without it. `why` is set on success as well.
bool BL_sheet_loaded_and_unchanged(const std::string& project, const std::string& sheet, std::string& why) {
  const std::string dgn = platform::join_path(project, "dgn");
  const std::string name = BL_load_name(sheet);
  BL_load_record record;
  if (!BL_read_load_record(BL_load_record_path(dgn, name), record)) {
    why = "no load record";
    return false;
  }
  if (!record.committed) {
    why = "its last load did not commit";
    return false;
  }
  if (!platform::file_exists(platform::join_path(dgn, name + ".idx"))) {
    why = "its index is missing";
    return false;
  }
  unsigned long long size = 0;
  std::string checksum, error;
  if (!BL_file_checksum(sheet, size, checksum, error)) {
    why = "it cannot be read: " + error;
    return false;
  }
  if (size != record.size || checksum != record.checksum) {
    why = "changed since its load";
    return false;
  }
  why = "loaded and unchanged";
  return true;
}

bool BL_same_load_name(const std::string& a, const std::string& b) {
  // Folds ASCII letters only, and on any platform, so the answer does not depend on where the
  // loader runs.
  return platform::ascii_lower(a) == platform::ascii_lower(b);
}

// Counting stops at the first result that is not an element, be it the end or a failure. A return
// of 0 therefore also covers a file that cannot be opened.
long long BL_count_elements(const std::string& path) {
  BL_dgn_input in;
  if (!BL_dgn_open(in, path)) return 0;
  long long count = 0;
  BL_element e;
  BL_raw_info info;
  while (BL_read_raw(in, e, info) == BL_raw::element) ++count;
  BL_dgn_close(in);
  return count;
}

// `where` is left as it was when no product directory is found; otherwise it is set before the
// file is read, so it names the file even when reading fails.
bool BL_schema_on_server(const std::string& schema, std::string& where) {
  // The product directory the client takes (see zdbdld.h): ZDB_HOME, else the
  // registered installation (a developer installation keeps its library two
  // levels further down, and its product directory with it).
  std::string product;
  // A ZDB_HOME that is set but empty counts as not set.
  if (auto home = platform::get_env("ZDB_HOME"); home && !home->empty()) {
    product = *home;
  } else {
    char zdbdir[kZdbdldDirSize] = {};
    int development = 0;
    if (ZDBdld_get_required_zdbdir(zdbdir, &development) != 0) return false;
    product = development ? platform::join_path(platform::join_path(zdbdir, "zdbapp"), "lib") : std::string(zdbdir);
  }
  where = platform::join_path(product, "schemas.zdb");
  unsigned long long size = 0;
  std::string text;
  if (!platform::file_size(where, size) || size > kMaxSchemaFileBytes || !platform::read_file(where, text))
    return false;
  // One schema a line: name, database (a file, or a server's URI), verifier; tab-separated.
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    // The name must match exactly, case included, and the first line that matches decides.
    if (tab == std::string::npos || line.substr(0, tab) != schema) continue;
    const std::string database = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    // rfind with position 0 looks only at the start, which makes it a prefix test.
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
  }
  return false;
}

std::string BL_failure_line(const std::string& out, const std::string& err) {
  // Each match overwrites the one before, so the last one stands; a null `holding` accepts any
  // line that is not blank.
  auto last_line = [](const std::string& text, const char* holding) {
    std::string found;
    for (const std::string& raw : lines_of(text)) {
      const std::string line = trimmed(raw);
      if (!line.empty() && (holding == nullptr || line.find(holding) != std::string::npos)) found = line;
    }
    return found;
  };
  // featpost prints its own " ERROR: ..." lines on standard output and the
  // reports of its steps on standard error.
  for (auto [text, holding] : {std::pair{&out, "ERROR"}, std::pair{&err, "rror"},
                               std::pair{&err, static_cast<const char*>(nullptr)},
                               std::pair{&out, static_cast<const char*>(nullptr)}})
    if (std::string line = last_line(*text, holding); !line.empty()) return line;
  // Reached only when both streams are blank throughout.
  return {};
}
