#pragma once
// What the process holds of the system's memory, for tests that load and unload plugin libraries many times
// and check that nothing stays behind.
#include <cstdint>

namespace KuaTest {

struct ProcessMemory {
    uint64_t heapBytes = 0;      // bytes of the C heap in blocks handed out and not freed
    uint64_t privateBytes = 0;   // private writable memory of the process (heap and anonymous mappings)
    uint64_t residentBytes = 0;  // resident (working set); for reports only, the system decides it
};

ProcessMemory ReadProcessMemory();

// Whether the measurements above say what the program does: not under valgrind (its own heap) nor under
// AddressSanitizer (its quarantine holds freed blocks, and plugin libraries stay loaded).
bool ProcessMemoryIsMeasurable();

}  // namespace KuaTest
