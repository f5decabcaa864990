/*
 * Checks what the binding registry holds once its built-in enums, records and event are
 * registered. Expected shapes are written as rows, and one shared checker looks a type up by name
 * and compares its size, description, tags and ordered fields with the row. Sizes and offsets in
 * the rows come from sizeof and offsetof, so they follow the native structs, while names, kind
 * numbers and texts are literals that pin the registered data. The fixture gives each test a
 * freshly initialized registry. Other tests send a help tree through a Value and back, and repeat
 * the registration to show that the set stays the same.
 */
#include "sdk/binding/builtins.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/help.h"

namespace {

using Drex::BindingRegistry;
using Drex::TypeInfo;
using Drex::TypeRef;

// One expected field. In the rows below elementKind is nonzero just where kind is 15, and record
// then names the struct of the elements; with kind 17 it names the struct of the field itself.
struct FieldRow {
    const char* name;
    uint32_t offset;
    uint32_t kind;
    uint32_t elementKind;
    const char* record;  // registered name of the reference's record, or null
    const char* description;
};

// One expected record. Its fields stand in registration order, because the checker pairs them with
// the registered ones by index and not by name.
struct RecordRow {
    const char* name;
    uint32_t size;
    const char* description;
    std::vector<std::string> tags;
    std::vector<FieldRow> fields;
};

// Returns void because the fatal ASSERT macros need that. They leave just this helper, so a caller
// looping over rows goes on to the next record after one has failed, and the trace tells which row
// a message belongs to.
void ExpectRecord(const BindingRegistry& registry, const RecordRow& row) {
    SCOPED_TRACE(row.name);
    const TypeInfo* type = registry.FindTypeByName(row.name);
    ASSERT_NE(type, nullptr);
    EXPECT_FALSE(type->isEnum);
    EXPECT_EQ(type->size, row.size);
    EXPECT_EQ(type->description, row.description);
    EXPECT_EQ(type->tags, row.tags);
    EXPECT_TRUE(type->nameSpace.empty());
    // Fatal, since the loop below uses one index for both lists and would read past the shorter
    // one if their lengths differed.
    ASSERT_EQ(type->fields.size(), row.fields.size());
    for (size_t i = 0; i < row.fields.size(); ++i) {
        const Drex::FieldInfo& field = type->fields[i];
        const FieldRow& expected = row.fields[i];
        // Adds to the outer trace, so a failing comparison reports both the record and the field.
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(field.name, expected.name);
        EXPECT_EQ(field.offset, expected.offset);
        EXPECT_EQ(field.type.kind, expected.kind);
        EXPECT_EQ(field.type.elementKind, expected.elementKind);
        if (expected.record == nullptr) {
            EXPECT_EQ(field.type.type, nullptr);
        } else {
            // Must stop here on null, as the next line reads the name through this pointer. The
            // branch above covers the opposite case: a field without a record has to hold a null
            // pointer.
            ASSERT_NE(field.type.type, nullptr);
            EXPECT_EQ(field.type.type->name, expected.record);
        }
        EXPECT_EQ(field.description, expected.description);
        // No flags means that neither kFieldRequired nor kFieldOmitDefault is set on a built-in
        // field.
        EXPECT_EQ(field.flags, 0u);
        EXPECT_FALSE(field.declaredType.IsSet());
        EXPECT_FALSE(field.optional);
        EXPECT_NE(field.converter, nullptr);
    }
}

// GoogleTest constructs a new fixture object for each test, so what one test adds to registry_ is
// not seen by the next.
class BuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override { registry_.Initialize(); }
    BindingRegistry registry_;
};

// Tags are compared as whole vectors, so their order counts too: "$builtin" comes first and the
// narrower group second.
const std::vector<std::string> kBuiltin{"$builtin"};
const std::vector<std::string> kAsync{"$builtin", "async"};
const std::vector<std::string> kHelp{"$builtin", "help"};

