/*
 * Keeps the catalogue of bound functions, events and types and answers lookups by name, for types
 * also by id. Vectors own the records in registration order, while hash maps hold plain pointers
 * to them; one mutex guards both. Registering returns a record or a builder that fills it in after
 * the lock is released, and a builder for a name that already existed changes nothing. Initialize
 * adds the builtins, clearing first if it ran before. Pointers from lookups stay valid until the
 * record is unregistered or the registry is cleared.
 */
#include "sdk/binding/binding_registry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sdk/binding/builtins.h"

namespace Drex {

namespace {

constexpr size_t kInitialBuckets = 8;

// A std::string must not be built from a null pointer, so null names and descriptions count as
// empty text throughout, in registration and lookup alike.
const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Removes the owner of record from owners, keeping the order of the others.
template <class T>
std::unique_ptr<T> TakeOwned(std::vector<std::unique_ptr<T>>& owners, const T* record) {
    auto it = std::find_if(owners.begin(), owners.end(),
                           [record](const std::unique_ptr<T>& owned) { return owned.get() == record; });
    // Null tells the caller that these owners do not hold the record.
    if (it == owners.end()) return nullptr;
    // Moved out before the erase, so that the record survives its removal and the caller decides
    // when, and under which locks, it is destroyed.
    std::unique_ptr<T> taken = std::move(*it);
    owners.erase(it);
    return taken;
}

// The records of owners that the by-name map still leads to, in registration order.
template <class T, class Map>
std::vector<T*> ListedInOrder(const std::vector<std::unique_ptr<T>>& owners, const Map& byName) {
    std::vector<T*> list;
    list.reserve(owners.size());
    for (const std::unique_ptr<T>& owned : owners) {
        auto it = byName.find(owned->name);
        // Comparing pointers drops records that are owned but no longer reachable by name. If "a"
        // was added twice, the map leads to the second record, so only that one is listed, at its
        // own later position. Unlisted functions drop out the same way.
        if (it != byName.end() && it->second == owned.get()) list.push_back(owned.get());
    }
    return list;
}

}  // namespace

const char* BindingKindName(uint32_t kind) {
    // The kind number is the index, so the entries must keep their places: 12 gives "string" and
    // 19 gives "map", while 20 and above fall outside the table and give the empty text.
    static const char* const kNames[] = {
        "",      "bool",   "int8",   "uint8",  "int16", "uint16", "int32", "uint32", "int64",    "uint64",
        "float", "double", "string", "object", "blob",  "vector", "enum",  "struct", "callback", "map"};
    return kind < sizeof(kNames) / sizeof(kNames[0]) ? kNames[kind] : "";
}

// Types are compared by record address, so two records registered under one name count as
// different types.
bool operator==(const TypeRef& a, const TypeRef& b) {
    return a.kind == b.kind && a.elementKind == b.elementKind && a.type == b.type;
}

// A linear search in the order the fields were added; of two fields with one name the earlier is
// found. A null name looks for a field whose name is empty.
const FieldInfo* TypeInfo::FindField(const char* fieldName) const {
    const char* wanted = TextOrEmpty(fieldName);
    for (const FieldInfo& field : fields) {
        if (field.name == wanted) return &field;
    }
    return nullptr;
}

ValueConverter::~ValueConverter() = default;

// ---------------------------------------------------------------------------------------------------------
// FunctionHandler, FunctionInfo

FunctionHandler::~FunctionHandler() = default;

// The text belongs to the function record and is valid only as long as that record. A handler
// without a function and an index past the end both give the empty text.
const char* FunctionHandler::GetArgumentName(uint32_t index) const {
    if (function_ == nullptr || index >= function_->arguments.size()) return "";
    return function_->arguments[index].name.c_str();
}

const TypeInfo* FunctionHandler::GetArgumentType(uint32_t index) const {
    if (function_ == nullptr || index >= function_->arguments.size()) return nullptr;
    return function_->arguments[index].type.type;
}

const TypeInfo* FunctionHandler::GetResultType() const {
    return function_ != nullptr ? function_->result.type : nullptr;
}

void FunctionInfo::SetArgumentType(FunctionInfo* function, uint32_t index, const TypeRef& type,
                                   bool optional) {
    if (function == nullptr) return;
    // Setting index 2 on an empty list creates three arguments. The index is widened first because
    // in 32 bits the largest index plus one would wrap to 0 and shrink the list instead.
    if (index >= function->arguments.size()) function->arguments.resize(size_t{index} + 1);
    // Only the type, the optional flag and the back pointer are written, so a name and description
    // given by AddArgument survive, whichever of the two calls comes first.
    ArgumentInfo& argument = function->arguments[index];
    argument.type = type;
    argument.optional = optional;
    argument.function = function;
}

// ---------------------------------------------------------------------------------------------------------
// Builders

TypeBuilder::TypeBuilder(TypeBuilder&& other) noexcept
    : registry(other.registry), type(other.type), lastOffset(other.lastOffset), existed(other.existed) {
    // The source loses its record, so it can no longer alter what the new builder is filling in.
    other.type = nullptr;
}

TypeBuilder& TypeBuilder::operator=(TypeBuilder&& other) noexcept {
    if (this != &other) {
        registry = other.registry;
        type = other.type;
        lastOffset = other.lastOffset;
        existed = other.existed;
        other.type = nullptr;
    }
    return *this;
}

TypeBuilder& TypeBuilder::AddField(const char* name, const char* description, uint32_t offset,
                                   const TypeId* typeId, const TypeRef& typeRef, const TypeRef* declaredType,
                                   uint32_t flags, std::unique_ptr<ValueConverter> converter, bool optional) {
    // Refusing here (not only in Field<T>) keeps direct registrations idempotent too; the converter of a
    // refused field is freed with the argument.
    if (!IsNew()) return *this;
    FieldInfo& field = type->fields.emplace_back();
    field.name = TextOrEmpty(name);
    // Hashed from the stored name rather than the parameter, so a null name gets the same hash as
    // an empty one.
    field.nameHash = Fnv1a(field.name.c_str(), kFnv1aOffsetBasis);
    field.description = TextOrEmpty(description);
    field.typeId = typeId;
    field.offset = offset;
    field.type = typeRef;
    if (declaredType != nullptr && declaredType->IsSet()) field.declaredType = *declaredType;
    field.flags = flags;
    field.converter = std::move(converter);
    field.owner = type;
    field.optional = optional;
    // Reached only for a field that was really added; a refused one leaves the last offset as it
    // was.
    lastOffset = offset;
    return *this;
}

TypeBuilder& TypeBuilder::AddEnumValue(const char* name, int32_t value, const char* description) {
    if (!IsNew()) return *this;
    const std::string key = TextOrEmpty(name);
    // Keyed by name: adding a name twice to a new type keeps one enumerator with the later value
    // and description. Different names may share a value.
    EnumValueInfo& enumerator = type->enumerators[key];
    enumerator.value = value;
    enumerator.name = key;
    enumerator.description = TextOrEmpty(description);
    enumerator.owner = type;
    return *this;
}

TypeBuilder& TypeBuilder::Description(const char* text) {
    if (IsNew()) type->description = TextOrEmpty(text);
    return *this;
}

TypeBuilder& TypeBuilder::Tag(const char* text) {
    if (IsNew() && text != nullptr && *text != '\0') type->tags.emplace_back(text);
    return *this;
}

TypeBuilder& TypeBuilder::Tags(const std::vector<std::string>& list) {
    // Replaces the whole list, so tags added earlier with Tag are lost; call Tags first when
    // combining the two. EventBuilder behaves the same way.
    if (IsNew()) type->tags = list;
    return *this;
}

FunctionBuilder::FunctionBuilder(FunctionBuilder&& other) noexcept
    : function(other.function), index(other.index), existed(other.existed) {
    // With a null function, later calls on the moved-from builder pass their checks by and touch
    // no record.
    other.function = nullptr;
}

FunctionBuilder& FunctionBuilder::operator=(FunctionBuilder&& other) noexcept {
    if (this != &other) {
        function = other.function;
        index = other.index;
        existed = other.existed;
        other.function = nullptr;
    }
    return *this;
}

FunctionBuilder& FunctionBuilder::AddArgument(const char* name, const char* description,
                                              const TypeRef* declaredType) {
    if (function != nullptr && !existed) {
        // AddFunction may have sized the list already; an argument beyond that count extends it.
        if (index >= function->arguments.size()) function->arguments.resize(size_t{index} + 1);
        ArgumentInfo& argument = function->arguments[index];
        argument.name = TextOrEmpty(name);
        argument.nameHash = Fnv1a(argument.name.c_str(), kFnv1aOffsetBasis);
        argument.description = TextOrEmpty(description);
        if (declaredType != nullptr) argument.declaredType = *declaredType;
        argument.function = function;
    }
    // The position advances even when the record is left alone, so the builder's index counts the
    // arguments described for existing functions too.
    ++index;
    return *this;
}

FunctionBuilder& FunctionBuilder::Tags(const std::vector<std::string>& list) {
    if (function != nullptr && !existed) function->tags = list;
    return *this;
}

EventBuilder::EventBuilder(EventBuilder&& other) noexcept : event(other.event), existed(other.existed) {
    other.event = nullptr;
}

EventBuilder& EventBuilder::operator=(EventBuilder&& other) noexcept {
    if (this != &other) {
        event = other.event;
        existed = other.existed;
        other.event = nullptr;
    }
    return *this;
}

EventBuilder& EventBuilder::Description(const char* text) {
    if (event != nullptr && !existed) event->description = TextOrEmpty(text);
    return *this;
}

EventBuilder& EventBuilder::Tag(const char* text) {
    if (event != nullptr && !existed && text != nullptr && *text != '\0') event->tags.emplace_back(text);
    return *this;
}

EventBuilder& EventBuilder::Tags(const std::vector<std::string>& list) {
    if (event != nullptr && !existed) event->tags = list;
    return *this;
}

// ---------------------------------------------------------------------------------------------------------
// Registry

BindingRegistry::BindingRegistry()
    : functions_(kInitialBuckets),
      events_(kInitialBuckets),
      types_(kInitialBuckets),
      typesById_(kInitialBuckets) {
    // A map rehashes once it holds more than one record per bucket on average. That changes its
    // iteration order but not the records, since the maps hold only pointers.
    functions_.max_load_factor(1.0f);
    events_.max_load_factor(1.0f);
    types_.max_load_factor(1.0f);
    typesById_.max_load_factor(1.0f);
}

BindingRegistry::~BindingRegistry() {
    Shutdown();
    // A registry that was never initialised (or had records added after Shutdown) still owns records.
    Clear();
}

// Find-or-add runs under one hold of the lock, so that two threads registering one name get one record.

TypeBuilder BindingRegistry::RegisterType(uint32_t size, const char* name, const TypeId* typeId,
                                          bool isEnum) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = types_.find(TextOrEmpty(name));
    // The first registration wins: the size, type id and enum flag of a later call are ignored,
    // and the builder is marked as existing so that it leaves the record's fields alone.
    if (it != types_.end()) return TypeBuilder(this, it->second, true);
    return TypeBuilder(this, AddTypeLocked(size, name, typeId, isEnum), false);
}

