#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/binding/json.h"
#include "tests/binding/value_test_support.h"

namespace {

using Drex::Value;
using Drex::ValueKind;
using Drex::ValueResult;
using KuaTest::Describe;

std::string Repeat(const std::string& part, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += part;
    return text;
}

struct ReadCase {
    const char* name;
    std::string input;
    std::string expected;  // Describe() of the value
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.input.substr(0, 80);
}

class JsonReadValue : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonReadValue, GivesTree) {
    const ReadCase& c = GetParam();
    const ValueResult result = Drex::Json::Read(c.input);
    ASSERT_TRUE(result.IsOk()) << result.GetError();
    EXPECT_EQ(Describe(result.value), c.expected);

    // What was read writes as JSON that reads back to the same text (-0 comes back unsigned, so the texts
    // are compared rather than the trees).
    const std::string written = Drex::Json::Write(result.value);
    const ValueResult again = Drex::Json::Read(written);
    ASSERT_TRUE(again.IsOk()) << again.GetError();
    EXPECT_EQ(Drex::Json::Write(again.value), written);
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonReadValue,
    testing::Values(
        // Blank texts and null are the empty value, not an error.
        ReadCase{"Empty", "", "~"}, ReadCase{"Blanks", " \n\r\t ", "~"}, ReadCase{"Null", " null ", "~"},
        ReadCase{"True", "true", "true"}, ReadCase{"False", "false", "false"},
        // Integers keep their sign as their kind; anything else is a double.
        ReadCase{"Unsigned", "42", "u42"}, ReadCase{"Signed", "-42", "i-42"},
        ReadCase{"MinusZero", "-0", "i0"}, ReadCase{"Above32Bits", "4294967296", "u4294967296"},
        ReadCase{"Below32Bits", "-2147483649", "i-2147483649"},
        ReadCase{"MaxUnsigned", "18446744073709551615", "u18446744073709551615"},
        ReadCase{"BeyondUnsigned", "18446744073709551616", "f18446744073709551616"},
        ReadCase{"MinSigned", "-9223372036854775808", "i-9223372036854775808"},
        ReadCase{"BeyondSigned", "-9223372036854775809", "f-9223372036854775808"},
        ReadCase{"Fraction", "1.0", "f1"}, ReadCase{"Exponent", "1e2", "f100"},
        ReadCase{"MaxDouble", "1.7976931348623157e308", "f1.7976931348623157e+308"},
        ReadCase{"NegativeFraction", "-0.5", "f-0.5"}, ReadCase{"SmallExponent", "25E-1", "f2.5"},
        // Negative exponents far beyond any double underflow to zero; leading zeros are not size.
        ReadCase{"HugeNegativeExponent", "1.0000000000e-2147483639", "f0"},
        ReadCase{"HugeNegativeExponentNegative", "[-1.5e-99999999999999]", "[f-0]"},
        ReadCase{"HugeExponentZeros", "0.00000000000000000000e-2147483647", "f0"},
        ReadCase{"PaddedSmallExponent", "1e-00000000000000000001", "f0.1"},
        ReadCase{"ExponentLookalikeInString", R"({"k":"1.0000000000e-2147483639","n":2e-100000000})",
                 "{k:'1.0000000000e-2147483639',n:f0}"},
        ReadCase{"ExponentLookalikeAfterEscape", R"(["\"e-123456789012",1e-123456789012])",
                 "['\"e-123456789012',f0]"},
        // Texts are bytes: escapes decode to UTF-8, other bytes pass unchecked, a NUL ends the text.
        ReadCase{"String", R"("abc")", "'abc'"},
        ReadCase{"Escapes", R"("\"\\\/\b\f\n\r\t")", "'\"\\/\\x08\\x0c\\x0a\\x0d\\x09'"},
        ReadCase{"Unicode", R"("\u00e9\ud83d\ude00")", "'\\xc3\\xa9\\xf0\\x9f\\x98\\x80'"},
        ReadCase{"RawBytes", "\"\xff\xfe\x80\"", "'\\xff\\xfe\\x80'"},
        ReadCase{"EscapedNulCutsText", R"("a\u0000b")", "'a'"},
        ReadCase{"EscapedNulCutsName", R"({"a\u0000b":1})", "{a:u1}"}, ReadCase{"EmptyString", R"("")", "''"},
        ReadCase{"EmptyName", R"({"":1})", "{:u1}"},
        // Containers.
        ReadCase{"EmptyArray", "[]", "[]"}, ReadCase{"EmptyObject", "{ }", "{}"},
        ReadCase{"NullInArray", "[1, null, [true]]", "[u1,~,[true]]"},
        ReadCase{"NullMember", R"({"a":null})", "{a:~}"},
        ReadCase{"KeyOrder", R"({"b":1,"a":2,"B":3})", "{B:u3,a:u2,b:u1}"},
        ReadCase{"Nested", R"({"a":[{"b":[]},{}],"c":{"d":"e"}})", "{a:[{b:[]},{}],c:{d:'e'}}"},
        // A repeated name addresses the same member: scalars replace, null keeps, containers merge.
        ReadCase{"RepeatedArrays", R"({"a":[1],"a":[2]})", "{a:[u1,u2]}"},
        ReadCase{"RepeatedObjects", R"({"a":{"x":1,"y":1},"a":{"y":2}})", "{a:{x:u1,y:u2}}"},
        ReadCase{"RepeatedThenNull", R"({"a":1,"a":null})", "{a:u1}"},
        ReadCase{"RepeatedScalarReplaces", R"({"a":[1],"a":"x"})", "{a:'x'}"},
        ReadCase{"RepeatedKindChange", R"({"a":{"x":1},"a":[2]})", "{a:[u2]}"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::string input;
    std::string error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.input.substr(0, 80);
}

