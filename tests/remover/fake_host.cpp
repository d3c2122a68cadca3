/*
 * Simulates a Windows machine in memory, so that the remover's logic can be run and its effects
 * inspected. Files, registry keys and initialisation files live in maps keyed by lower-case path,
 * while file nodes and keys also keep the spelling they were created with. host() hands out
 * functions that read and change those maps, return Windows error codes and log boxes, touched
 * paths and restarts for the tests. These functions hold a pointer to the machine, so it must
 * outlive the Host, and later changes to its fields take effect at once. Operations that look up a
 * file first pass the path through resolve or follow, which decides whether a link or its target
 * is acted on.
 */
#include "tests/remover/fake_host.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include "remover_rc.h"

namespace rmtest {

using namespace remover;

namespace {

std::string lower(std::string s) {
  // The cast keeps characters above 127 from reaching tolower as negative values, which is
  // undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The key of a path: "/" as "\\", lower case, no trailing separator, and the
// device prefixes read as the system reads them ("\\?\C:\x" and "\\.\C:\x"
// reach "C:\x", "\\?\UNC\srv\share" reaches "\\srv\share", and
// "\\localhost\c$\x" reaches "C:\x").
std::string normal(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0) {
    std::string rest = path.substr(4);
    // A device path that is neither UNC nor a drive, such as one naming a volume, keeps its prefix
    // and so stays distinct from drive paths.
    if (lower(rest.substr(0, 4)) == "unc\\") path = "\\\\" + rest.substr(4);
    else if (rest.size() >= 2 && rest[1] == ':') path = rest;
  }
  // The administrative share of this machine reaches its drive.
  if (lower(path).rfind("\\\\localhost\\", 0) == 0 && path.size() >= 14 && path[13] == '$')
    path = path.substr(12, 1) + ":" + path.substr(14);
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  // The trimming stops at three characters, so "C:\" keeps its separator and has another key than
  // "C:".
  return lower(path);
}

// The parent of "C:\lotmap" is "C:", without the separator, and a name with no separator has an
// empty parent. Callers end their recursion on these two results.
std::string parent_of(const std::string& path) {
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

const std::map<unsigned, std::string>& string_table() {
  // The resource text is parsed once, on the first call; later calls share the same table.
  static const std::map<unsigned, std::string> table = [] {
    std::map<unsigned, std::string> t;
    std::istringstream in(kRemoverRc);
    std::string line;
    // Just lines of the form number, comma, quoted text are rows; the rest of the resource script
    // fails the match and is skipped.
    std::regex row(R"re(^\s*(\d+),\s*"(.*)"\s*$)re");
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, row)) continue;
      std::string raw = m[2], text;
      for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash yields the character after it unchanged, so two backslashes become one, and
        // the next branch turns a doubled quote into a single one.
        if (raw[i] == '\\' && i + 1 < raw.size()) text += raw[++i];
        else if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') text += raw[++i];
        else text += raw[i];
      }
      t[static_cast<unsigned>(std::stoul(m[1]))] = text;
    }
    return t;
  }();
  return table;
}

void FakeMachine::add_dir(const std::string& path) {
  std::string key = normal(path);
  // An existing node is left as it is, so adding a file below a directory does not reset that
  // directory's attributes or turn a link into a plain directory.
  if (key.empty() || files.count(key)) return;
  std::string parent = parent_of(path);
  // The recursion ends at a parent without a separator: "C:\lotmap\bin" makes "C:\lotmap" but no
  // node for "C:". A file placed directly in the root does make that node, as add_file passes "C:"
  // itself.
  if (!parent.empty() && parent.find('\\') != std::string::npos) add_dir(parent);
  Node n;
  n.path = path;
  n.directory = true;
  n.attributes = kAttrDirectory;
  files[key] = n;
}

// Replaces a node already stored under the same key, including its data, attributes and link
// target.
void FakeMachine::add_file(const std::string& path, const std::string& data, uint32_t attributes) {
  add_dir(parent_of(path));
  Node n;
  n.path = path;
  n.data = data;
  n.attributes = attributes;
  files[normal(path)] = n;
}

void FakeMachine::add_link(const std::string& path, const std::string& target, bool directory) {
  add_dir(parent_of(path));
  Node n;
  n.path = path;
  n.directory = directory;
  n.attributes = kAttrReparsePoint | (directory ? kAttrDirectory : 0);
  n.link_target = target;
  files[normal(path)] = n;
}

bool FakeMachine::exists(const std::string& path) const { return files.count(normal(path)) != 0; }

std::string FakeMachine::data(const std::string& path) const {
  auto it = files.find(normal(path));
  return it == files.end() ? std::string() : it->second.data;
}

