/*
 * Checks conversion between native C++ values and Value trees in both directions, for registered
 * records as well as for single scalars, enums, texts, optionals and vectors. Before each test the
 * fixture fills a registry with the test types; its helpers then run either the converter of one
 * native type or the record functions, which work from a type's registered fields. A ValueResult
 * carries the outcome through nested conversions, so the first error stops whatever follows, and
 * many tests compare the exact error text. Targets often start with a value that differs from the
 * expected one, which shows whether a conversion wrote, zeroed or left them.
 */
#include "sdk/binding/conversion.h"
#include "sdk/binding/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "tests/binding/locale_test_support.h"
#include "tests/binding/value_test_support.h"

namespace {

using Drex::BindingRegistry;
using Drex::TypeInfo;
using Drex::Value;
using Drex::ValueKind;
using Drex::ValueResult;

enum class Mood : int32_t { Calm = 0, Happy = 1, Angry = 2 };
// The enumerators are character codes, so Good is the number 49 ('1') and not 1.
enum class Grade : char { None = '0', Good = '1', Bad = '2' };
// One byte wide with a negative enumerator: -2 is stored as the byte 0xFE and has to read back as
// -2, not as 254.
enum class Tiny : int8_t { Minus = -2, Zero = 0 };
// SetUp never registers this enum, which makes it the unregistered enumeration of the error tests.
enum class Unregistered : int32_t { A = 1 };

struct Inner {
    int32_t n = 0;
    std::string label;
};

// Fields stand in the same order here, in SetUp and in the expected table of the field binder
// test. That table is compared by position, so a new field belongs at the same place in all three.
struct Everything {
    bool flag = false;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f = 0.0f;
    double d = 0.0;
    std::string text;
    Value object;
    Mood mood = Mood::Calm;
    Grade grade = Grade::None;
    Tiny tiny = Tiny::Zero;
    Inner inner;
    std::optional<std::string> maybeText;
    std::optional<Inner> maybeInner;
    std::vector<int32_t> ints;
    std::vector<uint64_t> ids;
    std::vector<std::string> texts;
    std::vector<Value> objects;
    std::vector<Inner> inners;
    std::vector<Mood> moods;
};

// The default 7 of the last field differs from the 9 the test offers, so a walk that went on after
// the missing field would show.
struct WithRequired {
    int32_t before = 0;
    int32_t must = 0;
    int32_t after = 7;
};

// All of these fields are registered with the omit flag, so a record holding only defaults
// converts to a structure without members.
struct WithOmit {
    bool flag = false;
    int32_t number = 0;
    double real = 0.0;
    std::string text;
    std::vector<int32_t> list;
    Mood mood = Mood::Calm;
    std::optional<std::string> maybe;
    Value object;
};

// A field left out as a default, then fields that may leave their value empty.
struct OmitThenEmpty {
    std::string text;
    std::optional<std::string> maybe;
    int32_t number = 0;
    std::optional<std::string> other;
};

// SetUp never registers this structure. It serves both as a nested field and as a direct argument
// together with a null type description.
struct Orphan {
    int32_t n = 0;
};

// The walk meets the structure before the enum. Input without an "orphan" member passes over the
// first field and so reaches the error of the second.
struct HoldsOrphan {
    Orphan orphan;
    Unregistered loose = Unregistered::A;
};

// Fields that convert, then one that cannot.
struct LateOrphan {
    // The defaults here are not empty, so there are converted fields to discard by the time the
    // last field fails.
    std::string text = "kept";
    std::vector<Inner> inners{Inner{1, "one"}, Inner{2, "two"}};
    Orphan orphan;
};

// The nested record sits between two numbers, which shows whether a failure inside it also stops
// the walk of the enclosing record.
struct Outer {
    int32_t first = 0;
    Inner inner;
    int32_t last = 0;
};

class ConversionTest : public ::testing::Test {
protected:
    // Mood, Grade, Tiny and Inner are registered ahead of the records that have fields of these
    // types. The field binder test expects such fields to point at the very TypeInfo that TypeOf
    // returns.
    void SetUp() override {
        // The last argument is true for the enums and false for the records below.
        registry_.RegisterType(sizeof(Mood), "Mood", StaticType::Id<Mood>(), true)
            .AddEnumValue("Calm", 0)
            .AddEnumValue("Happy", 1)
            .AddEnumValue("Angry", 2);
        // The character literals widen to their codes, so the registered numbers are 48, 49 and
        // 50.
        registry_.RegisterType(sizeof(Grade), "Grade", StaticType::Id<Grade>(), true)
            .AddEnumValue("None", '0')
            .AddEnumValue("Good", '1')
            .AddEnumValue("Bad", '2');
        // The size passed here is 1, against 4 for Mood. Reading a Tiny with the wider size would
        // take in the bytes stored after it.
        registry_.RegisterType(sizeof(Tiny), "Tiny", StaticType::Id<Tiny>(), true)
            .AddEnumValue("Minus", -2)
            .AddEnumValue("Zero", 0);
        // Each field pairs a native type with a byte offset into the record. The two must belong
        // to the same member, otherwise the converter would treat foreign memory as that type.
        registry_.RegisterType(sizeof(Inner), "Inner", StaticType::Id<Inner>(), false)
            .Field<int32_t>("n", offsetof(Inner, n))
            .Field<std::string>("label", offsetof(Inner, label));
        // None of these fields carries a flag: a missing member is no error, and a default value
        // is still written. The round trip therefore expects 21 members, one for each field.
        registry_.RegisterType(sizeof(Everything), "Everything", StaticType::Id<Everything>(), false)
            .Field<bool>("flag", offsetof(Everything, flag))
            .Field<int32_t>("i32", offsetof(Everything, i32))
            .Field<uint32_t>("u32", offsetof(Everything, u32))
            .Field<int64_t>("i64", offsetof(Everything, i64))
            .Field<uint64_t>("u64", offsetof(Everything, u64))
            .Field<float>("f", offsetof(Everything, f))
            .Field<double>("d", offsetof(Everything, d))
            .Field<std::string>("text", offsetof(Everything, text))
            .Field<Value>("object", offsetof(Everything, object))
            .Field<Mood>("mood", offsetof(Everything, mood))
            .Field<Grade>("grade", offsetof(Everything, grade))
            .Field<Tiny>("tiny", offsetof(Everything, tiny))
            .Field<Inner>("inner", offsetof(Everything, inner))
            .Field<std::optional<std::string>>("maybeText", offsetof(Everything, maybeText))
            .Field<std::optional<Inner>>("maybeInner", offsetof(Everything, maybeInner))
            .Field<std::vector<int32_t>>("ints", offsetof(Everything, ints))
            .Field<std::vector<uint64_t>>("ids", offsetof(Everything, ids))
            .Field<std::vector<std::string>>("texts", offsetof(Everything, texts))
            .Field<std::vector<Value>>("objects", offsetof(Everything, objects))
            .Field<std::vector<Inner>>("inners", offsetof(Everything, inners))
            .Field<std::vector<Mood>>("moods", offsetof(Everything, moods));
        // Only "must" is required; "before" and "after" may be missing from the input.
        registry_.RegisterType(sizeof(WithRequired), "WithRequired", StaticType::Id<WithRequired>(), false)
            .Field<int32_t>("before", offsetof(WithRequired, before))
            .Field<int32_t>("must", offsetof(WithRequired, must), "", Drex::kFieldRequired)
            .Field<int32_t>("after", offsetof(WithRequired, after));
        // Shared by the two registrations that follow.
        const uint32_t omit = Drex::kFieldOmitDefault;
        registry_.RegisterType(sizeof(WithOmit), "WithOmit", StaticType::Id<WithOmit>(), false)
            .Field<bool>("flag", offsetof(WithOmit, flag), "", omit)
            .Field<int32_t>("number", offsetof(WithOmit, number), "", omit)
            .Field<double>("real", offsetof(WithOmit, real), "", omit)
            .Field<std::string>("text", offsetof(WithOmit, text), "", omit)
            .Field<std::vector<int32_t>>("list", offsetof(WithOmit, list), "", omit)
            .Field<Mood>("mood", offsetof(WithOmit, mood), "", omit)
            .Field<std::optional<std::string>>("maybe", offsetof(WithOmit, maybe), "", omit)
            .Field<Value>("object", offsetof(WithOmit, object), "", omit);
        // Flagged and unflagged fields alternate, so each optional comes right after a field that
        // can be dropped.
        registry_.RegisterType(sizeof(OmitThenEmpty), "OmitThenEmpty", StaticType::Id<OmitThenEmpty>(), false)
            .Field<std::string>("text", offsetof(OmitThenEmpty, text), "", omit)
            .Field<std::optional<std::string>>("maybe", offsetof(OmitThenEmpty, maybe))
            .Field<int32_t>("number", offsetof(OmitThenEmpty, number), "", omit)
            .Field<std::optional<std::string>>("other", offsetof(OmitThenEmpty, other));
        // Orphan and Unregistered are not registered before the record that uses them.
        registry_.RegisterType(sizeof(HoldsOrphan), "HoldsOrphan", StaticType::Id<HoldsOrphan>(), false)
            .Field<Orphan>("orphan", offsetof(HoldsOrphan, orphan))
            .Field<Unregistered>("loose", offsetof(HoldsOrphan, loose));
        // Fields are walked in registration order. With "orphan" last, "text" and "inners" have
        // already been converted when the failure comes.
        registry_.RegisterType(sizeof(LateOrphan), "LateOrphan", StaticType::Id<LateOrphan>(), false)
            .Field<std::string>("text", offsetof(LateOrphan, text))
            .Field<std::vector<Inner>>("inners", offsetof(LateOrphan, inners))
            .Field<Orphan>("orphan", offsetof(LateOrphan, orphan));
        registry_.RegisterType(sizeof(Outer), "Outer", StaticType::Id<Outer>(), false)
            .Field<int32_t>("first", offsetof(Outer, first))
            .Field<Inner>("inner", offsetof(Outer, inner))
            .Field<int32_t>("last", offsetof(Outer, last));
    }

