// What each platform supplies to the output-file calls (platform/file_io.h).
// Only platform/ includes this header.
#pragma once

#include <string>

namespace platform {

// Gives the file at from the name to, replacing a file of that name.
bool os_rename_replacing(const std::string& from, const std::string& to);

}  // namespace platform
