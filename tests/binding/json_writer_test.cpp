#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/binding/json.h"

namespace {

using Drex::Value;

struct WriteCase {
    const char* name;
    std::function<void(Value&)> build;
    std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.expected;
}

class JsonWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(JsonWrite, GivesCompactText) {
    Value value;
    GetParam().build(value);
    EXPECT_EQ(Drex::Json::Write(value), GetParam().expected);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Json, JsonWrite,
    testing::Values(
        // An empty root is no text at all; an empty member or element is null.
        WriteCase{"EmptyRoot", [](Value&) {}, ""},
        WriteCase{"EmptyElement", [](Value& v) { v.Append(); }, "[null]"},
        WriteCase{"EmptyMember", [](Value& v) { v["a"]; }, R"({"a":null})"},
        WriteCase{"EmptyCollection", [](Value& v) { v.MakeCollection(); }, "[]"},
        WriteCase{"EmptyStructure", [](Value& v) { v.MakeStructure(); }, "{}"},
        WriteCase{"True", [](Value& v) { v = true; }, "true"},
        WriteCase{"False", [](Value& v) { v = false; }, "false"},
        WriteCase{"Signed", [](Value& v) { v = int64_t{-42}; }, "-42"},
        WriteCase{"MinSigned", [](Value& v) { v = std::numeric_limits<int64_t>::min(); },
                  "-9223372036854775808"},
        WriteCase{"MaxUnsigned", [](Value& v) { v = std::numeric_limits<uint64_t>::max(); },
                  "18446744073709551615"},
        // Doubles in the shortest form that reads back exactly.
        WriteCase{"Zero", [](Value& v) { v = 0.0; }, "0.0"},
        WriteCase{"NegativeZero", [](Value& v) { v = -0.0; }, "-0.0"},
        WriteCase{"Half", [](Value& v) { v = 1.5; }, "1.5"},
        WriteCase{"Tenth", [](Value& v) { v = 0.1; }, "0.1"},
        WriteCase{"Large", [](Value& v) { v = 1e300; }, "1e300"},
        WriteCase{"Max", [](Value& v) { v = DBL_MAX; }, "1.7976931348623157e308"},
        WriteCase{"Denormal", [](Value& v) { v = 5e-324; }, "5e-324"},
        // JSON has no NaN or infinity: they are written as null, also where a separator precedes them.
        WriteCase{"NaN", [](Value& v) { v = kNaN; }, "null"},
        WriteCase{"Infinity", [](Value& v) { v = kInfinity; }, "null"},
        WriteCase{"NonFiniteInContainers",
                  [](Value& v) {
                      v["a"].Append() = 1.0;
                      v["a"].Append() = kNaN;
                      v["a"].Append() = -kInfinity;
                      v["b"] = kInfinity;
                  },
                  R"({"a":[1.0,null,null],"b":null})"},
        WriteCase{"Text", [](Value& v) { v = "x"; }, R"("x")"},
        WriteCase{"EmptyText", [](Value& v) { v = ""; }, R"("")"},
        // Quote, backslash and control characters are escaped; every other byte is written as it is.
        WriteCase{"Escapes", [](Value& v) { v = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\xff"; },
                  "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001F\x7f\xc3\xa9\xff\""},
        WriteCase{"EscapedKey", [](Value& v) { v["a\"\n"] = int64_t{1}; }, R"({"a\"\n":1})"},
        WriteCase{"Blob",
                  [](Value& v) {
                      v = std::vector<uint8_t>{'a', 'b', 'c'};
                  },
                  R"("YWJj")"},
        WriteCase{"PaddedBlob",
                  [](Value& v) {
                      v["b"] = std::vector<uint8_t>{1, 2};
                  },
                  R"({"b":"AQI="})"},
        WriteCase{"EmptyBlob", [](Value& v) { v = std::vector<uint8_t>{}; }, R"("")"},
        WriteCase{"Enum",
                  [](Value& v) {
                      v = Drex::EnumValue{-3, nullptr};
                  },
                  "-3"},
        // Members in key order, no white space anywhere.
        WriteCase{"KeyOrder",
                  [](Value& v) {
                      v["b"] = int64_t{1};
                      v["a"] = "x";
                      v["B"] = true;
                  },
                  R"({"B":true,"a":"x","b":1})"},
        WriteCase{"Nested",
                  [](Value& v) {
                      v["list"].Append() = uint64_t{1};
                      v["list"].Append()["inner"].MakeCollection();
                      v["list"].Append() = Drex::EnumValue{7, nullptr};
                      v["x"]["y"] = 2.5;
                  },
                  R"({"list":[1,{"inner":[]},7],"x":{"y":2.5}})"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(JsonWriteDeep, WritesDeepTrees) {
    Value value;
    Value* inner = &value;
    for (int level = 0; level < 2000; ++level) inner = &inner->Append();
    *inner = int64_t{1};
    EXPECT_EQ(Drex::Json::Write(value), std::string(2000, '[') + "1" + std::string(2000, ']'));
}

TEST(JsonWriteDeep, WritesLongTexts) {
    Value value;
    const std::string text(100000, 'x');
    value["t"] = text;
    EXPECT_EQ(Drex::Json::Write(value), R"({"t":")" + text + R"("})");
}

}  // namespace
