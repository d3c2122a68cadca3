// Reading a secret (a password) from the user.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// When standard input is a terminal: shows the prompt on standard error and
// reads one line without echoing it. Otherwise reads one line from standard
// input without a prompt. The line end is removed. False at end of input.
//
// While echo is off, an interrupt or termination (POSIX: INT, TERM, HUP,
// QUIT; Windows: Ctrl-C, Ctrl-Break, closing the console) first puts the
// terminal back as it was and then takes its usual course, so the user's
// terminal never stays silent.
bool read_secret_line(const std::string& prompt, std::string& out);

// True when standard input is a terminal (a console on Windows).
bool stdin_is_terminal();

// Longest password a schema takes.
inline constexpr std::size_t kPasswordMax = 32;

// Reads a password being set: asks with prompt, then again with
// repeat_prompt. The rule of every tool that sets a password: both entries
// equal, 1 to kPasswordMax characters, no full stop (it separates schema and
// password in "schema.password"); an empty password is refused. False with
// the reason in error.
bool read_new_password(const std::string& prompt, const std::string& repeat_prompt, std::string& password,
                       std::string& error);

}  // namespace platform
