#include "sdk/frame/host_value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/format.h"
#include "sdk/binding/value.h"
#include "sdk/binding/value_limits.h"
#include "sdk/frame/host_allocator.h"

static_assert(sizeof(size_t) == sizeof(uint32_t), "sizes of the 32-bit process fit the count words");

namespace {

// Kept as the error of a status record when not even the message can be copied.
constexpr char kOutOfMemory[] = "Out of memory";

constexpr char kIncompatibleKind[] =
    "Couldn't assign value to '%1' of type object because the input is of an incompatible type '%2'.";
// The texts of the refusals of input that cannot be read, in the style of the incompatible-kind text.
constexpr char kNoData[] =
    "Couldn't assign value to '%1' of type object because the input of type '%2' "
    "points to no data.";
constexpr char kNoKey[] =
    "Couldn't assign value to '%1' of type object because the input of type 'structure' "
    "has a member without a name.";
constexpr char kTooDeep[] =
    "Couldn't assign value to '%1' of type object because the input is nested deeper than %2 levels.";
constexpr char kTooMany[] =
    "Couldn't assign value to '%1' of type object because the input of type 'collection' "
    "has more than %2 elements.";
constexpr char kTooLarge[] =
    "Couldn't assign value to '%1' of type object because the input holds more than %2 values.";
constexpr char kTooManyBytes[] =
    "Couldn't assign value to '%1' of type object because the input holds more than %2 bytes of texts "
    "and blobs.";
constexpr char kNoMemory[] =
    "Couldn't assign value to '%1' of type object because there is not enough memory left.";
constexpr char kToHostNoMemory[] = "Out of memory while converting a value for the host.";

// Elements reserved up front for a collection from the host.
constexpr uint32_t kReserveLimit = 65536;

// What one host tree may make. The host may hand a tree whose parts share arrays (legitimately, or in a
// cycle, which the depth bound ends): shared subtrees are followed each time, so the work of such a tree
// can grow exponentially with its depth, and these budgets end it. They sit far above any payload of the
// plugin's neighbours and low enough for a 32-bit process: a tree at both limits takes some 30 MB, and the
// caller may copy it and hand it back to the host.
constexpr uint32_t kMaxNodes = 262144;
constexpr uint32_t kMaxBytes = 16777216;

struct FromHostContext {
    PluginHostResult* status;
    const char* name;
    uint32_t nodes = 0;  // values converted so far, this one included
    uint32_t bytes = 0;  // text and blob bytes copied so far
};

template <class... Args>
bool Fail(FromHostContext& context, const char* format, const Args&... arguments) {
    if (context.status != nullptr) {
        PluginHostResult::SetError(context.status, Drex::Format(format, context.name, arguments...));
    }
    return false;
}

// depth: the containers around source.
// Charges bytes of text or blob to the tree's budget.
bool SpendBytes(FromHostContext& context, size_t bytes) {
    if (bytes > kMaxBytes - context.bytes) return Fail(context, kTooManyBytes, kMaxBytes);
    context.bytes += static_cast<uint32_t>(bytes);
    return true;
}

bool Convert(FromHostContext& context, Drex::Value& target, const PluginHostValue& source, uint32_t depth) {
    const uint32_t kind = static_cast<uint32_t>(source.kind);
    if (context.nodes >= kMaxNodes) return Fail(context, kTooLarge, kMaxNodes);
    ++context.nodes;
    switch (source.kind) {
        case PluginHostValueKind::Null:
            target.Reset();
            return true;
        case PluginHostValueKind::Bool:
            target = source.boolValue != 0;
            return true;
        case PluginHostValueKind::Signed:
            target = source.signedValue;
            return true;
        case PluginHostValueKind::Unsigned:
            target = source.unsignedValue;
            return true;
        case PluginHostValueKind::Float:
            target = source.floatValue;
            return true;
        case PluginHostValueKind::String:
        case PluginHostValueKind::OwnedString:
            // The length word is not trusted: the text ends at its NUL.
            if (source.string.text == nullptr) return Fail(context, kNoData, PluginHostValueKindName(kind));
            if (!SpendBytes(context, std::strlen(source.string.text))) return false;
            target = source.string.text;
            return true;
        case PluginHostValueKind::Blob:
        case PluginHostValueKind::OwnedBlob: {
            const uint32_t count = source.blob.count;
            if (count == 0) {
                target = std::vector<uint8_t>();
                return true;
            }
            if (source.blob.data == nullptr) return Fail(context, kNoData, PluginHostValueKindName(kind));
            if (!SpendBytes(context, count)) return false;
            target = std::vector<uint8_t>(source.blob.data, source.blob.data + count);
            return true;
        }
        case PluginHostValueKind::Collection: {
            const PluginHostValue* items = source.collection.items;
            const uint32_t count = source.collection.count;
            if (depth >= Drex::kMaxValueDepth) return Fail(context, kTooDeep, Drex::kMaxValueDepth);
            if (count > Drex::Value::kMaxElements) {
                return Fail(context, kTooMany, static_cast<uint32_t>(Drex::Value::kMaxElements));
            }
            if (count > 0 && items == nullptr) return Fail(context, kNoData, PluginHostValueKindName(kind));
            if (count > kMaxNodes - context.nodes) return Fail(context, kTooLarge, kMaxNodes);
            target.MakeCollection();
            // The count is the host's word: room beyond a bound is made only as elements are really read.
            target.Reserve(std::min(count, kReserveLimit));
            for (uint32_t i = 0; i < count; ++i) {
                if (!Convert(context, target[static_cast<size_t>(i)], items[i], depth + 1)) return false;
            }
            return true;
        }
        case PluginHostValueKind::Structure: {
            const PluginHostField* fields = source.structure.fields;
            const uint32_t count = source.structure.count;
            if (depth >= Drex::kMaxValueDepth) return Fail(context, kTooDeep, Drex::kMaxValueDepth);
            if (count > 0 && fields == nullptr) return Fail(context, kNoData, PluginHostValueKindName(kind));
            if (count > kMaxNodes - context.nodes) return Fail(context, kTooLarge, kMaxNodes);
            target.MakeStructure();
            for (uint32_t i = 0; i < count; ++i) {
                const PluginHostField& field = fields[i];
                if (field.key == nullptr) return Fail(context, kNoKey);
                if (!SpendBytes(context, std::strlen(field.key))) return false;
                if (!Convert(context, target[field.key], field.value, depth + 1)) return false;
            }
            return true;
        }
    }
    return Fail(context, kIncompatibleKind, PluginHostValueKindName(kind));
}

// Whether every allocation of one ToHostValue call succeeded.
struct ToHostContext {
    const Drex::BindingRegistry* registry;
    bool complete = true;
};

// A copy of text (length bytes, none of them zero) as an OwnedString of target, which holds nothing
// (zero-filled).
void PutString(ToHostContext& context, PluginHostValue& target, const char* text, size_t length) {
    char* copy = HostAllocator::Duplicate(text);
    if (copy == nullptr) {
        context.complete = false;
        return;
    }
    target.kind = PluginHostValueKind::OwnedString;
    target.string.text = copy;
    target.string.length = static_cast<uint32_t>(length);
}

// target holds nothing: it is a zero-filled element or field of an array that Build made. Scalars are
// written in place, without the Reset that the setters begin with. Inlined into the loops over elements
// and members, which only call out for the containers.
[[gnu::always_inline]] inline void BuildInto(ToHostContext& context, PluginHostValue& target,
                                             const Drex::Value& source);

// The containers, into a target that holds nothing.
[[gnu::noinline]] void BuildCollection(ToHostContext& context, PluginHostValue& target,
                                       const Drex::Value& source) {
    const size_t count = source.Size();
    if (count > UINT32_MAX / sizeof(PluginHostValue)) {
        context.complete = false;
        return;
    }
    const uint32_t bytes = static_cast<uint32_t>(count * sizeof(PluginHostValue));
    auto* items = static_cast<PluginHostValue*>(HostAllocator::Allocate(bytes));
    if (items == nullptr && count > 0) {
        context.complete = false;
        return;
    }
    if (items != nullptr) std::memset(items, 0, bytes);
    target.kind = PluginHostValueKind::Collection;
    target.collection.items = items;
    target.collection.count = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) BuildInto(context, items[i], source[i]);
}

