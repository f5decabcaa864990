/*
 * Checks the event trace providers and their enable callback against an in-process tracing service
 * whose functions record what they are called with. Load takes a table of function pointers and
 * registers four providers, and the service may call the enable callback before a registration
 * returns; the tests then compare the provider contexts with the recorded calls. The static
 * functions reach their recorder through one shared pointer, so the service must be built before
 * Load and must outlive the providers, whose destructor still unregisters. The enable callback
 * tests at the end need no service and call it directly on a context they fill in.
 */
#include "sdk/frame/event_tracing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/platform/process.h"

namespace {

using Drex::EventTraceProviders;
using Drex::TraceContext;
using Drex::TraceEventSpec;

// A tracing service of its own: sessions that want some providers, and a log of every call. A session
// that wants a provider enables it from inside the registration, as the system does.
struct FakeTraceService {
    // What one listener asks for. Register hands level and both masks unchanged to the callback of
    // the matching provider.
    struct Session {
        Platform::Guid provider;
        uint8_t level;
        uint64_t matchAny;
        uint64_t matchAll;
    };
    // Recorded before the status is looked at, so refused attempts are counted as well.
    struct Registration {
        Platform::Guid provider;
        void* context;
        bool callbackGiven;
    };
    // A copy of one write, because the descriptor and the data behind its pointers need to be
    // valid only during the call.
    struct Write {
        uint64_t handle;
        Platform::EventDescriptor descriptor;
        std::vector<std::string> items;  // the bytes of each data item
    };

    std::vector<Session> sessions;
    // A value other than 0 makes Register return it, with no handle stored and no callback made.
    uint32_t registerStatus = 0;
    std::vector<Registration> registrations;
    std::vector<Write> writes;
    std::vector<uint64_t> unregistrations;
    // Starts above 0 because a handle of 0 stands for "not registered" in the contexts.
    uint64_t nextHandle = 0x100;

    // The service functions are plain function pointers without an object argument, so this
    // pointer tells them where to record. It names the latest instance built, so tests keep one
    // alive at a time.
    static FakeTraceService* current;

    static uint32_t KUA_SYSTEM_CALL Register(const Platform::Guid* provider,
                                             Platform::EventEnableCallback callback, void* context,
                                             uint64_t* handle) {
        FakeTraceService& self = *current;
        self.registrations.push_back({*provider, context, callback != nullptr});
        if (self.registerStatus != 0) return self.registerStatus;
        *handle = self.nextHandle++;
        // The caller's handle is already stored when the callbacks run, although Register itself
        // has not returned yet. Two sessions on the same provider would cause two callbacks.
        for (const Session& s : self.sessions) {
            if (s.provider == *provider) {
                callback(provider, Platform::kEventControlEnable, s.level, s.matchAny, s.matchAll, nullptr,
                         context);
            }
        }
        return 0;
    }
    static uint32_t KUA_SYSTEM_CALL WriteEvent(uint64_t handle, const Platform::EventDescriptor* descriptor,
                                               uint32_t count, const Platform::EventDataDescriptor* data) {
        Write write{handle, *descriptor, {}};
        for (uint32_t i = 0; i < count; ++i) {
            // The data descriptor holds the address as an integer, so it has to pass through
            // uintptr_t to become a pointer again.
            const char* bytes = reinterpret_cast<const char*>(static_cast<uintptr_t>(data[i].pointer));
            // Built from address and length, so zero bytes inside an item or at its end are kept.
            write.items.emplace_back(bytes, data[i].size);
        }
        current->writes.push_back(write);
        return 0;
    }
    static uint32_t KUA_SYSTEM_CALL Unregister(uint64_t handle) {
        current->unregistrations.push_back(handle);
        return 0;
    }

    FakeTraceService() { current = this; }
    // After this a late call from a provider would go through a null pointer, which is why the
    // providers are declared after the service and so destroyed first.
    ~FakeTraceService() { current = nullptr; }

