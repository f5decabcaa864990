/*
 * Tests the host's Value type along the two ways data enters it: JSON text, and the plain structs
 * that cross the plugin boundary. Good input must survive a round trip with its kind and member
 * order kept. Bad input must give an error text or a harmless substitute value instead of a crash.
 */
#include "host/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KuaHost::MarshalledValue;
using KuaHost::Value;
using testing::HasSubstr;

TEST(HostValue, JsonReadsAndWritesEveryKind) {
    const char* texts[] = {
        "null",
        "true",
        "-5",
        "18446744073709551615",
        "1.5",
        R"("t\u00e9xt")",
        R"({"$blob":"00ff10"})",
        R"([1,[2,{}],"x"])",
        R"({"b":1,"a":{"c":[]}})",  // members keep their text order
    };
    for (const char* text : texts) {
        const Value value = Value::FromJson(text);
        // Values are compared, not texts, because the writer may spell the same value differently,
        // as with the escaped letter above.
        EXPECT_EQ(Value::FromJson(value.ToJson()), value) << text;
    }
    // This is the largest 64-bit unsigned number and doesn't fit a signed one, so a parser that
    // went through int64_t would lose it.
    EXPECT_EQ(Value::FromJson("18446744073709551615").kind(), PluginHostValueKind::Unsigned);
    EXPECT_EQ(Value::FromJson("-5").kind(), PluginHostValueKind::Signed);
    // The length is given because the first byte is zero, which would otherwise end the string at
    // once.
    EXPECT_EQ(Value::FromJson(R"({"$blob":"00ff10"})").Text(), std::string("\x00\xff\x10", 3));
    // The loop alone would miss a parser that sorts members, since both sides would be sorted
    // alike; the exact text shows the order is kept.
    EXPECT_EQ(Value::FromJson(R"({"b":1,"a":2})").ToJson(), R"({"b":1,"a":2})");
}

TEST(HostValue, BadJsonIsAnErrorWithItsOffset) {
    Value value;
    std::string error;
    EXPECT_FALSE(Value::TryFromJson("{\"a\":", value, error));
    // The text is five characters long, so offset 5 is its end, where the value is missing.
    EXPECT_THAT(error, HasSubstr("at offset 5"));
    EXPECT_FALSE(Value::TryFromJson(R"({"$blob":"abc"})", value, error));
    EXPECT_THAT(error, HasSubstr("even number of hex digits"));
    // The brackets are balanced, so depth is the only thing wrong with this text.
    EXPECT_FALSE(Value::TryFromJson(std::string(300, '[') + std::string(300, ']'), value, error));
    EXPECT_THAT(error, HasSubstr("deeper"));
    EXPECT_THROW(Value::FromJson("nope"), std::invalid_argument);
}

TEST(HostValue, EqualityIgnoresBorrowedOrOwnedButNotKindsOrOrder) {
    EXPECT_EQ(Value::String("a", true), Value::String("a", false));
    EXPECT_NE(Value::Signed(1), Value::Unsigned(1));
    EXPECT_NE(Value::FromJson(R"({"a":1,"b":2})"), Value::FromJson(R"({"b":2,"a":1})"));
    EXPECT_EQ(Value::FromJson(R"({"a":1})")["a"], Value::Signed(1));
    // Looking up a missing key or an index past the end gives null and doesn't throw.
    EXPECT_TRUE(Value::FromJson(R"({"a":1})")["missing"].IsNull());
    EXPECT_TRUE(Value::FromJson("[1]")[size_t{3}].IsNull());
}

TEST(HostValue, MarshalledTreesReadBackTheSame) {
    const Value value =
        Value::FromJson(R"({"s":"x","list":[1,2.5,true,null,{"$blob":"0102"}],"u":18446744073709551615})");
    MarshalledValue marshalled(value);
    EXPECT_EQ(Value::FromHost(marshalled.Root()), value);
    // Everything the host hands over is borrowed: no key is the plugin's to free.
    const PluginHostValue root = marshalled.Root();
    // An assertion that ends the test, because the lines below read the structure member, which
    // has meaning only for this kind.
    ASSERT_EQ(root.kind, PluginHostValueKind::Structure);
    for (uint32_t i = 0; i < root.structure.count; ++i) EXPECT_EQ(root.structure.fields[i].ownsKey, 0);
    // Field 0 is "s", the first in the text, and its kind is the borrowed String rather than
    // OwnedString.
    EXPECT_EQ(root.structure.fields[0].value.kind, PluginHostValueKind::String);
}

TEST(HostValue, CopiesOfPluginValuesNeverTrustThem) {
    std::string problem;
    PluginHostValue text{};
    text.kind = PluginHostValueKind::OwnedString;
    text.string.text = nullptr;
    EXPECT_EQ(Value::FromHost(text, &problem), Value::String(""));
    EXPECT_EQ(problem, "string value with a null text pointer");

    // Cleared before each case so that a message left from the one before can't satisfy the next
    // check.
    problem.clear();
    PluginHostValue items{};
    items.kind = PluginHostValueKind::Collection;
    // The count claims four items while the zeroed struct has no array; the copy must come out
    // empty without reading any.
    items.collection.count = 4;
    EXPECT_EQ(Value::FromHost(items, &problem), Value::Collection());
    EXPECT_THAT(problem, HasSubstr("collection with a null array"));

    problem.clear();
    PluginHostValue odd{};
    odd.kind = static_cast<PluginHostValueKind>(11);
    const Value copy = Value::FromHost(odd, &problem);
    // The unknown code is kept in the copy, so it can still be seen in the JSON.
    EXPECT_EQ(copy.kindCode(), 11u);
    EXPECT_EQ(copy.ToJson(), R"({"$kind":11})");
    EXPECT_EQ(problem, "value of unknown kind 11");

    // A structure that contains itself is cut at the depth limit.
    problem.clear();
    PluginHostField field{};
    field.key = "self";
    PluginHostValue loop{};
    loop.kind = PluginHostValueKind::Structure;
    loop.structure.fields = &field;
    loop.structure.count = 1;
    // The order matters: loop already points to field when it is copied into it, so each step down
    // reaches the same field again. Copied earlier, the inner value would lack that pointer and
    // the chain would end.
    field.value = loop;
    Value::FromHost(loop, &problem);
    EXPECT_THAT(problem, HasSubstr("nested deeper than 256 levels"));
}

}  // namespace
