// Reading a secret (a password) from the user.
#pragma once

#include <string>

namespace platform {

// When standard input is a terminal: shows the prompt on standard error and
// reads one line without echoing it. Otherwise reads one line from standard
// input without a prompt. The line end is removed. False at end of input.
bool read_secret_line(const std::string& prompt, std::string& out);

}  // namespace platform
