/*
 * Maps private anonymous memory and keeps an atomic count of the regions still mapped.
 */
#include "sdk/platform/virtual_memory.h"

#include <sys/mman.h>

#include <atomic>

namespace Platform {
namespace {
std::atomic<uint32_t> g_liveRegions{0};
}

void* ReserveRegion(uint32_t size) {
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    g_liveRegions.fetch_add(1, std::memory_order_relaxed);
    return base;
}

void ReleaseRegion(void* base, uint32_t size) {
    if (base == nullptr) return;
    // Needs the size given to ReserveRegion. The count falls only on success, and relaxed order is
    // enough because it guards no other data.
    if (munmap(base, size) == 0) g_liveRegions.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t LiveRegionCount() { return g_liveRegions.load(std::memory_order_relaxed); }

}  // namespace Platform
