/*
 * Takes exclusive advisory locks with flock, and replaces a file's text by writing a neighbour and
 * renaming it over the original. The waiting and the non-waiting lock share one loop, which opens
 * the path, locks the descriptor, and starts again if the path no longer names that file. The
 * descriptor stored in the FileLock carries the lock; a negative handle means none is held.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/filelock.h"
#include "platform/file_io_os.h"

namespace platform {

namespace {

// Whether the open file is still the one at path: a lock file removed (or
// replaced) by its holder while this process waited for it locks nothing.
bool still_at_path(int fd, const std::string& path) {
  // Device and inode together identify a file, so a new file under the same name is told apart.
  struct stat open_file {}, at_path {};
  return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &at_path) == 0 && open_file.st_dev == at_path.st_dev &&
         open_file.st_ino == at_path.st_ino;
}

TryLock take_lock(const std::string& path, FileLock& lock, std::string& error, bool wait) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      error = "cannot open the lock file " + path + ": " + std::strerror(errno);
      return TryLock::failed;
    }
    int rc;
    while ((rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      // Saved at once, because close may change errno.
      const int code = errno;
      ::close(fd);
      if (!wait && code == EWOULDBLOCK) return TryLock::busy;
      error = "cannot lock " + path + ": " + std::strerror(code);
      return TryLock::failed;
    }
    if (still_at_path(fd, path)) {
      lock.handle = fd;
      return TryLock::held;
    }
    ::close(fd);  // its holder removed it: the lock is the file at the path now
  }
}

}  // namespace

bool os_lock_file(const std::string& path, FileLock& lock, std::string& error) {
  return take_lock(path, lock, error, true) == TryLock::held;
}

TryLock os_try_lock_file(const std::string& path, FileLock& lock, std::string& error) {
  return take_lock(path, lock, error, false);
}

void unlock_file(FileLock& lock) {
  if (lock.handle < 0) return;
  int fd = static_cast<int>(lock.handle);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  lock.handle = -1;
}

bool remove_lock_file(const std::string& path, FileLock& lock) {
  // The name is removed while the lock is still held. A process waiting on the old file then gets
  // its lock, finds the path changed in still_at_path, and tries again on a new file.
  const bool removed = lock.handle >= 0 && ::unlink(path.c_str()) == 0;
  unlock_file(lock);
  return removed;
}

bool replace_file(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file lies beside the target, so the rename stays within one directory and swaps
  // the text in a single step.
  std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal may interrupt a write before anything is written; short writes continue from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is forced to disk before the rename, so that the new name does not come to stand for
  // text that was never stored.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    error = "cannot write " + path + ": " + std::strerror(saved);
  }
  return ok;
}

}  // namespace platform
