#pragma once
// Loading a plugin library: dlopen on Linux, LoadLibrary on Windows. On Windows the library's imports of the
// performance counter are pointed at the virtual clock before its entry is looked up (virtual_clock.h).
#include <string>

namespace KuaHost::Library {

// The loaded library, or null with *error saying why.
void* Open(const std::string& path, std::string* error);
// The address of an export; null when the library has none of that name.
void* Find(void* library, const std::string& name);
void Close(void* library);

}  // namespace KuaHost::Library
