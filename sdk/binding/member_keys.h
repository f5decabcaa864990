#pragma once
// Members of the structures that a reader builds from a stream of keys.
//
// Lists of records repeat the same keys in the same order, thousands of times. MemberKeys remembers, for
// each level of nesting and each position within a structure, the key entry that the structure read before
// at that level had there. A key whose text equals it takes that entry as it is, without hashing the text
// or searching the tree's set of texts; the member is then found or made by Value::MemberOf, with one
// comparison of keys when it sorts after the last one.
//
// Reuse never changes a result: an entry is taken only for a key of exactly its text (up to the key's
// first zero byte), and only while the tree has erased no entry since the entry was remembered. The tree's
// storage counts its erasures (ValueContext::Erasures): an entry that has not been erased is where it was,
// with its text, whatever else the tree did; once any entry has gone (a member replaced, a structure reset,
// a failure's reset, the tree destroyed), the remembered entries are forgotten, since any of them may have
// gone or its block may hold another text. Remembering holds no count, so reading a small document, whose
// structures are all different, costs almost nothing. Release forgets the tree.
//
//     MemberKeys keys;
//     Value& member = keys.Member(structure, level, position++, key, length, existed);
//     ...
//     keys.Release();
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/binding/value.h"

namespace Drex {

class MemberKeys {
public:
    // Levels and positions remembered; keys beyond them are interned as usual.
    static constexpr uint32_t kLevels = 64;
    static constexpr uint32_t kPositions = 32;

    MemberKeys() = default;
    ~MemberKeys() { Release(); }
    MemberKeys(const MemberKeys&) = delete;
    MemberKeys& operator=(const MemberKeys&) = delete;

    // The member of key (length bytes, of which those before the first zero byte are the key) in
    // structure, made when missing (a value of another kind becomes a structure); existed tells which.
    // level is the structure's nesting level and position the number of keys read in it before this one.
    // Every structure of the calls until Release belongs to one tree. When entry is given, it receives the
    // member's key entry, valid while the member is there.
    Value& Member(Value& structure, uint32_t level, uint32_t position, const char* key, size_t length,
                  bool& existed, const InternedString** entry = nullptr) {
        if (level < levels_ && position < filled_[level]) {
            const InternedString* remembered = Slot(level, position);
            if (remembered != nullptr && context_->Erasures() == erasures_ && IsKeyOf(remembered, key, length) &&
                !Plain()) {
                ValueContext::AddRef(remembered);
                if (entry != nullptr) *entry = remembered;
                return structure.MemberOf(remembered, existed);
            }
        }
        return NewMember(structure, level, position, key, length, existed, entry);
    }

    // Forgets the remembered entries and the tree.
    void Release() noexcept {
        far_.clear();
        levels_ = 0;
        context_ = nullptr;
    }

    // Makes every reader find its members the plain way, each key looked up by its text with nothing
    // reused, for the tests that compare the two ways. The product never sets it.
    static void SetPlainForTesting(bool plain);

private:
    // Whether key (length bytes, up to its first zero byte) is the text of entry, which holds no zero byte.
    static bool IsKeyOf(const InternedString* entry, const char* key, size_t length) {
        const size_t size = entry->text.size();
        if (size > length || (size < length && key[size] != 0)) return false;
        const char* text = entry->text.data();
        if (size >= 32) return std::memcmp(text, key, size) == 0;
        size_t i = 0;
        for (; i + 4 <= size; i += 4) {
            uint32_t a, b;
            std::memcpy(&a, text + i, 4);
            std::memcpy(&b, key + i, 4);
            if (a != b) return false;
        }
        for (; i < size; ++i) {
            if (text[i] != key[i]) return false;
        }
        return true;
    }
    static bool Plain() { return plain_.load(std::memory_order_relaxed); }
    // Member without a remembered entry for the key: interned, and remembered for the next structure.
    Value& NewMember(Value& structure, uint32_t level, uint32_t position, const char* key, size_t length,
                     bool& existed, const InternedString** entry);

    static inline constinit std::atomic<bool> plain_{false};

    // The remembered entry of a level and position, null where none yet: the first levels in place (a small
    // document needs no heap for them), deeper ones on the heap. Only the positions below filled_[level]
    // of the levels below levels_ are set; the rest are not even cleared, so that a small document pays
    // only for the keys it has.
    static constexpr size_t kNear = 2 * kPositions;
    const InternedString*& Slot(uint32_t level, uint32_t position) {
        const size_t index = size_t{level} * kPositions + position;
        return index < kNear ? near_[index] : far_[index - kNear];
    }

    const InternedString* near_[kNear];
    std::vector<const InternedString*> far_;
    uint8_t filled_[kLevels];
    uint32_t levels_ = 0;
    ValueContext* context_ = nullptr;
    uint32_t erasures_ = 0;  // the tree's erasures when the remembered entries were valid
};

}  // namespace Drex