class JsonReadError : public testing::TestWithParam<ErrorCase> {};

TEST_P(JsonReadError, FailsWithOffset) {
    const ErrorCase& c = GetParam();
    const ValueResult result = Drex::Json::Read(c.input);
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError(), c.error);
    // Nothing of the partly built tree is left beside the message.
    EXPECT_EQ(Describe(result.value), "{error:'" + c.error + "'}");
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonReadError,
    testing::Values(
        ErrorCase{"TrailingValue", R"({"a":1} x)",
                  "Error: The document root must not be followed by other values. at offset 8."},
        ErrorCase{"TwoRoots", "1 2",
                  "Error: The document root must not be followed by other values. at offset 2."},
        ErrorCase{"TrailingComma", "[1,]", "Error: Invalid value. at offset 3."},
        ErrorCase{"TrailingCommaInObject", R"({"a":1,})",
                  "Error: Missing a name for object member. at offset 7."},
        ErrorCase{"BadLiteral", "nul", "Error: Invalid value. at offset 3."},
        ErrorCase{"NaN", "NaN", "Error: Invalid value. at offset 0."},
        ErrorCase{"Infinity", "[-Infinity]", "Error: Invalid value. at offset 2."},
        ErrorCase{"SingleQuotes", "['a']", "Error: Invalid value. at offset 1."},
        ErrorCase{"Comment", "// c\n1", "Error: Invalid value. at offset 0."},
        ErrorCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "Error: Invalid value. at offset 0."},
        ErrorCase{"NumberName", "{1:2}", "Error: Missing a name for object member. at offset 1."},
        ErrorCase{"MissingColon", R"({"a" 1})",
                  "Error: Missing a colon after a name of object member. at offset 5."},
        ErrorCase{"MissingCommaInObject", R"({"a":1 "b":2})",
                  "Error: Missing a comma or '}' after an object member. at offset 7."},
        ErrorCase{"MissingCommaInArray", "[1 2]",
                  "Error: Missing a comma or ']' after an array element. at offset 3."},
        ErrorCase{"UnclosedArray", "[1,2",
                  "Error: Missing a comma or ']' after an array element. at offset 4."},
        ErrorCase{"UnclosedObject", R"({"a":1)",
                  "Error: Missing a comma or '}' after an object member. at offset 6."},
        ErrorCase{"BadHexDigit", R"("\u12G4")",
                  "Error: Incorrect hex digit after \\u escape in string. at offset 1."},
        ErrorCase{"LoneSurrogate", R"("\ud800x")",
                  "Error: The surrogate pair in string is invalid. at offset 1."},
        ErrorCase{"BadLowSurrogate", R"("\ud800\u0041")",
                  "Error: The surrogate pair in string is invalid. at offset 1."},
        ErrorCase{"BadEscape", R"(["ab\x"])", "Error: Invalid escape character in string. at offset 4."},
        ErrorCase{"UnclosedString", R"("abc)",
                  "Error: Missing a closing quotation mark in string. at offset 4."},
        // A raw control character in a string is an encoding error, at the character.
        ErrorCase{"RawTab", "\"a\tb\"", "Error: Invalid encoding in string. at offset 2."},
        ErrorCase{"RawControlInName", "{\"a\x01\":1}", "Error: Invalid encoding in string. at offset 3."},
        ErrorCase{"RawLineFeedAfterEscape", "\"\\n\n\"", "Error: Invalid encoding in string. at offset 3."},
        ErrorCase{"NumberTooBig", "[1e400]", "Error: Number too big to be stored in double. at offset 1."},
        // The library's conversion overflows to infinity for these; they are too big as well.
        ErrorCase{"OverflowsToInfinity", "-110184467440737095511e289",
                  "Error: Number too big to be stored in double. at offset 0."},
        ErrorCase{"FractionOverflowsToInfinity", "[10.22e309]",
                  "Error: Number too big to be stored in double. at offset 1."},
        ErrorCase{"AboveMaxDouble", "[1, 1.8e308]",
                  "Error: Number too big to be stored in double. at offset 4."},
        ErrorCase{"HugePositiveExponent", "1e+99999999999999",
                  "Error: Number too big to be stored in double. at offset 0."},
        ErrorCase{"MissingFraction", "1.", "Error: Miss fraction part in number. at offset 2."},
        ErrorCase{"MissingExponent", "1e", "Error: Miss exponent in number. at offset 2."},
        ErrorCase{"HugeExponentThenError", "[1.5e-99999999999 x]",
                  "Error: Missing a comma or ']' after an array element. at offset 18."},
        // One level more than the limit is refused at the bracket that opens it.
        ErrorCase{"TooDeepArrays", Repeat("[", 513) + Repeat("]", 513),
                  "Error: The document is nested deeper than 512 levels. at offset 512."},
        ErrorCase{"TooDeepObjects", Repeat(R"({"a":)", 513) + "1" + Repeat("}", 513),
                  "Error: The document is nested deeper than 512 levels. at offset 2560."},
        ErrorCase{"TooDeepUnclosed", Repeat("[{\"\":", 400),
                  "Error: The document is nested deeper than 512 levels. at offset 1280."}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(JsonRead, DepthAtTheLimitIsReadAndUsable) {
    const std::string text = Repeat("[", 511) + R"({"a":1})" + Repeat("]", 511);
    ValueResult result = Drex::Json::Read(text);
    ASSERT_TRUE(result.IsOk()) << result.GetError();
    const Value* inner = &result.value;
    for (int level = 0; level < 511; ++level) {
        ASSERT_EQ(inner->Kind(), ValueKind::Collection);
        ASSERT_EQ(inner->Size(), 1u);
        inner = &(*inner)[0];
    }
    EXPECT_EQ(Describe(*inner), "{a:u1}");
    // The deepest tree the reader makes copies, writes and reads back.
    const Value copy = result.value;
    EXPECT_EQ(Drex::Json::Write(copy), text);
}

