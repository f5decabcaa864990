/*
 * Builds a tree of nodes inside a Document from the events of three parsers, then compares that
 * tree with a Drex::Value. Each Read function puts a Builder over the document and an adapter in
 * front of it that turns parser events into calls: a value first takes a slot and then fills it, a
 * container opens its slot and closes it later. The children of all open containers share one
 * scratch stack, and a container's children move into the document's arena when it closes. Texts
 * are interned in the document with reference counts, so the number of texts still in use can be
 * compared too.
 */
#include "bench/codecs/equal_work.h"

#include <rapidjson/reader.h>
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <msgpack.hpp>
#include <new>
#include <vector>

#include "sdk/binding/value.h"

namespace EqualWork {

namespace {

// The 32-bit FNV-1a constants. A text of no bytes hashes to the basis itself, which is why
// kEmptyText carries it as its hash.
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
// Chunk sizes stop doubling once they reach this. A single request that needs more still gets a
// chunk of its own size.
constexpr size_t kMaxChunkBytes = 65536;
// Stands for the document's root node, which does not live on the scratch stack and so has no
// index there.
constexpr uint32_t kRoot = UINT32_MAX;

// The shared empty text: never interned, never counted.
const Text kEmptyText{nullptr, kFnvBasis, 0, 0, {0, 0, 0, 0}};

// FNV-1a of the bytes up to the first NUL within length; length becomes the bytes hashed.
inline uint32_t HashToNul(const char* text, uint32_t& length) {
    // For the three bytes a, NUL, b the loop stops at index 1: length becomes 1 and the hash is
    // that of "a", so both spellings lead to the same text.
    uint32_t h = kFnvBasis;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t i = 0;
    for (; i < length && p[i] != 0; ++i) h = (h ^ p[i]) * kFnvPrime;
    length = i;
    return h;
}

// Byte order of texts without NULs, as the order of zero-terminated texts.
inline int CompareText(const char* a, uint32_t aLength, const Text* b) {
    // The common prefix decides first, compared as unsigned bytes; when it is equal the shorter
    // text sorts first, so "a" comes before "ab". With an empty side there is no prefix and the
    // lengths alone decide.
    const uint32_t n = aLength < b->length ? aLength : b->length;
    const int c = n != 0 ? std::memcmp(a, b->bytes, n) : 0;
    if (c != 0) return c;
    return aLength < b->length ? -1 : (aLength > b->length ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Document: arena and text set

Document::Document() : cursor_(inline_), limit_(inline_ + kInlineBytes), buckets_(inlineBuckets_) {}

// Nodes, texts and blobs are never freed one by one: they lie in the inline buffer or in a chunk
// and go with it. The bucket array is freed only if growth moved it to the heap. Each chunk's link
// has to be read before the chunk is freed.
Document::~Document() {
    if (buckets_ != inlineBuckets_) std::free(buckets_);
    while (chunks_ != nullptr) {
        Chunk* previous = chunks_->previous;
        std::free(chunks_);
        chunks_ = previous;
    }
}

inline void* Document::Allocate(size_t bytes) {
    // Rounds up to a multiple of 8, so 13 bytes take 16 and the cursor keeps its alignment for the
    // next block.
    bytes = (bytes + 7) & ~size_t{7};
    if (static_cast<size_t>(limit_ - cursor_) < bytes) return AllocateSlow(bytes);
    void* block = cursor_;
    cursor_ += bytes;
    return block;
}

// Starts a new chunk and makes it current. What was left of the old one stays unused, but the old
// chunk remains on the list because earlier blocks still live in it.
void* Document::AllocateSlow(size_t bytes) {
    const size_t header = (sizeof(Chunk) + 7) & ~size_t{7};
    size_t chunkBytes = nextChunkBytes_;
    if (nextChunkBytes_ < kMaxChunkBytes) nextChunkBytes_ *= 2;
    // A request larger than the planned chunk gets one that fits exactly. The cursor then ends at
    // the limit, so the next allocation opens another chunk.
    if (chunkBytes < bytes + header) chunkBytes = bytes + header;
    Chunk* chunk = static_cast<Chunk*>(std::malloc(chunkBytes));
    if (chunk == nullptr) throw std::bad_alloc();
    chunk->previous = chunks_;
    chunks_ = chunk;
    char* start = reinterpret_cast<char*>(chunk) + header;
    cursor_ = start + bytes;
    limit_ = reinterpret_cast<char*>(chunk) + chunkBytes;
    return start;
}

// ---------------------------------------------------------------------------------------------------------
// Builder: the tree from a reader's events

// A stack of trivially copyable items with room for N inside; beyond that on the heap.
template <class T, uint32_t N>
class SmallStack {
public:
    // The stack starts in its own buffer, so data_ points into the object itself until the first
    // growth.
    SmallStack() : data_(reinterpret_cast<T*>(inline_)) {}
    ~SmallStack() {
        if (!Inline()) std::free(data_);
    }
    // A copied data_ would point into the other object's buffer or lead to the same heap block
    // being freed twice, so copying is ruled out.
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

    uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](uint32_t i) { return data_[i]; }
    const T& operator[](uint32_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }
    T* at(uint32_t i) { return data_ + i; }

    // The item must not be a reference into this stack, because Grow may free the block it lies in
    // before it is copied. The callers pass temporaries.
    void push_back(const T& item) {
        if (size_ == capacity_) Grow(size_ + 1);
        data_[size_++] = item;
    }
    void pop_back() { --size_; }
    void resize(uint32_t size) { size_ = size; }  // only to shrink
    // The source must lie outside the stack, as memcpy allows no overlap; Open passes a block from
    // the arena.
    void append(const T* items, uint32_t count) {
        if (size_ + count > capacity_) Grow(size_ + count);
        std::memcpy(static_cast<void*>(data_ + size_), items, count * sizeof(T));
        size_ += count;
    }
    // Moves the tail up by one place, so the cost grows with the number of items behind the
    // position.
    void insert(uint32_t at, const T& item) {
        if (size_ == capacity_) Grow(size_ + 1);
        std::memmove(static_cast<void*>(data_ + at + 1), data_ + at, (size_ - at) * sizeof(T));
        data_[at] = item;
        ++size_;
    }

private:
    // Doubles the capacity or jumps straight to what is needed: from 64, one more item gives 128,
    // while an append that needs 200 gives 200. Every pointer and reference into the stack is
    // invalid afterwards, which is why the builder passes slots around as indexes.
    void Grow(uint32_t needed) {
        uint32_t capacity = capacity_ * 2;
        if (capacity < needed) capacity = needed;
        T* fresh = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (fresh == nullptr) throw std::bad_alloc();
        std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
        if (!Inline()) std::free(data_);
        data_ = fresh;
        capacity_ = capacity;
    }
    // The address is the only record of where the items live; it decides whether there is a heap
    // block to free.
    bool Inline() const { return data_ == reinterpret_cast<const T*>(inline_); }

    T* data_;
    uint32_t size_ = 0;
    uint32_t capacity_ = N;
    alignas(T) unsigned char inline_[N * sizeof(T)];  // left uninitialised
};

// Turns a stream of slot, key, open and close calls into the tree. The children of the innermost
// open container are at the top of scratch_, those of its parents below them, and frames_ records
// where each group begins. The calls must nest properly: a value inside a structure needs a Key
// before it, and Close needs an open container.
class Builder {
public:
    explicit Builder(Document& document) : d_(document) {}

    // --- texts

    const Text* Intern(const char* text, uint32_t length) {
        // The hash call also shortens length to the first NUL, so the lookup and the stored copy
        // work on the same bytes.
        const uint32_t hash = HashToNul(text, length);
        return InternHashed(text, length, hash);
    }

    // length: the bytes before the first NUL, hash: their FNV-1a.
    const Text* InternHashed(const char* text, uint32_t length, uint32_t hash) {
        // Covers a text that starts with NUL as well, since its length has already been cut to 0.
        // No text of length 0 enters the buckets.
        if (length == 0) return &kEmptyText;
        // The mask picks the bucket, which works because the number of buckets is a power of two.
        // Comparing hash and length first keeps memcmp for texts that are almost certainly equal.
        for (Text* t = d_.buckets_[hash & d_.mask_]; t != nullptr; t = t->next) {
            if (t->hash == hash && t->length == length && std::memcmp(t->bytes, text, length) == 0) {
                ++t->refs;
                return t;
            }
        }
        // With 64 buckets the 65th distinct text makes the table grow. This has to come before the
        // bucket is picked below, because growth replaces both the array and the mask.
        if (d_.count_ + 1 > d_.mask_ + 1) Grow();  // load factor at most 1
        // Header and bytes share one block, with the bytes running on past the declared array; the
        // extra byte is for the terminating NUL.
        Text* t = static_cast<Text*>(d_.Allocate(offsetof(Text, bytes) + length + 1));
        std::memcpy(t->bytes, text, length);
        t->bytes[length] = 0;
        t->hash = hash;
        t->refs = 1;
        t->length = length;
        Text*& slot = d_.buckets_[hash & d_.mask_];
        t->next = slot;
        slot = t;
        ++d_.count_;
        return t;
    }

    // When the last reference goes, the text leaves its bucket and the count, so the count covers
    // only texts the tree still uses. Its memory stays in the arena until the document dies. The
    // shared empty text is constant and must not be written to, hence the early return.
    void Unref(const Text* text) {
        if (text == &kEmptyText) return;
        Text* t = const_cast<Text*>(text);
        if (--t->refs != 0) return;
        Text** link = &d_.buckets_[t->hash & d_.mask_];
        while (*link != t) link = &(*link)->next;
        *link = t->next;
        --d_.count_;
    }

    // Gives back the texts a node holds; it becomes empty.
    void Release(Node& node) {
        if (node.kind == Kind::Empty) return;  // every new slot
        switch (node.kind) {
            case Kind::String:
                Unref(node.text);
                break;
            case Kind::Collection:
                // The whole subtree has to be walked, since any string or key below may hold a
                // reference. The child block itself is simply left behind in the arena.
                for (uint32_t i = 0; i < node.size; ++i) Release(node.items[i]);
                break;
            case Kind::Structure:
                for (uint32_t i = 0; i < node.size; ++i) {
                    Unref(node.members[i].key);
                    Release(node.members[i].value);
                }
                break;
            default:
                break;
        }
        node.kind = Kind::Empty;
        node.size = 0;
        node.u = 0;
    }

    // --- slots

    Node& NodeAt(uint32_t slot) { return slot == kRoot ? d_.root_ : scratch_[slot].value; }

    // False at the top level, where no container is open, so a caller can tell an element from the
    // root value.
    bool InCollection() const { return !frames_.empty() && !frames_.back().map; }
    bool InStructure() const { return !frames_.empty() && frames_.back().map; }

    // The slot of the next value: a new element at the end of the open collection (or, for a collection
    // reopened by MessagePack, the next existing element), the member the last key chose, or the root.
    uint32_t NextSlot() {
        if (frames_.empty()) return kRoot;
        Frame& top = frames_.back();
        // Key must have run for this structure since its last value. current_ is shared by all
        // levels, so it is stale after a nested structure closes, until the outer structure's next
        // key sets it again.
        if (top.map) return current_;
        // True only for a reopened collection that is being overwritten. If [1, 128, "x"] is
        // reopened and given [5], the 5 takes the first element and the result is [5, 128, "x"]:
        // elements not reached keep their old values.
        if (top.cursor < scratch_.size()) return top.cursor++;
        scratch_.push_back(Member{&kEmptyText, Node()});
        top.cursor = scratch_.size();
        return top.cursor - 1;
    }

    // Like the other setters, this releases the old content first, because a repeated key or an
    // overwritten element may already hold texts. Without that their references would never be
    // given back and the interned count would come out too high.
    void SetBool(uint32_t slot, bool value) {
        Node& n = NodeAt(slot);
        Release(n);
        n.kind = Kind::Bool;
        n.b = value;
    }
    void SetSigned(uint32_t slot, int64_t value) {
        Node& n = NodeAt(slot);
        Release(n);
        n.kind = Kind::Signed;
        n.i = value;
    }
    void SetUnsigned(uint32_t slot, uint64_t value) {
        Node& n = NodeAt(slot);
        Release(n);
        n.kind = Kind::Unsigned;
        n.u = value;
    }
    void SetFloat(uint32_t slot, double value) {
        Node& n = NodeAt(slot);
        Release(n);
        n.kind = Kind::Float;
        n.f = value;
    }
    void SetString(uint32_t slot, const char* text, uint32_t length) {
        // If the slot already holds this text, its count goes from 1 to 2 and back to 1. The other
        // way round it would drop to 0, leave the table and be copied into the arena again.
        const Text* t = Intern(text, length);  // before the old content goes: it may hold the same text
        Node& n = NodeAt(slot);
        Release(n);
        n.kind = Kind::String;
        n.text = t;
    }
    void SetBlob(uint32_t slot, const char* bytes, uint32_t size) {
        // An empty blob still gets a block, so its pointer leads into the arena; only the copy is
        // skipped. Blobs are not interned, so equal ones are stored twice.
        uint8_t* copy = static_cast<uint8_t*>(d_.Allocate(size != 0 ? size : 1));
        if (size != 0) std::memcpy(copy, bytes, size);
        Node& n = NodeAt(slot);
        Release(n);
        n.kind = Kind::Blob;
        n.size = size;
        n.bytes = copy;
    }
    // Drops what an earlier value for the same key left there. A JSON null, by contrast, never
    // calls this and leaves the old value.
    void SetEmpty(uint32_t slot) { Release(NodeAt(slot)); }

    // Opens a collection or structure in slot; one of that kind already there (a repeated key) is reopened
    // with its children. appendToReopened: new elements go after the old ones (else they overwrite them
    // from the first on).
    void Open(uint32_t slot, bool map, bool appendToReopened) {
        const Kind kind = map ? Kind::Structure : Kind::Collection;
        // Taken before any old children are copied in, so that they count as children of this
        // container when it closes.
        const uint32_t begin = scratch_.size();
        Node& n = NodeAt(slot);
        // The old children are copied back to the scratch stack as plain bytes and no reference
        // count changes, because the old arena block is given up: Close will point the node at a
        // new one.
        if (n.kind == kind) {
            const uint32_t size = n.size;
            if (map) {
                const Member* members = n.members;  // n may move when the scratch grows
                scratch_.append(members, size);
            } else {
                Node* items = n.items;  // n may move when the scratch grows
                for (uint32_t i = 0; i < size; ++i) scratch_.push_back(Member{&kEmptyText, items[i]});
            }
        } else {
            // A value of another kind is replaced, not merged: its texts are given back and the
            // container starts with no children.
            Release(n);
            n.kind = kind;
        }
        // With appending, "B":[1] followed by "B":[2,{"q":1}] ends with three elements. For a
        // structure the cursor has no effect, because keys choose the members.
        const uint32_t cursor = appendToReopened ? scratch_.size() : begin;
        frames_.push_back(Frame{begin, slot, cursor, map, false});
    }

    // Closes the innermost container: its children go into one block of the arena.
    void Close() {
        // Copied out because the frame is popped before its fields are used.
        const Frame frame = frames_.back();
        frames_.pop_back();
        const uint32_t count = scratch_.size() - frame.begin;
        // The container's own node belongs to its parent, below frame.begin, or is the root. The
        // reference holds to the end, since nothing here makes the scratch stack grow.
        Node& n = NodeAt(frame.slot);
        n.size = count;
        if (count == 0) {
            n.u = 0;
        } else if (frame.map) {
            Member* members = static_cast<Member*>(d_.Allocate(count * sizeof(Member)));
            std::memcpy(static_cast<void*>(members), scratch_.at(frame.begin), count * sizeof(Member));
            n.members = members;
        } else {
            Node* items = static_cast<Node*>(d_.Allocate(count * sizeof(Node)));
            // Only the values are kept; the empty key each element carried on the scratch stack is
            // dropped, so a collection's block is made of bare nodes.
            for (uint32_t i = 0; i < count; ++i) items[i] = scratch_[frame.begin + i].value;
            n.items = items;
        }
        // Only the size goes back. The references now belong to the copies in the arena, so
        // releasing the scratch items here would drop texts the tree still uses.
        scratch_.resize(frame.begin);
    }

    // The member of key in the open structure, made when missing; later values go into it.
    void Key(const char* text, uint32_t length) {
        // The key ends at its first NUL; only a new member interns it.
        uint32_t hashed = length;
        const uint32_t hash = HashToNul(text, hashed);
        const uint32_t begin = frames_.back().begin;
        const uint32_t top = scratch_.size();
        // Members are kept in byte order of their keys. A key beyond the last one is simply
        // appended, so input with sorted keys never needs the search below.
        if (top == begin || CompareText(text, hashed, scratch_[top - 1].key) > 0) {
            scratch_.push_back(Member{InternHashed(text, hashed, hash), Node()});
            current_ = top;
            return;
        }
        uint32_t end = top;
        uint32_t low = begin;
        // Finds the first member whose key is not less than the new one. Among a, c, e with c
        // looked up, the range 0..3 tries index 1 and shrinks to 0..1, then tries index 0 and ends
        // at 1, where c is.
        while (low < end) {
            const uint32_t middle = low + (end - low) / 2;
            if (CompareText(text, hashed, scratch_[middle].key) > 0) {
                low = middle + 1;
            } else {
                end = middle;
            }
        }
        // A repeated key keeps its member and the value in it; the next event decides whether that
        // value is replaced, merged or left alone. No reference is added for the key.
        if (low < top && CompareText(text, hashed, scratch_[low].key) == 0) {
            current_ = low;
            return;
        }
        // Inserting moves only members of the innermost structure. The slots stored in frames_ all
        // lie below its first child, so they stay right.
        scratch_.insert(low, Member{InternHashed(text, hashed, hash), Node()});
        current_ = low;
    }

    // Also true before the first event, so it shows that nothing is left open, not that a value
    // was read.
    bool Done() const { return frames_.empty(); }

    // Whether the open structure has read a key that waits for its value (YAML).
    bool Keyed() const { return frames_.back().keyed; }
    void SetKeyed(bool keyed) { frames_.back().keyed = keyed; }

private:
    struct Frame {
        uint32_t begin;   // the container's first child on the scratch stack
        uint32_t slot;    // the container's own node
        uint32_t cursor;  // a collection's next element
        bool map;
        // Kept for each frame, so a mapping nested in a value does not disturb the state of the
        // one around it.
        bool keyed;
    };

    // Relinks the existing texts into four times as many buckets, using their stored hashes. The
    // texts do not move, so the pointers held by nodes and keys stay valid.
    void Grow() {
        const uint32_t buckets = (d_.mask_ + 1) * 4;
        Text** fresh = static_cast<Text**>(std::calloc(buckets, sizeof(Text*)));
        if (fresh == nullptr) throw std::bad_alloc();
        for (uint32_t b = 0; b <= d_.mask_; ++b) {
            for (Text* t = d_.buckets_[b]; t != nullptr;) {
                Text* next = t->next;
                Text*& slot = fresh[t->hash & (buckets - 1)];
                t->next = slot;
                slot = t;
                t = next;
            }
        }
        if (d_.buckets_ != d_.inlineBuckets_) std::free(d_.buckets_);
        d_.buckets_ = fresh;
        d_.mask_ = buckets - 1;
    }

    Document& d_;
    SmallStack<Member, 64> scratch_;
    SmallStack<Frame, 16> frames_;
    uint32_t current_ = kRoot;
};

// ---------------------------------------------------------------------------------------------------------
// JSON: RapidJSON's SAX reader with default flags

namespace {

// Each callback returns true to go on; false makes RapidJSON stop with an error.
class JsonHandler {
public:
    explicit JsonHandler(Builder& b) : b_(b) {}

    // An element needs its slot even when it is null, or the array would come out short. In an
    // object Key has already made the member, and null leaves it as it is: "d2":5 followed by
    // "d2":null keeps 5.
    bool Null() {
        if (b_.InCollection()) b_.NextSlot();
        return true;
    }
    bool Bool(bool v) {
        b_.SetBool(b_.NextSlot(), v);
        return true;
    }
    // RapidJSON reports negative integers here and in Int64, the others in Uint and Uint64, so 5
    // is stored as unsigned and -5 as signed.
    bool Int(int v) {
        b_.SetSigned(b_.NextSlot(), v);
        return true;
    }
    bool Uint(unsigned v) {
        b_.SetUnsigned(b_.NextSlot(), v);
        return true;
    }
    bool Int64(int64_t v) {
        b_.SetSigned(b_.NextSlot(), v);
        return true;
    }
    bool Uint64(uint64_t v) {
        b_.SetUnsigned(b_.NextSlot(), v);
        return true;
    }
    bool Double(double v) {
        if (!std::isfinite(v)) return false;
        b_.SetFloat(b_.NextSlot(), v);
        return true;
    }
    // RapidJSON calls this only when asked to pass numbers as strings, and ReadJson parses with
    // the default flags.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    // The flag that says whether the text outlives the call can be ignored, because interning
    // copies the bytes.
    bool String(const char* text, rapidjson::SizeType length, bool) {
        b_.SetString(b_.NextSlot(), text, length);
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        b_.Key(text, length);
        return true;
    }
    bool StartObject() {
        b_.Open(b_.NextSlot(), true, true);
        return true;
    }
    // The reader's count is not used: repeated keys give fewer members than pairs, so Close counts
    // the scratch stack instead.
    bool EndObject(rapidjson::SizeType) {
        b_.Close();
        return true;
    }
    bool StartArray() {
        b_.Open(b_.NextSlot(), false, true);
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        b_.Close();
        return true;
    }

private:
    Builder& b_;
};

// ---------------------------------------------------------------------------------------------------------
// MessagePack: msgpack-cxx's parser with a visitor

class MessagePackVisitor : public msgpack::null_visitor {
public:
    // Callbacks not overridden here come from null_visitor, which accepts and ignores them. The
    // parser announces each map key through start_map_key, and only a string may follow; any other
    // type returns false while keyNext_ is set and ends the parse.
    explicit MessagePackVisitor(Builder& b) : b_(b) {}

    bool visit_nil() {
        if (keyNext_) return false;
        b_.NextSlot();  // the slot is made and left as it is
        return true;
    }
    bool visit_boolean(bool v) {
        if (keyNext_) return false;
        b_.SetBool(b_.NextSlot(), v);
        return true;
    }
    // A positive fixint is signed, uint 8 to uint 64 unsigned; the visitor is given the number only, and
    // minimal encoders write every number below 128 as a fixint (anything else shows in the tree check).
    bool visit_positive_integer(uint64_t v) {
        if (keyNext_) return false;
        // So 127 is stored as signed and 128 as unsigned.
        if (v < 128) {
            b_.SetSigned(b_.NextSlot(), static_cast<int64_t>(v));
        } else {
            b_.SetUnsigned(b_.NextSlot(), v);
        }
        return true;
    }
    bool visit_negative_integer(int64_t v) {
        if (keyNext_) return false;
        b_.SetSigned(b_.NextSlot(), v);
        return true;
    }
    bool visit_float32(float v) {
        // Every float has an exact double, so widening loses nothing and the bit comparison in the
        // tree check still holds.
        if (keyNext_) return false;
        b_.SetFloat(b_.NextSlot(), static_cast<double>(v));
        return true;
    }
    bool visit_float64(double v) {
        if (keyNext_) return false;
        b_.SetFloat(b_.NextSlot(), v);
        return true;
    }
    bool visit_str(const char* text, uint32_t size) {
        if (keyNext_) {
            // Cleared before the value arrives; otherwise the value would be taken for a key or
            // refused.
            keyNext_ = false;
            b_.Key(text, size);
        } else {
            b_.SetString(b_.NextSlot(), text, size);
        }
        return true;
    }
    bool visit_bin(const char* bytes, uint32_t size) {
        if (keyNext_) return false;
        b_.SetBlob(b_.NextSlot(), bytes, size);
        return true;
    }
    bool visit_ext(const char*, uint32_t) { return false; }
    bool start_array(uint32_t) {
        if (keyNext_) return false;
        // A reopened collection is written again from its first element.
        b_.Open(b_.NextSlot(), false, false);
        return true;
    }
    bool end_array() {
        b_.Close();
        return true;
    }
    bool start_map(uint32_t) {
        if (keyNext_) return false;
        b_.Open(b_.NextSlot(), true, true);
        return true;
    }
    bool start_map_key() {
        keyNext_ = true;
        return true;
    }
    bool end_map() {
        b_.Close();
        return true;
    }

private:
    Builder& b_;
    bool keyNext_ = false;
};

// ---------------------------------------------------------------------------------------------------------
// YAML: libyaml's events, scalars typed as the YAML reader types them

constexpr const char* kTrue[] = {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
// Only these exact spellings count, so "nO" stays a string.
constexpr const char* kFalse[] = {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"};

// The first-character test spares most calls of strcmp. An empty text matches nothing, as no entry
// starts with NUL.
bool InTable(const char* text, const char* const* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i][0] == text[0] && std::strcmp(table[i], text) == 0) return true;
    }
    return false;
}

// An empty plain scalar, as after a key with nothing behind its colon, is null too. Quoted scalars
// are never tested here, so "" stays a string.
bool IsNull(const char* text, size_t length) {
    return length == 0 || (length == 1 && text[0] == '~') ||
           (length == 4 && (std::memcmp(text, "null", 4) == 0 || std::memcmp(text, "Null", 4) == 0 ||
                            std::memcmp(text, "NULL", 4) == 0));
}

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// -?digits(.digits)?([eE][+-]?digits)? over the whole text: a number both strtod and from_chars read
// completely, to the same double.
bool PlainDecimal(const char* p, const char* end) {
    // A leading '+' is not accepted because from_chars does not read one. Forms such as "+7.5",
    // ".5" and "1." fail here and are left to strtod.
    if (p < end && *p == '-') ++p;
    const char* digits = p;
    while (p < end && IsDigit(*p)) ++p;
    if (p == digits) return false;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        while (p < end && IsDigit(*p)) ++p;
        if (p == fraction) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* exponent = p;
        while (p < end && IsDigit(*p)) ++p;
        if (p == exponent) return false;
    }
    return p == end;
}

// Keeps no state of its own: whether a mapping's next node is a key or a value is read from the
// builder's open frame.
class YamlReader {
public:
    explicit YamlReader(Builder& b) : b_(b) {}

