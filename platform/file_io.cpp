// The file calls and their fault injection; what each call does on the
// disk (the rename that replaces a file, removing, listing, locking) lives
// with each platform's file code.
#include "platform/file_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <sstream>

#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/file_io_os.h"
#include "platform/fs.h"
#include "platform/logfile.h"

namespace platform {
namespace {

constexpr std::size_t kKinds = 9;

struct Fault {
  long long calls = 0;  // calls of the kind (on the named file) since it was armed
  long long nth = 0;    // 0: not armed
  int error = 0;
  std::string name;     // empty: calls on every file count
};

// A stream the seam knows: opened through it (with its path), or one on which
// an injected failure happened.
struct Stream {
  std::FILE* file = nullptr;
  std::string path;
  bool lost_bytes = false;   // a write or flush failed by injection: its close fails too
  bool read_failed = false;  // a read failed by injection: file_error says so
};

struct FaultState {
  bool env_read = false;
  std::array<Fault, kKinds> faults{};
  std::vector<Stream> streams;
};

// Never destroyed: exit handlers remove files through the seam after the
// static objects are gone.
FaultState& state() {
  static FaultState* s = new FaultState;
  return *s;
}

Stream* find_stream(std::FILE* f) {
  for (Stream& s : state().streams)
    if (s.file == f) return &s;
  return nullptr;
}

Stream& stream_entry(std::FILE* f) {
  if (Stream* s = find_stream(f)) return *s;
  state().streams.push_back(Stream{f, std::string(), false, false});
  return state().streams.back();
}

void forget_stream(std::FILE* f) {
  std::vector<Stream>& all = state().streams;
  all.erase(std::remove_if(all.begin(), all.end(), [f](const Stream& s) { return s.file == f; }), all.end());
}

// Remembers the path a stream was opened with (a stream at a reused address replaces the old entry).
FilePtr opened(std::FILE* f, const std::string& path) {
  if (f != nullptr) {
    Stream& s = stream_entry(f);
    s = Stream{f, path, false, false};
  }
  return FilePtr(f);
}

bool parse_kind(const std::string& text, FileCall& kind) {
  static const char* const kNames[kKinds] = {"open",   "write",  "flush", "close", "rename",
                                                 "read",   "remove", "list",  "lock"};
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
    std::string name;
  };
  std::vector<Spec> specs;
  std::stringstream list(*value);
  std::string item;
  while (std::getline(list, item, ',')) {
    std::size_t a = item.find(':');
    std::size_t b = a == std::string::npos ? a : item.find(':', a + 1);
    if (b == std::string::npos) return;
    const std::size_t c = item.find(':', b + 1);
    Spec s{};
    if (!parse_kind(item.substr(0, a), s.kind)) return;
    const std::string count = item.substr(a + 1, b - a - 1);
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) return;
    s.nth = std::atoll(count.c_str());
    if (s.nth < 1) return;
    const std::string error = item.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (error == "ENOSPC") {
      s.error = ENOSPC;
    } else if (error == "EIO") {
      s.error = EIO;
    } else {
      return;
    }
    if (c != std::string::npos) {
      s.name = item.substr(c + 1);
      if (s.name.empty()) return;
    }
    specs.push_back(s);
  }
  for (const Spec& s : specs) file_fault_arm(s.kind, static_cast<int>(s.nth), s.error, s.name);
}

// True when the path is the name or ends in a separator and the name.
bool path_matches(const std::string& path, const std::string& name) {
  if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) return false;
  if (path.size() == name.size() || name[0] == '.') return true;  // ".new": any name ending so
  const char before = path[path.size() - name.size() - 1];
  return before == '/' || before == '\\';
}

// True when this call of the kind, on a file with one of the paths, is to
// fail; errno is then set.
bool injected_on(FileCall kind, const std::string* path, const std::string* other = nullptr) {
  FaultState& s = state();
  if (!s.env_read) {
    s.env_read = true;
    arm_from_environment();
  }
  Fault& f = s.faults[static_cast<std::size_t>(kind)];
  if (f.nth == 0) return false;
  if (!f.name.empty() && !(path != nullptr && path_matches(*path, f.name)) &&
      !(other != nullptr && path_matches(*other, f.name)))
    return false;
  if (++f.calls < f.nth) return false;
  errno = f.error;
  return true;
}

// The same for a call on a stream: its name is the path it was opened with.
bool injected(FileCall kind, std::FILE* stream) {
  const Fault& f = state().faults[static_cast<std::size_t>(kind)];
  if (state().env_read && f.nth == 0) return false;  // the common case, without a look-up
  const Stream* s = find_stream(stream);
  return injected_on(kind, s != nullptr ? &s->path : nullptr);
}

