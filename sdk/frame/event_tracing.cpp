/*
 * Registers the library's tracing providers from a static object and unregisters them when that
 * object is destroyed. Each provider has a TraceContext whose address goes to the tracing service;
 * the service passes it back to TraceEnableCallback, which records there what the session wants.
 * Load registers first and then reads those records to decide whether to write the thread event.
 * The provider index ties the id table, the event table and the contexts together, so all three
 * must keep the same order.
 */
#include "sdk/frame/event_tracing.h"

#include "sdk/platform/process.h"

namespace Drex {
namespace {

const Platform::Guid kProviderIds[EventTraceProviders::kProviderCount] = {
    {0x2F9EFE86, 0x4AF7, 0x4F37, {0xA4, 0x0F, 0x94, 0xB9, 0x09, 0xA1, 0x57, 0xD6}},
    {0xEA08C559, 0x95A8, 0x4AA2, {0xAF, 0xA6, 0x18, 0x73, 0x8E, 0xEC, 0x6D, 0x37}},
    {0x10F6728C, 0xEF92, 0x4BF1, {0x83, 0x97, 0x49, 0xE6, 0x93, 0xA6, 0xEB, 0x74}},
    {0x46DD7F96, 0x60CB, 0x416B, {0x80, 0x85, 0xDA, 0x5C, 0xD8, 0xF4, 0x91, 0xDD}},
};

const TraceEventSpec kSingleEvent[] = {{1, 0}};
const TraceEventSpec kTwoEvents[] = {{1, 0}, {2, 0}};

struct ProviderEvents {
    const TraceEventSpec* events;
    uint32_t count;
};
// Each count must match its array and stay within kMaxTraceEventsPerProvider, the number of enable
// bits a context has.
const ProviderEvents kProviderEvents[EventTraceProviders::kProviderCount] = {
    {kSingleEvent, 1}, {kSingleEvent, 1}, {kSingleEvent, 1}, {kTwoEvents, 2}};

// Level 0 and keyword 0 act as wildcards. Otherwise the event needs at least one bit of matchAny
// and every bit of matchAll: keyword 1 passes with matchAny 3 and matchAll 0, but fails with
// matchAll 2, because 1 & 2 is 0.
bool EventPasses(const TraceEventSpec& event, uint8_t level, uint64_t matchAny, uint64_t matchAll) {
    const bool levelPasses = level == 0 || event.level <= level;
    const bool keywordPasses =
        event.keyword == 0 || ((event.keyword & matchAny) != 0 && (event.keyword & matchAll) == matchAll);
    return levelPasses && keywordPasses;
}

}  // namespace

// Level and keyword repeat the provider's entry in kSingleEvent, which is what the session filter
// is tested against; change them together.
const Platform::EventDescriptor EventTraceProviders::kMainThreadEvent = {
    103,  // id
    0,    // version
    0,    // channel
    0,    // level
    14,   // opcode
    2,    // task
    1,    // keyword
};
const char EventTraceProviders::kMainThreadText[] = "Main thread";

void KUA_SYSTEM_CALL TraceEnableCallback(const Platform::Guid* /*providerId*/, uint32_t controlCode,
                                         uint8_t level, uint64_t matchAnyKeyword, uint64_t matchAllKeyword,
                                         const void* /*filterData*/, void* context) {
    TraceContext* trace = static_cast<TraceContext*>(context);
    if (trace == nullptr) return;
    // Keeps the loop below inside eventEnabled whatever count the context holds.
    const uint32_t events =
        trace->eventCount < kMaxTraceEventsPerProvider ? trace->eventCount : kMaxTraceEventsPerProvider;
    if (controlCode == Platform::kEventControlDisable) {
        trace->enabled = false;
        trace->level = 0;
        trace->matchAnyKeyword = 0;
        trace->matchAllKeyword = 0;
        for (bool& bit : trace->eventEnabled) bit = false;
    } else if (controlCode == Platform::kEventControlEnable) {
        trace->level = level;
        trace->matchAnyKeyword = matchAnyKeyword;
        trace->matchAllKeyword = matchAllKeyword;
        trace->enabled = true;
        for (uint32_t i = 0; i < events; ++i) {
            // Each enable recomputes the bit, so a narrower session setting also switches events
            // off.
            trace->eventEnabled[i] = trace->events != nullptr &&
                                     EventPasses(trace->events[i], level, matchAnyKeyword, matchAllKeyword);
        }
    }
}

EventTraceProviders::EventTraceProviders() {
    for (uint32_t i = 0; i < kProviderCount; ++i) {
        // Filled in before Load, because the callback can use a context as soon as it is
        // registered.
        contexts_[i].events = kProviderEvents[i].events;
        contexts_[i].eventCount = kProviderEvents[i].count;
    }
}

EventTraceProviders::~EventTraceProviders() {
    Unload();
}

const Platform::Guid& EventTraceProviders::ProviderId(uint32_t provider) {
    // There is no range check: the index must be below kProviderCount.
    return kProviderIds[provider];
}

void EventTraceProviders::Load(const Platform::EventTraceFunctions* functions) {
    if (functions == nullptr) return;
    // Copied, because the caller's table may be a local, as it is in LoadTimeProviders, and Unload
    // needs it later.
    functions_ = *functions;
    for (uint32_t i = 0; i < kProviderCount; ++i) {
        TraceContext& context = contexts_[i];
        if (context.registrationHandle != 0 || functions_.eventRegister == nullptr) continue;
        // The handle is kept only on success: a failed registration has nothing to unregister.
        uint64_t handle = 0;
        if (functions_.eventRegister(&kProviderIds[i], &TraceEnableCallback, &context, &handle) == 0) {
            context.registrationHandle = handle;
        }
    }
    const TraceContext& mainThread = contexts_[kMainThreadProvider];
    // Bit 0 belongs to this provider's only event and is set only by the enable callback.
    if (mainThread.eventEnabled[0] && mainThread.registrationHandle != 0 &&
        functions_.eventWrite != nullptr) {
        const uint32_t threadId = Platform::CurrentThreadId();
        // The data is passed by address, so both items must stay alive until the write returns.
        // The text's size includes its terminator: 12 bytes for "Main thread".
        const Platform::EventDataDescriptor data[2] = {
            {reinterpret_cast<uintptr_t>(&threadId), sizeof(threadId), 0},
            {reinterpret_cast<uintptr_t>(kMainThreadText), sizeof(kMainThreadText), 0},
        };
        functions_.eventWrite(mainThread.registrationHandle, &kMainThreadEvent, 2, data);
    }
}

void EventTraceProviders::Unload() {
    // The test comes before the decrement, so the unsigned index runs 3, 2, 1, 0 and stops without
    // wrapping into the loop body.
    for (uint32_t i = kProviderCount; i-- > 0;) {
        TraceContext& context = contexts_[i];
        if (context.registrationHandle == 0 || functions_.eventUnregister == nullptr) continue;
        functions_.eventUnregister(context.registrationHandle);
        // Makes a second Unload do nothing and lets a later Load register the provider again.
        context.registrationHandle = 0;
    }
}

namespace {

// Registered by the library's static initialisation, unregistered when it unloads.
struct LoadTimeProviders {
    EventTraceProviders providers;
    LoadTimeProviders() {
        Platform::EventTraceFunctions functions{nullptr, nullptr, nullptr};
        // A failed lookup passes null, so Load returns at once; all handles stay 0 and the
        // destructor has nothing to unregister.
        providers.Load(Platform::LookupEventTraceFunctions(&functions) ? &functions : nullptr);
    }
};
LoadTimeProviders g_loadTimeProviders;

}  // namespace

}  // namespace Drex
