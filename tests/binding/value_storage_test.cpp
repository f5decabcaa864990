/*
 * Checks the storage under a value from the bottom up: the hash, the pool's size classes and
 * chunks, the process-wide provider of pages, and the interned texts of a context. Blocks come
 * first from small chunks inside the pool, then from 4096-byte pages that the provider cuts out of
 * regions of 16. The provider is shared by all tests of the process and may keep idle regions
 * between them, so a test compares region counts with those at its own start. Each test must
 * therefore give back all the blocks and pages it took, or the counts in later tests shift.
 */
#include "sdk/binding/value_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/platform/virtual_memory.h"

namespace {

using Drex::ValuePool;

TEST(Fnv1a, KnownHashes) {
    EXPECT_EQ(Drex::Fnv1a("", Drex::kFnv1aOffsetBasis), 0x811C9DC5u);
    // The second argument is the hash to start from, so a text without bytes gives it back
    // unchanged.
    EXPECT_EQ(Drex::Fnv1a("", 1234u), 1234u);
    EXPECT_EQ(Drex::Fnv1a("a", Drex::kFnv1aOffsetBasis), 0xE40C292Cu);
    EXPECT_EQ(Drex::Fnv1a("foobar", Drex::kFnv1aOffsetBasis), 0xBF9CF968u);
    // Bytes above 0x7F are hashed as unsigned values.
    EXPECT_EQ(Drex::Fnv1a("\xFF", 0u), 0xFFu * 16777619u);
}

// Regions with pages in use; the provider may hold idle regions besides them.
size_t Regions() {
    // Taking an idle region into use raises this difference by one just as a new region does, so
    // the tests need not know how many idle ones earlier tests left behind.
    auto& provider = Drex::PageProvider::Instance();
    return provider.RegionCount() - provider.IdleRegionCount();
}

struct PoolFixture : ::testing::Test {
    // A new pool for each test: its inline chunks are unused, which the tests that count blocks up
    // to the first page rely on.
    ValuePool pool;
};

// A chunk of a class holds the blocks from the first one at or after the end of the header to the last one
// that ends within the chunk.
TEST_F(PoolFixture, InlineChunkCapacityPerClassNeedsNoPage) {
    const size_t before = Regions();
    for (uint32_t cls = 0; cls < ValuePool::kClassCount; ++cls) {
        const uint32_t size = 4 * (cls + 1);
        const uint32_t header = sizeof(Drex::ValueChunk);
        // Blocks lie at multiples of their size from the start of the chunk, so the header costs
        // as many whole blocks as it touches. If the header took 32 bytes, size 40 would give 144
        // / 40 = 3 less 1, so 2 blocks.
        const uint32_t expected = 144 / size - (header + size - 1) / size;
        EXPECT_EQ(ValuePool::BlocksPerChunk(size, ValuePool::kInlineChunkBytes), expected) << size;
        // The largest class is the tight one: 144 / 72 = 2 blocks, of which the header takes one.
        ASSERT_GE(expected, 1u);

        const auto* chunk = reinterpret_cast<const unsigned char*>(pool.InlineChunk(cls));
        std::set<const void*> seen;
        std::vector<void*> blocks;
        for (uint32_t i = 0; i < expected; ++i) {
            void* block = pool.Allocate(size);
            const auto* b = static_cast<const unsigned char*>(block);
            EXPECT_GE(b, chunk + sizeof(Drex::ValueChunk)) << size;
            EXPECT_LE(b + size, chunk + ValuePool::kInlineChunkBytes) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4, 0u);
            EXPECT_TRUE(seen.insert(block).second);
            std::memset(block, 0xAB, size);  // writes over the whole block must not harm the chunk
            blocks.push_back(block);
        }
        EXPECT_EQ(pool.Head(cls), nullptr) << "a full inline chunk leaves the list";
        // The first block freed already puts the chunk back on the list; the rest must leave it
        // there.
        for (void* block : blocks) pool.Free(block, size);
        EXPECT_EQ(pool.Head(cls), pool.InlineChunk(cls));
    }
    EXPECT_EQ(Regions(), before);
}

// GetSizeClass also rounds its argument up in place: 37 becomes 40, which is class 40 / 4 - 1 = 9.
TEST_F(PoolFixture, SizesRoundUpToTheirClass) {
    size_t n = 1;
    EXPECT_EQ(ValuePool::GetSizeClass(n), 0u);
    EXPECT_EQ(n, 4u);
    n = 37;
    EXPECT_EQ(ValuePool::GetSizeClass(n), 9u);
    EXPECT_EQ(n, 40u);
    n = 72;
    EXPECT_EQ(ValuePool::GetSizeClass(n), 17u);
    // The pool serves 1 to 72 bytes; for sizes outside that range it returns null and the caller
    // has to get the memory elsewhere.
    EXPECT_EQ(pool.Allocate(0), nullptr);
    EXPECT_EQ(pool.Allocate(73), nullptr);
}

