#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/file_io_os.h"
#include "platform/fs.h"

namespace platform {

bool file_exists(const std::string& path) { return ::_access(path.c_str(), 0) == 0; }

bool is_directory(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool can_read(const std::string& path) { return ::_access(path.c_str(), 4) == 0; }
bool can_write(const std::string& path) { return ::_access(path.c_str(), 2) == 0; }

std::string make_temp_dir(const std::string& prefix) {
  char base[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) return {};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string dir = std::string(base) + prefix + std::to_string(::GetCurrentProcessId()) + "_" +
                      std::to_string(::GetTickCount()) + "_" + std::to_string(attempt);
    if (::CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace platform

namespace platform {

bool os_rename_replacing(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
  return false;
}

}  // namespace platform
