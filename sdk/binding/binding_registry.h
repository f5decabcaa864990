#pragma once
// The binding registry: the description of the bound API.
//
// A Drex::BindingRegistry holds the registered native types (structs with their fields, enums with their
// enumerators), the registered functions with their arguments, result and native callable, and the
// registered events with the type of their data. The records are read by the conversion of native records
// (conversion.h), the API description handed to the host and the REST route declaration and dispatcher.
//
// Registration is declarative and idempotent: RegisterType / RegisterEvent (and FindFunction before
// AddFunction) look the name up first and hand out a builder; only a newly made record (existed false)
// receives fields, enumerators, arguments, descriptions and tags, and every builder operation does nothing
// on a record that existed already. A registration therefore reads:
//
//     Drex::TypeBuilder builder = registry.RegisterType(sizeof(Resource), "Resource",
//                                                       StaticType::Id<Resource>(), false);
//     builder.Field<std::string>("uri", offsetof(Resource, uri))     // Field<T>: conversion.h
//         .Field<EventType>("eventType", offsetof(Resource, eventType))
//         .Description("...")
//         .Tag("dclient");
//
// Enums and structs must be registered before the records whose fields refer to them: a field takes the
// record of its type when it is added.
//
// Records are heap objects owned by the registry; their addresses and the addresses of their fields,
// arguments and enumerators never change while they are registered, so the texts in them can be handed
// out (the host's API description points into them). Fields, arguments and tags keep the order in which
// they were added, enumerators are ordered by the bytes of their names, and the *InOrder lookups give the
// records in the order of their registration. The records are read without the lock once registered.
//
// The registry's mutex guards its maps, so records may be registered from static initialisers and from
// several threads; filling a record through its builder is done by the thread that made it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/binding/api_call_result.h"
#include "sdk/binding/type_id.h"
#include "sdk/binding/value.h"
#include "sdk/binding/value_converter.h"
#include "sdk/binding/value_storage.h"

namespace Drex {

class BindingRegistry;
struct FunctionInfo;
struct TypeInfo;

// Kind codes of type references; 0 stands for no type.
enum class BindingKind : uint32_t {
    None = 0,
    Bool = 1,
    Int8 = 2,
    UInt8 = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Double = 11,
    String = 12,
    Object = 13,  // a dynamic Drex::Value
    Blob = 14,
    Vector = 15,  // the element is described by elementKind and type
    Enum = 16,    // type names the registered enum
    Struct = 17,  // type names the registered struct
    Callback = 18,
    Map = 19,  // the element is described by elementKind and type
};

// "bool", "int8", ... "map" for the codes 1 to 19; "" for any other code.
const char* BindingKindName(uint32_t kind);
inline const char* BindingKindName(BindingKind kind) {
    return BindingKindName(static_cast<uint32_t>(kind));
}

// A type reference of a field, argument or result.
struct TypeRef {
    uint32_t kind = 0;         // a BindingKind code
    uint32_t elementKind = 0;  // the element's kind for vector and map, else 0
    // The record of the enum or struct itself, or of the element of a vector or map whose element is an
    // enum or struct; null otherwise.
    const TypeInfo* type = nullptr;

