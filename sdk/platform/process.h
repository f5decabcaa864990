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

}  // namespace Platform
