#pragma once
// The equal-work reference of the readers: the tokenizers our readers use (RapidJSON's SAX reader,
// msgpack-cxx's visitor parser, libyaml's events), building trees that hold exactly what a Drex::Value
// tree must hold and doing only the work its model requires, as directly as it can be written:
//   - every non-empty text (string values and member keys) interned once per tree with a reference count,
//     under 32-bit FNV-1a, the hash the value storage keys its text sets by; texts end at their first NUL;
//   - structure members ordered by the bytes of their keys, each key once, with the readers' rules for a
//     repeated key (a later scalar replaces, a later container of the same kind is reopened, JSON's null
//     leaves the member alone);
//   - the tree in an arena: a first chunk of 2 KB inside the document, then malloc'd chunks (4 KB doubling
//     to 64 KB), all freed together with the tree; a small tree, like a small Drex::Value tree, needs no
//     heap for its parts.
// A container's children collect on one scratch stack while it is open and are copied into one block of
// the arena when it closes; a key is found in its open structure by a comparison with the last key (sorted
// input) or a binary search. Nothing else: no error texts, no depth limits, no anchors or aliases, no tags
// other than !!str. What it does not support it refuses (Read* returns false), and the benchmark checks its
// trees and interned-text counts against ours on every input before it times anything.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Drex {
class Value;
}

namespace EqualWork {

enum class Kind : uint8_t { Empty, Bool, Signed, Unsigned, Float, String, Blob, Collection, Structure };

// One interned text of a tree.
struct Text {
    Text* next;  // in its bucket
    uint32_t hash;
    uint32_t refs;
    uint32_t length;
    char bytes[4];  // length bytes and a NUL; the block is as long as they need
};

struct Member;

struct Node {
    Kind kind = Kind::Empty;
    uint32_t size = 0;  // elements, members or blob bytes
    union {
        bool b;
        int64_t i;
        uint64_t u;
        double f;
        const Text* text;
        const uint8_t* bytes;
        Node* items;
        Member* members;
    };
    Node() : u(0) {}
};

struct Member {
    const Text* key;
    Node value;
};

// A tree with its arena and its text set. Read into it once.
class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Node& Root() const { return root_; }
    // Interned texts alive in the tree.
    uint32_t InternedCount() const { return count_; }

private:
    friend class Builder;
    struct Chunk {
        Chunk* previous;
    };

    static constexpr uint32_t kInlineBytes = 2048;
    static constexpr uint32_t kInlineBuckets = 16;

    void* Allocate(size_t bytes);
    void* AllocateSlow(size_t bytes);

    char* cursor_;
    char* limit_;
    Chunk* chunks_ = nullptr;
    size_t nextChunkBytes_ = 4096;
    Text** buckets_;
    uint32_t mask_ = kInlineBuckets - 1;  // buckets - 1
    uint32_t count_ = 0;
    Node root_;
    alignas(8) char inline_[kInlineBytes];
    Text* inlineBuckets_[kInlineBuckets] = {};
};

// Each reads one text into an empty document; false when the input is not valid or uses what the
// reference does not support.
bool ReadJson(Document& document, const char* text);
bool ReadMessagePack(Document& document, const uint8_t* data, size_t size);
bool ReadYaml(Document& document, const std::string& text);

// "" when the document's tree equals ours (kinds, numbers, texts, bytes, element and member order, keys)
// and its interned-text count equals that of our tree's context; else the first difference.
std::string Compare(const Document& document, const Drex::Value& ours);

}  // namespace EqualWork
