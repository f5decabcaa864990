#pragma once
// The system's event-tracing service: providers register under a fixed identifier, trace sessions
// enable them through a callback, and providers write events with a descriptor and data items.
//
// The service is looked up at run time, function by function, so that the library runs unchanged
// where it is missing. On Windows it is Event Tracing for Windows in "Advapi32.dll"; Linux has no such
// service: the lookup finds nothing.
#include <cstdint>

// The calling convention of the service's functions and of the callback it calls (the system's own on
// 32-bit Windows, where it differs from the default).
#if defined(_WIN32) && defined(__i386__)
#define KUA_SYSTEM_CALL __attribute__((stdcall))
#else
#define KUA_SYSTEM_CALL
#endif

namespace Platform {

// A provider identifier (128 bits, in the usual 8-4-4-4-12 grouping).
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

// What identifies an event to the sessions that filter it.
struct EventDescriptor {
    uint16_t id;
    uint8_t version;
    uint8_t channel;
    uint8_t level;
    uint8_t opcode;
    uint16_t task;
    uint64_t keyword;
};

// One data item of an event: the item's address (widened to 64 bits) and its size in bytes.
struct EventDataDescriptor {
    uint64_t pointer;
    uint32_t size;
    uint32_t reserved;
};

// Control codes given to the enable callback.
constexpr uint32_t kEventControlDisable = 0;
constexpr uint32_t kEventControlEnable = 1;
constexpr uint32_t kEventControlCaptureState = 2;

// Called by the service whenever a session changes what it wants of a provider, on any thread,
// possibly already during the provider's registration. filterData is not used by this library.
using EventEnableCallback = void(KUA_SYSTEM_CALL*)(const Guid* providerId, uint32_t controlCode,
                                                   uint8_t level, uint64_t matchAnyKeyword,
                                                   uint64_t matchAllKeyword, const void* filterData,
                                                   void* context);

// Each returns 0 on success or a system error code.
using EventRegisterFunction = uint32_t(KUA_SYSTEM_CALL*)(const Guid* providerId, EventEnableCallback callback,
                                                         void* context, uint64_t* registrationHandle);
using EventWriteFunction = uint32_t(KUA_SYSTEM_CALL*)(uint64_t registrationHandle,
                                                      const EventDescriptor* descriptor, uint32_t dataCount,
                                                      const EventDataDescriptor* data);
using EventUnregisterFunction = uint32_t(KUA_SYSTEM_CALL*)(uint64_t registrationHandle);

// The service's functions; an entry is null when the function was not found.
struct EventTraceFunctions {
    EventRegisterFunction eventRegister;
    EventWriteFunction eventWrite;
    EventUnregisterFunction eventUnregister;
};

// Looks the service up. Returns false, with every entry null, when the service's library is not
// there; otherwise true, with the functions that were found. On Linux: false.
bool LookupEventTraceFunctions(EventTraceFunctions* functions);

}  // namespace Platform