TEST_F(PoolFixture, OneBlockBeyondTheInlineChunkTakesAndReturnsARegion) {
    const size_t before = Regions();
    const uint32_t size = 40;
    const uint32_t inlineBlocks = ValuePool::BlocksPerChunk(size, ValuePool::kInlineChunkBytes);
    std::vector<void*> blocks;
    // Uses up the inline chunk exactly, so that the next block of this class has to come from a
    // page.
    for (uint32_t i = 0; i < inlineBlocks; ++i) blocks.push_back(pool.Allocate(size));
    EXPECT_EQ(Regions(), before);

    void* extra = pool.Allocate(size);
    // Holds only while no region in use has a free page; otherwise the page would come from that
    // one and the count would stay. Pages left out by an earlier test would break it.
    EXPECT_EQ(Regions(), before + 1);
    const uintptr_t page = reinterpret_cast<uintptr_t>(extra) & ~uintptr_t{4095};
    EXPECT_EQ(page % 4096, 0u);
    // Block indexes count from the start of the page, header included, so the first block's offset
    // is its index times the size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(extra) - page, ValuePool::FirstBlockIndex(size) * size);

    pool.Free(extra, size);
    EXPECT_EQ(Regions(), before) << "the page's last block freed frees the region";
    for (void* block : blocks) pool.Free(block, size);
}

TEST_F(PoolFixture, FullPageLeavesTheListAndReturnsToItsHead) {
    const uint32_t cls = 17, size = 72;
    // Class 17 has a single inline block. With it taken, the next perPage blocks all come from one
    // page and fill it.
    void* inlineBlock = pool.Allocate(size);
    const uint32_t perPage = ValuePool::BlocksPerChunk(size, ValuePool::kPageBytes);
    std::vector<void*> page;
    for (uint32_t i = 0; i < perPage; ++i) page.push_back(pool.Allocate(size));
    EXPECT_EQ(pool.Head(cls), nullptr);

    const auto* chunk =
        reinterpret_cast<const Drex::ValueChunk*>(reinterpret_cast<uintptr_t>(page[3]) & ~4095u);
    EXPECT_EQ(chunk->used, perPage);
    // A full page is on no list, so Free has to find it from the block's address and link it in
    // again at the head.
    pool.Free(page[3], size);
    EXPECT_EQ(pool.Head(cls), chunk);
    EXPECT_EQ(chunk->used, perPage - 1);
    // The freed block is the next one handed out.
    EXPECT_EQ(pool.Allocate(size), page[3]);
    EXPECT_EQ(pool.Head(cls), nullptr);

    for (void* block : page) pool.Free(block, size);
    // The inline chunk was full until now, so this is what brings it back to the head.
    pool.Free(inlineBlock, size);
    EXPECT_EQ(pool.Head(cls), pool.InlineChunk(cls));
}

TEST_F(PoolFixture, ManyPagesComeBackInAnyOrder) {
    const size_t before = Regions();
    std::vector<std::pair<void*, uint32_t>> blocks;
    // A fixed seed makes the sizes the same on each run.
    std::mt19937 random(7);
    for (int i = 0; i < 40000; ++i) {
        const uint32_t size = 4 * (1 + random() % ValuePool::kClassCount);
        void* block = pool.Allocate(size);
        std::memset(block, i & 0xFF, size);
        blocks.emplace_back(block, size);
    }
    // Sizes average about 38 bytes, so 40000 blocks need about 1.5 MB, while a region of 16 pages
    // has 64 KB.
    EXPECT_GT(Regions(), before + 1);
    std::shuffle(blocks.begin(), blocks.end(), random);
    // Free half, allocate again (reusing free chains across pages), then free everything.
    for (size_t i = 0; i < blocks.size() / 2; ++i) pool.Free(blocks[i].first, blocks[i].second);
    // Only the address is replaced: the new block has the old one's size, which Free must be given
    // again at the end.
    for (size_t i = 0; i < blocks.size() / 2; ++i) blocks[i].first = pool.Allocate(blocks[i].second);
    std::set<void*> distinct;
    // A free chain that was linked wrongly would hand out one block twice and show up here.
    for (auto& b : blocks) EXPECT_TRUE(distinct.insert(b.first).second);
    for (auto& b : blocks) pool.Free(b.first, b.second);
    EXPECT_EQ(Regions(), before);
}

