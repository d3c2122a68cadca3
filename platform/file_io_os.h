// What each platform supplies to the file calls (platform/file_io.h), and
// the calls of platform/fs.h and platform/filelock.h whose faults the seam
// injects: file_io.cpp defines remove_file, list_directory, lock_file and
// try_lock_file over these.
// Only platform/ includes this header.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/filelock.h"

namespace platform {

// Gives the file at from the name to, replacing a file of that name.
// Waits briefly while another process holds the target open (Windows).
bool os_rename_replacing(const std::string& from, const std::string& to);

// Opens a file for reading in binary mode; on Windows waits briefly while
// another process is replacing it. Null (errno set) when it cannot be opened.
std::FILE* os_open_for_reading(const std::string& path);

// remove_file, list_directory, lock_file and try_lock_file (platform/fs.h,
// platform/filelock.h) as the system does them.
bool os_remove_file(const std::string& path);
bool os_list_directory(const std::string& dir, std::vector<std::string>& names);
bool os_lock_file(const std::string& path, FileLock& lock, std::string& error);
TryLock os_try_lock_file(const std::string& path, FileLock& lock, std::string& error);

}  // namespace platform
