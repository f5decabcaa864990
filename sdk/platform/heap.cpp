/*
 * Asks the allocator for a block's usable size, which may exceed the size requested.
 */
#include "sdk/platform/heap.h"

#include <malloc.h>

namespace Platform {

uint32_t HeapBlockSize(void* block) {
    if (block == nullptr) return 0;
    return static_cast<uint32_t>(malloc_usable_size(block));
}

}  // namespace Platform