// The 16 pages of a region made for them: pages are taken (into taken) until one comes from a new region,
// which is then the only region with free pages.
std::vector<void*> FreshRegion(std::vector<void*>& taken) {
    auto& provider = Drex::PageProvider::Instance();
    for (;;) {
        // A count that stays the same means the page came from a region already held, in use or
        // idle. Once it grows, all of those have run out, so the following 15 pages can only come
        // from the new region. The caller must return both taken and the result.
        const size_t regions = provider.RegionCount();
        void* page = provider.GetPage();
        if (provider.RegionCount() == regions) {
            taken.push_back(page);
            continue;
        }
        std::vector<void*> fresh{page};
        for (int i = 1; i < 16; ++i) fresh.push_back(provider.GetPage());
        return fresh;
    }
}

TEST(PageProvider, HandsOutARegionBaseFirstAndKeepsItIdleOnceWhollyFree) {
    auto& provider = Drex::PageProvider::Instance();
    const size_t busy = Regions();
    std::vector<void*> taken;
    const std::vector<void*> fresh = FreshRegion(taken);
    const size_t held = provider.RegionCount();
    // FreshRegion had to use up the idle regions before a new one was made.
    EXPECT_EQ(provider.IdleRegionCount(), 0u);
    for (int i = 1; i < 16; ++i) {
        EXPECT_EQ(static_cast<char*>(fresh[i]), static_cast<char*>(fresh[0]) + i * 4096);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh[0]) % 4096, 0u);
    // One page still out keeps the region in use.
    for (int i = 0; i < 15; ++i) provider.ReturnPage(fresh[i]);
    EXPECT_EQ(provider.IdleRegionCount(), 0u);
    // Its last page back, the region stays, idle.
    provider.ReturnPage(fresh[15]);
    EXPECT_EQ(provider.RegionCount(), held);
    EXPECT_EQ(provider.IdleRegionCount(), 1u);
    // With no other region that has free pages, the next page comes from it (the page last given back).
    void* again = provider.GetPage();
    EXPECT_EQ(again, fresh[15]);
    EXPECT_EQ(provider.IdleRegionCount(), 0u);
    EXPECT_EQ(provider.RegionCount(), held);
    provider.ReturnPage(again);
    EXPECT_EQ(provider.IdleRegionCount(), 1u);
    for (void* page : taken) provider.ReturnPage(page);
    EXPECT_EQ(Regions(), busy);
    // Not exactly one, since the pages in taken may have emptied further regions.
    EXPECT_GE(provider.IdleRegionCount(), 1u);
}

TEST(PageProvider, PagesComeFromARegionInUseBeforeAnIdleOne) {
    auto& provider = Drex::PageProvider::Instance();
    std::vector<void*> taken;
    const std::vector<void*> idle = FreshRegion(taken);
    // Made while the first region's pages are all still out, so the two regions are distinct and
    // both exist when the choice is tested.
    const std::vector<void*> inUse = FreshRegion(taken);
    for (void* page : idle) provider.ReturnPage(page);
    provider.ReturnPage(inUse[7]);
    const size_t idleRegions = provider.IdleRegionCount();
    ASSERT_GE(idleRegions, 1u);
    // Both regions could serve this page. Taking it from the one in use also puts inUse[7] back in
    // the test's hands, so the loop below returns each page once.
    EXPECT_EQ(provider.GetPage(), inUse[7]);
    EXPECT_EQ(provider.IdleRegionCount(), idleRegions) << "the idle region stays whole";
    for (void* page : inUse) provider.ReturnPage(page);
    for (void* page : taken) provider.ReturnPage(page);
}

