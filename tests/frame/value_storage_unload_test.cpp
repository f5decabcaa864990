// Value storage when the library is unloaded (Drex::ReleaseValueStorage, which the library's last static
// destructor runs): what it keeps for later goes back, and trees that outlive it, or are made after it,
// still work and give everything back when they go. The heap is the library's, counted by its allocation
// hooks. Each case runs in a child process of its own: the release is for the rest of a process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sdk/binding/value.h"
#include "sdk/binding/value_storage.h"
#include "sdk/frame/host_allocator.h"
#include "sdk/platform/virtual_memory.h"

namespace {

// Heap bytes the library holds now.
int64_t LiveBytes() {
    const MemoryStatistics* stats = MemoryStatistics::Current();
    return static_cast<int64_t>(stats->bytesAllocated.load()) -
           static_cast<int64_t>(stats->bytesFreed.load());
}

// A tree that takes a few dozen regions of pages.
void Fill(Drex::Value& tree, int items) {
    for (int i = 0; i < items; ++i) {
        Drex::Value& item = tree.Append();
        item["id"] = int64_t{i};
        item["name"] = "item " + std::to_string(i);
    }
}

// Stops the child with the reason on standard error when a check fails.
void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// Regions with pages in use by trees (besides the idle ones).
uint32_t RegionsInUse() {
    Drex::PageProvider& provider = Drex::PageProvider::Instance();
    return static_cast<uint32_t>(provider.RegionCount() - provider.IdleRegionCount());
}

// Heap bytes that destroying a root with a text frees: its context, unless the context is kept.
int64_t BytesFreedWithARoot() {
    auto* root = new Drex::Value();
    *root = "short text";  // held in the pool, not on the heap
    const int64_t before = LiveBytes() - static_cast<int64_t>(HostAllocator::BlockSize(root));
    delete root;
    return before - LiveBytes();
}

// A tree alive at the release (as one of a static object destroyed after it would be) keeps its pages; when
// it goes, its regions and its context go too. A tree made afterwards works the same and leaves nothing
// behind either.
void TreesOutliveTheRelease() {
    const uint32_t others = RegionsInUse();  // of trees of the process made before this case
    auto* outliving = new Drex::Value();
    Fill(*outliving, 20000);
    {
        Drex::Value dropped;  // leaves idle regions and a spare context behind
        Fill(dropped, 20000);
    }
    Check(Drex::PageProvider::Instance().IdleRegionCount() > 0, "idle regions are kept while loaded");
    Check(BytesFreedWithARoot() == 0, "the context of a destroyed root is kept while loaded");
    const uint32_t inUse = RegionsInUse();
    const int64_t before = LiveBytes();

    Drex::ReleaseValueStorage();
    Check(Platform::LiveRegionCount() == inUse, "the idle regions go back, those in use stay");
    Check(before - LiveBytes() >= static_cast<int64_t>(sizeof(Drex::ValueContext)),
          "the spare context is freed");
    Check((*outliving)[19999]["name"].ToString() == "item 19999", "the outliving tree is intact");
    (*outliving)["more"] = "text";  // still usable, also where it needs new parts
    Fill((*outliving)["list"], 2000);
    Check((*outliving)["list"][1999]["id"].ToInt64(0) == 1999, "the outliving tree grows");

    delete outliving;
    Check(Platform::LiveRegionCount() == others, "its last page back, every region of it has gone");
    Check(BytesFreedWithARoot() >= static_cast<int64_t>(sizeof(Drex::ValueContext)),
          "a destroyed root's context is freed, not kept");
    {
        Drex::Value later;
        Fill(later, 20000);
        Check(later.Size() == 20000, "a tree made after the release works");
    }
    Check(Platform::LiveRegionCount() == others, "a tree made after the release gives its regions back");
}

// With no tree alive the release frees everything at once.
void NothingAliveAtTheRelease() {
    const uint32_t others = RegionsInUse();
    {
        Drex::Value dropped;
        Fill(dropped, 20000);
    }
    Check(Platform::LiveRegionCount() > others, "idle regions are kept while loaded");
    const int64_t before = LiveBytes();
    Drex::ReleaseValueStorage();
    Check(Platform::LiveRegionCount() == others, "every idle region goes back");
    int64_t freed = static_cast<int64_t>(sizeof(Drex::ValueContext));
    if (others == 0) freed += static_cast<int64_t>(sizeof(Drex::PageProvider));
    Check(before - LiveBytes() >= freed,
          "the spare context is freed, and the provider when it holds nothing");
}

using ValueStorageUnloadDeathTest = testing::Test;

TEST_F(ValueStorageUnloadDeathTest, TreesThatOutliveTheReleaseStillWorkAndThenLeaveNothing) {
    EXPECT_EXIT((TreesOutliveTheRelease(), std::_Exit(0)), testing::ExitedWithCode(0), "");
}

TEST_F(ValueStorageUnloadDeathTest, WithNoTreeAliveEverythingGoesAtOnce) {
    EXPECT_EXIT((NothingAliveAtTheRelease(), std::_Exit(0)), testing::ExitedWithCode(0), "");
}

}  // namespace