[[gnu::noinline]] void BuildStructure(ToHostContext& context, PluginHostValue& target,
                                      const Drex::Value& source) {
    // The keys are copied into the block of the field array, behind the fields: one allocation for the
    // structure instead of one per key. Each field still owns its key; Reset knows keys that lie in their
    // array's block and frees them with it.
    const size_t count = source.Size();
    // Each key is a text of its own in memory, so their sizes add up within the address space.
    size_t keyBytes = 0;
    for (const auto& entry : source) keyBytes += entry.first->text.size() + 1;
    const uint64_t bytes = uint64_t{count} * sizeof(PluginHostField) + keyBytes;
    if (bytes > UINT32_MAX) {
        context.complete = false;
        return;
    }
    auto* fields = static_cast<PluginHostField*>(HostAllocator::Allocate(static_cast<uint32_t>(bytes)));
    if (fields == nullptr && count > 0) {
        context.complete = false;
        return;
    }
    if (fields != nullptr) std::memset(fields, 0, count * sizeof(PluginHostField));
    target.kind = PluginHostValueKind::Structure;
    target.structure.fields = fields;
    target.structure.count = static_cast<uint32_t>(count);
    char* keys = reinterpret_cast<char*>(fields + count);
    PluginHostField* field = fields;
    for (const auto& [key, member] : source) {
        // Interned texts hold no zero byte (they end at the first one): the key and its NUL go as they are.
        const size_t size = key->text.size() + 1;
        std::memcpy(keys, key->text.c_str(), size);
        field->key = keys;
        keys += size;
        field->ownsKey = 1;
        BuildInto(context, field->value, member);
        ++field;
    }
}