    // Returns the registry's own entry, so tests can compare types by pointer.
    template <class T>
    const TypeInfo* TypeOf() {
        return registry_.FindType(StaticType::Id<T>());
    }

    // Converts input into native as a field of type T named "field" would be; returns the error ("" on
    // success).
    template <class T>
    std::string From(const Value& input, T& native) {
        Drex::TypedValueConverter<T> converter;
        ValueResult result;
        // The type description comes from registry_, so enums and records convert here only when
        // SetUp has registered them. The name "field" is what error messages about the outermost
        // value quote.
        converter.FromValue(&result, &native, &input, "field", Drex::NativeTypeRef<T>(&registry_).type,
                            &registry_);
        return result.ok ? std::string() : result.GetError();
    }
    // For tests that look only at the message. The target is value-initialized and then discarded.
    template <class T>
    std::string FromError(const Value& input) {
        T native{};
        return From(input, native);
    }

    // Returns the whole result, so the caller can test ok before using the value.
    template <class T>
    ValueResult To(const T& native) {
        Drex::TypedValueConverter<T> converter;
        ValueResult result;
        converter.ToValue(&result, &native, Drex::NativeTypeRef<T>(&registry_).type, &registry_);
        return result;
    }

    // Calls the record function directly with the registered description. The check on interned
    // texts runs for failed conversions too, and since it is an EXPECT the test carries on after a
    // mismatch.
    template <class T>
    ValueResult RecordToValue(const T& native) {
        ValueResult result;
        Drex::StructToValue(&result, &native, TypeOf<T>(), &registry_);
        // Field names are interned with the hash their records keep: one entry per text all the same.
        EXPECT_TRUE(KuaTest::InternedTextsMatch(result.value));
        return result;
    }
    // "record" names the outermost value in error messages; a failure in a nested field quotes
    // that field's name instead. The caller supplies the native record, so its previous contents
    // show which fields were left alone.
    template <class T>
    ValueResult RecordFromValue(const Value& input, T& native) {
        ValueResult result;
        Drex::StructFromValue(&result, &native, &input, "record", TypeOf<T>(), &registry_);
        return result;
    }

