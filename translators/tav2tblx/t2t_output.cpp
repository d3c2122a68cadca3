/*
 * Replaces a feature table in two steps. T2T_open_output settles the real target, refuses what
 * must not be replaced and creates an empty file beside it; T2T_commit_output then fills that file
 * and renames it over the target. Both share the pending path with T2T_discard_output, which
 * removes the new file after a failure or at exit. Open must succeed before commit, because commit
 * writes to the path that open stored in T2T_Output.
 */
#include "translators/tav2tblx/t2t_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// The new file of this run, removed when the process ends before the move.
std::string& pending_temp() {
  static std::string* path = new std::string;  // outlives every exit handler
  return *path;
}

}  // namespace

void T2T_discard_output() {
  std::string& p = pending_temp();
  // An empty path means nothing is pending, so repeated calls, such as one after a failure and one
  // at exit, do no harm.
  if (!p.empty()) platform::remove_file(p);
  p.clear();
}

bool T2T_open_output(const std::string& target, T2T_Output& out, std::string& error) {
  const char* kCannotCreate = "Can not create the feature table file \n";
  out.target = platform::resolve_link(target);
  out.temp.clear();
  if (out.target.empty()) {
    error = platform::format("%s %s: the link cannot be followed\n", kCannotCreate, target.c_str());
    return false;
  }
  if (platform::path_kind(out.target) == platform::PathKind::other) {
    error = platform::format("%s %s: not a regular file; it is left as it is\n", kCannotCreate, target.c_str());
    return false;
  }
  const bool replacing = platform::path_kind(out.target) == platform::PathKind::regular;
  if (replacing && platform::write_protected(out.target)) {
    error = platform::format("%s %s: the file is write-protected; it is left as it is\n", kCannotCreate,
                             target.c_str());
    return false;
  }
  // The process id keeps runs on the same target apart: table.x in process 4711 gives
  // table.x.4711.new.
  out.temp = platform::format("%s.%ld.new", out.target.c_str(), platform::process_id());
  platform::FilePtr f = platform::file_create_no_follow(out.temp);
  if (!f) {
    // Saved at once, since the calls that follow may change errno.
    const int reason = errno;
    error = platform::format("%s %s: %s\n", kCannotCreate, target.c_str(), std::strerror(reason));
    out.temp.clear();
    return false;
  }
  // Recorded only after the file was created, so the clean-up never removes a file this run did
  // not make.
  pending_temp() = out.temp;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(T2T_discard_output);  // every exit before the move
  }
  if (!platform::file_close(f)) {
    const int reason = errno;
    error = platform::format("%s %s: %s\n", kCannotCreate, target.c_str(), std::strerror(reason));
    return false;
  }
  // The new file is still empty: it takes the permissions of the table it
  // replaces before any of the table is in it.
  if (replacing && !platform::copy_permissions(out.target, out.temp)) {
    const int reason = errno;
    error = platform::format("%s %s: its permissions cannot be given to the new file: %s\n", kCannotCreate,
                             target.c_str(), std::strerror(reason));
    T2T_discard_output();
    out.temp.clear();
    return false;
  }
  return true;
}

bool T2T_commit_output(T2T_Output& out, const std::vector<std::uint8_t>& bytes, std::string& error) {
  platform::FilePtr f = platform::file_open(out.temp, "wb");
  bool ok = f != nullptr && platform::file_write(f.get(), bytes.data(), bytes.size());
  int reason = ok ? 0 : errno;
  // Buffered bytes may reach the disk only at the close, so its result counts too. An earlier
  // write error keeps its own reason.
  if (f != nullptr && !platform::file_close(f) && ok) {
    ok = false;
    reason = errno;
  }
  if (!ok) {
    error = platform::format("Error in writing to the feature table file\n %s: %s\n", out.target.c_str(),
                             std::strerror(reason));
    T2T_discard_output();
    return false;
  }
  if (!platform::file_rename(out.temp, out.target)) {
    reason = errno;
    error = platform::format("\n ERROR: the feature table %s cannot be replaced by the new one\n %s\n",
                             out.target.c_str(), std::strerror(reason));
    T2T_discard_output();
    return false;
  }
  // The new file is now the target; clearing the path leaves the exit handler nothing to remove.
  pending_temp().clear();
  out.temp.clear();
  return true;
}
