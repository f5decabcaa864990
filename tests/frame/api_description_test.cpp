/*
 * Tests the records that describe a module's API to its host. A fixture fills a registry with
 * types, events, functions and endpoints, BuildApiDescription turns that into linked chains of
 * packed records behind a small header, and the tests walk the chains to check counts, order,
 * texts and type codes. The fixture registers types before the events and functions that refer to
 * them. Further tests pin the dispatch records that survive a rebuild and the raw byte offsets,
 * which assume four-byte pointers. The last ones work without the fixture, on an otherwise empty
 * registry, on bare tables and on the type code conversion.
 */
#include "sdk/frame/api_description.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/host_types.h"

// Named, not anonymous: the spellings below must be able to name them from outside.
namespace describetest {

// The values differ from one another and from the alphabetical order, so a table that sorts names
// without carrying their values along is caught. The registered names need not match these: Ecru
// and Apple are registered under other spellings.
enum class Shade : int32_t { Red = 1, Blue = 2, Ecru = 3, Apple = 0 };

struct Swatch {
    std::string name;
    Shade shade = Shade::Red;
};

// One member per case of field reporting: a list of structs, a list of strings, a plain integer,
// an optional, and an integer whose reported type is overridden at registration.
struct Palette {
    std::vector<Swatch> swatches;
    std::vector<std::string> labels;
    uint32_t count = 0;
    std::optional<int32_t> limit;
    int32_t declared = 0;
};

// Registered without fields, tags or description, to cover a type record whose counts are zero.
struct Nothing {};

}  // namespace describetest

KUA_TYPE_SPELLING(describetest::Shade, "enum describetest::Shade");
KUA_TYPE_SPELLING(describetest::Swatch, "struct describetest::Swatch");
KUA_TYPE_SPELLING(describetest::Palette, "struct describetest::Palette");
KUA_TYPE_SPELLING(describetest::Nothing, "struct describetest::Nothing");

namespace {

using describetest::Nothing;
using describetest::Palette;
using describetest::Shade;
using describetest::Swatch;
using Drex::ApiDispatchRecord;
using Drex::ApiRegistry;
using Drex::EndpointInfo;
using Drex::FunctionInfo;
using Drex::PluginApiTables;
using Drex::TypeRef;

// The records are packed: a field is read into a value (unary +) before a macro binds a reference to it.

// Reads a little-endian field of a packed record at a byte offset, as the host does.
template <class T>
T At(const void* record, size_t offset) {
    // Copied rather than read through a cast pointer, because packed records put fields at odd
    // offsets such as 49 or 61, where a direct read of a wider type would be misaligned.
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(T));
    return value;
}

// Walks a chain from its first record; fails unless it visits exactly count records and then ends.
template <class Record>
std::vector<const Record*> Walk(const Record* first, uint32_t count) {
    // A null first record with count 0 gives an empty result and passes. The count check below
    // does not end the test, so the result may be shorter or longer than count, and code that
    // indexes it needs its own size check.
    std::vector<const Record*> records;
    const Record* record = first;
    // Bounded: a chain that runs on is reported instead of followed forever.
    while (record != nullptr && records.size() <= count) {
        // The loop admits one record more than count, which is what exposes a chain that is too
        // long: with count 2 a third record is still stored, the size becomes 3 and the check
        // below fails.
        records.push_back(record);
        record = record->next;
    }
    EXPECT_EQ(records.size(), count) << "the chain does not hold exactly its count of records";
    return records;
}

// Copies an array of C strings for comparison. With count 0 the array is not touched, so a null
// array is fine then.
std::vector<std::string> Texts(const char* const* texts, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) {
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and would not
        // compile in this function. The placeholder below then keeps std::string from being built
        // from a null pointer, which is undefined.
        EXPECT_NE(texts[i], nullptr);
        out.push_back(texts[i] != nullptr ? texts[i] : "<null>");
    }
    return out;
}

// Rejects only null; an empty text passes, because that is how an absent text is reported to the
// host.
void ExpectText(const char* text, const std::string& where) {
    EXPECT_NE(text, nullptr) << where;
}

// A module's registry: the built-ins, the host-interface types and a few records of the test's own, with
// functions and endpoints declared the way route declarations leave them.
class ApiDescriptionTest : public ::testing::Test {
protected:
    // The order matters twice. Functions look up Swatch in the registry, so the types must already
    // be there, and TablesFollowRegistrationOrder expects the host-interface types ahead of the
    // test's own.
    void SetUp() override {
        Drex::RegisterHostInterfaceTypes(&registry_);
        RegisterOwnTypes();
        RegisterOwnFunctions();
    }

