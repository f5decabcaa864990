/*
 * Checks what Drex::RegisterHostInterfaceTypes adds to a BindingRegistry, and that the registered
 * records can drive conversion between C++ structs and Drex::Value. The fixture initialises a
 * registry, notes how many types and events it already holds and then registers the host ones, so
 * the tests can look at the added entries alone. The first tests compare names, fields, events and
 * tags, and later ones register a second time and convert a PluginResourceEvent with the same
 * registry.
 */
#include "sdk/frame/host_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"

namespace {

using testing::ElementsAre;

class HostTypesTest : public testing::Test {
protected:
    // The order matters: the counts must be taken after Initialize and before the host types are
    // registered, because they mark where the host entries begin.
    HostTypesTest() {
        registry_.Initialize();
        builtinTypes_ = registry_.GetTypesInOrder().size();
        builtinEvents_ = registry_.GetEventsInOrder().size();
        Drex::RegisterHostInterfaceTypes(&registry_);
    }

    // Skips the entries that were there before registration. This relies on the registry listing
    // types in the order they were added. The result holds copies of the pointers, not of the
    // records.
    std::vector<Drex::TypeInfo*> HostTypes() const {
        const auto all = registry_.GetTypesInOrder();
        return {all.begin() + static_cast<std::ptrdiff_t>(builtinTypes_), all.end()};
    }
    std::vector<Drex::EventInfo*> HostEvents() const {
        const auto all = registry_.GetEventsInOrder();
        return {all.begin() + static_cast<std::ptrdiff_t>(builtinEvents_), all.end()};
    }

    Drex::BindingRegistry registry_;
    size_t builtinTypes_ = 0;
    size_t builtinEvents_ = 0;
};

TEST_F(HostTypesTest, SevenTypesInOrderEachTaggedDclientWithoutDescription) {
    std::vector<std::string> names;
    for (const Drex::TypeInfo* type : HostTypes()) {
        names.push_back(type->name);
        // ElementsAre demands exactly this one tag, so a missing, extra or repeated tag fails.
        EXPECT_THAT(type->tags, ElementsAre("dclient")) << type->name;
        EXPECT_EQ(type->description, "") << type->name;
        EXPECT_EQ(type->nameSpace, "") << type->name;
    }
    // The order is part of the check: each enum comes before the record that has a field of that
    // type.
    EXPECT_THAT(names, ElementsAre("PluginManagerState", "PluginManagerResource", "PluginResourceEventType",
                                   "PluginResourceEvent", "PluginLcdsEvent", "PluginLcdsResponse",
                                   "PluginServiceProxyResponse"));
}

TEST_F(HostTypesTest, EnumsHaveTheirEnumeratorsWithEmptyDescriptions) {
    // Looked up by static type id here and by name further down, so both ways into the registry
    // are covered.
    const Drex::TypeInfo* state = registry_.FindType(StaticType::Id<PluginManagerState>());
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->isEnum);
    EXPECT_EQ(state->size, 4u);
    // Stops before the lookups below if the count is wrong, as at() throws for a name that is
    // missing.
    ASSERT_EQ(state->enumerators.size(), 2u);
    EXPECT_EQ(state->enumerators.at("NotReady").value, 0);
    EXPECT_EQ(state->enumerators.at("PluginsInitialized").value, 1);

    const Drex::TypeInfo* type = registry_.FindTypeByName("PluginResourceEventType");
    ASSERT_NE(type, nullptr);
    std::vector<std::pair<std::string, int32_t>> enumerators;
    // The enumerators are walked by name and not by value, so Delete with 2 comes ahead of Update
    // with 1.
    for (const auto& [name, info] : type->enumerators) {
        enumerators.emplace_back(name, info.value);
        EXPECT_EQ(info.description, "");
    }
    // In name order.
    EXPECT_THAT(enumerators, ElementsAre(std::pair<std::string, int32_t>{"Create", 0},
                                         std::pair<std::string, int32_t>{"Delete", 2},
                                         std::pair<std::string, int32_t>{"Update", 1}));
}

