/*
 * Checks that HostAllocator and the global operator new and delete work through a replaceable set
 * of hooks, and that the default hooks keep correct counts in MemoryStatistics. Many tests take a
 * Snapshot before and after an operation and compare the Delta, so nothing else may allocate
 * between the two. CountingHooksTest passes its own counters as the hook context, which lets it
 * check absolute values. One test swaps the process-wide hooks and must put them back before it
 * makes its checks.
 */
#include "sdk/frame/host_allocator.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "sdk/platform/heap.h"

#if defined(__SANITIZE_ADDRESS__)
// The exhaustion tests need malloc to fail with null instead of the sanitizer stopping the process.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

// An allocation made by a static initialiser of this program, before any test runs.
struct EarlyAllocation {
    // Members are initialised in declaration order, so the block is allocated before the counter
    // below is read. Swapping the two would read the counter too early.
    char* block = new char[1000];
    uint64_t bytesAllocatedAfter = MemoryStatistics::Current()->bytesAllocated.load();
} gEarly;

// Far beyond what a 32-bit process can get.
constexpr uint32_t kAbsurdSize = 0xFFFFFFF0u;

// The six process-wide counters, read without allocating.
struct Snapshot {
    uint64_t peakBytes, peakCount, bytesAllocated, allocations, bytesFreed, frees;

    // Loads the counters one after another, so the six values belong together only while no other
    // thread is allocating. The braces follow the member order above.
    static Snapshot Of(const MemoryStatistics& stats) {
        return {stats.peakBytes.load(),   stats.peakCount.load(),  stats.bytesAllocated.load(),
                stats.allocations.load(), stats.bytesFreed.load(), stats.frees.load()};
    }
    static Snapshot Now() { return Of(*MemoryStatistics::Current()); }
    // Unsigned: it would wrap if more bytes had been freed than allocated, so use it only where
    // the counters cover both sides.
    uint64_t Live() const { return bytesAllocated - bytesFreed; }
};

struct Delta {
    uint64_t bytesAllocated, allocations, bytesFreed, frees;
};

// The later snapshot goes on the left, as the fields are unsigned. Peaks are left out because they
// are high-water marks, not running totals.
Delta operator-(const Snapshot& after, const Snapshot& before) {
    return {after.bytesAllocated - before.bytesAllocated, after.allocations - before.allocations,
            after.bytesFreed - before.bytesFreed, after.frees - before.frees};
}

TEST(HostAllocatorTest, CountingHooksAreInstalledByTheFirstAllocation) {
    ASSERT_TRUE(HostAllocator::IsInitialised());
    const MemoryStatistics* stats = MemoryStatistics::Current();
    ASSERT_NE(stats, nullptr);
    const HostAllocator::Hooks hooks = HostAllocator::CurrentHooks();
    EXPECT_EQ(hooks.allocate, &MemoryStatistics::CountingAllocate);
    EXPECT_EQ(hooks.free, &MemoryStatistics::CountingFree);
    EXPECT_EQ(hooks.reallocate, &MemoryStatistics::CountingReallocate);
    EXPECT_EQ(hooks.duplicate, &MemoryStatistics::CountingDuplicate);
    EXPECT_EQ(hooks.blockSize, &MemoryStatistics::CountingBlockSize);
    EXPECT_EQ(hooks.context, stats);

    // The static initialiser's block was counted, and nothing reset the counters afterwards.
    EXPECT_GE(gEarly.bytesAllocatedAfter, 1000u);
    // The counter is a running total that frees do not reduce, so by now it must be at least the
    // value the static initialiser saw.
    EXPECT_GE(stats->bytesAllocated.load(), gEarly.bytesAllocatedAfter);
    EXPECT_GE(stats->peakBytes.load(), 1000u);
}

