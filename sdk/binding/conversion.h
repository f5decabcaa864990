#pragma once
// Conversion between registered native records and value trees.
//
// Each field of a registered struct owns a Drex::TypedValueConverter<T> for its native type T, made by the
// field binder Drex::TypeBuilder::Field<T> together with the field's type reference. Two walkers drive the
// converters over the fields of a record:
//
//     Drex::ValueResult out;
//     Drex::StructToValue(&out, &record, registry.FindType(StaticType::Id<Record>()), &registry);
//
//     Record back;
//     Drex::ValueResult status;
//     Drex::StructFromValue(&status, &back, &out.value, "search", type, &registry);
//     if (!status.ok) ... status.GetError() ...
//
// Failures are values: the result's ok becomes false and its value a structure whose member "error" holds
// the message (ValueResult::SetError). The first failure stops every walk, vector and nested conversion;
// its message names the innermost field. A function called with a failed result does nothing (the scalar
// readers return their zero value at once).
//
// From a value, a missing or empty member leaves the native field as it was unless the field is required
// (kFieldRequired); members without a field are ignored. To a value, fields flagged kFieldOmitDefault are
// left out while they hold a default (false, 0, an empty text or list, enumerator 0, no value).
//
// Native field types: bool, int32_t, uint32_t, int64_t, uint64_t, float, double, std::string, Drex::Value,
// registered enums of 1 or 4 bytes, registered records (default-constructible classes), std::optional of
// any of these, and std::vector of any of these but bool. Numbers read from texts never depend on the
// process locale, and no float is turned into an integer it cannot be held by.
#include <cfloat>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/format.h"
#include "sdk/binding/value.h"
#include "sdk/binding/value_converter.h"

