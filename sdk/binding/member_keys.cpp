#include "sdk/binding/member_keys.h"

#include <cstring>
#include <string>

namespace Drex {

void MemberKeys::SetPlainForTesting(bool plain) {
    plain_.store(plain, std::memory_order_relaxed);
}

Value& MemberKeys::NewMember(Value& structure, uint32_t level, uint32_t position, const char* key, size_t length,
                             bool& existed) {
    if (Plain()) {
        const std::string text(key, ::strnlen(key, length));
        existed = structure.HasMember(text.c_str());
        return structure[text.c_str()];
    }
    if (context_ == nullptr) context_ = structure.GetContext();
    const InternedString* entry = context_->Intern(key, length);
    if (level < kLevels && position < kPositions) {
        const size_t index = size_t{level} * kPositions + position;
        if (index >= keys_.size()) keys_.resize((size_t{level} + 1) * kPositions, nullptr);
        const InternedString*& remembered = keys_[index];
        ValueContext::AddRef(entry);  // the count this cache holds
        if (remembered != nullptr) context_->Release(remembered);
        remembered = entry;
    }
    return structure.MemberOf(entry, existed);
}

void MemberKeys::Release() noexcept {
    if (context_ != nullptr) {
        for (const InternedString* entry : keys_) {
            if (entry != nullptr) context_->Release(entry);
        }
    }
    keys_.clear();
    context_ = nullptr;
}

}  // namespace Drex
