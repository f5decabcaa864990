/*
 * Exercises Drex::Value, a tree of scalars, texts, blobs, enums, collections and structures, and
 * ValueResult, which joins such a value with a success state and an error text. The root owns a
 * ValueContext that its members share, so the tests check both the content, flattened into strings
 * by Trace and Keys, and the context itself: its address, its interned count and the reference
 * counts of its texts. Tests of storage take a baseline from Regions or HeapInUse, let trees go
 * out of scope, and compare again. Those figures belong to the whole process, so nothing else may
 * allocate between the two readings. Non-const lookups create members or change the kind, which is
 * why checks that must not alter a value go through std::as_const or a const reference.
 */
#include "sdk/binding/value.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/binding/locale_test_support.h"

namespace {

using Drex::Value;
using Drex::ValueContext;
using Drex::ValueKind;
using Drex::ValueResult;

// Regions with pages in use; the provider may hold idle regions besides them.
size_t Regions() {
    // The provider is one shared instance, so tests compare this difference with an earlier
    // reading and never with a fixed number. Leaving out idle regions matters because a destroyed
    // tree may leave regions waiting for reuse, which would otherwise look like pages still held.
    auto& provider = Drex::PageProvider::Instance();
    return provider.RegionCount() - provider.IdleRegionCount();
}

// Writes the walk as a compact text: scalars by kind, [n ...] for collections, {n key=... } for structures.
class TraceVisitor : public Drex::ValueVisitor {
public:
    std::string trace;
    int depth = 0;
    int maxDepth = 0;