namespace Drex {

// The messages of the conversions ("%1" and so on are filled by Drex::Format).
namespace ConversionMessage {
inline constexpr const char* kRequired = "A value for '%1' is required.";
inline constexpr const char* kBoolFormat =
    "Value %1 for '%2' of type bool is in an incorrect format. Options are \"true\", \"false\", \"1\", "
    "\"0\".";
inline constexpr const char* kBoolInvalidType =
    "Couldn't assign value to '%1' of type bool because the input is of an invalid type %2.";
inline constexpr const char* kIncorrectFormat = "Value %1 for '%2' of type %3 is in an incorrect format";
inline constexpr const char* kOutOfRange = "Value %1 for '%2' of type %3 is out of range";
inline constexpr const char* kInvalidType =
    "Couldn't assign value to '%1' of type %2 because the input is of an invalid type %3.";
inline constexpr const char* kNotEnumValue = "%1 is not a valid %2 enumeration value for '%3'.";
inline constexpr const char* kEnumInvalidType =
    "Couldn't assign value to '%1' of enum type because the input is of an invalid type %2.";
inline constexpr const char* kNotEnumerator = "%1 is not a valid enumeration value for '%2'.";
inline constexpr const char* kNotString = "Couldn't assign value to '%1' because the input is not a string.";
inline constexpr const char* kUnregisteredInput =
    "Couldn't assign value to '%1' because the input is an unregistered structure or not a structure at all.";
inline constexpr const char* kNotStructure =
    "Couldn't assign value to '%1' of type %2 because the input not a structure.";
inline constexpr const char* kMissingRequired =
    "Couldn't assign value to '%1' of type %2 because the input structure doesn't have required field '%3'.";
inline constexpr const char* kNotCollection =
    "Couldn't assign value to '%1' of type vector because the input not a collection.";
inline constexpr const char* kUnregisteredNative =
    "Couldn't convert native value because it's an unregistered structure.";
// An enum field whose enum was not registered when the field was added.
inline constexpr const char* kUnregisteredEnum =
    "Couldn't assign value to '%1' because its enumeration type is not registered.";
}  // namespace ConversionMessage

// --- Walkers

// Native record to structure value. A null type fails with the unregistered-structure message.
void StructToValue(ValueResult* result, const void* native, const TypeInfo* type,
                   const BindingRegistry* registry);
// The field walk of StructToValue (type must not be null).
void StructFieldsToValue(ValueResult* result, const void* native, const TypeInfo* type,
                         const BindingRegistry* registry);
// Value to native record: an empty input fails with the required message, anything else goes to the
// field walk. Fields without a member keep their values.
void StructFromValue(ValueResult* result, void* native, const Value* input, const char* name,
                     const TypeInfo* type, const BindingRegistry* registry);
// The field walk of StructFromValue: checks the type record and the input's kind, then fills the fields.
void StructFieldsFromValue(ValueResult* result, void* native, const Value* input, const char* name,
                           const TypeInfo* type, const BindingRegistry* registry);

// --- Scalar readers (each returns its zero value on failure)

bool BoolFromValue(ValueResult* result, const Value* input, const char* name);
// Numbers in [min, max]; texts as strtoll in base 0; floats truncated toward zero.
int64_t SignedFromValue(ValueResult* result, const Value* input, const char* name, int64_t min, int64_t max,
                        const char* typeName);
// Numbers in [0, max]; texts as strtoull in base 0, a '-' (after any white space) being out of range.
uint64_t UnsignedFromValue(ValueResult* result, const Value* input, const char* name, uint64_t max,
                           const char* typeName);
// Floats and texts in [min, max] (a NaN passes); every integer converts.
double FloatingFromValue(ValueResult* result, const Value* input, const char* name, double min, double max,
                         const char* typeName);
// An enumerator value of enumType from a number (within the int32 range), an enumerator name, the text of
// a number or an enum value.
int32_t EnumFromValue(ValueResult* result, const Value* input, const char* name, const TypeInfo* enumType);
// A text, or the enumerator name of an enum value.
std::string StringFromValue(ValueResult* result, const Value* input, const char* name,
                            const BindingRegistry* registry);
// native is emptied, then receives a deep copy of input while result is ok.
void ObjectFromValue(ValueResult* result, Value* native, const Value* input);
// result's value becomes a deep copy of native.
void ObjectToValue(ValueResult* result, const Value* native);

// True for what the to-value walk leaves out under kFieldOmitDefault.
bool IsDefaultValue(const Value& value);

namespace ConversionDetail {

template <class T>
struct OptionalOf : std::false_type {};
template <class T>
struct OptionalOf<std::optional<T>> : std::true_type {
    using Element = T;
};

template <class T>
struct VectorOf : std::false_type {};
template <class T, class A>
struct VectorOf<std::vector<T, A>> : std::true_type {
    using Element = T;
};

template <class T>
concept Number = std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> ||
    std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double>;

template <class T>
concept Enum = std::is_enum_v<T> &&(sizeof(T) == 1 || sizeof(T) == 4);

template <class T>
concept Record = std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, Value> &&
                 !OptionalOf<T>::value && !VectorOf<T>::value && std::is_default_constructible_v<T>;

// What may stand alone, inside an optional or as a vector element.
template <class T>
concept Plain =
    Number<T> || std::is_same_v<T, std::string> || std::is_same_v<T, Value> || Enum<T> || Record<T>;

template <class T>
struct Convertible : std::bool_constant<Plain<T>> {};
template <class T>
struct Convertible<std::optional<T>> : std::bool_constant<Plain<T>> {};
template <class T, class A>
struct Convertible<std::vector<T, A>> : std::bool_constant<Plain<T> && !std::is_same_v<T, bool>> {};

template <class T>
constexpr BindingKind KindOf() {
    if constexpr (std::is_same_v<T, bool>)
        return BindingKind::Bool;
    else if constexpr (std::is_same_v<T, int32_t>)
        return BindingKind::Int32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return BindingKind::UInt32;
    else if constexpr (std::is_same_v<T, int64_t>)
        return BindingKind::Int64;
    else if constexpr (std::is_same_v<T, uint64_t>)
        return BindingKind::UInt64;
    else if constexpr (std::is_same_v<T, float>)
        return BindingKind::Float;
    else if constexpr (std::is_same_v<T, double>)
        return BindingKind::Double;
    else if constexpr (std::is_same_v<T, std::string>)
        return BindingKind::String;
    else if constexpr (std::is_same_v<T, Value>)
        return BindingKind::Object;
    else if constexpr (Enum<T>)
        return BindingKind::Enum;
    else
        return BindingKind::Struct;
}

// The registered record of an enum or record type; null for the other types or when not registered.
template <class T>
const TypeInfo* RecordOf(const BindingRegistry* registry) {
    if constexpr (Enum<T> || Record<T>) {
        return FindType(StaticType::Id<T>(), registry);
    } else {
        (void)registry;
        return nullptr;
    }
}

// An enum's number; a 1-byte enum is read sign-extended.
template <class E>
int32_t EnumNumber(E value) {
    if constexpr (sizeof(E) == 1) {
        return static_cast<int8_t>(static_cast<std::underlying_type_t<E>>(value));
    } else {
        return static_cast<int32_t>(static_cast<std::underlying_type_t<E>>(value));
    }
}

template <class T>
void FromValue(ValueResult* result, T& native, const Value* input, const char* name, const TypeInfo* type,
               const BindingRegistry* registry);
template <class T>
void ToValue(ValueResult* result, const T& native, const TypeInfo* type, const BindingRegistry* registry);

}  // namespace ConversionDetail

// The type reference that the field binder gives a native type T.
template <class T>
TypeRef NativeTypeRef(const BindingRegistry* registry) {
    static_assert(ConversionDetail::Convertible<T>::value, "no conversion for this native field type");
    if constexpr (ConversionDetail::OptionalOf<T>::value) {
        return NativeTypeRef<typename ConversionDetail::OptionalOf<T>::Element>(registry);
    } else if constexpr (ConversionDetail::VectorOf<T>::value) {
        using Element = typename ConversionDetail::VectorOf<T>::Element;
        return TypeRef{static_cast<uint32_t>(BindingKind::Vector),
                       static_cast<uint32_t>(ConversionDetail::KindOf<Element>()),
                       ConversionDetail::RecordOf<Element>(registry)};
    } else {
        return TypeRef{static_cast<uint32_t>(ConversionDetail::KindOf<T>()), 0,
                       ConversionDetail::RecordOf<T>(registry)};
    }
}

// The optional byte that the field binder gives a native type T.
template <class T>
inline constexpr bool kNativeOptional = ConversionDetail::OptionalOf<T>::value;

// Vectors. From a value: the vector is emptied, then sized to the input collection and filled element by
// element (empty elements keep the default). To a value: a collection of one converted value per element.
// type is the element's record for vectors of enums and records.
template <class T>
void VectorFromValue(ValueResult* result, std::vector<T>* native, const Value* input, const char* name,
                     const TypeInfo* type, const BindingRegistry* registry) {
    static_assert(ConversionDetail::Convertible<std::vector<T>>::value,
                  "no conversion for this element type");
    native->clear();
    if (!result->ok) return;
    if (input == nullptr || input->Kind() != ValueKind::Collection) {
        result->SetError(Format(ConversionMessage::kNotCollection, name != nullptr ? name : ""));
        return;
    }
    const size_t count = input->Size();
    native->resize(count);
    for (size_t i = 0; i < count && result->ok; ++i) {
        const Value& element = (*input)[i];
        if (element.IsEmpty()) continue;
        ConversionDetail::FromValue<T>(result, (*native)[i], &element, name, type, registry);
    }
}

template <class T>
void VectorToValue(ValueResult* result, const std::vector<T>* native, const TypeInfo* type,
                   const BindingRegistry* registry) {
    static_assert(ConversionDetail::Convertible<std::vector<T>>::value,
                  "no conversion for this element type");
    if (!result->ok) return;
    result->value.Reset();
    result->value.MakeCollection();
    result->value.Reserve(native->size());
    // Each element converts in the collection's own storage and is then adopted without a copy, which
    // leaves the scratch empty for the next one.
    ValueResult element;
    element.value.ShareStorageOf(result->value);
    for (size_t i = 0; i < native->size(); ++i) {
        ConversionDetail::ToValue<T>(&element, (*native)[i], type, registry);
        if (!element.ok) {
            result->SetError(element.GetError());
            return;
        }
        result->value[i].AdoptFrom(element.value);
    }
}

namespace ConversionDetail {

template <class T>
void FromValue(ValueResult* result, T& native, const Value* input, const char* name, const TypeInfo* type,
               const BindingRegistry* registry) {
    if constexpr (std::is_same_v<T, bool>) {
        native = BoolFromValue(result, input, name);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        native = static_cast<int32_t>(SignedFromValue(result, input, name, INT32_MIN, INT32_MAX, "int32"));
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        native = static_cast<uint32_t>(UnsignedFromValue(result, input, name, UINT32_MAX, "uint32"));
    } else if constexpr (std::is_same_v<T, int64_t>) {
        native = SignedFromValue(result, input, name, INT64_MIN, INT64_MAX, "int64");
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        native = UnsignedFromValue(result, input, name, UINT64_MAX, "uint64");
    } else if constexpr (std::is_same_v<T, float>) {
        native = static_cast<float>(FloatingFromValue(result, input, name, -FLT_MAX, FLT_MAX, "float"));
    } else if constexpr (std::is_same_v<T, double>) {
        native = FloatingFromValue(result, input, name, -DBL_MAX, DBL_MAX, "double");
    } else if constexpr (std::is_same_v<T, std::string>) {
        native = StringFromValue(result, input, name, registry);
    } else if constexpr (std::is_same_v<T, Value>) {
        ObjectFromValue(result, &native, input);
    } else if constexpr (Enum<T>) {
        const int32_t number = EnumFromValue(result, input, name, type);
        native = static_cast<T>(static_cast<std::underlying_type_t<T>>(number));
    } else if constexpr (OptionalOf<T>::value) {
        using Element = typename OptionalOf<T>::Element;
        if (!result->ok || input == nullptr || input->IsEmpty()) return;
        Element element{};
        FromValue<Element>(result, element, input, name, type, registry);
        if (result->ok) native = std::move(element);
    } else if constexpr (VectorOf<T>::value) {
        VectorFromValue(result, &native, input, name, type, registry);
    } else {
        static_assert(Record<T>, "no conversion for this native type");
        StructFromValue(result, &native, input, name, type, registry);
    }
}

template <class T>
void ToValue(ValueResult* result, const T& native, const TypeInfo* type, const BindingRegistry* registry) {
    if (!result->ok) return;
    if constexpr (std::is_same_v<T, bool>) {
        result->value = native;
    } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
        result->value = static_cast<int64_t>(native);
    } else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) {
        result->value = static_cast<uint64_t>(native);
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        result->value = static_cast<double>(native);
    } else if constexpr (std::is_same_v<T, std::string>) {
        result->value = native;
    } else if constexpr (std::is_same_v<T, Value>) {
        ObjectToValue(result, &native);
    } else if constexpr (Enum<T>) {
        result->value = EnumValue{EnumNumber(native), StaticType::Id<T>()};
    } else if constexpr (OptionalOf<T>::value) {
        // No value leaves the result empty: an empty member, or none under omit-default.
        if (native.has_value()) ToValue<typename OptionalOf<T>::Element>(result, *native, type, registry);
    } else if constexpr (VectorOf<T>::value) {
        VectorToValue(result, &native, type, registry);
    } else {
        static_assert(Record<T>, "no conversion for this native type");
        StructToValue(result, &native, type, registry);
    }
}

}  // namespace ConversionDetail

