#include "sdk/binding/member_keys.h"

#include <cstring>
#include <string>

namespace Drex {

void MemberKeys::SetPlainForTesting(bool plain) {
    plain_.store(plain, std::memory_order_relaxed);
}

Value& MemberKeys::NewMember(Value& structure, uint32_t level, uint32_t position, const char* key,
                             size_t length, bool& existed) {
    if (Plain()) {
        const std::string text(key, ::strnlen(key, length));
        existed = structure.HasMember(text.c_str());
        return structure[text.c_str()];
    }
    if (context_ == nullptr) context_ = structure.GetContext();
    const InternedString* entry = context_->Intern(key, length);
    if (level < kLevels && position < kPositions) {
        const size_t index = size_t{level} * kPositions + position;
        if (index >= used_) {
            if (index >= kNear && index - kNear >= far_.size())
                far_.resize(index - kNear + kPositions, nullptr);
            for (size_t i = used_; i <= index; ++i) Slot(i) = nullptr;
            used_ = index + 1;
        }
        const InternedString*& remembered = Slot(index);
        ValueContext::AddRef(entry);  // the count this cache holds
        if (remembered != nullptr) context_->Release(remembered);
        remembered = entry;
    }
    return structure.MemberOf(entry, existed);
}

void MemberKeys::Release() noexcept {
    if (context_ != nullptr) {
        for (size_t i = 0; i < used_; ++i) {
            if (const InternedString* entry = Slot(i)) context_->Release(entry);
        }
    }
    far_.clear();
    used_ = 0;
    context_ = nullptr;
}

}  // namespace Drex
