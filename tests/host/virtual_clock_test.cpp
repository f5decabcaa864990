/*
 * Checks that while a simulated host exists, monotonic time stands still and moves by exactly the
 * amount the host is advanced. The tests read that time through several routes, such as
 * clock_gettime and steady_clock, and compare raw nanoseconds; exact equality between separate
 * calls holds because no time passes between them. The virtual clock is shared state tied to the
 * hosts' lifetimes, so scopes decide when it is active.
 */
#include "host/virtual_clock.h"

#include <gtest/gtest.h>
#include <time.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <cstdint>

#include "host/host.h"
#include "sdk/platform/clock.h"

namespace {

// Widens the seconds before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
// 2000000005.
uint64_t Monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t Steady() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

TEST(VirtualClock, EveryReaderOfTheMonotonicClockSeesTheHostsFrozenTime) {
    KuaHost::Host host;
    const uint64_t start = Monotonic();
    EXPECT_EQ(Platform::SteadyNanoseconds(), start);
    EXPECT_EQ(Steady(), start);
    EXPECT_EQ(KuaHost::VirtualClock::NowNanoseconds(), start);
    // The host counts seconds from its own start, unlike the absolute nanoseconds above.
    EXPECT_EQ(host.Now(), 0.0);

    host.Advance(1.5);
    EXPECT_EQ(Monotonic(), start + 1500000000ull);
    EXPECT_EQ(Platform::SteadyNanoseconds(), start + 1500000000ull);
    EXPECT_EQ(Steady(), start + 1500000000ull);
    EXPECT_EQ(host.Now(), 1.5);

    // Adds to the earlier advance: 1.5 + 0.25 = 1.75 s after start.
    host.AdvanceClock(0.25);
    EXPECT_EQ(Monotonic(), start + 1750000000ull);
}

TEST(VirtualClock, OtherClocksStayReal) {
    KuaHost::Host host;
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    host.Advance(3600);
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    // A leaked virtual hour would show as 3600 here; the bound of 60 leaves room for real time
    // spent running.
    EXPECT_LT(after.tv_sec - before.tv_sec, 60);
}

TEST(VirtualClock, NeverRunsBackwardsWhenTheLastHostGoes) {
    uint64_t virtualEnd = 0;
    {
        KuaHost::Host host;
        host.Advance(86400);  // far ahead of the real clock
        virtualEnd = Monotonic();
    }
    EXPECT_FALSE(KuaHost::VirtualClock::Active());
    // The host is gone, yet the reading must not fall back to the real clock, a day behind.
    const uint64_t afterwards = Monotonic();
    EXPECT_GE(afterwards, virtualEnd);
    // A new host starts from there too.
    KuaHost::Host next;
    EXPECT_GE(Monotonic(), afterwards);
}

TEST(VirtualClock, NestedHostsShareOneClock) {
    KuaHost::Host outer;
    const uint64_t start = Monotonic();
    {
        KuaHost::Host inner;
        inner.Advance(2);
        // Only the inner host was advanced, but the outer one reads the same clock.
        EXPECT_EQ(outer.Now(), 2.0);
    }
    EXPECT_TRUE(KuaHost::VirtualClock::Active());
    EXPECT_EQ(Monotonic(), start + 2000000000ull);
}

#if defined(_WIN32)
// The executable's own imports of the performance counter lead to the virtual clock, in nanoseconds.
TEST(VirtualClock, ThePerformanceCounterCountsVirtualNanoseconds) {
    KuaHost::Host host;
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    host.Advance(2.5);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    // At 1000000000 ticks per second, 2.5 s is 2500000000 ticks.
    EXPECT_EQ(after.QuadPart - before.QuadPart, 2500000000);
    EXPECT_EQ(static_cast<uint64_t>(after.QuadPart), Platform::SteadyNanoseconds());
}

TEST(VirtualClock, AModuleThatIsNoImageIsNotReached) {
    EXPECT_FALSE(KuaHost::VirtualClock::ReachModule(nullptr));
}
#endif

}  // namespace
