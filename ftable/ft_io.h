// File access shared by the table and attribute-file code: whole reads,
// positioned reads and writes with explicit result codes. Opens, writes,
// flushes and closes go through the platform's output-file calls, so tests
// can make them fail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"

namespace ftio {

using FilePtr = platform::FilePtr;

inline FilePtr open(const std::string& path, const char* mode) { return platform::file_open(path, mode); }

// Closes the file; true when the close succeeded.
inline bool close(FilePtr& f) { return platform::file_close(f); }

bool seek(std::FILE* f, uint64_t offset);
bool size_of(std::FILE* f, uint64_t& size);
bool read_exact(std::FILE* f, void* buffer, size_t n);
inline bool write_exact(std::FILE* f, const void* buffer, size_t n) {
  return platform::file_write(f, buffer, n);
}
inline bool flush(std::FILE* f) { return platform::file_flush(f); }

// Bytes of a file; growing it leaves the new bytes uninitialised, since a
// read fills them at once (zero-filling a large table first costs as much as
// reading it).
template <typename T>
struct NoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Buffer = std::vector<uint8_t, NoInitAllocator<uint8_t>>;

struct Codes {
  int open, seek, read, close;
};
// Reads the whole file into out.
int load_file(const std::string& path, Buffer& out, const Codes& codes);
// Reads n bytes at offset; a short read gives codes.read.
int read_at(const std::string& path, uint64_t offset, uint8_t* out, size_t n, const Codes& codes);

}  // namespace ftio