    void VisitEmpty() override { trace += "~"; }
    void VisitBool(bool v) override { trace += v ? "T" : "F"; }
    void VisitSigned(int64_t v) override { trace += "i" + std::to_string(v); }
    void VisitUnsigned(uint64_t v) override { trace += "u" + std::to_string(v); }
    void VisitFloat(double v) override { trace += "f" + std::to_string(v); }
    void VisitString(const std::string& v) override { trace += "'" + v + "'"; }
    void VisitBlob(const std::vector<uint8_t>& v) override { trace += "b" + std::to_string(v.size()); }
    void VisitEnum(const Drex::EnumValue& v) override { trace += "e" + std::to_string(v.value); }
    // The announced count is printed ahead of the elements, and each index is printed at both its
    // begin and its end. A wrong count, a skipped element or an unbalanced pair of calls therefore
    // changes the text: a collection of unsigned 7 and "x" gives "[2 0:u7/0 1:'x'/1]".
    void BeginCollection(uint32_t n) override {
        trace += "[" + std::to_string(n);
        Enter();
    }
    void BeginElement(uint32_t i) override { trace += " " + std::to_string(i) + ":"; }
    void EndElement(uint32_t i) override { trace += "/" + std::to_string(i); }
    void EndCollection() override {
        trace += "]";
        --depth;
    }
    void BeginStructure(uint32_t n) override {
        trace += "{" + std::to_string(n);
        Enter();
    }
    void VisitKey(const std::string& k) override { trace += " " + k + "="; }
    void EndMember(const std::string& k) override { trace += "/" + k; }
    void EndStructure() override {
        trace += "}";
        --depth;
    }

private:
    // The increment comes before the comparison, so the outermost container counts as level 1 and
    // a lone scalar leaves maxDepth at 0. The matching decrements are in EndCollection and
    // EndStructure, so depth returns to 0 after a balanced walk.
    void Enter() { maxDepth = std::max(maxDepth, ++depth); }
};

std::string Trace(const Value& v) {
    TraceVisitor visitor;
    v.Visit(visitor);
    return visitor.trace;
}

std::vector<std::string> Keys(const Value& v) {
    std::vector<std::string> keys;
    // Iteration yields pairs of a pointer to the interned key and the member. A value that is not
    // a structure has an empty range, so the result is then an empty list.
    for (const auto& [key, member] : v) keys.push_back(key->text);
    return keys;
}

TEST(ValueKind, PrintedNames) {
    const char* expected[] = {"empty",  "bool", "signed", "unsigned",   "float",
                              "string", "blob", "enum",   "collection", "structure"};
    // The array above is indexed by the numeric code, so its order is tied to the order of the
    // enumerators. Codes past the last kind must give an empty text and not null, which
    // EXPECT_STREQ tells apart.
    for (uint8_t code = 0; code < 10; ++code) {
        EXPECT_STREQ(Drex::ValueKindName(static_cast<ValueKind>(code)), expected[code]);
    }
    EXPECT_STREQ(Drex::ValueKindName(static_cast<ValueKind>(10)), "");
    EXPECT_STREQ(Drex::ValueKindName(static_cast<ValueKind>(255)), "");
}

TEST(Value, ScalarsStoreExactlyAndNeverMakeAContext) {
    Value v;
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_TRUE(v.OwnsContext());
    EXPECT_EQ(v.Size(), 0u);

    v = true;
    EXPECT_EQ(v.Kind(), ValueKind::Bool);
    EXPECT_TRUE(v.GetBool(false));
    // A getter asked for another kind hands back its argument. The fallback -7 differs from any
    // number a stored true could turn into, so a silent conversion would show.
    EXPECT_EQ(v.GetSigned(-7), -7) << "no conversion between kinds";
    EXPECT_EQ(v.Size(), 1u);

    v = int64_t{-5};
    EXPECT_EQ(v.GetSigned(), -5);
    EXPECT_EQ(v.GetUnsigned(9), 9u);
    v = 7;  // plain int literals store as signed
    EXPECT_EQ(v.Kind(), ValueKind::Signed);
    v = 7u;
    EXPECT_EQ(v.Kind(), ValueKind::Unsigned);
    v = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(v.GetUnsigned(), std::numeric_limits<uint64_t>::max());
    v = 2.25;
    EXPECT_EQ(v.GetFloat(), 2.25);
    EXPECT_EQ(v.GetString(), nullptr);
    // An empty text is still a String, distinct from an empty value: its size is 0, yet GetString
    // points at a real, empty std::string.
    v = "";
    EXPECT_EQ(v.Kind(), ValueKind::String);
    EXPECT_EQ(v.Size(), 0u);
    EXPECT_EQ(*v.GetString(), "");
    v = std::string();
    // The cast selects the const char* assignment. A null pointer stores the empty text and does
    // not make the value Empty.
    v = static_cast<const char*>(nullptr);
    EXPECT_EQ(v.Kind(), ValueKind::String);
    EXPECT_FALSE(v.HasContext()) << "scalars and the empty text need no storage";

    v.Reset();
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(v.GetFloat(1.5), 1.5);
}

TEST(Value, TextsBlobsAndEnums) {
    Value v;
    // The accented letter takes two bytes, so the size is 1 + 2 + 3 = 6. The hex escape ends where
    // it should only because the next character, l, is not a hex digit; a letter from a to f there
    // would be read as part of the escape.
    v = "h\xC3\xA9llo";
    EXPECT_TRUE(v.HasContext());
    EXPECT_EQ(v.Size(), 6u) << "bytes, not characters";
    EXPECT_EQ(*v.GetString(), "h\xC3\xA9llo");

    // The explicit length 5 is needed to get the zero byte into the std::string at all. Built from
    // the literal alone, the string would already end at "ab" and the check would prove nothing.
    v = std::string("ab\0cd", 5);
    EXPECT_EQ(*v.GetString(), "ab") << "a text ends at its first zero byte";

    std::vector<uint8_t> bytes{1, 2, 3};
    v = bytes;
    EXPECT_EQ(v.Kind(), ValueKind::Blob);
    EXPECT_EQ(*v.GetBlob(), bytes);
    EXPECT_EQ(v.Size(), 3u);
    // The copy above left the vector intact, as the comparison with GetBlob shows. This assignment
    // takes the content over and leaves the vector empty.
    v = std::move(bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(v.GetBlob()->size(), 3u);

    // Only the address of this object counts: it serves as a distinct type identity that is stored
    // and compared, and the test reads nothing through it.
    static const int kTypeTag = 0;
    const auto* type = reinterpret_cast<const Drex::TypeId*>(&kTypeTag);
    v = Drex::EnumValue{3, type};
    EXPECT_EQ(v.Kind(), ValueKind::Enum);
    EXPECT_EQ(v.GetEnum()->value, 3);
    EXPECT_EQ(v.GetEnum()->type, type);
    EXPECT_EQ(v.Size(), 1u);
}

TEST(Value, EqualTextsOfATreeShareOneEntry) {
    Value v;
    v["a"] = "queue";
    v["b"] = std::string("queue");
    v["c"].Append() = "queue";
    // Equal pointers, and not just equal contents, show that the texts share one entry, whether
    // they came from a literal, a std::string or an element one level deeper. Its count is 3 for
    // a, b and c[0], and falls to 2 once b is overwritten.
    EXPECT_EQ(v["a"].GetString(), v["b"].GetString());
    EXPECT_EQ(v["a"].GetString(), v["c"][0].GetString());
    ValueContext* context = v.GetContext();
    EXPECT_EQ(context->Find("queue")->refCount, 3u);
    v["b"] = 1;
    EXPECT_EQ(context->Find("queue")->refCount, 2u);
    // The context outlives the reset of its root, so the pointer taken above can still be asked. A
    // count of 0 also needs the keys a, b and c released, since keys are interned in the same set
    // as texts.
    v.Reset();
    EXPECT_EQ(context->InternedCount(), 0u) << "keys and texts are all released";
}

TEST(Value, IndexLookupGrowsAndConvertsToACollection) {
    Value v;
    // Index 5 on an empty value makes a collection of 6 elements, 0 to 5, and returns the last.
    // The checks below look elements up through std::as_const so that the test itself cannot grow
    // the collection.
    Value& last = v[5];
    EXPECT_EQ(v.Kind(), ValueKind::Collection);
    EXPECT_EQ(v.Size(), 6u);
    EXPECT_EQ(&last, &std::as_const(v)[5]);
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(std::as_const(v)[i].IsEmpty());
    EXPECT_FALSE(last.OwnsContext());

    Value text;
    text = "abc";
    text.Append() = 1;
    EXPECT_EQ(text.Kind(), ValueKind::Collection);
    EXPECT_EQ(text.Size(), 1u) << "Append on another kind makes an empty collection and adds one element";
}

TEST(Value, KeyLookupMakesAStructureOrderedByBytes) {
    Value v;
    v = int64_t{42};
    // The lookup alone replaces the number 42 with a structure and adds an empty member under the
    // key, before anything is assigned to it.
    Value& a = v["a"];
    EXPECT_EQ(v.Kind(), ValueKind::Structure);
    EXPECT_EQ(v.Size(), 1u);
    EXPECT_TRUE(a.IsEmpty());

    v["b"] = 1;
    v["B"] = 2;
    v["\xC3\xA9"] = 3;  // bytes above 0x7F sort after ASCII
    v[""] = 4;
    v[std::string("a")] = 5;  // the existing member
    // Six keys were assigned or looked up, but "a" came twice, so five members remain and a holds
    // the later 5. The order follows unsigned bytes: 0x42, 0x61, 0x62, 0xC3 after the empty key.
    // Compared as signed characters, 0xC3 would be negative and would land before "B".
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"", "B", "a", "b", "\xC3\xA9"}));
    EXPECT_EQ(Trace(v), "{5 =i4/ B=i2/B a=i5/a b=i1/b \xC3\xA9=i3/\xC3\xA9}");
    EXPECT_TRUE(v.HasMember("B"));
    EXPECT_FALSE(v.HasMember("c"));
    EXPECT_EQ(std::as_const(v)["b"].GetSigned(), 1);

    // References to members stay valid while other members are added.
    Value& b = v["b"];
    for (int i = 0; i < 100; ++i) v["k" + std::to_string(i)] = i;
    b = "still here";
    EXPECT_EQ(*std::as_const(v)["b"].GetString(), "still here");
}

