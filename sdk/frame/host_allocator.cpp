#include "sdk/frame/host_allocator.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdk/platform/heap.h"

static_assert(sizeof(std::size_t) == sizeof(uint32_t), "operator new hands its size straight to the hooks");

namespace {

// Zero-initialised at compile time, so allocations made by static initialisers are counted from the first.
constinit MemoryStatistics gStatistics;
constinit MemoryStatistics* gPublished = nullptr;

void Add(MemoryStatistics::Counter& counter, uint64_t amount) {
    uint64_t old = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(old, old + amount)) {
    }
}

// Difference of two counters read one after the other. The subtrahend is read first: a concurrent
// allocate-and-free between the two reads can then only overstate the difference, never make it
// negative. It is clamped at 0 in any case, because a block counted only on its free side (allocated
// before the counting hooks, or a reallocate of null freed later) would otherwise wrap it to ~2^64.
uint64_t Difference(const MemoryStatistics::Counter& minuend, const MemoryStatistics::Counter& subtrahend) {
    const uint64_t taken = subtrahend.load();
    const uint64_t total = minuend.load();
    return total > taken ? total - taken : 0;
}

void UpdatePeak(MemoryStatistics& stats) {
    const uint64_t live = Difference(stats.bytesAllocated, stats.bytesFreed);
    uint64_t peak = stats.peakBytes.load();
    // Compare-and-swap rather than a plain exchange: two threads raising the peak at once must not let
    // the smaller value overwrite the larger one.
    while (live > peak) {
        if (stats.peakBytes.compare_exchange_weak(peak, live)) {
            stats.peakCount.store(Difference(stats.allocations, stats.frees));
            return;
        }
    }
}

MemoryStatistics& Of(void* context) {
    return *static_cast<MemoryStatistics*>(context);
}

// Reports with a fixed line written straight to the descriptor: the logger allocates, and there is no
// memory left to allocate with.
[[noreturn]] void ReportExhaustion() {
    static constexpr char kLine[] = "HostAllocator: out of memory in operator new, aborting\n";
    const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    static_cast<void>(written);
    std::abort();
}

// Over-aligned blocks are carved out of an ordinary HostAllocator block, so they pass through whatever
// hooks are installed and are counted at the size of the block that really holds them. The address of
// that block sits in the word just below the aligned address.
void* AllocateAligned(std::size_t size, std::align_val_t align) {
    std::size_t alignment = static_cast<std::size_t>(align);
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    if (alignment < alignof(void*)) alignment = alignof(void*);
    const std::size_t extra = sizeof(void*) + alignment - 1;
    if (size > UINT32_MAX - extra) return nullptr;
    void* raw = HostAllocator::Allocate(static_cast<uint32_t>(size + extra));
    if (raw == nullptr) return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + extra) & ~(uintptr_t{alignment} - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void FreeAligned(void* pointer) {
    if (pointer != nullptr) HostAllocator::Free(static_cast<void**>(pointer)[-1]);
}

}  // namespace

// --- HostAllocator -----------------------------------------------------------------------------------

void HostAllocator::InstallCountingHooks() {
    initialised_ = true;
    gStatistics.peakBytes.store(0);
    gStatistics.peakCount.store(0);
    gStatistics.bytesAllocated.store(0);
    gStatistics.allocations.store(0);
    gStatistics.bytesFreed.store(0);
    gStatistics.frees.store(0);
    SetHooks(&MemoryStatistics::CountingAllocate, &MemoryStatistics::CountingFree,
             &MemoryStatistics::CountingReallocate, &MemoryStatistics::CountingDuplicate,
             &MemoryStatistics::CountingBlockSize, &gStatistics);
    gPublished = &gStatistics;
}

void* HostAllocator::Allocate(uint32_t size) {
    if (!initialised_) InstallCountingHooks();
    if (hooks_.allocate != nullptr) return hooks_.allocate(size, hooks_.context);
    return std::malloc(size);
}

void HostAllocator::Free(void* pointer) {
    if (hooks_.free != nullptr) {
        hooks_.free(pointer, hooks_.context);
        return;
    }
    std::free(pointer);
}

void* HostAllocator::Reallocate(void* pointer, uint32_t size) {
    if (hooks_.reallocate != nullptr) return hooks_.reallocate(pointer, size, hooks_.context);
    return std::realloc(pointer, size);
}

char* HostAllocator::Duplicate(const char* text) {
    if (hooks_.duplicate != nullptr) return hooks_.duplicate(text, hooks_.context);
    return text != nullptr ? strdup(text) : nullptr;
}

