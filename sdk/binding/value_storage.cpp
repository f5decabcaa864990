#include "sdk/binding/value_storage.h"

#include <array>
#include <atomic>
#include <cstring>

#include "sdk/platform/static_mutex.h"
#include "sdk/platform/virtual_memory.h"

namespace Drex {

namespace {

inline void WriteIndex(void* block, uint16_t index) {
    std::memcpy(block, &index, sizeof(index));
}

}  // namespace

static_assert(sizeof(ValueChunk) <= 24, "the chunk header must leave room for blocks");
static_assert(ValuePool::BlocksPerChunk(ValuePool::kMaxBlockSize, ValuePool::kInlineChunkBytes) >= 1,
              "every class holds a block in its inline chunk");
static_assert(ValuePool::kPageBytes / 4 <= 0xFFFF, "block indexes fit 16 bits");

// The first block of each class's inline chunk (every class has one: see above).
constexpr auto kInlineFirstBlock = [] {
    std::array<uint16_t, ValuePool::kClassCount> first{};
    for (uint32_t cls = 0; cls < ValuePool::kClassCount; ++cls) {
        first[cls] = static_cast<uint16_t>(ValuePool::FirstBlockIndex(4 * (cls + 1)));
    }
    return first;
}();

// The hash is worked out once here, so that a key used repeatedly goes through Intern without
// being hashed each time.
InternedString InternedString::MakeKey(const char* text) {
    InternedString k;
    k.hash = Fnv1a(text, kFnv1aOffsetBasis);
    k.key = text;
    return k;
}

// ---------------------------------------------------------------------------------------------------------
// ValuePool

ValuePool::ValuePool() noexcept {
    // With no head, the first Allocate of a class goes to AllocateSlow, which sets up the inline
    // chunk only then.
    for (SizeClass& c : classes_) c.head = nullptr;
}

// No page is returned here: before this, every block must have been freed or ReleaseAll called.
// The inline chunks are part of this object, so their poison has to go before the memory serves
// something else.
ValuePool::~ValuePool() {
    for (SizeClass& c : classes_) KUA_POOL_UNPOISON(c.inlineChunk, kInlineChunkBytes);
}

void ValuePool::InitChunk(uint32_t cls, uint32_t blockSize, void* chunk, uint32_t chunkBytes) {
    ValueChunk* c = static_cast<ValueChunk*>(chunk);
    unsigned char* bytes = static_cast<unsigned char*>(chunk);
    KUA_POOL_UNPOISON(bytes, chunkBytes);
    const uint32_t first = FirstBlockIndex(blockSize);
    const uint32_t last = chunkBytes / blockSize - 1;
    c->chunkBytes = static_cast<uint16_t>(chunkBytes);
    c->used = 0;
    // No block is chained yet: the chain is only the run of blocks never handed out, from first on.
    c->firstFree = static_cast<uint16_t>(first <= last ? first : 0);
    c->fresh = c->firstFree;
    if (first <= last) KUA_POOL_POISON(bytes + first * blockSize, (last + 1 - first) * blockSize);
    SizeClass& sc = classes_[cls];
    chunked_ |= 1u << cls;
    c->prev = nullptr;
    c->next = sc.head;
    if (sc.head != nullptr) sc.head->prev = c;
    sc.head = c;
    c->nextPage = c->prevPage = nullptr;
    if (chunk != classes_[cls].inlineChunk) {
        c->nextPage = pages_;
        if (pages_ != nullptr) pages_->prevPage = c;
        pages_ = c;
    }
}

void* ValuePool::AllocateSlow(uint32_t cls, uint32_t size) {
    const uint32_t bit = 1u << cls;
    // One bit stands for each class, so cls must stay below 32. Setting up an inline chunk again
    // while its bit is set would hand out blocks still in use.
    if ((initialised_ & bit) == 0) {
        initialised_ |= bit;
        InitChunk(cls, size, classes_[cls].inlineChunk, kInlineChunkBytes);
    } else {
        void* page = PageProvider::Instance().GetPage();
        if (page == nullptr) throw std::bad_alloc();
        InitChunk(cls, size, page, kPageBytes);
    }
    return Allocate(size);
}

// The block goes to the front of its chunk's free chain. A page whose last block comes back
// returns to the provider at once, while an empty inline chunk stays in the class list.
void ValuePool::Free(uint32_t cls, uint32_t size, ValueChunk* chunk, void* block) {
    SizeClass& sc = classes_[cls];
    // Allocate took this chunk off the list when it became full; it has to be listed again now
    // that a block is free. The test must come before firstFree changes.
    if (chunk->firstFree == 0) {
        chunk->prev = nullptr;
        chunk->next = sc.head;
        if (sc.head != nullptr) sc.head->prev = chunk;
        sc.head = chunk;
    }
    // Written before the poisoning, as the index lies inside the block.
    WriteIndex(block, chunk->firstFree);
    KUA_POOL_POISON(block, size);
    chunk->firstFree = static_cast<uint16_t>(
        (static_cast<unsigned char*>(block) - reinterpret_cast<unsigned char*>(chunk)) / size);
    --chunk->used;
    if (chunk->used == 0 && chunk != InlineOf(cls)) {
        if (chunk->prev != nullptr) {
            chunk->prev->next = chunk->next;
        } else {
            sc.head = chunk->next;
        }
        if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
        if (chunk->prevPage != nullptr) {
            chunk->prevPage->nextPage = chunk->nextPage;
        } else {
            pages_ = chunk->nextPage;
        }
        if (chunk->nextPage != nullptr) chunk->nextPage->prevPage = chunk->prevPage;
        KUA_POOL_UNPOISON(chunk, kPageBytes);
        PageProvider::Instance().ReturnPage(chunk);
    }
}

void ValuePool::ReleaseAll() noexcept {
    void* batch[64];
    size_t count = 0;
    for (ValueChunk* page = pages_; page != nullptr;) {
        ValueChunk* next = page->nextPage;
        KUA_POOL_UNPOISON(page, kPageBytes);
        batch[count++] = page;
        if (count == sizeof(batch) / sizeof(batch[0])) {
            PageProvider::Instance().ReturnPages(batch, count);
            count = 0;
        }
        page = next;
    }
    if (count != 0) PageProvider::Instance().ReturnPages(batch, count);
    pages_ = nullptr;
    for (uint32_t bits = chunked_; bits != 0; bits &= bits - 1) classes_[__builtin_ctz(bits)].head = nullptr;
    chunked_ = 0;
    // The next tree mostly uses the classes this one did: their inline chunks are laid out at once rather
    // than on its first block of each, as InitChunk does with the constants of an inline chunk.
    for (uint32_t bits = initialised_; bits != 0; bits &= bits - 1) {
        const uint32_t cls = static_cast<uint32_t>(__builtin_ctz(bits));
        SizeClass& sc = classes_[cls];
        ValueChunk* c = InlineOf(cls);
        const uint32_t blockSize = 4 * (cls + 1);
        const uint32_t first = kInlineFirstBlock[cls];
        KUA_POOL_UNPOISON(sc.inlineChunk, kInlineChunkBytes);
        KUA_POOL_POISON(sc.inlineChunk + first * blockSize, (kInlineChunkBytes / blockSize - first) * blockSize);
        c->next = c->prev = nullptr;
        c->chunkBytes = kInlineChunkBytes;
        c->used = 0;
        c->firstFree = c->fresh = static_cast<uint16_t>(first);
        c->nextPage = c->prevPage = nullptr;
        sc.head = c;
    }
    chunked_ = initialised_;
}

void ValuePool::Free(void* block, size_t size) {
    if (block == nullptr || size == 0 || size > kMaxBlockSize) return;
    const uint32_t cls = GetSizeClass(size);
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t inlineBase = reinterpret_cast<uintptr_t>(classes_[cls].inlineChunk);
    // The subtraction is unsigned, so an address below inlineBase wraps to a huge number and one
    // comparison tests both ends. Any other block lies in a page, whose start is found by clearing
    // the low bits; this needs pages aligned to kPageBytes, a power of two. With 4096-byte pages,
    // 0x7a10 would give 0x7000.
    ValueChunk* chunk = address - inlineBase < kInlineChunkBytes
                            ? InlineOf(cls)
                            : reinterpret_cast<ValueChunk*>(address & ~uintptr_t{kPageBytes - 1});
    Free(cls, static_cast<uint32_t>(size), chunk, block);
}

// ---------------------------------------------------------------------------------------------------------
// PageProvider

namespace {

// The provider, null before the first page and again once it has gone at unload.
constinit std::atomic<PageProvider*> g_provider{nullptr};
constinit Platform::StaticMutex g_providerMaking;
// Set by ReleaseValueStorage: nothing is kept for later any more.
constinit std::atomic<bool> g_unloading{false};
// The storage of one destroyed tree, kept for the next tree that needs one. DiscardAll leaves a context as
// a new one.
constinit std::atomic<ValueContext*> g_spareContext{nullptr};

bool Unloading() {
    return g_unloading.load(std::memory_order_acquire);
}

}  // namespace

PageProvider::PageProvider() : pageMap_(8) {
    pageMap_.max_load_factor(1.0f);
}

PageProvider& PageProvider::Instance() {
    PageProvider* provider = g_provider.load(std::memory_order_acquire);
    return provider != nullptr ? *provider : *Make();
}

PageProvider* PageProvider::Make() {
    std::lock_guard<Platform::StaticMutex> lock(g_providerMaking);
    PageProvider* provider = g_provider.load(std::memory_order_acquire);
    if (provider == nullptr) {
        provider = new PageProvider();
        g_provider.store(provider, std::memory_order_release);
    }
    return provider;
}

// Does nothing for a region already listed, so ReturnLocked can call it for every page.
void PageProvider::LinkWithFree(PageRegion* region) {
    if (region->hasFree) return;
    region->hasFree = true;
    region->prevWithFree = nullptr;
    region->nextWithFree = withFree_;
    if (withFree_ != nullptr) withFree_->prevWithFree = region;
    withFree_ = region;
}

void PageProvider::UnlinkWithFree(PageRegion* region) {
    if (!region->hasFree) return;
    region->hasFree = false;
    if (region->prevWithFree != nullptr) {
        region->prevWithFree->nextWithFree = region->nextWithFree;
    } else {
        withFree_ = region->nextWithFree;
    }
    if (region->nextWithFree != nullptr) region->nextWithFree->prevWithFree = region->prevWithFree;
    region->nextWithFree = region->prevWithFree = nullptr;
}

void* PageProvider::GetPage() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (withFree_ == nullptr && idle_ != nullptr) {
        // Regions with pages in use are filled first, so that idle ones stay whole for large trees.
        PageRegion* region = idle_;
        idle_ = region->nextWithFree;
        region->nextWithFree = nullptr;
        --idleCount_;
        LinkWithFree(region);
    }
    if (withFree_ == nullptr) {
        void* base = Platform::ReserveRegion(kRegionBytes);
        if (base == nullptr) return nullptr;
        unsigned char* bytes = static_cast<unsigned char*>(base);
        PageRegion* region = nullptr;
        try {
            region = new PageRegion();
            region->base = base;
            region->freePages.reserve(kPagesPerRegion);
            // Highest first, so that the base is handed out first.
            for (uint32_t i = kPagesPerRegion; i-- > 0;) region->freePages.push_back(bytes + i * kPageBytes);
            for (void* page : region->freePages) pageMap_[reinterpret_cast<uintptr_t>(page)] = region;
        } catch (...) {
            for (uint32_t i = 0; i < kPagesPerRegion; ++i) {
                pageMap_.erase(reinterpret_cast<uintptr_t>(bytes + i * kPageBytes));
            }
            delete region;
            Platform::ReleaseRegion(base, kRegionBytes);
            return nullptr;
        }
        LinkWithFree(region);
    }
    PageRegion* region = withFree_;
    void* page = region->freePages.back();
    region->freePages.pop_back();
    if (region->freePages.empty()) UnlinkWithFree(region);
    return page;
}