// Unlike RegisterType, this does not look for an existing record. A repeated name gets a new
// record that takes over the name, while the older one stays owned, so pointers to it remain valid
// until the registry is cleared.
TypeInfo* BindingRegistry::AddType(uint32_t size, const char* name, const TypeId* typeId, bool isEnum) {
    std::lock_guard<std::mutex> lock(mutex_);
    return AddTypeLocked(size, name, typeId, isEnum);
}

// The caller must hold the mutex. It is not recursive, so locking it again here would be an error.
TypeInfo* BindingRegistry::AddTypeLocked(uint32_t size, const char* name, const TypeId* typeId, bool isEnum) {
    auto record = std::make_unique<TypeInfo>();
    record->size = size;
    record->isEnum = isEnum;
    record->name = TextOrEmpty(name);
    record->id = typeId != nullptr ? typeId->id : 0;
    record->typeId = typeId;
    record->registry = this;
    TypeInfo* type = record.get();
    ownedTypes_.reserve(ownedTypes_.size() + 1);  // so that nothing below throws after the maps changed
    types_.insert_or_assign(type->name, type);
    // Types without an id, or registered under the id of void, can be found only by name. emplace
    // keeps the first record for an id, whereas the name map above takes the latest: after two
    // AddType calls with the same name and id, FindTypeByName gives the second record and FindType
    // the first.
    if (typeId != nullptr && typeId != StaticType::Id<void>()) typesById_.emplace(type->id, type);
    ownedTypes_.push_back(std::move(record));
    return type;
}