// The converter of one native field type; owned by its field record.
template <class T>
class TypedValueConverter final : public ValueConverter {
    static_assert(ConversionDetail::Convertible<T>::value, "no conversion for this native field type");

public:
    void FromValue(ValueResult* result, void* native, const Value* input, const char* name,
                   const TypeInfo* type, const BindingRegistry* registry) const override {
        if (result == nullptr || native == nullptr || !result->ok) return;
        ConversionDetail::FromValue<T>(result, *static_cast<T*>(native), input, name, type, registry);
    }
    void ToValue(ValueResult* result, const void* native, const TypeInfo* type,
                 const BindingRegistry* registry) const override {
        if (result == nullptr || native == nullptr) return;
        ConversionDetail::ToValue<T>(result, *static_cast<const T*>(native), type, registry);
    }
};

template <class T>
TypeBuilder& TypeBuilder::Field(const char* name, uint32_t offset, const char* description, uint32_t flags,
                                const TypeRef* declaredType) {
    static_assert(ConversionDetail::Convertible<T>::value, "no conversion for this native field type");
    if (!IsNew()) return *this;
    return AddField(name, description, offset, StaticType::Id<T>(), NativeTypeRef<T>(registry), declaredType,
                    flags, std::make_unique<TypedValueConverter<T>>(), kNativeOptional<T>);
}

}  // namespace Drex
