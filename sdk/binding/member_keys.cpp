/*
 * Takes the slower path for a key that has no usable remembered entry: the key is interned in the
 * tree's context, its entry is stored under level and position for the next structure, and the
 * member is found or made from that entry. The first call after a release binds the context. A
 * changed erasure count drops everything remembered before the new entry goes in, so the new entry
 * survives.
 */
#include "sdk/binding/member_keys.h"

#include <cstring>
#include <string>

namespace Drex {

void MemberKeys::SetPlainForTesting(bool plain) {
    plain_.store(plain, std::memory_order_relaxed);
}

Value& MemberKeys::NewMember(Value& structure, uint32_t level, uint32_t position, const char* key,
                             size_t length, bool& existed, const InternedString** entry) {
    if (Plain()) {
        const std::string text(key, ::strnlen(key, length));
        existed = structure.HasMember(text.c_str());
        Value& member = structure[text.c_str()];
        if (entry != nullptr) *entry = structure.GetContext()->Find(text.c_str());
        return member;
    }
    if (context_ == nullptr) {
        context_ = structure.GetContext();
        erasures_ = context_->Erasures();
    }
    const InternedString* interned = context_->Intern(key, length);
    if (entry != nullptr) *entry = interned;
    if (context_->Erasures() != erasures_) {
        // An entry has gone: none of those remembered can be trusted any more.
        far_.clear();
        levels_ = 0;
        erasures_ = context_->Erasures();
    }
    if (level < kLevels && position < kPositions) {
        if (level >= levels_) {
            for (uint32_t l = levels_; l <= level; ++l) filled_[l] = 0;
            levels_ = level + 1;
            const size_t slots = size_t{levels_} * kPositions;
            // Level 2 makes levels_ 3 and slots 96; 64 of these are in place, so far_ grows to 32.
            if (slots > kNear && far_.size() < slots - kNear) far_.resize(slots - kNear, nullptr);
        }
        const uint32_t filled = filled_[level];
        if (position >= filled) {
            // Keys come one position after the other; positions skipped (none, as the readers count) stay
            // without an entry.
            for (uint32_t p = filled; p < position; ++p) Slot(level, p) = nullptr;
            filled_[level] = static_cast<uint8_t>(position + 1);
        }
        Slot(level, position) = interned;
    }
    return structure.MemberOf(interned, existed);
}

}  // namespace Drex