// Compares the full list of names, so an added, dropped or moved built-in fails here. Nested
// records stand ahead of the records that hold them, for instance the field and enumerator help
// before the type help, and the API help after all the help records it contains. Nine help types
// and six others give the 15 checked below.
TEST_F(BuiltinsTest, InitializeRegistersTheHelpRecordsThenTheBuiltinsInOrder) {
    std::vector<std::string> names;
    for (const TypeInfo* type : registry_.GetTypesInOrder()) names.push_back(type->name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "BindingHelpFormat", "BindingFullTypeIdentifier", "BindingFullArgumentHelp",
                         "BindingFullFunctionHelp", "BindingFullEnumValueHelp", "BindingFullFieldHelp",
                         "BindingFullTypeHelp", "BindingFullEventHelp", "BindingFullApiHelp",
                         "BindingAsyncState", "BindingGenericEvent", "BindingCallbackEvent",
                         "BindingGenericAsyncEvent", "BindingAsyncFailureEvent", "BindingAsyncCancelEvent"}));
    EXPECT_EQ(registry_.GetTypes().size(), 15u);
    EXPECT_TRUE(registry_.GetFunctions().empty());
    const auto events = registry_.GetEvents();
    // Fatal before the lookup by name, which throws if the key is absent.
    ASSERT_EQ(events.size(), 1u);
    const Drex::EventInfo* onCallback = events.at("OnCallback");
    // The event has to refer to the very TypeInfo that a lookup by the payload's static id
    // returns, so the pointers are compared and not the names.
    EXPECT_EQ(onCallback->dataType, registry_.FindType(StaticType::Id<BindingCallbackEvent>()));
    EXPECT_EQ(onCallback->description, "Fired when a callback is invoked.");
    EXPECT_EQ(onCallback->tags, kBuiltin);
}

// Finds the enum through its static id instead of its name, then checks the name separately, so
// both ways of identifying it are covered.
TEST_F(BuiltinsTest, AsyncStateEnum) {
    const TypeInfo* state = registry_.FindType(StaticType::Id<BindingAsyncState>());
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->isEnum);
    EXPECT_EQ(state->size, 4u);
    EXPECT_EQ(state->name, "BindingAsyncState");
    EXPECT_EQ(state->description, "Possible states of an asynchronous operation.");
    EXPECT_EQ(state->tags, kAsync);
    struct Row {
        const char* name;
        int32_t value;
        const char* description;
    };
    const Row rows[] = {
        {"None", 0, "Invalid state"},
        {"Running", 1, "The operation is in flight"},
        {"Cancelling", 2, "A request to cancel the operation has been made"},
        {"Cancelled", 3, "The operation was cancelled"},
        {"Succeeded", 4, "The operation completed successfully"},
        {"Failed", 5, "The operation encountered an error"},
    };
    // Equal counts together with a successful lookup of each distinct name below show that the two
    // sets match, with no extra enumerator left over.
    ASSERT_EQ(state->enumerators.size(), std::size(rows));
    for (const Row& row : rows) {
        const Drex::EnumValueInfo& enumerator = state->enumerators.at(row.name);
        EXPECT_EQ(enumerator.value, row.value) << row.name;
        EXPECT_EQ(enumerator.description, row.description) << row.name;
    }
    // The reverse lookup, from number to name. The registered values run from 0 to 5, so 4 gives
    // "Succeeded" while 6, one past the end, gives null instead of some text.
    EXPECT_STREQ(Drex::FindEnumValueName(StaticType::Id<BindingAsyncState>(), 4, &registry_), "Succeeded");
    EXPECT_EQ(Drex::FindEnumValueName(StaticType::Id<BindingAsyncState>(), 6, &registry_), nullptr);
}

