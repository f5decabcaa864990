/*
 * Walks a value tree alongside its type records and stores a class name in each value whose type
 * has an entry in the map. Two functions call each other: one resolves a type reference to single
 * values, the other steps through a record's fields.
 */
#include "sdk/binding/lcds_class_names.h"

namespace Drex {

namespace {

void Annotate(const LcdsClassNameMap& classNames, Value& value, const std::string& className,
              const TypeInfo* record) {
    value[kLcdsClassMember] = className;
    AddLcdsClassNamesToFields(classNames, value, record);
}

}  // namespace

void AddLcdsClassNames(const LcdsClassNameMap& classNames, Value& value, const TypeRef& ref) {
    if (ref.type == nullptr) return;
    const auto found = classNames.find(ref.type->name);
    // A type without an entry also ends the descent, so mapped types nested below it are not
    // reached this way.
    if (found == classNames.end()) return;
    const std::string& className = found->second;

    if (ref.kind == static_cast<uint32_t>(BindingKind::Vector)) {
        // Only a collection has elements; indexing any other kind would turn it into one and lose it.
        if (value.Kind() != ValueKind::Collection) return;
        const size_t count = value.Size();
        for (size_t i = 0; i < count; ++i) Annotate(classNames, value[i], className, ref.type);
    } else if (ref.kind == static_cast<uint32_t>(BindingKind::Map)) {
        if (value.Kind() != ValueKind::Structure) return;
        for (auto& member : value) Annotate(classNames, member.second, className, ref.type);
    } else {
        Annotate(classNames, value, className, ref.type);
    }
}

// Starting here names the nested values but not the top one.
void AddLcdsClassNamesToFields(const LcdsClassNameMap& classNames, Value& value, const TypeInfo* record) {
    if (record == nullptr || value.Kind() != ValueKind::Structure) return;
    for (const FieldInfo& field : record->fields) {
        // Indexing would create an absent member, so presence is tested first.
        if (!value.HasMember(field.name.c_str())) continue;
        AddLcdsClassNames(classNames, value[field.name], field.type);
    }
}

}  // namespace Drex