// Marks a stream whose write or flush was failed, so its close fails too.
bool fail_stream(std::FILE* f) {
  stream_entry(f).lost_bytes = true;
  return false;
}

void fail_read(std::FILE* f) {
  const int error = errno;
  stream_entry(f).read_failed = true;
  errno = error;
}

}  // namespace

void FileCloser::operator()(std::FILE* f) const {
  if (f == nullptr) return;
  forget_stream(f);
  std::fclose(f);
}

FilePtr file_open(const std::string& path, const char* mode) {
  if (injected_on(FileCall::open, &path)) return FilePtr();
  return opened(std::fopen(path.c_str(), mode), path);
}

FilePtr file_create_no_follow(const std::string& path) {
  if (injected_on(FileCall::open, &path)) return FilePtr();
  return opened(create_file_no_follow(path), path);
}

std::size_t file_read(std::FILE* f, void* data, std::size_t n) {
  if (injected(FileCall::read, f)) {
    fail_read(f);
    return 0;
  }
  return n == 0 ? 0 : std::fread(data, 1, n, f);
}

int file_read_char(std::FILE* f) {
  if (injected(FileCall::read, f)) {
    fail_read(f);
    return EOF;
  }
  return std::fgetc(f);
}

char* file_read_line(char* buffer, int size, std::FILE* f) {
  if (injected(FileCall::read, f)) {
    fail_read(f);
    return nullptr;
  }
  return std::fgets(buffer, size, f);
}

bool file_error(std::FILE* f) {
  if (std::ferror(f)) return true;
  const Stream* s = find_stream(f);
  return s != nullptr && s->read_failed;
}

bool file_write(std::FILE* f, const void* data, std::size_t n) {
  if (injected(FileCall::write, f)) return fail_stream(f);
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
  if (injected(FileCall::flush, f)) return fail_stream(f);
  return std::fflush(f) == 0;
}

bool file_close(FilePtr& f) {
  std::FILE* raw = f.release();
  if (raw == nullptr) return true;
  const Stream* s = find_stream(raw);
  const bool poisoned = s != nullptr && s->lost_bytes;
  const bool fails = poisoned || injected(FileCall::close, raw);
  forget_stream(raw);
  if (fails) {
    const int error = errno;
    std::fclose(raw);
    errno = error;
    return false;
  }
  return std::fclose(raw) == 0;
}

bool file_close_input(FilePtr& f) {
  std::FILE* raw = f.release();
  if (raw == nullptr) return true;
  forget_stream(raw);
  return std::fclose(raw) == 0;
}

bool file_rename(const std::string& from, const std::string& to) {
  if (injected_on(FileCall::rename, &from, &to)) return false;
  return os_rename_replacing(from, to);
}

bool remove_file(const std::string& path) {
  if (injected_on(FileCall::remove, &path)) return false;
  return os_remove_file(path);
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
  if (injected_on(FileCall::list, &dir)) {
    names.clear();
    return false;
  }
  return os_list_directory(dir, names);
}

namespace {

// The error text of a lock that failed by injection, as a lock the system refused reads.
std::string injected_lock_error(const std::string& path) {
  return "cannot lock " + path + ": " + std::strerror(errno);
}

}  // namespace

bool lock_file(const std::string& path, FileLock& lock, std::string& error) {
  if (injected_on(FileCall::lock, &path)) {
    error = injected_lock_error(path);
    return false;
  }
  return os_lock_file(path, lock, error);
}

TryLock try_lock_file(const std::string& path, FileLock& lock, std::string& error) {
  if (injected_on(FileCall::lock, &path)) {
    error = injected_lock_error(path);
    return TryLock::failed;
  }
  return os_try_lock_file(path, lock, error);
}

void file_fault_arm(FileCall kind, int nth, int error, const std::string& name) {
  FaultState& s = state();
  s.env_read = true;  // an explicit arming is not to be undone by a later look at the environment
  Fault& f = s.faults[static_cast<std::size_t>(kind)];
  f.calls = 0;
  f.nth = nth < 1 ? 1 : nth;
  f.error = error;
  f.name = name;
}

void file_fault_clear() {
  FaultState& s = state();
  s.env_read = true;
  s.faults = {};
  for (Stream& st : s.streams) st.lost_bytes = st.read_failed = false;
  s.streams.erase(std::remove_if(s.streams.begin(), s.streams.end(), [](const Stream& st) { return st.path.empty(); }),
                  s.streams.end());
}

}  // namespace platform
