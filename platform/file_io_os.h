// What each platform supplies to the output-file calls (platform/file_io.h).
// Only platform/ includes this header.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Gives the file at from the name to, replacing a file of that name.
// Waits briefly while another process holds the target open (Windows).
bool os_rename_replacing(const std::string& from, const std::string& to);

// Opens a file for reading in binary mode; on Windows waits briefly while
// another process is replacing it. Null (errno set) when it cannot be opened.
std::FILE* os_open_for_reading(const std::string& path);

}  // namespace platform
