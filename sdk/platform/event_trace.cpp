#include "sdk/platform/event_trace.h"

namespace Platform {

bool LookupEventTraceFunctions(EventTraceFunctions* functions) {
    functions->eventRegister = nullptr;
    functions->eventWrite = nullptr;
    functions->eventUnregister = nullptr;
    return false;  // no event-tracing service on this platform
}

}  // namespace Platform
