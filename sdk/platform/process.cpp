/*
 * Takes thread, process and executable identity from Linux system calls and /proc.
 */
#include "sdk/platform/process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace Platform {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

std::string ProcessFileName() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string();
    return std::string(path, static_cast<size_t>(n));
}

}  // namespace Platform
