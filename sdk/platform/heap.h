#pragma once
// The runtime library's heap, as the allocation hooks see it.
#include <cstdint>

namespace Platform {

// Usable size of a heap block obtained from malloc/realloc/strdup; 0 for null.
uint32_t HeapBlockSize(void* block);

}  // namespace Platform