// Covers the payload records of events. The three asynchronous ones start with the same token
// field and carry the "async" tag, whereas the generic and callback payloads have the plain
// built-in tag.
TEST_F(BuiltinsTest, EventDataRecords) {
    const RecordRow rows[] = {
        {"BindingGenericEvent",
         sizeof(BindingGenericEvent),
         "Represents generic data for an event.",
         kBuiltin,
         {{"data", offsetof(BindingGenericEvent, data), 13, 0, nullptr, "Event data"}}},
        {"BindingCallbackEvent",
         sizeof(BindingCallbackEvent),
         "Represents the parameters of a call to a provided callback.",
         kBuiltin,
         {{"id", offsetof(BindingCallbackEvent, id), 7, 0, nullptr, "ID of the callback being invoked"},
          {"parameters", offsetof(BindingCallbackEvent, parameters), 15, 13, nullptr,
           "Callback parameters"}}},
        {"BindingGenericAsyncEvent",
         sizeof(BindingGenericAsyncEvent),
         "Represents generic data for an asynchronous event.",
         kAsync,
         {{"asyncToken", offsetof(BindingGenericAsyncEvent, asyncToken), 7, 0, nullptr,
           "Asynchronous operation token"},
          {"data", offsetof(BindingGenericAsyncEvent, data), 13, 0, nullptr, "Event data"}}},
        {"BindingAsyncFailureEvent",
         sizeof(BindingAsyncFailureEvent),
         "Represents a failed asynchronous operation.",
         kAsync,
         {{"asyncToken", offsetof(BindingAsyncFailureEvent, asyncToken), 7, 0, nullptr,
           "Asynchronous operation token"},
          {"error", offsetof(BindingAsyncFailureEvent, error), 12, 0, nullptr, "Error message"}}},
        {"BindingAsyncCancelEvent",
         sizeof(BindingAsyncCancelEvent),
         "Represents a cancelled asynchronous operation.",
         kAsync,
         {{"asyncToken", offsetof(BindingAsyncCancelEvent, asyncToken), 7, 0, nullptr,
           "Asynchronous operation token"}}},
    };
    for (const RecordRow& row : rows) ExpectRecord(registry_, row);
}