    // Adds the four types and two events. Shade comes before Swatch, whose field uses it, and
    // Swatch before Palette, which holds a list of it; the same sequence is expected in the type
    // table.
    void RegisterOwnTypes() {
        {
            // Registered out of name order, with a name beyond ASCII: the table must sort by bytes.
            Drex::TypeBuilder builder =
                registry_.RegisterType(sizeof(Shade), "TestShade", StaticType::Id<Shade>(), true);
            // The accented name is split into two literals because a hex escape takes every hex
            // digit that follows it. Joined, the c of "cru" would be read as part of the second
            // escape and the value would no longer fit a char.
            builder.AddEnumValue("Red", 1, "red")
                .AddEnumValue(
                    "\xC3\xA9"
                    "cru",
                    3)
                .AddEnumValue("Blue", 2)
                .AddEnumValue("apple", 0)
                .Tag("test");
        }
        {
            Drex::TypeBuilder builder =
                registry_.RegisterType(sizeof(Swatch), "TestSwatch", StaticType::Id<Swatch>(), false);
            // The offsets come from offsetof on the real struct, so they follow its layout if
            // members are added or moved.
            builder.Field<std::string>("name", offsetof(Swatch, name), "the name")
                .Field<Shade>("shade", offsetof(Swatch, shade))
                .Description("One swatch.");
        }
        {
            Drex::TypeBuilder builder =
                registry_.RegisterType(sizeof(Palette), "TestPalette", StaticType::Id<Palette>(), false);
            // The member itself is an int32_t, and limit, which wraps the same type, is expected
            // to report 6. A reported 11 can therefore come only from this reference.
            const TypeRef declared{11, 0, nullptr};  // reported as a double
            builder.Field<std::vector<Swatch>>("swatches", offsetof(Palette, swatches))
                .Field<std::vector<std::string>>("labels", offsetof(Palette, labels))
                .Field<uint32_t>("count", offsetof(Palette, count))
                .Field<std::optional<int32_t>>("limit", offsetof(Palette, limit))
                .Field<int32_t>("declared", offsetof(Palette, declared), "", 0, &declared)
                .Tag("test")
                .Tag("palette");
        }
        registry_.RegisterType(sizeof(Nothing), "TestNothing", StaticType::Id<Nothing>(), false);
        // Finds Palette by its type id, so this must stay after Palette's registration above;
        // otherwise there would be no data type to name.
        registry_.RegisterEvent("OnTestPalette", registry_.FindType(StaticType::Id<Palette>()))
            .Description("Fired for palettes.")
            .Tag("test");
        // An event with no data type, to check that the host receives an empty type name for it.
        registry_.RegisterEvent("OnTestUntyped", nullptr);
    }

    void RegisterOwnFunctions() {
        // Taken once Swatch is registered, as the reference carries the registry's type record.
        // That record is what gives the reported names "TestSwatch" below.
        const TypeRef swatch = Drex::GetTypeRef(StaticType::Id<Swatch>(), &registry_);

        // Asynchronous, without arguments, returning a list: 15 is the kind of the result and 17
        // the kind of its elements, with Swatch as the element type. Expected as resultKind 15,
        // resultElementKind 17 and type name TestSwatch.
        get_ = registry_.AddFunction("GetTestSwatches", 0);
        get_->result = TypeRef{15, 17, swatch.type};
        get_->tags = {"Plugins", "Plugin test"};
        get_->description = "Lists the swatches.";
        get_->help = "Help text.";
        get_->threadSafe = true;
        get_->async = true;

        // Three argument slots are made here; the indices 0 to 2 set below must stay under that
        // count. The result of 13 is later overridden by declaredResult, so 13 must not show up in
        // the description.
        put_ = registry_.AddFunction("PutTestSwatchByName", 3);
        put_->result = TypeRef{13, 0, nullptr};
        // The last parameter marks an argument as optional. Only the second one sets it, so a flag
        // written to the wrong argument would be noticed.
        Drex::FunctionInfo::SetArgumentType(put_, 0, TypeRef{12, 0, nullptr}, false);
        Drex::FunctionInfo::SetArgumentType(put_, 1, swatch, true);
        Drex::FunctionInfo::SetArgumentType(put_, 2, TypeRef{15, 12, nullptr}, false);
        const TypeRef declaredTags{15, 12, nullptr};
        // Names are given to the slots in call order, so the sequence must match the indices
        // above: name is 0, swatch is 1, labels is 2. The declared type of labels equals the one
        // already set, so its report stays 15 with element 12.
        Drex::FunctionBuilder(put_, false)
            .AddArgument("name", "the swatch's name")
            .AddArgument("swatch", "", nullptr)
            .AddArgument("labels", "", &declaredTags);
        put_->declaredResult = TypeRef{99, 42, nullptr};  // codes the host does not know become 0

        // Has no endpoint, so it must be missing from the endpoint chain and have no dispatch
        // record.
        plain_ = registry_.AddFunction("TestWithoutEndpoint", 0);

        // Argument locations and name lists stay unset, which fits a function without arguments;
        // the host then gets a null location chain and a name list count of 0.
        EndpointInfo* getEndpoint = registry_.AddEndpoint(get_);
        getEndpoint->path = "/test/v1/swatches";
        getEndpoint->method = 2;

        // Supplies one location and one name list for each of the three arguments. The empty
        // middle list must keep its place, or the names of labels would slide onto swatch.
        EndpointInfo* putEndpoint = registry_.AddEndpoint(put_);
        putEndpoint->path = "/test/v1/swatches/{name}";
        putEndpoint->method = 9;  // not a method code: the host sees 0
        putEndpoint->methodName = "BREW";
        putEndpoint->flag = 1;
        putEndpoint->argumentLocations = {2, 5, 7};  // 7 is no location: the host sees 0
        putEndpoint->argumentNameLists = {{"name", "id"}, {}, {"labels"}};
    }

