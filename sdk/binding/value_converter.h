#pragma once
// The per-field converter interface.
//
// Every field record of a registered struct (Drex::FieldInfo) owns one converter that knows the field's
// native type. The walkers of conversion.h hand it the field's storage inside the native record; the
// converter reads or writes exactly one object of its native type there. The concrete converters are the
// instances of Drex::TypedValueConverter<T> (conversion.h).
namespace Drex {

class BindingRegistry;
class Value;
struct TypeInfo;
struct ValueResult;

class ValueConverter {
public:
    // Writes the native object at native from input. name is the field's name (used in messages); type is
    // the record of the field's type reference (the enum or struct, or the element of a vector; null for
    // scalars). Failures go into result; a converter does nothing when result has failed already.
    virtual void FromValue(ValueResult* result, void* native, const Value* input, const char* name,
                           const TypeInfo* type, const BindingRegistry* registry) const = 0;
    // Makes result's value from the native object at native.
    virtual void ToValue(ValueResult* result, const void* native, const TypeInfo* type,
                         const BindingRegistry* registry) const = 0;
    virtual ~ValueConverter();
};

}  // namespace Drex
