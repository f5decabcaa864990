/*
 * Checks Drex::FormatNamed, which rewrites a format with {name} placeholders into a positional one
 * with %1, %2 and so on, and records each named argument in a map. Translate gathers both outputs
 * of a call, and the tests compare them with the expected text and entries. A few tests pass the
 * positional text on to Drex::Format with the same arguments, to show that the two steps fit
 * together. The last test does this with thousands of generated formats.
 */
#include "sdk/binding/named_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sdk/binding/format.h"

namespace {

using Drex::NamedArgument;
using Drex::NamedArgumentMap;
using Drex::NamedArgumentType;

// Both outputs of one FormatNamed call: the rewritten format and the arguments by name.
struct Translation {
    std::string positional;
    NamedArgumentMap parameters;
};

// Starts from empty outputs on purpose. FormatNamed appends to the text and keeps the entries
// already in the map, so reused outputs would mix the results of two calls.
Translation Translate(const char* format, const std::vector<NamedArgument>& arguments) {
    Translation result;
    Drex::FormatNamed(format, arguments.data(), static_cast<uint32_t>(arguments.size()), result.positional,
                      result.parameters);
    return result;
}

// Serves for inputs and for expected values alike, since recorded arguments are compared with ==.
NamedArgument Text(const char* text) {
    return NamedArgument::FromString(text);
}

TEST(NamedFormatTest, PlainPlaceholdersBecomeIndexesAndAreRecorded) {
    const Translation t = Translate("Couldn't convert LCDS call parameters: {error}", {Text("bad field")});
    EXPECT_EQ(t.positional, "Couldn't convert LCDS call parameters: %1");
    ASSERT_EQ(t.parameters.size(), 1u);
    EXPECT_EQ(t.parameters.at("error"), Text("bad field"));

    const Translation three =
        Translate("Error response for {method} {url}: {error}", {Text("GET"), Text("/a/b"), Text("Gone")});
    EXPECT_EQ(three.positional, "Error response for %1 %2: %3");
    EXPECT_EQ(three.parameters.size(), 3u);
    EXPECT_EQ(three.parameters.at("url"), Text("/a/b"));
    // The indexes count from 1 in the order of the arguments, so Format needs the same values in
    // the same order.
    EXPECT_EQ(Drex::Format(three.positional.c_str(), "GET", "/a/b", "Gone"),
              "Error response for GET /a/b: Gone");
}

TEST(NamedFormatTest, BracesAndPercentSigns) {
    EXPECT_EQ(Translate("{{literal}} and }", {}).positional, "{literal} and }");
    EXPECT_EQ(Translate("a}}b", {}).positional, "a}b");
    // The doubled percent sign stays doubled, because the result is itself a format that Format
    // reads afterwards.
    EXPECT_EQ(Translate("100%% of {x}", {Text("y")}).positional, "100%% of %1");
}

TEST(NamedFormatTest, RepeatedNameKeepsTheLaterArgument) {
    const Translation t = Translate("{a} then {a}", {Text("first"), Text("second")});
    // Each occurrence takes the next argument even when the name repeats, so the text uses both
    // while the map can hold only one entry for "a".
    EXPECT_EQ(t.positional, "%1 then %2");
    EXPECT_EQ(t.parameters.at("a"), Text("second"));
}

TEST(NamedFormatTest, PlaceholdersBeyondTheArgumentsVanish) {
    const Translation t = Translate("{a}|{b}|{c}", {Text("x")});
    EXPECT_EQ(t.positional, "%1||");
    EXPECT_EQ(t.parameters.size(), 1u);
    // A raw spec is dropped as well once the arguments are used up: {a} took the only one, so
    // nothing is left for %s.
    EXPECT_EQ(Translate("{a} %s", {Text("x")}).positional, "%1 ");
}

TEST(NamedFormatTest, RawSpecsAreCopiedAndCountAsAnIndex) {
    const Translation t = Translate("{a} %s {b}", {Text("1"), Text("2"), Text("3")});
    // The %s uses up index 2 without carrying a number, which is why {b} becomes %3. It has no
    // name, so only "a" and "b" are recorded.
    EXPECT_EQ(t.positional, "%1 %s %3");
    EXPECT_EQ(t.parameters.at("b"), Text("3"));
    EXPECT_EQ(t.parameters.size(), 2u);

    // An explicit index is taken over with the spec; the next placeholder follows it.
    const Translation explicitIndex = Translate("%2$5d {next}", {Text("a"), Text("b"), Text("c")});
    EXPECT_EQ(explicitIndex.positional, "%2$5d %3");
}

// A raw spec may name an argument again; the placeholder after it then has the same index and must
// record the argument whole, not what an earlier recording left of it.
TEST(NamedFormatTest, ArgumentRecordedTwiceKeepsItsText) {
    const std::vector<NamedArgument> arguments = {Text("x"), Text("y")};
    // %1$s sets the index back to 1, so {c} gets index 2, the same argument that {b} has already
    // recorded.
    const Translation t = Translate("{a}{b}%1$s{c}", arguments);
    EXPECT_EQ(t.positional, "%1%2%1$s%2");
    EXPECT_EQ(t.parameters.at("b"), Text("y"));
    EXPECT_EQ(t.parameters.at("c"), Text("y"));
    EXPECT_EQ(arguments[1], Text("y"));
}

TEST(NamedFormatTest, DefaultText) {
    // An empty argument puts the default straight into the text. No index is left in it, and
    // nothing is recorded under the name.
    const Translation empty = Translate("[{name?none}]", {Text("")});
    EXPECT_EQ(empty.positional, "[none]");
    EXPECT_TRUE(empty.parameters.empty());

    const Translation full = Translate("[{name?none}]", {Text("v")});
    EXPECT_EQ(full.positional, "[%1]");
    EXPECT_EQ(full.parameters.at("name"), Text("v"));

    // Text after ':' goes to the spec even behind a default.
    EXPECT_EQ(Translate("{n?zero:08d}", {NamedArgument::FromSigned(0)}).positional, "zero");
    EXPECT_EQ(Translate("{n?zero:08d}", {NamedArgument::FromSigned(5)}).positional, "%1$08d");

    // Shows what counts as empty for each type: false, zero and an argument without a value do,
    // while NaN does not.
    const struct {
        NamedArgument argument;
        bool empty;
    } cases[] = {
        {NamedArgument::FromBool(false), true},          {NamedArgument::FromBool(true), false},
        {NamedArgument::FromUnsigned(0), true},          {NamedArgument::FromFloat(0.0), true},
        {NamedArgument::FromFloat(std::nan("")), false}, {NamedArgument(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Translate("{v?-}", {c.argument}).positional, c.empty ? "-" : "%1");
    }
}

TEST(NamedFormatTest, TypeSuffix) {
    // The # appends a suffix for the type of the argument, so "error" with a text is recorded as
    // "error_str". "count_int" does not get a second suffix, and "at_time" stays as it is although
    // its argument is an integer.
    const Translation t = Translate(
        "{#error} {#count_int} {#flag} {#ratio} {#size} {#at_time}",
        {Text("e"), NamedArgument::FromSigned(3), NamedArgument::FromBool(true),
         NamedArgument::FromFloat(0.5), NamedArgument::FromUnsigned(9), NamedArgument::FromSigned(1)});
    EXPECT_EQ(t.positional, "%1 %2 %3 %4 %5 %6");
    for (const char* name : {"error_str", "count_int", "flag_bool", "ratio_float", "size_int", "at_time"}) {
        EXPECT_EQ(t.parameters.count(name), 1u) << name;
    }
    // Six entries for six placeholders: no argument is recorded a second time under its bare name.
    EXPECT_EQ(t.parameters.size(), 6u);
}

TEST(NamedFormatTest, HexTransform) {
    // -1 is taken as a 64-bit pattern, which gives sixteen F digits. The map receives that
    // finished text, while the positional format carries a spec that makes Format print the same
    // digits.
    const Translation t = Translate("id {id@hex}", {NamedArgument::FromSigned(-1)});
    EXPECT_EQ(t.positional, "id %1$016llX");
    EXPECT_EQ(t.parameters.at("id"), Text("FFFFFFFFFFFFFFFF"));
    EXPECT_EQ(Drex::Format(t.positional.c_str(), int64_t{-1}), "id FFFFFFFFFFFFFFFF");

    // Only integers have a hexadecimal form: a text stays a plain placeholder.
    const Translation text = Translate("{id@hex}", {Text("abc")});
    EXPECT_EQ(text.positional, "%1");
    EXPECT_EQ(text.parameters.at("id"), Text("abc"));
}

TEST(NamedFormatTest, StrTransform) {
    // Only the recorded arguments turn into text; the positional format keeps plain indexes. A
    // float gets six decimals, and an argument without a value becomes an empty text.
    const Translation t = Translate(
        "{a@str}{b@str}{c@str}{d@str}{e@str}{f@str}",
        {NamedArgument::FromBool(true), NamedArgument::FromSigned(-12),
         NamedArgument::FromUnsigned(UINT64_MAX), NamedArgument::FromFloat(1.5), Text("t"), NamedArgument()});
    EXPECT_EQ(t.positional, "%1%2%3%4%5%6");
    EXPECT_EQ(t.parameters.at("a"), Text("true"));
    EXPECT_EQ(t.parameters.at("b"), Text("-12"));
    EXPECT_EQ(t.parameters.at("c"), Text("18446744073709551615"));
    EXPECT_EQ(t.parameters.at("d"), Text("1.500000"));
    EXPECT_EQ(t.parameters.at("e"), Text("t"));
    EXPECT_EQ(t.parameters.at("f"), Text(""));
    // An unknown transform word does nothing.
    EXPECT_EQ(Translate("{x@what}", {NamedArgument::FromSigned(2)}).parameters.at("x"),
              NamedArgument::FromSigned(2));
}

TEST(NamedFormatTest, DropSpecAndEscapes) {
    // The ! removes the placeholder together with the blanks before it, but the argument is still
    // recorded. The blank after it stays, which leaves "value: end".
    const Translation dropped = Translate("value: \t {x!} end", {Text("kept")});
    EXPECT_EQ(dropped.positional, "value: end");
    EXPECT_EQ(dropped.parameters.at("x"), Text("kept"));

    EXPECT_EQ(Translate("{x:5.2f}", {NamedArgument::FromFloat(1.0)}).positional, "%1$5.2f");

    // After the C++ escapes the format reads {a\:b\}}. The backslashes make the colon and the
    // first brace part of the name, which becomes "a:b}".
    const Translation escaped = Translate("{a\\:b\\}}", {Text("v")});
    EXPECT_EQ(escaped.positional, "%1");
    EXPECT_EQ(escaped.parameters.count("a:b}"), 1u);

    // An open brace inside a placeholder is ignored.
    EXPECT_EQ(Translate("{a{b}", {Text("v")}).parameters.count("ab"), 1u);
}

TEST(NamedFormatTest, UnfinishedPlaceholdersAreDiscarded) {
    // The text before the open placeholder is kept, but its argument is neither used nor recorded.
    const Translation open = Translate("abc {x", {Text("v")});
    EXPECT_EQ(open.positional, "abc ");
    EXPECT_TRUE(open.parameters.empty());

    const Translation backslash = Translate("abc {x\\", {Text("v")});
    EXPECT_EQ(backslash.positional, "abc ");
    EXPECT_TRUE(backslash.parameters.empty());

    // A raw spec cut off by the end of the format is still copied.
    EXPECT_EQ(Translate("tail %", {Text("v")}).positional, "tail %");
}

TEST(NamedFormatTest, TypedFrontEndAndExistingEntries) {
    // The outputs hold something beforehand: the text must be appended to, with indexes still
    // starting at 1. Entry "b" must be replaced, and "other", which the format does not name, must
    // survive.
    std::string positional = "prefix: ";
    NamedArgumentMap parameters;
    parameters["b"] = Text("old");
    parameters["other"] = Text("kept");
    Drex::FormatNamed(positional, parameters, "{n} {u} {d} {b} {s} {c}", int32_t{-3}, uint32_t{7}, 2.5, true,
                      std::string("str"), "chars");
    EXPECT_EQ(positional, "prefix: %1 %2 %3 %4 %5 %6");
    EXPECT_EQ(parameters.at("n"), NamedArgument::FromSigned(-3));
    EXPECT_EQ(parameters.at("u"), NamedArgument::FromUnsigned(7));
    EXPECT_EQ(parameters.at("d"), NamedArgument::FromFloat(2.5));
    EXPECT_EQ(parameters.at("b"), NamedArgument::FromBool(true));
    EXPECT_EQ(parameters.at("s"), Text("str"));
    EXPECT_EQ(parameters.at("c"), Text("chars"));
    EXPECT_EQ(parameters.at("other"), Text("kept"));

    std::string none;
    NamedArgumentMap empty;
    Drex::FormatNamed(none, empty, "no {arguments}");
    EXPECT_EQ(none, "no ");
    EXPECT_TRUE(empty.empty());
}

}  // namespace

namespace {

// Any bytes translate without fault, and the translation formats without fault.
TEST(NamedFormatTest, SurvivesArbitraryFormats) {
    // Made up mostly of characters with a meaning in either format syntax, some of them repeated
    // so that they come up more often.
    const char alphabet[] = "{{}}%%$*.12-0#!?:@\\abc_ sdxf";
    // A fixed start value makes each run produce the same formats, so a failure can be repeated.
    uint32_t state = 777;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // Uses the upper 16 bits, because the low bits of such a generator repeat after a short
        // cycle.
        return state >> 16;
    };
    // The Format call in the loop must pass the same four values in this order and with matching
    // types, since the translated specs refer to them by index.
    const std::vector<NamedArgument> arguments = {Text("one"), NamedArgument::FromSigned(-2),
                                                  NamedArgument::FromFloat(0.0),
                                                  NamedArgument::FromUnsigned(4)};
    for (int round = 0; round < 20000; ++round) {
        std::string format;
        const uint32_t length = next() % 24;
        // The - 1 leaves out the terminating NUL, which would otherwise cut a format short.
        for (uint32_t i = 0; i < length; ++i) format += alphabet[next() % (sizeof(alphabet) - 1)];
        const Translation t = Translate(format.c_str(), arguments);
        const std::string text = Drex::Format(t.positional.c_str(), "one", int64_t{-2}, 0.0, uint64_t{4});
        // Digits can land in a spec as a large width, so the length is checked here rather than
        // the content.
        ASSERT_LE(text.size(), 4095u) << format;
        // Placeholders without a name, such as {}, can turn up here and must not leave an entry
        // under an empty name.
        for (const auto& [name, argument] : t.parameters) ASSERT_FALSE(name.empty()) << format;
    }
}

}  // namespace