TEST(HostAllocatorTest, AllocateAndFreeCountTheSameBlockSize) {
    const Snapshot before = Snapshot::Now();
    void* block = HostAllocator::Allocate(10);
    const Snapshot between = Snapshot::Now();
    // Both sizes must be read while the block is live, so they sit after the second snapshot and
    // before the free.
    const uint32_t size = HostAllocator::BlockSize(block);
    const uint32_t heapSize = Platform::HeapBlockSize(block);
    HostAllocator::Free(block);
    const Snapshot after = Snapshot::Now();

    // The checks wait until the last snapshot is taken, so that nothing the test framework
    // allocates can enter the counts.
    ASSERT_NE(block, nullptr);
    EXPECT_GE(size, 10u);
    EXPECT_EQ(size, heapSize);  // the heap's block size, not the size asked for
    const Delta allocated = between - before;
    EXPECT_EQ(allocated.bytesAllocated, size);
    EXPECT_EQ(allocated.allocations, 1u);
    EXPECT_EQ(allocated.frees, 0u);
    const Delta total = after - before;
    EXPECT_EQ(total.bytesFreed, size);
    EXPECT_EQ(total.frees, 1u);
    EXPECT_EQ(after.Live(), before.Live());
}

TEST(HostAllocatorTest, ReallocateDuplicateAndNullFree) {
    {
        void* block = HostAllocator::Allocate(16);
        // Read before the reallocate, because the old pointer may no longer be used after it.
        const uint32_t oldSize = HostAllocator::BlockSize(block);
        const Snapshot before = Snapshot::Now();
        void* grown = HostAllocator::Reallocate(block, 4000);
        const Snapshot after = Snapshot::Now();
        ASSERT_NE(grown, nullptr);
        const uint32_t newSize = HostAllocator::BlockSize(grown);
        HostAllocator::Free(grown);
        const Delta d = after - before;
        EXPECT_GE(newSize, 4000u);
        // A successful reallocate counts as a free of the whole old block plus an allocation of
        // the whole new one, not as the difference in size.
        EXPECT_EQ(d.bytesFreed, oldSize);
        EXPECT_EQ(d.frees, 1u);
        EXPECT_EQ(d.bytesAllocated, newSize);
        EXPECT_EQ(d.allocations, 1u);
    }
    {
        // A reallocate of null is one free of 0 bytes and one allocation.
        const Snapshot before = Snapshot::Now();
        void* block = HostAllocator::Reallocate(nullptr, 32);
        const Snapshot after = Snapshot::Now();
        ASSERT_NE(block, nullptr);
        const uint32_t size = HostAllocator::BlockSize(block);
        HostAllocator::Free(block);
        const Delta d = after - before;
        EXPECT_EQ(d.bytesFreed, 0u);
        EXPECT_EQ(d.frees, 1u);
        EXPECT_EQ(d.bytesAllocated, size);
        EXPECT_EQ(d.allocations, 1u);
    }
    {
        const Snapshot before = Snapshot::Now();
        char* copy = HostAllocator::Duplicate("kua-matchmaking");
        const Snapshot after = Snapshot::Now();
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, "kua-matchmaking");
        const uint32_t size = HostAllocator::BlockSize(copy);
        // sizeof includes the terminating null: 15 characters need 16 bytes.
        EXPECT_GE(size, sizeof "kua-matchmaking");
        HostAllocator::Free(copy);
        const Delta d = after - before;
        EXPECT_EQ(d.bytesAllocated, size);
        EXPECT_EQ(d.allocations, 1u);
        EXPECT_EQ(d.frees, 0u);
    }
    {
        const Snapshot before = Snapshot::Now();
        HostAllocator::Free(nullptr);
        const Delta d = Snapshot::Now() - before;
        EXPECT_EQ(d.bytesFreed, 0u);
        // Freeing null is not counted at all, unlike the reallocate of null above, which counts as
        // a free of 0 bytes.
        EXPECT_EQ(d.frees, 0u);
        EXPECT_EQ(HostAllocator::Duplicate(nullptr), nullptr);
        EXPECT_EQ(HostAllocator::BlockSize(nullptr), 0u);
    }
}

