/*
 * Finds the event-tracing functions at run time, so a missing one is no obstacle to loading.
 */
#include "sdk/platform/event_trace.h"
#include "sdk/platform/system_library.h"

namespace Platform {

bool LookupEventTraceFunctions(EventTraceFunctions* functions) {
    // Cleared first so that a failed load leaves nulls. Each lookup stands alone, so entries need
    // testing even after true.
    functions->eventRegister = nullptr;
    functions->eventWrite = nullptr;
    functions->eventUnregister = nullptr;
    // Not freed: the functions found are called until the library unloads.
    HMODULE advapi = LoadLibraryW(L"Advapi32.dll");
    if (advapi == nullptr) return false;
    functions->eventRegister = LookUpFunction<EventRegisterFunction>(advapi, "EventRegister");
    functions->eventWrite = LookUpFunction<EventWriteFunction>(advapi, "EventWrite");
    functions->eventUnregister = LookUpFunction<EventUnregisterFunction>(advapi, "EventUnregister");
    return true;
}

}  // namespace Platform
