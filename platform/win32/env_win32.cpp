#include <stdlib.h>

#include "platform/env.h"

namespace platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// _putenv_s updates both the runtime's copy and the process environment block,
// so programs started later see the change.
bool set_env(const std::string& name, const std::string& value) {
  return ::_putenv_s(name.c_str(), value.c_str()) == 0;
}

bool unset_env(const std::string& name) { return ::_putenv_s(name.c_str(), "") == 0; }

}  // namespace platform
