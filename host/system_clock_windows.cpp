#include <windows.h>

#include <cstring>
#include <mutex>

#include "host/system_clock.h"
#include "host/virtual_clock.h"

namespace {

using QueryFunction = BOOL(WINAPI*)(LARGE_INTEGER*);

// The system's own functions, taken from kernel32's exports: the executable's imports of them are patched.
QueryFunction SystemFunction(const char* name) {
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32"), name);
    QueryFunction function = nullptr;
    static_assert(sizeof function == sizeof found);
    std::memcpy(&function, &found, sizeof function);
    return function;
}

// What the patched imports call: a counter in nanoseconds.
BOOL WINAPI VirtualQueryPerformanceCounter(LARGE_INTEGER* value) {
    if (value == nullptr) return FALSE;
    value->QuadPart = static_cast<LONGLONG>(KuaHost::VirtualClock::NowNanoseconds());
    return TRUE;
}

BOOL WINAPI VirtualQueryPerformanceFrequency(LARGE_INTEGER* value) {
    if (value == nullptr) return FALSE;
    value->QuadPart = 1000000000;
    return TRUE;
}

// Points an import slot at a replacement; false when the slot cannot be made writable.
bool Redirect(IMAGE_THUNK_DATA* slot, QueryFunction replacement) {
    DWORD previous = 0;
    if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &previous))
        return false;
    std::memcpy(&slot->u1.Function, &replacement, sizeof replacement);
    DWORD ignored = 0;
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, previous, &ignored);
    return true;
}

// Leads the module's imports named QueryPerformanceCounter and QueryPerformanceFrequency, from whichever DLL
// they come, to the virtual clock. Imports by ordinal and import tables without names are left alone.
bool PatchTimeImports(HMODULE module) {
    if (module == nullptr) return false;
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return true;
    bool ok = true;
    for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (import->OriginalFirstThunk == 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(byName->Name);
            if (std::strcmp(name, "QueryPerformanceCounter") == 0) {
                ok = Redirect(slots, &VirtualQueryPerformanceCounter) && ok;
            } else if (std::strcmp(name, "QueryPerformanceFrequency") == 0) {
                ok = Redirect(slots, &VirtualQueryPerformanceFrequency) && ok;
            }
        }
    }
    return ok;
}

}  // namespace

namespace KuaHost::VirtualClock {

uint64_t System::RealNanoseconds() {
    static const QueryFunction counter = SystemFunction("QueryPerformanceCounter");
    static const QueryFunction frequency = SystemFunction("QueryPerformanceFrequency");
    LARGE_INTEGER ticks{};
    LARGE_INTEGER perSecond{};
    if (counter == nullptr || frequency == nullptr || !counter(&ticks) || !frequency(&perSecond) ||
        ticks.QuadPart < 0 || perSecond.QuadPart <= 0) {
        return 0;
    }
    const uint64_t t = static_cast<uint64_t>(ticks.QuadPart);
    const uint64_t f = static_cast<uint64_t>(perSecond.QuadPart);
    return t / f * 1000000000ull + t % f * 1000000000ull / f;
}

// Code linked into the executable (a test's, the C++ runtime's steady_clock through winpthreads) reads the
// counter through the executable's imports.
void System::ReachExecutable() {
    static std::once_flag once;
    std::call_once(once, [] { PatchTimeImports(GetModuleHandleW(nullptr)); });
}

bool ReachModule(void* module) {
    return PatchTimeImports(static_cast<HMODULE>(module));
}

}  // namespace KuaHost::VirtualClock
