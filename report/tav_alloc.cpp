// Allocation wrappers with the null rules every module relies on.
#include "report/tav_alloc.h"

#include <cstdint>
#include <cstdlib>

extern "C" {

void* TAVmalloc(std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void* TAVcalloc(std::size_t count, std::size_t size) {
  if (count == 0 || size == 0) return nullptr;
  if (count > SIZE_MAX / size) return nullptr;  // count * size does not fit
  return std::calloc(count, size);
}

void* TAVrealloc(void* block, std::size_t size) {
  if (block == nullptr || size == 0) return nullptr;
  return std::realloc(block, size);
}

void TAVfree(void* block) {
  if (block != nullptr) std::free(block);
}

}
