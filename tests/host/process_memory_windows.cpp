#include <windows.h>
// After windows.h:
#include <psapi.h>

#include <vector>

#include "tests/host/process_memory.h"

namespace KuaTest {

ProcessMemory ReadProcessMemory() {
    ProcessMemory memory;
    // Busy blocks of every heap of the process (the C runtime's heap is one of them).
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) memory.heapBytes += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    // Committed private pages of the whole address space.
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const char* address = static_cast<const char*>(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION region{};
    while (address < static_cast<const char*>(system.lpMaximumApplicationAddress) &&
           VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            memory.privateBytes += region.RegionSize;
        address = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        memory.residentBytes = counters.WorkingSetSize;
    }
    return memory;
}

bool ProcessMemoryIsMeasurable() {
    return true;
}

}  // namespace KuaTest