    // GoogleTest builds a new fixture object for each test, so registrations are not shared
    // between tests.
    BindingRegistry registry_;
};

Value Text(const char* text) {
    Value v;
    v = text;
    return v;
}
// The type of the argument decides the kind that is stored, which is why callers write int64_t{1},
// uint64_t{1}, 1.0 or true: messages then speak of signed, unsigned, float and bool inputs.
template <class N>
Value Number(N n) {
    Value v;
    v = n;
    return v;
}
// MakeCollection comes before the loop so that an empty list still gives a collection and not an
// empty Value; the double conversion in the message table depends on that.
Value Collection(std::initializer_list<Value> elements) {
    Value v;
    v.MakeCollection();
    for (const Value& element : elements) v.Append() = element;
    return v;
}

// ---------------------------------------------------------------------------------------------------------
// Records

TEST_F(ConversionTest, FieldBindersMakeTheTypeReferencesOfTheirNativeTypes) {
    const TypeInfo* everything = TypeOf<Everything>();
    ASSERT_NE(everything, nullptr);
    struct Expected {
        const char* name;
        uint32_t kind;
        uint32_t elementKind;
        const TypeInfo* type;
        bool optional;
    };
    // Only vectors, kind 15, have an element kind, and their type pointer is that of the element:
    // "inners" has element kind 17 and points at Inner. An optional keeps the kind of what it
    // holds and sets the flag, so "maybeText" is kind 12 just like "text". The kinds are written
    // as plain numbers, so renumbering them makes this test fail.
    const Expected expected[] = {
        {"flag", 1, 0, nullptr, false},
        {"i32", 6, 0, nullptr, false},
        {"u32", 7, 0, nullptr, false},
        {"i64", 8, 0, nullptr, false},
        {"u64", 9, 0, nullptr, false},
        {"f", 10, 0, nullptr, false},
        {"d", 11, 0, nullptr, false},
        {"text", 12, 0, nullptr, false},
        {"object", 13, 0, nullptr, false},
        {"mood", 16, 0, TypeOf<Mood>(), false},
        {"grade", 16, 0, TypeOf<Grade>(), false},
        {"tiny", 16, 0, TypeOf<Tiny>(), false},
        {"inner", 17, 0, TypeOf<Inner>(), false},
        {"maybeText", 12, 0, nullptr, true},
        {"maybeInner", 17, 0, TypeOf<Inner>(), true},
        {"ints", 15, 6, nullptr, false},
        {"ids", 15, 9, nullptr, false},
        {"texts", 15, 12, nullptr, false},
        {"objects", 15, 13, nullptr, false},
        {"inners", 15, 17, TypeOf<Inner>(), false},
        {"moods", 15, 16, TypeOf<Mood>(), false},
    };
    // Stops the test on a different count, because the loop indexes both lists with the same i.
    ASSERT_EQ(everything->fields.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Drex::FieldInfo& field = everything->fields[i];
        EXPECT_EQ(field.name, expected[i].name);
        EXPECT_EQ(field.type.kind, expected[i].kind) << field.name;
        EXPECT_EQ(field.type.elementKind, expected[i].elementKind) << field.name;
        EXPECT_EQ(field.type.type, expected[i].type) << field.name;
        EXPECT_EQ(field.optional, expected[i].optional) << field.name;
    }
    // The identity is that of the whole field type, not of the element.
    EXPECT_EQ(everything->FindField("inners")->typeId, StaticType::Id<std::vector<Inner>>());
    EXPECT_EQ(everything->FindField("maybeInner")->typeId, StaticType::Id<std::optional<Inner>>());
}

TEST_F(ConversionTest, RecordWithEveryFieldKindRoundTrips) {
    // Several values sit where a wrong intermediate type would damage them: 4000000000 exceeds the
    // int32 maximum of 2147483647, the i64 is the lowest of its type, and the u64 maximum does not
    // fit an int64.
    Everything source;
    source.flag = true;
    source.i32 = -123456;
    source.u32 = 4000000000u;
    source.i64 = std::numeric_limits<int64_t>::min();
    source.u64 = std::numeric_limits<uint64_t>::max();
    source.f = 1.5f;
    source.d = -2.25;
    source.text = "Lux";
    // Indexing an empty Value by name makes it a structure, and Append on the new member makes
    // that one a collection.
    source.object["nested"].Append() = "deep";
    source.mood = Mood::Angry;
    source.grade = Grade::Good;
    source.tiny = Tiny::Minus;
    source.inner = Inner{5, "five"};
    source.maybeText = "maybe";
    source.maybeInner = Inner{6, "six"};
    source.ints = {1, -2, 3};
    source.ids = {7, 18446744073709551615u};
    // The empty text in the middle has to stay a text and must not become an empty Value; the kind
    // check on element 1 below tests this.
    source.texts = {"a", "", "c"};
    source.objects.resize(2);
    source.objects[0] = "x";
    source.objects[1]["k"] = true;
    source.inners = {Inner{1, "one"}, Inner{2, "two"}};
    source.moods = {Mood::Happy, Mood::Calm};

    const ValueResult out = RecordToValue(source);
    ASSERT_TRUE(out.ok) << out.GetError();
    const Value& v = out.value;
    EXPECT_EQ(v.Size(), 21u);
    EXPECT_EQ(v["flag"].GetBool(), true);
    EXPECT_EQ(v["i32"].GetSigned(), -123456);
    EXPECT_EQ(v["u32"].GetUnsigned(), 4000000000u);
    // The stored kind follows the signedness of the native field, not the size of the number.
    EXPECT_EQ(v["i64"].Kind(), ValueKind::Signed);
    EXPECT_EQ(v["u64"].Kind(), ValueKind::Unsigned);
    // 1.5 has an exact binary form, so widening the float to double changes nothing and an exact
    // comparison holds.
    EXPECT_EQ(v["f"].GetFloat(), 1.5);
    EXPECT_EQ(*v["text"].GetString(), "Lux");
    EXPECT_EQ(*v["object"]["nested"][0].GetString(), "deep");
    ASSERT_EQ(v["mood"].Kind(), ValueKind::Enum);
    EXPECT_EQ(v["mood"].GetEnum()->value, 2);
    EXPECT_EQ(v["mood"].GetEnum()->type, StaticType::Id<Mood>());
    // The number kept is the character code 49.
    EXPECT_EQ(v["grade"].GetEnum()->value, '1');
    EXPECT_EQ(v["tiny"].GetEnum()->value, -2);  // a 1-byte enum reads sign-extended
    EXPECT_EQ(v["inner"]["n"].GetSigned(), 5);
    EXPECT_EQ(*v["maybeText"].GetString(), "maybe");
    EXPECT_EQ(*v["maybeInner"]["label"].GetString(), "six");
    EXPECT_EQ(v["ints"].Size(), 3u);
    EXPECT_EQ(v["ints"][1].GetSigned(), -2);
    EXPECT_EQ(v["ids"][1].GetUnsigned(), 18446744073709551615u);
    EXPECT_EQ(v["texts"][1].Kind(), ValueKind::String);
    EXPECT_EQ(v["objects"][1]["k"].GetBool(), true);
    EXPECT_EQ(*v["inners"][1]["label"].GetString(), "two");
    EXPECT_EQ(v["moods"][0].GetEnum()->value, 1);

    // The target starts from the defaults, which differ from the source, so a field that was not
    // written back would fail its comparison.
    Everything back;
    const ValueResult status = RecordFromValue(v, back);
    ASSERT_TRUE(status.ok) << status.GetError();
    EXPECT_EQ(back.flag, source.flag);
    EXPECT_EQ(back.i32, source.i32);
    EXPECT_EQ(back.u32, source.u32);
    EXPECT_EQ(back.i64, source.i64);
    EXPECT_EQ(back.u64, source.u64);
    EXPECT_EQ(back.f, source.f);
    EXPECT_EQ(back.d, source.d);
    EXPECT_EQ(back.text, source.text);
    EXPECT_EQ(*back.object["nested"][0].GetString(), "deep");
    EXPECT_EQ(back.mood, source.mood);
    EXPECT_EQ(back.grade, source.grade);
    EXPECT_EQ(back.tiny, source.tiny);
    EXPECT_EQ(back.inner.n, 5);
    EXPECT_EQ(back.inner.label, "five");
    EXPECT_EQ(back.maybeText, source.maybeText);
    ASSERT_TRUE(back.maybeInner.has_value());
    EXPECT_EQ(back.maybeInner->n, 6);
    EXPECT_EQ(back.ints, source.ints);
    EXPECT_EQ(back.ids, source.ids);
    EXPECT_EQ(back.texts, source.texts);
    ASSERT_EQ(back.objects.size(), 2u);
    EXPECT_EQ(*back.objects[0].GetString(), "x");
    ASSERT_EQ(back.inners.size(), 2u);
    EXPECT_EQ(back.inners[1].label, "two");
    EXPECT_EQ(back.moods, source.moods);
}

TEST_F(ConversionTest, MissingUnknownAndCaseDifferingMembersLeaveFieldsAlone) {
    // Neither value is a default of Inner, so resetting a field would be noticed as well as
    // overwriting it.
    Inner native{42, "kept"};
    Value input;
    input["N"] = int64_t{1};      // differs in case only: ignored
    input["other"] = int64_t{2};  // no such field: ignored
    input["label"] = Value();     // empty: the same as missing
    const ValueResult status = RecordFromValue(input, native);
    ASSERT_TRUE(status.ok) << status.GetError();
    EXPECT_EQ(native.n, 42);
    EXPECT_EQ(native.label, "kept");
}

TEST_F(ConversionTest, RequiredFieldFailsWhenMissingOrEmptyAndStopsTheWalk) {
    // The first pass leaves "must" out, the second adds it as an empty Value; both have to end
    // with the same message. In each pass 3 is written to "before", the walk then stops at "must",
    // and "after" keeps its 7 although the input holds 9.
    for (const bool present : {false, true}) {
        WithRequired native;
        Value input;
        input["before"] = int64_t{3};
        if (present) input["must"] = Value();
        input["after"] = int64_t{9};
        const ValueResult status = RecordFromValue(input, native);
        EXPECT_FALSE(status.ok);
        EXPECT_EQ(
            status.GetError(),
            "Couldn't assign value to 'record' of type WithRequired because the input structure doesn't "
            "have required field 'must'.");
        EXPECT_EQ(native.before, 3);  // converted before the failure
        EXPECT_EQ(native.after, 7);   // untouched after it
    }
}

TEST_F(ConversionTest, FirstFailureEndsTheWalkAndNamesTheInnermostField) {
    Outer native;
    // Differs from both the default 0 and the input 5, so 11 at the end proves that the outer walk
    // stopped.
    native.last = 11;
    Value input;
    input["first"] = int64_t{1};
    input["inner"]["n"] = "not a number";
    input["inner"]["label"] = "unread";
    input["last"] = int64_t{5};
    const ValueResult status = RecordFromValue(input, native);
    // The message speaks of "n" and its type int32; neither "inner" nor "record" appears in it.
    EXPECT_EQ(status.GetError(), "Value not a number for 'n' of type int32 is in an incorrect format");
    EXPECT_EQ(native.first, 1);
    EXPECT_EQ(native.inner.n, 0);  // the failing field holds its converter's zero value
    EXPECT_TRUE(native.inner.label.empty());
    EXPECT_EQ(native.last, 11);

    // Vector elements and optionals pass the same result down.
    Everything everything;
    // The empty first element is passed over without an error, so the text "x" is what fails.
    // Elements are reported under the name of the vector field, without an index.
    Value bad;
    bad["inners"] = Collection({Value(), Text("x")});
    EXPECT_EQ(RecordFromValue(bad, everything).GetError(),
              "Couldn't assign value to 'inners' of type Inner because the input not a structure.");
    // 1.5e10 is beyond the int32 maximum. The failure happens inside the contained record, before
    // the optional receives a value.
    Value badOptional;
    badOptional["maybeInner"]["n"] = 1.5e10;
    EXPECT_EQ(RecordFromValue(badOptional, everything).GetError(),
              "Value 1.5e+10 for 'n' of type int32 is out of range");
    EXPECT_FALSE(everything.maybeInner.has_value());  // not assigned after a failure
}

TEST_F(ConversionTest, UnregisteredNestedTypesFailCleanly) {
    HoldsOrphan native;
    // "orphan" is the first field, so the walk ends there and the enum is not reached.
    const ValueResult out = RecordToValue(native);
    EXPECT_EQ(out.GetError(), "Couldn't convert native value because it's an unregistered structure.");

    Value input;
    input["orphan"]["n"] = int64_t{1};
    EXPECT_EQ(
        RecordFromValue(input, native).GetError(),
        "Couldn't assign value to 'orphan' because the input is an unregistered structure or not a structure "
        "at all.");
    // Without an "orphan" member the first field is skipped as missing, so the unregistered enum
    // is the first thing to fail.
    Value loose;
    loose["loose"] = int64_t{1};
    EXPECT_EQ(RecordFromValue(loose, native).GetError(),
              "Couldn't assign value to 'loose' because its enumeration type is not registered.");
}

// Fields convert straight into the result's own storage: every text of the tree is one counted entry of
// the result's context, and a failure part-way leaves nothing of the fields converted before it.
TEST_F(ConversionTest, RecordsConvertIntoTheResultsOwnStorage) {
    Everything source;
    source.text = "one";
    source.inner = Inner{1, "one"};
    source.maybeInner = Inner{2, "two"};
    source.inners = {Inner{3, "one"}, Inner{4, "two"}};
    source.texts = {"one", "two"};
    ValueResult out = RecordToValue(source);
    ASSERT_TRUE(out.ok) << out.GetError();
    Drex::ValueContext* context = out.value.GetContext();
    // "one" is held by text, inner.label, inners[0].label and texts[0], which makes 4. "two" is
    // held by maybeInner.label, inners[1].label and texts[1], which makes 3.
    EXPECT_EQ(context->Find("one")->refCount, 4u);
    EXPECT_EQ(context->Find("two")->refCount, 3u);
    // Member names are counted the same way: "label" occurs in inner, in maybeInner and in both
    // elements of inners, while "inners" names a single member.
    EXPECT_EQ(context->Find("label")->refCount, 4u);
    EXPECT_EQ(context->Find("inners")->refCount, 1u);
    // The same tree as a copy made member by member.
    const Value copy = out.value;
    // Equal JSON texts show that the copy has the same members and values as the tree it came
    // from.
    EXPECT_EQ(Drex::Json::Write(copy), Drex::Json::Write(out.value));

    ValueResult failed = RecordToValue(LateOrphan{});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.GetError(), "Couldn't convert native value because it's an unregistered structure.");
    // The error is itself stored as a member of the value, hence a size of 1 and not 0.
    EXPECT_EQ(failed.value.Size(), 1u);
    // If the fields converted earlier had stayed, their texts, such as "kept", "inners", "label",
    // "one" and "two", would still be counted here.
    EXPECT_EQ(failed.value.GetContext()->InternedCount(), 2u) << "only the error member and its text remain";
}

