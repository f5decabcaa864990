/*
 * Fills and queries the class-name tables that calls use to annotate arguments and check replies.
 */
#include "sdk/frame/lcds.h"

namespace Drex {

void LcdsClassNames::Add(const std::string& registeredName, const TypeId* type,
                         const std::string& className) {
    byName_[registeredName] = className;
    // Without a native type, the class can be found by its registered name only.
    if (type != nullptr) byTypeId_[type->id] = className;
}

const std::string* LcdsClassNames::FindByType(const TypeId* type) const {
    if (type == nullptr) return nullptr;
    const auto found = byTypeId_.find(type->id);
    return found == byTypeId_.end() ? nullptr : &found->second;
}

}  // namespace Drex
