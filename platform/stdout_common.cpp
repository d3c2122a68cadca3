// The end-of-run check of standard output, alike on every platform.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace platform {

bool stdout_written(std::string& error) {
  errno = 0;
  bool flushed = std::fflush(stdout) == 0;
  int saved = errno;
  if (flushed && !std::ferror(stdout)) return true;
  error = std::string("cannot write standard output: ") +
          (saved != 0 ? std::strerror(saved) : "write error");
  return false;
}

}  // namespace platform