    bool IsSet() const { return kind != 0; }
};

bool operator==(const TypeRef& a, const TypeRef& b);

// Field flags.
constexpr uint32_t kFieldOmitDefault = 1u << 0;  // the to-value walk leaves default values out
constexpr uint32_t kFieldRequired = 1u << 1;     // the from-value walk fails on a missing member

// One field of a registered struct.
struct FieldInfo {
    std::string name;
    uint32_t nameHash = kFnv1aOffsetBasis;  // Fnv1a(name, kFnv1aOffsetBasis)
    std::string description;
    const TypeId* typeId = nullptr;  // identity of the field's whole native type (e.g. of std::vector<T>)
    uint32_t offset = 0;             // byte offset of the field in the native record
    TypeRef type;                    // the native type reference; conversion uses this one
    TypeRef declaredType;            // reported by the API description in place of type when set
    uint32_t flags = 0;              // kFieldOmitDefault, kFieldRequired
    std::unique_ptr<ValueConverter> converter;
    TypeInfo* owner = nullptr;
    bool optional = false;  // a std::optional field; read only by the description and the help
};

// One enumerator of a registered enum.
struct EnumValueInfo {
    int32_t value = 0;
    std::string name;
    std::string description;
    TypeInfo* owner = nullptr;
};

// A registered struct or enum.
struct TypeInfo {
    uint32_t size = 0;  // the native record's size in bytes
    bool isEnum = false;
    std::string name;
    uint32_t id = 0;                 // copy of typeId->id
    const TypeId* typeId = nullptr;  // the native type's identity
    std::string nameSpace;           // no registration of this system sets it
    std::string description;
    std::vector<std::string> tags;                     // in the order added
    std::deque<FieldInfo> fields;                      // in the order added
    std::map<std::string, EnumValueInfo> enumerators;  // by name, in byte order
    BindingRegistry* registry = nullptr;

    // The field of that name (the first when two share it); null when none.
    const FieldInfo* FindField(const char* fieldName) const;
};

// One argument of a registered function.
struct ArgumentInfo {
    std::string name;
    uint32_t nameHash = kFnv1aOffsetBasis;
    std::string description;
    bool optional = false;
    TypeRef type;          // the native parameter's reference, set by FunctionInfo::SetArgumentType
    TypeRef declaredType;  // reported by the API description in place of type when set
    FunctionInfo* function = nullptr;
};

// The base of the objects that carry a registered function's native callable. The derived handlers
// belong to the route declaration; a function record owns its handler and destroys it with itself.
class FunctionHandler {
public:
    FunctionHandler(FunctionInfo* function, BindingRegistry* registry)
        : function_(function), registry_(registry) {}
    FunctionHandler(const FunctionHandler&) = delete;
    FunctionHandler& operator=(const FunctionHandler&) = delete;

    // Turns the call's argument values into a newly allocated native argument block (failures go into
    // result); the block is handed to Invoke and then to FreeArguments.
    virtual void* ParseArguments(ApiCallResult& result, std::vector<Value>& arguments) = 0;
    // Calls the callable with the block and fills result.
    virtual void Invoke(ApiCallResult& result, void* arguments) = 0;
    // Destroys a block made by ParseArguments.
    virtual void FreeArguments(void* arguments) = 0;
    // The address of the held callable.
    virtual const void* GetCallable() const = 0;
    virtual ~FunctionHandler();

    FunctionInfo* GetFunction() const { return function_; }
    BindingRegistry* GetRegistry() const { return registry_; }
    // Argument i's name; "" without a function record or such an argument.
    const char* GetArgumentName(uint32_t index) const;
    // The record of argument i's native type reference; null when there is none.
    const TypeInfo* GetArgumentType(uint32_t index) const;
    // The record of the result's native type reference; null when there is none.
    const TypeInfo* GetResultType() const;

private:
    FunctionInfo* function_;
    BindingRegistry* registry_;
};

// A registered function.
struct FunctionInfo {
    std::string name;
    std::deque<ArgumentInfo> arguments;  // one slot per argument of the native callable
    TypeRef result;                      // the native result's reference
    TypeRef declaredResult;              // reported by the API description in place of result when set
    std::vector<std::string> tags;
    std::string nameSpace;
    std::string description;
    std::string help;
    bool threadSafe = false;
    bool async = false;  // the API description gives the result record's name as the async type
    std::unique_ptr<FunctionHandler> handler;
    BindingRegistry* registry = nullptr;