// The aliases keep the offsetof expressions short. Fields in these records have empty
// descriptions, which the rows state explicitly so that a text added later has to be added here as
// well.
TEST_F(BuiltinsTest, HelpRecords) {
    using Id = BindingFullTypeIdentifier;
    using Arg = BindingFullArgumentHelp;
    using Fn = BindingFullFunctionHelp;
    using En = BindingFullEnumValueHelp;
    using Fd = BindingFullFieldHelp;
    using Ty = BindingFullTypeHelp;
    using Ev = BindingFullEventHelp;
    using Api = BindingFullApiHelp;
    // Shared by the rows whose field is a nested type description, that is kind 17 with this
    // record name.
    const char* typeId = "BindingFullTypeIdentifier";
    const RecordRow rows[] = {
        {"BindingFullTypeIdentifier",
         sizeof(Id),
         "Describes the type of a value.",
         kHelp,
         {{"type", offsetof(Id, type), 12, 0, nullptr, ""},
          {"elementType", offsetof(Id, elementType), 12, 0, nullptr, ""}}},
        {"BindingFullArgumentHelp",
         sizeof(Arg),
         "Describes a function parameter.",
         kHelp,
         {{"name", offsetof(Arg, name), 12, 0, nullptr, ""},
          {"description", offsetof(Arg, description), 12, 0, nullptr, ""},
          {"type", offsetof(Arg, type), 17, 0, typeId, ""},
          {"optional", offsetof(Arg, optional), 1, 0, nullptr, ""}}},
        {"BindingFullFunctionHelp",
         sizeof(Fn),
         "Describes a function.",
         kHelp,
         {{"name", offsetof(Fn, name), 12, 0, nullptr, ""},
          {"nameSpace", offsetof(Fn, nameSpace), 12, 0, nullptr, ""},
          {"arguments", offsetof(Fn, arguments), 15, 17, "BindingFullArgumentHelp", ""},
          {"returns", offsetof(Fn, returns), 17, 0, typeId, ""},
          {"description", offsetof(Fn, description), 12, 0, nullptr, ""},
          {"help", offsetof(Fn, help), 12, 0, nullptr, ""},
          {"threadSafe", offsetof(Fn, threadSafe), 1, 0, nullptr, ""},
          {"async", offsetof(Fn, async), 12, 0, nullptr, ""},
          {"tags", offsetof(Fn, tags), 15, 12, nullptr, ""}}},
        {"BindingFullEnumValueHelp",
         sizeof(En),
         "Describes an enumerator.",
         kHelp,
         {{"name", offsetof(En, name), 12, 0, nullptr, ""},
          {"description", offsetof(En, description), 12, 0, nullptr, ""},
          {"value", offsetof(En, value), 6, 0, nullptr, ""}}},
        {"BindingFullFieldHelp",
         sizeof(Fd),
         "Describes a member of a struct.",
         kHelp,
         {{"name", offsetof(Fd, name), 12, 0, nullptr, ""},
          {"description", offsetof(Fd, description), 12, 0, nullptr, ""},
          {"offset", offsetof(Fd, offset), 7, 0, nullptr, ""},
          {"type", offsetof(Fd, type), 17, 0, typeId, ""},
          {"optional", offsetof(Fd, optional), 1, 0, nullptr, ""}}},
        {"BindingFullTypeHelp",
         sizeof(Ty),
         "Describes a struct or enum type.",
         kHelp,
         {{"name", offsetof(Ty, name), 12, 0, nullptr, ""},
          {"nameSpace", offsetof(Ty, nameSpace), 12, 0, nullptr, ""},
          {"size", offsetof(Ty, size), 7, 0, nullptr, ""},
          {"description", offsetof(Ty, description), 12, 0, nullptr, ""},
          {"tags", offsetof(Ty, tags), 15, 12, nullptr, ""},
          {"fields", offsetof(Ty, fields), 15, 17, "BindingFullFieldHelp", ""},
          {"values", offsetof(Ty, values), 15, 17, "BindingFullEnumValueHelp", ""}}},
        {"BindingFullEventHelp",
         sizeof(Ev),
         "Describes an event.",
         kHelp,
         {{"name", offsetof(Ev, name), 12, 0, nullptr, ""},
          {"nameSpace", offsetof(Ev, nameSpace), 12, 0, nullptr, ""},
          {"type", offsetof(Ev, type), 17, 0, typeId, ""},
          {"description", offsetof(Ev, description), 12, 0, nullptr, ""},
          {"tags", offsetof(Ev, tags), 15, 12, nullptr, ""}}},
        {"BindingFullApiHelp",
         sizeof(Api),
         "Describes the exposed native API.",
         kHelp,
         {{"functions", offsetof(Api, functions), 15, 17, "BindingFullFunctionHelp", ""},
          {"types", offsetof(Api, types), 15, 17, "BindingFullTypeHelp", ""},
          {"events", offsetof(Api, events), 15, 17, "BindingFullEventHelp", ""}}},
    };
    for (const RecordRow& row : rows) ExpectRecord(registry_, row);

    // Checked apart from the rows because ExpectRecord rejects enums.
    const TypeInfo* format = registry_.FindTypeByName("BindingHelpFormat");
    ASSERT_NE(format, nullptr);
    EXPECT_TRUE(format->isEnum);
    EXPECT_EQ(format->description, "Help format for binding functions and types.");
    EXPECT_EQ(format->tags, kHelp);
    ASSERT_EQ(format->enumerators.size(), 2u);
    EXPECT_EQ(format->enumerators.at("Full").description, "Native help format");
    EXPECT_EQ(format->enumerators.at("Epytext").value, 2);
    EXPECT_STREQ(Drex::FindEnumValueName(StaticType::Id<BindingHelpFormat>(), 2, &registry_), "Epytext");
}