    bool Run(const std::string& text) {
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) return false;
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        // libyaml reads straight from this memory, so text has to outlive the parser.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        bool ok = true;
        bool documents = false;
        for (;;) {
            yaml_event_t event;
            // A failed call yields no event to free, so the loop is left before the delete below.
            if (!yaml_parser_parse(&parser, &event)) {
                ok = false;
                break;
            }
            // Saved because yaml_event_delete clears the event and the loop condition still needs
            // the type.
            const yaml_event_type_t type = event.type;
            if (type == YAML_DOCUMENT_START_EVENT) {
                // A second document in the stream is refused. A stream with none at all is
                // accepted and leaves the root empty.
                ok = !documents;
                documents = true;
            } else if (type != YAML_STREAM_START_EVENT && type != YAML_STREAM_END_EVENT &&
                       type != YAML_DOCUMENT_END_EVENT && type != YAML_NO_EVENT) {
                ok = Node(event);
            }
            // Runs for refused events as well, so nothing they own leaks. The tree keeps no
            // pointer into them, since texts were copied into the arena.
            yaml_event_delete(&event);
            if (!ok || type == YAML_STREAM_END_EVENT) break;
        }
        yaml_parser_delete(&parser);
        return ok;
    }

private:
    bool Node(const yaml_event_t& event) {
        const bool inMap = b_.InStructure();
        // Keyed may only be asked when a container is open, so inMap has to be tested first. The
        // end of a mapping also arrives where a key could stand and must not be taken for one.
        const bool keyPosition = inMap && !b_.Keyed() && event.type != YAML_MAPPING_END_EVENT;
        switch (event.type) {
            case YAML_SCALAR_EVENT: {
                const auto& s = event.data.scalar;
                if (s.anchor != nullptr) return false;
                const char* value = reinterpret_cast<const char*>(s.value);
                if (keyPosition) {
                    // A key may be untagged or tagged as a string; any other tag ends the read.
                    // Keys are not typed by their content, so 1: x makes the member "1".
                    if (s.tag != nullptr && std::strcmp(reinterpret_cast<const char*>(s.tag), YAML_STR_TAG) != 0)
                        return false;
                    b_.Key(value, static_cast<uint32_t>(s.length));
                    b_.SetKeyed(true);
                    return true;
                }
                const uint32_t slot = TakeSlot();
                if (s.tag != nullptr) {
                    if (std::strcmp(reinterpret_cast<const char*>(s.tag), YAML_STR_TAG) != 0) return false;
                    // libyaml ends the value with a NUL, but an escape can put one inside it as
                    // well: "a\0b" is stored as "a".
                    b_.SetString(slot, value, static_cast<uint32_t>(std::strlen(value)));
                } else if (s.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                           s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
                    b_.SetString(slot, value, static_cast<uint32_t>(std::strlen(value)));
                } else {
                    // Block scalars come here along with the unquoted ones. So 1 becomes an
                    // unsigned number, while '1' in quotes stays a string.
                    return Plain(slot, value, s.length);
                }
                return true;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool map = event.type == YAML_MAPPING_START_EVENT;
                const yaml_char_t* anchor =
                    map ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
                // A member is named by a text, so a container cannot be a key. Anchors are refused
                // here and on scalars, and aliases in the default case.
                if (keyPosition || anchor != nullptr) return false;
                b_.Open(TakeSlot(), map, true);
                return true;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                // A mapping around this container is already waiting for its next key, because
                // TakeSlot cleared its flag when the container was opened.
                b_.Close();
                return true;
            default:  // aliases
                return false;
        }
    }

    // The slot of a node: in a mapping the member its key chose, which the key then no longer waits for.
    uint32_t TakeSlot() {
        if (b_.InStructure()) b_.SetKeyed(false);
        return b_.NextSlot();
    }

    // The order of the attempts decides the type: null, exact integer, other decimals, whatever
    // else strtod reads, booleans, and a string when nothing fits.
    bool Plain(uint32_t slot, const char* text, size_t length) {
        if (IsNull(text, length)) {
            b_.SetEmpty(slot);
            return true;
        }
        const char* end = text + length;
        const char c = text[0];
        if (IsDigit(c) || c == '-' || c == '+') {
            // Decimal integers exactly; other decimals through from_chars.
            const bool negative = c == '-';
            const char* p = text + (negative || c == '+' ? 1 : 0);
            uint64_t magnitude = 0;
            // A sign with nothing behind it is no integer. It fails the later number forms too and
            // ends up as a string.
            bool integer = p < end;
            bool overflow = false;
            for (const char* q = p; q < end; ++q) {
                // The subtraction is unsigned, so characters below '0' wrap to large values and
                // one comparison catches every non-digit.
                const unsigned digit = static_cast<unsigned char>(*q) - unsigned{'0'};
                if (digit > 9) {
                    integer = false;
                    break;
                }
                // Tested before multiplying, so the check itself cannot wrap. At
                // 1844674407370955161 a further 5 still fits and gives the largest 64-bit value,
                // while a 6 sets overflow. The wrapped magnitude is not used after that.
                if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
                magnitude = magnitude * 10 + digit;
            }
            if (integer) {
                // -9223372036854775808 still fits a signed integer; -9223372036854775809 has a
                // magnitude above 2^63 and becomes a float.
                if (overflow || (negative && magnitude > uint64_t{1} << 63)) {
                    // Beyond the 64-bit range of its sign: a float.
                    b_.SetFloat(slot, std::strtod(text, nullptr));
                } else if (!negative || magnitude == 0) {
                    // 7, +7 and -0 all end up unsigned; only numbers below zero are signed.
                    b_.SetUnsigned(slot, magnitude);
                } else {
                    // Negated as unsigned, because 2^63 has no positive signed counterpart: 0 -
                    // 2^63 is 2^63 again, and the cast gives the smallest int64_t.
                    b_.SetSigned(slot, static_cast<int64_t>(0 - magnitude));
                }
                return true;
            }
            // The whole text is checked beforehand because from_chars would also accept just the
            // front part of it.
            if (!integer && PlainDecimal(text, end)) {
                double number = 0.0;
                const auto parsed = std::from_chars(text, end, number);
                if (parsed.ec == std::errc() && parsed.ptr == end && std::isfinite(number)) {
                    StoreNumber(slot, number);
                    return true;
                }
            }
        }
        const char first = text[0];
        // A quick filter on the first character, so ordinary words never reach strtod. It does not
        // let 'i' through: a plain inf stays a string although strtod could read it.
        const bool maybeNumber = IsDigit(first) || first == '-' || first == '+' || first == '.' ||
                                 first == 'n' || first == 'N' || first == ' ' || (first >= '\t' && first <= '\r');
        if (maybeNumber) {
            // What the decimal forms above leave: strtod's other forms (hex, nan, a leading '+' or space).
            char* stop = nullptr;
            const double number = std::strtod(text, &stop);
            // The number must use up the whole text. 0x1F gives 31, while 1e stops at the 'e' and
            // becomes a string. 1e999 overflows to HUGE_VAL and also stays a string.
            if (stop != text && *stop == '\0' && number != HUGE_VAL) {
                StoreNumber(slot, number);
                return true;
            }
        }
        // Words such as n and no pass the filter above, but strtod converts nothing in them, so
        // they still arrive here.
        if (InTable(text, kTrue, std::size(kTrue))) {
            b_.SetBool(slot, true);
        } else if (InTable(text, kFalse, std::size(kFalse))) {
            b_.SetBool(slot, false);
        } else {
            b_.SetString(slot, text, static_cast<uint32_t>(length));
        }
        return true;
    }

    // Integral numbers in the 64-bit range of their sign become integers, the rest floats.
    void StoreNumber(uint32_t slot, double number) {
        // 1.5e3 becomes the unsigned number 1500. NaN is not equal to itself, so it goes straight
        // to the float case.
        if (number == std::trunc(number)) {
            // Both limits are exact doubles: -2^63 is included here, 2^64 is left out below.
            // Casting a value outside them would be undefined, so 1e20 stays a float. -0.0 is not
            // less than zero and becomes unsigned 0.
            if (number < 0.0 && number >= -9223372036854775808.0) {
                b_.SetSigned(slot, static_cast<int64_t>(number));
                return;
            }
            if (number >= 0.0 && number < 18446744073709551616.0) {
                b_.SetUnsigned(slot, static_cast<uint64_t>(number));
                return;
            }
        }
        b_.SetFloat(slot, number);
    }

    Builder& b_;
};

}  // namespace

bool ReadJson(Document& document, const char* text) {
    Builder builder(document);
    JsonHandler handler(builder);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text);
    const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler);
    // Blank input counts as read and leaves the root empty. After any other error the document may
    // hold a half-built tree.
    return !parsed.IsError() || parsed.Code() == rapidjson::kParseErrorDocumentEmpty;
}

