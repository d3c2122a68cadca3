// The rule for a password being set, the same in every tool.
#include "platform/secret_input.h"

namespace platform {

bool read_new_password(const std::string& prompt, const std::string& repeat_prompt, std::string& password,
                       std::string& error) {
  std::string again;
  if (!read_secret_line(prompt, password) || !read_secret_line(repeat_prompt, again)) {
    error = "no password given";
    return false;
  }
  if (password != again) {
    error = "the two passwords differ";
    return false;
  }
  if (password.empty() || password.size() > kPasswordMax || password.find('.') != std::string::npos) {
    error = "a password has 1 to 32 characters and no full stop";
    return false;
  }
  return true;
}

}  // namespace platform
