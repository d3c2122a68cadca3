/*
 * Reads and changes the process environment through the C library, keeping an unset variable
 * (nullopt) apart from one set to empty text.
 */
#include <stdlib.h>

#include "platform/env.h"

namespace platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool set_env(const std::string& name, const std::string& value) {
  // The 1 lets an existing value be overwritten.
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_env(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

}  // namespace platform
