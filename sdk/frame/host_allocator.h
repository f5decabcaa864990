#pragma once
// Allocation hooks and memory statistics.
//
// Every heap allocation of the library goes through HostAllocator, so that the host can be told how much
// memory the plugin holds. The first HostAllocator::Allocate installs counting hooks that keep
// MemoryStatistics; without hooks each operation falls back to the runtime library's heap. The library's
// operator new and delete (every form) are defined beside HostAllocator::Allocate and go through it.
#include <atomic>
#include <cstdint>

class HostAllocator {
public:
    using AllocateHook = void* (*)(uint32_t size, void* context);
    using FreeHook = void (*)(void* pointer, void* context);
    using ReallocateHook = void* (*)(void* pointer, uint32_t size, void* context);
    using DuplicateHook = char* (*)(const char* text, void* context);
    using BlockSizeHook = uint32_t (*)(void* pointer, void* context);

    // The installed hooks; an empty hook means the runtime heap serves that operation.
    struct Hooks {
        AllocateHook allocate;
        FreeHook free;
        ReallocateHook reallocate;
        DuplicateHook duplicate;
        BlockSizeHook blockSize;
        void* context;  // passed as the last argument of every hook
    };

    // Runs the first-allocation set-up when that has not happened yet, then allocates. Null when no
    // memory is left; never throws.
    static void* Allocate(uint32_t size);
    static void Free(void* pointer);
    static void* Reallocate(void* pointer, uint32_t size);
    // Copy of a NUL-terminated text, to be released with Free; null for a null text or when no memory
    // is left.
    static char* Duplicate(const char* text);
    // Usable size of a block handed out by the operations above; 0 for null.
    static uint32_t BlockSize(void* pointer);
    // Stores all six; returns true.
    static bool SetHooks(AllocateHook allocate, FreeHook free, ReallocateHook reallocate,
                         DuplicateHook duplicate, BlockSizeHook blockSize, void* context);

    static Hooks CurrentHooks();
    static bool IsInitialised();

private:
    static void InstallCountingHooks();

    // Constant-initialised: an allocation made by any static initialiser finds them in their initial
    // state, and no later initialiser can reset them.
    static constinit inline Hooks hooks_{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    static constinit inline bool initialised_ = false;
};

// The counters behind PluginCallbacks::GetMemoryStats. Sizes are heap block sizes, not requested sizes.
// Each counter is updated and read lock-free with 64-bit compare-and-swap, so any thread may allocate
// while another reads; the six values of one read are not a consistent snapshot.
struct MemoryStatistics {
    using Counter = std::atomic<uint64_t>;
    static_assert(Counter::is_always_lock_free, "the allocation path must not take a lock");

    alignas(8) Counter peakBytes{0};       // highest bytesAllocated - bytesFreed reached
    alignas(8) Counter peakCount{0};       // allocations - frees, recorded whenever peakBytes rises
    alignas(8) Counter bytesAllocated{0};  // block sizes of all blocks handed out
    alignas(8) Counter allocations{0};     // allocate, reallocate and duplicate calls
    alignas(8) Counter bytesFreed{0};      // block sizes of all blocks given back
    alignas(8) Counter frees{0};           // frees of non-null pointers, plus every reallocate call

    // The six counters in the order above, each as its low word and then its high word.
    void Read(uint32_t out[12]) const;

    // The process-wide counters, published by the first-allocation set-up; null before it.
    static MemoryStatistics* Current();

    // The counting hooks; context is the MemoryStatistics they count into.
    static void* CountingAllocate(uint32_t size, void* context);
    static void CountingFree(void* pointer, void* context);
    static void* CountingReallocate(void* pointer, uint32_t size, void* context);
    static char* CountingDuplicate(const char* text, void* context);
    static uint32_t CountingBlockSize(void* pointer, void* context);
};

static_assert(sizeof(MemoryStatistics) == 48);
static_assert(alignof(MemoryStatistics) == 8);

// The fourteen 32-bit words of PluginCallbacks::GetMemoryStats: the twelve of MemoryStatistics::Read of
// the process-wide counters, then two zero words. All zero before the first allocation.
void WriteMemoryStats(uint32_t out[14]);