TEST(Value, ConstLookupsNeverChangeTheValue) {
    Value v;
    v.Append() = 1;
    const Value& c = v;
    // A failed const lookup returns a reference to one shared empty value, so comparing addresses
    // proves that no element or member was made. The wrong kind of lookup, such as a key on a
    // collection, counts as a miss and converts nothing.
    EXPECT_EQ(&c["a"], &Value::EmptyValue());
    EXPECT_EQ(&c[7], &Value::EmptyValue());
    EXPECT_EQ(v.Kind(), ValueKind::Collection);
    EXPECT_EQ(v.Size(), 1u);
    EXPECT_FALSE(v.HasMember("a"));
    EXPECT_EQ(begin(c), end(c)) << "a collection has no members to iterate";

    Value s;
    s["x"] = 1;
    const Value& cs = s;
    EXPECT_EQ(&cs[0], &Value::EmptyValue());
    EXPECT_EQ(&cs["y"], &Value::EmptyValue());
    // A null key is treated as absent. The cast is there to pick the text overload over the index
    // one.
    EXPECT_EQ(&cs[static_cast<const char*>(nullptr)], &Value::EmptyValue());
    EXPECT_EQ(s.Size(), 1u);
}

TEST(Value, MakeKindKeepsAnExistingContainer) {
    Value v;
    v.MakeCollection();
    v.Append() = 1;
    v.MakeCollection();
    EXPECT_EQ(v.Size(), 1u);
    // Asking for the other container kind drops the old content, hence the size of 0. Asking for
    // the kind already present keeps it, as the calls before and after this one show.
    v.MakeStructure();
    EXPECT_EQ(v.Size(), 0u);
    v["a"] = 1;
    v.MakeStructure();
    EXPECT_EQ(v.Size(), 1u);
    v.Reserve(10);  // ignored for a structure
    EXPECT_EQ(v.Kind(), ValueKind::Structure);
}

TEST(Value, ReserveAndIndexRefuseMoreThanTheLargestCount) {
    Value v;
    v.MakeCollection();
    EXPECT_THROW(v.Reserve(Value::kMaxElements + 1), std::length_error);
    // The index limit is one lower than the limit for Reserve: index kMaxElements would need
    // kMaxElements + 1 elements. Both calls must throw before touching the collection, so its size
    // is still 0 afterwards.
    EXPECT_THROW(v[Value::kMaxElements], std::length_error);
    EXPECT_EQ(v.Size(), 0u);
    v.Reserve(1000);
    v.Append() = 1;
    EXPECT_EQ(v.Size(), 1u);
}

