/*
 * Loads, searches and closes a plugin library through the Windows loader. Open hands out a module
 * only after VirtualClock::ReachModule has accepted it; the caller passes that same handle to Find
 * and at last to Close.
 */
#include <windows.h>

#include <cstring>
#include <string>

#include "host/library.h"
#include "host/virtual_clock.h"

namespace KuaHost::Library {

void* Open(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        const DWORD code = GetLastError();
        char text[512] = {};
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                       code, 0, text, sizeof text, nullptr);
        // The count is 0 when the system has no text for the code, which leaves only the number.
        // System texts end in a line break, cut off here to keep the message on one line.
        std::string message(text, n);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        *error = "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
        return nullptr;
    }
    // Before the entry runs, so that the library's first time reads are already virtual. (Its static
    // initialisers ran inside LoadLibrary; none of them reads the clock.)
    if (!VirtualClock::ReachModule(module)) {
        *error = "its imports of the performance counter cannot be led to the virtual clock";
        // The caller gets null and so has no handle to close; the module must be released here.
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

void* Find(void* library, const std::string& name) {
    FARPROC function = GetProcAddress(static_cast<HMODULE>(library), name.c_str());
    void* address = nullptr;
    static_assert(sizeof address == sizeof function);
    // Copies the bits because a function pointer has no portable cast to void*; a missing export
    // stays null.
    std::memcpy(&address, &function, sizeof address);
    return address;
}

void Close(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace KuaHost::Library