bool ReadMessagePack(Document& document, const uint8_t* data, size_t size) {
    // No bytes at all count as an empty value, in line with ReadJson.
    if (size == 0) return true;
    Builder builder(document);
    MessagePackVisitor visitor(builder);
    size_t offset = 0;
    // One object must use up all the input: bytes left behind it make the read fail.
    return msgpack::parse(reinterpret_cast<const char*>(data), size, offset, visitor) && offset == size &&
           builder.Done();
}

bool ReadYaml(Document& document, const std::string& text) {
    Builder builder(document);
    YamlReader reader(builder);
    return reader.Run(text) && builder.Done();
}

// ---------------------------------------------------------------------------------------------------------
// The tree check

namespace {

const char* KindName(Kind kind) {
    // Indexed by the numeric value of Kind, so the names have to stay in the order of its
    // enumerators.
    static const char* const kNames[] = {"empty",  "bool", "signed",     "unsigned", "float",
                                         "string", "blob", "collection", "structure"};
    return kNames[static_cast<int>(kind)];
}

// Walks both trees together and stops at the first difference. path is one shared string: each
// step down appends its part, and the caller cuts it back afterwards, so a message always names
// the full way from the root.
bool Same(const Node& node, const Drex::Value& value, std::string& path, std::string& difference) {
    // Indexed by the code of the Drex kind. The test below refuses enums and codes past the ten
    // entries before the table is read.
    static const Kind kKinds[] = {Kind::Empty,  Kind::Bool, Kind::Signed, Kind::Unsigned, Kind::Float,
                                  Kind::String, Kind::Blob, Kind::Empty,  Kind::Collection, Kind::Structure};
    const auto code = static_cast<uint8_t>(value.Kind());
    if (code == static_cast<uint8_t>(Drex::ValueKind::Enum) || code > 9 || kKinds[code] != node.kind) {
        difference = path + ": " + KindName(node.kind) + " against " + Drex::ValueKindName(value.Kind());
        return false;
    }
    bool same = true;
    switch (node.kind) {
        case Kind::Empty:
            break;
        case Kind::Bool:
            same = node.b == value.GetBool();
            break;
        case Kind::Signed:
            same = node.i == value.GetSigned();
            break;
        case Kind::Unsigned:
            same = node.u == value.GetUnsigned();
            break;
        case Kind::Float: {
            const double ours = value.GetFloat();
            // Compares bits, not numbers: a NaN equals the same NaN, and 0.0 differs from -0.0.
            same = std::memcmp(&node.f, &ours, sizeof ours) == 0;
            break;
        }
        case Kind::String: {
            const std::string& ours = *value.GetString();
            same = ours.size() == node.text->length && std::memcmp(ours.data(), node.text->bytes, ours.size()) == 0;
            break;
        }
        case Kind::Blob: {
            const std::vector<uint8_t>& ours = *value.GetBlob();
            // memcmp is skipped for empty blobs, as an empty vector's data() may be null.
            same = ours.size() == node.size && (node.size == 0 || std::memcmp(ours.data(), node.bytes, node.size) == 0);
            break;
        }
        case Kind::Collection: {
            // The sizes are compared first, so every index below exists on both sides.
            if (node.size != value.Size()) {
                difference = path + ": " + std::to_string(node.size) + " elements against " +
                             std::to_string(value.Size());
                return false;
            }
            const size_t length = path.size();
            for (uint32_t i = 0; i < node.size; ++i) {
                path += "[" + std::to_string(i) + "]";
                if (!Same(node.items[i], value[static_cast<size_t>(i)], path, difference)) return false;
                path.resize(length);
            }
            return true;
        }
        case Kind::Structure: {
            if (node.size != value.Size()) {
                difference = path + ": " + std::to_string(node.size) + " members against " +
                             std::to_string(value.Size());
                return false;
            }
            const size_t length = path.size();
            uint32_t i = 0;
            // Pairs the members by position, so both sides must list them in the same order; the
            // builder's are sorted by the bytes of their keys.
            for (const auto& [key, member] : value) {
                const Text* mine = node.members[i].key;
                if (key->text.size() != mine->length || std::memcmp(key->text.data(), mine->bytes, mine->length) != 0) {
                    difference = path + ": member " + std::to_string(i) + " is \"" + mine->bytes +
                                 "\" against \"" + key->text + "\"";
                    return false;
                }
                path += "." + key->text;
                if (!Same(node.members[i].value, member, path, difference)) return false;
                path.resize(length);
                ++i;
            }
            return true;
        }
    }
    if (!same) difference = path + ": the " + KindName(node.kind) + " values differ";
    return same;
}

}  // namespace

std::string Compare(const Document& document, const Drex::Value& ours) {
    std::string path = "root";
    std::string difference;
    if (!Same(document.Root(), ours, path, difference)) return difference;
    // Checked only once the trees are equal. It finds what they cannot show: a text counted
    // although no node uses it any more, or one stored twice. A value without a context counts as
    // having no texts.
    const size_t interned =
        ours.HasContext() ? const_cast<Drex::Value&>(ours).GetContext()->InternedCount() : 0;
    if (interned != document.InternedCount()) {
        return std::to_string(document.InternedCount()) + " interned texts against " + std::to_string(interned);
    }
    // An empty string means that tree and count both agree.
    return std::string();
}

}  // namespace EqualWork
