// Files and paths, the platform's way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool kIsWindows = true;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kIsWindows = false;
#endif

// Path rules.
// File names compare without letter case, so canonical paths are folded to lower case.
inline constexpr bool kPathsFoldCase = kIsWindows;

// True when the path starts with the two separators of a network path (Windows:
// two backslashes; POSIX: any two separators), which keep both.
bool starts_network_path(const std::wstring& path);

// The path made absolute against the current directory, without trailing
// separators (a root or drive root keeps its own). A path that starts with a
// separator, or a drive letter, colon and separator, is already absolute.
std::string absolute_path(const std::string& path);

// Where the system keeps its initialisation files: the Windows directory
// (WINDIR, else SystemRoot), else the registry stand-in's root.
std::string system_ini_dir();

// Where debug and state files of the tools go, ending in a separator: the
// folder tmp at the root of drive c: on Windows; elsewhere
// $XDG_STATE_HOME/tav/, else $HOME/.local/state/tav/, else the current
// directory.
std::string debug_state_dir();

// The platform's access test: true when the path names something that exists.
// No read or write permission is asked for.
bool file_exists(const std::string& path);

// dir + separator + name; an empty dir gives the name alone, and a dir that
// already ends in a separator gets no second one.
std::string join_path(const std::string& dir, const std::string& name);

// The last component of a path: what follows its last separator ('/' or the
// platform's own: a backslash on Windows only), or the whole path when it has none.
std::string file_name_of(const std::string& path);

// Creates or truncates the file and writes the bytes as given (no line-end
// translation). False when the file cannot be created or fully written.
bool write_text_file(const std::string& path, const std::string& text);

// Creates the file, or cuts an existing one to length 0.
bool truncate_file(const std::string& path);

// Reads a whole file. False when it cannot be opened or read. On Windows a
// file another process is replacing at that moment is waited for briefly.
bool read_file(const std::string& path, std::string& out);

// The first `most` whitespace-separated tokens of a file, in order (fewer
// when the file holds fewer), read through the file calls of
// platform/file_io.h. False when the file cannot be opened or a read fails;
// tokens then holds what was read before. Nothing here prints.
bool read_tokens(const std::string& path, std::size_t most, std::vector<std::string>& tokens);

// The names of the entries of a directory ("." and ".." left out), in no
// particular order. False when it cannot be read.
// A fault the file seam injects (platform/file_io.h, kind list) fails it.
bool list_directory(const std::string& dir, std::vector<std::string>& names);

// A fresh private directory under the user's temporary directory; empty on failure.
std::string make_temp_dir(const std::string& prefix);

// Removes a file or a whole directory tree; false when something stayed.
bool remove_tree(const std::string& path);

bool make_directory(const std::string& path);

// The size in bytes of the regular file at path, without opening it. False
// when there is no such file or its size cannot be read.
bool file_size(const std::string& path, unsigned long long& size);

// True when the path names a directory.
bool is_directory(const std::string& path);

// What a path names once links are followed.
enum class PathKind {
  missing,  // nothing (also a link whose target does not exist)
  regular,  // a regular file
  other,    // a directory, FIFO, device, socket or anything else
};
PathKind path_kind(const std::string& path);

// The path a chain of symbolic links ends at (a relative link read against
// the directory of the link); the path itself when it is no link. The end
// need not exist. Empty when the chain cannot be read or loops.
std::string resolve_link(const std::string& path);
// The platform's permission tests for the current user.
// Whether both paths name one existing file, however they are spelled
// (links, different directories, case on Windows): compared by device and
// file number, or volume serial and file index.
bool same_file(const std::string& a, const std::string& b);

// Removes a file (not a directory); a link is removed, never its target.
// True when it is gone, also when it was not there.
// A fault the file seam injects (platform/file_io.h, kind remove) fails it.
bool remove_file(const std::string& path);

bool can_read(const std::string& path);
bool can_write(const std::string& path);

// Whether an existing file is protected against being replaced by the current
// user: the user may not write it, or it is marked write-protected even where
// the user could override that (POSIX: no write permission bit at all, which
// root would ignore; Windows: the read-only attribute). False for a path that
// does not exist.
bool write_protected(const std::string& path);

// Gives the file `to` the permissions of the existing file `from`, so that a
// file written to replace `from` is no more open than it was. POSIX: the read,
// write and execute bits, and the owner and group where the process may set
// them (where it may not, the new file keeps the creator's). Windows: the
// access control list (best effort; the read-only attribute is not copied,
// since a read-only file is refused as write-protected). False (errno set)
// when the permissions cannot be read or set.
bool copy_permissions(const std::string& from, const std::string& to);

std::string current_dir();
bool change_dir(const std::string& path);

}  // namespace platform
