/*
 * Uses a file opened without sharing as a lock between processes, and replaces a file's contents
 * by way of a temporary file. os_lock_file waits until the open succeeds, while os_try_lock_file
 * makes one attempt and tells busy from failed. Both store the open handle in the FileLock, where
 * -1 means nothing is held, and unlock_file closes it and puts -1 back.
 */
#include <windows.h>

#include "platform/filelock.h"
#include "platform/file_io_os.h"

namespace platform {
namespace {

std::string system_text(DWORD code) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer != nullptr ? std::string(buffer, n) : "error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace

bool os_lock_file(const std::string& path, FileLock& lock, std::string& error) {
  // The lock is the file itself, opened with no sharing: a second opener gets
  // a sharing violation and waits. The system closes the handle, and so frees
  // the lock, however the holder ends.
  for (;;) {
    // OPEN_ALWAYS creates the file when it is missing, so the first holder needs no preparation.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      lock.handle = reinterpret_cast<long long>(h);
      return true;
    }
    DWORD code = GetLastError();
    // Access denied counts as busy too, because Windows reports it for a file whose deletion is
    // still pending.
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION && code != ERROR_ACCESS_DENIED) {
      error = "cannot open the lock file " + path + ": " + system_text(code);
      return false;
    }
    Sleep(10);
  }
}

TryLock os_try_lock_file(const std::string& path, FileLock& lock, std::string& error) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    lock.handle = reinterpret_cast<long long>(h);
    return TryLock::held;
  }
  DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED)
    return TryLock::busy;
  error = "cannot open the lock file " + path + ": " + system_text(code);
  return TryLock::failed;
}

void unlock_file(FileLock& lock) {
  if (lock.handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(lock.handle));
  lock.handle = -1;
}

// The file is the lock: once its handle is closed nobody holds it, and the
// removal fails (the file stays) when another process has opened it since.
bool remove_lock_file(const std::string& path, FileLock& lock) {
  if (lock.handle == -1) return false;
  // The handle has to be closed first: it shares nothing, so the deletion would fail while it is
  // open.
  unlock_file(lock);
  return DeleteFileA(path.c_str()) != 0;
}

bool replace_file(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file sits beside the target, so the final move stays on one volume and is a
  // rename.
  std::string temp = path + ".new";
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot write " + temp + ": " + system_text(GetLastError());
    return false;
  }
  DWORD written = 0;
  // A short write is a failure. So is a text of 4 GB or more: its length is cut to a DWORD, and
  // the written count can then never equal the full size.
  bool ok = text.empty() || (WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                             written == text.size());
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  ok = ok && FlushFileBuffers(h);
  // Taken before CloseHandle, which may change the last error.
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (ok && !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    code = GetLastError();
  }
  if (!ok) {
    // The target has not been replaced at this point, so dropping the temporary file leaves the
    // old contents in place.
    DeleteFileA(temp.c_str());
    error = "cannot write " + path + ": " + system_text(code);
  }
  return ok;
}

}  // namespace platform