    Platform::EventTraceFunctions All() const { return {&Register, &WriteEvent, &Unregister}; }
};
FakeTraceService* FakeTraceService::current = nullptr;

const Platform::Guid& Provider(uint32_t index) {
    return EventTraceProviders::ProviderId(index);
}

#if defined(_WIN32)
// The table starts out null, so non-null entries can come only from the lookup.
TEST(EventTracingPlatform, TheServiceIsFoundInTheSystemLibrary) {
    Platform::EventTraceFunctions functions{nullptr, nullptr, nullptr};
    ASSERT_TRUE(Platform::LookupEventTraceFunctions(&functions));
    EXPECT_NE(functions.eventRegister, nullptr);
    EXPECT_NE(functions.eventWrite, nullptr);
    EXPECT_NE(functions.eventUnregister, nullptr);
}

// Uses the real service, whose handle values are not predictable, so the test asks only whether
// each handle is zero.
TEST(EventTracingPlatform, ProvidersRegisterWithTheSystemAndUnregister) {
    Platform::EventTraceFunctions functions{nullptr, nullptr, nullptr};
    ASSERT_TRUE(Platform::LookupEventTraceFunctions(&functions));
    {
        Drex::EventTraceProviders providers;
        providers.Load(&functions);
        for (uint32_t i = 0; i < Drex::EventTraceProviders::kProviderCount; ++i) {
            EXPECT_NE(providers.Context(i).registrationHandle, 0u) << i;
        }
        providers.Unload();
        for (uint32_t i = 0; i < Drex::EventTraceProviders::kProviderCount; ++i) {
            EXPECT_EQ(providers.Context(i).registrationHandle, 0u) << i;
        }
    }
}
#else
// The table starts with usable pointers on purpose: the lookup has to clear them as well as return
// false, or a caller that ignores the result would go on calling them.
TEST(EventTracingPlatform, ThisPlatformHasNoTracingService) {
    Platform::EventTraceFunctions functions{&FakeTraceService::Register, &FakeTraceService::WriteEvent,
                                            &FakeTraceService::Unregister};
    EXPECT_FALSE(Platform::LookupEventTraceFunctions(&functions));
    EXPECT_EQ(functions.eventRegister, nullptr);
    EXPECT_EQ(functions.eventWrite, nullptr);
    EXPECT_EQ(functions.eventUnregister, nullptr);
}
#endif

// Sessions choose a provider by this identifier, so a changed byte would cut off sessions set up
// for the old one. The order counts too, since the tests address providers by index.
TEST(EventTracing, ProvidersHaveTheirFixedIdentifiers) {
    const Platform::Guid expected[] = {
        {0x2F9EFE86, 0x4AF7, 0x4F37, {0xA4, 0x0F, 0x94, 0xB9, 0x09, 0xA1, 0x57, 0xD6}},
        {0xEA08C559, 0x95A8, 0x4AA2, {0xAF, 0xA6, 0x18, 0x73, 0x8E, 0xEC, 0x6D, 0x37}},
        {0x10F6728C, 0xEF92, 0x4BF1, {0x83, 0x97, 0x49, 0xE6, 0x93, 0xA6, 0xEB, 0x74}},
        {0x46DD7F96, 0x60CB, 0x416B, {0x80, 0x85, 0xDA, 0x5C, 0xD8, 0xF4, 0x91, 0xDD}},
    };
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(Provider(i) == expected[i]) << i;
}

TEST(EventTracing, RegistersInOrderAndUnregistersInReverse) {
    FakeTraceService service;
    Platform::EventTraceFunctions functions = service.All();
    {
        EventTraceProviders providers;
        providers.Load(&functions);
        ASSERT_EQ(service.registrations.size(), 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(service.registrations[i].provider == Provider(i)) << i;
            EXPECT_TRUE(service.registrations[i].callbackGiven);
            // The service gives this pointer back on later callbacks, so a context must stay at
            // the same address while its provider is registered.
            EXPECT_EQ(service.registrations[i].context, &providers.Context(i));
            // Handles are given out in call order from 0x100, so the provider at index 2 has to
            // hold 0x102.
            EXPECT_EQ(providers.Context(i).registrationHandle, 0x100u + i);
        }
        EXPECT_TRUE(service.writes.empty()) << "no session listens";

        providers.Load(&functions);  // already registered: nothing again
        EXPECT_EQ(service.registrations.size(), 4u);

        providers.Unload();
        EXPECT_EQ(service.unregistrations, (std::vector<uint64_t>{0x103, 0x102, 0x101, 0x100}));
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(providers.Context(i).registrationHandle, 0u);
        // A repeated Unload must add no calls; the count after the block is still 4.
        providers.Unload();
    }  // destroying unloads, and there is nothing left to unload
    EXPECT_EQ(service.unregistrations.size(), 4u);
}

// There is no explicit Unload here, so the four recorded calls must come from the destructor. The
// service sits outside the block to be there when it runs.
TEST(EventTracing, DestroyingTheProvidersUnregistersThem) {
    FakeTraceService service;
    Platform::EventTraceFunctions functions = service.All();
    {
        EventTraceProviders providers;
        providers.Load(&functions);
    }
    EXPECT_EQ(service.unregistrations, (std::vector<uint64_t>{0x103, 0x102, 0x101, 0x100}));
}

TEST(EventTracing, MainThreadEventWhenASessionEnabledItAtLoad) {
    FakeTraceService service;
    // Level 0 with any-mask 1 and all-mask 0: the event's keyword 1 shares a bit with the
    // any-mask, and an empty all-mask demands nothing.
    service.sessions.push_back({Provider(1), 0, 1, 0});
    Platform::EventTraceFunctions functions = service.All();
    EventTraceProviders providers;
    providers.Load(&functions);

    // Nothing but Load has run, so the event must be written by Load itself, once the session has
    // enabled it.
    ASSERT_EQ(service.writes.size(), 1u);
    const FakeTraceService::Write& write = service.writes[0];
    EXPECT_EQ(write.handle, providers.Context(1).registrationHandle);
    EXPECT_EQ(write.descriptor.id, 103);
    EXPECT_EQ(write.descriptor.version, 0);
    EXPECT_EQ(write.descriptor.channel, 0);
    EXPECT_EQ(write.descriptor.level, 0);
    EXPECT_EQ(write.descriptor.opcode, 14);
    EXPECT_EQ(write.descriptor.task, 2);
    EXPECT_EQ(write.descriptor.keyword, 1u);
    ASSERT_EQ(write.items.size(), 2u);
    // The size is asserted first because the copy below reads exactly four bytes.
    ASSERT_EQ(write.items[0].size(), 4u);
    uint32_t threadId = 0;
    std::memcpy(&threadId, write.items[0].data(), 4);
    EXPECT_EQ(threadId, Platform::CurrentThreadId());
    // The text has 11 characters; the explicit length of 12 takes in the literal's terminator,
    // which a plain std::string conversion would drop.
    EXPECT_EQ(write.items[1], std::string("Main thread", 12));  // with its NUL
}

TEST(EventTracing, NoMainThreadEventForOtherSessions) {
    struct Case {
        const char* name;
        FakeTraceService::Session session;
    };
    // Why each case stays silent: 1 & 2 is 0, so the any-mask misses; 1 & 3 is 1 and not 3, so the
    // all-mask is not met; the last two enable a provider other than the one that owns the event.
    const Case cases[] = {
        {"second provider with keyword 2 only", {Provider(1), 0, 2, 0}},
        {"second provider, all-keywords mask beyond the event's", {Provider(1), 0, 1, 3}},
        {"another provider with keyword 1", {Provider(0), 0, 1, 0}},
        {"the fourth provider, both keywords", {Provider(3), 5, 3, 0}},
    };
    for (const Case& c : cases) {
        FakeTraceService service;
        service.sessions.push_back(c.session);
        Platform::EventTraceFunctions functions = service.All();
        EventTraceProviders providers;
        providers.Load(&functions);
        EXPECT_TRUE(service.writes.empty()) << c.name;
        // Checks the event bit as well as the missing write, so the silence is known to come from
        // the enable rule.
        EXPECT_FALSE(providers.Context(1).eventEnabled[0]) << c.name;
    }
    // The session that asked for keyword 2 still enabled the provider.
    FakeTraceService service;
    // Level 4 and mask 2 differ from the defaults, so finding them in the context proves that the
    // callback stored them.
    service.sessions.push_back({Provider(1), 4, 2, 0});
    Platform::EventTraceFunctions functions = service.All();
    EventTraceProviders providers;
    providers.Load(&functions);
    const TraceContext& context = providers.Context(1);
    EXPECT_TRUE(context.enabled);
    EXPECT_EQ(context.level, 4);
    EXPECT_EQ(context.matchAnyKeyword, 2u);
}

// Each entry of the function table may be missing on its own, and Load and Unload must skip the
// calls they have no pointer for.
TEST(EventTracing, EachCallOnlyWhenItsFunctionWasFound) {
    {
        // No service at all.
        EventTraceProviders providers;
        providers.Load(nullptr);
        providers.Unload();
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(providers.Context(i).registrationHandle, 0u);
    }
    {
        // The service's library without the functions.
        EventTraceProviders providers;
        Platform::EventTraceFunctions none{nullptr, nullptr, nullptr};
        providers.Load(&none);
        providers.Unload();
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(providers.Context(i).registrationHandle, 0u);
    }
    {
        // Registration alone: a listening session gets no event, and nothing is unregistered.
        FakeTraceService service;
        service.sessions.push_back({Provider(1), 0, 1, 0});
        Platform::EventTraceFunctions registerOnly{&FakeTraceService::Register, nullptr, nullptr};
        EventTraceProviders providers;
        providers.Load(&registerOnly);
        EXPECT_EQ(service.registrations.size(), 4u);
        // The bit follows the session's request even though there is no function to write with, so
        // a set bit alone does not mean that a write is possible.
        EXPECT_TRUE(providers.Context(1).eventEnabled[0]);
        // The handles are non-zero here, so Unload has to check the function pointer too and not
        // just the handle.
        providers.Unload();
        EXPECT_TRUE(service.writes.empty());
        EXPECT_TRUE(service.unregistrations.empty());
    }
    {
        // Without registration nothing is enabled, written or unregistered.
        FakeTraceService service;
        service.sessions.push_back({Provider(1), 0, 1, 0});
        // Without registration no callback can arrive, so the write and unregister functions stay
        // unused although both are present.
        Platform::EventTraceFunctions noRegister{nullptr, &FakeTraceService::WriteEvent,
                                                 &FakeTraceService::Unregister};
        EventTraceProviders providers;
        providers.Load(&noRegister);
        providers.Unload();
        EXPECT_TRUE(service.writes.empty());
        EXPECT_TRUE(service.unregistrations.empty());
    }
}

TEST(EventTracing, FailedRegistrationKeepsNoHandle) {
    FakeTraceService service;
    service.registerStatus = 87;  // refused
    Platform::EventTraceFunctions functions = service.All();
    EventTraceProviders providers;
    providers.Load(&functions);
    // One refusal does not stop the loading: all four providers are still tried.
    EXPECT_EQ(service.registrations.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(providers.Context(i).registrationHandle, 0u);
    // With the handles left at 0 there is nothing to give back, so a refused registration must not
    // lead to an unregister call.
    providers.Unload();
    EXPECT_TRUE(service.unregistrations.empty());
}

// The enable rule, on a context with events of its own.
TEST(EventTracingEnableCallback, EventBitsFollowLevelAndKeywords) {
    // Each entry is a keyword followed by a level: the first event has keyword 1 at level 0, the
    // second keyword 2 at level 4.
    const TraceEventSpec events[] = {{1, 0}, {2, 4}};
    struct Case {
        const char* name;
        uint8_t level;
        uint64_t matchAny;
        uint64_t matchAll;
        bool first;
        bool second;
    };
    // An event is on when the session level is 0 or at least the event's level, its keyword shares
    // a bit with the any-mask, and it contains every bit of the all-mask. At level 3 with masks 3
    // and 0, the second event shares bit 2 but its level 4 is above 3, so it stays off. With
    // all-mask 1 the second event fails because 2 & 1 is 0.
    const Case cases[] = {
        {"keyword 1", 0, 1, 0, true, false},
        {"both keywords, any level", 0, 3, 0, true, true},
        {"both keywords, level 4", 4, 3, 0, true, true},
        {"both keywords, level 3 is below the second event's", 3, 3, 0, true, false},
        {"all-keywords 1", 0, 3, 1, true, false},
        {"all-keywords 3 fits neither", 0, 3, 3, false, false},
        {"no keyword asked", 0, 0, 0, false, false},
        {"unrelated keyword", 0, 0x8000000000000000ull, 0, false, false},
    };
    for (const Case& c : cases) {
        TraceContext context;
        context.events = events;
        context.eventCount = 2;
        Drex::TraceEnableCallback(nullptr, Platform::kEventControlEnable, c.level, c.matchAny, c.matchAll,
                                  nullptr, &context);
        // The context counts as enabled even when no event passes, as in the cases without a
        // matching keyword.
        EXPECT_TRUE(context.enabled) << c.name;
        EXPECT_EQ(context.level, c.level) << c.name;
        EXPECT_EQ(context.matchAnyKeyword, c.matchAny) << c.name;
        EXPECT_EQ(context.matchAllKeyword, c.matchAll) << c.name;
        EXPECT_EQ(context.eventEnabled[0], c.first) << c.name;
        EXPECT_EQ(context.eventEnabled[1], c.second) << c.name;
    }
}

// An event with keyword 0 can share no bit with any mask, since 0 & 0 is 0, so the rule has to let
// it through separately.
TEST(EventTracingEnableCallback, KeywordZeroEventsPassAnyKeywords) {
    const TraceEventSpec events[] = {{0, 0}};
    TraceContext context;
    context.events = events;
    context.eventCount = 1;
    Drex::TraceEnableCallback(nullptr, Platform::kEventControlEnable, 0, 0, 0, nullptr, &context);
    EXPECT_TRUE(context.eventEnabled[0]);
}

TEST(EventTracingEnableCallback, DisableClearsAndOtherCodesLeaveAlone) {
    const TraceEventSpec events[] = {{1, 0}, {2, 0}};
    TraceContext context;
    context.events = events;
    context.eventCount = 2;
    // Mask 3 covers keywords 1 and 2, so both bits are on before the other codes are tried.
    Drex::TraceEnableCallback(nullptr, Platform::kEventControlEnable, 5, 3, 0, nullptr, &context);
    ASSERT_TRUE(context.eventEnabled[0] && context.eventEnabled[1]);

    // The arguments are all 0, so a callback that stored them for these codes would be caught by
    // level 5 and mask 3 disappearing.
    for (uint32_t code : {Platform::kEventControlCaptureState, 7u}) {
        Drex::TraceEnableCallback(nullptr, code, 0, 0, 0, nullptr, &context);
        EXPECT_TRUE(context.enabled) << code;
        EXPECT_EQ(context.level, 5) << code;
        EXPECT_EQ(context.matchAnyKeyword, 3u) << code;
        EXPECT_TRUE(context.eventEnabled[0] && context.eventEnabled[1]) << code;
    }

    // Set by hand, since no registration took place, to show that disabling leaves it in place.
    context.registrationHandle = 0x55;
    // Level and masks are passed as 9 to show that disabling stores zeros and not the arguments it
    // receives.
    Drex::TraceEnableCallback(nullptr, Platform::kEventControlDisable, 9, 9, 9, nullptr, &context);
    EXPECT_FALSE(context.enabled);
    EXPECT_EQ(context.level, 0);
    EXPECT_EQ(context.matchAnyKeyword, 0u);
    EXPECT_EQ(context.matchAllKeyword, 0u);
    EXPECT_FALSE(context.eventEnabled[0]);
    EXPECT_FALSE(context.eventEnabled[1]);
    EXPECT_EQ(context.registrationHandle, 0x55u) << "the registration is the loader's, not the session's";
}

}  // namespace
