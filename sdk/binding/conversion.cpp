#include "sdk/binding/conversion.h"

#include <cstring>

#include "sdk/binding/value_number.h"

namespace Drex {

namespace {

namespace Message = ConversionMessage;

// Names only end up in messages, so a null one is replaced by an empty text instead of being an
// error. The readers pass their type names through here as well.
const char* NameOf(const char* name) {
    return name != nullptr ? name : "";
}

// A null input and an empty value become the same case, which leaves the readers a single Empty
// branch for both. The result refers to the caller's value and is no copy, so it must not outlive
// it.
const Value& InputOf(const Value* input) {
    return input != nullptr ? *input : Value::EmptyValue();
}

// Used for messages that tell the user which kind was found instead of the expected one.
const char* KindNameOf(const Value& input) {
    return ValueKindName(input.Kind());
}

// True when parsing stopped at the end of the text: an embedded zero byte counts as a character left over.
bool ReadWhole(const std::string& text, const char* end) {
    // The parsers are given text.c_str(), the same buffer as text.data(), so the two pointers can
    // be compared. For "12x" parsing stops at offset 2 while the size is 3, and the text is
    // refused.
    return end == text.data() + text.size();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Scalars

bool BoolFromValue(ValueResult* result, const Value* input, const char* name) {
    // False is also a legitimate answer, so a caller can tell failure from a false value only by
    // result->ok.
    if (!result->ok) return false;
    const Value& value = InputOf(input);
    name = NameOf(name);
    switch (value.Kind()) {
        case ValueKind::Empty:
            result->SetError(Format(Message::kRequired, name));
            return false;
        case ValueKind::Bool:
            return value.GetBool();
        case ValueKind::String: {
            const std::string& text = *value.GetString();
            // The match is exact: "True", "TRUE" or " 1" fall through to the format error.
            if (text == "1" || text == "true") return true;
            if (text == "0" || text == "false") return false;
            result->SetError(Format(Message::kBoolFormat, text, name));
            return false;
        }
        // Numbers land here too: the text "1" is accepted as true, but the integer 1 is an invalid
        // type.
        default:
            result->SetError(Format(Message::kBoolInvalidType, name, KindNameOf(value)));
            return false;
    }
}

// Serves the int32 and int64 fields and the numeric texts of EnumFromValue; the caller chooses the
// bounds, and typeName is used only in messages. Whatever is returned lies within [min, max] or is
// 0 after a failure, which is why the int32 caller can narrow it without losing bits.
int64_t SignedFromValue(ValueResult* result, const Value* input, const char* name, int64_t min, int64_t max,
                        const char* typeName) {
    if (!result->ok) return 0;
    const Value& value = InputOf(input);
    name = NameOf(name);
    typeName = NameOf(typeName);
    switch (value.Kind()) {
        case ValueKind::Empty:
            result->SetError(Format(Message::kRequired, name));
            return 0;
        case ValueKind::Signed: {
            const int64_t number = value.GetSigned();
            if (number >= min && number <= max) return number;
            result->SetError(Format(Message::kOutOfRange, number, name, typeName));
            return 0;
        }
        case ValueKind::Unsigned: {
            const uint64_t number = value.GetUnsigned();
            // Compared as unsigned numbers; a negative bound admits no unsigned number on its side.
            const bool aboveMin = min <= 0 || number >= static_cast<uint64_t>(min);
            // The sign of max is tested before the cast, since -1 cast to uint64_t would be the
            // largest number and admit everything. With the int32 bounds, 3000000000 exceeds
            // 2147483647 and is refused. A number that passes is at most INT64_MAX, so the cast
            // back to int64_t keeps its value.
            const bool belowMax = max >= 0 && number <= static_cast<uint64_t>(max);
            if (aboveMin && belowMax) return static_cast<int64_t>(number);
            result->SetError(Format(Message::kOutOfRange, number, name, typeName));
            return 0;
        }
        case ValueKind::Float: {
            // Never a cast of NaN, an infinity or a value the target cannot hold.
            const double number = value.GetFloat();
            int64_t truncated = 0;
            // The bounds go into the helper so that the range is settled before a cast is made:
            // 2.9 gives 2 and -2.9 gives -2. The message shows the original number, not the
            // truncated one.
            if (FloatToSigned(number, min, max, truncated)) return truncated;
            result->SetError(Format(Message::kOutOfRange, number, name, typeName));
            return 0;
        }
        case ValueKind::String: {
            const std::string& text = *value.GetString();
            const char* end = nullptr;
            bool outOfRange = false;
            const int64_t number = ParseSigned(text.c_str(), &end, &outOfRange);
            // The format is judged before the range, so a text of many digits followed by a letter
            // is reported as malformed, not as too large.
            if (!ReadWhole(text, end)) {
                result->SetError(Format(Message::kIncorrectFormat, text, name, typeName));
                return 0;
            }
            // Two limits apply: outOfRange covers texts that int64 cannot hold, the bounds cover a
            // narrower target. For an int32 field "3000000000" parses well and then fails against
            // max. Base 0 means that "0x10" is 16 and "010" is 8.
            if (outOfRange || number < min || number > max) {
                result->SetError(Format(Message::kOutOfRange, text, name, typeName));
                return 0;
            }
            return number;
        }
        case ValueKind::Enum: {
            const int32_t number = value.GetEnum()->value;
            if (number >= min && number <= max) return number;
            result->SetError(Format(Message::kOutOfRange, number, name, typeName));
            return 0;
        }
        // A bool is not taken as 0 or 1; it ends here together with structures and collections.
        default:
            result->SetError(Format(Message::kInvalidType, name, typeName, KindNameOf(value)));
            return 0;
    }
}

// Separate from SignedFromValue because uint64 numbers above INT64_MAX would not fit its return
// type. The lower bound is always zero, so only max is passed.
uint64_t UnsignedFromValue(ValueResult* result, const Value* input, const char* name, uint64_t max,
                           const char* typeName) {
    if (!result->ok) return 0;
    const Value& value = InputOf(input);
    name = NameOf(name);
    typeName = NameOf(typeName);
    switch (value.Kind()) {
        case ValueKind::Empty:
            result->SetError(Format(Message::kRequired, name));
            return 0;
        case ValueKind::Signed: {
            const int64_t number = value.GetSigned();
            // The sign test must come first: -1 cast to uint64_t is 18446744073709551615, which
            // would pass when max is UINT64_MAX.
            if (number >= 0 && static_cast<uint64_t>(number) <= max) return static_cast<uint64_t>(number);
            result->SetError(Format(Message::kOutOfRange, number, name, typeName));
            return 0;
        }
        case ValueKind::Unsigned: {
            const uint64_t number = value.GetUnsigned();
            if (number <= max) return number;
            result->SetError(Format(Message::kOutOfRange, number, name, typeName));
            return 0;
        }
        case ValueKind::Float: {
            const double number = value.GetFloat();
            uint64_t truncated = 0;
            if (FloatToUnsigned(number, max, truncated)) return truncated;
            result->SetError(Format(Message::kOutOfRange, number, name, typeName));
            return 0;
        }
        case ValueKind::String: {
            // ParseUnsigned reports a '-' after leading white space as out of range instead of wrapping.
            const std::string& text = *value.GetString();
            const char* end = nullptr;
            bool outOfRange = false;
            const uint64_t number = ParseUnsigned(text.c_str(), &end, &outOfRange);
            if (!ReadWhole(text, end)) {
                result->SetError(Format(Message::kIncorrectFormat, text, name, typeName));
                return 0;
            }
            // For a uint32 field "4294967296" parses without outOfRange and is stopped by max,
            // which is 4294967295.
            if (outOfRange || number > max) {
                result->SetError(Format(Message::kOutOfRange, text, name, typeName));
                return 0;
            }
            return number;
        }
        case ValueKind::Enum: {
            const int32_t number = value.GetEnum()->value;
            // Same order as for signed numbers: a negative enumerator is refused before the cast
            // could wrap it.
            if (number >= 0 && static_cast<uint64_t>(number) <= max) return static_cast<uint64_t>(number);
            result->SetError(Format(Message::kOutOfRange, number, name, typeName));
            return 0;
        }
        default:
            result->SetError(Format(Message::kInvalidType, name, typeName, KindNameOf(value)));
            return 0;
    }
}

double FloatingFromValue(ValueResult* result, const Value* input, const char* name, double min, double max,
                         const char* typeName) {
    if (!result->ok) return 0.0;
    const Value& value = InputOf(input);
    name = NameOf(name);
    typeName = NameOf(typeName);
    switch (value.Kind()) {
        case ValueKind::Empty:
            result->SetError(Format(Message::kRequired, name));
            return 0.0;
        // Integers always fit the float and double bounds.
        case ValueKind::Signed:
            // There is no range check, but precision can be lost: a double holds integers exactly
            // up to 2^53, so 9007199254740993 becomes 9007199254740992.
            return static_cast<double>(value.GetSigned());
        case ValueKind::Unsigned:
            return static_cast<double>(value.GetUnsigned());
        case ValueKind::Enum:
            return value.GetEnum()->value;
        case ValueKind::Float: {
            const double number = value.GetFloat();
            // Written as two "outside" tests on purpose of effect: both are false for a NaN, which
            // therefore passes. Turning them into a negated "inside" test would refuse NaN. An
            // infinity is beyond the finite bounds the converters pass and fails.
            if (min > number || number > max) {
                result->SetError(Format(Message::kOutOfRange, number, name, typeName));
                return 0.0;
            }
            return number;
        }
        case ValueKind::String: {
            const std::string& text = *value.GetString();
            const char* end = nullptr;
            bool outOfRange = false;
            const double number = ParseDouble(text.c_str(), &end, &outOfRange);
            if (!ReadWhole(text, end)) {
                result->SetError(Format(Message::kIncorrectFormat, text, name, typeName));
                return 0.0;
            }
            // outOfRange speaks for double only; the bounds add the limit of a float field. "1e39"
            // is a fine double but exceeds FLT_MAX, about 3.4e38, and is refused there.
            if (outOfRange || min > number || number > max) {
                result->SetError(Format(Message::kOutOfRange, text, name, typeName));
                return 0.0;
            }
            return number;
        }
        default:
            result->SetError(Format(Message::kInvalidType, name, typeName, KindNameOf(value)));
            return 0.0;
    }
}

// Whatever form the input has, the number is returned only if enumType lists it, so a successful
// result is a declared enumerator. Zero after a failure need not be one.
int32_t EnumFromValue(ValueResult* result, const Value* input, const char* name, const TypeInfo* enumType) {
    if (!result->ok) return 0;
    const Value& value = InputOf(input);
    name = NameOf(name);
    // Tested before the type record, so an absent value is reported as required even when the enum
    // is unregistered.
    if (value.IsEmpty()) {
        result->SetError(Format(Message::kRequired, name));
        return 0;
    }
    // Has to precede the next step, which reads the name out of the type record for the messages.
    if (enumType == nullptr) {
        result->SetError(Format(Message::kUnregisteredEnum, name));
        return 0;
    }
    const char* enumName = enumType->name.c_str();
    switch (value.Kind()) {
        case ValueKind::Signed: {
            // Checked against the int32 range first: the low 32 bits of a larger number are not its value.
            const int64_t number = value.GetSigned();
            // Without the range test in front, 4294967297 would narrow to 1 and be accepted
            // wherever 1 is an enumerator.
            if (number >= INT32_MIN && number <= INT32_MAX &&
                EnumHasValue(enumType, static_cast<int32_t>(number))) {
                return static_cast<int32_t>(number);
            }
            result->SetError(Format(Message::kNotEnumValue, number, enumName, name));
            return 0;
        }
        case ValueKind::Unsigned: {
            const uint64_t number = value.GetUnsigned();
            // 4294967295 is refused here and not taken as the enumerator -1, whose 32-bit pattern
            // it shares.
            if (number <= static_cast<uint64_t>(INT32_MAX) &&
                EnumHasValue(enumType, static_cast<int32_t>(number))) {
                return static_cast<int32_t>(number);
            }
            result->SetError(Format(Message::kNotEnumValue, number, enumName, name));
            return 0;
        }
        case ValueKind::String: {
            const std::string& text = *value.GetString();
            // The enumerator name is tried first, with exact spelling; only a text that is no name
            // is read as a number.
            auto it = enumType->enumerators.find(text);
            if (it != enumType->enumerators.end()) return it->second.value;
            // The number is parsed under a result of its own, so its format or range message is
            // dropped. For "7x" the caller sees that the text is no valid enumeration value, which
            // also covers misspelt names.
            ValueResult parse;
            const int64_t number = SignedFromValue(&parse, &value, name, INT32_MIN, INT32_MAX, enumName);
            // parse.ok must be checked before the number: a failed parse returns 0, and 0 may well
            // be a real enumerator.
            if (parse.ok && EnumHasValue(enumType, static_cast<int32_t>(number)))
                return static_cast<int32_t>(number);
            result->SetError(Format(Message::kNotEnumValue, text, enumName, name));
            return 0;
        }
        case ValueKind::Enum: {
            // The value's own enum type is not compared: a matching number is enough.
            const int32_t number = value.GetEnum()->value;
            if (EnumHasValue(enumType, number)) return number;
            result->SetError(Format(Message::kNotEnumValue, number, enumName, name));
            return 0;
        }
        default:
            result->SetError(Format(Message::kEnumInvalidType, name, KindNameOf(value)));
            return 0;
    }
}

// Numbers and bools are not formatted into text; the integer 5 for a string field is an error.
std::string StringFromValue(ValueResult* result, const Value* input, const char* name,
                            const BindingRegistry* registry) {
    if (!result->ok) return std::string();
    const Value& value = InputOf(input);
    name = NameOf(name);
    switch (value.Kind()) {
        case ValueKind::Empty:
            result->SetError(Format(Message::kRequired, name));
            return std::string();
        case ValueKind::String:
            return *value.GetString();
        case ValueKind::Enum: {
            const EnumValue& number = *value.GetEnum();
            // The lookup uses the enum type carried by the value itself, since a string target has
            // none. A null name means that no enumerator was found, and the number goes into the
            // message.
            if (const char* enumerator = FindEnumValueName(number.type, number.value, registry))
                return enumerator;
            result->SetError(Format(Message::kNotEnumerator, number.value, name));
            return std::string();
        }
        default:
            result->SetError(Format(Message::kNotString, name));
            return std::string();
    }
}

// Unlike the scalar readers this accepts an empty or null input and simply leaves native empty,
// because an untyped value may hold nothing.
void ObjectFromValue(ValueResult* result, Value* native, const Value* input) {
    if (!result->ok) {
        native->Reset();
        return;
    }
    // The assignment empties native before it takes the copy (and copies aside first when input lies in
    // native's own tree).
    *native = InputOf(input);
}

void ObjectToValue(ValueResult* result, const Value* native) {
    result->value = *native;
    result->ok = true;
}

// Looks at the converted value and not at the native field, so one test serves every field type.
bool IsDefaultValue(const Value& value) {
    switch (value.Kind()) {
        case ValueKind::Empty:
            return true;
        case ValueKind::Bool:
            return !value.GetBool();
        case ValueKind::Signed:
            return value.GetSigned() == 0;
        case ValueKind::Unsigned:
            return value.GetUnsigned() == 0;
        case ValueKind::Float:
            return value.GetFloat() == 0.0;  // negative zero too; NaN is no default
        case ValueKind::Enum:
            return value.GetEnum()->value == 0;
        // Texts, collections and structures are judged by Size() alone: a list holding a single 0
        // is not a default, though the 0 by itself would be.
        default:
            return value.Size() == 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Walkers

void StructToValue(ValueResult* result, const void* native, const TypeInfo* type,
                   const BindingRegistry* registry) {
    if (!result->ok) return;
    // A null type stands for a record that was not registered; it is reported here because the
    // field walk reads type->fields without a check.
    if (type == nullptr) {
        result->SetError(Message::kUnregisteredNative);
        return;
    }
    StructFieldsToValue(result, native, type, registry);
}

void StructFieldsToValue(ValueResult* result, const void* native, const TypeInfo* type,
                         const BindingRegistry* registry) {
    if (!result->ok) return;
    result->value.Reset();
    result->value.MakeStructure();
    const unsigned char* base = static_cast<const unsigned char*>(native);
    ValueContext* context = result->value.GetContext();
    // Each field converts straight into the structure's storage and is then adopted, not copied; the one
    // scratch result is left empty and ok by every adoption and serves the next field.
    ValueResult member;
    member.value.ShareStorageOf(result->value);
    for (const FieldInfo& field : type->fields) {
        if (field.converter == nullptr) continue;
        field.converter->ToValue(&member, base + field.offset, field.type.type, registry);
        if (!member.ok) {
            result->SetError(member.GetError());
            return;
        }
        if ((field.flags & kFieldOmitDefault) != 0 && IsDefaultValue(member.value)) {
            member.value.Reset();
            continue;
        }
        // The field's name is interned with the hash its record keeps.
        bool existed;
        result->value
            .MemberOf(context->Intern(InternedString::MakeKey(field.name.c_str(), field.nameHash)), existed)
            .AdoptFrom(member.value);
    }
}

void StructFromValue(ValueResult* result, void* native, const Value* input, const char* name,
                     const TypeInfo* type, const BindingRegistry* registry) {
    if (!result->ok) return;
    // Absence is separated from a wrong kind here: an empty input is reported as required, while a
    // number, say, reaches the field walk and is reported as not a structure.
    if (InputOf(input).IsEmpty()) {
        result->SetError(Format(Message::kRequired, NameOf(name)));
        return;
    }
    StructFieldsFromValue(result, native, input, name, type, registry);
}

void StructFieldsFromValue(ValueResult* result, void* native, const Value* input, const char* name,
                           const TypeInfo* type, const BindingRegistry* registry) {
    if (!result->ok) return;
    const Value& value = InputOf(input);
    name = NameOf(name);
    // Checked before the kind, since the messages further down use type->name.
    if (type == nullptr) {
        result->SetError(Format(Message::kUnregisteredInput, name));
        return;
    }
    if (value.Kind() != ValueKind::Structure) {
        result->SetError(Format(Message::kNotStructure, name, type->name));
        return;
    }
    unsigned char* base = static_cast<unsigned char*>(native);
    for (const FieldInfo& field : type->fields) {
        // The converters report into the same result, so this stops the walk after the first
        // failure. Fields already visited keep their new values and a scalar field that failed
        // holds zero: after an error native may be partly overwritten, and a caller who needs the
        // old record must keep a copy.
        if (!result->ok) return;
        const Value& member = value[field.name.c_str()];
        if (member.IsEmpty()) {
            // A member that is present but empty counts as missing, so it does not satisfy a
            // required field.
            if ((field.flags & kFieldRequired) != 0) {
                result->SetError(Format(Message::kMissingRequired, name, type->name, field.name));
                return;
            }
            continue;  // the native field keeps its value
        }
        // Comes after the required test, so a required field without a converter still demands its
        // member, although nothing is then stored.
        if (field.converter == nullptr) continue;
        // The field's own name replaces the outer one in messages. For a record field the
        // converter calls StructFromValue with this field's type record, which walks the nested
        // structure in the same way and writes straight into the outer object.
        field.converter->FromValue(result, base + field.offset, &member, field.name.c_str(), field.type.type,
                                   registry);
    }
}

}  // namespace Drex