TEST(Value, MutableIterationChangesMembersInKeyOrder) {
    Value v;
    v["b"] = 1;
    v["a"] = 2;
    std::string order;
    for (auto& [key, member] : v) {
        order += key->text;
        // Each member starts as a number and becomes a structure while the loop runs over its
        // parent. That changes only the member, not the set of keys being iterated, so the loop
        // goes on undisturbed.
        member["__class"] = key->text;
    }
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(*std::as_const(v)["a"]["__class"].GetString(), "a");
    Value scalar;
    EXPECT_EQ(begin(scalar), end(scalar));
}

// ---------------------------------------------------------------------------------------------------------
// Conversions

TEST(Value, ToStringOfEachKind) {
    Value blob;
    blob = std::vector<uint8_t>{1, 2};
    Value structure;
    structure["a"] = 1;
    Value collection;
    collection.Append() = 1;
    Value e;
    e = Drex::EnumValue{-3, nullptr};
    struct Case {
        Value value;
        const char* text;
    };
    std::vector<Case> cases;
    // Taking x by value lets a string literal decay to const char*, and the generic lambda passes
    // each argument with its own type, so each case goes through the assignment for that type.
    auto add = [&](auto x, const char* text) {
        Case c{Value(), text};
        c.value = x;
        cases.push_back(std::move(c));
    };
    add(true, "true");
    add(false, "false");
    add(1.5, "1.500000");
    add(-0.0, "-0.000000");
    add(1e20, "100000000000000000000.000000");
    add(std::numeric_limits<int64_t>::min(), "-9223372036854775808");
    add(std::numeric_limits<uint64_t>::max(), "18446744073709551615");
    add("text", "text");
    for (const Case& c : cases) EXPECT_EQ(c.value.ToString(), c.text);
    // The two bytes 01 02 come out as base64: the bit groups 000000, 010000 and 0010 padded to
    // 001000 give A, Q and I, and one = fills the block of four.
    EXPECT_EQ(blob.ToString(), "AQI=");
    EXPECT_EQ(e.ToString(), "-3");
    EXPECT_EQ(structure.ToString(), "");
    EXPECT_EQ(collection.ToString(), "");
    EXPECT_EQ(Value().ToString(), "");
    Value huge;
    huge = 1e308;
    // 1e308 has 309 digits before the point; the point and six decimals add 7, for 316 characters.
    // A fixed buffer sized for ordinary numbers would cut this text short.
    EXPECT_EQ(huge.ToString().size(), 309u + 7u) << "no length limit";
}

TEST(Value, ToDoubleOfEachKind) {
    Value v;
    EXPECT_EQ(v.ToDouble(4.5), 4.5);
    v = true;
    EXPECT_EQ(v.ToDouble(4.5), 1.0);
    v = int64_t{-3};
    EXPECT_EQ(v.ToDouble(0), -3.0);
    v = uint64_t{3};
    EXPECT_EQ(v.ToDouble(0), 3.0);
    // A text is read from its start as far as it forms a number, and the rest is ignored. With no
    // number at all the result is 0 and not the fallback; the fallback is kept for kinds that hold
    // no number, such as the blob and the structure below.
    v = "2.5abc";
    EXPECT_EQ(v.ToDouble(9), 2.5);
    v = "abc";
    EXPECT_EQ(v.ToDouble(9), 0.0);
    v = "  0x10";
    EXPECT_EQ(v.ToDouble(9), 16.0);
    v = Drex::EnumValue{3, nullptr};
    EXPECT_EQ(v.ToDouble(9), 3.0);
    v = std::vector<uint8_t>{1};
    EXPECT_EQ(v.ToDouble(9), 9.0);
    v.MakeStructure();
    EXPECT_EQ(v.ToDouble(9), 9.0);
}