    // Returns the header by value. It holds only chain heads and counts, so the copy stays usable
    // while the fixture's registry and tables back the records it leads to.
    PluginApiDescription Build() {
        PluginApiDescription description{};
        // The build returns the very header it was given, which lets a caller pass the result
        // straight on; for a null header it returns null, as a later test checks.
        EXPECT_EQ(Drex::BuildApiDescription(registry_, tables_, &description), &description);
        return description;
    }

    // Walks the whole chain for the first record of that name, checking the chain's count on the
    // way. A miss records a failure but does not stop the test, so the caller receives null and
    // has to handle it before reading on.
    const PluginApiType* FindType(const PluginApiDescription& description, const std::string& name) {
        for (const PluginApiType* type : Walk(description.types, description.typeCount)) {
            if (name == type->name) return type;
        }
        ADD_FAILURE() << "no type " << name;
        return nullptr;
    }

    // Meant for struct types. An enum has a null field chain but a nonzero count, so the walk
    // itself would report a mismatch before the name is even missed.
    const PluginApiField* FindField(const PluginApiType* type, const std::string& name) {
        for (const PluginApiField* field : Walk(type->fields, type->count)) {
            if (name == field->name) return field;
        }
        ADD_FAILURE() << "no field " << name;
        return nullptr;
    }

    // GoogleTest creates a new fixture for each test, so the function replaced in the dispatch
    // test does not affect the others. Within one test, repeated builds share this registry and
    // these tables.
    ApiRegistry registry_;
    PluginApiTables tables_;
    // Borrowed pointers to records made by registry_, kept so that the dispatch test can ask the
    // registry for their endpoints; the fixture does not free them.
    FunctionInfo* get_ = nullptr;
    FunctionInfo* put_ = nullptr;
    FunctionInfo* plain_ = nullptr;
};

// Visits the whole description, built-in records included, because the host is handed plain
// pointers and a single null text anywhere would reach it.
TEST_F(ApiDescriptionTest, EveryChainHoldsItsCountAndNoTextIsNull) {
    const PluginApiDescription description = Build();

    // Fatal on purpose: with an empty chain the loops below would have nothing to check and the
    // test would pass without proving anything. The type and event counts are guarded likewise.
    ASSERT_EQ(+description.endpointCount, 2u);
    for (const PluginApiEndpoint* endpoint : Walk(description.endpoints, description.endpointCount)) {
        // Serves only as a label in failure messages. The fallback avoids building a std::string
        // from the null name that the checks below are there to report.
        const std::string at = endpoint->name != nullptr ? endpoint->name : "<endpoint>";
        for (const char* text :
             {endpoint->name, endpoint->nameSpace, endpoint->resultTypeName, endpoint->description,
              endpoint->help, endpoint->async, endpoint->path, endpoint->methodName}) {
            ExpectText(text, at);
        }
        for (const PluginApiArgument* argument : Walk(endpoint->arguments, endpoint->argumentCount)) {
            ExpectText(argument->name, at);
            ExpectText(argument->description, at);
            ExpectText(argument->typeName, at);
        }
        Texts(endpoint->tags, endpoint->tagCount);
        for (const PluginApiNameList* list : Walk(endpoint->nameLists, endpoint->nameListCount)) {
            Texts(list->names, list->count);
        }
        // The location chain has no count of its own, so it is followed by hand, with a limit of
        // 100 against an endless chain, and compared with the number of arguments: 0 for the first
        // endpoint, 3 for the second.
        uint32_t locations = 0;
        for (const PluginApiArgumentLocation* l = endpoint->locations; l != nullptr && locations < 100;
             l = l->next) {
            ++locations;
        }
        EXPECT_EQ(locations, +endpoint->argumentCount) << at;
    }

    ASSERT_GT(+description.typeCount, 0u);
    for (const PluginApiType* type : Walk(description.types, description.typeCount)) {
        const std::string at = type->name != nullptr ? type->name : "<type>";
        ExpectText(type->name, at);
        ExpectText(type->nameSpace, at);
        ExpectText(type->description, at);
        Texts(type->tags, type->tagCount);
        // A type has fields or enumerators, not both. One with neither takes the second branch
        // below with count 0, which Walk accepts only if the enumerator chain is null too.
        EXPECT_FALSE(type->fields != nullptr && type->values != nullptr) << at;
        if (type->fields != nullptr) {
            for (const PluginApiField* field : Walk(type->fields, type->count)) {
                ExpectText(field->name, at);
                ExpectText(field->description, at);
                ExpectText(field->typeName, at);
            }
        } else {
            for (const PluginApiEnumValue* value : Walk(type->values, type->count)) {
                ExpectText(value->name, at);
                ExpectText(value->description, at);
            }
        }
    }

    ASSERT_GT(+description.eventCount, 0u);
    for (const PluginApiEvent* event : Walk(description.events, description.eventCount)) {
        const std::string at = event->name != nullptr ? event->name : "<event>";
        for (const char* text : {event->name, event->nameSpace, event->dataType, event->description}) {
            ExpectText(text, at);
        }
        Texts(event->tags, event->tagCount);
    }
}

