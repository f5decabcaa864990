// A host that loads a plugin library, uses it and unloads it again, many times over, each time with a fresh
// host: whatever the library took from the process must go with it, so that the process's memory stays
// flat however often it is loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/host/plugin_libraries.h"
#include "tests/host/process_memory.h"
#include "tests/host/test_plugin/test_plugin.h"

namespace {

using KuaHost::Host;
using KuaHost::ResourceEventType;
using KuaHost::Value;
using KuaTest::ProcessMemory;
using testing::IsEmpty;

// A list of queues as the game-queues plugin sends it, large enough that the library's trees of it take
// pages of their own beyond the small trees' inline storage.
Value QueueList(int count) {
    std::vector<Value> queues;
    for (int i = 0; i < count; ++i) {
        queues.push_back(Value::Structure({{"id", Value::Signed(1000 + i)},
                                           {"isTeamBuilderManaged", Value::Bool(i % 3 == 0)},
                                           {"name", Value::String("queue number " + std::to_string(i))}}));
    }
    return Value::Collection(std::move(queues));
}

// One life of the library in a host of its own: loaded, started, handed large values, shut down, unloaded.
void Cycle(const KuaTest::PluginLibrary& library) {
    Host host;
    ASSERT_TRUE(host.Load(library.path, library.entry)) << host.LastError();
    ASSERT_TRUE(host.Init());
    const Value queues = QueueList(2000);
    if (std::string(library.entry) == "load_kua_test_plugin") {
        host.Deliver(KuaTest::kCommandEvent,
                     Value::Structure({{"command", Value::String("none")}, {"payload", queues}}));
    } else {
        host.DeliverResource("/kua-game-queues/v1/queues", ResourceEventType::Update, queues);
        host.Call("GET", "/kua-matchmaking/v1/search");
    }
    host.Advance(1.0);
    host.Unload();
    EXPECT_THAT(host.Failures(), IsEmpty());
}

class PluginUnloadTest : public testing::TestWithParam<KuaTest::PluginLibrary> {};

// What one load of a library may leave behind that is not the library's own to give back. On Windows the
// library carries static copies of the thread library (winpthreads) and of the emulated thread-local
// storage, which keep per load a TLS index, the records behind the mutexes, locks and condition variables
// they were asked for, and the loading thread's data: 0.8 KB of heap and 1.6 KB of private memory per
// cycle under Wine. On Linux nothing.
#if defined(_WIN32)
constexpr uint64_t kRuntimeHeapPerCycle = 2 * 1024;
constexpr uint64_t kRuntimePrivatePerCycle = 4 * 1024;
#else
constexpr uint64_t kRuntimeHeapPerCycle = 0;
constexpr uint64_t kRuntimePrivatePerCycle = 0;
#endif

// One page region of the library's value storage, the unit of what a lost region would cost per cycle.
constexpr uint64_t kRegionBytes = 64 * 1024;

// Warm-up cycles let the process settle first (the loader's own tables, the heap's first growth); after
// them each further cycle must leave nothing behind. A library that keeps a page region, its tree storage
// or the C++ runtime's exception pool per load grows the process by kilobytes to tens of kilobytes per
// cycle.
//
// The exact figures (bytes in use on the heap, private memory outside the heap's own) are judged strictly:
// the last cycle ends where the first did, but for what the runtime keeps on Windows. The private total
// moves with the heap's top by hundreds of kilobytes from one cycle to the next without growing, so it is
// judged by its trend: the lowest figure of the last quarter of the cycles must not lie above the highest
// of the first quarter by more than one region. A spread of figures that does not grow never fails that;
// growth of a region per cycle, twenty regions between the two quarters, is far beyond it (smaller growth
// is the exact figures' to find).
TEST_P(PluginUnloadTest, LoadingAndUnloadingLeavesTheProcessMemoryFlat) {
    const bool measurable = KuaTest::ProcessMemoryIsMeasurable();
    const int warmUp = measurable ? 8 : 1;
    const int cycles = measurable ? 40 : 2;
    // Every figure is read at the same point of the same loop, after a cycle: the heap keeps a few freed
    // blocks per thread for reuse and counts them as in use, and which ones it keeps depends on what ran
    // last. The readings' room is made first, so that the figures are of the cycles alone.
    std::vector<ProcessMemory> readings;
    readings.reserve(static_cast<size_t>(warmUp + cycles));
    for (int i = 0; i < warmUp + cycles; ++i) {
        ASSERT_NO_FATAL_FAILURE(Cycle(GetParam()));
        readings.push_back(KuaTest::ReadProcessMemory());
    }
    const ProcessMemory& before = readings[static_cast<size_t>(warmUp) - 1];
    const ProcessMemory& after = readings.back();

    const auto perCycle = [cycles](uint64_t from, uint64_t to) {
        return (static_cast<double>(to) - static_cast<double>(from)) / cycles / 1024.0;
    };
    // The private total of the first and of the last quarter of the measured cycles.
    const size_t quarter = std::max<size_t>(1, static_cast<size_t>(cycles) / 4);
    uint64_t firstHighest = 0;
    uint64_t lastLowest = UINT64_MAX;
    for (size_t i = 0; i < quarter; ++i) {
        firstHighest = std::max(firstHighest, readings[static_cast<size_t>(warmUp) + i].privateBytes);
        lastLowest = std::min(lastLowest, readings[readings.size() - 1 - i].privateBytes);
    }
    std::printf(
        "%s, %d cycles: per cycle %+.1f KB heap in use, %+.1f KB private outside the heap, "
        "%+.1f KB private, %+.1f KB resident; private over the first and last %zu cycles %.1f KB "
        "highest, %.1f KB lowest\n",
        GetParam().name, cycles, perCycle(before.heapBytes, after.heapBytes),
        perCycle(before.PrivateOutsideHeap(), after.PrivateOutsideHeap()),
        perCycle(before.privateBytes, after.privateBytes),
        perCycle(before.residentBytes, after.residentBytes), quarter, firstHighest / 1024.0,
        lastLowest / 1024.0);
    if (!measurable) GTEST_SKIP() << "the process's memory figures are not the program's here";
    EXPECT_LE(after.heapBytes, before.heapBytes + cycles * kRuntimeHeapPerCycle);
    EXPECT_LE(after.PrivateOutsideHeap(), before.PrivateOutsideHeap() + cycles * kRuntimePrivatePerCycle);
    EXPECT_LE(lastLowest, firstHighest + kRegionBytes + cycles * kRuntimePrivatePerCycle);
}

INSTANTIATE_TEST_SUITE_P(Libraries, PluginUnloadTest, testing::ValuesIn(KuaTest::PluginLibraries()),
                         KuaTest::PluginLibraryName);

}  // namespace