TEST_F(ConversionTest, OmitDefaultLeavesDefaultsOut) {
    WithOmit defaults;
    // Negative zero compares equal to 0.0, so it counts as a default although its bits differ.
    defaults.real = -0.0;
    const ValueResult empty = RecordToValue(defaults);
    ASSERT_TRUE(empty.ok);
    // With all members omitted the result is still a structure and not an empty Value.
    EXPECT_EQ(empty.value.Kind(), ValueKind::Structure);
    EXPECT_EQ(empty.value.Size(), 0u);

    WithOmit set;
    set.flag = true;
    set.number = 1;
    set.real = std::nan("");  // a NaN is no default
    set.text = "t";
    // A vector is a default only when it has no elements: one element holding 0 is enough to keep
    // it.
    set.list = {0};
    set.mood = Mood::Happy;
    set.maybe = "";
    set.object = int64_t{0};
    const ValueResult full = RecordToValue(set);
    ASSERT_TRUE(full.ok);
    for (const char* name : {"flag", "number", "real", "text", "list", "mood"}) {
        EXPECT_TRUE(full.value.HasMember(name)) << name;
    }
    // An optional holding the empty text and an object holding 0 are defaults again.
    EXPECT_FALSE(full.value.HasMember("maybe"));
    EXPECT_FALSE(full.value.HasMember("object"));
}

