/*
 * Opens a file for writing from empty, refusing a link or directory at the path, and returns it as
 * a C stream. The path is checked by name first and again through the open handle, since it may
 * change in between. The old contents go only after the second check.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/logfile.h"

namespace platform {

std::FILE* create_file_no_follow(const std::string& path) {
  DWORD attrs = ::GetFileAttributesA(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES &&
      (attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return nullptr;
  // OPEN_ALWAYS keeps existing contents, where CREATE_ALWAYS would empty the file before it is
  // checked. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The reason as the C library would give it, for the caller's message.
    const DWORD error = ::GetLastError();
    errno = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME ? ENOENT
            : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION                          ? EACCES
            : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL                                ? ENOSPC
                                                                                                          : EIO;
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // SetEndOfFile runs last, with the position still at 0, and so empties the file.
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(h) != FILE_TYPE_DISK || !::SetEndOfFile(h)) {
    ::CloseHandle(h);
    return nullptr;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "wb");
  // The descriptor owns the handle by now, so _close releases both.
  if (f == nullptr) ::_close(fd);
  return f;
}

int last_system_error() { return static_cast<int>(::GetLastError()); }

}  // namespace platform