// Pins the exact sequence of types, events and endpoints. Adding, removing or moving a built-in or
// host-interface registration changes these lists, and the fixed event indices used in
// EventsNameTheirDataType.
TEST_F(ApiDescriptionTest, TablesFollowRegistrationOrder) {
    const PluginApiDescription description = Build();

    std::vector<std::string> types;
    for (const PluginApiType* type : Walk(description.types, description.typeCount))
        types.push_back(type->name);
    const std::vector<std::string> expectedTypes = {
        // The help records and the other built-ins, then the host-interface types, then the module's own.
        "BindingHelpFormat",
        "BindingFullTypeIdentifier",
        "BindingFullArgumentHelp",
        "BindingFullFunctionHelp",
        "BindingFullEnumValueHelp",
        "BindingFullFieldHelp",
        "BindingFullTypeHelp",
        "BindingFullEventHelp",
        "BindingFullApiHelp",
        "BindingAsyncState",
        "BindingGenericEvent",
        "BindingCallbackEvent",
        "BindingGenericAsyncEvent",
        "BindingAsyncFailureEvent",
        "BindingAsyncCancelEvent",
        "PluginManagerState",
        "PluginManagerResource",
        "PluginResourceEventType",
        "PluginResourceEvent",
        "PluginLcdsEvent",
        "PluginLcdsResponse",
        "PluginServiceProxyResponse",
        "TestShade",
        "TestSwatch",
        "TestPalette",
        "TestNothing"};
    EXPECT_EQ(types, expectedTypes);

    std::vector<std::string> events;
    for (const PluginApiEvent* event : Walk(description.events, description.eventCount)) {
        events.push_back(event->name);
    }
    const std::vector<std::string> expectedEvents = {"OnCallback",
                                                     "OnJsonApiEvent",
                                                     "OnLcdsEvent",
                                                     "OnServiceProxyUuidEvent",
                                                     "OnServiceProxyMethodEvent",
                                                     "OnServiceProxyAsyncEvent",
                                                     "OnTestPalette",
                                                     "OnTestUntyped"};
    EXPECT_EQ(events, expectedEvents);

    // Endpoints in the order of their functions; a function without an endpoint does not reach the host.
    const auto endpoints = Walk(description.endpoints, description.endpointCount);
    // Must be fatal, since the next lines index the vector.
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_STREQ(endpoints[0]->name, "GetTestSwatches");
    EXPECT_STREQ(endpoints[1]->name, "PutTestSwatchByName");
}

// Enumerators are the exception to registration order: they are sorted by name as unsigned bytes.
// TestShade shows it with first bytes 0x42 for Blue, 0x52 for Red, 0x61 for apple and 0xC3 for the
// accented name. Ignoring case would put apple first; comparing signed chars would put the
// accented name first.
TEST_F(ApiDescriptionTest, EnumeratorsFollowTheBytesOfTheirNames) {
    const PluginApiDescription description = Build();

    struct Case {
        const char* type;
        std::vector<std::pair<std::string, int32_t>> values;
    };
    // The values show that names and not numbers decide: Delete with 2 precedes Update with 1.
    // Cancelled and Cancelling share seven letters and are ordered by the eighth, e before i.
    const Case cases[] = {
        {"PluginResourceEventType", {{"Create", 0}, {"Delete", 2}, {"Update", 1}}},
        {"TestShade",
         {{"Blue", 2},
          {"Red", 1},
          {"apple", 0},
          {"\xC3\xA9"
           "cru",
           3}}},
        {"BindingAsyncState",
         {{"Cancelled", 3}, {"Cancelling", 2}, {"Failed", 5}, {"None", 0}, {"Running", 1}, {"Succeeded", 4}}},
    };
    for (const Case& c : cases) {
        const PluginApiType* type = FindType(description, c.type);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(+type->fields, nullptr) << c.type;
        std::vector<std::pair<std::string, int32_t>> values;
        for (const PluginApiEnumValue* value : Walk(type->values, type->count)) {
            // The unary plus is needed here as well, because emplace_back takes its arguments by
            // reference and a packed field cannot be bound to one.
            values.emplace_back(+value->name, +value->value);
        }
        EXPECT_EQ(values, c.values) << c.type;
    }
    const PluginApiType* shade = FindType(description, "TestShade");
    // Red was registered first but is at index 1 after sorting, behind Blue. Finding its
    // description there shows that the text moved together with the name.
    EXPECT_STREQ(Walk(shade->values, shade->count)[1]->description, "red");
    EXPECT_EQ(+shade->size, sizeof(Shade));
}