EventBuilder BindingRegistry::RegisterEvent(const char* name, const TypeInfo* dataType) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = events_.find(TextOrEmpty(name));
    // The data type passed with a repeated name is ignored; the event keeps the one from its first
    // registration.
    if (it != events_.end()) return EventBuilder(it->second, true);
    return EventBuilder(AddEventLocked(name, dataType), false);
}

EventInfo* BindingRegistry::AddEvent(const char* name, const TypeInfo* dataType) {
    std::lock_guard<std::mutex> lock(mutex_);
    return AddEventLocked(name, dataType);
}

// The caller must hold the mutex, as for AddTypeLocked.
EventInfo* BindingRegistry::AddEventLocked(const char* name, const TypeInfo* dataType) {
    auto record = std::make_unique<EventInfo>();
    record->name = TextOrEmpty(name);
    record->dataType = dataType;
    EventInfo* event = record.get();
    // Room is made before the map changes, so a failed allocation cannot leave the map pointing to
    // a record that nobody owns.
    ownedEvents_.reserve(ownedEvents_.size() + 1);
    events_.insert_or_assign(event->name, event);
    ownedEvents_.push_back(std::move(record));
    return event;
}

// Adds without looking for the name first: a later function takes the name over from an earlier
// one, which stays owned. An unlisted function is owned as well but can be reached only through
// the returned pointer.
FunctionInfo* BindingRegistry::AddFunction(const char* name, uint32_t argumentCount, bool unlisted) {
    auto record = std::make_unique<FunctionInfo>();
    record->name = TextOrEmpty(name);
    record->arguments.resize(argumentCount);
    // The back pointers stay right when the owner moves into the vector, because only the
    // unique_ptr moves and the record keeps its address.
    for (ArgumentInfo& argument : record->arguments) argument.function = record.get();
    record->registry = this;
    FunctionInfo* function = record.get();

    // The record is built before locking, so the mutex covers only the changes to the shared
    // containers.
    std::lock_guard<std::mutex> lock(mutex_);
    ownedFunctions_.reserve(ownedFunctions_.size() + 1);
    if (!unlisted) functions_.insert_or_assign(function->name, function);
    ownedFunctions_.push_back(std::move(record));
    return function;
}

