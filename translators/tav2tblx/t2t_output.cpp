#include "translators/tav2tblx/t2t_output.h"

#include <cstdio>
#include <cstdlib>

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
  if (!p.empty()) std::remove(p.c_str());
  p.clear();
}

bool T2T_open_output(const std::string& target, T2T_Output& out) {
  out.target = target;
  out.temp = platform::format("%s.%ld.new", target.c_str(), platform::process_id());
  std::FILE* f = std::fopen(out.temp.c_str(), "wb");
  if (f == nullptr) {
    out.temp.clear();
    return false;
  }
  std::fclose(f);
  pending_temp() = out.temp;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(T2T_discard_output);  // every exit before the move
  }
  return true;
}

bool T2T_commit_output(T2T_Output& out, const std::vector<std::uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(out.temp.c_str(), "wb");
  bool ok = f != nullptr;
  if (ok) ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) {
    error = "Error in writing to the feature table file\n";
    T2T_discard_output();
    return false;
  }
  if (!platform::replace_file(out.temp, out.target)) {
    error = platform::format("\n ERROR: the feature table %s cannot be replaced by the new one\n", out.target.c_str());
    T2T_discard_output();
    return false;
  }
  pending_temp().clear();
  out.temp.clear();
  return true;
}