// Checks the type codes the host sees for each field shape, and that a declared reference takes
// precedence over the one derived from the C++ type.
TEST_F(ApiDescriptionTest, FieldsReportTheirEffectiveTypeReference) {
    const PluginApiDescription description = Build();
    const PluginApiType* palette = FindType(description, "TestPalette");
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(+palette->values, nullptr);
    EXPECT_EQ(+palette->size, sizeof(Palette));
    EXPECT_EQ(Texts(palette->tags, palette->tagCount), (std::vector<std::string>{"test", "palette"}));

    struct Case {
        const char* field;
        uint32_t offset;
        uint32_t kind;
        uint32_t elementKind;
        const char* typeName;
        uint8_t optional;
    };
    // A list reports 15 and puts its element's kind next to it. An optional has no kind of its
    // own: limit reports the 6 of its int32_t and sets the optional flag. The type name is filled
    // for registered types and empty otherwise.
    const Case cases[] = {
        {"swatches", offsetof(Palette, swatches), 15, 17, "TestSwatch", 0},
        {"labels", offsetof(Palette, labels), 15, 12, "", 0},
        {"count", offsetof(Palette, count), 7, 0, "", 0},
        {"limit", offsetof(Palette, limit), 6, 0, "", 1},
        {"declared", offsetof(Palette, declared), 11, 0, "", 0},  // the declared reference wins
    };
    std::vector<std::string> order;
    for (const PluginApiField* field : Walk(palette->fields, palette->count)) order.push_back(field->name);
    // Unlike enumerators, fields keep the order in which they were registered.
    EXPECT_EQ(order, (std::vector<std::string>{"swatches", "labels", "count", "limit", "declared"}));
    for (const Case& c : cases) {
        const PluginApiField* field = FindField(palette, c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(+field->offset, c.offset) << c.field;
        EXPECT_EQ(+field->kind, c.kind) << c.field;
        EXPECT_EQ(+field->elementKind, c.elementKind) << c.field;
        EXPECT_STREQ(field->typeName, c.typeName) << c.field;
        EXPECT_EQ(+field->optional, c.optional) << c.field;
    }

    const PluginApiType* swatch = FindType(description, "TestSwatch");
    const PluginApiField* shade = FindField(swatch, "shade");
    // An enum field has kind 16 and carries the registered name TestShade, not the C++ spelling.
    EXPECT_EQ(+shade->kind, 16u);
    EXPECT_STREQ(shade->typeName, "TestShade");
    EXPECT_STREQ(FindField(swatch, "name")->description, "the name");
    EXPECT_STREQ(swatch->description, "One swatch.");

    // A struct without fields gets no field pointer and an empty enumerator array.
    const PluginApiType* nothing = FindType(description, "TestNothing");
    EXPECT_EQ(+nothing->fields, nullptr);
    EXPECT_EQ(+nothing->count, 0u);
    EXPECT_EQ(+nothing->tagCount, 0u);
}

TEST_F(ApiDescriptionTest, EventsNameTheirDataType) {
    const PluginApiDescription description = Build();
    std::vector<const PluginApiEvent*> events = Walk(description.events, description.eventCount);
    // One built-in event, five from the host interface and two of the fixture. The indices below
    // rely on that sequence: 0 is OnCallback, 3 is OnServiceProxyUuidEvent, 6 and 7 are the
    // fixture's own.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_STREQ(events[0]->dataType, "BindingCallbackEvent");
    EXPECT_STREQ(events[3]->dataType, "PluginServiceProxyResponse");
    EXPECT_STREQ(events[3]->description, "Fired when a uuid-based service proxy message is received.");
    EXPECT_EQ(Texts(events[3]->tags, events[3]->tagCount), std::vector<std::string>{"dclient"});
    EXPECT_STREQ(events[6]->dataType, "TestPalette");
    EXPECT_STREQ(events[6]->description, "Fired for palettes.");
    // No registered data type: an empty name, never a null one.
    EXPECT_STREQ(events[7]->dataType, "");
    EXPECT_EQ(+events[7]->tagCount, 0u);
}

// Compares both endpoints field by field with what the fixture declared, then checks that the
// leading part of each is taken over from its function record.
TEST_F(ApiDescriptionTest, EndpointHeadIsItsFunctionRecord) {
    const PluginApiDescription description = Build();
    const auto endpoints = Walk(description.endpoints, description.endpointCount);
    ASSERT_EQ(endpoints.size(), 2u);

    const PluginApiEndpoint& get = *endpoints[0];
    EXPECT_EQ(+get.reserved, 0u);
    EXPECT_STREQ(get.nameSpace, "");
    EXPECT_EQ(+get.argumentCount, 0u);
    EXPECT_EQ(+get.resultKind, 15u);
    EXPECT_EQ(+get.resultElementKind, 17u);
    EXPECT_STREQ(get.resultTypeName, "TestSwatch");
    EXPECT_STREQ(get.description, "Lists the swatches.");
    EXPECT_STREQ(get.help, "Help text.");
    EXPECT_EQ(+get.threadSafe, 1);
    EXPECT_STREQ(get.async, "TestSwatch");  // the result record of an asynchronous function
    EXPECT_EQ(Texts(get.tags, get.tagCount), (std::vector<std::string>{"Plugins", "Plugin test"}));
    EXPECT_STREQ(get.path, "/test/v1/swatches");
    EXPECT_EQ(+get.method, 2u);
    EXPECT_EQ(+get.locations, nullptr);
    EXPECT_EQ(+get.nameListCount, 0u);

    const PluginApiEndpoint& put = *endpoints[1];
    // The declared result replaces the 13 set on the function, and its codes 99 and 42 are both
    // outside the known range, so kind and element kind come out as 0.
    EXPECT_EQ(+put.resultKind, 0u);
    EXPECT_EQ(+put.resultElementKind, 0u);
    EXPECT_STREQ(put.resultTypeName, "");
    EXPECT_EQ(+put.threadSafe, 0);
    EXPECT_STREQ(put.async, "");
    struct Argument {
        const char* name;
        const char* description;
        uint32_t kind;
        uint32_t elementKind;
        const char* typeName;
        uint8_t optional;
    };
    const Argument expected[] = {{"name", "the swatch's name", 12, 0, "", 0},
                                 {"swatch", "", 17, 0, "TestSwatch", 1},
                                 {"labels", "", 15, 12, "", 0}};
    const auto arguments = Walk(put.arguments, put.argumentCount);
    ASSERT_EQ(arguments.size(), 3u);
    for (size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_STREQ(arguments[i]->name, expected[i].name);
        EXPECT_STREQ(arguments[i]->description, expected[i].description);
        EXPECT_EQ(+arguments[i]->kind, expected[i].kind) << i;
        EXPECT_EQ(+arguments[i]->elementKind, expected[i].elementKind) << i;
        EXPECT_STREQ(arguments[i]->typeName, expected[i].typeName);
        EXPECT_EQ(+arguments[i]->optional, expected[i].optional) << i;
    }
    EXPECT_STREQ(put.path, "/test/v1/swatches/{name}");
    EXPECT_EQ(+put.method, 0u);
    EXPECT_STREQ(put.methodName, "BREW");
    EXPECT_EQ(+put.flag, 1);
    std::vector<uint32_t> locations;
    // Followed by hand because the location chain has no count; the limit of 10 turns an endless
    // chain into a mismatch instead of a hang.
    for (const PluginApiArgumentLocation* l = put.locations; l != nullptr && locations.size() < 10;
         l = l->next) {
        locations.push_back(+l->location);
    }
    // The fixture gave 2, 5 and 7. The unknown 7 is replaced by 0 instead of being dropped, so
    // each location still lines up with its argument.
    EXPECT_EQ(locations, (std::vector<uint32_t>{2, 5, 0}));
    std::vector<std::vector<std::string>> lists;
    for (const PluginApiNameList* list : Walk(put.nameLists, put.nameListCount)) {
        lists.push_back(Texts(list->names, list->count));
    }
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{"name", "id"}, {}, {"labels"}}));

    // The head of every endpoint is a byte copy of its function record but for next and the dispatch record.
    for (const PluginApiEndpoint* endpoint : endpoints) {
        const PluginApiFunction* function = nullptr;
        for (const PluginApiFunction& f : tables_.Functions()) {
            if (std::strcmp(f.name, endpoint->name) == 0) function = &f;
        }
        ASSERT_NE(function, nullptr);
        // Comparison starts at byte 12, where the name pointer sits. The bytes before it hold next
        // and the dispatch record, which differ between the two records. Pointers are compared as
        // raw bytes, so an endpoint must share the function's texts and argument chain, and equal
        // copies elsewhere would fail.
        EXPECT_EQ(
            std::memcmp(reinterpret_cast<const uint8_t*>(endpoint) + 12,
                        reinterpret_cast<const uint8_t*>(function) + 12, sizeof(PluginApiFunction) - 12),
            0)
            << endpoint->name;
        EXPECT_EQ(+function->dispatchRecord, nullptr);
    }
}

