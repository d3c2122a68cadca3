// Product directories the removal refuses: the spelling of a path compared
// with the Windows and system directories, and the directory it reaches.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "remover/rm_internal.h"
#include "remover/rm_removal.h"

namespace remover {
namespace {

// A path cut into its root ("C:", "\\server\share", "\" or "") and its
// components, with "." and ".." resolved as the system resolves them and
// trailing blanks and dots dropped; lower case for comparing.
struct SplitPath {
  std::string root;
  std::vector<std::string> parts;
  // A device-namespace path that names no drive or share ("\\?\Volume{...}\",
  // "\\.\PhysicalDrive0", "\\?\GLOBALROOT\..."): never a product directory.
  bool device = false;
};

// The device-namespace prefixes "\\?\", "\\.\" and "\??\" reach the same
// files as the plain spelling behind them: "\\?\C:\x" is "C:\x" and
// "\\?\UNC\server\share\x" is "\\server\share\x". Rewrites `p` to the plain
// spelling; false for a device path that names no drive or share.
bool strip_device_prefix(std::string& p) {
  if (!(p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0 || p.rfind("\\??\\", 0) == 0))
    return true;
  std::string rest = p.substr(4);
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    p = rest;
    return true;
  }
  if (rest.size() >= 4 && lower(rest.substr(0, 4)) == "unc\\") {
    p = "\\\\" + rest.substr(4);
    return true;
  }
  return false;
}

SplitPath split_path(const std::string& raw) {
  std::string p = raw;
  std::replace(p.begin(), p.end(), '/', '\\');
  while (!p.empty() && p.back() == ' ') p.pop_back();
  SplitPath out;
  if (!strip_device_prefix(p)) {
    out.device = true;
    return out;
  }
  size_t i = 0;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    out.root = p.substr(0, 2);
    i = 2;
  } else if (p.rfind("\\\\", 0) == 0) {
    size_t server_end = p.find('\\', 2);
    size_t share_end = server_end == std::string::npos ? std::string::npos : p.find('\\', server_end + 1);
    out.root = p.substr(0, share_end);
    i = share_end == std::string::npos ? p.size() : share_end;
  }
  while (i < p.size()) {
    size_t next = p.find('\\', i);
    if (next == std::string::npos) next = p.size();
    std::string part = p.substr(i, next - i);
    i = next + 1;
    bool only_dots = !part.empty() && part.find_first_not_of('.') == std::string::npos;
    if (part == "..") {
      if (!out.parts.empty()) out.parts.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.pop_back();
    if (part.empty() || only_dots) continue;
    out.parts.push_back(part);
  }
  out.root = lower(out.root);
  for (std::string& part : out.parts) part = lower(part);
  return out;
}

// Whether `a` is `b` or one of the directories above it.
bool same_or_above(const SplitPath& a, const std::string& b) {
  if (b.empty()) return false;
  SplitPath other = split_path(b);
  return !other.device && a.root == other.root && a.parts.size() <= other.parts.size() &&
         std::equal(a.parts.begin(), a.parts.end(), other.parts.begin());
}

// `path` and each directory above it, as spelled from `path`: for C:\a\b,
// C:\a\b, C:\a and C:\.
std::vector<std::string> path_and_ancestors(const std::string& path) {
  SplitPath p = split_path(path);
  std::vector<std::string> out;
  if (p.device || p.root.empty()) return out;
  for (size_t n = p.parts.size() + 1; n-- > 0;) {
    std::string spelled = p.root;
    for (size_t i = 0; i < n; ++i) spelled += "\\" + p.parts[i];
    if (n == 0) spelled += "\\";
    out.push_back(spelled);
  }
  return out;
}

}  // namespace

bool is_refused_product_directory(const std::string& dir, const std::string& windows_dir,
                                  const std::string& system_dir) {
  SplitPath p = split_path(dir);
  if (p.device || p.parts.empty()) return true;  // empty, ".", a drive or share root
  return same_or_above(p, windows_dir) || same_or_above(p, system_dir);
}

uint32_t product_directory_refusal(Host& h, const std::string& dir) {
  const std::string windows_dir = h.windows_directory(), system_dir = h.system_directory();
  if (is_refused_product_directory(dir, windows_dir, system_dir)) return kErrInvalidParameter;
  // The spelling is harmless; now the directory it reaches, through links,
  // junctions and any other name.
  DirectoryIdentity id;
  uint32_t err = h.identify_directory(dir, id);
  if (is_not_found(err)) return 0;  // the existence check that follows says so
  if (err != 0) return err;
  if (id.volume_root || is_refused_product_directory(id.final_path, windows_dir, system_dir))
    return kErrInvalidParameter;
  for (const std::string& guarded : {windows_dir, system_dir}) {
    for (const std::string& path : path_and_ancestors(guarded)) {
      DirectoryIdentity other;
      if (h.identify_directory(path, other) == 0 && other.volume == id.volume && other.index == id.index)
        return kErrInvalidParameter;
    }
  }
  return 0;
}

}  // namespace remover
