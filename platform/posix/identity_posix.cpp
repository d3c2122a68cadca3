/*
 * Looks up the effective user's name in the password database and asks the system for the node
 * name, giving empty text on failure.
 */
#include "platform/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::string current_user_name() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == 0) return found != nullptr && found->pw_name != nullptr ? found->pw_name : "";
    // ERANGE means the buffer was too small: it doubles, 1024 to 2048 and so on, until it has
    // reached one mebibyte.
    if (rc != ERANGE || buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string host_name() {
  // Zero-filled and offered one byte short, so the name is always terminated.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform
