#pragma once
// Storage of value trees.
//
// Every tree keeps its texts and its small fixed-size parts (container headers, enum pairs, map nodes,
// text entries) in a ValueContext owned by the tree's root: a small-object pool of 18 size classes
// (4 to 72 bytes) carved from 4 KB pages, and a set of interned, reference-counted texts. Pages of every
// pool come from the one process-wide PageProvider, which asks the system for 64 KB regions and gives a
// region back once all 16 of its pages are free again, keeping a bounded number of such idle regions for
// reuse (PageProvider::kMaxIdleRegions).
//
// A context, its pool and its text set belong to one tree and have no lock: one tree is used by one thread
// at a time. Only the page provider is shared, and it locks itself.
//
// When the library is unloaded, ReleaseValueStorage gives back what the storage holds for the next tree:
// the idle regions, the spare context and the provider itself, so that nothing stays behind in a process
// that loads and unloads the library again and again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Free blocks are poisoned, so that a read of a released part of a tree is reported like a heap
// use-after-free. Blocks smaller than ASan's 8-byte granule are covered only where the granule allows.
#define KUA_POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KUA_POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KUA_POOL_POISON(address, size) ((void)(address), (void)(size))
#define KUA_POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace Drex {

constexpr uint32_t kFnv1aOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnv1aPrime = 16777619u;

// 32-bit FNV-1a of a zero-terminated text, starting from start (callers pass kFnv1aOffsetBasis).
// A null text hashes like the empty text.
inline uint32_t Fnv1a(const char* text, uint32_t start) {
    uint32_t h = start;
    if (text == nullptr) return h;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        h = (h ^ *p) * kFnv1aPrime;
    }
    return h;
}

// Fnv1a from kFnv1aOffsetBasis of a zero-terminated text, and its length, in one pass.
inline uint32_t Fnv1aAndLength(const char* text, size_t& length) {
    uint32_t h = kFnv1aOffsetBasis;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (; *p != 0; ++p) h = (h ^ *p) * kFnv1aPrime;
    length = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(text));
    return h;
}

// Fnv1a from kFnv1aOffsetBasis of the bytes of text before its first zero byte within length; length
// becomes their count.
inline uint32_t Fnv1aUpToZero(const char* text, size_t& length) {
    uint32_t h = kFnv1aOffsetBasis;
    size_t n = 0;
    for (; n < length && text[n] != 0; ++n) h = (h ^ static_cast<unsigned char>(text[n])) * kFnv1aPrime;
    length = n;
    return h;
}

// One interned text of a tree, or a lookup key of the same shape. An entry counts the string values and
// structure keys of its tree that hold it; a key (made by MakeKey) has an empty text and borrows the text
// it stands for in place of the count.
struct InternedString {
    std::string text;
    uint32_t hash = kFnv1aOffsetBasis;
    union {
        uint32_t refCount = 0;
        const char* key;
    };

    InternedString() = default;
    // An entry of the text of length bytes (none of them zero), with hash and one holder.
    InternedString(const char* bytes, size_t length, uint32_t textHash)
        : text(bytes, length), hash(textHash), refCount(1) {}
    InternedString(std::string&& source, uint32_t textHash)
        : text(std::move(source)), hash(textHash), refCount(1) {}

    // A key for looking up or interning text (borrowed; read up to its first zero byte).
    static InternedString MakeKey(const char* text);
    // The same with the text's hash already known (Fnv1a from kFnv1aOffsetBasis).
    static InternedString MakeKey(const char* text, uint32_t hash) {
        InternedString k;
        k.hash = hash;
        k.key = text;
        return k;
    }

    // The text this entry or key stands for, up to its first zero byte.
    const char* Text() const { return text.empty() && key != nullptr ? key : text.c_str(); }
};

// The process-wide empty text entry: never inserted into a set, never counted, never released. It is there
// before any static initialiser runs and after every static destructor.
#if defined(__clang__)
// Clang cannot constant-initialise this library's std::string (libstdc++ 12): the entry is made on first use.
inline const InternedString* EmptyInternedString() {
    static const InternedString empty{};
    return &empty;
}
#else
namespace Detail {
// Holds the empty entry without ever destroying it, constant-initialised: its address is a constant, with
// no guard to test on every use.
struct EmptyEntryHolder {
    union {
        InternedString entry;
    };
    constexpr EmptyEntryHolder() : entry() {}
    constexpr ~EmptyEntryHolder() {}
};
inline constinit const EmptyEntryHolder kEmptyEntry;
}  // namespace Detail

inline const InternedString* EmptyInternedString() {
    return &Detail::kEmptyEntry.entry;
}
#endif

// Header of a chunk: a class's inline chunk or a 4 KB page laid out as blocks of one size.
struct ValueChunk {
    ValueChunk* next;  // next chunk of the class's list of chunks with free blocks
    ValueChunk* prev;  // previous chunk of that list (null at the head)
    uint16_t chunkBytes;
    uint16_t used;       // blocks handed out
    uint16_t firstFree;  // index of the first free block; 0 when the chunk is full
    // The chain of free blocks is laid out lazily: it ends at this index, the first block never handed out
    // (every block from it to the end of the chunk is free); 0 once every block has been handed out.
    uint16_t fresh;
    // Links of the pool's list of all its pages (unused in inline chunks), so that a tree's pages can go
    // back together when the tree is destroyed.
    ValueChunk* nextPage;
    ValueChunk* prevPage;
};

// Small-object pool of one tree: 18 size classes of 4 x (i + 1) bytes. Each class starts with an inline
// chunk of 144 bytes that it keeps for the pool's life; further chunks are 4 KB pages from the
// PageProvider, given back as soon as their last block is freed. Blocks are addressed by a 16-bit index
// within their chunk and a free block holds the index of the next free one, so Allocate and Free take
// constant time. Blocks are 4-byte aligned and not cleared.
class ValuePool {
public:
    static constexpr uint32_t kClassCount = 18;
    static constexpr uint32_t kMaxBlockSize = 4 * kClassCount;  // 72
    static constexpr uint32_t kInlineChunkBytes = 144;
    static constexpr uint32_t kPageBytes = 4096;

    ValuePool() noexcept;
    ~ValuePool();
    ValuePool(const ValuePool&) = delete;
    ValuePool& operator=(const ValuePool&) = delete;

    // Rounds n up to a multiple of 4 (written back) and returns its class; n must be 1 to 72.
    static uint32_t GetSizeClass(size_t& n) {
        n = (n + 3) & ~size_t{3};
        return static_cast<uint32_t>(n / 4 - 1);
    }

    // First usable block index of a chunk for blocks of size bytes (no block overlaps the header).
    static constexpr uint32_t FirstBlockIndex(uint32_t size) {
        return static_cast<uint32_t>((sizeof(ValueChunk) + size - 1) / size);
    }
    // Blocks a chunk of chunkBytes holds for blocks of size bytes.
    static constexpr uint32_t BlocksPerChunk(uint32_t size, uint32_t chunkBytes) {
        return chunkBytes / size - FirstBlockIndex(size);
    }

    // Lays chunk out as chunkBytes of blocks of blockSize for class cls and puts it at the head of the
    // class's list.
    void InitChunk(uint32_t cls, uint32_t blockSize, void* chunk, uint32_t chunkBytes);

    // One block of size bytes (1 to 72). Throws std::bad_alloc when no page can be had; a size out of
    // range gives null. Inline: the sizes are mostly constants, and a block of a chunk with free blocks
    // takes a few instructions.
    void* Allocate(size_t size) {
        if (size == 0 || size > kMaxBlockSize) return nullptr;
        const uint32_t cls = GetSizeClass(size);
        const uint32_t blockSize = static_cast<uint32_t>(size);
        SizeClass& sc = classes_[cls];
        ValueChunk* c = sc.head;
        if (c == nullptr) return AllocateSlow(cls, blockSize);
        const uint32_t index = c->firstFree;
        unsigned char* block = reinterpret_cast<unsigned char*>(c) + index * blockSize;
        KUA_POOL_UNPOISON(block, blockSize);
        if (index == c->fresh) {
            // The first block never handed out: the next one (if the chunk has it) follows it.
            const uint32_t next = (index + 2) * blockSize <= c->chunkBytes ? index + 1 : 0;
            c->fresh = static_cast<uint16_t>(next);
            c->firstFree = static_cast<uint16_t>(next);
        } else {
            uint16_t following;
            std::memcpy(&following, block, sizeof(following));
            c->firstFree = following;
        }
        ++c->used;
        if (c->firstFree == 0) {
            // Full: it leaves the list until one of its blocks comes back.
            sc.head = c->next;
            if (sc.head != nullptr) sc.head->prev = nullptr;
            c->next = nullptr;
        }
        return block;
    }

    // Gives back a block of class cls (block size size) that lies in chunk.
    void Free(uint32_t cls, uint32_t size, ValueChunk* chunk, void* block);

    // Gives back a block obtained from Allocate(size); finds its class and chunk.
    void Free(void* block, size_t size);

    // Gives every page back to the provider at once, whatever blocks are still handed out, and makes the
    // pool as new: the inline chunks laid out before are laid out again, all blocks free. For the
    // destruction of a whole tree, whose blocks then need no freeing one by one.
    void ReleaseAll() noexcept;

    // The head of a class's list of chunks with free blocks (null when none; for tests).
    const ValueChunk* Head(uint32_t cls) const { return classes_[cls].head; }
    // The inline chunk of a class (for tests).
    const ValueChunk* InlineChunk(uint32_t cls) const {
        return reinterpret_cast<const ValueChunk*>(classes_[cls].inlineChunk);
    }

private:
    struct SizeClass {
        ValueChunk* head;
        alignas(4) unsigned char inlineChunk[kInlineChunkBytes];
    };

    void* AllocateSlow(uint32_t cls, uint32_t size);
    ValueChunk* InlineOf(uint32_t cls) { return reinterpret_cast<ValueChunk*>(classes_[cls].inlineChunk); }

    SizeClass classes_[kClassCount];
    uint32_t initialised_ = 0;     // bit per class whose inline chunk is laid out
    uint32_t chunked_ = 0;         // bit per class that has had a chunk laid out since the pool was made anew
    ValueChunk* pages_ = nullptr;  // every page of the pool, linked by nextPage and prevPage
};

// A 64 KB region of 16 pages reserved from the system in one piece.
struct PageRegion {
    std::vector<void*> freePages;
    void* base = nullptr;
    // Links of the provider's list of regions with free pages (some pages in use), or of its stack of idle
    // regions (all pages free); kept in the region so that giving a page back never allocates.
    PageRegion* nextWithFree = nullptr;
    PageRegion* prevWithFree = nullptr;
    bool hasFree = false;
};

// The process-wide source of 4 KB pages for every ValuePool, made on first use. It lives until the library
// is unloaded (ReleaseValueStorage); a tree still alive then keeps it, and it goes with that tree's last
// page.
class PageProvider {
public:
    static constexpr uint32_t kPageBytes = 4096;
    static constexpr uint32_t kPagesPerRegion = 16;
    static constexpr uint32_t kRegionBytes = kPageBytes * kPagesPerRegion;
    // Wholly free regions kept for the next pages wanted, rather than given back to the system at once:
    // a large tree (a read of a 1 MB document takes 36 regions) made and dropped again and again then maps
    // and unmaps none rather than all of them; each region mapped anew costs its 16 page faults besides.
    // At most 2.5 MiB held idle.
    static constexpr uint32_t kMaxIdleRegions = 40;

    static PageProvider& Instance();

    // A 4 KB page aligned to 4096 bytes; null when the system refuses a new region. Pages come from
    // regions with pages in use first, then from an idle region, then from a new one.
    void* GetPage();
    // Takes back count pages obtained from GetPage, under one lock, as ReturnPage does one by one.
    void ReturnPages(void* const* pages, size_t count);
    // Takes back a page obtained from GetPage. A region whose pages are all back becomes idle while fewer
    // than kMaxIdleRegions are; otherwise (and always once the library is being unloaded) it goes back to
    // the system.
    void ReturnPage(void* page);