uint32_t HostAllocator::BlockSize(void* pointer) {
    if (hooks_.blockSize != nullptr) return hooks_.blockSize(pointer, hooks_.context);
    return Platform::HeapBlockSize(pointer);
}

bool HostAllocator::SetHooks(AllocateHook allocate, FreeHook free, ReallocateHook reallocate,
                             DuplicateHook duplicate, BlockSizeHook blockSize, void* context) {
    hooks_ = Hooks{allocate, free, reallocate, duplicate, blockSize, context};
    return true;
}

HostAllocator::Hooks HostAllocator::CurrentHooks() {
    return hooks_;
}

bool HostAllocator::IsInitialised() {
    return initialised_;
}

// --- MemoryStatistics --------------------------------------------------------------------------------

void MemoryStatistics::Read(uint32_t out[12]) const {
    const Counter* const counters[] = {&peakBytes,   &peakCount,  &bytesAllocated,
                                       &allocations, &bytesFreed, &frees};
    for (std::size_t i = 0; i < 6; ++i) {
        const uint64_t value = counters[i]->load();
        out[2 * i] = static_cast<uint32_t>(value);
        out[2 * i + 1] = static_cast<uint32_t>(value >> 32);
    }
}

MemoryStatistics* MemoryStatistics::Current() {
    return gPublished;
}

void* MemoryStatistics::CountingAllocate(uint32_t size, void* context) {
    MemoryStatistics& stats = Of(context);
    void* block = std::malloc(size);
    Add(stats.bytesAllocated, HostAllocator::BlockSize(block));
    Add(stats.allocations, 1);
    UpdatePeak(stats);
    return block;
}

void MemoryStatistics::CountingFree(void* pointer, void* context) {
    if (pointer == nullptr) return;
    MemoryStatistics& stats = Of(context);
    const uint32_t size = HostAllocator::BlockSize(pointer);
    std::free(pointer);
    Add(stats.bytesFreed, size);
    Add(stats.frees, 1);
}

void* MemoryStatistics::CountingReallocate(void* pointer, uint32_t size, void* context) {
    MemoryStatistics& stats = Of(context);
    const uint32_t oldSize = HostAllocator::BlockSize(pointer);
    void* block = std::realloc(pointer, size);
    // A failed realloc leaves the old block where it was, still held by the caller, who frees it later:
    // counting it as freed now would count it twice. (A size of 0 frees the block and gives null.)
    const bool failed = block == nullptr && pointer != nullptr && size != 0;
    Add(stats.bytesFreed, failed ? 0 : oldSize);
    Add(stats.frees, 1);
    Add(stats.bytesAllocated, HostAllocator::BlockSize(block));
    Add(stats.allocations, 1);
    UpdatePeak(stats);
    return block;
}

char* MemoryStatistics::CountingDuplicate(const char* text, void* context) {
    MemoryStatistics& stats = Of(context);
    char* copy = text != nullptr ? strdup(text) : nullptr;
    Add(stats.bytesAllocated, HostAllocator::BlockSize(copy));
    Add(stats.allocations, 1);
    UpdatePeak(stats);
    return copy;
}

uint32_t MemoryStatistics::CountingBlockSize(void* pointer, void*) {
    return Platform::HeapBlockSize(pointer);
}

void WriteMemoryStats(uint32_t out[14]) {
    if (out == nullptr) return;
    if (const MemoryStatistics* stats = MemoryStatistics::Current()) {
        stats->Read(out);
    } else {
        std::memset(out, 0, 12 * sizeof(uint32_t));
    }
    out[12] = 0;
    out[13] = 0;
}

// --- operator new and delete -------------------------------------------------------------------------
// Defined here, beside HostAllocator::Allocate, so that whatever links HostAllocator also gets them and
// every allocation of the library is counted. Only the nothrow forms return null; the others never do.

void* operator new(std::size_t size) {
    void* block = HostAllocator::Allocate(size != 0 ? size : 1);
    if (block == nullptr) ReportExhaustion();
    return block;
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return HostAllocator::Allocate(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return HostAllocator::Allocate(size != 0 ? size : 1);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    void* block = AllocateAligned(size, alignment);
    if (block == nullptr) ReportExhaustion();
    return block;
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

void operator delete(void* pointer) noexcept {
    HostAllocator::Free(pointer);
}
void operator delete[](void* pointer) noexcept {
    HostAllocator::Free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    HostAllocator::Free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    HostAllocator::Free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    HostAllocator::Free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    HostAllocator::Free(pointer);
}

void operator delete(void* pointer, std::align_val_t) noexcept {
    FreeAligned(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
    FreeAligned(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
    FreeAligned(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
    FreeAligned(pointer);
}
