#include "sdk/binding/yaml.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/binding/value_limits.h"

namespace {

using Drex::Value;
using Drex::ValueKind;
using Drex::ValueResult;

// A compact text of a tree that keeps every kind apart: u42 unsigned, s-7 signed, f1.5 float, "x" string,
// true/false, null, [..] and {"key":..} in key order.
void Dump(const Value& value, std::string& out) {
    // Large enough for the longest number written here: a 64-bit integer takes at most 20
    // characters plus its prefix letter, and %.17g of a double at most 24.
    char number[64];
    switch (value.Kind()) {
        case ValueKind::Empty:
            out += "null";
            return;
        case ValueKind::Bool:
            out += value.GetBool() ? "true" : "false";
            return;
        case ValueKind::Signed:
            std::snprintf(number, sizeof number, "s%" PRId64, value.GetSigned());
            out += number;
            return;
        case ValueKind::Unsigned:
            std::snprintf(number, sizeof number, "u%" PRIu64, value.GetUnsigned());
            out += number;
            return;
        case ValueKind::Float: {
            // The shortest of %.15g / %.17g that reads back as the same double.
            std::snprintf(number, sizeof number, "%.15g", value.GetFloat());
            // For 1.5 the short form reads back equal and stays. 2 to the 64th prints as
            // 1.84467440737096e+19, which reads back as another double, so 17 digits are used and
            // the table expects f1.8446744073709552e+19. A NaN never equals itself and is printed
            // twice, with the same text "nan".
            if (std::strtod(number, nullptr) != value.GetFloat()) {
                std::snprintf(number, sizeof number, "%.17g", value.GetFloat());
            }
            out += "f";
            out += number;
            return;
        }
        case ValueKind::String:
            out += '"';
            // Only a line break is escaped. A tab goes out raw, which is why the tab case expects
            // a real tab in its expected text.
            for (char c : *value.GetString()) {
                if (c == '\n') {
                    out += "\\n";
                } else {
                    out += c;
                }
            }
            out += '"';
            return;
        case ValueKind::Collection:
            out += '[';
            for (size_t i = 0; i < value.Size(); ++i) {
                if (i > 0) out += ',';
                Dump(value[i], out);
            }
            out += ']';
            return;
        case ValueKind::Structure: {
            out += '{';
            bool first = true;
            // Members come in the tree's own iteration order and are not sorted here, so the
            // expected texts also pin down that order.
            for (const auto& [key, member] : value) {
                if (!first) out += ',';
                first = false;
                out += '"' + key->text + "\":";
                Dump(member, out);
            }
            out += '}';
            return;
        }
        // Blobs and enums end here. No expected text contains a bare ?, so a reader that produced
        // one of these kinds would fail its case.
        default:
            out += "?";
            return;
    }
}

// Starts the recursion with an empty string. The other overload appends to one shared buffer, so
// nested values need no temporary strings for their parts.
std::string Dump(const Value& value) {
    std::string out;
    Dump(value, out);
    return out;
}

// Both members are plain C strings, so a case cannot hold a zero byte. Input that needs one
// belongs in ErrorCase, whose text is a std::string.
struct ReadCase {
    const char* yaml;
    const char* expected;  // Dump of the value
};

// GoogleTest finds this by argument lookup and shows the YAML text in its reports; without it a
// failing case would be listed as the raw bytes of two pointers.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << '"' << c.yaml << '"';
}

// Empty on purpose: it binds the parameter type, so that one test body serves all the tables
// below. The first argument of each instantiation must be unique for this fixture, since it
// becomes part of the test's name.
class YamlReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(YamlReadTest, GivesValue) {
    const ReadCase& c = GetParam();
    const ValueResult r = Drex::Yaml::Read(c.yaml);
    // An assertion rather than an expectation, so a failed read reports the reader's message and
    // stops before its value is dumped.
    ASSERT_TRUE(r.IsOk()) << r.GetError();
    EXPECT_EQ(Dump(r.value), c.expected);
}

// Untagged scalars: null table first, then numbers as strtod reads them, then bools, then strings.
INSTANTIATE_TEST_SUITE_P(
    PlainScalars, YamlReadTest,
    testing::Values(ReadCase{"42", "u42"}, ReadCase{"-7", "s-7"}, ReadCase{"1.5", "f1.5"},
                    ReadCase{"3.0", "u3"}, ReadCase{"-2.0", "s-2"}, ReadCase{".5", "f0.5"},
                    ReadCase{"-1.5", "f-1.5"}, ReadCase{"1e2", "u100"}, ReadCase{"+5", "u5"},
                    ReadCase{"-0", "u0"}, ReadCase{"010", "u10"}, ReadCase{"0x1F", "u31"},
                    ReadCase{"nan", "fnan"}, ReadCase{"inf", "\"inf\""}, ReadCase{"+inf", "\"+inf\""},
                    ReadCase{"1_000", "\"1_000\""}, ReadCase{"12abc", "\"12abc\""}, ReadCase{"yes", "true"},
                    ReadCase{"Off", "false"}, ReadCase{"y", "true"}, ReadCase{"N", "false"},
                    ReadCase{"ON", "true"}, ReadCase{"tRUE", "\"tRUE\""}, ReadCase{"~", "null"},
                    ReadCase{"null", "null"}, ReadCase{"Null", "null"}, ReadCase{"NULL", "null"},
                    ReadCase{"nULL", "\"nULL\""}, ReadCase{"abc", "\"abc\""},
                    ReadCase{"a b: c", "{\"a b\":\"c\"}"}));