TEST_F(ConversionTest, OmittedDefaultLeavesNothingForTheNextField) {
    // An optional without value leaves its value empty: it must not take what an omitted field held.
    OmitThenEmpty native;
    ValueResult out = RecordToValue(native);
    ASSERT_TRUE(out.ok);
    // Only the two unflagged optionals are present. The size is checked before the lookups below,
    // because indexing a Value that is not const adds a missing member.
    EXPECT_EQ(out.value.Size(), 2u);
    EXPECT_FALSE(out.value.HasMember("text"));
    EXPECT_FALSE(out.value.HasMember("number"));
    EXPECT_EQ(out.value["maybe"].Kind(), ValueKind::Empty);
    EXPECT_EQ(out.value["other"].Kind(), ValueKind::Empty);

    // Now "text" is written and the valueless "maybe" follows it, so "maybe" must not pick up "t".
    // "number" is still 0 and is dropped once more, right before "other" gets its own text.
    native.text = "t";
    native.other = "o";
    out = RecordToValue(native);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(*out.value["text"].GetString(), "t");
    EXPECT_EQ(out.value["maybe"].Kind(), ValueKind::Empty);
    EXPECT_EQ(*out.value["other"].GetString(), "o");
}

TEST_F(ConversionTest, OptionalWithoutValueGivesAnEmptyMemberAndStaysEmpty) {
    Everything native;
    const ValueResult out = RecordToValue(native);
    ASSERT_TRUE(out.ok);
    // Presence and emptiness are separate: without the omit flag an optional that has no value
    // still gives a member, and that member is empty.
    EXPECT_TRUE(out.value.HasMember("maybeText"));
    EXPECT_TRUE(out.value["maybeText"].IsEmpty());
    EXPECT_TRUE(out.value["maybeInner"].IsEmpty());

    // On the way back an empty member counts as missing, so the optionals stay without a value.
    Everything back;
    ASSERT_TRUE(RecordFromValue(out.value, back).ok);
    EXPECT_FALSE(back.maybeText.has_value());
    EXPECT_FALSE(back.maybeInner.has_value());

    // An empty text is a value, unlike an empty Value, so the optional ends up holding "".
    std::optional<std::string> text;
    EXPECT_EQ(From(Text(""), text), "");
    EXPECT_EQ(text, std::optional<std::string>(""));
}

TEST_F(ConversionTest, VectorsKeepDefaultsForEmptyElements) {
    // Four old elements meet three inputs. The result has exactly three, and the middle one is 0
    // and not 9, so old contents do not show through at an empty element.
    std::vector<int32_t> ints{9, 9, 9, 9};
    EXPECT_EQ(From(Collection({Number(int64_t{1}), Value(), Number(int64_t{3})}), ints), "");
    EXPECT_EQ(ints, (std::vector<int32_t>{1, 0, 3}));

    std::vector<Inner> inners;
    Value element;
    element["n"] = int64_t{4};
    EXPECT_EQ(From(Collection({Value(), element}), inners), "");
    ASSERT_EQ(inners.size(), 2u);
    EXPECT_EQ(inners[1].n, 4);

    // A failed element empties nothing further: the elements before it stay converted.
    std::vector<uint64_t> ids;
    EXPECT_EQ(From(Collection({Number(uint64_t{1}), Text("-1"), Number(uint64_t{3})}), ids),
              "Value -1 for 'field' of type uint64 is out of range");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[2], 0u);

    std::vector<std::string> texts{"old"};
    // Here the empty Value reaches the vector converter directly and is an error. As a member of a
    // record it would count as missing and the field would be left alone.
    EXPECT_EQ(From(Value(), texts),
              "Couldn't assign value to 'field' of type vector because the input not a collection.");
    EXPECT_TRUE(texts.empty());  // emptied first
}

TEST_F(ConversionTest, CollectionsGrownThroughManyReallocationsConvertIntact) {
    // Built by Append without reserving, so the element arrays of texts and structures move many times.
    Value texts;
    Value records;
    for (int i = 0; i < 1500; ++i) {
        texts.Append() = "text-" + std::to_string(i);
        // The reference is used only until the next Append, which can move the elements and leave
        // it dangling.
        Value& record = records.Append();
        record["n"] = int64_t{i};
        record["label"] = "label-" + std::to_string(i);
    }
    std::vector<std::string> nativeTexts;
    std::vector<Inner> nativeRecords;
    ASSERT_EQ(From(texts, nativeTexts), "");
    ASSERT_EQ(From(records, nativeRecords), "");
    ASSERT_EQ(nativeTexts.size(), 1500u);
    ASSERT_EQ(nativeRecords.size(), 1500u);
    // Steps of 149 sample the indices 0, 149 and so on up to 1490; the last element, 1499, is
    // looked at after the way back.
    for (int i = 0; i < 1500; i += 149) {
        EXPECT_EQ(nativeTexts[i], "text-" + std::to_string(i));
        EXPECT_EQ(nativeRecords[i].n, i);
        EXPECT_EQ(nativeRecords[i].label, "label-" + std::to_string(i));
    }

    const ValueResult backTexts = To(nativeTexts);
    const ValueResult backRecords = To(nativeRecords);
    ASSERT_TRUE(backTexts.ok && backRecords.ok);
    ASSERT_EQ(backRecords.value.Size(), 1500u);
    EXPECT_EQ(*backTexts.value[1499].GetString(), "text-1499");
    EXPECT_EQ(*backRecords.value[777]["label"].GetString(), "label-777");

    // The converted tree is a tree of its own: copying and dropping the source leaves it whole.
    Value copy = backRecords.value;
    records.Reset();
    EXPECT_EQ(copy[1000]["n"].GetSigned(), 1000);
}

// ---------------------------------------------------------------------------------------------------------
// The fifteen messages (and the one for an enum that was not registered)