TEST(JsonRead, StringFormEndsAtFirstNul) {
    const ValueResult result = Drex::Json::Read(std::string("[1]\0 garbage", 12));
    ASSERT_TRUE(result.IsOk()) << result.GetError();
    EXPECT_EQ(Describe(result.value), "[u1]");
}

TEST(JsonRead, NullTextIsEmpty) {
    const ValueResult result = Drex::Json::Read(static_cast<const char*>(nullptr));
    EXPECT_TRUE(result.IsOk());
    EXPECT_TRUE(result.value.IsEmpty());
}

TEST(JsonRead, LargeArrayKeepsEveryElement) {
    std::string text = "[";
    for (int i = 0; i < 5000; ++i) text += (i ? "," : "") + std::to_string(i - 2500);
    text += "]";
    const ValueResult result = Drex::Json::Read(text);
    ASSERT_TRUE(result.IsOk()) << result.GetError();
    ASSERT_EQ(result.value.Size(), 5000u);
    EXPECT_EQ(result.value[0].GetSigned(), -2500);
    EXPECT_EQ(result.value[2500].GetUnsigned(99), 0u);
    EXPECT_EQ(result.value[4999].GetUnsigned(), 2499u);
}

TEST(JsonRead, LongTextsAndNamesComeWhole) {
    // Long enough that the library's working stack grows several times while it decodes them.
    const std::string text(300000, 'x');
    const std::string name(70000, 'n');
    const ValueResult result = Drex::Json::Read("{\"" + name + "\":[\"" + text + "\\u00e9\"]}");
    ASSERT_TRUE(result.IsOk()) << result.GetError();
    ASSERT_EQ(result.value.Size(), 1u);
    EXPECT_EQ(*result.value[name][0].GetString(), text + "\xc3\xa9");
}

TEST(JsonLooksLikeJson, OnlySpacesMayLead) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {{"{", true},      {"[1]", true}, {"  {", true},   {"\t{", false},
                          {"\n[", false},   {"", false},   {"   ", false},  {"x{", false},
                          {"\"[\"", false}, {"42", false}, {nullptr, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Drex::Json::LooksLikeJson(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

}  // namespace