// Quoting makes a string; literal and folded scalars are typed by their text, line breaks included.
INSTANTIATE_TEST_SUITE_P(QuotedAndBlockScalars, YamlReadTest,
                         testing::Values(ReadCase{"\"42\"", "\"42\""}, ReadCase{"'yes'", "\"yes\""},
                                         ReadCase{"'~'", "\"~\""}, ReadCase{"''", "\"\""},
                                         ReadCase{"\"a\\tb\"", "\"a\tb\""},
                                         ReadCase{"|\n  42\n", "\"42\\n\""}, ReadCase{"|-\n  42\n", "u42"},
                                         ReadCase{">-\n  yes\n", "true"},
                                         ReadCase{">\n  a\n  b\n", "\"a b\\n\""}));

// Integers keep every digit inside the 64-bit range of their sign and become floats outside it.
INSTANTIATE_TEST_SUITE_P(IntegerRange, YamlReadTest,
                         testing::Values(ReadCase{"18446744073709551615", "u18446744073709551615"},
                                         ReadCase{"9007199254740993", "u9007199254740993"},
                                         ReadCase{"-9223372036854775808", "s-9223372036854775808"},
                                         ReadCase{"18446744073709551616", "f1.8446744073709552e+19"},
                                         ReadCase{"-9223372036854775809", "f-9.2233720368547758e+18"},
                                         ReadCase{"1e300", "f1e+300"}, ReadCase{"-1e300", "f-1e+300"},
                                         ReadCase{"-inf", "f-inf"}, ReadCase{"-Infinity", "f-inf"},
                                         ReadCase{"1.8446744073709552e19", "f1.8446744073709552e+19"},
                                         ReadCase{"9.2233720368547758e18", "u9223372036854775808"}));

// A tag overrides the typing that plain text would get. !!int 010 is octal and gives 8, while
// plain 010 gives 10; !!float 1 stays a float, while plain 3.0 becomes unsigned 3; quotes do not
// stop !!int or !!bool from converting. A text that is no bool gives null under !!bool instead of
// an error. The verbatim form and a %TAG handle resolve to the same tags as the !! shorthand.
INSTANTIATE_TEST_SUITE_P(TaggedScalars, YamlReadTest,
                         testing::Values(ReadCase{"!!str 42", "\"42\""}, ReadCase{"!!str ~", "\"~\""},
                                         ReadCase{"!!str", "\"\""}, ReadCase{"!!int 42", "u42"},
                                         ReadCase{"!!int -42", "s-42"}, ReadCase{"!!int '7'", "u7"},
                                         ReadCase{"!!int 0x10", "u16"}, ReadCase{"!!int 010", "u8"},
                                         ReadCase{"!!int 18446744073709551615", "u18446744073709551615"},
                                         ReadCase{"!!int -9223372036854775808", "s-9223372036854775808"},
                                         ReadCase{"!!float 1", "f1"}, ReadCase{"!!float -2.5", "f-2.5"},
                                         ReadCase{"!!bool yes", "true"}, ReadCase{"!!bool 'off'", "false"},
                                         ReadCase{"!!bool maybe", "null"},
                                         ReadCase{"!<tag:yaml.org,2002:str> 5", "\"5\""},
                                         ReadCase{"%TAG !c! tag:yaml.org,2002:\n--- !c!int 9", "u9"}));

// Input without a node, whether empty, a bare marker or only a comment, reads as null. Keys are
// never typed: 42, yes and ~ stay texts as keys, while the value y beside them becomes true.
// Uppercase B sorts before a because its byte is smaller.
INSTANTIATE_TEST_SUITE_P(
    Documents, YamlReadTest,
    testing::Values(ReadCase{"", "null"}, ReadCase{"---", "null"},
                    ReadCase{"   \n# only a comment\n", "null"}, ReadCase{"--- 5\n...\n", "u5"},
                    ReadCase{"%YAML 1.1\n--- x\n", "\"x\""},
                    ReadCase{"a: 1\nb: [x, 2]\n", "{\"a\":u1,\"b\":[\"x\",u2]}"},
                    // Members in the bytes' order of their keys, not in the document's.
                    ReadCase{"b: 1\na: 2\nB: 3\n", "{\"B\":u3,\"a\":u2,\"b\":u1}"},
                    ReadCase{"- a: 1\n  b:\n    - x\n    - {c: ~}\n- []\n- {}\n",
                             "[{\"a\":u1,\"b\":[\"x\",{\"c\":null}]},[],{}]"},
                    ReadCase{"a:\nb: ~\n", "{\"a\":null,\"b\":null}"},
                    ReadCase{"42: x\nyes: y\n~: z\n", "{\"42\":\"x\",\"yes\":true,\"~\":\"z\"}"},
                    ReadCase{"!!str k: v\n", "{\"k\":\"v\"}"}, ReadCase{"[[[]]]", "[[[]]]"},
                    ReadCase{"- - - 1\n", "[[[u1]]]"}));

