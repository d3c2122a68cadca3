// Exclusive locks between processes, and replacing a file so that readers
// see either the old or the new content, never a part of either.
#pragma once

#include <string>

namespace platform {

// A lock held on a lock file. POSIX: an flock on the file. Windows: the file
// opened with no sharing. Either way the system frees it when the process
// ends, however it ends.
struct FileLock {
  long long handle = -1;
};

// Creates the lock file when missing and waits until this process holds the
// exclusive lock. False with error text when the file cannot be opened or
// locked. A fault the file seam injects (platform/file_io.h, kind lock)
// fails it, as it does try_lock_file.
bool lock_file(const std::string& path, FileLock& lock, std::string& error);

// Takes the exclusive lock when no other process holds it, without waiting.
enum class TryLock { held, busy, failed };
TryLock try_lock_file(const std::string& path, FileLock& lock, std::string& error);

// Releases the lock and closes the file; the lock file itself stays.
void unlock_file(FileLock& lock);

// Removes a lock file whose lock this process holds, then releases the lock.
// A process that opened the file meanwhile and waits for it takes the lock of
// a file no longer there, sees that and opens the file anew (lock_file and
// try_lock_file check that the locked file is still the one at the path), so
// two processes never both hold "the" lock. False when the file stays.
bool remove_lock_file(const std::string& path, FileLock& lock);

// Holds a lock for a scope.
struct ScopedFileLock {
  FileLock lock;
  bool held = false;
  std::string error;
  explicit ScopedFileLock(const std::string& path) { held = lock_file(path, lock, error); }
  ~ScopedFileLock() {
    if (held) unlock_file(lock);
  }
  ScopedFileLock(const ScopedFileLock&) = delete;
  ScopedFileLock& operator=(const ScopedFileLock&) = delete;
};

// Writes text to path + ".new", flushes it to the disk, and renames it over
// path in one step. On failure the old file is untouched, the temporary file
// is removed, and error says why.
bool replace_file(const std::string& path, const std::string& text, std::string& error);

}  // namespace platform