TEST(Value, ToInt64NeverCastsAFloatOutsideTheRange) {
    struct Case {
        double input;
        int64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The accepted range includes -2^63 but excludes 2^63. The largest int64_t, 2^63 - 1, has no
    // exact double and rounds up to 2^63, so a check written as "not above the maximum" would let
    // 2^63 through to a cast with undefined behaviour. Fractions are cut towards zero, so -2.9
    // gives -2.
    const Case cases[] = {
        {-2.9, -2},
        {2.9, 2},
        {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
        {9223372036854775808.0, 77},                   // 2^63 itself is outside
        {-9223372036854777856.0, 77},                  // the next double below -2^63
        {1e300, 77},
        {nan, 77},
        {inf, 77},
        {-inf, 77},
    };
    Value v;
    for (const Case& c : cases) {
        v = c.input;
        EXPECT_EQ(v.ToInt64(77), c.expected) << c.input;
    }
    v = true;
    EXPECT_EQ(v.ToInt64(77), 77);
    v = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(v.ToInt64(77), -1) << "the 64 bits as they are";
    v = "12";
    EXPECT_EQ(v.ToInt64(77), 77);
    v = Drex::EnumValue{3, nullptr};
    EXPECT_EQ(v.ToInt64(77), 77);
}

// Number texts read and print the same whatever the process locale.
TEST(Value, NumberTextsIgnoreTheProcessLocale) {
    // A null second argument only queries the locale. The name is copied because a later setlocale
    // call may overwrite the storage the returned pointer refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* chosen = KuaTest::SetCommaDecimalLocale("kua-value-locale-");
    if (chosen == nullptr) GTEST_SKIP() << "no comma-decimal locale can be set here";
    // Confirms that the C library itself now takes a comma as the decimal sign. Without this the
    // test could pass under a locale that changes nothing.
    EXPECT_EQ(std::strtod("2,5", nullptr), 2.5) << "the locale did not take effect";
    Value v;
    v = "2.5";
    const double read = v.ToDouble(0);
    v = 1.5;
    const std::string printed = v.ToString();
    // Both results are captured first and the locale is put back before they are compared, so the
    // checks below and later tests do not run with comma decimals.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(read, 2.5) << chosen;
    EXPECT_EQ(printed, "1.500000") << chosen;
}

// ---------------------------------------------------------------------------------------------------------
// Copy and move

TEST(Value, CopiesAreDeepAndLiveInTheTargetsStorage) {
    Value source;
    source["name"] = "Lux";
    source["ids"].Append() = uint64_t{7};
    source["ids"].Append() = "x";
    source["blob"] = std::vector<uint8_t>{9};
    source["kind"] = Drex::EnumValue{2, nullptr};

    Value copy(source);
    EXPECT_EQ(Trace(copy), Trace(source));
    EXPECT_NE(copy.GetContext(), source.GetContext());
    // Each tree interns its own copy of a text, so equal names in two trees have different
    // addresses. The write through the copy below must likewise leave the source at 7.
    EXPECT_NE(copy["name"].GetString(), source["name"].GetString());
    EXPECT_NE(copy["blob"].GetBlob(), source["blob"].GetBlob());
    copy["ids"][0] = 8;
    EXPECT_EQ(source["ids"][0].GetUnsigned(), 7u);

    Value member;
    member["slot"] = source["ids"];  // from another tree into a member
    EXPECT_EQ(Trace(member["slot"]), "[2 0:u7/0 1:'x'/1]");
    // The assigned subtree has its texts interned in the target's context. The count there is 1,
    // for the one copied holder, whatever the source tree counts in its own.
    EXPECT_EQ(member.GetContext()->Find("x")->refCount, 1u);
}

TEST(Value, MovingBetweenRootsExchangesStorage) {
    Value a;
    a["text"] = "moved";
    // The addresses are taken before the move, since they are what proves afterwards that the
    // storage changed hands and no text was rebuilt.
    const std::string* text = a["text"].GetString();
    ValueContext* context = a.GetContext();
    Value b;
    b = 1;
    b = std::move(a);
    EXPECT_EQ(b["text"].GetString(), text) << "nothing copied";
    EXPECT_EQ(b.GetContext(), context);
    EXPECT_TRUE(a.IsEmpty());
    Value c(std::move(b));
    EXPECT_EQ(c.GetContext(), context);
    EXPECT_TRUE(b.IsEmpty());
}

TEST(Value, MovingAMemberIntoARootCopiesAndEmptiesIt) {
    Value tree;
    tree["m"]["deep"] = "v";
    // A member lives in storage that belongs to its tree, so it cannot hand that storage to a new
    // root; the content is copied instead. The member itself stays under its key as an empty
    // value.
    Value root(std::move(tree["m"]));
    EXPECT_EQ(Trace(root), "{1 deep='v'/deep}");
    EXPECT_NE(root.GetContext(), tree.GetContext());
    EXPECT_TRUE(tree["m"].IsEmpty());
    EXPECT_TRUE(tree.HasMember("m"));

    Value other;
    other = "x";
    tree["n"] = std::move(other);  // root into a member: a copy, and the root is reset
    EXPECT_EQ(*tree["n"].GetString(), "x");
    EXPECT_TRUE(other.IsEmpty());
}

// Every assignment from a part of the very value must read its source before the old content goes.
TEST(Value, AssigningFromItsOwnPartsIsSafe) {
    Value v;
    v = std::string(40, 'a');
    // The source is the very text about to be replaced. At 40 characters it exceeds the
    // small-string buffers of the common standard libraries, so it lives on the heap, and
    // releasing it too early would leave the assignment reading freed memory. The interned count
    // of 1 below shows that old and new text end up as one entry.
    v = *v.GetString();
    EXPECT_EQ(*v.GetString(), std::string(40, 'a'));
    v = v.GetString()->c_str();
    EXPECT_EQ(*v.GetString(), std::string(40, 'a'));
    EXPECT_EQ(v.GetContext()->InternedCount(), 1u);

    v = std::vector<uint8_t>(100, 5);
    v = *v.GetBlob();
    EXPECT_EQ(*v.GetBlob(), std::vector<uint8_t>(100, 5));

    v = Drex::EnumValue{4, nullptr};
    v = *v.GetEnum();
    EXPECT_EQ(v.GetEnum()->value, 4);

    v = v;
    v = std::move(v);
    EXPECT_EQ(v.GetEnum()->value, 4);

    // The text of a member assigned to its parent, and a key taken from the value's own text.
    v.Reset();
    v.Append() = std::string(50, 'm');
    // The text belongs to an element of the collection that this assignment destroys, so it has to
    // be secured before the elements go.
    v = *v[0].GetString();
    EXPECT_EQ(*v.GetString(), std::string(50, 'm'));
    // The key points into the text v holds, and turning v into a structure drops that text. The
    // key must be interned first; the 50 characters then survive as the only member's name.
    Value& member = v[v.GetString()->c_str()];
    member = 1;
    EXPECT_EQ(Keys(v), std::vector<std::string>{std::string(50, 'm')});

    ValueResult result;
    result.SetError(std::string(60, 'e'));
    result.SetError(result.GetError());
    EXPECT_EQ(result.GetError(), std::string(60, 'e'));
}

TEST(Value, AssigningFromADescendantOrAnAncestorIsSafe) {
    Value v;
    v["a"]["b"] = "inner";
    v["a"]["c"].Append() = 1;
    v["z"] = 2;

    // Each case below works on a fresh copy of v, so they do not affect one another and v stays
    // the common starting point.
    Value w(v);
    w = w["a"];  // copy from a descendant
    EXPECT_EQ(Trace(w), "{2 b='inner'/b c=[1 0:i1/0]/c}");

    Value x(v);
    x = std::move(x["a"]["c"]);  // move from a descendant
    EXPECT_EQ(Trace(x), "[1 0:i1/0]");

    Value y(v);
    // The source contains the target. The copy must reflect the tree as it was before the write,
    // so the inner b still reads 'inner' and the result gains one level and no more.
    y["a"]["b"] = y["a"];  // an ancestor copied into its own descendant
    EXPECT_EQ(Trace(y["a"]), "{2 b={2 b='inner'/b c=[1 0:i1/0]/c}/b c=[1 0:i1/0]/c}");

    Value z(v);
    // Emptying the source a also removes b, the target inside it, so the moved content has nowhere
    // left to live. What remains is a as an empty member beside the untouched z.
    z["a"]["b"] = std::move(z["a"]);  // moved into its own descendant: both end empty, nothing loops
    EXPECT_TRUE(z["a"].IsEmpty());
    EXPECT_EQ(Trace(z), "{2 a=~/a z=i2/z}");

    Value s(v);
    s["a"]["c"] = std::move(s["a"]["b"]);  // between siblings, without a copy
    EXPECT_EQ(Trace(s["a"]), "{2 b=~/b c='inner'/c}");
    EXPECT_EQ(s.GetContext()->Find("inner")->refCount, 1u);

    Value root(v);
    root["a"] = std::move(root);  // the root moved into its member ends empty
    EXPECT_TRUE(root.IsEmpty());
    EXPECT_EQ(root.GetContext()->InternedCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------------
// Collections and trees

TEST(Value, ElementsStayMembersThroughManyReallocations) {
    const size_t before = Regions();
    {
        Value list;
        std::vector<const Value*> seen;
        // Appending 3000 elements makes the element array grow repeatedly, with texts and nested
        // structures in it. The second loop then checks that each element still points at the
        // root's context and can store into it.
        for (int i = 0; i < 3000; ++i) {
            Value& element = list.Append();
            if (i % 2 == 0) {
                element = "text-" + std::to_string(i % 100);
            } else {
                element["id"] = i;
                element["name"] = "name-" + std::to_string(i);
                element["tags"].Append() = "t";
            }
        }
        ValueContext* context = list.GetContext();
        for (int i = 0; i < 3000; ++i) {
            Value& element = list[static_cast<size_t>(i)];
            EXPECT_FALSE(element.OwnsContext());
            EXPECT_EQ(element.GetContext(), context);
            if (i % 2 == 0) {
                ASSERT_EQ(*element.GetString(), "text-" + std::to_string(i % 100));
            } else {
                ASSERT_EQ(element["id"].GetSigned(), i);
                ASSERT_EQ(*element["name"].GetString(), "name-" + std::to_string(i));
                element["tags"].Append() = "u";  // still stores into the root's storage
            }
        }
        // Half of the 3000 elements are structures with one "t" each, which makes 1500 holders of
        // one entry. The "u" added in the loop above is an entry of its own.
        EXPECT_EQ(context->Find("t")->refCount, 1500u);
        Value copy = list;
        EXPECT_EQ(Trace(copy), Trace(list));
        EXPECT_GT(Regions(), before);
    }
    EXPECT_EQ(Regions(), before) << "destroying the trees gives every page back";
}

// Bytes of the runtime's heap in use.
size_t HeapInUse() {
#if defined(_WIN32)
    size_t used = 0;
    _HEAPINFO entry{};
    // A null _pentry starts the walk at the first heap entry; each call then advances to the next.
    // Free blocks are passed over, so only memory in use is added up.
    entry._pentry = nullptr;
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) used += entry._size;
    }
    return used;
#else
    return mallinfo2().uordblks;
#endif
}

// A destroyed tree gives its pages back in one go; what its parts hold on the heap (element arrays, blob
// bytes, long texts, a grown set's buckets) is freed all the same.
TEST(Value, DestroyingATreeFreesItsHeapPartsAndGivesItsPagesBack) {
    const auto build = [] {
        Value tree;
        for (int i = 0; i < 400; ++i) {
            Value& element = tree["list"].Append();
            element["text"] = "a text long enough to live on the heap, number " + std::to_string(i);
            element["bytes"] = std::vector<uint8_t>(100, static_cast<uint8_t>(i));
            // Makes a collection within a collection holding one number, so that element arrays at
            // two levels have to be freed.
            element["nested"].Append().Append() = int64_t{i};
            element["enum"] = Drex::EnumValue{i, nullptr};
        }
        // The 400 numbered texts are all different, and the five keys list, text, bytes, nested
        // and enum come on top, for 405 entries.
        EXPECT_GT(tree.GetContext()->InternedCount(), 400u);
        // The return value is computed before tree is destroyed, so the caller learns how many
        // regions were in use while the tree was alive. The pages are back by the time the caller
        // compares again.
        return Regions();
    };
    const size_t before = Regions();
    // Twice first, so that the provider's own records (idle regions, its page map) are in place.
    build();
    build();
    const size_t heapBefore = HeapInUse();
    EXPECT_GT(build(), before + 1);
    EXPECT_EQ(HeapInUse(), heapBefore);
    EXPECT_EQ(Regions(), before);
}

TEST(Value, TheNextTreeReusesTheStorageOfADestroyedOneAsNew) {
    const Drex::ValueContext* storage = nullptr;
    {
        Value first;
        for (int i = 0; i < 200; ++i) first["key" + std::to_string(i)] = "text " + std::to_string(i);
        // This pointer is kept only to be compared with the next tree's context after its own tree
        // is gone.
        storage = first.GetContext();
    }
    Value second;
    second["only"] = "one";
    EXPECT_EQ(second.GetContext(), storage);
    // The two entries are the key "only" and the text "one". Any more would be left over from the
    // first tree, which the lookup of "key7" checks as well.
    EXPECT_EQ(second.GetContext()->InternedCount(), 2u);
    EXPECT_EQ(second.GetContext()->Find("key7"), nullptr);
    EXPECT_EQ(second.Size(), 1u);
}

// The storage a destroyed tree leaves for the next keeps its set's bucket array, emptied, when it has at
// most ValueContext::kKeptBuckets buckets: a next tree of as many texts does not grow its set again. A
// larger array goes with the tree.
TEST(Value, TheNextTreeKeepsTheBucketsOfASetOfModerateSize) {
    const auto fill = [](Value& tree, int texts) {
        // The members are numbers, so each adds just its key to the set: 100 calls make 100
        // entries.
        for (int i = 0; i < texts; ++i) tree["key" + std::to_string(i)] = int64_t{i};
    };
    size_t buckets = 0;
    {
        Value first;  // takes the kept storage, if any, and leaves it for the next tree
        fill(first, 100);
        buckets = first.GetContext()->BucketCount();
        // The bounds are a range because the storage may come from an earlier tree and already
        // have more buckets than 100 keys need.
        EXPECT_GE(buckets, 128u);
        EXPECT_LE(buckets, Drex::ValueContext::kKeptBuckets);
    }
    {
        Value second;
        EXPECT_EQ(second.GetContext()->BucketCount(), buckets);
        EXPECT_EQ(second.GetContext()->InternedCount(), 0u);
        fill(second, 100);
        EXPECT_EQ(second.GetContext()->BucketCount(), buckets);
        EXPECT_EQ(second.GetContext()->InternedCount(), 100u);
        EXPECT_EQ(second["key42"].GetSigned(), 42);
        EXPECT_EQ(second.GetContext()->Find("key99")->refCount, 1u);
        // The first 100 keys exist already, so this raises the set from 100 to 300 entries and
        // pushes its buckets past the bound for being kept.
        fill(second, 300);
        EXPECT_GT(second.GetContext()->BucketCount(), Drex::ValueContext::kKeptBuckets);
    }
    Value third;
    EXPECT_EQ(third.GetContext()->BucketCount(), 0u) << "a set beyond the bound starts anew";
    third["a"] = "b";
    // The key and the text make two entries, and a set that starts with no buckets gets 8 for
    // them.
    EXPECT_EQ(third.GetContext()->BucketCount(), 8u);
}

TEST(Value, AScratchOfATreeIsAdoptedWithoutACopy) {
    const size_t regions = Regions();  // the reset tree at the end holds no page, whatever it held
    Value tree;
    tree["a"] = "shared";
    Drex::ValueContext* context = tree.GetContext();
    {
        // The scratch stores into the tree's context and does not own it, so it is declared in an
        // inner scope and ends before the tree does.
        Value scratch;
        scratch.ShareStorageOf(tree);
        EXPECT_FALSE(scratch.OwnsContext());
        scratch["x"] = "shared";
        scratch["y"].Append() = "only here";
        EXPECT_EQ(context->Find("shared")->refCount, 2u) << "the scratch stores into the tree's storage";
        tree["b"].AdoptFrom(scratch);
        EXPECT_TRUE(scratch.IsEmpty());
        // The count is 2 before and after: tree["a"] is one holder, and the other passed from the
        // scratch to tree["b"] without leaving a reference behind.
        EXPECT_EQ(context->Find("shared")->refCount, 2u);
        EXPECT_EQ(*tree["b"]["y"][0].GetString(), "only here");
    }
    // A value of another tree is moved as by assignment: copied in, and the source reset.
    Value other;
    other["z"] = int64_t{3};
    tree["c"].AdoptFrom(other);
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_EQ(tree["c"]["z"].GetSigned(), 3);
    tree.Reset();
    EXPECT_EQ(context->InternedCount(), 0u);
    EXPECT_EQ(Regions(), regions);
}

TEST(Value, WalkVisitsEveryKindInOrder) {
    Value v;
    v["list"].Append() = true;
    v["list"].Append();
    v["list"].Append() = std::vector<uint8_t>{1, 2};
    v["n"] = int64_t{-1};
    v["e"] = Drex::EnumValue{5, nullptr};
    v["s"]["x"] = uint64_t{2};
    v["f"] = 0.5;
    // Members appear in key order although list was filled first. The element appended without a
    // value shows as ~.
    EXPECT_EQ(Trace(v), "{5 e=e5/e f=f0.500000/f list=[3 0:T/0 1:~/1 2:b2/2]/list n=i-1/n s={1 x=u2/x}/s}");
    EXPECT_EQ(Trace(Value()), "~");
}

// Build a chain of `depth` nested containers alternating structures and collections.
void BuildChain(Value& root, int depth) {
    // The pointer steps into each container as it is made, and even steps are structures. A depth
    // of 2 gives {k: ["leaf"]}, and a depth of 0 makes the root itself the text.
    Value* at = &root;
    for (int i = 0; i < depth; ++i) at = i % 2 == 0 ? &(*at)["k"] : &at->Append();
    *at = "leaf";
}

TEST(Value, DeepTreesCopyWalkAndDestroy) {
    const int kDepth = 2000;  // well beyond the readers' limit of 512
    Value deep;
    BuildChain(deep, kDepth);
    Value copy(deep);
    TraceVisitor visitor;
    copy.Visit(visitor);
    EXPECT_EQ(visitor.maxDepth, kDepth);
    Value other;
    other["wrap"] = deep;
    // The wrapper added one level, and moving its only member back over the root takes it away
    // again, so the trace must equal that of the first copy.
    other = std::move(other["wrap"]);
    TraceVisitor again;
    other.Visit(again);
    EXPECT_EQ(again.trace, visitor.trace);
    deep.Reset();
    EXPECT_EQ(deep.GetContext()->InternedCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------------
// Results

TEST(ValueResult, ErrorsAndFlags) {
    Drex::ValueResult fresh;
    EXPECT_TRUE(fresh.IsOk());
    EXPECT_EQ(fresh.GetError(), "");

    Drex::ValueResult r;
    r.value = 5;
    r.SetError("Bad input");
    EXPECT_FALSE(r.IsOk());
    EXPECT_EQ(r.GetError(), "Bad input");
    // Setting an error discards the number 5 and makes the value a structure, whose "error" member
    // supplies the text that GetError returns.
    EXPECT_EQ(r.value.Kind(), ValueKind::Structure);

    Drex::ValueResult copy(r);
    EXPECT_FALSE(copy.IsOk());
    EXPECT_EQ(copy.GetError(), "Bad input");
    Drex::ValueResult moved(std::move(copy));
    EXPECT_FALSE(moved.IsOk());

    Drex::ValueResult target;
    target = std::move(moved);
    EXPECT_FALSE(target.IsOk());
    EXPECT_EQ(target.GetError(), "Bad input");
    target = std::move(target);
    EXPECT_EQ(target.GetError(), "Bad input");

    target.value["error"] = 3;
    EXPECT_EQ(target.GetError(), "") << "a non-text error member reads as the empty text";

    target.Reset();
    EXPECT_TRUE(target.IsOk());
    EXPECT_TRUE(target.value.IsEmpty());

    Value v;
    v = "payload";
    Drex::ValueResult fromValue(v);
    EXPECT_TRUE(fromValue.IsOk());
    EXPECT_EQ(*fromValue.value.GetString(), "payload");
    EXPECT_EQ(*v.GetString(), "payload");
}

}  // namespace