// Duplicate keys: a container merges into the container already there, any other node replaces it.
INSTANTIATE_TEST_SUITE_P(DuplicateKeys, YamlReadTest,
                         testing::Values(ReadCase{"a: [1]\na: [2]\n", "{\"a\":[u1,u2]}"},
                                         ReadCase{"a: {x: 1}\na: {y: 2}\n", "{\"a\":{\"x\":u1,\"y\":u2}}"},
                                         ReadCase{"a: {x: 1}\na: 5\nb: 2\n", "{\"a\":u5,\"b\":u2}"},
                                         ReadCase{"a: {x: 1}\na: [2]\n", "{\"a\":[u2]}"},
                                         ReadCase{"a: 1\na: {x: 2}\n", "{\"a\":{\"x\":u2}}"}));

// An empty key is a key like any other.
INSTANTIATE_TEST_SUITE_P(EmptyKeys, YamlReadTest,
                         testing::Values(ReadCase{"\"\": 1\n", "{\"\":u1}"},
                                         ReadCase{"'': 1\nb: 2\n", "{\"\":u1,\"b\":u2}"},
                                         ReadCase{"? ''\n: [x]\n", "{\"\":[\"x\"]}"},
                                         ReadCase{"{'': {'': ''}}", "{\"\":{\"\":\"\"}}"},
                                         ReadCase{"? \n: 3\n", "{\"\":u3}"}));

// In the case where key a repeats and its second mapping holds c: *x, that mapping merges into the
// anchored one, so the slot c already exists as null when the alias is copied. The copy is
// therefore {b: 1, c: null}. In the last case the alias replaces the very node that contains its
// anchor, so the copy has to survive the loss of the old node.
INSTANTIATE_TEST_SUITE_P(
    AnchorsAndAliases, YamlReadTest,
    testing::Values(
        ReadCase{"a: &x {k: 1}\nb: *x\n", "{\"a\":{\"k\":u1},\"b\":{\"k\":u1}}"},
        ReadCase{"a: &n 5\nb: *n\n", "{\"a\":u5,\"b\":u5}"}, ReadCase{"[&a 1, *a, *a]", "[u1,u1,u1]"},
        ReadCase{"- &s [1]\n- *s\n", "[[u1],[u1]]"},
        ReadCase{"a: [x, {b: &z [1, 2]}]\nc: *z\n", "{\"a\":[\"x\",{\"b\":[u1,u2]}],\"c\":[u1,u2]}"},
        // An anchored key is remembered by its text.
        ReadCase{"&k name: *k\n", "{\"name\":\"name\"}"},
        ReadCase{"m: {&k2 inner: 1}\nz: *k2\n", "{\"m\":{\"inner\":u1},\"z\":\"inner\"}"},
        ReadCase{"&r [1, 2]", "[u1,u2]"}, ReadCase{"a: &e\nb: *e\n", "{\"a\":null,\"b\":null}"},
        ReadCase{"a: &q '007'\nb: *q\n", "{\"a\":\"007\",\"b\":\"007\"}"},
        // Aliases of aliases, and an alias into a node that holds the alias's own slot.
        ReadCase{"a: &a [1]\nb: &b [*a, *a]\nc: *b\n", "{\"a\":[u1],\"b\":[[u1],[u1]],\"c\":[[u1],[u1]]}"},
        ReadCase{"a: &x {b: 1}\na: {c: *x}\n", "{\"a\":{\"b\":u1,\"c\":{\"b\":u1,\"c\":null}}}"},
        ReadCase{"a: {b: &x [1]}\na: *x\n", "{\"a\":[u1]}"}));

// The text is a std::string so that a case can carry a zero byte, as the control character case
// does with an explicit length of 6.
struct ErrorCase {
    std::string yaml;
    const char* error;
};

// Cut to 60 bytes to keep reports readable if a case has a long input.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << '"' << c.yaml.substr(0, 60) << '"';
}

class YamlErrorTest : public testing::TestWithParam<ErrorCase> {};

// Messages are compared whole, positions included, so a change of wording or of the column rule in
// the reader must be carried into these tables.
TEST_P(YamlErrorTest, FailsWithMessage) {
    const ErrorCase& c = GetParam();
    const ValueResult r = Drex::Yaml::Read(c.yaml);
    ASSERT_FALSE(r.IsOk()) << Dump(r.value);
    EXPECT_EQ(r.GetError(), c.error);
    // The partly built tree is gone: only the message is left.
    EXPECT_EQ(r.value.Size(), 1u);
}

// The reader's own positions count from 1 and point at the start of the offending node, its tag
// included: in the third line of the !!bool case the tag begins at column 3. A second document is
// refused even when it is empty. A key may carry !!str but not !!int or !!bool.
INSTANTIATE_TEST_SUITE_P(
    Structure, YamlErrorTest,
    testing::Values(ErrorCase{"a: 1\n---\nb: 2\n", "Multi-document YAML is not supported."},
                    ErrorCase{"---\n---\n", "Multi-document YAML is not supported."},
                    ErrorCase{"--- a\n--- b\n", "Multi-document YAML is not supported."},
                    ErrorCase{"!!int 1: x\n",
                              "Invalid mapping key. Only string scalar keys are allowed. At line: 1 col: 1"},
                    ErrorCase{"a: 1\nb:\n  !!bool c: x\n",
                              "Invalid mapping key. Only string scalar keys are allowed. At line: 3 col: 3"},
                    ErrorCase{"? [1]\n: 2\n", "Unexpected start of sequence. At line: 1 col: 3"},
                    ErrorCase{"{[1]: 2}", "Unexpected start of sequence. At line: 1 col: 2"},
                    ErrorCase{"{{a: 1}: 2}", "Unexpected start of mapping. At line: 1 col: 2"},
                    ErrorCase{"x:\n  ? {a: 1}\n  : 2\n", "Unexpected start of mapping. At line: 2 col: 5"}));