    // Sets slot index's native type reference, its optional flag and its owner (the list grows when the
    // slot does not exist yet).
    static void SetArgumentType(FunctionInfo* function, uint32_t index, const TypeRef& type, bool optional);
};

// A registered event.
struct EventInfo {
    std::string name;
    const TypeInfo* dataType = nullptr;  // the registered type of the event's data
    std::string nameSpace;               // empty in this system
    std::string description;
    std::vector<std::string> tags;
};

// Fills a type record. Every operation does nothing when the record existed already (or the builder was
// moved from), so a repeated registration adds nothing.
class TypeBuilder {
public:
    TypeBuilder(BindingRegistry* registry, TypeInfo* type, bool existed)
        : registry(registry), type(type), existed(existed) {}
    TypeBuilder(TypeBuilder&& other) noexcept;
    TypeBuilder& operator=(TypeBuilder&& other) noexcept;
    TypeBuilder(const TypeBuilder&) = delete;
    TypeBuilder& operator=(const TypeBuilder&) = delete;

    // Appends a field record that owns converter; declaredType is copied only when given and set.
    TypeBuilder& AddField(const char* name, const char* description, uint32_t offset, const TypeId* typeId,
                          const TypeRef& typeRef, const TypeRef* declaredType, uint32_t flags,
                          std::unique_ptr<ValueConverter> converter, bool optional);
    // The field binder: the type reference and converter of the native type T (defined in conversion.h).
    template <class T>
    TypeBuilder& Field(const char* name, uint32_t offset, const char* description = "", uint32_t flags = 0,
                       const TypeRef* declaredType = nullptr);
    // Inserts the enumerator of that name when missing, then sets its value and description.
    TypeBuilder& AddEnumValue(const char* name, int32_t value, const char* description = "");
    TypeBuilder& Description(const char* text);
    // Appends the tag unless it is empty; a tag already present is appended again.
    TypeBuilder& Tag(const char* text);
    // Replaces the tags.
    TypeBuilder& Tags(const std::vector<std::string>& list);

    // True when the builder may fill its record.
    bool IsNew() const { return type != nullptr && !existed; }

    BindingRegistry* registry;
    TypeInfo* type;
    uint32_t lastOffset = 0;  // the offset of the last field added
    bool existed;
};

// Fills a function record; every operation does nothing when the function existed already.
class FunctionBuilder {
public:
    FunctionBuilder(FunctionInfo* function, bool existed, uint32_t index = 0)
        : function(function), index(index), existed(existed) {}
    FunctionBuilder(FunctionBuilder&& other) noexcept;
    FunctionBuilder& operator=(FunctionBuilder&& other) noexcept;
    FunctionBuilder(const FunctionBuilder&) = delete;
    FunctionBuilder& operator=(const FunctionBuilder&) = delete;
    ~FunctionBuilder() = default;

    // Unless existed: fills argument slot index (growing the list when needed) with the name, its hash,
    // the description and, when given, the declared type. In every case index then grows by one.
    FunctionBuilder& AddArgument(const char* name, const char* description = "",
                                 const TypeRef* declaredType = nullptr);
    // Replaces the function's tags.
    FunctionBuilder& Tags(const std::vector<std::string>& list);
    // Forgets the record.
    void Detach() { function = nullptr; }

    FunctionInfo* function;
    uint32_t index;  // the slot of the next argument
    bool existed;
};

// Fills an event record; every operation does nothing when the event existed already.
class EventBuilder {
public:
    EventBuilder(EventInfo* event, bool existed) : event(event), existed(existed) {}
    EventBuilder(EventBuilder&& other) noexcept;
    EventBuilder& operator=(EventBuilder&& other) noexcept;
    EventBuilder(const EventBuilder&) = delete;
    EventBuilder& operator=(const EventBuilder&) = delete;

    EventBuilder& Description(const char* text);
    EventBuilder& Tag(const char* text);
    EventBuilder& Tags(const std::vector<std::string>& list);

    EventInfo* event;
    bool existed;
};

// Hash of registered names: 32-bit FNV-1a of the text.
struct BindingNameHash {
    size_t operator()(const std::string& name) const { return Fnv1a(name.c_str(), kFnv1aOffsetBasis); }
};

class BindingRegistry {
public:
    using FunctionMap = std::unordered_map<std::string, FunctionInfo*, BindingNameHash>;
    using EventMap = std::unordered_map<std::string, EventInfo*, BindingNameHash>;
    using TypeMap = std::unordered_map<std::string, TypeInfo*, BindingNameHash>;
    using TypeIdMap = std::unordered_map<uint32_t, TypeInfo*>;