const char* EnumName(const ToHostContext& context, const Drex::EnumValue& value) {
    return context.registry != nullptr ? Drex::FindEnumValueName(value.type, value.value, context.registry)
                                       : nullptr;
}

inline void BuildInto(ToHostContext& context, PluginHostValue& target, const Drex::Value& source) {
    switch (source.Kind()) {
        case Drex::ValueKind::Empty:
            return;
        case Drex::ValueKind::Bool:
            target.kind = PluginHostValueKind::Bool;
            target.boolValue = source.GetBool() ? 1 : 0;
            return;
        case Drex::ValueKind::Signed:
            target.kind = PluginHostValueKind::Signed;
            target.signedValue = source.GetSigned();
            return;
        case Drex::ValueKind::Unsigned:
            target.kind = PluginHostValueKind::Unsigned;
            target.unsignedValue = source.GetUnsigned();
            return;
        case Drex::ValueKind::Float:
            target.kind = PluginHostValueKind::Float;
            target.floatValue = source.GetFloat();
            return;
        case Drex::ValueKind::String: {
            // Interned, the text holds no NUL byte: the value's text is what the host reads to its NUL.
            const std::string& text = *source.GetString();
            PutString(context, target, text.c_str(), text.size());
            return;
        }
        case Drex::ValueKind::Blob: {
            // A 32-bit process cannot hold a blob whose size needs more than the count word.
            const std::vector<uint8_t>& bytes = *source.GetBlob();
            if (!PluginHostValue::SetBlob(&target, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
                context.complete = false;
            }
            return;
        }
        case Drex::ValueKind::Enum: {
            const Drex::EnumValue& value = *source.GetEnum();
            if (const char* name = EnumName(context, value)) {
                PutString(context, target, name, std::strlen(name));
            } else {
                target.kind = PluginHostValueKind::Signed;
                target.signedValue = static_cast<int64_t>(value.value);
            }
            return;
        }
        case Drex::ValueKind::Collection:
            BuildCollection(context, target, source);
            return;
        case Drex::ValueKind::Structure:
            BuildStructure(context, target, source);
            return;
    }
}

// The root, into the caller's target: through the setters, which release what the target held first.
void Build(ToHostContext& context, PluginHostValue& target, const Drex::Value& source) {
    switch (source.Kind()) {
        case Drex::ValueKind::Empty:
            target.kind = PluginHostValueKind::Null;
            return;
        case Drex::ValueKind::Bool:
            PluginHostValue::SetBool(&target, source.GetBool() ? 1 : 0);
            return;
        case Drex::ValueKind::Signed:
            PluginHostValue::SetSigned(&target, source.GetSigned());
            return;
        case Drex::ValueKind::Unsigned:
            PluginHostValue::SetUnsigned(&target, source.GetUnsigned());
            return;
        case Drex::ValueKind::Float:
            PluginHostValue::Reset(&target);
            target.kind = PluginHostValueKind::Float;
            target.floatValue = source.GetFloat();
            return;
        case Drex::ValueKind::String:
            if (!PluginHostValue::SetString(&target, source.GetString()->c_str())) context.complete = false;
            return;
        case Drex::ValueKind::Enum: {
            const Drex::EnumValue& value = *source.GetEnum();
            if (const char* name = EnumName(context, value)) {
                if (!PluginHostValue::SetString(&target, name)) context.complete = false;
            } else {
                PluginHostValue::SetSigned(&target, static_cast<int64_t>(value.value));
            }
            return;
        }
        case Drex::ValueKind::Blob:
        case Drex::ValueKind::Collection:
        case Drex::ValueKind::Structure:
            PluginHostValue::Reset(&target);
            BuildInto(context, target, source);
            return;
    }
}

// The part of a field array's block behind its fields, where Build puts the keys; they go with the block.
struct KeyArea {
    KeyArea(PluginHostField* fields, uint32_t count)
        : start(reinterpret_cast<uintptr_t>(fields + count)),
          end(reinterpret_cast<uintptr_t>(fields) + HostAllocator::BlockSize(fields)) {}
    // Addresses compared as numbers: a key of its own block lies anywhere.
    bool Holds(const char* key) const {
        const auto address = reinterpret_cast<uintptr_t>(key);
        return address >= start && address < end;
    }
    uintptr_t start;
    uintptr_t end;
};

}  // namespace