// An anchor can be used once its node is complete. Inside its own node it is known but still open,
// which gives the cyclic error; before its definition it is undefined. A name may not be defined
// twice, even when one use is on a key and the other on that key's value. Columns point at the &
// or * sign.
INSTANTIATE_TEST_SUITE_P(
    Anchors, YamlErrorTest,
    testing::Values(
        ErrorCase{"a: &x {b: *x}\n", "Cannot deserialize cyclic aliases. Alias \"x\". At line: 1 col: 11"},
        ErrorCase{"&s [1, [*s]]", "Cannot deserialize cyclic aliases. Alias \"s\". At line: 1 col: 9"},
        ErrorCase{"a: *nope\n", "Undefined alias encountered: \"nope\". At line: 1 col: 4"},
        ErrorCase{"- *later\n- &later 1\n", "Undefined alias encountered: \"later\". At line: 1 col: 3"},
        ErrorCase{"a: &x 1\nb: &x 2\n", "Duplicate occurrence of anchor \"x\". At line: 2 col: 4"},
        ErrorCase{"&x a: &x [1]\n", "Duplicate occurrence of anchor \"x\". At line: 1 col: 7"},
        // An alias where a key is expected fails instead of replacing the mapping.
        ErrorCase{"a: &k 1\n*k : 2\n",
                  "Invalid mapping key. Aliases are not allowed as keys. Alias \"k\". At line: 2 col: "
                  "1"},
        ErrorCase{"&k a: {*k : 1}\n",
                  "Invalid mapping key. Aliases are not allowed as keys. Alias \"k\". At line: 1 col: "
                  "8"}));

// A leading minus selects int64_t and anything else uint64_t, and the message names that type.
// Tags make the reader strict: !!int 18446744073709551616 is out of range, while the same digits
// without a tag become a float, and !!int 1.5 is refused, while plain 1.5 is a float.
INSTANTIATE_TEST_SUITE_P(
    Scalars, YamlErrorTest,
    testing::Values(
        ErrorCase{"a: !!int x\n", "Value x for 'yaml' of type uint64_t is in an incorrect format"},
        ErrorCase{"!!int -x", "Value -x for 'yaml' of type int64_t is in an incorrect format"},
        ErrorCase{"!!int 18446744073709551616",
                  "Value 18446744073709551616 for 'yaml' of type uint64_t is out of range"},
        ErrorCase{"!!int -9223372036854775809",
                  "Value -9223372036854775809 for 'yaml' of type int64_t is out of range"},
        ErrorCase{"[!!int 1.5]", "Value 1.5 for 'yaml' of type uint64_t is in an incorrect format"},
        ErrorCase{"!!float abc", "Value abc for 'yaml' of type double is in an incorrect format"},
        ErrorCase{"!!float 1e400", "Value 1e400 for 'yaml' of type double is out of range"},
        ErrorCase{"!!null ~", "Unsupported YAML tag 'tag:yaml.org,2002:null'."},
        ErrorCase{"a: !custom x\n", "Unsupported YAML tag '!custom'."}));

// libyaml's own errors keep its 0-based position.
INSTANTIATE_TEST_SUITE_P(
    Parser, YamlErrorTest,
    testing::Values(
        ErrorCase{"a: 'open\n", "YAML parser error: found unexpected end of stream. At line: 1 col: 0"},
        ErrorCase{"[1, 2\n", "YAML parser error: did not find expected ',' or ']'. At line: 1 col: 0"},
        ErrorCase{"a: 1\n b: 2\n",
                  "YAML parser error: mapping values are not allowed in this context. At line: 1 col: "
                  "2"},
        ErrorCase{"a: @x\n",
                  "YAML parser error: found character that cannot start any token. At line: 0 col: 3"},
        ErrorCase{"\xff\xfe\xfd", "YAML parser error: invalid leading UTF-8 octet. At line: 0 col: 0"},
        ErrorCase{std::string("a: 1\0b", 6),
                  "YAML parser error: control characters are not allowed. At line: 0 col: 0"}));

// Nesting is bounded, so that no later walk of the tree can exhaust the stack.
std::string Nested(size_t levels, const char* open, const char* inner, const char* close) {
    // Nested(2, "[", "1", "]") gives "[[1]]". The opening text may be longer than one character,
    // which shifts the columns the depth tests expect.
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
}

TEST(YamlDepthTest, AcceptsTheLimitAndRefusesOneMore) {
    // Valid inputs follow the constant, but the messages and columns below spell out 512, so
    // changing the limit means changing them too.
    const uint32_t limit = Drex::kMaxValueDepth;
    EXPECT_TRUE(Drex::Yaml::Read(Nested(limit, "[", "1", "]")).IsOk());
    EXPECT_TRUE(Drex::Yaml::Read(Nested(limit, "{a: ", "1", "}")).IsOk());

    // The 513th bracket is the first one too many, and with one character per level it stands at
    // column 513.
    const ValueResult sequences = Drex::Yaml::Read(Nested(limit + 1, "[", "1", "]"));
    EXPECT_EQ(sequences.GetError(), "Nesting deeper than 512 levels is not supported. At line: 1 col: 513");
    // Each level opens with the four characters "{a: ", so the 513th brace stands at 4 * 512 + 1 =
    // 2049.
    const ValueResult mappings = Drex::Yaml::Read(Nested(limit + 1, "{a: ", "", "}"));
    EXPECT_EQ(mappings.GetError(), "Nesting deeper than 512 levels is not supported. At line: 1 col: 2049");
    // Far deeper input fails the same way, without recursion anywhere.
    EXPECT_FALSE(Drex::Yaml::Read(Nested(100000, "[", "", "]")).IsOk());
}