    // Regions currently held (for tests and statistics).
    size_t RegionCount();
    // Regions held with all their pages free, kept for the next pages wanted (for tests).
    size_t IdleRegionCount();

private:
    friend void ReleaseValueStorage() noexcept;

    PageProvider();
    static PageProvider* Make();
    void ReturnLocked(void* page);
    void Release(PageRegion* region);
    void LinkWithFree(PageRegion* region);
    void UnlinkWithFree(PageRegion* region);
    // Gives back every idle region; then the provider goes too when it holds no region.
    void ReleaseIdle() noexcept;
    // Deletes the provider once it is unloading and holds no region (its lock not held).
    void DisposeIfDone(bool holdsNone) noexcept;

    std::mutex mutex_;
    std::unordered_map<uintptr_t, PageRegion*> pageMap_;
    PageRegion* withFree_ = nullptr;  // regions with free pages and pages in use
    PageRegion* idle_ = nullptr;      // wholly free regions kept, linked by nextWithFree
    uint32_t idleCount_ = 0;
};

// What the library's unload does to value storage (sdk/frame/library_unload.cpp runs it after the
// destructors of every other static object of the library: at dlclose on Linux, at process detach on
// Windows). The spare context is freed, the idle regions go back, and the provider goes as well when no
// tree holds a page. From then on a context goes when its root does, and a region as soon as its last page
// comes back, the provider with the last region: a tree destroyed later (by a static destructor that runs
// after this one) gives everything back, and a tree made later still works. Only the thread that unloads
// may use value trees from then on. The release itself waits for no lock: at process end the system may
// have stopped a thread that held one, and the memory then stays with the ending process.
void ReleaseValueStorage() noexcept;

// Per-tree storage, owned by the tree's root: the pool and the interned-text set.
class ValueContext {
public:
    // User-provided, so that a new context is not zero-filled: the pool lays out its chunks on first use.
    ValueContext() noexcept {}
    ~ValueContext();
    ValueContext(const ValueContext&) = delete;
    ValueContext& operator=(const ValueContext&) = delete;

    // A context for a new root: the storage of the last destroyed tree when one is kept (a message's tree is
    // made and dropped in every call, and its 2.7 KB of storage then costs no heap call), else a new one.
    static ValueContext* Make();
    // The context of a destroyed root, emptied by DiscardAll: kept for the next root when none is kept yet
    // and the library is not being unloaded, else deleted.
    static void Recycle(ValueContext* context) noexcept;

    ValuePool& Pool() { return pool_; }

    // The entry of text with its count raised by one; a null or empty text gives the shared empty entry.
    // Texts end at their first zero byte. The moving form takes the caller's text over only when a new
    // entry is made; otherwise it leaves the argument as it was.
    const InternedString* Intern(std::string&& text);
    const InternedString* Intern(const char* text) {
        if (text == nullptr || *text == 0) return EmptyInternedString();
        size_t length;
        const uint32_t hash = Fnv1aAndLength(text, length);
        return InternText(text, length, hash, nullptr);
    }
    // From a prepared key (MakeKey) or an entry of another context: its stored hash is used.
    const InternedString* Intern(const InternedString& key);
    // From length bytes, of which those before the first zero byte are the text.
    const InternedString* Intern(const char* bytes, size_t length) {
        const uint32_t hash = Fnv1aUpToZero(bytes, length);
        if (length == 0) return EmptyInternedString();
        return InternText(bytes, length, hash, nullptr);
    }

    // Counts one more holder of an entry of this context.
    static void AddRef(const InternedString* entry) {
        if (entry != EmptyInternedString()) ++const_cast<InternedString*>(entry)->refCount;
    }
    // One holder less; the entry is erased and its block given back when none is left.
    void Release(const InternedString* entry) {
        if (entry == EmptyInternedString()) return;
        InternedString* e = const_cast<InternedString*>(entry);
        if (--e->refCount == 0) Erase(e);
    }