FunctionInfo* BindingRegistry::FindFunction(const char* name) const {
    // The lock covers the lookup, not the use of the result: the record can still be removed by
    // UnregisterFunction or Clear after this returns.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = functions_.find(TextOrEmpty(name));
    return it != functions_.end() ? it->second : nullptr;
}

TypeInfo* BindingRegistry::FindType(const TypeId* typeId) const {
    if (typeId == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = typesById_.find(typeId->id);
    return it != typesById_.end() ? it->second : nullptr;
}

TypeInfo* BindingRegistry::FindTypeByName(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = types_.find(TextOrEmpty(name));
    return it != types_.end() ? it->second : nullptr;
}

EventInfo* BindingRegistry::FindEvent(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = events_.find(TextOrEmpty(name));
    return it != events_.end() ? it->second : nullptr;
}

// Returned by value so that callers can iterate without holding the lock. The copy is a snapshot
// of the names, and its pointers still lead to records owned by the registry.
BindingRegistry::FunctionMap BindingRegistry::GetFunctions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return functions_;
}

BindingRegistry::TypeMap BindingRegistry::GetTypes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
}

BindingRegistry::EventMap BindingRegistry::GetEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// For callers that need a stable sequence, which the unordered map copies do not give.
std::vector<FunctionInfo*> BindingRegistry::GetFunctionsInOrder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ListedInOrder(ownedFunctions_, functions_);
}

