/*
 * Registers types, functions and events in a BindingRegistry, reads the records back and checks
 * who frees them. Builders write the records, and the tests then inspect them through the pointers
 * the builders hold or through registry lookups. Registry tests each use a local registry, except
 * the last, which reads one filled by a static initialiser before main. Two counters shared by the
 * whole program track live converters and handlers, so a test that expects a non-zero count first
 * sets its counter to 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"

namespace {

using Drex::BindingKind;
using Drex::BindingRegistry;
using Drex::TypeBuilder;
using Drex::TypeInfo;
using Drex::TypeRef;

// Stays standard layout, so offsetof is valid on it. The two fields are 4 bytes each, which puts y
// at offset 4.
struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// Lends the enum tests an identity and a size. The enumerators they register, such as a = 7, are
// chosen freely and need not match the values declared here.
enum class Colour : int32_t { Red = 1, Green = 2 };

// Counts live instances so that tests can see records being destroyed with their owners.
std::atomic<int> liveConverters{0};
// Outlives every test, so each test that checks it resets it before creating handlers.
std::atomic<int> liveHandlers{0};

// Both conversions are empty because only the lifetime matters: the count shows whether a registry
// still holds the converter it was given.
class CountingConverter : public Drex::ValueConverter {
public:
    CountingConverter() { ++liveConverters; }
    // The override compiles only because the base destructor is virtual, and that is what lets the
    // count fall when a converter is deleted through a base pointer.
    ~CountingConverter() override { --liveConverters; }
    void FromValue(Drex::ValueResult*, void*, const Drex::Value*, const char*, const TypeInfo*,
                   const BindingRegistry*) const override {}
    void ToValue(Drex::ValueResult*, const void*, const TypeInfo*, const BindingRegistry*) const override {}
};

// Counts itself like the converter above, and can also report the name of its function at the
// moment it is destroyed.
class CountingHandler : public Drex::FunctionHandler {
public:
    // seenName may be null when a test has no interest in the name. Otherwise it must outlive the
    // handler, since the destructor writes to it.
    CountingHandler(Drex::FunctionInfo* function, BindingRegistry* registry, std::string* seenName)
        : FunctionHandler(function, registry), seenName_(seenName) {
        ++liveHandlers;
    }
    // Reads the function record during destruction, so an owner must destroy the handler before
    // the record's name. The name is copied out because the record may be gone by the time the
    // test looks at it.
    ~CountingHandler() override {
        // The record is still alive while its handler goes.
        if (seenName_ != nullptr && GetFunction() != nullptr) *seenName_ = GetFunction()->name;
        --liveHandlers;
    }
    void* ParseArguments(Drex::ApiCallResult&, std::vector<Drex::Value>&) override { return nullptr; }
    void Invoke(Drex::ApiCallResult&, void*) override {}
    void FreeArguments(void*) override {}
    const void* GetCallable() const override { return this; }

private:
    std::string* seenName_ = nullptr;
};

// Calls AddField directly so that the field carries a counting converter, which the Field template
// leaves no room for. The unique_ptr hands ownership over, so a refused field must free its
// converter. Kind 6 is int32 in the table of names below.
void AddCountingField(TypeBuilder& builder, const char* name) {
    builder.AddField(name, "", 0, StaticType::Id<int32_t>(), TypeRef{6, 0, nullptr}, nullptr, 0,
                     std::make_unique<CountingConverter>(), false);
}

TEST(BindingKindTest, NamesOfAllCodes) {
    // The position in this table is the kind code, so 6 is int32, 12 is string, 15 is vector, 16
    // is enum and 17 is struct. Other tests write these codes as plain numbers.
    const char* const expected[] = {"",       "bool",   "int8",   "uint8",  "int16",    "uint16", "int32",
                                    "uint32", "int64",  "uint64", "float",  "double",   "string", "object",
                                    "blob",   "vector", "enum",   "struct", "callback", "map"};
    for (uint32_t code = 0; code < 20; ++code)
        EXPECT_STREQ(Drex::BindingKindName(code), expected[code]) << code;
    // The first code past the table and the largest possible one both give an empty text, not
    // null, so callers can print the result without a check.
    EXPECT_STREQ(Drex::BindingKindName(20u), "");
    EXPECT_STREQ(Drex::BindingKindName(0xFFFFFFFFu), "");
    EXPECT_STREQ(Drex::BindingKindName(BindingKind::Struct), "struct");
    EXPECT_FALSE(TypeRef{}.IsSet());
    // Describes a vector (15) of strings (12). The extra parentheses keep the macro from splitting
    // its argument at the commas inside the braces.
    EXPECT_TRUE((TypeRef{15, 12, nullptr}.IsSet()));
}

TEST(RegistryTest, RegisteringANameTwiceKeepsTheFirstRecordWhole) {
    BindingRegistry registry;
    TypeBuilder first = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    ASSERT_NE(first.type, nullptr);
    EXPECT_FALSE(first.existed);
    first.Field<int32_t>("x", offsetof(Point, x)).Description("A point.").Tag("geo");
    EXPECT_EQ(first.lastOffset, offsetof(Point, x));

    // Size, identity and enum flag all differ from the first call, so anything the second
    // registration wrongly overwrote would show in the checks below.
    TypeBuilder second = registry.RegisterType(99, "Point", StaticType::Id<Colour>(), true);
    EXPECT_TRUE(second.existed);
    EXPECT_EQ(second.type, first.type);
    // The builder holds the existing record but was marked as existed, so every call in this chain
    // must leave the record alone while still returning the builder.
    second.Field<int32_t>("y", offsetof(Point, y))
        .AddEnumValue("Red", 1)
        .Description("Other.")
        .Tag("again")
        .Tags({"replaced"});
    AddCountingField(second, "direct");  // a direct AddField is refused too, and its converter freed
    EXPECT_EQ(liveConverters.load(), 0);

    const TypeInfo* type = first.type;
    EXPECT_EQ(type->size, sizeof(Point));
    EXPECT_FALSE(type->isEnum);
    EXPECT_EQ(type->typeId, StaticType::Id<Point>());
    EXPECT_EQ(type->id, StaticType::Id<Point>()->id);
    EXPECT_EQ(type->registry, &registry);
    ASSERT_EQ(type->fields.size(), 1u);
    EXPECT_EQ(type->fields[0].name, "x");
    EXPECT_TRUE(type->enumerators.empty());
    EXPECT_EQ(type->description, "A point.");
    EXPECT_EQ(type->tags, std::vector<std::string>{"geo"});
    EXPECT_EQ(registry.GetTypes().size(), 1u);
    EXPECT_EQ(registry.FindType(StaticType::Id<Point>()), type);
    // The refused call passed the identity of Colour. It must not be indexed, or a lookup of
    // Colour would return the record of Point.
    EXPECT_EQ(registry.FindType(StaticType::Id<Colour>()), nullptr);
}

TEST(RegistryTest, FieldRecordsCarryNameHashOwnerAndDeclaredType) {
    BindingRegistry registry;
    TypeBuilder builder = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    // Deliberately differs from the C++ type: the field is an int32 (6) declared as a string (12),
    // which shows that type and declaredType are stored separately.
    const TypeRef declared{12, 0, nullptr};
    const TypeRef unset{};
    builder.Field<int32_t>("x", offsetof(Point, x), "across", Drex::kFieldRequired, &declared)
        .Field<int32_t>("y", offsetof(Point, y), "up", 0, &unset);
    const Drex::FieldInfo& x = builder.type->fields[0];
    // The hash covers the name alone and starts from the offset basis, so code that looks fields
    // up by hash can compute the same value from the text.
    EXPECT_EQ(x.nameHash, Drex::Fnv1a("x", Drex::kFnv1aOffsetBasis));
    EXPECT_EQ(x.description, "across");
    EXPECT_EQ(x.typeId, StaticType::Id<int32_t>());
    EXPECT_EQ(x.type, (TypeRef{6, 0, nullptr}));
    EXPECT_EQ(x.declaredType, declared);
    EXPECT_EQ(x.flags, Drex::kFieldRequired);
    EXPECT_EQ(x.owner, builder.type);
    EXPECT_NE(x.converter, nullptr);
    EXPECT_FALSE(x.optional);
    // A declared reference of kind 0 is not copied.
    EXPECT_FALSE(builder.type->fields[1].declaredType.IsSet());
    EXPECT_EQ(builder.type->fields[1].offset, offsetof(Point, y));
    // Compares addresses: FindField returns the stored record itself, and null for an unknown
    // name.
    EXPECT_EQ(builder.type->FindField("y"), &builder.type->fields[1]);
    EXPECT_EQ(builder.type->FindField("z"), nullptr);
}

TEST(RegistryTest, VoidIdentityIsFoundByNameOnly) {
    BindingRegistry registry;
    // Void stands for a type without a C++ identity. Many names can share it, so the registry
    // keeps it out of the index by identity, and both forms of FindType return null for it.
    TypeBuilder builder = registry.RegisterType(0, "Nothing", StaticType::Id<void>(), false);
    EXPECT_EQ(registry.FindTypeByName("Nothing"), builder.type);
    EXPECT_EQ(registry.GetTypes().count("Nothing"), 1u);
    EXPECT_EQ(registry.FindType(StaticType::Id<void>()), nullptr);
    EXPECT_EQ(Drex::FindType(StaticType::Id<void>(), &registry), nullptr);
}

TEST(RegistryTest, EnumeratorsAreOrderedByNameBytesAndFirstNameWinsForEqualValues) {
    BindingRegistry registry;
    TypeBuilder builder = registry.RegisterType(sizeof(Colour), "Colour", StaticType::Id<Colour>(), true);
    // Adds b before a with the same value 7, so that insertion order and name order disagree about
    // which comes first.
    builder.AddEnumValue("b", 7, "")
        .AddEnumValue("a", 7, "first")
        .AddEnumValue("B", 3, "")
        .AddEnumValue("c", 9, "");
    builder.AddEnumValue("c", 8, "again");  // a repeated name overwrites its entry
    const TypeInfo* type = builder.type;
    std::vector<std::string> names;
    for (const auto& [name, enumerator] : type->enumerators) {
        names.push_back(name);
        EXPECT_EQ(enumerator.name, name);
        EXPECT_EQ(enumerator.owner, type);
    }
    // Byte order puts upper case first: B is 0x42, a is 0x61. The order in which the entries were
    // added plays no part.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "c"}));
    EXPECT_EQ(type->enumerators.at("c").value, 8);
    EXPECT_EQ(type->enumerators.at("c").description, "again");

    // Value 7 belongs to both a and b. The answer is a, the first in name order, although b was
    // added earlier.
    EXPECT_STREQ(Drex::FindEnumValueName(StaticType::Id<Colour>(), 7, &registry), "a");
    EXPECT_STREQ(Drex::FindEnumValueName(StaticType::Id<Colour>(), 3, &registry), "B");
    EXPECT_EQ(Drex::FindEnumValueName(StaticType::Id<Colour>(), 4, &registry), nullptr);
    // Point is not registered here, and the next check passes no registry. Both give null, as an
    // unknown value does.
    EXPECT_EQ(Drex::FindEnumValueName(StaticType::Id<Point>(), 7, &registry), nullptr);
    EXPECT_EQ(Drex::FindEnumValueName(StaticType::Id<Colour>(), 7, nullptr), nullptr);
    EXPECT_TRUE(Drex::EnumHasValue(type, 8));
    // 9 was the value of c before the repeated name replaced it with 8, so no trace of the old
    // value may remain.
    EXPECT_FALSE(Drex::EnumHasValue(type, 9));
    EXPECT_FALSE(Drex::EnumHasValue(nullptr, 0));
}

TEST(RegistryTest, TagsSkipEmptyTextsKeepDuplicatesAndCanBeReplaced) {
    BindingRegistry registry;
    TypeBuilder builder = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    // Empty and null tags are skipped, while the repeated a is kept: five calls leave three tags.
    builder.Tag("").Tag(nullptr).Tag("a").Tag("a").Tag("b");
    EXPECT_EQ(builder.type->tags, (std::vector<std::string>{"a", "a", "b"}));
    // Tags replaces the whole list, whereas Tag appends to it.
    builder.Tags({"x", "y"});
    EXPECT_EQ(builder.type->tags, (std::vector<std::string>{"x", "y"}));

    Drex::EventBuilder event = registry.RegisterEvent("OnPoint", builder.type);
    event.Description("Fired.").Tag("").Tag("t").Tag("t");
    EXPECT_EQ(event.event->tags, (std::vector<std::string>{"t", "t"}));
    // Passes no data type for an event that has one. The first registration wins, so the event
    // keeps pointing at the record of Point.
    Drex::EventBuilder again = registry.RegisterEvent("OnPoint", nullptr);
    EXPECT_TRUE(again.existed);
    // On a new event the empty list would clear the tags. Here it must do nothing, and the two
    // tags stay.
    again.Description("Other.").Tag("u").Tags({});
    EXPECT_EQ(again.event, event.event);
    EXPECT_EQ(event.event->dataType, builder.type);
    EXPECT_EQ(event.event->description, "Fired.");
    EXPECT_EQ(event.event->tags.size(), 2u);
    EXPECT_EQ(registry.FindEvent("OnPoint"), event.event);
    EXPECT_EQ(registry.GetEvents().size(), 1u);
}

TEST(RegistryTest, BuildersMoveTheirRecordAway) {
    BindingRegistry registry;
    TypeBuilder source = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    // Moving hands the record over and leaves the source with a null pointer, so two builders
    // never write to the same record by accident.
    TypeBuilder moved(std::move(source));
    EXPECT_EQ(source.type, nullptr);
    // A builder without a record accepts the whole chain and ignores it, so callers need not check
    // for null between calls.
    source.Description("ignored").Tag("ignored").Field<int32_t>("x", 0);
    moved.Description("kept");
    EXPECT_EQ(moved.type->description, "kept");
    EXPECT_TRUE(moved.type->tags.empty());
    EXPECT_TRUE(moved.type->fields.empty());

    Drex::FunctionInfo* function = registry.AddFunction("F", 1);
    Drex::FunctionBuilder a(function, false);
    Drex::FunctionBuilder b(std::move(a));
    EXPECT_EQ(a.function, nullptr);
    a.AddArgument("ignored");
    // The position advances although the call stored nothing. The moved-to builder has its own
    // position, still 0, so its first argument lands in slot 0.
    EXPECT_EQ(a.index, 1u);
    b.AddArgument("kept");
    EXPECT_EQ(function->arguments[0].name, "kept");
    // Detach drops the record without touching it. The argument added before stays, and later
    // calls on the builder are ignored.
    b.Detach();
    EXPECT_EQ(b.function, nullptr);
    b.Tags({"t"});
    EXPECT_TRUE(function->tags.empty());

    Drex::EventBuilder e = registry.RegisterEvent("E", nullptr);
    Drex::EventBuilder f(std::move(e));
    EXPECT_EQ(e.event, nullptr);
    e.Description("ignored");
    EXPECT_TRUE(f.event->description.empty());
}

TEST(RegistryTest, FunctionArgumentsFillSlotsAndAdvanceEvenOnAnExistingFunction) {
    BindingRegistry registry;
    Drex::FunctionInfo* function = registry.AddFunction("GetThing", 2);
    ASSERT_EQ(registry.FindFunction("GetThing"), function);
    EXPECT_EQ(function->registry, &registry);
    ASSERT_EQ(function->arguments.size(), 2u);
    EXPECT_EQ(function->arguments[1].function, function);

    const TypeRef declared{12, 0, nullptr};
    // Passing false marks the function as new, which allows the builder to write to it.
    Drex::FunctionBuilder builder(function, false);
    builder.AddArgument("id", "the id", &declared).AddArgument("flag").AddArgument("extra");
    EXPECT_EQ(builder.index, 3u);
    ASSERT_EQ(function->arguments.size(), 3u);  // grown for the slot that did not exist
    EXPECT_EQ(function->arguments[0].name, "id");
    EXPECT_EQ(function->arguments[0].nameHash, Drex::Fnv1a("id", Drex::kFnv1aOffsetBasis));
    EXPECT_EQ(function->arguments[0].description, "the id");
    EXPECT_EQ(function->arguments[0].declaredType, declared);
    EXPECT_FALSE(function->arguments[1].declaredType.IsSet());
    EXPECT_EQ(function->arguments[2].function, function);
    builder.Tags({"Plugins"});
    EXPECT_EQ(function->tags, std::vector<std::string>{"Plugins"});

    // Works by slot number and needs no builder. Slot 4 does not exist yet with three arguments
    // present, so the list grows to five, and the new slots must also point back at their
    // function.
    Drex::FunctionInfo::SetArgumentType(function, 0, TypeRef{6, 0, nullptr}, true);
    Drex::FunctionInfo::SetArgumentType(function, 4, TypeRef{1, 0, nullptr}, false);
    EXPECT_EQ(function->arguments[0].type.kind, 6u);
    EXPECT_TRUE(function->arguments[0].optional);
    ASSERT_EQ(function->arguments.size(), 5u);
    EXPECT_EQ(function->arguments[4].function, function);

    // Passing true marks the record as existing: names, descriptions and tags are refused, but the
    // position still moves to 2, so it matches the number of arguments the caller listed.
    Drex::FunctionBuilder existing(registry.FindFunction("GetThing"), true);
    existing.AddArgument("other", "changed").AddArgument("other").Tags({});
    EXPECT_EQ(existing.index, 2u);
    EXPECT_EQ(function->arguments[0].name, "id");
    EXPECT_EQ(function->arguments[1].name, "flag");
    EXPECT_EQ(function->tags.size(), 1u);
}

TEST(RegistryTest, HandlerAccessorsReadTheFunctionRecord) {
    BindingRegistry registry;
    TypeBuilder point = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    Drex::FunctionInfo* function = registry.AddFunction("Put", 1);
    Drex::FunctionBuilder(function, false).AddArgument("body");
    Drex::FunctionInfo::SetArgumentType(function, 0, Drex::GetTypeRef(StaticType::Id<Point>(), &registry),
                                        false);
    // Kind 17 is struct, and the last member names which struct. GetResultType returns that
    // pointer.
    function->result = TypeRef{17, 0, point.type};

    // Lives on the stack and is not owned by the function record. It is declared after the
    // registry, so it is destroyed first.
    CountingHandler handler(function, &registry, nullptr);
    EXPECT_EQ(handler.GetFunction(), function);
    EXPECT_EQ(handler.GetRegistry(), &registry);
    EXPECT_STREQ(handler.GetArgumentName(0), "body");
    // An index past the last argument gives an empty name but a null type, so names can be printed
    // directly while types need a check.
    EXPECT_STREQ(handler.GetArgumentName(1), "");
    EXPECT_EQ(handler.GetArgumentType(0), point.type);
    EXPECT_EQ(handler.GetArgumentType(1), nullptr);
    EXPECT_EQ(handler.GetResultType(), point.type);

    // A handler may have no function at all. The accessors then answer as they do for a missing
    // argument.
    CountingHandler detached(nullptr, &registry, nullptr);
    EXPECT_STREQ(detached.GetArgumentName(0), "");
    EXPECT_EQ(detached.GetArgumentType(0), nullptr);
    EXPECT_EQ(detached.GetResultType(), nullptr);
}

TEST(RegistryTest, TypeRefOfRegisteredEnumsAndStructs) {
    BindingRegistry registry;
    TypeBuilder point = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    TypeBuilder colour = registry.RegisterType(sizeof(Colour), "Colour", StaticType::Id<Colour>(), true);
    EXPECT_EQ(Drex::GetTypeRef(StaticType::Id<Point>(), &registry), (TypeRef{17, 0, point.type}));
    EXPECT_EQ(Drex::GetTypeRef(StaticType::Id<Colour>(), &registry), (TypeRef{16, 0, colour.type}));
    // Only registered identities are resolved. Although double has a kind code of its own, 11, the
    // result is an unset reference, as it is for a null identity or a null registry.
    EXPECT_EQ(Drex::GetTypeRef(StaticType::Id<double>(), &registry), TypeRef{});
    EXPECT_EQ(Drex::GetTypeRef(nullptr, &registry), TypeRef{});
    EXPECT_EQ(Drex::GetTypeRef(StaticType::Id<Point>(), nullptr), TypeRef{});
}

TEST(RegistryTest, RecordsAreListedInRegistrationOrderWithStableAddresses) {
    BindingRegistry registry;
    std::vector<const TypeInfo*> made;
    std::vector<const std::string*> names;
    for (int i = 0; i < 40; ++i) {
        // Names run from T39 down to T0, so a list sorted by name would differ from the order of
        // registration.
        const std::string name = "T" + std::to_string(39 - i);
        // The void identity lets forty types coexist without competing for one entry in the index
        // by identity.
        TypeBuilder builder = registry.RegisterType(4, name.c_str(), StaticType::Id<void>(), false);
        for (int f = 0; f < 20; ++f) builder.Field<int32_t>(("f" + std::to_string(f)).c_str(), 0);
        made.push_back(builder.type);
        names.push_back(&builder.type->fields.front().name);
    }
    const std::vector<TypeInfo*> listed = registry.GetTypesInOrder();
    ASSERT_EQ(listed.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(listed[i], made[i]);
        // The first field's text stayed where it was while nineteen more fields were added.
        EXPECT_EQ(&listed[i]->fields.front().name, names[i]);
        EXPECT_EQ(listed[i]->fields.back().name, "f19");
    }

    // Adds b before a, again so that sorting by name would be noticed.
    registry.AddFunction("b", 0);
    registry.AddFunction("a", 0);
    // The third argument keeps the function out of both the lists and the lookup by name. The
    // registry still owns it, and the returned pointer is the only way to reach it.
    registry.AddFunction("hidden", 0, true);
    const std::vector<Drex::FunctionInfo*> functions = registry.GetFunctionsInOrder();
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0]->name, "b");
    EXPECT_EQ(functions[1]->name, "a");
    EXPECT_EQ(registry.FindFunction("hidden"), nullptr);
    EXPECT_EQ(registry.GetFunctions().size(), 2u);

    registry.AddEvent("second", nullptr);
    registry.AddEvent("first", nullptr);
    const std::vector<Drex::EventInfo*> events = registry.GetEventsInOrder();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->name, "second");
}

TEST(RegistryTest, UnregisteringAFunctionDestroysItsHandlerWhileTheRecordLives) {
    liveHandlers = 0;
    BindingRegistry registry;
    std::string seen;
    Drex::FunctionInfo* function = registry.AddFunction("Gone", 0);
    // The function record owns its handler, and the handler points back at the record without
    // owning it.
    function->handler = std::make_unique<CountingHandler>(function, &registry, &seen);
    Drex::FunctionInfo* unlisted = registry.AddFunction("Unlisted", 0, true);
    unlisted->handler = std::make_unique<CountingHandler>(unlisted, &registry, nullptr);
    EXPECT_EQ(liveHandlers.load(), 2);

    registry.UnregisterFunction(function);
    EXPECT_EQ(liveHandlers.load(), 1);
    EXPECT_EQ(seen, "Gone");
    EXPECT_EQ(registry.FindFunction("Gone"), nullptr);
    // Takes the record pointer, not a name, so it can also remove a function that no lookup would
    // find.
    registry.UnregisterFunction(unlisted);
    EXPECT_EQ(liveHandlers.load(), 0);
    // A null pointer is accepted and ignored.
    registry.UnregisterFunction(nullptr);
}

TEST(RegistryTest, ANameRegisteredAgainByAddTypeGivesWayAndTheOldRecordIsStillFreed) {
    liveConverters = 0;
    {
        BindingRegistry registry;
        TypeBuilder first = registry.RegisterType(4, "Same", StaticType::Id<Point>(), false);
        AddCountingField(first, "a");
        // Unlike RegisterType, AddType makes a new record even when the name is taken. From here
        // the name leads to the second record, while the identity still leads to the first.
        TypeInfo* second = registry.AddType(8, "Same", StaticType::Id<Point>(), false);
        EXPECT_EQ(registry.FindTypeByName("Same"), second);
        EXPECT_EQ(registry.FindType(StaticType::Id<Point>()), first.type);  // the id keeps its first record
        EXPECT_EQ(registry.GetTypesInOrder(), std::vector<TypeInfo*>{second});
        // The displaced record has left the listing but stays owned, so its converter lives until
        // the registry goes at the end of this block.
        EXPECT_EQ(liveConverters.load(), 1);
    }
    EXPECT_EQ(liveConverters.load(), 0);
}

TEST(RegistryLifeTest, ShutdownOfANeverInitialisedRegistryDoesNothing) {
    liveConverters = 0;
    BindingRegistry registry;
    TypeBuilder builder = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    AddCountingField(builder, "x");
    // Without an earlier Initialize this call must keep the records, so the builder's pointer is
    // still valid in the checks below.
    registry.Shutdown();
    EXPECT_FALSE(registry.IsInitialized());
    EXPECT_EQ(registry.FindTypeByName("Point"), builder.type);
    EXPECT_EQ(liveConverters.load(), 1);
}

TEST(RegistryLifeTest, ANeverInitialisedRegistryFreesItsRecordsWhenDestroyed) {
    liveConverters = 0;
    liveHandlers = 0;
    {
        // The inner block ends the registry's life before the counters are read again, so the
        // final zeros come from its destructor alone.
        BindingRegistry registry;
        TypeBuilder builder = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
        AddCountingField(builder, "x");
        AddCountingField(builder, "y");
        Drex::FunctionInfo* function = registry.AddFunction("F", 0);
        function->handler = std::make_unique<CountingHandler>(function, &registry, nullptr);
        registry.AddEvent("E", builder.type);
        EXPECT_EQ(liveConverters.load(), 2);
        EXPECT_EQ(liveHandlers.load(), 1);
    }
    EXPECT_EQ(liveConverters.load(), 0);
    EXPECT_EQ(liveHandlers.load(), 0);
}

TEST(RegistryLifeTest, ShutdownDestroysEveryRecordWithItsConvertersAndHandlers) {
    liveConverters = 0;
    liveHandlers = 0;
    BindingRegistry registry;
    registry.Initialize();
    EXPECT_TRUE(registry.IsInitialized());
    // Taken after Initialize, which may register types of its own, so the test does not depend on
    // how many there are.
    const size_t builtinTypes = registry.GetTypes().size();
    TypeBuilder builder = registry.RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    AddCountingField(builder, "x");
    Drex::FunctionInfo* function = registry.AddFunction("F", 0);
    function->handler = std::make_unique<CountingHandler>(function, &registry, nullptr);
    EXPECT_EQ(registry.GetTypes().size(), builtinTypes + 1);

    // Frees the records, so builder.type and function dangle from here on. The checks below go
    // through the registry and the counters only.
    registry.Shutdown();
    EXPECT_FALSE(registry.IsInitialized());
    EXPECT_EQ(liveConverters.load(), 0);
    EXPECT_EQ(liveHandlers.load(), 0);
    // Empty means that types added by Initialize are gone too, not just the one this test
    // registered.
    EXPECT_TRUE(registry.GetTypes().empty());
    EXPECT_TRUE(registry.GetFunctions().empty());
    EXPECT_TRUE(registry.GetEvents().empty());
    EXPECT_EQ(registry.FindType(StaticType::Id<Point>()), nullptr);
}

TEST(RegistryConcurrencyTest, ThreadsRegisteringOneNameGetOneRecord) {
    BindingRegistry registry;
    constexpr int kThreads = 8;
    // Sized before the threads start. Each thread writes only to its own element, so the vectors
    // need no lock.
    std::vector<TypeInfo*> seen(kThreads, nullptr);
    std::vector<int> fresh(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it. The rest is captured
        // by reference and stays alive until the threads are joined.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string name = "Shared" + std::to_string(i);
                TypeBuilder builder = registry.RegisterType(4, name.c_str(), StaticType::Id<void>(), false);
                // For each name just one of the eight callers may be told that it created the
                // record.
                if (!builder.existed) ++fresh[t];
                if (i == 0) seen[t] = builder.type;
            }
        });
    }
    // Joining first makes the writes of all threads visible to the sums and comparisons below.
    for (std::thread& thread : threads) thread.join();
    int total = 0;
    for (int count : fresh) total += count;
    // Eight threads make 1600 calls for 200 names, so 200 must report a new record and 1400 an
    // existing one.
    EXPECT_EQ(total, 200);
    EXPECT_EQ(registry.GetTypes().size(), 200u);
    for (TypeInfo* type : seen) EXPECT_EQ(type, seen[0]);
}

// Registration from a static initialiser of this program, before main runs.
BindingRegistry& StaticRegistry() {
    // Built on the first call, so an initialiser that runs before main can use it without
    // depending on the order in which other globals are constructed.
    static BindingRegistry registry;
    return registry;
}
// The value itself hardly matters: the lambda runs for its side effect, filling the registry while
// the program loads.
const bool kRegisteredAtLoad = [] {
    StaticRegistry()
        .RegisterType(sizeof(Point), "Point", StaticType::Id<Point>(), false)
        .Field<int32_t>("x", offsetof(Point, x))
        .Field<int32_t>("y", offsetof(Point, y));
    return true;
}();

TEST(RegistryLifeTest, RecordsRegisteredFromAStaticInitialiserAreComplete) {
    ASSERT_TRUE(kRegisteredAtLoad);
    const TypeInfo* type = StaticRegistry().FindType(StaticType::Id<Point>());
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->fields.size(), 2u);
    Drex::ValueResult out;
    const Point point{3, -4};
    // Converting a real struct needs the offset and the converter of each field, so it proves more
    // than the field count does: y must be read from offset 4 and come out as -4.
    Drex::StructToValue(&out, &point, type, &StaticRegistry());
    ASSERT_TRUE(out.ok) << out.GetError();
    EXPECT_EQ(out.value["y"].GetSigned(), -4);
}

}  // namespace