TEST(YamlDepthTest, CountsTheDepthThatAliasesBring) {
    // 300 levels copied under 300 more would exceed the limit; 200 under 300 stays inside it.
    const std::string deep = "a: &x " + Nested(300, "[", "1", "]") + "\n";
    // The root mapping, 299 lists and the 300 copied levels make 600, above 512. The error is
    // placed at the alias, not at the anchor: "b: " takes 3 columns and the brackets 299, so *x is
    // at column 303.
    const ValueResult over = Drex::Yaml::Read(deep + "b: " + Nested(299, "[", "*x", "]") + "\n");
    EXPECT_EQ(over.GetError(), "Nesting deeper than 512 levels is not supported. At line: 2 col: 303");

    const std::string shallow = "a: &x " + Nested(200, "[", "1", "]") + "\n";
    // Here the sum is 1 + 299 + 200 = 500 levels, which fits.
    const ValueResult inside = Drex::Yaml::Read(shallow + "b: " + Nested(299, "[", "*x", "]") + "\n");
    ASSERT_TRUE(inside.IsOk()) << inside.GetError();
    const Value* node = &inside.value["b"];
    size_t levels = 0;
    // Walks down the first elements until a scalar is met. The count starts below the root
    // mapping, so it is 299 + 200 = 499, and the scalar at the end shows that the copy is
    // complete.
    while (node->Kind() == ValueKind::Collection) {
        node = &(*node)[size_t{0}];
        ++levels;
    }
    EXPECT_EQ(levels, 499u);
    EXPECT_EQ(node->GetUnsigned(), 1u);
}

// Every level holds ten aliases of the level before.
std::string Laughs(int levels) {
    // Laughs(1) gives l0 with the one-element list [lol] and l1 with ten aliases of l0. The text
    // grows by one line per level while the tree it describes grows about tenfold.
    std::string text = "l0: &l0 [lol]\n";
    for (int level = 1; level <= levels; ++level) {
        const std::string previous = "*l" + std::to_string(level - 1);
        text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) text += (i > 0 ? ", " : "") + previous;
        text += "]\n";
    }
    return text;
}

TEST(YamlAliasBudgetTest, RefusesExponentialExpansion) {
    const ValueResult r = Drex::Yaml::Read(Laughs(9));
    ASSERT_FALSE(r.IsOk());
    // rfind with position 0 tests for a prefix. The test checks the start and the end of the
    // message but not which level's alias ran out of budget, so it does not depend on the exact
    // count.
    EXPECT_EQ(r.GetError().rfind("Alias \"l", 0), 0u) << r.GetError();
    EXPECT_NE(r.GetError().find("\" expands the document beyond 1000000 values. At line: "),
              std::string::npos)
        << r.GetError();
}

TEST(YamlAliasBudgetTest, AllowsExpansionWithinTheBudget) {
    // Four levels: 11 + 111 + 1111 + 11111 values come from aliases.
    const ValueResult r = Drex::Yaml::Read(Laughs(4));
    ASSERT_TRUE(r.IsOk()) << r.GetError();
    // Each index of 9 takes the last of ten copies, going from l4 through l3 and l2 to l1, whose
    // ten elements are copies of l0. Checking the last path shows that late copies are as complete
    // as early ones.
    EXPECT_EQ(Dump(r.value["l4"][size_t{9}][size_t{9}][size_t{9}]),
              "[[\"lol\"],[\"lol\"],[\"lol\"],[\"lol\"],[\"lol\"],"
              "[\"lol\"],[\"lol\"],[\"lol\"],[\"lol\"],[\"lol\"]]");
}

TEST(YamlAliasBudgetTest, CountsEveryCopiedValue) {
    // One anchored list of 999 values plus itself is 1000 values per alias: 1000 aliases fit exactly.
    std::string list = "a: &a [";
    // The loop writes 999 zeros; the list that holds them is the thousandth value of each copy.
    for (int i = 0; i < 999; ++i) list += i > 0 ? ",0" : "0";
    list += "]\nb: [";
    std::string aliases;
    for (int i = 0; i < 1000; ++i) aliases += i > 0 ? ",*a" : "*a";
    const ValueResult fits = Drex::Yaml::Read(list + aliases + "]\n");
    ASSERT_TRUE(fits.IsOk()) << fits.GetError();
    EXPECT_EQ(fits.value["b"].Size(), 1000u);
    EXPECT_EQ(fits.value["b"][size_t{999}].Size(), 999u);

    // One more alias passes the budget of 1000 * 1000 values. The first alias is at column 5,
    // after "b: [", and each further one is 3 characters on, so the 1001st is at 5 + 3 * 1000 =
    // 3005.
    const ValueResult over = Drex::Yaml::Read(list + aliases + ",*a]\n");
    EXPECT_EQ(over.GetError(),
              "Alias \"a\" expands the document beyond 1000000 values. At line: 2 col: 3005");
}

