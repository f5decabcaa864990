#pragma once
// Process and thread identity.
#include <cstdint>
#include <string>

namespace Platform {

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();

// Full path of the process's executable (what the module file name of the
// process gives); empty when it cannot be read.
std::string ProcessFileName();

// Whether c separates the folders of that path: '\' on Windows; on Linux also
// '/', which is the system's own there.
constexpr bool IsPathSeparator(char c) {
#if defined(_WIN32)
    return c == '\\';
#else
    return c == '\\' || c == '/';
#endif
}

}  // namespace Platform
