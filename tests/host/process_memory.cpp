#include "tests/host/process_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace KuaTest {
namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes; 0 when missing.
uint64_t StatusBytes(const std::string& status, const char* name) {
    const size_t at = status.find(std::string("\n") + name + ":");
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + std::strlen(name) + 2, nullptr, 10) * 1024;
}

}  // namespace

ProcessMemory ReadProcessMemory() {
    // The heap's top is handed back first: where it stands otherwise depends on which free happened to
    // trim it last, a page or more either way, and VmData counts it.
    malloc_trim(0);
    ProcessMemory memory;
    const struct mallinfo2 info = mallinfo2();
    memory.heapBytes = info.uordblks + info.hblkhd;
    std::ifstream file("/proc/self/status");
    const std::string status = "\n" + std::string(std::istreambuf_iterator<char>(file), {});
    memory.privateBytes = StatusBytes(status, "VmData");
    memory.residentBytes = StatusBytes(status, "VmRSS");
    return memory;
}

bool ProcessMemoryIsMeasurable() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    const char* preload = std::getenv("LD_PRELOAD");
    return preload == nullptr || std::strstr(preload, "vgpreload") == nullptr;
#endif
}

}  // namespace KuaTest
