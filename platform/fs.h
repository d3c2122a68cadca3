// Files and paths, the platform's way.
#pragma once

#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool kIsWindows = true;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kIsWindows = false;
#endif

// The platform's access test: true when the path names something that exists.
// No read or write permission is asked for.
bool file_exists(const std::string& path);

// dir + separator + name; an empty dir gives the name alone, and a dir that
// already ends in a separator gets no second one.
std::string join_path(const std::string& dir, const std::string& name);

// Creates or truncates the file and writes the bytes as given (no line-end
// translation). False when the file cannot be created or fully written.
bool write_text_file(const std::string& path, const std::string& text);

// Creates the file, or cuts an existing one to length 0.
bool truncate_file(const std::string& path);

// Reads a whole file. False when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out);

// A fresh private directory under the user's temporary directory; empty on failure.
std::string make_temp_dir(const std::string& prefix);

// Removes a file or a whole directory tree; false when something stayed.
bool remove_tree(const std::string& path);

bool make_directory(const std::string& path);

// True when the path names a directory.
bool is_directory(const std::string& path);
// The platform's permission tests for the current user.
bool can_read(const std::string& path);
bool can_write(const std::string& path);

std::string current_dir();
bool change_dir(const std::string& path);

}  // namespace platform
