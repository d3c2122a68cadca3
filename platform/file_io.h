// The file calls every program uses for the files it opens: open, read,
// write, flush, close and rename; and the seam through which removing a
// file, listing a directory and taking a lock file (remove_file and
// list_directory of platform/fs.h, lock_file and try_lock_file of
// platform/filelock.h) can fail on purpose too. They behave as the C
// library's calls do (a failure leaves errno set), and each can be made to
// fail on purpose so tests can prove that a full disk or an I/O error is reported as a failure and
// never as success.
//
// Fault injection
//   In a test process: file_fault_arm(kind, n, error) makes the n-th call of
//   that kind from now on (1 = the next one) and every later call of that
//   kind fail with error (ENOSPC or EIO), as a full disk stays full;
//   file_fault_clear() disarms every kind and restarts the counts.
//   In a program started by a test: the environment variable TAV_FILE_FAULT,
//   read once at the first call of this seam, arms the same way. Its value
//   is a comma-separated list of kind:n:error[:name], kind one of open, read,
//   write, flush, close, rename, remove, list, lock and error ENOSPC or EIO,
//   e.g.
//     TAV_FILE_FAULT=write:3:ENOSPC,close:1:EIO
//     TAV_FILE_FAULT=read:2:EIO:input.dgn
//   With a name, only calls on that file count and fail: a file whose path
//   ends in the name after a separator (or is the name); a name starting
//   with "." stands for every file whose path ends in it. open and rename
//   look at the paths they are given; read, write, flush and close at the
//   path the stream was opened with through file_open or
//   file_create_no_follow (a stream opened otherwise has no name); remove,
//   list and lock at the file, directory or lock file they are given. The
//   name is the rest of the item after the third colon. A malformed value arms
//   nothing.
//
// What a failing call does: open returns null and creates nothing; read
// reads nothing and returns as at a read error (0 bytes, EOF or null), after
// which file_error tells the stream failed; write writes nothing; flush
// flushes nothing; close still closes the stream (so nothing leaks) but
// reports failure; rename leaves both names as they were; remove leaves the
// file and returns false; list returns false with no names; lock_file
// returns false and try_lock_file TryLock::failed, with the error text
// "cannot lock <path>: <reason>", holding nothing. A stream on which
// a write or flush failed also fails its close, as a stream whose bytes never
// reached the disk does.
//
// Single-threaded, process-wide state.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Closes without looking at the result: for streams given up after a
// failure, and for streams only read. Writers end with file_close.
struct FileCloser {
  void operator()(std::FILE* f) const;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum class FileCall { open, write, flush, close, rename, read, remove, list, lock };

// fopen(path, mode).
FilePtr file_open(const std::string& path, const char* mode);

// Creates or truncates a regular file for writing without following a link
// at its name (create_file_no_follow, platform/logfile.h). Counts as an open.
FilePtr file_create_no_follow(const std::string& path);

// fread(data, 1, n, f): the bytes read, fewer than n at the end of the file
// or after a read error (file_error tells which).
std::size_t file_read(std::FILE* f, void* data, std::size_t n);

// fgetc: the next byte as an unsigned char, or EOF at the end of the file or
// after a read error.
int file_read_char(std::FILE* f);

// fgets: reads up to size - 1 bytes, stopping after a newline, into buffer
// and ends them with a NUL. Null when nothing was read (the end of the file)
// or a read error happened.
char* file_read_line(char* buffer, int size, std::FILE* f);

// ferror: true when a read or write on the stream failed, a failure injected
// into file_read, file_read_char or file_read_line included.
bool file_error(std::FILE* f);

// Writes all n bytes; false when fewer were taken.
bool file_write(std::FILE* f, const void* data, std::size_t n);
bool file_write(std::FILE* f, std::string_view text);

// The line end of the platform's text files.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

// Writes text with each "\n" turned into the platform's line end (a
// stream opened in binary mode gets the same bytes as a text file would).
bool file_write_text(std::FILE* f, std::string_view text);

// fflush; false on failure.
bool file_flush(std::FILE* f);

// Closes the stream (f is empty afterwards) and returns true only when every
// byte buffered so far reached the file. An empty f gives true.
bool file_close(FilePtr& f);

// Closes a stream that was only read from (f is empty afterwards) and gives
// fclose's own result: a close fault, which stands for written bytes that
// never reached the disk, does not strike it.
bool file_close_input(FilePtr& f);

// Gives the file at from the name to, replacing a file of that name.
bool file_rename(const std::string& from, const std::string& to);

// Fault injection (see above). error is an errno value; a non-empty name
// makes only calls on that file count and fail.
void file_fault_arm(FileCall kind, int nth, int error, const std::string& name = std::string());
void file_fault_clear();

}  // namespace platform