// The name of one record and, in declaration order, the name and kind of each of its fields.
struct FieldExpectation {
    const char* type;
    std::vector<std::pair<std::string, Drex::BindingKind>> fields;
};

TEST_F(HostTypesTest, RecordsHaveTheirFieldsInOrder) {
    using K = Drex::BindingKind;
    const FieldExpectation expected[] = {
        {"PluginManagerResource", {{"state", K::Enum}}},
        {"PluginResourceEvent", {{"uri", K::String}, {"eventType", K::Enum}, {"data", K::Object}}},
        {"PluginLcdsEvent",
         {{"clientId", K::String}, {"subtopic", K::String}, {"typeName", K::String}, {"body", K::Object}}},
        {"PluginLcdsResponse", {{"typeName", K::String}, {"body", K::Object}}},
        {"PluginServiceProxyResponse",
         {{"uuid", K::String},
          {"serviceName", K::String},
          {"methodName", K::String},
          {"payload", K::String},
          {"status", K::String},
          {"error", K::String}}},
    };
    for (const FieldExpectation& record : expected) {
        const Drex::TypeInfo* type = registry_.FindTypeByName(record.type);
        // Ends the test before the null pointer would be used. The size check below does the same
        // for indexing.
        ASSERT_NE(type, nullptr) << record.type;
        EXPECT_FALSE(type->isEnum);
        ASSERT_EQ(type->fields.size(), record.fields.size()) << record.type;
        for (size_t i = 0; i < record.fields.size(); ++i) {
            const Drex::FieldInfo& field = type->fields[i];
            EXPECT_EQ(field.name, record.fields[i].first) << record.type;
            // The registry stores the kind as a plain uint32_t, hence the cast of the expected
            // enum value.
            EXPECT_EQ(field.type.kind, static_cast<uint32_t>(record.fields[i].second)) << field.name;
            EXPECT_EQ(field.description, "");
            EXPECT_EQ(field.flags, 0u);
            EXPECT_FALSE(field.declaredType.IsSet());
            EXPECT_FALSE(field.optional);
        }
    }
    // The enum fields carry the enums' records, registered before them.
    EXPECT_EQ(registry_.FindTypeByName("PluginManagerResource")->fields[0].type.type,
              registry_.FindTypeByName("PluginManagerState"));
    // Compares pointers: the field must refer to the very record in the registry, not to another
    // one with the same name. Index 1 is eventType.
    EXPECT_EQ(registry_.FindTypeByName("PluginResourceEvent")->fields[1].type.type,
              registry_.FindTypeByName("PluginResourceEventType"));
    // The recorded offset must match the real position of data in the struct, which here follows a
    // string and an enum.
    EXPECT_EQ(registry_.FindTypeByName("PluginResourceEvent")->fields[2].offset,
              offsetof(PluginResourceEvent, data));
}

TEST_F(HostTypesTest, FiveEventsWithTheirDataTypesDescriptionsAndTag) {
    struct Expected {
        const char* name;
        const char* dataType;
        const char* description;
    };
    // Listed in registration order. The three service proxy events share one data type and differ
    // in name and description.
    const Expected expected[] = {
        {"OnJsonApiEvent", "PluginResourceEvent", "Fired when a resource is changed."},
        {"OnLcdsEvent", "PluginLcdsEvent", "Fired when a message is received over the LCDS connection."},
        {"OnServiceProxyUuidEvent", "PluginServiceProxyResponse",
         "Fired when a uuid-based service proxy message is received."},
        {"OnServiceProxyMethodEvent", "PluginServiceProxyResponse",
         "Fired when a method-based service proxy message is received."},
        {"OnServiceProxyAsyncEvent", "PluginServiceProxyResponse",
         "Fired when an async service proxy message is received."},
    };
    const auto events = HostEvents();
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]->name, expected[i].name);
        ASSERT_NE(events[i]->dataType, nullptr) << expected[i].name;
        EXPECT_EQ(events[i]->dataType->name, expected[i].dataType);
        EXPECT_EQ(events[i]->description, expected[i].description);
        EXPECT_THAT(events[i]->tags, ElementsAre("dclient"));
    }
}

