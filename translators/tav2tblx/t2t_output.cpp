#include "translators/tav2tblx/t2t_output.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"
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
  if (!p.empty()) std::remove(p.c_str());
  p.clear();
}

bool T2T_open_output(const std::string& target, T2T_Output& out) {
  out.target = target;
  out.temp = platform::format("%s.%ld.new", target.c_str(), platform::process_id());
  platform::FilePtr f = platform::file_create_no_follow(out.temp);
  if (!f) {
    out.temp.clear();
    return false;
  }
  pending_temp() = out.temp;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(T2T_discard_output);  // every exit before the move
  }
  return platform::file_close(f);
}

bool T2T_commit_output(T2T_Output& out, const std::vector<std::uint8_t>& bytes, std::string& error) {
  platform::FilePtr f = platform::file_open(out.temp, "wb");
  bool ok = f != nullptr && platform::file_write(f.get(), bytes.data(), bytes.size());
  if (f != nullptr && !platform::file_close(f)) ok = false;
  if (!ok) {
    error = "Error in writing to the feature table file\n";
    T2T_discard_output();
    return false;
  }
  if (!platform::file_rename(out.temp, out.target)) {
    error = platform::format("\n ERROR: the feature table %s cannot be replaced by the new one\n", out.target.c_str());
    T2T_discard_output();
    return false;
  }
  pending_temp().clear();
  out.temp.clear();
  return true;
}
