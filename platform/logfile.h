// Creating log files in places other users may write to, and the system's
// last error number.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Creates the file or truncates an existing regular file, for writing, without
// following a symbolic link (or reparse point) at its name; anything but a
// regular file there is refused. Null on failure. On POSIX the mode is 0666
// less the umask.
std::FILE* create_file_no_follow(const std::string& path);

// The calling thread's last system error number (GetLastError / errno).
int last_system_error();

}  // namespace platform