// Pairs one form of operator new with its delete. The pair must match: an aligned block may not be
// released through an unaligned form.
struct OperatorCase {
    const char* name;
    std::size_t alignment;               // 0: no over-alignment asked
    std::function<void*()> allocate;     // one operator new form
    std::function<void(void*)> release;  // the matching operator delete form
};

TEST(HostAllocatorTest, EveryOperatorNewAndDeleteFormIsCounted) {
    constexpr std::size_t n = 100;
    constexpr auto a64 = std::align_val_t{64};
    constexpr auto a4k = std::align_val_t{4096};
    // Built before the first snapshot, so the allocations of the vector itself stay out of the
    // measured counts.
    const std::vector<OperatorCase> cases = {
        {"plain", 0, [] { return ::operator new(n); }, [](void* p) { ::operator delete(p); }},
        {"array", 0, [] { return ::operator new[](n); }, [](void* p) { ::operator delete[](p); }},
        {"nothrow", 0, [] { return ::operator new(n, std::nothrow); },
         [](void* p) { ::operator delete(p, std::nothrow); }},
        {"nothrow array", 0, [] { return ::operator new[](n, std::nothrow); },
         [](void* p) { ::operator delete[](p, std::nothrow); }},
        {"sized", 0, [] { return ::operator new(n); }, [](void* p) { ::operator delete(p, n); }},
        {"sized array", 0, [] { return ::operator new[](n); }, [](void* p) { ::operator delete[](p, n); }},
        {"aligned", 64, [=] { return ::operator new(n, a64); }, [=](void* p) { ::operator delete(p, a64); }},
        {"aligned array", 64, [=] { return ::operator new[](n, a64); },
         [=](void* p) { ::operator delete[](p, a64); }},
        {"aligned nothrow", 64, [=] { return ::operator new(n, a64, std::nothrow); },
         [=](void* p) { ::operator delete(p, a64, std::nothrow); }},
        {"aligned nothrow array", 64, [=] { return ::operator new[](n, a64, std::nothrow); },
         [=](void* p) { ::operator delete[](p, a64, std::nothrow); }},
        {"sized aligned", 4096, [=] { return ::operator new(n, a4k); },
         [=](void* p) { ::operator delete(p, n, a4k); }},
        {"sized aligned array", 4096, [=] { return ::operator new[](n, a4k); },
         [=](void* p) { ::operator delete[](p, n, a4k); }},
    };
    for (const OperatorCase& c : cases) {
        // Placed ahead of the snapshot because recording the trace message may itself allocate.
        SCOPED_TRACE(c.name);
        const Snapshot before = Snapshot::Now();
        void* block = c.allocate();
        const Snapshot between = Snapshot::Now();
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, n);  // the whole requested size is usable
        if (c.alignment != 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
        }
        c.release(block);
        const Snapshot after = Snapshot::Now();

        const Delta allocated = between - before;
        EXPECT_EQ(allocated.allocations, 1u);
        // A lower bound only: what is counted is the size of the heap block, which may exceed the
        // 100 bytes asked for.
        EXPECT_GE(allocated.bytesAllocated, n);
        const Delta total = after - before;
        EXPECT_EQ(total.frees, 1u);
        // The free must take off exactly what the allocation added, otherwise live bytes would
        // drift with each pair.
        EXPECT_EQ(total.bytesFreed, allocated.bytesAllocated);
    }
}

