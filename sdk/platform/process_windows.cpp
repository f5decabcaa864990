#include <windows.h>

#include "sdk/platform/process.h"

namespace Platform {

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

std::string ProcessFileName() {
    constexpr DWORD kSize = 1024;
    char path[kSize];
    const DWORD n = GetModuleFileNameA(nullptr, path, kSize);
    // 0 is a failure; a path cut at the buffer's end is kept as far as it goes.
    if (n == 0) return std::string();
    return std::string(path, n < kSize ? n : kSize - 1);
}

}  // namespace Platform
