// The output-file calls and their fault injection; the rename that replaces
// a file lives with each platform's file code.
#include "platform/file_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>
#include <sstream>

#include "platform/env.h"
#include "platform/file_io_os.h"
#include "platform/logfile.h"

namespace platform {
namespace {

constexpr std::size_t kKinds = 5;

struct Fault {
  long long calls = 0;  // calls of the kind since it was armed
  long long nth = 0;    // 0: not armed
  int error = 0;
};

struct FaultState {
  bool env_read = false;
  std::array<Fault, kKinds> faults{};
  std::vector<std::FILE*> failed_streams;  // a write or flush on them failed by injection
};

FaultState& state() {
  static FaultState s;
  return s;
}

bool parse_kind(const std::string& text, FileCall& kind) {
  static const char* const kNames[kKinds] = {"open", "write", "flush", "close", "rename"};
  for (std::size_t i = 0; i < kKinds; ++i) {
    if (text == kNames[i]) {
      kind = static_cast<FileCall>(i);
      return true;
    }
  }
  return false;
}

// Arms what TAV_FILE_FAULT names; all or nothing.
void arm_from_environment() {
  auto value = get_env("TAV_FILE_FAULT");
  if (!value || value->empty()) return;
  struct Spec {
    FileCall kind;
    long long nth;
    int error;
  };
  std::vector<Spec> specs;
  std::stringstream list(*value);
  std::string item;
  while (std::getline(list, item, ',')) {
    std::size_t a = item.find(':');
    std::size_t b = a == std::string::npos ? a : item.find(':', a + 1);
    if (b == std::string::npos) return;
    Spec s{};
    if (!parse_kind(item.substr(0, a), s.kind)) return;
    const std::string count = item.substr(a + 1, b - a - 1);
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) return;
    s.nth = std::atoll(count.c_str());
    if (s.nth < 1) return;
    const std::string error = item.substr(b + 1);
    if (error == "ENOSPC") {
      s.error = ENOSPC;
    } else if (error == "EIO") {
      s.error = EIO;
    } else {
      return;
    }
    specs.push_back(s);
  }
  for (const Spec& s : specs) file_fault_arm(s.kind, static_cast<int>(s.nth), s.error);
}

// True when this call of the kind is to fail; errno is then set.
bool injected(FileCall kind) {
  FaultState& s = state();
  if (!s.env_read) {
    s.env_read = true;
    arm_from_environment();
  }
  Fault& f = s.faults[static_cast<std::size_t>(kind)];
  if (f.nth == 0) return false;
  if (++f.calls < f.nth) return false;
  errno = f.error;
  return true;
}

}  // namespace

void FileCloser::operator()(std::FILE* f) const {
  if (f == nullptr) return;
  std::vector<std::FILE*>& failed = state().failed_streams;
  failed.erase(std::remove(failed.begin(), failed.end(), f), failed.end());
  std::fclose(f);
}

FilePtr file_open(const std::string& path, const char* mode) {
  if (injected(FileCall::open)) return FilePtr();
  return FilePtr(std::fopen(path.c_str(), mode));
}

FilePtr file_create_no_follow(const std::string& path) {
  if (injected(FileCall::open)) return FilePtr();
  return FilePtr(create_file_no_follow(path));
}

// Remembers a stream whose write or flush was failed, so its close fails too.
bool fail_stream(std::FILE* f) {
  state().failed_streams.push_back(f);
  return false;
}

bool file_write(std::FILE* f, const void* data, std::size_t n) {
  if (injected(FileCall::write)) return fail_stream(f);
  return n == 0 || std::fwrite(data, 1, n, f) == n;
}

bool file_write(std::FILE* f, std::string_view text) { return file_write(f, text.data(), text.size()); }

bool file_write_text(std::FILE* f, std::string_view text) {
  if (kTextLineEnd == "\n") return file_write(f, text);
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') bytes += kTextLineEnd;
    else bytes += c;
  }
  return file_write(f, bytes);
}

bool file_flush(std::FILE* f) {
  if (injected(FileCall::flush)) return fail_stream(f);
  return std::fflush(f) == 0;
}

bool file_close(FilePtr& f) {
  std::FILE* raw = f.release();
  if (raw == nullptr) return true;
  std::vector<std::FILE*>& failed = state().failed_streams;
  const auto it = std::find(failed.begin(), failed.end(), raw);
  const bool poisoned = it != failed.end();
  if (poisoned) failed.erase(it);
  if (poisoned || injected(FileCall::close)) {
    const int error = errno;
    std::fclose(raw);
    errno = error;
    return false;
  }
  return std::fclose(raw) == 0;
}

bool file_rename(const std::string& from, const std::string& to) {
  if (injected(FileCall::rename)) return false;
  return os_rename_replacing(from, to);
}

void file_fault_arm(FileCall kind, int nth, int error) {
  FaultState& s = state();
  s.env_read = true;  // an explicit arming is not to be undone by a later look at the environment
  Fault& f = s.faults[static_cast<std::size_t>(kind)];
  f.calls = 0;
  f.nth = nth < 1 ? 1 : nth;
  f.error = error;
}

void file_fault_clear() {
  FaultState& s = state();
  s.env_read = true;
  s.faults = {};
  s.failed_streams.clear();
}

}  // namespace platform
