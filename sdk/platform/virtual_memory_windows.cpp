#include <windows.h>

#include <atomic>

#include "sdk/platform/virtual_memory.h"

namespace Platform {
namespace {
std::atomic<uint32_t> g_liveRegions{0};
}

void* ReserveRegion(uint32_t size) {
    // Reserved regions start on the allocation granularity (64 KB), well above the 4096 bytes needed.
    void* base = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr) return nullptr;
    g_liveRegions.fetch_add(1, std::memory_order_relaxed);
    return base;
}

void ReleaseRegion(void* base, uint32_t /*size*/) {
    if (base == nullptr) return;
    if (VirtualFree(base, 0, MEM_RELEASE)) g_liveRegions.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t LiveRegionCount() {
    return g_liveRegions.load(std::memory_order_relaxed);
}

}  // namespace Platform