void PageProvider::ReturnPage(void* page) {
    bool holdsNone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReturnLocked(page);
        holdsNone = pageMap_.empty();
    }
    DisposeIfDone(holdsNone);
}

void PageProvider::ReturnPages(void* const* pages, size_t count) {
    bool holdsNone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < count; ++i) ReturnLocked(pages[i]);
        holdsNone = pageMap_.empty();
    }
    DisposeIfDone(holdsNone);
}

void PageProvider::ReturnLocked(void* page) {
    auto it = pageMap_.find(reinterpret_cast<uintptr_t>(page));
    if (it == pageMap_.end()) return;  // not one of ours; only pages from GetPage come back
    PageRegion* region = it->second;
    region->freePages.push_back(page);  // room for all 16 was reserved
    LinkWithFree(region);
    if (region->freePages.size() == kPagesPerRegion) {
        UnlinkWithFree(region);
        if (idleCount_ < kMaxIdleRegions && !Unloading()) {
            region->nextWithFree = idle_;
            idle_ = region;
            ++idleCount_;
        } else {
            Release(region);
        }
    }
}

void PageProvider::Release(PageRegion* region) {
    unsigned char* bytes = static_cast<unsigned char*>(region->base);
    for (uint32_t i = 0; i < kPagesPerRegion; ++i)
        pageMap_.erase(reinterpret_cast<uintptr_t>(bytes + i * kPageBytes));
    Platform::ReleaseRegion(region->base, kRegionBytes);
    delete region;
}

