// A host that loads a plugin library, uses it and unloads it again, many times over, each time with a fresh
// host: whatever the library took from the process must go with it, so that the process's memory stays
// flat however often it is loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Warm-up cycles let the process settle first (the loader's own tables, the heap's top); after them each
// further cycle must leave nothing behind. A library that keeps a page region, its tree storage or the C++
// runtime's exception pool per load grows the process by kilobytes to tens of kilobytes per cycle, well
// beyond the slack.
TEST_P(PluginUnloadTest, LoadingAndUnloadingLeavesTheProcessMemoryFlat) {
    const bool measurable = KuaTest::ProcessMemoryIsMeasurable();
    const int warmUp = measurable ? 3 : 1;
    const int cycles = measurable ? 40 : 2;
    for (int i = 0; i < warmUp; ++i) ASSERT_NO_FATAL_FAILURE(Cycle(GetParam()));
    const ProcessMemory before = KuaTest::ReadProcessMemory();
    for (int i = 0; i < cycles; ++i) ASSERT_NO_FATAL_FAILURE(Cycle(GetParam()));
    const ProcessMemory after = KuaTest::ReadProcessMemory();

    const auto perCycle = [cycles](uint64_t from, uint64_t to) {
        return (static_cast<double>(to) - static_cast<double>(from)) / cycles / 1024.0;
    };
    std::printf("%s, %d cycles: per cycle %+.1f KB heap in use, %+.1f KB private, %+.1f KB resident\n",
                GetParam().name, cycles, perCycle(before.heapBytes, after.heapBytes),
                perCycle(before.privateBytes, after.privateBytes),
                perCycle(before.residentBytes, after.residentBytes));
    if (!measurable) GTEST_SKIP() << "the process's memory figures are not the program's here";
    constexpr uint64_t kSlack = 16 * 1024;
    EXPECT_LE(after.heapBytes, before.heapBytes + kSlack + cycles * kRuntimeHeapPerCycle);
    EXPECT_LE(after.privateBytes, before.privateBytes + kSlack + cycles * kRuntimePrivatePerCycle);
}

INSTANTIATE_TEST_SUITE_P(Libraries, PluginUnloadTest, testing::ValuesIn(KuaTest::PluginLibraries()),
                         KuaTest::PluginLibraryName);

}  // namespace
