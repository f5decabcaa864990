#pragma once
// Checks of registered records against tables of expected fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"

namespace MatchmakingTypesTest {

struct FieldExpectation {
    const char* name;
    Drex::BindingKind kind;
    Drex::BindingKind elementKind;
    const char* typeName;  // simple name of the enum or record in the reference, or null
    bool optional;
};

struct RecordExpectation {
    const char* simpleName;
    std::vector<FieldExpectation> fields;
};

// The type registered under prefix + simpleName; null when there is none.
inline const Drex::TypeInfo* FindRegistered(const Drex::BindingRegistry& registry, const std::string& prefix,
                                            const char* simpleName) {
    return registry.FindTypeByName((prefix + simpleName).c_str());
}

// Each record has exactly the expected fields in order, with their native type references, the optional
// mark, no description, no flags and no declared type.
inline void ExpectRecordFields(const Drex::BindingRegistry& registry, const std::string& prefix,
                               const std::vector<RecordExpectation>& expected) {
    for (const RecordExpectation& record : expected) {
        const Drex::TypeInfo* type = FindRegistered(registry, prefix, record.simpleName);
        ASSERT_NE(type, nullptr) << record.simpleName;
        ASSERT_EQ(type->fields.size(), record.fields.size()) << record.simpleName;
        for (size_t i = 0; i < record.fields.size(); ++i) {
            const Drex::FieldInfo& field = type->fields[i];
            const FieldExpectation& want = record.fields[i];
            SCOPED_TRACE(std::string(record.simpleName) + "." + want.name);
            EXPECT_EQ(field.name, want.name);
            EXPECT_EQ(field.type.kind, static_cast<uint32_t>(want.kind));
            EXPECT_EQ(field.type.elementKind, static_cast<uint32_t>(want.elementKind));
            EXPECT_EQ(field.type.type,
                      want.typeName == nullptr ? nullptr : FindRegistered(registry, prefix, want.typeName));
            EXPECT_EQ(field.optional, want.optional);
            EXPECT_EQ(field.description, "");
            EXPECT_EQ(field.flags, 0u);
            EXPECT_FALSE(field.declaredType.IsSet());
            EXPECT_EQ(field.owner, type);
        }
    }
}

}  // namespace MatchmakingTypesTest
