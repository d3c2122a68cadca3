// The registry stand-in: a directory tree (see registry.h).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string lower(const std::string& s) { return ascii_lower(s); }

// Names become directory entries, so one that could step to another directory or cut the path
// short is refused.
bool valid_name(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Splits a backslash path into names; false for a name the tree cannot hold.
bool split_path(const std::string& path, std::vector<std::string>& parts) {
  // Empty pieces are dropped, so "\A\\B\" gives A and B, and an empty path gives no parts and
  // stands for the root key itself.
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return std::all_of(parts.begin(), parts.end(), valid_name);
}

const char* root_name(RegRoot root) {
  return root == RegRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The entry of dir whose name matches name without regard to case; the
// exact name wins when both spellings exist.
std::string find_entry(const fs::path& dir, const std::string& name, bool want_dir) {
  std::error_code ec;
  fs::path exact = dir / name;
  // The exact spelling is tried first, which also spares the scan of the directory in the usual
  // case.
  if (want_dir ? fs::is_directory(exact, ec) : fs::is_regular_file(exact, ec)) return name;
  std::string key = lower(name);
  std::vector<std::string> hits;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    bool kind = want_dir ? it->is_directory(ec) : it->is_regular_file(ec);
    std::string n = it->path().filename().string();
    if (kind && lower(n) == key) hits.push_back(n);
  }
  if (hits.empty()) return {};
  // Sorted so that the choice between several spellings does not depend on directory order: "ABC"
  // wins over "Abc".
  std::sort(hits.begin(), hits.end());
  return hits.front();
}

// Walks the path one name at a time, because every level needs its own lookup without regard to
// case. out is set only on success, but a create that fails midway leaves the levels already made.
long resolve(RegRoot root, const std::string& path, bool create, fs::path& out) {
  std::vector<std::string> parts;
  if (!split_path(path, parts)) return kRegBadName;
  std::string base = registry_root_dir();
  // With no base directory there is no registry at all, so even a create reports not found.
  if (base.empty()) return kRegNotFound;
  fs::path dir = fs::path(base) / root_name(root);
  std::error_code ec;
  if (create) {
    fs::create_directories(dir, ec);
    if (ec) return kRegAccessDenied;
  } else if (!fs::is_directory(dir, ec)) {
    return kRegNotFound;
  }
  for (const std::string& p : parts) {
    std::string found = find_entry(dir, p, true);
    if (found.empty()) {
      if (!create) return kRegNotFound;
      fs::create_directory(dir / p, ec);
      if (ec) return kRegAccessDenied;
      // A new key takes the caller's spelling; later calls find it in any case.
      found = p;
    }
    dir /= found;
  }
  out = dir;
  return kRegOk;
}

// Values are files marked with "@" and subkeys are directories. The unnamed default value is the
// file "@".
std::string value_file(const std::string& name) { return "@" + name; }

std::vector<std::string> subkeys_of(const std::string& dir, std::error_code& ec) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so an entry that cannot be examined is left out without ending the
    // listing.
    std::error_code e2;
    if (it->is_directory(e2)) names.push_back(it->path().filename().string());
  }
  // Ordered without regard to case, with the exact spelling breaking ties, so that an index means
  // the same subkey from call to call while the tree is unchanged.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = lower(a), lb = lower(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

}  // namespace

// The first variable that is set and not empty wins; only TAV_REGISTRY_ROOT is used as it is, the
// others get a subdirectory added. Empty when none of them helps.
std::string registry_root_dir() {
  if (auto v = get_env("TAV_REGISTRY_ROOT"); v && !v->empty()) return *v;
  if (auto v = get_env("XDG_CONFIG_HOME"); v && !v->empty()) return *v + "/tav/registry";
  if (auto v = get_env("HOME"); v && !v->empty()) return *v + "/.config/tav/registry";
  return {};
}

// The caller's key is replaced only on success, so a failed open leaves an earlier key usable.
long reg_open_key(RegRoot root, const std::string& path, RegKey& key) {
  fs::path dir;
  long rc = resolve(root, path, false, dir);
  if (rc != kRegOk) return rc;
  key = RegKey{};
  key.dir = dir.string();
  key.open = true;
  return kRegOk;
}

// An existing key is opened just the same; the result does not tell whether it was new.
long reg_create_key(RegRoot root, const std::string& path, RegKey& key) {
  fs::path dir;
  long rc = resolve(root, path, true, dir);
  if (rc != kRegOk) return rc;
  key = RegKey{};
  key.dir = dir.string();
  key.open = true;
  return kRegOk;
}

