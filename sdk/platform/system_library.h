#pragma once
// Functions of a system library looked up by name at run time (Windows only), so that the library runs on
// systems where some of them are missing.
#include <windows.h>

#include <cstring>

namespace Platform {

// The function of the module under the given name as a pointer of type Function; null when the module is
// null or has no such function. (GetProcAddress gives a generic function pointer; copying it rather than
// casting keeps the conversion to the real type explicit.)
template <typename Function>
Function LookUpFunction(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    FARPROC found = GetProcAddress(module, name);
    Function function = nullptr;
    static_assert(sizeof function == sizeof found);
    if (found != nullptr) std::memcpy(&function, &found, sizeof function);
    return function;
}

}  // namespace Platform