void PageProvider::ReleaseIdle() noexcept {
    bool holdsNone;
    {
        // Never waits: at process end on Windows the system may have stopped a thread that held the lock.
        // The memory then stays with the process, which is ending.
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        while (idle_ != nullptr) {
            PageRegion* region = idle_;
            idle_ = region->nextWithFree;
            Release(region);
        }
        idleCount_ = 0;
        holdsNone = pageMap_.empty();
    }
    DisposeIfDone(holdsNone);
}

void PageProvider::DisposeIfDone(bool holdsNone) noexcept {
    if (!holdsNone || !Unloading()) return;
    // The last region is back after the unload began: the provider goes too. One made again later (a tree
    // that needs a page after this) goes the same way.
    PageProvider* self = this;
    if (g_provider.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) delete this;
}

size_t PageProvider::RegionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A region's pages enter and leave the map together under the lock, so with 16 pages each, 32
    // entries mean two regions.
    return pageMap_.size() / kPagesPerRegion;
}

size_t PageProvider::IdleRegionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idleCount_;
}

void ReleaseValueStorage() noexcept {
    g_unloading.store(true, std::memory_order_release);
    delete g_spareContext.exchange(nullptr, std::memory_order_acq_rel);
    if (PageProvider* provider = g_provider.load(std::memory_order_acquire)) provider->ReleaseIdle();
}