TEST(YamlAliasBudgetTest, BoundsTheWorkOfFindingAnchoredNodes) {
    // Aliases of one anchor walk its path once, however long its keys: 200 aliases under a 100 KB key.
    const std::string key(100000, 'k');
    // The explicit ? form is needed because YAML limits a key without it to 1024 characters.
    std::string text = "? " + key + "\n: &a x\nb: [";
    // Walking the key anew for each alias would cost 200 * 100000 = 20000000 steps, more than the
    // limit of 16000000, so this read succeeds only if the walk is reused.
    for (int i = 0; i < 200; ++i) text += i > 0 ? ", *a" : "*a";
    text += "]\n";
    const ValueResult r = Drex::Yaml::Read(text);
    ASSERT_TRUE(r.IsOk()) << r.GetError();
    EXPECT_EQ(r.value["b"].Size(), 200u);
    EXPECT_EQ(*r.value["b"][size_t{199}].GetString(), "x");

    // A repeated key may replace nodes, so the next alias walks the path again: alternating them, the
    // 160th alias would pass the lookup limit.
    std::string repeated = "? " + key + "\n: &a x\n";
    for (int i = 0; i < 200; ++i) repeated += "c: 1\nc: *a\n";
    const ValueResult over = Drex::Yaml::Read(repeated);
    EXPECT_EQ(over.GetError(),
              "Resolving alias \"a\" exceeds the limit of 16000000 lookup steps. At line: 322 col: 4");
}

// An anchor 502 levels deep under keys of 200 bytes, and 275000 aliases of it: a document of 1.2 MB whose
// reading must not grow with the product of the path and the aliases.
TEST(YamlAliasBudgetTest, DeepAnchorsAreWalkedOnce) {
    // The last digit varies with the level but is always one character, so each key is exactly 200
    // bytes. Walking this path for each alias would touch about 100000 bytes 275000 times, far
    // past the lookup limit.
    std::string text = "{";
    for (int level = 0; level < 502; ++level)
        text += "? " + std::string(199, 'k') + std::to_string(level % 10) + " : {";
    text.resize(text.size() - 1);  // the innermost member holds the anchored scalar
    text += "&a x";
    // After the trimmed brace, 502 mappings are open. Closing 501 leaves the root open, so that l
    // becomes its member and sits beside the deep path instead of inside it.
    for (int level = 0; level < 501; ++level) text += "}";
    text += ", l: [";
    for (int i = 0; i < 275000; ++i) text += i > 0 ? ",*a" : "*a";
    text += "]}";
    ASSERT_GT(text.size(), 900000u);
    const ValueResult r = Drex::Yaml::Read(text);
    ASSERT_TRUE(r.IsOk()) << r.GetError();
    ASSERT_EQ(r.value["l"].Size(), 275000u);
    EXPECT_EQ(*r.value["l"][size_t{274999}].GetString(), "x");
}

// Each alias of an anchored key copies the key's text: the copies share the tree's entry instead of
// interning the text again, so a large key aliased often reads in time linear in the document.
TEST(YamlAliasBudgetTest, AliasesOfALargeKeyShareItsText) {
    const std::string key(500000, 'k');
    std::string text = "? &k " + key + "\n: 1\nl:\n";
    for (int i = 0; i < 100000; ++i) text += "- *k\n";
    const ValueResult r = Drex::Yaml::Read(text);
    ASSERT_TRUE(r.IsOk()) << r.GetError();
    ASSERT_EQ(r.value["l"].Size(), 100000u);
    // Compares the pointers, not the texts: the first and the last copy must refer to the same
    // stored string. With separate copies, 100000 aliases of 500000 bytes would need 50 GB.
    EXPECT_EQ(r.value["l"][size_t{0}].GetString(), r.value["l"][size_t{99999}].GetString());
    EXPECT_EQ(*r.value["l"][size_t{99999}].GetString(), key);
    EXPECT_EQ(r.value[key.c_str()].GetUnsigned(), 1u);

    // A copy replaced by a repeated key is made again from the anchor's text.
    const ValueResult again = Drex::Yaml::Read("? &k long key\n: 1\na: *k\na: 2\nb: *k\nc: [*k, *k]\n");
    ASSERT_TRUE(again.IsOk()) << again.GetError();
    // The first copy of the key's text went to a, which then became 2. The aliases in b and c must
    // still give the text, so a reader that reuses an earlier copy has to notice that it was
    // overwritten.
    EXPECT_EQ(Dump(again.value),
              "{\"a\":u2,\"b\":\"long key\",\"c\":[\"long key\",\"long key\"],\"long key\":u1}");
}

TEST(YamlAliasTest, AnchorsShareTheStepsOfTheirPath) {
    // 10000 anchors under 400 keys of 1000 bytes: copying the path for each anchor would take 4 GB.
    const std::string key(1000, 'k');
    // The 400 mappings and the list inside them make 401 levels, which stays below the depth
    // limit, so this test measures the cost of anchors alone.
    std::string text;
    for (int level = 0; level < 400; ++level) text += "{? " + key + " : ";
    text += "[";
    for (int i = 0; i < 10000; ++i)
        text += (i > 0 ? ", &a" : "&a") + std::to_string(i) + " " + std::to_string(i);
    // Aliasing the last anchor shows that its path is still right after 9999 others were recorded
    // under the same parents.
    text += ", *a9999]";
    for (int level = 0; level < 400; ++level) text += "}";
    const ValueResult r = Drex::Yaml::Read(text);
    ASSERT_TRUE(r.IsOk()) << r.GetError();
    const Value* node = &r.value;
    for (int level = 0; level < 400; ++level) node = &(*node)[key];
    // The 10000 anchored numbers plus the alias. Each number equals its index, so element 10000
    // must hold 9999, the value of a9999.
    ASSERT_EQ(node->Size(), 10001u);
    EXPECT_EQ((*node)[size_t{10000}].GetUnsigned(), 9999u);
}

