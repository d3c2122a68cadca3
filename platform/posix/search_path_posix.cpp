/*
 * Walks the colon-separated PATH from left to right and returns the first candidate that is an
 * executable regular file. A name with a slash skips the search.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/search_path.h"

namespace platform {
namespace {

bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return is_program(name) ? name : std::string{};
  const std::string path = get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t from = 0;
  for (;;) {
    const std::size_t to = path.find(':', from);
    // For "/a::/b" the rounds take positions 0 to 2, 3 to 3 and 4 to the end, giving "/a", "" and
    // "/b".
    const std::string dir = path.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // An empty entry is the current directory.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_program(candidate)) return candidate;
    if (to == std::string::npos) return {};
    from = to + 1;
  }
}

}  // namespace platform