// --- Record operations -------------------------------------------------------------------------------

namespace {

// Whether a value of kind holds something that Reset frees (OwnedString, OwnedBlob, Collection, Structure).
bool HoldsOwned(PluginHostValueKind kind) {
    switch (kind) {
        case PluginHostValueKind::OwnedString:
        case PluginHostValueKind::OwnedBlob:
        case PluginHostValueKind::Collection:
        case PluginHostValueKind::Structure:
            return true;
        default:
            return false;
    }
}

// Frees what value owns, its elements and fields first. The value itself is left as it was: the parts of a
// container go with their array, which is freed right after them, so only the outermost value is zeroed.
void ReleaseOwned(const PluginHostValue& value) {
    switch (value.kind) {
        case PluginHostValueKind::OwnedString:
            HostAllocator::Free(const_cast<char*>(value.string.text));
            return;
        case PluginHostValueKind::OwnedBlob:
            HostAllocator::Free(const_cast<uint8_t*>(value.blob.data));
            return;
        case PluginHostValueKind::Collection: {
            PluginHostValue* items = value.collection.items;
            if (items != nullptr) {
                for (uint32_t i = 0; i < value.collection.count; ++i) {
                    if (HoldsOwned(items[i].kind)) ReleaseOwned(items[i]);
                }
            }
            HostAllocator::Free(items);
            return;
        }
        case PluginHostValueKind::Structure: {
            PluginHostField* fields = value.structure.fields;
            if (fields != nullptr) {
                const uint32_t count = value.structure.count;
                const KeyArea keys(fields, count);
                for (uint32_t i = 0; i < count; ++i) {
                    if (fields[i].ownsKey != 0 && !keys.Holds(fields[i].key)) {
                        HostAllocator::Free(const_cast<char*>(fields[i].key));
                    }
                    if (HoldsOwned(fields[i].value.kind)) ReleaseOwned(fields[i].value);
                }
            }
            HostAllocator::Free(fields);
            return;
        }
        default:
            return;
    }
}

}  // namespace

void PluginHostValue::Reset(PluginHostValue* value) {
    if (value == nullptr) return;
    ReleaseOwned(*value);
    std::memset(value, 0, sizeof(PluginHostValue));
}

void PluginHostValue::SetBool(PluginHostValue* value, uint8_t flag) {
    Reset(value);
    value->kind = PluginHostValueKind::Bool;
    value->boolValue = flag;
}

void PluginHostValue::SetSigned(PluginHostValue* value, int64_t number) {
    Reset(value);
    value->kind = PluginHostValueKind::Signed;
    value->signedValue = number;
}

void PluginHostValue::SetUnsigned(PluginHostValue* value, uint64_t number) {
    Reset(value);
    value->kind = PluginHostValueKind::Unsigned;
    value->unsignedValue = number;
}

