// The new feature table file: written beside the target under a name of its
// own and moved over the target only when it is complete, so that a run that
// fails (or is stopped) leaves an earlier table untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct T2T_Output {
  std::string target;  // the file replaced: the end of the links at the given path
  std::string temp;    // empty once moved into place or removed
};

// Creates the new file beside target. A symbolic link at target is followed:
// the new file goes beside the file it points to and replaces that file; the
// link stays. Anything at target that is not a regular file (a directory,
// FIFO, device or socket) is refused and left alone, and so is a file the
// user may not write or that is write-protected (platform::write_protected).
// The new file takes the permissions (and, where the process may set it, the
// owner) of the file it replaces. False when refused or
// when the file cannot be created; error then holds the message to show (the
// path and the reason after the first line).
bool T2T_open_output(const std::string& target, T2T_Output& out, std::string& error);

// Writes the whole table into the new file, closes it and moves it over the
// target. On failure the new file is removed, the target is left as it was
// and error holds the message to show.
bool T2T_commit_output(T2T_Output& out, const std::vector<std::uint8_t>& bytes, std::string& error);

// Removes the new file when it was not moved into place. Runs at every exit;
// the program also hands it to termination, which runs it on a signal.
void T2T_discard_output();
