/*
 * Sizes a heap block with _msize, answering null itself because _msize rejects it.
 */
#include <malloc.h>

#include "sdk/platform/heap.h"

namespace Platform {

uint32_t HeapBlockSize(void* block) {
    if (block == nullptr) return 0;
    return static_cast<uint32_t>(_msize(block));
}

}  // namespace Platform
