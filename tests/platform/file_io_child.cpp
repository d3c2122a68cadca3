// Takes the lock file <first argument>.lock, lists the directory of the
// first argument and removes a stale file of that name; then writes
// "one\ntwo\nthree\n" to the file named by its first argument, one
// write per line; with a third argument, then reads that file line by line
// (it must hold the same three lines); then renames the first file to the
// second argument. Exit 0 only when every call succeeded; 1 otherwise, after
// naming the call that failed on stderr.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/filelock.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const std::string target = argv[1];
  platform::FileLock lock;
  std::string lock_error;
  if (!platform::lock_file(target + ".lock", lock, lock_error)) {
    std::fprintf(stderr, "lock: %s\n", lock_error.c_str());
    return 1;
  }
  const std::size_t slash = target.find_last_of("/\\");
  std::vector<std::string> names;
  if (!platform::list_directory(slash == std::string::npos ? "." : target.substr(0, slash), names)) {
    std::fprintf(stderr, "list: %s\n", std::strerror(errno));
    return 1;
  }
  if (!platform::remove_file(target)) {
    std::fprintf(stderr, "remove: %s\n", std::strerror(errno));
    return 1;
  }
  platform::FilePtr f = platform::file_open(argv[1], "wb");
  if (!f) {
    std::fprintf(stderr, "open: %s\n", std::strerror(errno));
    return 1;
  }
  for (const char* line : {"one\n", "two\n", "three\n"}) {
    if (!platform::file_write(f.get(), std::string(line))) {
      std::fprintf(stderr, "write: %s\n", std::strerror(errno));
      return 1;
    }
  }
  if (!platform::file_flush(f.get())) {
    std::fprintf(stderr, "flush: %s\n", std::strerror(errno));
    return 1;
  }
  if (!platform::file_close(f)) {
    std::fprintf(stderr, "close: %s\n", std::strerror(errno));
    return 1;
  }
  if (argc == 4) {
    platform::FilePtr in = platform::file_open(argv[3], "rb");
    if (!in) {
      std::fprintf(stderr, "open: %s\n", std::strerror(errno));
      return 1;
    }
    std::string text;
    char line[64];
    while (platform::file_read_line(line, sizeof line, in.get()) != nullptr) text += line;
    if (platform::file_error(in.get())) {
      std::fprintf(stderr, "read: %s\n", std::strerror(errno));
      return 1;
    }
    if (text != "one\ntwo\nthree\n") return 2;
  }
  if (!platform::file_rename(argv[1], argv[2])) {
    std::fprintf(stderr, "rename: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