// The provider keeps up to kMaxIdleRegions wholly free regions; any region that becomes wholly free beyond
// them goes back to the system at once.
TEST(PageProvider, KeepsAtMostTheBoundOfIdleRegionsAndGivesTheRestBack) {
    auto& provider = Drex::PageProvider::Instance();
    const size_t bound = Drex::PageProvider::kMaxIdleRegions;
    const size_t busy = Regions();
    std::vector<void*> taken;
    std::vector<std::vector<void*>> fresh;
    // Three regions more than may stay idle, so that three must go back to the system.
    for (size_t i = 0; i < bound + 3; ++i) fresh.push_back(FreshRegion(taken));
    const size_t held = provider.RegionCount();
    EXPECT_EQ(provider.IdleRegionCount(), 0u);
    EXPECT_EQ(Platform::LiveRegionCount(), held);

    for (size_t i = 0; i < bound; ++i) {
        for (void* page : fresh[i]) provider.ReturnPage(page);
    }
    EXPECT_EQ(provider.IdleRegionCount(), bound);
    EXPECT_EQ(provider.RegionCount(), held) << "kept, every one of them";
    for (size_t i = bound; i < fresh.size(); ++i) {
        for (void* page : fresh[i]) provider.ReturnPage(page);
        // At i = bound one region has gone, giving held - 1; at the last, i = bound + 2, it is
        // held - 3.
        EXPECT_EQ(provider.RegionCount(), held - (i + 1 - bound)) << "beyond the bound a region goes back";
    }
    // The idle places are full by now, so a region that these pages empty goes back to the system
    // too.
    for (void* page : taken) provider.ReturnPage(page);
    EXPECT_EQ(provider.IdleRegionCount(), bound);
    EXPECT_EQ(Regions(), busy);
    EXPECT_EQ(provider.RegionCount(), busy + bound);
    EXPECT_EQ(Platform::LiveRegionCount(), busy + bound) << "the system holds no region besides them";

    // The idle regions serve the next large demand without asking the system.
    const uint32_t live = Platform::LiveRegionCount();
    std::vector<void*> again;
    // Exactly as many pages as the idle regions have. None is left idle afterwards because the
    // regions in use have no free page to offer.
    for (size_t i = 0; i < bound * Drex::PageProvider::kPagesPerRegion; ++i)
        again.push_back(provider.GetPage());
    EXPECT_EQ(Platform::LiveRegionCount(), live);
    EXPECT_EQ(provider.IdleRegionCount(), 0u);
    for (void* page : again) provider.ReturnPage(page);
    EXPECT_EQ(provider.IdleRegionCount(), bound);
}

TEST(PageProvider, PoolsOnManyThreadsShareItSafely) {
    const size_t before = Regions();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            // Each thread has its own pool, so the provider is all they share. A round's 500
            // blocks of 12 bytes make 6000 bytes, more than one page, so pages are taken and
            // returned in each round.
            ValuePool pool;
            std::vector<void*> blocks;
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < 500; ++i) {
                    auto* block = static_cast<uint32_t*>(pool.Allocate(12));
                    // The number tells thread and block apart: block 7 of thread 2 holds 2000007.
                    // A page given to two threads would have its numbers overwritten.
                    block[0] = block[1] = block[2] = static_cast<uint32_t>(t * 1000000 + i);
                    blocks.push_back(block);
                }
                for (size_t i = 0; i < blocks.size(); ++i) {
                    auto* block = static_cast<uint32_t*>(blocks[i]);
                    if (block[1] != static_cast<uint32_t>(t * 1000000 + static_cast<int>(i))) ++failures;
                    pool.Free(block, 12);
                }
                // Without this the next round would free the old blocks again, and an index would
                // no longer match the number written.
                blocks.clear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Read after the joins, when the threads have freed their blocks and their pools are gone.
    EXPECT_EQ(Regions(), before);
}

// ---------------------------------------------------------------------------------------------------------
// Interned texts

struct ContextFixture : ::testing::Test {
    Drex::ValueContext context;
};

