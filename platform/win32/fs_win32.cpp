/*
 * Answers questions about paths, lists directories, removes, replaces and opens files, carries
 * over access lists and makes temporary directories. The functions share no changing state, so
 * they need no order of calls. Those that need a file's identity, kind or final path open it for
 * its attributes only and share everything, so they do not get in the way of other users of the
 * file. Replacing a file and opening one for reading retry for about two seconds while another
 * process is in the way.
 */
#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file_io_os.h"
#include "platform/fs.h"

namespace platform {

// Mode 0 tests existence alone, so a directory counts as well.
bool file_exists(const std::string& path) { return ::_access(path.c_str(), 0) == 0; }

bool is_directory(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {
// Fills info only when it returns true. Links are followed, and FILE_FLAG_BACKUP_SEMANTICS is what
// lets CreateFileA open a directory.
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  return ok;
}
}  // namespace

// Any failure to open gives missing, not just an absent path. Links are followed, so the answer
// describes the target.
PathKind path_kind(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathKind::missing;
  const DWORD type = ::GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  // A device such as NUL can be opened but is not a disk file, so it must not pass as regular.
  if (type != FILE_TYPE_DISK || !known) return PathKind::other;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::other : PathKind::regular;
}

std::string resolve_link(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // Only the last component is looked at: a path that is missing or is not itself a link comes
  // back unchanged, even if a parent directory is a link.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  char buffer[MAX_PATH * 4];
  const DWORD n = ::GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(h);
  // On success n leaves out the final zero; when the buffer is too small it is the size needed, so
  // this test catches both that and failure.
  if (n == 0 || n >= sizeof buffer) return {};
  std::string out(buffer, n);
  // Turns \\?\UNC\server\share\f into \\server\share\f by dropping 8 characters. This must come
  // before the shorter prefix, which also matches and would leave UNC\server\share\f.
  if (out.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + out.substr(8);
  // Drops 4 characters, so \\?\C:\x becomes C:\x.
  if (out.rfind("\\\\?\\", 0) == 0) return out.substr(4);
  return out;
}

// Compares volume and file index rather than names, so hard links and different spellings of one
// path match. If either path cannot be opened the answer is false.
bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return file_identity(a, ia) && file_identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool os_list_directory(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  std::string pattern = dir;
  // C:\a becomes C:\a\*, while an empty dir becomes * and lists the current directory.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += "*";
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA(pattern.c_str(), &data);
  // No match at all is an empty directory, such as the root of an empty drive, which has no dot
  // entries. A missing directory gives a different error and so false.
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(find, &data));
  // The loop ends on an error as well as at the end of the list, and FindClose may change the last
  // error, so it is read here. On false, names keeps what was found so far.
  const bool ok = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  return ok;
}

bool os_remove_file(const std::string& path) {
  if (::DeleteFileA(path.c_str())) return true;
  const DWORD e = ::GetLastError();
  // A file that is already gone counts as removed.
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

bool can_read(const std::string& path) { return ::_access(path.c_str(), 4) == 0; }
bool can_write(const std::string& path) { return ::_access(path.c_str(), 2) == 0; }

bool write_protected(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // For a directory _access tests only existence, so it is the attribute test that catches a
  // read-only one.
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 || ::_access(path.c_str(), 2) != 0;
}

bool copy_permissions(const std::string& from, const std::string& to) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoA(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;  // a file system without ACLs: nothing to carry over
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  // Inherited entries come again from the directory, which both files share.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  // SetNamedSecurityInfoA wants a writable name, hence the copy. dacl points into descriptor,
  // which therefore has to live until that call is done.
  std::string target = to;
  ::SetNamedSecurityInfoA(target.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return true;
}

std::string make_temp_dir(const std::string& prefix) {
  char base[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof base, base);
  // A value above MAX_PATH is the size that would have been needed, and base then holds no path.
  if (n == 0 || n > MAX_PATH) return {};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // The temporary path already ends in a backslash. With prefix x, process 42 and tick count
    // 5000 the first name tried is x42_5000_0, the last x42_5000_99 if the tick stays the same.
    std::string dir = std::string(base) + prefix + std::to_string(::GetCurrentProcessId()) + "_" +
                      std::to_string(::GetTickCount()) + "_" + std::to_string(attempt);
    // CreateDirectoryA fails on an existing name, so success means this call made the directory
    // and nobody else has it.
    if (::CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace platform

namespace platform {

namespace {

// How long a replace or a read waits for another process that has the file
// open or is replacing it at that moment (Windows refuses both meanwhile).
constexpr int kSharingRetries = 200;
// 200 waits of 10 ms each make about two seconds before giving up.
constexpr DWORD kSharingRetryMs = 10;

bool sharing_conflict(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool os_rename_replacing(const std::string& from, const std::string& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    // Other errors end the loop at once. A lasting conflict gets 201 tries, as the check comes
    // before the wait.
    if (!sharing_conflict(error) || attempt == kSharingRetries) {
      errno = error == ERROR_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    ::Sleep(kSharingRetryMs);
  }
}

// The caller closes the stream. Opening a directory fails with EACCES too, so that case is told
// apart and not retried.
std::FILE* os_open_for_reading(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) return f;
    // A file another process is replacing this moment cannot be opened
    // (access denied while its old copy is being deleted); it is back at once.
    if (errno != EACCES || attempt == kSharingRetries || is_directory(path)) return nullptr;
    ::Sleep(kSharingRetryMs);
  }
}

}  // namespace platform