// Follows the way a call takes from the host: endpoint record, dispatch record, then registry and
// endpoint. Also covers what happens to a dispatch record when the description is built again.
TEST_F(ApiDescriptionTest, EachEndpointLeadsToItsDispatchRecord) {
    const PluginApiDescription description = Build();
    const auto endpoints = Walk(description.endpoints, description.endpointCount);
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_NE(+endpoints[0]->dispatchRecord, +endpoints[1]->dispatchRecord);
    const FunctionInfo* functions[] = {get_, put_};
    for (size_t i = 0; i < endpoints.size(); ++i) {
        // Both endpoints have the same handler, so the dispatch record is the only thing here that
        // tells a call which endpoint it is for.
        EXPECT_EQ(+endpoints[i]->handler, &ApiRegistry::HandleEndpoint);
        const auto* record = static_cast<const ApiDispatchRecord*>(endpoints[i]->dispatchRecord);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(+record->registry, &registry_);
        // The cast only fits FindEndpoint's parameter; the array holds pointers to const.
        EXPECT_EQ(+record->endpoint, registry_.FindEndpoint(const_cast<FunctionInfo*>(functions[i])));
        EXPECT_EQ(record, registry_.FindDispatchRecord(functions[i]->name));
    }
    EXPECT_EQ(registry_.FindDispatchRecord("TestWithoutEndpoint"), nullptr);

    // A rebuild reuses the records by function name, so a host that kept one still reaches its endpoint.
    void* const kept = endpoints[1]->dispatchRecord;
    const PluginApiDescription again = Build();
    EXPECT_EQ(+Walk(again.endpoints, again.endpointCount)[1]->dispatchRecord, kept);

    // A function replaced by a new record without an endpoint no longer reaches the host, and its old
    // dispatch record leads nowhere.
    registry_.AddFunction("PutTestSwatchByName", 0);
    // From here on put_ is not used, since its name now belongs to another record. Only the
    // pointer saved in kept is still followed, to check that it stays readable and has lost its
    // endpoint.
    const PluginApiDescription third = Build();
    ASSERT_EQ(+third.endpointCount, 1u);
    EXPECT_STREQ(third.endpoints->name, "GetTestSwatches");
    EXPECT_EQ(+third.endpoints->next, nullptr);
    EXPECT_EQ(static_cast<const ApiDispatchRecord*>(kept)->endpoint, nullptr);
}

