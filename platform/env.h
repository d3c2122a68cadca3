// The process environment.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The variable's value, or nothing when the variable does not exist.
std::optional<std::string> get_env(const std::string& name);

// Sets the variable for this process and the children it starts.
// On Windows an empty value removes the variable (the platform's rule).
bool set_env(const std::string& name, const std::string& value);

bool unset_env(const std::string& name);

}  // namespace platform