void reg_close_key(RegKey& key) { key = RegKey{}; }

long reg_subkey_count(const RegKey& key, uint32_t& count) {
  if (!key.open) return kRegNotFound;
  std::error_code ec;
  auto names = subkeys_of(key.dir, ec);
  if (ec) return kRegAccessDenied;
  count = static_cast<uint32_t>(names.size());
  return kRegOk;
}

// The listing is read afresh on each call. Deleting a subkey while counting upwards shifts the
// later ones down by one, so the next index would skip one.
long reg_enum_subkey(const RegKey& key, uint32_t index, std::string& name) {
  if (!key.open) return kRegNotFound;
  std::error_code ec;
  auto names = subkeys_of(key.dir, ec);
  if (ec) return kRegAccessDenied;
  if (index >= names.size()) return kRegNoMoreItems;
  name = names[index];
  return kRegOk;
}

// A value file holds the type in decimal, a newline, then the raw data: "1", newline, "abc" gives
// type 1 and data "abc". type and data are written only when the whole header has been accepted.
long reg_query_value(const RegKey& key, const std::string& name, uint32_t& type,
                     std::string& data) {
  if (!key.open) return kRegNotFound;
  if (!valid_name(name) && !name.empty()) return kRegBadName;
  std::string file = find_entry(key.dir, value_file(name), false);
  if (file.empty()) return kRegNotFound;
  std::ifstream in(fs::path(key.dir) / file, std::ios::binary);
  if (!in) return kRegAccessDenied;
  std::ostringstream all;
  all << in.rdbuf();
  std::string content = all.str();
  size_t nl = content.find('\n');
  // Ten digits are enough for the largest 32-bit number, 4294967295. A file without such a header
  // is reported as not found.
  if (nl == std::string::npos || nl == 0 || nl > 10) return kRegNotFound;
  uint32_t t = 0;
  for (size_t i = 0; i < nl; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(content[i]))) return kRegNotFound;
    t = t * 10 + static_cast<uint32_t>(content[i] - '0');
  }
  type = t;
  // Only the first newline separates, so the data may hold newlines of its own.
  data = content.substr(nl + 1);
  return kRegOk;
}

long reg_set_value(const RegKey& key, const std::string& name, uint32_t type,
                   const std::string& data) {
  if (!key.open) return kRegNotFound;
  if (!valid_name(name) && !name.empty()) return kRegBadName;
  // An existing value keeps the spelling of its file, so setting "Name" after "NAME" does not
  // leave two values behind.
  std::string file = find_entry(key.dir, value_file(name), false);
  if (file.empty()) file = value_file(name);
  fs::path target = fs::path(key.dir) / file;
  // The temporary name starts with a dot and not with "@", so no value lookup can match a
  // half-written file. It lies in the same directory, which lets the rename replace the old value
  // in one step.
  fs::path temp = fs::path(key.dir) / (".tmp-" + file);
  {
    // The braces close the stream before the rename. The flush brings write errors to light while
    // the old value is still in place.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return kRegAccessDenied;
    out << type << '\n' << data;
    out.flush();
    if (!out) return kRegAccessDenied;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    // This call overwrites ec, so the failure is returned as a fixed code.
    fs::remove(temp, ec);
    return kRegAccessDenied;
  }
  return kRegOk;
}

long reg_delete_value(const RegKey& key, const std::string& name) {
  if (!key.open) return kRegNotFound;
  std::string file = find_entry(key.dir, value_file(name), false);
  if (file.empty()) return kRegNotFound;
  std::error_code ec;
  // remove gives false without an error when the file vanished after the lookup; that too is
  // reported as access denied.
  if (!fs::remove(fs::path(key.dir) / file, ec) || ec) return kRegAccessDenied;
  return kRegOk;
}

long reg_delete_tree(RegRoot root, const std::string& path) {
  // Split here only to catch a path without names, such as "" or a lone backslash; resolve splits
  // it again for the walk.
  std::vector<std::string> parts;
  if (!split_path(path, parts)) return kRegBadName;
  if (parts.empty()) return kRegAccessDenied;  // never the predefined key itself
  fs::path dir;
  // Looked up without creating, so deleting an unknown key reports not found and leaves nothing
  // new behind.
  long rc = resolve(root, path, false, dir);
  if (rc != kRegOk) return rc;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ec ? kRegAccessDenied : kRegOk;
}

}  // namespace platform
