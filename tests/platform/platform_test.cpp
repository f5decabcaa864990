/*
 * Exercises the platform layer through its public calls: clocks, debug text output, memory
 * regions, process queries and heap block sizes. The sink and the live region count outlast a
 * single call, so the tests that change them put them back before they end. Expectations split on
 * _WIN32 where the performance counter and path separators differ.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/platform/clock.h"
#include "sdk/platform/debug_output.h"
#include "sdk/platform/heap.h"
#include "sdk/platform/process.h"
#include "sdk/platform/virtual_memory.h"

namespace {

TEST(PlatformClock, SteadyClockNeverGoesBack) {
    uint64_t a = Platform::SteadyNanoseconds();
    uint64_t b = Platform::SteadyNanoseconds();
    // Equality is allowed because two quick reads can land on the same tick.
    EXPECT_LE(a, b);
#if defined(_WIN32)
    EXPECT_GT(Platform::PerformanceFrequency(), 0);
    EXPECT_GT(Platform::PerformanceCounter(), 0);
#else
    EXPECT_EQ(Platform::PerformanceFrequency(), 1000000000);
#endif
}

TEST(PlatformClock, LocalTimeFieldsAreInRange) {
    Platform::LocalTime t = Platform::GetLocalTime();
    EXPECT_GE(t.year, 2000);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_LT(t.hour, 24);
    EXPECT_LT(t.minute, 60);
    EXPECT_LT(t.milliseconds, 1000);
}

TEST(PlatformDebugOutput, SilentUntilASinkIsInstalled) {
    Platform::OutputDebugText("nobody hears this");
    std::string captured;
    // The lambda captures nothing, so it can convert to a plain function pointer; the string
    // arrives through context instead.
    auto sink = [](const char* text, void* context) { *static_cast<std::string*>(context) += text; };
    Platform::DebugOutputSink previous = Platform::SetDebugOutputSink(sink, &captured);
    EXPECT_EQ(previous, nullptr);
    Platform::OutputDebugText("one ");
    Platform::OutputDebugText("two");
    // The sink holds a pointer to the local string, so it must be removed before captured goes out
    // of scope.
    Platform::SetDebugOutputSink(nullptr, nullptr);
    Platform::OutputDebugText("three");
    EXPECT_EQ(captured, "one two");
}

TEST(PlatformVirtualMemory, RegionsArePageAlignedWritableAndCounted) {
    uint32_t before = Platform::LiveRegionCount();
    void* region = Platform::ReserveRegion(0x10000);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % 4096, 0u);
    // 0xFFFF is the last byte of the 0x10000 requested, so the write shows the region is usable to
    // its end.
    static_cast<char*>(region)[0xFFFF] = 1;
    EXPECT_EQ(Platform::LiveRegionCount(), before + 1);
    Platform::ReleaseRegion(region, 0x10000);
    EXPECT_EQ(Platform::LiveRegionCount(), before);
}

TEST(PlatformProcess, IdsAndFileName) {
    EXPECT_NE(Platform::CurrentThreadId(), 0u);
    EXPECT_NE(Platform::CurrentProcessId(), 0u);
    EXPECT_NE(Platform::ProcessFileName().find("kua_platform_tests"), std::string::npos);
}

TEST(PlatformProcess, TheFileNameEndsInTheProgramAfterTheLastSeparator) {
    const std::string path = Platform::ProcessFileName();
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (Platform::IsPathSeparator(path[i])) last = i;
    }
    // Stop here on failure: npos + 1 wraps to 0, and the next check would test the whole path.
    ASSERT_NE(last, std::string::npos) << path;
    // rfind with position 0 matches only at the start, so an extension after the name is accepted.
    EXPECT_EQ(path.substr(last + 1).rfind("kua_platform_tests", 0), 0u) << path;
    EXPECT_TRUE(Platform::IsPathSeparator('\\'));
#if defined(_WIN32)
    EXPECT_FALSE(Platform::IsPathSeparator('/'));  // a Windows path separates with '\' only
#else
    EXPECT_TRUE(Platform::IsPathSeparator('/'));
#endif
}

TEST(PlatformHeap, BlockSizeCoversTheRequest) {
    void* block = malloc(10);
    // The allocator may round 10 up, hence no exact match.
    EXPECT_GE(Platform::HeapBlockSize(block), 10u);
    free(block);
    EXPECT_EQ(Platform::HeapBlockSize(nullptr), 0u);
}

}  // namespace