    // Frees what the entries hold outside the pool and gives all of the pool's pages back at once. Only
    // for the destruction of the tree: its parts are then gone without being freed one by one, and the
    // context holds no text.
    void DiscardAll() noexcept;

    // The parts of the tree that live on the general heap, outside the pool: element arrays and blobs. The
    // tree counts them (delta +1 or -1), so that its destruction walks it only as far as they go.
    void CountOutsideParts(int32_t delta) { outsideParts_ += static_cast<uint32_t>(delta); }
    uint32_t OutsideParts() const { return outsideParts_; }

    // Entries erased from the set so far, or dropped with all the others (DiscardAll), modulo 2^32: while
    // it is unchanged, every entry handed out before is still in the set (for MemberKeys).
    uint32_t Erasures() const { return erasures_; }

    // Entries in the set (for tests).
    size_t InternedCount() const { return count_; }
    // Buckets of the set, 0 before its first text (for tests).
    size_t BucketCount() const { return bucketCount_; }
    // The entry equal to text without changing anything; null when there is none.
    const InternedString* Find(const char* text) const;

    // Bucket arrays of at most this many buckets (1 KB) stay with a context that DiscardAll empties, so that
    // the next tree, which is mostly of the same kind, does not grow its set again; larger ones are freed.
    static constexpr uint32_t kKeptBuckets = 256;

private:
    struct Entry : InternedString {
        Entry(const char* bytes, size_t length, uint32_t textHash) : InternedString(bytes, length, textHash) {}
        Entry(std::string&& source, uint32_t textHash) : InternedString(std::move(source), textHash) {}
        Entry* nextInBucket = nullptr;
        // Pads an entry to the size of a structure's member node (40 bytes, which value.h checks), so that
        // the two share one size class: a small tree, whose keys and texts are new, then fills one class's
        // inline chunk and page with both rather than two of each.
        uint32_t padding = 0;
    };
    static_assert(sizeof(void*) != 4 || sizeof(Entry) == 40, "an entry is as large as a member node");

    // Whether a text's bytes live on the general heap, beyond the room inside the string itself.
    static bool OnHeap(const std::string& text) {
        static const size_t inlineCapacity = std::string().capacity();
        return text.capacity() > inlineCapacity;
    }

    const InternedString* InternText(const char* text, size_t length, uint32_t hash, std::string* source);
    Entry* Lookup(const char* text, size_t length, uint32_t hash) const;
    void Erase(InternedString* entry);
    void Grow();
    Entry** AllocateBuckets(uint32_t count);
    void FreeBuckets(Entry** buckets, uint32_t count);

    ValuePool pool_;
    Entry** buckets_ = nullptr;
    uint32_t bucketCount_ = 0;  // a power of two once the first text is interned
    uint32_t count_ = 0;
    uint32_t heapTexts_ = 0;  // entries whose text is on the heap (OnHeap), which DiscardAll must free
    uint32_t outsideParts_ = 0;
    uint32_t erasures_ = 0;
};

// Allocator of the parts of a tree: one element of at most 72 bytes comes from the tree's pool, a request
// for none gives null, and larger arrays come from the general heap.
template <class T>
class PoolAllocator {
public:
    using value_type = T;

    explicit PoolAllocator(ValueContext* context) noexcept : context_(context) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : context_(other.Context()) {}

    T* allocate(size_t n) {
        if (n == 0) return nullptr;
        if (n == 1 && sizeof(T) <= ValuePool::kMaxBlockSize) {
            return static_cast<T*>(context_->Pool().Allocate(sizeof(T)));
        }
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (p == nullptr) return;
        if (n == 1 && sizeof(T) <= ValuePool::kMaxBlockSize) {
            context_->Pool().Free(p, sizeof(T));
        } else {
            ::operator delete(p);
        }
    }

    ValueContext* Context() const noexcept { return context_; }
    template <class U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return context_ == other.Context();
    }

private:
    ValueContext* context_;
};

}  // namespace Drex