    BindingRegistry();
    BindingRegistry(const BindingRegistry&) = delete;
    BindingRegistry& operator=(const BindingRegistry&) = delete;
    // Frees every record, whether or not the registry was initialised.
    virtual ~BindingRegistry();

    // --- Registration

    // The type of that name, made by AddType when missing; existed tells which. For an existing name the
    // given size, identity and enum flag are ignored.
    TypeBuilder RegisterType(uint32_t size, const char* name, const TypeId* typeId, bool isEnum);
    // A new type record entered by name and, unless its identity is that of void, by id (a second name
    // for one identity keeps the id entry of the first). A record already under the name gives way to
    // the new one in the lookups and is freed with the registry.
    TypeInfo* AddType(uint32_t size, const char* name, const TypeId* typeId, bool isEnum);
    // The event of that name, made by AddEvent when missing.
    EventBuilder RegisterEvent(const char* name, const TypeInfo* dataType);
    EventInfo* AddEvent(const char* name, const TypeInfo* dataType);
    // A new function with argumentCount empty argument slots, entered by name unless unlisted (an unlisted
    // function is found by no lookup but is still owned and freed by the registry). Callers look the name
    // up first with FindFunction.
    FunctionInfo* AddFunction(const char* name, uint32_t argumentCount, bool unlisted = false);

    // --- Lookups (under the mutex; null when missing)

    FunctionInfo* FindFunction(const char* name) const;
    // By the identity's id value.
    TypeInfo* FindType(const TypeId* typeId) const;
    TypeInfo* FindTypeByName(const char* name) const;
    EventInfo* FindEvent(const char* name) const;

    // Copies of the by-name maps.
    FunctionMap GetFunctions() const;
    TypeMap GetTypes() const;
    EventMap GetEvents() const;
    // The records found by name, in the order of their registration.
    std::vector<FunctionInfo*> GetFunctionsInOrder() const;
    std::vector<TypeInfo*> GetTypesInOrder() const;
    std::vector<EventInfo*> GetEventsInOrder() const;

    // --- Removal and life

    // Removes the function (listed or not) and destroys its handler, then the record.
    void UnregisterFunction(FunctionInfo* function);
    // Shutdown(), then the built-in records (builtins.h), then initialised.
    void Initialize();
    // Nothing unless initialised; otherwise every event, then every type, then every function is removed
    // and destroyed, and the registry is no longer initialised.
    void Shutdown();
    bool IsInitialized() const { return initialised_; }

private:
    TypeInfo* AddTypeLocked(uint32_t size, const char* name, const TypeId* typeId, bool isEnum);
    EventInfo* AddEventLocked(const char* name, const TypeInfo* dataType);
    void Clear();

    FunctionMap functions_;
    EventMap events_;
    TypeMap types_;
    TypeIdMap typesById_;
    mutable std::mutex mutex_;
    bool initialised_ = false;

    // Owners of the records, in registration order.
    std::vector<std::unique_ptr<FunctionInfo>> ownedFunctions_;
    std::vector<std::unique_ptr<EventInfo>> ownedEvents_;
    std::vector<std::unique_ptr<TypeInfo>> ownedTypes_;
};

// The registry's record of the identity; null when registry is null or the id is not registered.
TypeInfo* FindType(const TypeId* typeId, const BindingRegistry* registry);
// {Enum, 0, record} for a registered enum, {Struct, 0, record} for a registered struct, all zero
// otherwise.
TypeRef GetTypeRef(const TypeId* typeId, const BindingRegistry* registry);
// The name of the first enumerator, in name order, whose value is value; null when there is none or the
// type is not registered.
const char* FindEnumValueName(const TypeId* typeId, int32_t value, const BindingRegistry* registry);
// Whether the enum record has an enumerator of that value (false for a null record).
bool EnumHasValue(const TypeInfo* type, int32_t value);

}  // namespace Drex