// Each Intern adds one to the count and each Release takes one away; the last one removes the
// entry. Find adds nothing, so its result needs no Release.
TEST_F(ContextFixture, EqualTextsShareOneCountedEntry) {
    const Drex::InternedString* a = context.Intern("lobby");
    const Drex::InternedString* b = context.Intern(std::string("lobby"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2u);
    EXPECT_EQ(a->hash, Drex::Fnv1a("lobby", Drex::kFnv1aOffsetBasis));
    EXPECT_EQ(context.InternedCount(), 1u);
    context.Release(a);
    EXPECT_EQ(context.Find("lobby"), a);
    context.Release(b);
    EXPECT_EQ(context.Find("lobby"), nullptr);
    EXPECT_EQ(context.InternedCount(), 0u);
}

TEST_F(ContextFixture, EmptyTextsUseTheSharedEntryAndLeaveTheSetAlone) {
    const Drex::InternedString* empty = Drex::EmptyInternedString();
    EXPECT_EQ(context.Intern(""), empty);
    EXPECT_EQ(context.Intern(static_cast<const char*>(nullptr)), empty);
    EXPECT_EQ(context.Intern(std::string()), empty);
    EXPECT_EQ(context.Intern(std::string("\0x", 2)), empty);
    context.Release(empty);
    EXPECT_EQ(context.InternedCount(), 0u);
    // Four calls of Intern and one Release have left the count at zero: the shared entry is not
    // counted.
    EXPECT_EQ(empty->refCount, 0u);
    EXPECT_EQ(empty->text, "");
}

TEST_F(ContextFixture, TextsEndAtTheirFirstZeroByte) {
    const Drex::InternedString* plain = context.Intern("ab");
    // The length is passed because a string built from the literal alone would already stop at the
    // zero byte.
    EXPECT_EQ(context.Intern(std::string("ab\0cd", 5)), plain);
    std::string moved("ab\0cd", 5);
    EXPECT_EQ(context.Intern(std::move(moved)), plain);
    EXPECT_EQ(plain->text.size(), 2u);
    EXPECT_EQ(plain->refCount, 3u);
}

TEST_F(ContextFixture, MovingFormTakesTheTextOverOnlyForANewEntry) {
    // Long enough to lie outside the string object itself. A short text is stored within the
    // object, so moving it would change its address and the check below could not hold.
    std::string longText(100, 'x');
    const char* buffer = longText.data();
    const Drex::InternedString* entry = context.Intern(std::move(longText));
    EXPECT_EQ(entry->text.data(), buffer) << "the caller's buffer became the entry's text";

    std::string again(100, 'x');
    const Drex::InternedString* same = context.Intern(std::move(again));
    EXPECT_EQ(same, entry);
    EXPECT_EQ(again, std::string(100, 'x')) << "an existing entry leaves the argument as it was";
}

TEST_F(ContextFixture, PreparedKeysAndEntriesOfOtherContextsIntern) {
    Drex::InternedString key = Drex::InternedString::MakeKey("queue");
    EXPECT_EQ(key.hash, Drex::Fnv1a("queue", Drex::kFnv1aOffsetBasis));
    EXPECT_STREQ(key.Text(), "queue");
    const Drex::InternedString* entry = context.Intern(key);
    EXPECT_EQ(entry->text, "queue");

    Drex::ValueContext other;
    // Entries belong to one context: interning another context's entry makes a separate one with
    // its own count.
    const Drex::InternedString* copy = other.Intern(*entry);
    EXPECT_NE(copy, entry);
    EXPECT_EQ(copy->text, "queue");
    EXPECT_EQ(copy->hash, entry->hash);
    // Found by plain text, so the entry was filed under the same hash that the text gives.
    EXPECT_EQ(other.Intern("queue"), copy);
    EXPECT_EQ(context.Intern(Drex::InternedString::MakeKey("")), Drex::EmptyInternedString());
}

TEST_F(ContextFixture, SetGrowsAndShrinksWithManyTexts) {
    const size_t before = Regions();
    std::vector<const Drex::InternedString*> entries;
    for (int i = 0; i < 5000; ++i) entries.push_back(context.Intern(("text-" + std::to_string(i)).c_str()));
    EXPECT_EQ(context.InternedCount(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        // The addresses stay the same however far the set has grown, since values keep pointers to
        // the entries.
        ASSERT_EQ(context.Find(("text-" + std::to_string(i)).c_str()), entries[i]);
        EXPECT_EQ(entries[i]->refCount, 1u);
    }
    for (const auto* entry : entries) context.Release(entry);
    EXPECT_EQ(context.InternedCount(), 0u);
    EXPECT_EQ(Regions(), before);
}

TEST_F(ContextFixture, PoolAllocatorServesSingleSmallPartsFromThePool) {
    Drex::PoolAllocator<uint32_t> allocator(&context);
    EXPECT_EQ(allocator.allocate(0), nullptr);
    uint32_t* one = allocator.allocate(1);
    // One uint32_t is 4 bytes, class 0. The context is new, so its inline chunk still has room for
    // it.
    const auto* inlineChunk = reinterpret_cast<const unsigned char*>(context.Pool().InlineChunk(0));
    const auto* address = reinterpret_cast<const unsigned char*>(one);
    EXPECT_TRUE(address >= inlineChunk && address < inlineChunk + ValuePool::kInlineChunkBytes);
    // 400 bytes, far above the 72 of the largest class.
    uint32_t* many = allocator.allocate(100);
    many[99] = 1;
    // The count must be the one given to allocate, as with any standard allocator.
    allocator.deallocate(many, 100);
    allocator.deallocate(one, 1);
    allocator.deallocate(nullptr, 0);
}

}  // namespace
