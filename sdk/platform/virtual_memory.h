#pragma once
// Reserve-and-commit of page-aligned read-write regions (the value pool's 64 KB regions).
#include <cstdint>

namespace Platform {

// Reserves and commits size bytes of read-write memory whose base is aligned to
// at least 4096 bytes; null when the system refuses.
void* ReserveRegion(uint32_t size);

// Gives a region obtained from ReserveRegion back to the system.
void ReleaseRegion(void* base, uint32_t size);

// Regions currently reserved through this layer (for tests).
uint32_t LiveRegionCount();

}  // namespace Platform
