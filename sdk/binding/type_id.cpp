/*
 * Fills type identity records: the id is the record's own address or a given number, and the text
 * points either into the record's own buffer or at a caller's string.
 */
#include "sdk/binding/type_id.h"

#include <cstdio>
#include <cstring>

namespace Drex {

static_assert(sizeof(void*) == sizeof(uint32_t), "type ids are record addresses: the library is 32-bit");

TypeId::TypeId(SelfIdentity) : TypeId(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))) {}

TypeId::TypeId(uint32_t id) : id(id), text(textBuffer) {
    std::memset(textBuffer, 0, sizeof(textBuffer));
    std::snprintf(textBuffer, sizeof(textBuffer), "#%08X", static_cast<unsigned>(id));
}

TypeId::TypeId(uint32_t id, const char* name) : id(id), text(name) {
    std::memset(textBuffer, 0, sizeof(textBuffer));
}

}  // namespace Drex