TEST(HostAllocatorTest, NewExpressionsGoThroughTheHooks) {
    struct alignas(64) Wide {
        char bytes[200];
    };
    const Snapshot before = Snapshot::Now();
    // An alignment of 64 is above the usual default for new, so this expression picks the aligned
    // operator, while the vector below uses the plain one.
    auto* wide = new Wide{};
    auto* numbers = new std::vector<int>(1000, 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
    const Delta held = Snapshot::Now() - before;
    delete numbers;
    delete wide;
    const Delta total = Snapshot::Now() - before;

    EXPECT_EQ(held.allocations, 3u);  // the object, the vector, its elements
    // Wide has 200 bytes, padded to 256 by its alignment; with 1000 four-byte ints that makes at
    // least 4256 bytes.
    EXPECT_GE(held.bytesAllocated, sizeof(Wide) + 1000 * sizeof(int));
    EXPECT_EQ(total.frees, 3u);
    EXPECT_EQ(total.bytesFreed, total.bytesAllocated);
}

TEST(HostAllocatorTest, ZeroSizeNewGivesDistinctBlocks) {
    // The language requires a non-null, distinct pointer even for size 0, whereas malloc(0) is
    // allowed to return null.
    void* first = ::operator new(0);
    void* second = ::operator new(0);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    ::operator delete(first);
    ::operator delete(second);
}

// Recording hooks that serve from the runtime heap.
struct Recorder {
    int allocate = 0, free = 0, reallocate = 0, duplicate = 0, blockSize = 0;
    // Combined with &= in each hook, so a single wrong context makes it false for the rest of the
    // test.
    bool contextSeen = true;
};
Recorder gRecorder;

// Takes memory straight from malloc and not through operator new, which would lead back into the
// hooks. The blocks must therefore go back through free or realloc, as the next two hooks do.
void* RecordAllocate(uint32_t size, void* context) {
    ++gRecorder.allocate;
    gRecorder.contextSeen &= context == &gRecorder;
    return std::malloc(size);
}
void RecordFree(void* pointer, void* context) {
    ++gRecorder.free;
    gRecorder.contextSeen &= context == &gRecorder;
    std::free(pointer);
}
void* RecordReallocate(void* pointer, uint32_t size, void* context) {
    ++gRecorder.reallocate;
    gRecorder.contextSeen &= context == &gRecorder;
    return std::realloc(pointer, size);
}
// strdup gets its memory from the runtime heap without passing through RecordAllocate, so a
// duplicate does not raise the allocate count.
char* RecordDuplicate(const char* text, void* context) {
    ++gRecorder.duplicate;
    gRecorder.contextSeen &= context == &gRecorder;
    return strdup(text);
}
uint32_t RecordBlockSize(void* pointer, void* context) {
    ++gRecorder.blockSize;
    gRecorder.contextSeen &= context == &gRecorder;
    // Asks the platform directly. HostAllocator::BlockSize would call this hook again without end.
    return Platform::HeapBlockSize(pointer);
}

TEST(HostAllocatorTest, SetHooksRoutesEveryOperationWithItsContext) {
    // All five functions and the context are kept, since SetHooks replaces them together.
    const HostAllocator::Hooks saved = HostAllocator::CurrentHooks();
    const Snapshot before = Snapshot::Now();
    gRecorder = Recorder{};

    // Nothing between the two SetHooks calls may allocate through other means.
    const bool stored = HostAllocator::SetHooks(&RecordAllocate, &RecordFree, &RecordReallocate,
                                                &RecordDuplicate, &RecordBlockSize, &gRecorder);
    // One allocate, one reallocate, one size query and one duplicate. Free runs twice, once for
    // the resized block and once for the copy, which is why its expected count is 2.
    void* block = HostAllocator::Allocate(24);
    block = HostAllocator::Reallocate(block, 48);
    const uint32_t size = HostAllocator::BlockSize(block);
    HostAllocator::Free(block);
    char* copy = HostAllocator::Duplicate("text");
    HostAllocator::Free(copy);
    // Restored before the first check, so that allocations by the test framework neither reach the
    // recorder nor spoil its counts.
    HostAllocator::SetHooks(saved.allocate, saved.free, saved.reallocate, saved.duplicate, saved.blockSize,
                            saved.context);

    EXPECT_TRUE(stored);
    EXPECT_GE(size, 48u);
    EXPECT_EQ(gRecorder.allocate, 1);
    EXPECT_EQ(gRecorder.reallocate, 1);
    EXPECT_EQ(gRecorder.blockSize, 1);
    EXPECT_EQ(gRecorder.free, 2);
    EXPECT_EQ(gRecorder.duplicate, 1);
    EXPECT_TRUE(gRecorder.contextSeen);
    // Replacing the hooks does not run the first-allocation set-up again.
    const Delta d = Snapshot::Now() - before;
    // The recording hooks do not touch MemoryStatistics, so the blocks above leave its totals
    // where they were.
    EXPECT_EQ(d.allocations, 0u);
    EXPECT_EQ(HostAllocator::CurrentHooks().allocate, &MemoryStatistics::CountingAllocate);
}

// The counting hooks on a private set of counters, where every value is known.
class CountingHooksTest : public ::testing::Test {
protected:
    // These helpers call the counting hooks directly with the fixture's counters as context,
    // bypassing the installed hooks and the process-wide counters.
    void* Allocate(uint32_t size) { return MemoryStatistics::CountingAllocate(size, &stats); }
    void Free(void* pointer) { MemoryStatistics::CountingFree(pointer, &stats); }
    void* Reallocate(void* pointer, uint32_t size) {
        return MemoryStatistics::CountingReallocate(pointer, size, &stats);
    }
    Snapshot Now() const { return Snapshot::Of(stats); }

    // The test framework builds a new fixture for each test, so counts do not carry over from one
    // test to the next.
    MemoryStatistics stats;
};

TEST_F(CountingHooksTest, PeakRisesOnlyAboveTheEarlierPeak) {
    void* big = Allocate(10000);
    void* small = Allocate(100);
    const uint32_t bigSize = HostAllocator::BlockSize(big);
    const uint32_t smallSize = HostAllocator::BlockSize(small);
    EXPECT_EQ(Now().peakBytes, uint64_t{bigSize} + smallSize);
    EXPECT_EQ(Now().peakCount, 2u);

    // Live bytes stay below the peak: neither peak counter moves.
    Free(big);
    // About 700 bytes are live at this point, 100 in small plus 600 here, far below the earlier
    // peak of about 10100.
    void* others[3] = {Allocate(100), Allocate(200), Allocate(300)};
    Free(small);
    EXPECT_EQ(Now().peakBytes, uint64_t{bigSize} + smallSize);
    // Four blocks were live for a moment, yet this stays 2: peakCount is the number of live blocks
    // when peakBytes was set, not the largest number ever live.
    EXPECT_EQ(Now().peakCount, 2u);

    // Rising above it records the live bytes and the live allocation count at that moment.
    void* bigger = Allocate(20000);
    const Snapshot s = Now();
    EXPECT_EQ(s.peakBytes, s.Live());
    // The three blocks in others plus bigger. Their roughly 20600 bytes pass the old peak, so both
    // peak values are replaced together.
    EXPECT_EQ(s.peakCount, 4u);
    EXPECT_EQ(s.allocations - s.frees, 4u);

    for (void* p : others) Free(p);
    Free(bigger);
    const Snapshot end = Now();
    EXPECT_EQ(end.Live(), 0u);
    // Big, small, the three others and bigger.
    EXPECT_EQ(end.allocations, 6u);
    EXPECT_EQ(end.frees, 6u);
    EXPECT_EQ(end.peakBytes, s.peakBytes);
}

TEST_F(CountingHooksTest, FreesOfUncountedBlocksDoNotWrapTheLiveFigures) {
    // A block from before the counting hooks, freed through them: more freed than allocated.
    void* uncounted = std::malloc(4000);
    Free(uncounted);
    ASSERT_GT(Now().bytesFreed, Now().bytesAllocated);

    // Live bytes are now about 16 minus 4000. Taken as an unsigned number that would be a huge
    // peak which no real usage could pass again, so a negative figure must leave the peak alone.
    void* block = Allocate(16);
    const Snapshot s = Now();
    EXPECT_EQ(s.peakBytes, 0u);  // not 2^64 minus something
    EXPECT_EQ(s.peakCount, 0u);
    Free(block);
}

TEST_F(CountingHooksTest, FailedReallocateKeepsTheOldBlockCounted) {
    char* block = static_cast<char*>(Allocate(64));
    ASSERT_NE(block, nullptr);
    // 11 bytes are the 10 characters and the terminating null, so the text can be compared as a
    // string later.
    std::memcpy(block, "still here", 11);
    const uint32_t size = HostAllocator::BlockSize(block);

    // When realloc fails it leaves the old block valid, so the caller still owns it and has to
    // free it.
    EXPECT_EQ(Reallocate(block, kAbsurdSize), nullptr);
    Snapshot s = Now();
    EXPECT_EQ(s.bytesFreed, 0u);  // the block is still held
    EXPECT_EQ(s.Live(), size);
    // The failed attempt still counts as one allocation and one free, with no bytes on either
    // side. Allocations minus frees stays 1, matching the one block still held.
    EXPECT_EQ(s.allocations, 2u);
    EXPECT_EQ(s.frees, 1u);
    EXPECT_STREQ(block, "still here");

    Free(block);
    s = Now();
    EXPECT_EQ(s.bytesFreed, size);  // counted once, when it really goes
    EXPECT_EQ(s.Live(), 0u);
}

TEST_F(CountingHooksTest, ReallocateToZeroReleasesTheBlock) {
    void* block = Allocate(64);
    const uint32_t size = HostAllocator::BlockSize(block);
    void* result = Reallocate(block, 0);
    const Snapshot s = Now();
    EXPECT_EQ(s.bytesFreed, size);
    // Holds whether the result is null or a small block, because the block size of null is 0.
    EXPECT_EQ(s.Live(), HostAllocator::BlockSize(result));
    Free(result);
}

TEST_F(CountingHooksTest, ConcurrentAllocationsNeverLowerThePeak) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    // Sized in full before the threads start. Each thread then writes only to its own inner
    // vector, so no lock is needed.
    std::vector<std::vector<void*>> blocks(kThreads, std::vector<void*>(kPerThread));
    std::atomic<int> running{kThreads};
    std::atomic<bool> lowered{false};
    std::vector<std::thread> threads;
    // Every allocation raises live bytes, so the threads keep racing to raise the peak; a stale, smaller
    // value must never replace a larger one.
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([this, &blocks, &running, t] {
            // Sizes run from 8 to 128 bytes in steps of 8 and then repeat, so the threads add
            // differing amounts.
            for (int i = 0; i < kPerThread; ++i)
                blocks[t][i] = Allocate(static_cast<uint32_t>(8 + (i % 16) * 8));
            // Comes after the thread's last allocation. The watcher stops when the count reaches
            // 0.
            --running;
        });
    }
    std::thread watcher([this, &running, &lowered] {
        uint64_t seen = 0;
        while (running.load() > 0) {
            const uint64_t peak = stats.peakBytes.load();
            // The watcher samples and may miss values in between, but any reading below the one
            // before it proves a drop. The flag is not cleared again.
            if (peak < seen) lowered = true;
            seen = peak;
        }
    });
    for (std::thread& thread : threads) thread.join();
    watcher.join();

    EXPECT_FALSE(lowered.load());
    Snapshot s = Now();
    // 4 threads times 20000 blocks, 80000 in all: a lost update would show up as a smaller number.
    EXPECT_EQ(s.allocations, uint64_t{kThreads} * kPerThread);
    EXPECT_EQ(s.peakBytes, s.bytesAllocated);  // nothing freed yet: the peak is every byte

    // The finished threads must leave the vector before new ones are added, or the second loop
    // would join them again, which is an error.
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        // Each list is freed by a different thread from the one that filled it, so this also
        // covers blocks that change threads.
        threads.emplace_back([this, &blocks, t] {
            for (void* p : blocks[t]) Free(p);
        });
    }
    for (std::thread& thread : threads) thread.join();
    s = Now();
    EXPECT_EQ(s.frees, s.allocations);
    EXPECT_EQ(s.bytesFreed, s.bytesAllocated);
}