// A repeated key reopens a member whose old content an alias copy then replaces: nodes that earlier
// aliases walked through under it are gone, and later aliases find the tree as it now is.
INSTANTIATE_TEST_SUITE_P(
    ReplacedMembers, YamlReadTest,
    testing::Values(
        ReadCase{"a: {b: [x, &y 1]}\na: {b: *y}\nz: *y\n", "{\"a\":{\"b\":u1},\"z\":null}"},
        ReadCase{"a: {b: {c: &y [1, 2]}}\na: {b: *y}\nz: *y\n", "{\"a\":{\"b\":[u1,u2]},\"z\":null}"},
        // The copy of an anchored key, found where an earlier copy of it lies.
        ReadCase{"? &k kk\n: 1\na: [x, {b: &y 5, c: *k}]\na: *k\nz: *y\n",
                 "{\"a\":\"kk\",\"kk\":u1,\"z\":null}"},
        ReadCase{"a: [x, {b: &y 5}]\na: [*y]\nz: *y\n", "{\"a\":[\"x\",{\"b\":u5},u5],\"z\":u5}"}));

// Found by fuzzing: an alias was resolved through nodes that an earlier alias copy into a reopened
// member had freed.
TEST(YamlAliasTest, AnAliasAfterAReplacedMemberReadsNoFreedNode) {
    const std::string text =
        "b:\r )1\nb:\rb:\r se&k-modo---j: &base\n - &k\n1 * other: *k\nc t4: *k\nc t440ko other: "
        "*k\nc t4: *k\nc t440k h!r*e:*e:\nb: *k\nk[40k h!r*ee:$c: *k\nk h!r*e:*e:\nc: *k\nk[";
    ASSERT_EQ(text.size(), 156u);
    const ValueResult r = Drex::Yaml::Read(text);
    EXPECT_EQ(r.GetError(), "YAML parser error: could not find expected ':'. At line: 16 col: 0");
}

TEST(YamlAliasTest, CopiesAreIndependent) {
    ValueResult r = Drex::Yaml::Read("a: &x {k: [1]}\nb: *x\n");
    ASSERT_TRUE(r.IsOk()) << r.GetError();
    // Writes through b at two depths, into the nested list and as a new member. If the copy shared
    // nodes with its anchor, a would change too. The uint64_t keeps the element unsigned, shown as
    // u5.
    r.value["b"]["k"][size_t{0}] = uint64_t{5};
    r.value["b"]["extra"] = "e";
    EXPECT_EQ(Dump(r.value), "{\"a\":{\"k\":[u1]},\"b\":{\"extra\":\"e\",\"k\":[u5]}}");
}

TEST(YamlReadTest, TheWholeStringIsTheInput) {
    // A plain scalar ends at the end of the string's bytes, not at a zero byte inside them.
    const std::string text("a: 1", 4);
    EXPECT_EQ(Dump(Drex::Yaml::Read(text).value), "{\"a\":u1}");
    // The length of 5 keeps "a: 12", so the number is 12 and not 12345.
    EXPECT_EQ(Dump(Drex::Yaml::Read(std::string("a: 12345", 5)).value), "{\"a\":u12}");
}

TEST(YamlScalarTest, TypeScalarWithoutTheParser) {
    ValueResult result;
    Value target;
    // The arguments after the target are the tag, the text with its length, and whether the scalar
    // was quoted. The same text 42 is a string with the flag set and a number without it, and a
    // null text of length 0 reads as null.
    Drex::Yaml::TypeScalar(result, target, nullptr, "42", 2, true);
    EXPECT_EQ(Dump(target), "\"42\"");
    Drex::Yaml::TypeScalar(result, target, nullptr, "42", 2, false);
    EXPECT_EQ(Dump(target), "u42");
    Drex::Yaml::TypeScalar(result, target, nullptr, nullptr, 0, false);
    EXPECT_EQ(Dump(target), "null");
    // One result serves all these calls, so it is checked here, before the unsupported tag below
    // puts an error in it.
    EXPECT_TRUE(result.IsOk());

    // The bool lookup leaves a text outside both tables alone.
    target = "kept";
    // A null text counts as no match, like an unknown word, and the return value tells the caller
    // whether the target was written.
    EXPECT_FALSE(Drex::Yaml::ReadBool(target, "maybe"));
    EXPECT_FALSE(Drex::Yaml::ReadBool(target, nullptr));
    EXPECT_EQ(Dump(target), "\"kept\"");
    EXPECT_TRUE(Drex::Yaml::ReadBool(target, "OFF"));
    EXPECT_EQ(Dump(target), "false");

    Drex::Yaml::TypeScalar(result, target, "!x", "1", 1, false);
    EXPECT_EQ(result.GetError(), "Unsupported YAML tag '!x'.");
}