TEST_F(ConversionTest, EveryMessageWithAnInputThatProducesIt) {
    // Has a member "a" but no "must", so it fits the unregistered structure case and also the
    // required field case.
    Value structure;
    structure["a"] = int64_t{1};
    struct Case {
        const char* expected;
        // Deferred, so that each conversion runs in the loop below. The lambdas capture the
        // structure and the fixture by reference and are called while both still exist.
        std::function<std::string()> produce;
    };
    const Case cases[] = {
        {"A value for 'field' is required.", [&] { return FromError<int32_t>(Value()); }},
        {"Value TRUE for 'field' of type bool is in an incorrect format. Options are \"true\", \"false\", "
         "\"1\", "
         "\"0\".",
         [&] { return FromError<bool>(Text("TRUE")); }},
        {"Couldn't assign value to 'field' of type bool because the input is of an invalid type signed.",
         [&] { return FromError<bool>(Number(int64_t{1})); }},
        {"Value 12ab for 'field' of type int32 is in an incorrect format",
         [&] { return FromError<int32_t>(Text("12ab")); }},
        {"Value -1 for 'field' of type uint64 is out of range",
         [&] { return FromError<uint64_t>(Text("-1")); }},
        {"Couldn't assign value to 'field' of type double because the input is of an invalid type "
         "collection.",
         [&] { return FromError<double>(Collection({})); }},
        {"7 is not a valid Mood enumeration value for 'field'.",
         [&] { return FromError<Mood>(Number(int64_t{7})); }},
        {"Couldn't assign value to 'field' of enum type because the input is of an invalid type bool.",
         [&] { return FromError<Mood>(Number(true)); }},
        {"9 is not a valid enumeration value for 'field'.",
         [&] {
             // 9 is not a number of Mood, so there is no name to give. Unlike the message for a
             // Mood target, this one does not mention the enum's type.
             Value v;
             v = Drex::EnumValue{9, StaticType::Id<Mood>()};
             return FromError<std::string>(v);
         }},
        {"Couldn't assign value to 'field' because the input is not a string.",
         [&] { return FromError<std::string>(Number(uint64_t{5})); }},
        {"Couldn't assign value to 'field' because the input is an unregistered structure or not a structure "
         "at "
         "all.",
         [&] {
             Orphan native;
             ValueResult r;
             // The null type description takes the place of a registered one; the conversion back
             // to a Value further down does the same.
             Drex::StructFromValue(&r, &native, &structure, "field", nullptr, &registry_);
             return r.GetError();
         }},
        {"Couldn't assign value to 'field' of type Inner because the input not a structure.",
         [&] { return FromError<Inner>(Text("x")); }},
        {"Couldn't assign value to 'field' of type WithRequired because the input structure doesn't have "
         "required "
         "field 'must'.",
         [&] { return FromError<WithRequired>(structure); }},
        {"Couldn't assign value to 'field' of type vector because the input not a collection.",
         [&] { return FromError<std::vector<int32_t>>(Number(int64_t{1})); }},
        {"Couldn't convert native value because it's an unregistered structure.",
         [&] {
             const Orphan native;
             ValueResult r;
             Drex::StructToValue(&r, &native, nullptr, &registry_);
             return r.GetError();
         }},
        {"Couldn't assign value to 'field' because its enumeration type is not registered.",
         [&] { return FromError<Unregistered>(Number(int64_t{1})); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.produce(), c.expected);
}

// ---------------------------------------------------------------------------------------------------------
// Scalars

TEST_F(ConversionTest, Int32FromEveryInputKind) {
    // On an error the value column says what the target holds afterwards: a failed conversion
    // writes 0 and does not keep the old number.
    struct Case {
        Value input;
        int32_t value;
        const char* error;
    };
    Value enumValue;
    // 5 is not a Mood enumerator, yet it converts: an integer target takes the number of an enum
    // without looking up its type.
    enumValue = Drex::EnumValue{5, StaticType::Id<Mood>()};
    Value structure;
    structure["a"] = 1.0;
    // Texts follow the C prefixes: "0x1F" is 16 + 15 = 31 and "010" is octal, giving 8. Leading
    // blanks are skipped while a trailing one is a format error, and an empty text gives 0.
    // Fractions are cut toward zero, so -3.9 becomes -3, but the range is checked before cutting:
    // 2147483647.5 is refused although its whole part would fit.
    const Case cases[] = {
        {Text("0x1F"), 31, ""},
        {Text("010"), 8, ""},
        {Text("  42"), 42, ""},
        {Text("-2147483648"), INT32_MIN, ""},
        {Text(""), 0, ""},
        {Text("12 "), 0, "Value 12  for 'field' of type int32 is in an incorrect format"},
        {Text("2147483648"), 0, "Value 2147483648 for 'field' of type int32 is out of range"},
        {Text("99999999999999999999"), 0,
         "Value 99999999999999999999 for 'field' of type int32 is out of range"},
        {Number(int64_t{-2147483649LL}), 0, "Value -2147483649 for 'field' of type int32 is out of range"},
        {Number(uint64_t{2147483647}), INT32_MAX, ""},
        {Number(uint64_t{2147483648u}), 0, "Value 2147483648 for 'field' of type int32 is out of range"},
        {Number(-3.9), -3, ""},
        {Number(2147483647.0), INT32_MAX, ""},
        {Number(2147483647.5), 0, "Value 2.14748e+09 for 'field' of type int32 is out of range"},
        {Number(std::nan("")), 0, "Value nan for 'field' of type int32 is out of range"},
        {Number(-std::numeric_limits<double>::infinity()), 0,
         "Value -inf for 'field' of type int32 is out of range"},
        {enumValue, 5, ""},
        {Number(false), 0,
         "Couldn't assign value to 'field' of type int32 because the input is of an invalid type bool."},
        {structure, 0,
         "Couldn't assign value to 'field' of type int32 because the input is of an invalid type structure."},
    };
    for (const Case& c : cases) {
        // 77 appears nowhere in the table, so a target that was not written would stand out.
        int32_t native = 77;
        EXPECT_EQ(From(c.input, native), c.error) << c.input.ToString();
        EXPECT_EQ(native, c.value) << c.input.ToString();
    }
}

TEST_F(ConversionTest, Int64AndUnsignedBoundsAreExclusiveAtTwoToTheSixtyThreeAndSixtyFour) {
    // 2^63 is exact as a double, while the int64 maximum 2^63 - 1 is not and rounds up to 2^63.
    // Comparing with "not above the maximum" would therefore let 2^63 through and overflow the
    // cast, so the upper bound has to be exclusive.
    const double twoTo63 = 9223372036854775808.0;
    const double twoTo64 = 18446744073709551616.0;
    int64_t i64 = 1;
    EXPECT_EQ(From(Number(twoTo63), i64), "Value 9.22337e+18 for 'field' of type int64 is out of range");
    EXPECT_EQ(i64, 0);
    // The lower bound is inclusive, because -2^63 is itself an int64.
    EXPECT_EQ(From(Number(-twoTo63), i64), "");
    EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(From(Number(uint64_t{9223372036854775808u}), i64),
              "Value 9223372036854775808 for 'field' of type int64 is out of range");
    EXPECT_EQ(From(Text("9223372036854775808"), i64),
              "Value 9223372036854775808 for 'field' of type int64 is out of range");

    uint64_t u64 = 1;
    EXPECT_EQ(From(Number(twoTo64), u64), "Value 1.84467e+19 for 'field' of type uint64 is out of range");
    // Doubles between 2^63 and 2^64 lie 2048 apart, so this number is 2^64 - 2048 and converts
    // without loss.
    EXPECT_EQ(From(Number(18446744073709549568.0), u64), "");  // the largest double below 2^64
    EXPECT_EQ(u64, 18446744073709549568u);
    // Comparisons such as less-than or greater-than with a NaN are false, so a test for "too low
    // or too high" alone would not catch it.
    EXPECT_EQ(From(Number(std::nan("")), u64), "Value nan for 'field' of type uint64 is out of range");
    EXPECT_EQ(From(Number(std::numeric_limits<double>::infinity()), u64),
              "Value inf for 'field' of type uint64 is out of range");
}

TEST_F(ConversionTest, UnsignedRejectsEveryNegativeForm) {
    struct Case {
        Value input;
        const char* error;
    };
    Value negativeEnum;
    negativeEnum = Drex::EnumValue{-1, StaticType::Id<Mood>()};
    // A minus sign is recognized after blanks or tabs and before a hexadecimal prefix. A lone "-"
    // has no digits and is a format error, not a range error. -0.5 is refused although cutting the
    // fraction would give 0, because the sign is judged first.
    const Case cases[] = {
        {Text("-1"), "Value -1 for 'field' of type uint64 is out of range"},
        {Text(" -1"), "Value  -1 for 'field' of type uint64 is out of range"},  // never wraps to 2^64 - 1
        {Text("\t-0x10"), "Value \t-0x10 for 'field' of type uint64 is out of range"},
        {Text("-"), "Value - for 'field' of type uint64 is in an incorrect format"},
        {Text("18446744073709551616"),
         "Value 18446744073709551616 for 'field' of type uint64 is out of range"},
        {Number(int64_t{-1}), "Value -1 for 'field' of type uint64 is out of range"},
        {Number(-0.5), "Value -0.5 for 'field' of type uint64 is out of range"},
        {negativeEnum, "Value -1 for 'field' of type uint64 is out of range"},
    };
    for (const Case& c : cases) {
        uint64_t native = 5;
        EXPECT_EQ(From(c.input, native), c.error) << c.input.ToString();
        EXPECT_EQ(native, 0u);
    }
    uint64_t native = 0;
    EXPECT_EQ(From(Text("0x10"), native), "");
    EXPECT_EQ(native, 16u);
    EXPECT_EQ(From(Text(" 18446744073709551615"), native), "");
    EXPECT_EQ(native, std::numeric_limits<uint64_t>::max());
    // Negative zero is not below 0, so it passes where -0.5 fails.
    EXPECT_EQ(From(Number(-0.0), native), "");
    EXPECT_EQ(native, 0u);

    // The limit is that of the target: 2^32 = 4294967296 is one too many, while 4294967295 fits
    // even when it arrives as a signed number.
    uint32_t u32 = 0;
    EXPECT_EQ(From(Number(uint64_t{4294967296u}), u32),
              "Value 4294967296 for 'field' of type uint32 is out of range");
    EXPECT_EQ(From(Number(int64_t{4294967295}), u32), "");
    EXPECT_EQ(u32, 4294967295u);
}

TEST_F(ConversionTest, FloatingBoundsAndTexts) {
    float f = 1.0f;
    // The largest float is about 3.4e38. A number is printed anew for the message, as 1e+39, while
    // a text is quoted as it was given, 1e39.
    EXPECT_EQ(From(Number(1e39), f), "Value 1e+39 for 'field' of type float is out of range");
    EXPECT_EQ(From(Text("1e39"), f), "Value 1e39 for 'field' of type float is out of range");
    // The float cannot hold 2^64 - 1 exactly and takes a rounded value; losing precision is not an
    // error.
    EXPECT_EQ(From(Number(std::numeric_limits<uint64_t>::max()), f), "");  // integers always convert
    EXPECT_EQ(From(Text("-2.5"), f), "");
    EXPECT_EQ(f, -2.5f);

    double d = 1.0;
    EXPECT_EQ(From(Number(std::numeric_limits<double>::infinity()), d),
              "Value inf for 'field' of type double is out of range");
    // "inf" is understood as a number and then fails the range, so the message is not the one
    // about the format.
    EXPECT_EQ(From(Text("inf"), d), "Value inf for 'field' of type double is out of range");
    // This is below the smallest positive double, about 4.9e-324. The underflow is reported as out
    // of range and not turned into 0.
    EXPECT_EQ(From(Text("1e-400"), d), "Value 1e-400 for 'field' of type double is out of range");
    EXPECT_EQ(From(Text("1.5x"), d), "Value 1.5x for 'field' of type double is in an incorrect format");
    EXPECT_EQ(From(Text(""), d), "");
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(From(Number(std::nan("")), d), "");  // a NaN passes the bounds
    EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ(From(Number(int64_t{-7}), d), "");
    EXPECT_EQ(d, -7.0);
    EXPECT_EQ(
        From(Number(true), d),
        "Couldn't assign value to 'field' of type double because the input is of an invalid type bool.");
}

TEST_F(ConversionTest, NumbersFromTextsIgnoreTheProcessLocale) {
    // Called with null, setlocale only reports the current locale. The name is copied into a
    // string because the returned buffer may be overwritten by the next call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const bool switched = KuaTest::SetCommaDecimalLocale("kua-conversion-locale-") != nullptr;
    double point = 0.0;
    double comma = 0.0;
    float single = 0.0f;
    // The conversions run under the changed locale, but their results are checked only after it is
    // restored. GTEST_SKIP returns from the test, and from an earlier place it would leave the
    // locale changed for later tests.
    const std::string pointError = From(Text("1.5"), point);
    // A parser that followed the locale would accept "1,5" as one and a half and stop at the point
    // in "1.5", so this pair tells the two behaviours apart.
    const std::string commaError = From(Text("1,5"), comma);
    const std::string rangeError = From(Number(1e39), single);
    std::setlocale(LC_NUMERIC, previous.c_str());
    if (!switched) GTEST_SKIP() << "no comma-decimal locale can be set here";
    EXPECT_EQ(pointError, "");
    EXPECT_EQ(point, 1.5);
    EXPECT_EQ(commaError, "Value 1,5 for 'field' of type double is in an incorrect format");
    EXPECT_EQ(rangeError, "Value 1e+39 for 'field' of type float is out of range");
}

TEST_F(ConversionTest, BoolAcceptsOnlyItsFourTexts) {
    for (const auto& [text, expected] : std::vector<std::pair<const char*, bool>>{
             {"true", true}, {"1", true}, {"false", false}, {"0", false}}) {
        // Starts as the opposite of the expected value, so success without a write would be
        // noticed.
        bool native = !expected;
        EXPECT_EQ(From(Text(text), native), "") << text;
        EXPECT_EQ(native, expected) << text;
    }
    // Stricter than the integer targets: case matters, blanks are refused on either side, and an
    // empty text is an error where an int32 would become 0. After a failure the target is false.
    for (const char* text : {"TRUE", "False", "yes", " 1", "1 ", ""}) {
        bool native = true;
        EXPECT_EQ(From(Text(text), native), std::string("Value ") + text +
                                                " for 'field' of type bool is in an incorrect format. "
                                                "Options are \"true\", \"false\", \"1\", "
                                                "\"0\".");
        EXPECT_FALSE(native);
    }
    bool native = false;
    EXPECT_EQ(From(Number(true), native), "");
    EXPECT_TRUE(native);
    EXPECT_EQ(From(Number(1.0), native),
              "Couldn't assign value to 'field' of type bool because the input is of an invalid type float.");
}

TEST_F(ConversionTest, EnumAcceptsNamesNumbersAndOtherEnumsWithAValidNumber) {
    struct Case {
        Value input;
        Mood value;
        const char* error;
    };
    Value otherEnum;
    // Only the number of the other enum counts: 2 is Angry in Mood, whatever type it came with.
    otherEnum = Drex::EnumValue{2, StaticType::Id<Grade>()};
    Value badEnum;
    badEnum = Drex::EnumValue{3, StaticType::Id<Mood>()};
    // Texts match a name exactly, case included, or are read as a number that must belong to the
    // enum, so "0x1" gives Happy and "7" fails. 4294967297 is 2^32 + 1 and -4294967295 is -2^32 +
    // 1; the low 32 bits of both are 1, which would pass for Happy if the number were cut.
    const Case cases[] = {
        {Text("Happy"), Mood::Happy, ""},
        {Text("2"), Mood::Angry, ""},
        {Text("0x1"), Mood::Happy, ""},
        {Number(int64_t{1}), Mood::Happy, ""},
        {Number(uint64_t{2}), Mood::Angry, ""},
        {otherEnum, Mood::Angry, ""},
        {Text("happy"), Mood::Calm, "happy is not a valid Mood enumeration value for 'field'."},
        {Text("7"), Mood::Calm, "7 is not a valid Mood enumeration value for 'field'."},
        {Text("4294967297"), Mood::Calm, "4294967297 is not a valid Mood enumeration value for 'field'."},
        // Numbers outside the int32 range are refused, not cut to their low 32 bits (which would be 1).
        {Number(int64_t{4294967297}), Mood::Calm,
         "4294967297 is not a valid Mood enumeration value for 'field'."},
        {Number(uint64_t{4294967297u}), Mood::Calm,
         "4294967297 is not a valid Mood enumeration value for 'field'."},
        {Number(int64_t{-4294967295}), Mood::Calm,
         "-4294967295 is not a valid Mood enumeration value for 'field'."},
        {badEnum, Mood::Calm, "3 is not a valid Mood enumeration value for 'field'."},
        {Number(1.0), Mood::Calm,
         "Couldn't assign value to 'field' of enum type because the input is of an invalid type float."},
    };
    for (const Case& c : cases) {
        // A refused input leaves Calm, the number 0, in the target and not the Angry it started
        // with.
        Mood native = Mood::Angry;
        EXPECT_EQ(From(c.input, native), c.error) << c.input.ToString();
        EXPECT_EQ(native, c.value) << c.input.ToString();
    }

    Grade grade = Grade::None;
    EXPECT_EQ(From(Text("Bad"), grade), "");
    EXPECT_EQ(grade, Grade::Bad);
    // The number to pass is the character code 49, as registered, not 1.
    EXPECT_EQ(From(Number(int64_t{'1'}), grade), "");
    EXPECT_EQ(grade, Grade::Good);
    Tiny tiny = Tiny::Zero;
    EXPECT_EQ(From(Number(int64_t{-2}), tiny), "");
    EXPECT_EQ(tiny, Tiny::Minus);
}

TEST_F(ConversionTest, StringFromEnumValuesAndOtherKinds) {
    Value mood;
    // The name is found through the type identity stored in the enum value: number 1 of Mood is
    // "Happy".
    mood = Drex::EnumValue{1, StaticType::Id<Mood>()};
    std::string native;
    EXPECT_EQ(From(mood, native), "");
    EXPECT_EQ(native, "Happy");
    Value unknownType;
    // The registry has no entry for this type, so there are no names to look in. The message is
    // the same as for a known enum without that number.
    unknownType = Drex::EnumValue{1, StaticType::Id<Unregistered>()};
    EXPECT_EQ(From(unknownType, native), "1 is not a valid enumeration value for 'field'.");
    // Numbers are not formatted into text; only texts and enum values convert to a string.
    EXPECT_EQ(From(Number(int64_t{3}), native),
              "Couldn't assign value to 'field' because the input is not a string.");
    EXPECT_EQ(From(Text("plain"), native), "");
    EXPECT_EQ(native, "plain");
}

TEST_F(ConversionTest, ObjectFieldsCopyTheirTrees) {
    Value source;
    source["list"].Append() = "x";
    Value native;
    native = "old";
    EXPECT_EQ(From(source, native), "");
    // Changing the source after the conversion must not reach the native copy. The lines below
    // test the other direction, clearing the native value once it has been converted back.
    source["list"][0] = "changed";
    EXPECT_EQ(*native["list"][0].GetString(), "x");
    ValueResult out = To(native);
    native.Reset();
    EXPECT_EQ(*out.value["list"][0].GetString(), "x");
}

TEST_F(ConversionTest, AFailedResultStopsEveryFunction) {
    ValueResult failed;
    // With an error already set, each call below has to return its zero value and keep the first
    // message. The input 5 lies within every range passed, so a call that ignored the error would
    // return 5 and be noticed.
    failed.SetError("earlier");
    const Value input = Number(int64_t{5});
    EXPECT_EQ(Drex::SignedFromValue(&failed, &input, "f", 0, 10, "int32"), 0);
    EXPECT_EQ(Drex::UnsignedFromValue(&failed, &input, "f", 10, "uint32"), 0u);
    EXPECT_EQ(Drex::FloatingFromValue(&failed, &input, "f", 0, 10, "double"), 0.0);
    EXPECT_FALSE(Drex::BoolFromValue(&failed, &input, "f"));
    EXPECT_EQ(Drex::EnumFromValue(&failed, &input, "f", TypeOf<Mood>()), 0);
    EXPECT_EQ(Drex::StringFromValue(&failed, &input, "f", &registry_), "");
    Inner inner{3, "kept"};
    // Both record functions share one failed result: the first must not add members to it, and the
    // second must not touch inner, whose n stays 3.
    Drex::StructToValue(&failed, &inner, TypeOf<Inner>(), &registry_);
    Drex::StructFromValue(&failed, &inner, &input, "f", TypeOf<Inner>(), &registry_);
    std::vector<int32_t> list{1};
    Drex::VectorToValue(&failed, &list, nullptr, &registry_);
    EXPECT_EQ(failed.GetError(), "earlier");
    EXPECT_EQ(inner.n, 3);
}

}  // namespace