void FakeMachine::add_key(const std::string& key, const std::map<std::string, std::string>& values) {
  std::string parent = parent_of(key);
  if (!parent.empty()) add_key(parent);
  // An existing key is merged, not replaced: values named here are overwritten and the others
  // stay. Tests use this to change one value after a full install.
  Key& k = keys[lower(key)];
  if (k.path.empty()) k.path = key;
  for (const auto& [name, data] : values) k.values[lower(name)] = data;
}

bool FakeMachine::key_exists(const std::string& key) const { return keys.count(lower(key)) != 0; }

std::vector<std::string> FakeMachine::box_texts() const {
  std::vector<std::string> out;
  for (const Box& b : boxes) out.push_back(b.text);
  return out;
}

Host FakeMachine::host() {
  FakeMachine* m = this;
  // Follows links in every component but the last, as the system does.
  auto resolve = [m](const std::string& path) {
    std::string p = path;
    // After each substitution the scan starts again, because the target may itself lead through
    // links. The limit of 32 rounds ends a cycle of links.
    for (int guard = 0; guard < 32; ++guard) {
      bool changed = false;
      // Looks up each prefix that ends before a separator, so the last component is not followed.
      // With a link from "D:\lm-link" to "C:\lotmap", "D:\lm-link\bin" becomes "C:\lotmap\bin".
      for (size_t cut = p.find('\\'); cut != std::string::npos; cut = p.find('\\', cut + 1)) {
        auto it = m->files.find(normal(p.substr(0, cut)));
        if (it != m->files.end() && !it->second.link_target.empty()) {
          p = it->second.link_target + p.substr(cut);
          changed = true;
          break;
        }
      }
      if (!changed) break;
    }
    return p;
  };
  auto follow = [m, resolve](const std::string& path) {
    std::string p = resolve(path);
    auto it = m->files.find(normal(p));
    // The last component is followed one step: if the target is itself a link, that second link is
    // what the caller gets.
    if (it != m->files.end() && !it->second.link_target.empty()) p = it->second.link_target;
    return p;
  };
  auto missing = [m](const std::string& p) {
    // A missing file in a known directory, or directly under a drive, gives "file not found"; a
    // missing parent gives "path not found". "C:\gone" has the parent "C:" and so gives the first.
    return m->files.count(normal(parent_of(p))) || parent_of(p).find('\\') == std::string::npos
               ? kErrFileNotFound
               : kErrPathNotFound;
  };
  auto children = [m](const std::string& dir) {
    std::vector<std::string> out;
    std::string prefix = normal(dir) + "\\";
    // Direct children have no further separator after the prefix: below "c:\lotmap",
    // "c:\lotmap\tbl" counts and "c:\lotmap\tbl\top.dat" does not.
    for (const auto& [key, node] : m->files)
      if (key.rfind(prefix, 0) == 0 && key.find('\\', prefix.size()) == std::string::npos) out.push_back(key);
    return out;
  };

  Host h;
  h.load_text = [m](unsigned id) -> std::optional<std::string> {
    auto it = m->texts.find(id);
    if (it == m->texts.end()) return std::nullopt;
    return it->second;
  };
  h.system_error_text = [](uint32_t error) { return "<system error " + std::to_string(error) + ">"; };
  h.message_box = [m](const Box& box) {
    // The box is logged before the answer is chosen, so a test sees it even when the answers have
    // run out and Abort is returned.
    m->boxes.push_back(box);
    if (m->answers.empty()) return Answer::Abort;
    Answer a = m->answers.front();
    m->answers.pop_front();
    return a;
  };
  h.progress = [m](bool open) { m->progress_opened += open ? 1 : 0; };
  h.is_administrator = [m] { return m->admin; };
  h.windows_directory = [m] { return m->windows_dir; };
  h.system_directory = [m] { return m->system_dir; };
  h.get_attributes = [m, resolve, missing](const std::string& path, uint32_t& attributes) -> uint32_t {
    // Uses resolve, so a link reports its own attributes, including the reparse flag by which a
    // caller can recognise it.
    std::string p = resolve(path);
    m->touched.push_back(p);
    auto it = m->files.find(normal(p));
    if (it == m->files.end()) return missing(p);
    attributes = it->second.attributes;
    return 0;
  };
  h.set_attributes = [m, follow, missing](const std::string& path, uint32_t attributes) -> uint32_t {
    // Uses follow, so setting attributes on a link changes its target. The tests rely on this to
    // notice a remover that does so.
    std::string p = follow(path);
    m->touched.push_back(p);
    auto it = m->files.find(normal(p));
    if (it == m->files.end()) return missing(p);
    // The directory and reparse flags describe what the node is and survive; the other flags are
    // replaced by the given ones.
    it->second.attributes = (it->second.attributes & (kAttrDirectory | kAttrReparsePoint)) | attributes;
    return 0;
  };
  h.delete_file = [m, resolve, missing](const std::string& path) -> uint32_t {
    std::string p = resolve(path);
    m->touched.push_back(p);
    auto it = m->files.find(normal(p));
    if (it == m->files.end()) return missing(p);
    if (it->second.directory) return kErrAccessDenied;
    // A read-only file must have its flag cleared before deletion, or the caller gets "access
    // denied"; links are exempt. The lock is checked afterwards, so a read-only locked file
    // reports 32 just once the flag is gone.
    if (it->second.link_target.empty() && (it->second.attributes & kAttrReadOnly)) return kErrAccessDenied;
    if (m->locked.count(normal(p))) return 32;  // sharing violation
    m->files.erase(it);
    return 0;
  };
  h.remove_directory = [m, resolve, missing, children](const std::string& path) -> uint32_t {
    std::string p = resolve(path);
    m->touched.push_back(p);
    auto it = m->files.find(normal(p));
    if (it == m->files.end()) return missing(p);
    if (!it->second.directory) return 267;  // not a directory
    // A directory link can be removed whatever its target holds, while a real directory has to be
    // emptied first.
    if (it->second.link_target.empty() && !children(p).empty()) return 145;  // not empty
    if (m->locked.count(normal(p))) return 32;
    m->files.erase(it);
    return 0;
  };
  h.list_directory = [m, follow, missing, children](const std::string& dir,
                                                    std::vector<DirEntry>& entries) -> uint32_t {
    std::string p = follow(dir);
    m->touched.push_back(p);
    entries.clear();
    auto it = m->files.find(normal(p));
    if (it == m->files.end()) return missing(p);
    if (!it->second.directory) return 267;
    entries.push_back({".", kAttrDirectory});
    entries.push_back({"..", kAttrDirectory});
    for (const std::string& key : children(p)) {
      const Node& n = m->files[key];
      // The name comes from the stored path, not the key, so the caller sees the spelling used at
      // creation.
      entries.push_back({n.path.substr(n.path.rfind('\\') + 1), n.attributes});
    }
    return 0;
  };
  h.identify_directory = [m, follow, missing](const std::string& path, DirectoryIdentity& id) -> uint32_t {
    std::string p = follow(path);
    std::string key = normal(p);
    // A drive root, "c:" or "c:\", can be identified without a node in the map; other directories
    // need one.
    bool root = key.size() <= 3 && key.size() >= 2 && key[1] == ':';
    auto it = m->files.find(key);
    if (!root && it == m->files.end()) return missing(p);
    id.final_path = root ? key : it->second.path;
    id.volume = std::hash<std::string>()(key.substr(0, 2));
    // Volume and index come from the normalised key, so different spellings of one directory
    // compare equal. A root hashes "c:" alone, which makes "C:" and "C:\" the same directory.
    id.index = std::hash<std::string>()(root ? key.substr(0, 2) : key);
    id.volume_root = root;
    return 0;
  };
  h.change_directory = [m](const std::string& path) -> uint32_t {
    m->cwd = path;
    return 0;
  };
  h.read_file = [m, follow, missing](const std::string& path, std::string& bytes) -> uint32_t {
    std::string p = follow(path);
    auto it = m->files.find(normal(p));
    if (it == m->files.end()) return missing(p);
    bytes = it->second.data;
    return 0;
  };
  h.write_file = [m, follow](const std::string& path, const std::string& bytes) -> uint32_t {
    std::string p = follow(path);
    m->touched.push_back(p);
    if (m->write_error != 0) {
      m->add_file(p, bytes.substr(0, bytes.size() / 2));  // a partial file stays behind
      return m->write_error;
    }
    // Writing builds a new node with attributes 0, so a caller that wants the old attributes has
    // to set them again.
    m->add_file(p, bytes);
    return 0;
  };
  h.replace_file = [m, resolve, missing](const std::string& from, const std::string& to) -> uint32_t {
    auto it = m->files.find(normal(resolve(from)));
    if (it == m->files.end()) return missing(from);
    auto target = m->files.find(normal(resolve(to)));
    if (target != m->files.end() && (target->second.attributes & kAttrReadOnly)) return kErrAccessDenied;
    // The node is copied before erase invalidates the iterator. It moves with its own data and
    // attributes, so those of the replaced file are lost.
    Node n = it->second;
    m->files.erase(it);
    n.path = to;
    m->files[normal(resolve(to))] = n;
    return 0;
  };
  h.short_path_name = [](const std::string& path, std::string& short_path) -> uint32_t {
    // The same short name comes back for every file, so two files in one directory give identical
    // results.
    short_path = path.substr(0, path.rfind('\\') + 1) + "SHORT~1.EXE";
    return 0;
  };
  h.reg_subkeys = [m](Hive, const std::string& key, std::vector<std::string>& subkeys) -> uint32_t {
    subkeys.clear();
    if (!m->keys.count(lower(key))) return kErrFileNotFound;
    std::string prefix = lower(key) + "\\";
    for (const auto& [path, k] : m->keys)
      if (path.rfind(prefix, 0) == 0 && path.find('\\', prefix.size()) == std::string::npos)
        subkeys.push_back(k.path.substr(k.path.rfind('\\') + 1));
    return 0;
  };
  h.reg_read_string = [m](Hive, const std::string& key, const std::string& value,
                          std::string& data) -> uint32_t {
    auto it = m->keys.find(lower(key));
    if (it == m->keys.end()) return kErrFileNotFound;
    auto v = it->second.values.find(lower(value));
    if (v == it->second.values.end()) return kErrFileNotFound;
    data = v->second;
    return 0;
  };
  h.reg_delete_key = [m](Hive, const std::string& key) -> uint32_t {
    std::string k = lower(key);
    if (!m->keys.count(k)) return kErrFileNotFound;
    if (m->locked_keys.count(k)) return kErrAccessDenied;
    // As in the Windows registry, a key with subkeys cannot be deleted, so a caller must work from
    // the deepest key upwards.
    for (const auto& [path, unused] : m->keys)
      if (path.rfind(k + "\\", 0) == 0) return kErrAccessDenied;
    m->keys.erase(k);
    return 0;
  };
  // The pointer leads into the section list of the file and is good until sections are added or
  // removed there.
  auto find_section = [m](const std::string& file, const std::string& section) -> IniSection* {
    auto f = m->ini.find(normal(file));
    if (f == m->ini.end()) return nullptr;
    for (IniSection& s : f->second)
      if (lower(s.name) == lower(section)) return &s;
    return nullptr;
  };
  h.ini_read = [find_section](const std::string& file, const std::string& section, const std::string& key,
                              std::string& value) -> uint32_t {
    IniSection* s = find_section(file, section);
    if (s == nullptr) return kErrFileNotFound;
    for (const std::string& line : s->lines) {
      size_t eq = line.find('=');
      if (eq != std::string::npos && lower(line.substr(0, eq)) == lower(key)) {
        // Everything after the first equals sign is the value, so "InstallMode=" succeeds with an
        // empty string.
        value = line.substr(eq + 1);
        return 0;
      }
    }
    return kErrFileNotFound;
  };
  h.ini_read_section = [find_section](const std::string& file, const std::string& section,
                                      std::vector<std::string>& lines) -> uint32_t {
    IniSection* s = find_section(file, section);
    if (s == nullptr) return kErrFileNotFound;
    lines = s->lines;
    return 0;
  };
  h.ini_write_section = [m, find_section](const std::string& file, const std::string& section,
                                          const std::vector<std::string>& lines) -> uint32_t {
    IniSection* s = find_section(file, section);
    if (s == nullptr) m->ini[normal(file)].push_back({section, lines});
    else s->lines = lines;
    return 0;
  };
  h.ini_write = [m, find_section](const std::string& file, const std::string& section, const std::string& key,
                                  const std::string& value) -> uint32_t {
    IniSection* s = find_section(file, section);
    if (s == nullptr) {
      m->ini[normal(file)].push_back({section, {}});
      // Taken after push_back, since growth of the vector can move its sections.
      s = &m->ini[normal(file)].back();
    }
    // Appends even when the key is already there, so repeated NUL entries are kept side by side.
    s->lines.push_back(key + "=" + value);
    return 0;
  };
  h.ini_delete_section = [m](const std::string& file, const std::string& section) -> uint32_t {
    auto f = m->ini.find(normal(file));
    // A file without an entry counts as success: there is nothing to delete.
    if (f == m->ini.end()) return 0;
    auto& v = f->second;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const IniSection& s) { return lower(s.name) == lower(section); }),
            v.end());
    return 0;
  };
  h.delete_program_group = [m](const std::string& group) -> uint32_t {
    if (m->dde_error != 0) return m->dde_error;
    m->groups_deleted.push_back(group);
    return 0;
  };
  h.delete_at_restart = [m](const std::string& path) -> uint32_t {
    m->marked_for_restart.push_back(path);
    return 0;
  };
  h.enable_shutdown_privilege = [m]() -> uint32_t {
    ++m->privilege_requests;
    return 0;
  };
  h.restart = [m]() -> uint32_t {
    ++m->restarts;
    return 0;
  };
  return h;
}

}  // namespace rmtest
