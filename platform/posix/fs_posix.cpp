/*
 * Answers questions about paths and changes files and directories through POSIX calls, reporting
 * failure by a false, empty or null result. Except in resolve_link, which reads links itself with
 * lstat, the checks follow symbolic links and so describe the target.
 */
#include <cerrno>
#include <stdlib.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_io_os.h"
#include "platform/fs.h"

namespace platform {

// A dangling link counts as not existing, since access follows it.
bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathKind path_kind(const std::string& path) {
  struct stat st;
  // Any failure of stat counts as missing, including a parent directory that may not be searched.
  if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

std::string resolve_link(const std::string& path) {
  std::string at = path;
  // The limit ends a cycle of links, which then gives an empty result. A path that is missing or
  // is no link is returned as it stands, so a dangling link yields the name it points to.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string to(4096, '\0');
    const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    // readlink neither ends the text with a null nor reports truncation, so a completely filled
    // buffer is taken as cut off.
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return {};
    to.resize(static_cast<std::size_t>(n));
    // A relative target counts from the directory of the link: "/a/b" pointing to "c" becomes
    // "/a/c".
    if (to[0] != '/') {
      const std::size_t slash = at.rfind('/');
      if (slash != std::string::npos) to = at.substr(0, slash + 1) + to;
    }
    at = to;
  }
  return {};
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Names come in the order the system gives them, unsorted and without the directory in front.
bool os_list_directory(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return true;
}

// A file that is already gone counts as removed.
bool os_remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool can_read(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }
bool can_write(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

bool write_protected(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // The bits are tested first because access lets a privileged user write even to a file of mode
  // 0444.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(path.c_str(), W_OK) != 0;
}

// Ownership is settled before the mode, so the group bits are set with the final group in place.
// False if either file cannot be examined.
bool copy_permissions(const std::string& from, const std::string& to) {
  struct stat want;
  struct stat now;
  if (::stat(from.c_str(), &want) != 0 || ::stat(to.c_str(), &now) != 0) return false;
  if (now.st_uid != want.st_uid || now.st_gid != want.st_gid) {
    // Only a privileged process may give a file away; anyone may pick one of
    // their own groups. Neither failure is an error: the bits below still hold.
    if (::chown(to.c_str(), want.st_uid, want.st_gid) != 0 && now.st_gid != want.st_gid)
      (void)::chown(to.c_str(), static_cast<uid_t>(-1), want.st_gid);
  }
  // Set-id bits are not carried over: the new file is data, never a program.
  return ::chmod(to.c_str(), want.st_mode & 0777) == 0;
}

std::string make_temp_dir(const std::string& prefix) {
  const char* base = ::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so the same string then holds the real name.
  // An empty TMPDIR counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp creates the directory with mode 0700: nobody else can plant files in it.
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

}  // namespace platform

namespace platform {

bool os_rename_replacing(const std::string& from, const std::string& to) {
  // An existing target is replaced in one step; a move to another file system fails.
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::FILE* os_open_for_reading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace platform