TEST_F(HostTypesTest, RegisteringAgainChangesNothing) {
    // This is the second registration, as the fixture's constructor has already done the first.
    Drex::RegisterHostInterfaceTypes(&registry_);
    EXPECT_EQ(HostTypes().size(), 7u);
    EXPECT_EQ(HostEvents().size(), 5u);
    // A second registration that appended its tag again would leave dclient twice and fail here.
    for (const Drex::TypeInfo* type : HostTypes())
        EXPECT_THAT(type->tags, ElementsAre("dclient")) << type->name;
    // Four fields, not eight: the fields must not be appended a second time either.
    EXPECT_EQ(registry_.FindTypeByName("PluginLcdsEvent")->fields.size(), 4u);
    EXPECT_THAT(registry_.FindEvent("OnLcdsEvent")->tags, ElementsAre("dclient"));
}

TEST_F(HostTypesTest, ResourceEventConvertsBothWays) {
    const Drex::TypeInfo* type = registry_.FindType(StaticType::Id<PluginResourceEvent>());
    Drex::Value input;
    input["uri"] = "/a/b";
    // The enum is given by its name here. The next test gives it as a number.
    input["eventType"] = "Update";
    input["data"]["x"] = int64_t{1};

    PluginResourceEvent event;
    Drex::ValueResult status;
    Drex::StructFromValue(&status, &event, &input, "<result>", type, &registry_);
    ASSERT_TRUE(status.ok) << status.GetError();
    EXPECT_EQ(event.uri, "/a/b");
    EXPECT_EQ(event.eventType, PluginResourceEventType::Update);
    EXPECT_EQ(event.data["x"].GetSigned(), 1);

    Drex::ValueResult out;
    Drex::StructToValue(&out, &event, type, &registry_);
    ASSERT_TRUE(out.ok);
    // On the way back the enum comes out as an EnumValue holding the number and the enum's type
    // id, not as the string Update that went in.
    const Drex::EnumValue* written = out.value["eventType"].GetEnum();
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->value, 1);
    EXPECT_EQ(written->type, StaticType::Id<PluginResourceEventType>());
}

TEST_F(HostTypesTest, EventTypeNumbersConvertWhenTheyAreEnumerators) {
    const Drex::TypeInfo* type = registry_.FindType(StaticType::Id<PluginResourceEvent>());
    Drex::Value input;
    input["uri"] = "/a";
    // 2 is the value of Delete. The input has no data entry, and the conversion is still expected
    // to succeed.
    input["eventType"] = int64_t{2};
    PluginResourceEvent event;
    Drex::ValueResult status;
    Drex::StructFromValue(&status, &event, &input, "<result>", type, &registry_);
    ASSERT_TRUE(status.ok) << status.GetError();
    EXPECT_EQ(event.eventType, PluginResourceEventType::Delete);

    // One past the last enumerator, since the valid values are 0 to 2.
    input["eventType"] = int64_t{3};
    // A fresh result, so the success of the first conversion cannot be mistaken for this one's
    // outcome.
    Drex::ValueResult refused;
    Drex::StructFromValue(&refused, &event, &input, "<result>", type, &registry_);
    EXPECT_FALSE(refused.ok);
    // The message names the rejected number, the enum type and the field, so changing its wording
    // breaks this test.
    EXPECT_EQ(refused.GetError(),
              "3 is not a valid PluginResourceEventType enumeration value for 'eventType'.");
}

// There is no expectation to check: the test passes if the call returns without crashing.
TEST(HostTypes, NullRegistryIsIgnored) {
    Drex::RegisterHostInterfaceTypes(nullptr);
}

}  // namespace
