#pragma once
// What the process holds of the system's memory, for tests that load and unload plugin libraries many times
// and check that nothing stays behind.
//
// The figures are of two kinds. The bytes in use on the heap and the private memory outside the heap's own
// are exact: after a cycle that leaves nothing behind they come back to the same value, whatever the order
// of the frees. What the heap itself holds from the system is not: it moves with where the last blocks of a
// cycle happen to lie (a block left near the top keeps every free page below it), by hundreds of kilobytes
// either way from one cycle to the next, and the private total moves with it.
#include <cstdint>

namespace KuaTest {

struct ProcessMemory {
    uint64_t heapBytes = 0;        // bytes of the C heap in blocks handed out and not freed
    uint64_t heapSystemBytes = 0;  // what the heap holds from the system for its blocks, used or free
    uint64_t privateBytes = 0;     // private writable memory of the process, the heap's included
    uint64_t residentBytes = 0;    // resident (working set); for reports only, the system decides it

    // Private memory that is not the heap's: mappings and page regions of their own, libraries' data.
    uint64_t PrivateOutsideHeap() const {
        return privateBytes > heapSystemBytes ? privateBytes - heapSystemBytes : 0;
    }
};

ProcessMemory ReadProcessMemory();

// Whether the measurements above say what the program does: not under valgrind (its own heap) nor under
// AddressSanitizer (its quarantine holds freed blocks, and plugin libraries stay loaded).
bool ProcessMemoryIsMeasurable();

}  // namespace KuaTest