TEST(MemoryStatisticsTest, ReadGivesLowThenHighWordOfEachCounter) {
    MemoryStatistics stats;
    // Each counter is split into two words, low half first: this one must come out as 2 and then
    // 1. The values differ in each half, so swapped halves or counters would be noticed.
    stats.peakBytes = 0x0000000100000002ull;
    stats.peakCount = 0x0000000300000004ull;
    stats.bytesAllocated = 0xFFFFFFFF00000000ull;
    stats.allocations = 0x00000000FFFFFFFFull;
    stats.bytesFreed = 0x8000000000000001ull;
    stats.frees = 42;
    uint32_t out[12];
    stats.Read(out);
    const std::array<uint32_t, 12> expected = {2,          1, 4,          3,          0,  0xFFFFFFFF,
                                               0xFFFFFFFF, 0, 0x00000001, 0x80000000, 42, 0};
    EXPECT_EQ(std::to_array(out), expected);
}

TEST(MemoryStatisticsTest, HostRecordIsTheCountersThenTwoZeroWords) {
    uint32_t out[14];
    // Filled with a non-zero pattern so that the two trailing zeros checked below must have been
    // written by the call.
    std::fill(std::begin(out), std::end(out), 0xAAAAAAAAu);
    uint32_t counters[12];
    MemoryStatistics::Current()->Read(counters);
    WriteMemoryStats(out);

    EXPECT_EQ(out[12], 0u);
    EXPECT_EQ(out[13], 0u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], counters[i]) << "word " << i;
    // Allocations is the fourth counter, so it takes words 6 and 7. The high word is widened
    // first, since shifting a 32-bit value by 32 is undefined.
    const uint64_t allocations = out[6] | (uint64_t{out[7]} << 32);
    EXPECT_GT(allocations, 0u);

    WriteMemoryStats(nullptr);  // a host passing no buffer gets nothing written
}