// Reads every value by number instead of by member name, so a reordered, resized or padded field
// fails here even when the other tests still pass. With a pointer at 0 and the next field at 4,
// the offsets hold only for 32-bit builds.
TEST_F(ApiDescriptionTest, RecordsSitAtTheOffsetsTheHostReads) {
    const PluginApiDescription description = Build();
    const void* header = &description;
    EXPECT_EQ(At<const void*>(header, 0), +description.endpoints);
    EXPECT_EQ(At<uint32_t>(header, 4), 2u);
    EXPECT_EQ(At<const void*>(header, 8), +description.types);
    EXPECT_EQ(At<uint32_t>(header, 20), +description.eventCount);

    // The second endpoint, reached through next, is the richer one: it has arguments, locations
    // and name lists. Being last, its own next at offset 0 is null.
    const void* put = description.endpoints->next;
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(At<const void*>(put, 0), nullptr);
    EXPECT_STREQ(At<const char*>(put, 12), "PutTestSwatchByName");
    EXPECT_EQ(At<uint32_t>(put, 24), 3u);
    const void* argument = At<const void*>(put, 20);
    EXPECT_STREQ(At<const char*>(argument, 4), "name");
    EXPECT_EQ(At<uint32_t>(argument, 12), 12u);
    // Moves on to the argument named swatch, the one that has both a type name and the optional
    // flag set.
    const void* second = At<const void*>(argument, 0);
    EXPECT_STREQ(At<const char*>(second, 20), "TestSwatch");
    EXPECT_EQ(At<uint8_t>(second, 24), 1);
    EXPECT_STREQ(At<const char*>(put, 49), "");
    EXPECT_EQ(At<PluginApiEndpointHandler>(put, 61), &ApiRegistry::HandleEndpoint);
    const void* location = At<const void*>(put, 65);
    EXPECT_EQ(At<uint32_t>(location, 4), 2u);
    EXPECT_STREQ(At<const char*>(put, 69), "/test/v1/swatches/{name}");
    EXPECT_EQ(At<uint32_t>(put, 73), 0u);
    // A single byte at 77 with a pointer directly after it at 78 shows the packing: with ordinary
    // alignment that pointer would start at 80.
    EXPECT_EQ(At<uint8_t>(put, 77), 1);
    // The first name list holds name and id, so its count at offset 8 is 2 and entry 1 of the
    // array at offset 4 is "id".
    const void* list = At<const void*>(put, 78);
    EXPECT_EQ(At<uint32_t>(list, 8), 2u);
    EXPECT_STREQ(At<const char* const*>(list, 4)[1], "id");
    EXPECT_EQ(At<uint32_t>(put, 82), 3u);
    EXPECT_STREQ(At<const char*>(put, 86), "BREW");

    const PluginApiType* palette = FindType(description, "TestPalette");
    // For a struct the chain at 28 is filled and the one at 32 is null, and 36 counts its five
    // fields. An enum such as TestShade uses the slot at 32 instead.
    EXPECT_EQ(At<uint32_t>(palette, 12), sizeof(Palette));
    EXPECT_EQ(At<uint32_t>(palette, 24), 2u);
    EXPECT_EQ(At<const void*>(palette, 32), nullptr);
    EXPECT_EQ(At<uint32_t>(palette, 36), 5u);
    const void* field = At<const void*>(palette, 28);
    EXPECT_STREQ(At<const char*>(field, 4), "swatches");
    EXPECT_EQ(At<uint32_t>(field, 16), 15u);
    EXPECT_EQ(At<uint32_t>(field, 20), 17u);
    EXPECT_STREQ(At<const char*>(field, 24), "TestSwatch");

    const PluginApiType* shade = FindType(description, "TestShade");
    // The head of the sorted chain, so Blue with 2, although Red was registered first.
    const void* value = At<const void*>(shade, 32);
    EXPECT_STREQ(At<const char*>(value, 4), "Blue");
    EXPECT_EQ(At<int32_t>(value, 12), 2);

    // The first event is the built-in OnCallback, whose texts do not depend on the fixture.
    const void* event = description.events;
    EXPECT_STREQ(At<const char*>(event, 12), "BindingCallbackEvent");
    EXPECT_STREQ(At<const char*>(event, 16), "Fired when a callback is invoked.");
    EXPECT_EQ(At<uint32_t>(event, 24), 1u);
}

