#include "tests/host/process_memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace KuaTest {
namespace {

// /proc/self/status, read without touching the heap: the figures must not include the reading.
constexpr size_t kStatusLimit = 8192;
char g_status[kStatusLimit];

// A "Name:   1234 kB" line of the status, in bytes; 0 when missing.
uint64_t StatusBytes(const char* status, const char* name) {
    const size_t length = std::strlen(name);
    for (const char* line = status; *line != '\0';) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            return std::strtoull(line + length + 1, nullptr, 10) * 1024;
        }
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    return 0;
}

void ReadStatus() {
    size_t size = 0;
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        ssize_t got;
        while (size < kStatusLimit - 1 && (got = read(file, g_status + size, kStatusLimit - 1 - size)) > 0) {
            size += static_cast<size_t>(got);
        }
        close(file);
    }
    g_status[size] = '\0';
}

}  // namespace

ProcessMemory ReadProcessMemory() {
    // The heap's top is handed back first, which takes the largest part of the heap's movement out of the
    // private total.
    malloc_trim(0);
    ReadStatus();
    const struct mallinfo2 info = mallinfo2();
    ProcessMemory memory;
    memory.heapBytes = info.uordblks + info.hblkhd;
    // The arenas' pages; blocks the heap mapped one by one (hblkhd) are exact and count as outside.
    memory.heapSystemBytes = info.arena;
    memory.privateBytes = StatusBytes(g_status, "VmData");
    memory.residentBytes = StatusBytes(g_status, "VmRSS");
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