bool PluginHostValue::SetString(PluginHostValue* value, const char* text) {
    Reset(value);
    if (text == nullptr) text = "";
    // The host reads the text up to its NUL and never finds a null text pointer in a string value.
    char* copy = HostAllocator::Duplicate(text);
    if (copy == nullptr) return false;
    value->kind = PluginHostValueKind::OwnedString;
    value->string.text = copy;
    value->string.length = static_cast<uint32_t>(std::strlen(copy));
    return true;
}

bool PluginHostValue::SetBlob(PluginHostValue* value, const uint8_t* data, uint32_t count) {
    Reset(value);
    if (data == nullptr) count = 0;
    auto* copy = static_cast<uint8_t*>(HostAllocator::Allocate(count));
    if (copy == nullptr && count > 0) return false;
    if (count > 0) std::memcpy(copy, data, count);
    value->kind = PluginHostValueKind::OwnedBlob;
    value->blob.data = copy;
    value->blob.count = count;
    return true;
}

void PluginHostValue::SetCollection(PluginHostValue* value, PluginHostValue* items, uint32_t count) {
    Reset(value);
    value->kind = PluginHostValueKind::Collection;
    value->collection.items = items;
    value->collection.count = count;
}

void PluginHostValue::SetStructure(PluginHostValue* value, PluginHostField* fields, uint32_t count) {
    Reset(value);
    value->kind = PluginHostValueKind::Structure;
    value->structure.fields = fields;
    value->structure.count = count;
}

void PluginHostResult::SetError(PluginHostResult* result, const std::string& message) {
    if (result == nullptr) return;
    PluginHostValue::Reset(&result->value);
    // Overwriting an owned error would leak it.
    if (result->ownsError != 0) HostAllocator::Free(const_cast<char*>(result->error));
    char* copy = HostAllocator::Duplicate(message.c_str());
    if (copy != nullptr) {
        result->error = copy;
        result->ownsError = 1;
    } else {
        // A failure must never read as success: keep a static text.
        result->error = kOutOfMemory;
        result->ownsError = 0;
    }
}

void PluginHostResult::Reset(PluginHostResult* result) {
    if (result == nullptr) return;
    PluginHostValue::Reset(&result->value);
    if (result->ownsError != 0) HostAllocator::Free(const_cast<char*>(result->error));
    std::memset(result, 0, sizeof(PluginHostResult));
}

const char* PluginHostValueKindName(uint32_t kind) {
    switch (static_cast<PluginHostValueKind>(kind)) {
        case PluginHostValueKind::Bool:
            return "bool";
        case PluginHostValueKind::Signed:
            return "signed";
        case PluginHostValueKind::Unsigned:
            return "unsigned";
        case PluginHostValueKind::Float:
            return "float";
        case PluginHostValueKind::String:
        case PluginHostValueKind::OwnedString:
            return "string";
        case PluginHostValueKind::Blob:
        case PluginHostValueKind::OwnedBlob:
            return "blob";
        case PluginHostValueKind::Collection:
            return "collection";
        case PluginHostValueKind::Structure:
            return "structure";
        case PluginHostValueKind::Null:
            break;
    }
    return "";
}

// --- Conversions -------------------------------------------------------------------------------------

namespace Drex {

bool FromHostValue(PluginHostResult* status, Value* target, const PluginHostValue* source, const char* name) {
    FromHostContext context{status, name != nullptr ? name : ""};
    if (target == nullptr) return false;
    if (source == nullptr) {
        target->Reset();
        return true;
    }
    try {
        return Convert(context, *target, *source, 0);
    } catch (const std::bad_alloc&) {
        return Fail(context, kNoMemory);
    } catch (const std::length_error&) {
        return Fail(context, kNoMemory);
    }
}

bool ToHostValue(PluginHostResult* status, PluginHostValue* target, const Value* source,
                 const BindingRegistry* registry) {
    if (target == nullptr || source == nullptr) return true;
    ToHostContext context{registry};
    Build(context, *target, *source);
    if (context.complete) return true;
    // Reported only once the tree is whole: status->value may be target itself.
    if (status != nullptr) PluginHostResult::SetError(status, kToHostNoMemory);
    return false;
}

}  // namespace Drex
