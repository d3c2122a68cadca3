// The parts of the file seam that the standard library covers on every platform.
#include "platform/fs.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/file_io_os.h"
#include "platform/registry.h"

namespace platform {
namespace {
bool is_any_separator(char c) { return c == '/' || c == '\\'; }
}  // namespace

// On Windows only two leading backslashes count. Elsewhere either slash does, in any mix, so
// "/\host" counts too. A path shorter than two characters is refused before it is indexed.
bool starts_network_path(const std::wstring& path) {
  if (path.size() < 2) return false;
  if (kIsWindows) return path[0] == L'\\' && path[1] == L'\\';
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return sep(path[0]) && sep(path[1]);
}

// Trailing separators are stripped after the join: "/tmp//" becomes "/tmp", while "/" is kept by
// the length test and "c:\" by the drive test.
std::string absolute_path(const std::string& path) {
  std::string p = path;
  // A drive letter needs a separator after its colon to count as absolute; "c:tmp" does not and is
  // joined to the current directory.
  const bool absolute = (!p.empty() && is_any_separator(p[0])) ||
                        (p.size() > 2 && p[1] == ':' && is_any_separator(p[2]));
  // If the current directory cannot be read it comes back empty, and join_path then leaves the
  // path relative.
  if (!absolute) p = join_path(current_dir(), p);
  while (p.size() > 1 && is_any_separator(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  return p;
}

std::string system_ini_dir() {
  // A variable set to empty text is passed over like an unset one.
  for (const char* var : {"WINDIR", "SystemRoot"})
    if (auto v = get_env(var); v && !v->empty()) return *v;
  return registry_root_dir();
}

std::string debug_state_dir() {
  if (kIsWindows) return "c:\\tmp\\";
  if (auto v = get_env("XDG_STATE_HOME"); v && !v->empty()) return *v + "/tav/";
  if (auto v = get_env("HOME"); v && !v->empty()) return *v + "/.local/state/tav/";
  return "./";
}

std::string file_name_of(const std::string& path) {
  // The index runs one ahead of the character tested, so the unsigned counter stops at zero
  // without wrapping. For "a/b" it stops at i = 2 and returns "b"; a path ending in a separator
  // gives an empty name.
  for (std::size_t i = path.size(); i > 0; --i)
    if (path[i - 1] == '/' || path[i - 1] == kPathSeparator) return path.substr(i);
  return path;
}

std::string join_path(const std::string& dir, const std::string& name) {
  // Without this test an empty directory would turn a relative name into one at the root.
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == kPathSeparator || (kIsWindows && last == '/')) return dir + name;
  return dir + kPathSeparator + name;
}

bool write_text_file(const std::string& path, const std::string& text) {
  FilePtr f = file_open(path, "wb");
  if (!f) return false;
  const bool written = file_write(f.get(), text);
  // The close stands first so that it runs even after a failed write; success needs both.
  return file_close(f) && written;
}

bool truncate_file(const std::string& path) { return write_text_file(path, std::string()); }

bool read_file(const std::string& path, std::string& out) {
  FilePtr f(os_open_for_reading(path));
  if (!f) return false;
  // The caller's text survives a failed open, but a read error later leaves the part read so far
  // in it.
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = file_read(f.get(), buf, sizeof buf)) > 0) out.append(buf, n);
  return !file_error(f.get());
}

bool read_tokens(const std::string& path, std::size_t most, std::vector<std::string>& tokens) {
  tokens.clear();
  FilePtr f = file_open(path, "rb");
  if (!f) return false;
  std::string token;
  int c;
  // The limit is tested before a character is read, so a full list stops the reading: with most =
  // 2, "a b c" gives "a" and "b".
  while (tokens.size() < most && (c = file_read_char(f.get())) != EOF) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else {
      token.push_back(static_cast<char>(c));
    }
  }
  if (file_error(f.get())) return false;
  // The last token may end at the end of the file, with no white space to push it.
  if (!token.empty() && tokens.size() < most) tokens.push_back(std::move(token));
  return true;
}

bool file_size(const std::string& path, unsigned long long& size) {
  std::error_code ec;
  // Directories and missing paths give false, and size is written only on success.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const std::uintmax_t n = std::filesystem::file_size(path, ec);
  if (ec) return false;
  size = static_cast<unsigned long long>(n);
  return true;
}

bool remove_tree(const std::string& path) {
  std::error_code ec;
  // A path that does not exist is no error here, so removing it twice succeeds both times.
  std::filesystem::remove_all(path, ec);
  return !ec;
}

bool make_directory(const std::string& path) {
  std::error_code ec;
  // False also when the directory already exists, since nothing was created; missing parents are
  // not made.
  return std::filesystem::create_directory(path, ec) && !ec;
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

bool change_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::current_path(path, ec);
  return !ec;
}

}  // namespace platform