std::vector<TypeInfo*> BindingRegistry::GetTypesInOrder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ListedInOrder(ownedTypes_, types_);
}

std::vector<EventInfo*> BindingRegistry::GetEventsInOrder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ListedInOrder(ownedEvents_, events_);
}

void BindingRegistry::UnregisterFunction(FunctionInfo* function) {
    if (function == nullptr) return;
    // Declared outside the locked block so that the record is destroyed after the mutex is
    // released; a handler whose destructor calls the registry would otherwise lock it twice.
    std::unique_ptr<FunctionInfo> owned;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = functions_.find(function->name);
        // The name is removed only if it still leads to this record; a newer function that took
        // the name over stays registered.
        if (it != functions_.end() && it->second == function) functions_.erase(it);
        owned = TakeOwned(ownedFunctions_, function);
    }
    if (owned == nullptr) return;  // not a record of this registry (or removed already)
    // The handler may still read its function record while it is destroyed.
    owned->handler.reset();
}

void BindingRegistry::Initialize() {
    // Makes a repeated call start afresh. Before the first call Shutdown does nothing, so records
    // added earlier are kept and the builtins join them.
    Shutdown();
    // Runs without the mutex held, since registering the builtins takes it for each record.
    RegisterBuiltins(this);
    initialised_ = true;
}

void BindingRegistry::Shutdown() {
    // The flag is not guarded by the mutex, so Initialize and Shutdown must not run at the same
    // time on different threads.
    if (!initialised_) return;
    Clear();
    initialised_ = false;
}

void BindingRegistry::Clear() {
    // Events first, then types (each with its field converters), then functions (each handler before
    // its record). The records are destroyed outside the lock: a handler's destructor may use the registry.
    std::vector<std::unique_ptr<EventInfo>> events;
    std::vector<std::unique_ptr<TypeInfo>> types;
    std::vector<std::unique_ptr<FunctionInfo>> functions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping only exchanges the vectors' contents, so the lock is held briefly and the local
        // vector becomes the owner.
        events.swap(ownedEvents_);
        events_.clear();
    }
    events.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        types.swap(ownedTypes_);
        types_.clear();
        typesById_.clear();
    }
    types.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        functions.swap(ownedFunctions_);
        functions_.clear();
    }
    // The type records are gone by now, so the type pointers in function results and arguments
    // dangle; a handler's destructor may read names from its function record but must not follow
    // those pointers.
    for (std::unique_ptr<FunctionInfo>& function : functions) {
        function->handler.reset();
        function.reset();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Free lookups

TypeInfo* FindType(const TypeId* typeId, const BindingRegistry* registry) {
    return registry != nullptr ? registry->FindType(typeId) : nullptr;
}

TypeRef GetTypeRef(const TypeId* typeId, const BindingRegistry* registry) {
    const TypeInfo* type = FindType(typeId, registry);
    // An unregistered type gives a default TypeRef rather than a failure, so callers have to check
    // whether it is set.
    if (type == nullptr) return TypeRef{};
    // Only registered records get here, so the kind is either Enum or Struct; builtin scalar kinds
    // are not produced by this lookup.
    const BindingKind kind = type->isEnum ? BindingKind::Enum : BindingKind::Struct;
    return TypeRef{static_cast<uint32_t>(kind), 0, type};
}

const char* FindEnumValueName(const TypeId* typeId, int32_t value, const BindingRegistry* registry) {
    const TypeInfo* type = FindType(typeId, registry);
    if (type == nullptr) return nullptr;
    // If several names share the value, the one the map yields first is returned. The enumerators
    // are read without the lock, so the type's registration must be complete. The text belongs to
    // the type record.
    for (const auto& [name, enumerator] : type->enumerators) {
        if (enumerator.value == value) return enumerator.name.c_str();
    }
    return nullptr;
}

// Takes the record itself, so no registry or lock is involved; a null type has no values.
bool EnumHasValue(const TypeInfo* type, int32_t value) {
    if (type == nullptr) return false;
    for (const auto& [name, enumerator] : type->enumerators) {
        if (enumerator.value == value) return true;
    }
    return false;
}

}  // namespace Drex
