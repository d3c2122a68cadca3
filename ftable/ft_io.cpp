#include "ftable/ft_io.h"

#include <algorithm>
#include <climits>
#include <new>

namespace ftio {

bool seek(std::FILE* f, uint64_t offset) {
  // fseek takes a long, which is 32 bits on Windows.
  if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
}

bool size_of(std::FILE* f, uint64_t& size) {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(f);
  if (end < 0) return false;
  size = static_cast<uint64_t>(end);
  return std::fseek(f, 0, SEEK_SET) == 0;
}

bool read_exact(std::FILE* f, void* buffer, size_t n) {
  return n == 0 || platform::file_read(f, buffer, n) == n;
}

int load_file(const std::string& path, Buffer& out, const Codes& codes) {
  out.clear();
  FilePtr f = open(path, "rb");
  if (!f) return codes.open;
  uint64_t size = 0;
  if (!size_of(f.get(), size)) return codes.seek;
  if (size > SIZE_MAX / 2) return codes.read;
  // The reported size is trusted with an allocation only once a first block
  // has been read: something that is not a regular file (a directory named
  // as a table, say) reports any size and then fails to read.
  constexpr uint64_t kProbe = 64 * 1024;
  const size_t first = static_cast<size_t>(std::min(size, kProbe));
  try {
    out.resize(first);
    if (!read_exact(f.get(), out.data(), first)) return codes.read;
    if (size > first) {
      out.resize(static_cast<size_t>(size));
      if (!read_exact(f.get(), out.data() + first, out.size() - first)) return codes.read;
    }
  } catch (const std::bad_alloc&) {  // a size no allocation can hold
    out.clear();
    return codes.read;
  }
  if (!close(f)) return codes.close;
  return 0;
}

int read_at(const std::string& path, uint64_t offset, uint8_t* out, size_t n,
            const Codes& codes) {
  FilePtr f = open(path, "rb");
  if (!f) return codes.open;
  if (!seek(f.get(), offset)) return codes.seek;
  if (!read_exact(f.get(), out, n)) return codes.read;
  if (!close(f)) return codes.close;
  return 0;
}

}  // namespace ftio
