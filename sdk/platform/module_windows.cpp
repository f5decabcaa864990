#include <windows.h>

#include "sdk/platform/module.h"

namespace Platform {

namespace {

// The module of an address, its reference count left alone (no loading: usable under the loader lock).
HMODULE ModuleOf(const void* address) {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return nullptr;
    return module;
}

}  // namespace

bool SameModule(const void* a, const void* b) {
    const HMODULE first = ModuleOf(a);
    return first != nullptr && first == ModuleOf(b);
}

}  // namespace Platform
