#pragma once
// The library's event-tracing providers.
//
// Four providers are registered while the library loads and unregistered, in the reverse order,
// when it unloads. The one event ever written is "Main thread", with the id of the loading thread,
// and only when a trace session had enabled it by the time the providers were registered. Every
// call into the tracing service is made only when its function was found.
#include <cstdint>

#include "sdk/platform/event_trace.h"

namespace Drex {

// An event a provider may write: what sessions filter it by.
struct TraceEventSpec {
    uint64_t keyword;
    uint8_t level;
};

constexpr uint32_t kMaxTraceEventsPerProvider = 2;

// What the sessions want of one provider, kept up to date by the enable callback.
struct TraceContext {
    uint64_t registrationHandle = 0;  // 0 while not registered
    bool enabled = false;
    uint8_t level = 0;
    uint64_t matchAnyKeyword = 0;
    uint64_t matchAllKeyword = 0;
    uint32_t eventCount = 0;
    const TraceEventSpec* events = nullptr;
    bool eventEnabled[kMaxTraceEventsPerProvider] = {};
};

// The enable callback handed to the service with a provider's TraceContext. Disable clears the
// context; enable stores the session's level and keywords and sets the bit of each event that
// passes them; any other code leaves the context alone.
void KUA_SYSTEM_CALL TraceEnableCallback(const Platform::Guid* providerId, uint32_t controlCode,
                                         uint8_t level, uint64_t matchAnyKeyword, uint64_t matchAllKeyword,
                                         const void* filterData, void* context);

// The four providers and their contexts. The contexts are handed to the service by address, so the
// object stays where it is; destroying it unloads it.
class EventTraceProviders {
public:
    static constexpr uint32_t kProviderCount = 4;
    // The provider that writes "Main thread" (the second).
    static constexpr uint32_t kMainThreadProvider = 1;
    static const Platform::EventDescriptor kMainThreadEvent;
    static const char kMainThreadText[];

    EventTraceProviders();
    ~EventTraceProviders();
    EventTraceProviders(const EventTraceProviders&) = delete;
    EventTraceProviders& operator=(const EventTraceProviders&) = delete;

    // Registers the providers in order (those not registered yet) and writes "Main thread" when a
    // session enabled it meanwhile. functions null: the service is not there, nothing happens.
    void Load(const Platform::EventTraceFunctions* functions);
    // Unregisters the providers from the last to the first.
    void Unload();

    const TraceContext& Context(uint32_t provider) const { return contexts_[provider]; }
    static const Platform::Guid& ProviderId(uint32_t provider);

private:
    Platform::EventTraceFunctions functions_{nullptr, nullptr, nullptr};
    TraceContext contexts_[kProviderCount];
};

}  // namespace Drex
