// Allocation wrappers for memory that crosses module boundaries: whatever one
// module allocates with these, another releases with TAVfree. C linkage
// because programs export them to libraries they load.
#pragma once

#include <cstddef>

extern "C" {

// Null for size 0.
void* TAVmalloc(std::size_t size);

// Null when either argument is 0 (or the product overflows), else zeroed memory.
void* TAVcalloc(std::size_t count, std::size_t size);

// Null, without freeing or allocating anything, for a null block or size 0;
// otherwise as realloc (null on failure, the old block then left intact).
void* TAVrealloc(void* block, std::size_t size);

// Ignores null.
void TAVfree(void* block);

}