// ---------------------------------------------------------------------------------------------------------
// ValueContext

ValueContext* ValueContext::Make() {
    ValueContext* spare = g_spareContext.exchange(nullptr, std::memory_order_acquire);
    return spare != nullptr ? spare : new ValueContext();
}

void ValueContext::Recycle(ValueContext* context) noexcept {
    ValueContext* none = nullptr;
    if (Unloading() || !g_spareContext.compare_exchange_strong(none, context, std::memory_order_acq_rel)) {
        delete context;
    }
}

ValueContext::~ValueContext() {
    // The root gives every part back before its context goes; entries left here would be a leak of the
    // tree, so they are freed all the same.
    for (uint32_t b = 0; b < bucketCount_; ++b) {
        Entry* e = buckets_[b];
        while (e != nullptr) {
            // Read before Free, which overwrites the start of the block.
            Entry* next = e->nextInBucket;
            e->~Entry();
            pool_.Free(e, sizeof(Entry));
            e = next;
        }
    }
    FreeBuckets(buckets_, bucketCount_);
}

void ValueContext::DiscardAll() noexcept {
    // Only texts on the heap need their entries destroyed: the blocks go with their pages, and so does a
    // text held inside its string.
    for (uint32_t b = 0, left = heapTexts_; left != 0 && b < bucketCount_; ++b) {
        for (Entry* e = buckets_[b]; e != nullptr; e = e->nextInBucket) {
            if (OnHeap(e->text)) {
                e->text.~basic_string();
                --left;
            }
        }
    }
    heapTexts_ = 0;
    outsideParts_ = 0;
    ++erasures_;  // every entry goes
    count_ = 0;
    const size_t bytes = size_t{bucketCount_} * sizeof(Entry*);
    if (bytes > ValuePool::kMaxBlockSize && bucketCount_ <= kKeptBuckets) {
        std::memset(buckets_, 0, bytes);  // a heap array, kept empty for the next tree
    } else {
        // The pool's buckets go with the pool.
        if (bytes > ValuePool::kMaxBlockSize) ::operator delete(buckets_);
        buckets_ = nullptr;
        bucketCount_ = 0;
    }
    pool_.ReleaseAll();
}