TEST(HostAllocatorDeathTest, ThrowingNewReportsExhaustionAndAborts) {
    // volatile makes the size a run-time value, so the compiler cannot judge the impossible
    // request in advance.
    volatile uint32_t size = kAbsurdSize;
    // The statement runs in a child process, so the abort does not end the test program. The text
    // is matched against the child's error output.
    EXPECT_DEATH(
        {
            void* volatile block = ::operator new(size);
            static_cast<void>(block);
        },
        "HostAllocator: out of memory in operator new, aborting");
    EXPECT_DEATH(
        {
            void* volatile block = ::operator new[](size, std::align_val_t{64});
            static_cast<void>(block);
        },
        "out of memory");
}

TEST(HostAllocatorTest, NothrowNewReturnsNullOnExhaustion) {
    volatile uint32_t size = kAbsurdSize;
    EXPECT_EQ(::operator new(size, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](size, std::nothrow), nullptr);
    // Adding the alignment of 16 to 0xFFFFFFF0 in 32 bits gives 0. An implementation that did so
    // unchecked would ask for almost nothing and succeed.
    EXPECT_EQ(::operator new (size, std::align_val_t{16}, std::nothrow), nullptr);
    // This size is 0xFEFFFFF0, where adding 16 does not wrap, so the null has to come from the
    // allocation itself failing.
    EXPECT_EQ(::operator new[](size - 0x1000000, std::align_val_t{16}, std::nothrow), nullptr);
    // HostAllocator::Allocate also reports failure by returning null, unlike the throwing forms of
    // new, which abort.
    EXPECT_EQ(HostAllocator::Allocate(size), nullptr);
}

}  // namespace