// Plain scalars of every decimal form against the rule written out with the C library: strtod reads the
// whole text (positive infinity excepted), integral values in the 64-bit range of their sign are integers,
// and decimal integers keep every digit (strtoull, exact), beyond that range a float. The texts come from a
// fixed generator: mantissas of 1 to 25 digits, with and without fractions, exponents from -400 to 400,
// signs and leading zeros, so that subnormal, overflowing and boundary values are met.
class PlainNumbers {
public:
    explicit PlainNumbers(uint32_t seed) : state_(seed) {}

    std::string Next() {
        std::string text;
        const uint32_t form = Below(8);
        if (Below(3) == 0) text += '-';
        if (form == 0) text += "000";
        text += Digits(1 + Below(form == 1 ? 25 : 20));
        if (form >= 4) text += "." + Digits(1 + Below(12));
        if (form >= 6 || form == 2) {
            text += Below(2) == 0 ? 'e' : 'E';
            if (Below(2) == 0) text += Below(2) == 0 ? '-' : '+';
            text += std::to_string(Below(form == 7 ? 401 : 30));
        }
        return text;
    }

private:
    uint32_t Below(uint32_t n) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % n;
    }
    std::string Digits(uint32_t count) {
        std::string digits;
        for (uint32_t i = 0; i < count; ++i) digits += static_cast<char>('0' + Below(10));
        // Runs of nines and of the digits of 2^64 reach the boundaries of the integer range.
        if (Below(16) == 0) digits = std::string(count, '9');
        if (Below(16) == 0) digits = std::string("18446744073709551615").substr(0, count);
        return digits;
    }

    uint32_t state_;
};

// What the typing rule gives for text, written as Dump writes it.
std::string Expected(const std::string& text) {
    const bool negative = text[0] == '-';
    const bool integer = text.find_first_not_of("-0123456789") == std::string::npos;
    if (integer) {
        errno = 0;
        const unsigned long long magnitude = std::strtoull(text.c_str() + (negative ? 1 : 0), nullptr, 10);
        const bool inRange = errno != ERANGE && (!negative || magnitude <= (1ull << 63));
        if (inRange) {
            char number[32];
            if (negative && magnitude != 0) {
                std::snprintf(number, sizeof number, "s-%llu", magnitude);
            } else {
                std::snprintf(number, sizeof number, "u%llu", magnitude);
            }
            return number;
        }
    }
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (*end != '\0' || number == HUGE_VAL) return '"' + text + '"';
    Value value;
    if (!integer && number == std::trunc(number) && number >= -9223372036854775808.0 &&
        number < 18446744073709551616.0) {
        if (number < 0) {
            value = static_cast<int64_t>(number);
        } else {
            value = static_cast<uint64_t>(number);
        }
    } else {
        value = number;
    }
    return Dump(value);
}

TEST(YamlNumberTest, PlainDecimalsAreTypedAsTheCLibraryReadsThem) {
    PlainNumbers numbers(20240611);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = numbers.Next();
        const ValueResult r = Drex::Yaml::Read(text);
        ASSERT_TRUE(r.IsOk()) << text << ": " << r.GetError();
        ASSERT_EQ(Dump(r.value), Expected(text)) << text;
    }
}

TEST(YamlNumberTest, IntegersAtTheEdgesOfTheirRange) {
    const ReadCase cases[] = {
        {"000000000000000000000018446744073709551615", "u18446744073709551615"},
        {"-00000000000000000000009223372036854775808", "s-9223372036854775808"},
        {"18446744073709551614", "u18446744073709551614"},
        {"18446744073709551620", "f1.8446744073709552e+19"},
        {"28446744073709551615", "f2.8446744073709552e+19"},
        {"99999999999999999999", "f1e+20"},
        {"9999999999999999999", "u9999999999999999999"},
        {"-9223372036854775807", "s-9223372036854775807"},
        {"+18446744073709551615", "u18446744073709551615"},
        {"+18446744073709551616", "f1.8446744073709552e+19"},
        {"999999999", "u999999999"},
        {"1000000000", "u1000000000"},
        {"123456789012345678", "u123456789012345678"},
        {"00", "u0"},
        {"-000", "u0"},
        {"0.0", "u0"},
        {"-0.0", "u0"},
        {"1e-400", "u0"},
        {"4.9e-324", "f4.94065645841247e-324"},
        {"1.7976931348623157e308", "f1.7976931348623157e+308"},
        {"1.7976931348623159e308", "\"1.7976931348623159e308\""},
        {"-1.7976931348623159e308", "f-inf"},
        {"0.1", "f0.1"},
        {"1.", "u1"},
        {"-.5", "f-0.5"},
    };
    for (const ReadCase& c : cases) {
        const ValueResult r = Drex::Yaml::Read(c.yaml);
        ASSERT_TRUE(r.IsOk()) << c.yaml;
        EXPECT_EQ(Dump(r.value), c.expected) << c.yaml;
    }
}

// Only spaces may come before the dashes; a tab or a line break ends the search. Further dashes
// after the third do not matter, and a null text gives false.
TEST(YamlLooksLikeTest, NeedsThreeDashesAfterSpaces) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {{"---", true},    {" ---", true},  {"  --- a: 1", true}, {"----", true},
                 {"\t---", false}, {"--", false},   {"", false},          {"a: ---", false},
                 {"\n---", false}, {"- --", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // A null character pointer must not be streamed as text, so the null case is given a
        // printable name for the failure message.
        EXPECT_EQ(Drex::Yaml::LooksLikeYaml(c.text), c.expected) << (c.text != nullptr ? c.text : "(null)");
    }
}

}  // namespace