// Starts from a registry that nothing was added to, so what is counted here are the built-in
// records.
TEST(ApiDescriptionBuildTest, RegistryWithoutEndpointsHandsOutNoEndpointRecord) {
    ApiRegistry registry;
    PluginApiTables tables;
    PluginApiDescription description{};
    // The endpoint pointer and count are filled with wrong values beforehand. A build that skipped
    // them because there are no endpoints would leave them in place and hand the host a bogus
    // chain.
    description.endpoints = reinterpret_cast<PluginApiEndpoint*>(&description);  // overwritten
    description.endpointCount = 7;
    Drex::BuildApiDescription(registry, tables, &description);
    EXPECT_EQ(+description.endpointCount, 0u);
    EXPECT_EQ(+description.endpoints, nullptr);
    // The built-in records alone: nine help records, six more types, one event.
    EXPECT_EQ(+description.typeCount, 15u);
    EXPECT_EQ(Walk(description.types, description.typeCount).size(), 15u);
    EXPECT_EQ(+description.eventCount, 1u);
    EXPECT_EQ(Drex::BuildApiDescription(registry, tables, nullptr), nullptr);
}

// Drives the tables directly, without a registry. Build gets three empty lists, so the function
// table is empty and the lookup of "Unknown" must fail; BuildEndpoints then extends the same
// header.
TEST(ApiDescriptionBuildTest, EndpointOfAFunctionMissingFromTheTableGetsReadableTexts) {
    PluginApiTables tables;
    PluginApiDescription header{};
    tables.Build(&header, {}, {}, {});
    const std::vector<uint32_t> locations = {1, 3, 4, 0};
    Drex::PluginApiEndpointSource source;
    source.functionName = "Unknown";
    // The source holds just a pointer to the vector, which therefore has to live until
    // BuildEndpoints has run.
    source.locations = &locations;
    source.path = nullptr;
    source.method = 6;
    tables.BuildEndpoints({source}, &header);
    ASSERT_EQ(tables.Endpoints().size(), 1u);
    const PluginApiEndpoint& endpoint = tables.Endpoints()[0];
    // The name comes from the source itself, so it is present although no function was found. The
    // other texts, including the null path, must come out empty and not null.
    EXPECT_STREQ(endpoint.name, "Unknown");
    for (const char* text : {endpoint.nameSpace, endpoint.resultTypeName, endpoint.description, endpoint.help,
                             endpoint.async, endpoint.path, endpoint.methodName}) {
        EXPECT_STREQ(text, "");
    }
    EXPECT_EQ(+endpoint.argumentCount, 0u);
    EXPECT_EQ(+endpoint.next, nullptr);
    EXPECT_EQ(+endpoint.method, 6u);
    std::vector<uint32_t> seen;
    // The length of this chain follows the source's list and not the argument count: four
    // locations are expected here even though argumentCount is 0.
    for (const PluginApiArgumentLocation* l = endpoint.locations; l != nullptr; l = l->next) {
        seen.push_back(+l->location);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 4, 0}));
}

// Checks both edges of the accepted range: 19 is the last code passed through and 20 the first to
// become 0. The largest uint32_t is included because a signed comparison would see it as -1 and
// let it slip under the upper limit.
TEST(ApiDescriptionBuildTest, KindsOutsideTheBindingCodesBecomeZero) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},   {1, 1},  {12, 12},
                                                   {19, 19}, {20, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& [kind, expected] : cases) EXPECT_EQ(Drex::ToApiTypeKind(kind), expected) << kind;
}

}  // namespace