// Shows that help records need no conversion code of their own: StructToValue and StructFromValue
// handle them through their registered fields, including vectors of records that hold further
// records.
TEST_F(BuiltinsTest, HelpRecordsConvertLikeAnyRecord) {
    BindingFullApiHelp help;
    // The reference stays valid because no second element is appended to types; growing the vector
    // could move its elements.
    BindingFullTypeHelp& type = help.types.emplace_back();
    type.name = "Point";
    type.size = 8;
    type.tags = {"geo"};
    BindingFullFieldHelp& field = type.fields.emplace_back();
    field.name = "x";
    field.type.type = "int32";
    Drex::ValueResult out;
    Drex::StructToValue(&out, &help, registry_.FindType(StaticType::Id<BindingFullApiHelp>()), &registry_);
    ASSERT_TRUE(out.ok) << out.GetError();
    // Walks the whole nesting in one expression: API, first type, first field, its type record,
    // and the text inside that.
    EXPECT_EQ(*out.value["types"][0]["fields"][0]["type"]["type"].GetString(), "int32");

    // Filled from the Value alone, so what it holds afterwards has passed through both directions.
    // A new ValueResult goes with it, since a result that has already failed stops the conversion
    // functions.
    BindingFullApiHelp back;
    Drex::ValueResult status;
    Drex::StructFromValue(&status, &back, &out.value, "help",
                          registry_.FindType(StaticType::Id<BindingFullApiHelp>()), &registry_);
    ASSERT_TRUE(status.ok) << status.GetError();
    // Fatal because the elements are indexed next.
    ASSERT_EQ(back.types.size(), 1u);
    EXPECT_EQ(back.types[0].size, 8u);
    EXPECT_EQ(back.types[0].fields[0].name, "x");
}

// Initialize starts over instead of adding to what is there: a type registered by the caller
// disappears, and the built-in counts stay at 15 types and one event.
TEST_F(BuiltinsTest, InitializeAgainRemovesEverythingAndRegistersTheSameRecords) {
    registry_.RegisterType(4, "Extra", StaticType::Id<void>(), false);
    const TypeInfo* before = registry_.FindType(StaticType::Id<BindingAsyncState>());
    ASSERT_NE(before, nullptr);
    registry_.Initialize();
    EXPECT_TRUE(registry_.IsInitialized());
    EXPECT_EQ(registry_.FindTypeByName("Extra"), nullptr);
    EXPECT_EQ(registry_.GetTypes().size(), 15u);
    EXPECT_EQ(registry_.GetEvents().size(), 1u);
    // Looked up again instead of reusing the earlier pointer, since the second call removes the
    // records it came from.
    const TypeInfo* after = registry_.FindType(StaticType::Id<BindingAsyncState>());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->tags, kAsync);
    EXPECT_EQ(after->enumerators.size(), 6u);
}

// Uses a bare registry without the fixture, so RegisterBuiltins runs without Initialize and the
// registry still reports that it is not initialized.
TEST(BuiltinsRegistrationTest, RegisteringTheBuiltinsTwiceChangesNothing) {
    BindingRegistry registry;
    Drex::RegisterBuiltins(&registry);
    Drex::RegisterBuiltins(&registry);
    EXPECT_FALSE(registry.IsInitialized());
    // A second registration that appended would show in these numbers and lists: the callback
    // record would have four fields instead of two, and the tags would be repeated.
    EXPECT_EQ(registry.GetTypes().size(), 15u);
    const TypeInfo* state = registry.FindTypeByName("BindingAsyncState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->tags, kAsync);
    EXPECT_EQ(registry.FindTypeByName("BindingCallbackEvent")->fields.size(), 2u);
    EXPECT_EQ(registry.FindEvent("OnCallback")->tags, kBuiltin);
    EXPECT_EQ(registry.FindTypeByName("BindingFullApiHelp")->tags, kHelp);
}

}  // namespace
