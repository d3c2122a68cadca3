// File access shared by the table and attribute-file code: whole reads,
// positioned reads and writes with explicit result codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ftio {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline FilePtr open(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

// Closes the file; true when the close succeeded.
bool close(FilePtr& f);

bool seek(std::FILE* f, uint64_t offset);
bool size_of(std::FILE* f, uint64_t& size);
bool read_exact(std::FILE* f, void* buffer, size_t n);
bool write_exact(std::FILE* f, const void* buffer, size_t n);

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