ValueContext::Entry** ValueContext::AllocateBuckets(uint32_t count) {
    const size_t bytes = size_t{count} * sizeof(Entry*);
    void* memory = bytes <= ValuePool::kMaxBlockSize ? pool_.Allocate(bytes) : ::operator new(bytes);
    std::memset(memory, 0, bytes);
    return static_cast<Entry**>(memory);
}

void ValueContext::FreeBuckets(Entry** buckets, uint32_t count) {
    if (buckets == nullptr) return;
    const size_t bytes = size_t{count} * sizeof(Entry*);
    if (bytes <= ValuePool::kMaxBlockSize) {
        pool_.Free(buckets, bytes);
    } else {
        ::operator delete(buckets);
    }
}

void ValueContext::Grow() {
    // Four times the buckets: a small tree rehashes once or twice rather than at every doubling.
    const uint32_t newCount = bucketCount_ == 0 ? 8 : bucketCount_ * 4;
    // Allocated before anything changes, so that a throw leaves the old table whole.
    Entry** fresh = AllocateBuckets(newCount);
    for (uint32_t b = 0; b < bucketCount_; ++b) {
        Entry* e = buckets_[b];
        while (e != nullptr) {
            Entry* next = e->nextInBucket;
            // The mask works as a remainder because the counts 8, 32, 128 and so on are powers of
            // two. Hash 45 moves from bucket 45 & 7 = 5 to 45 & 31 = 13.
            Entry*& slot = fresh[e->hash & (newCount - 1)];
            e->nextInBucket = slot;
            slot = e;
            e = next;
        }
    }
    FreeBuckets(buckets_, bucketCount_);
    buckets_ = fresh;
    bucketCount_ = newCount;
}

ValueContext::Entry* ValueContext::Lookup(const char* text, size_t length, uint32_t hash) const {
    if (bucketCount_ == 0) return nullptr;
    for (Entry* e = buckets_[hash & (bucketCount_ - 1)]; e != nullptr; e = e->nextInBucket) {
        // Different texts can share a hash, so the bytes decide; the cheaper tests come first.
        if (e->hash == hash && e->text.size() == length && std::memcmp(e->text.data(), text, length) == 0) {
            return e;
        }
    }
    return nullptr;
}

const InternedString* ValueContext::InternText(const char* text, size_t length, uint32_t hash,
                                               std::string* source) {
    if (Entry* e = Lookup(text, length, hash)) {
        ++e->refCount;
        return e;
    }
    if (count_ + 1 > bucketCount_) Grow();  // maximum load factor 1.0
    void* block = pool_.Allocate(sizeof(Entry));
    Entry* e;
    try {
        if (source != nullptr) {
            source->resize(length);
            e = new (block) Entry(std::move(*source), hash);
        } else {
            e = new (block) Entry(text, length, hash);
        }
    } catch (...) {
        pool_.Free(block, sizeof(Entry));
        throw;
    }
    if (OnHeap(e->text)) ++heapTexts_;
    Entry*& slot = buckets_[hash & (bucketCount_ - 1)];
    e->nextInBucket = slot;
    slot = e;
    ++count_;
    return e;
}

const InternedString* ValueContext::Intern(std::string&& text) {
    size_t length;
    const uint32_t hash = Fnv1aAndLength(text.c_str(), length);
    if (length == 0) return EmptyInternedString();
    return InternText(text.c_str(), length, hash, &text);
}

// Uses key.hash as it stands, so it must be the hash of key.Text().
const InternedString* ValueContext::Intern(const InternedString& key) {
    const char* text = key.Text();
    if (text == nullptr || *text == 0) return EmptyInternedString();
    return InternText(text, std::strlen(text), key.hash, nullptr);
}

const InternedString* ValueContext::Find(const char* text) const {
    if (text == nullptr || *text == 0) return EmptyInternedString();
    size_t length;
    const uint32_t hash = Fnv1aAndLength(text, length);
    return Lookup(text, length, hash);
}

void ValueContext::Erase(InternedString* entry) {
    Entry* target = static_cast<Entry*>(entry);
    Entry** link = &buckets_[target->hash & (bucketCount_ - 1)];
    while (*link != nullptr && *link != target) link = &(*link)->nextInBucket;
    if (*link == nullptr) return;  // not of this set
    *link = target->nextInBucket;
    --count_;
    ++erasures_;
    if (OnHeap(target->text)) --heapTexts_;
    target->~Entry();
    pool_.Free(target, sizeof(Entry));
}

}  // namespace Drex
