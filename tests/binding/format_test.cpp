/*
 * Checks a formatter that reads printf-like formats but fits each conversion to the real type of
 * its argument, whatever the format claims. FormatToBuffer takes untyped argument pointers with
 * matching type descriptors and writes into the caller's buffer, while Format returns a string of
 * at most 4095 characters. Most tests go through Format; others call the buffer form and the spec
 * parser directly, and pseudo-random formats come last. The locale test changes process-wide state
 * and must put it back.
 */
#include "sdk/binding/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "tests/binding/locale_test_support.h"

namespace {

// A type with its own text form, made formattable the way the library's own such types are.
struct TestVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
};

}  // namespace

// The specialization has to come before the first Format call with a TestVersion. It stands
// between the unnamed namespaces because a template of Drex cannot be specialized inside one.
template <>
struct Drex::FormatTraits<TestVersion> : Drex::FormatTraitsNoInt {
    static int32_t Format(Drex::FormatContext* context) {
        // The context holds an untyped pointer, so the cast must name the type these traits are
        // specialized for.
        const auto& version = *static_cast<const TestVersion*>(context->argument);
        // The order must match the descriptor list below, since each pointer is read as the type
        // in the same position.
        const void* arguments[] = {&version.major, &version.minor, &version.patch};
        // Three numbers of up to 10 digits, two dots and the terminator need 30 + 2 + 1 = 33
        // bytes.
        char text[33];
        Drex::FormatToBuffer(text, sizeof(text), "%1.%2.%3",
                             Drex::FormatDescriptors<uint32_t, uint32_t, uint32_t>, arguments, 3);
        // Handing on the outer context lets the outer spec apply to the finished text, so %1$8s
        // pads 18.0.3 to eight characters.
        return Drex::FormatText(context, text);
    }
};

namespace {

using Drex::Format;

TEST(FormatTest, LiteralsAndPercentSigns) {
    EXPECT_EQ(Format("plain text"), "plain text");
    EXPECT_EQ(Format("100%%"), "100%");
    EXPECT_EQ(Format("%%%1%%", 5), "%5%");
    EXPECT_EQ(Format(""), "");
    EXPECT_EQ(Format(nullptr), "");
}

TEST(FormatTest, ArgumentsByPosition) {
    const char* a = "a";
    const char* b = "b";
    EXPECT_EQ(Format("%2 before %1", a, b), "b before a");
    EXPECT_EQ(Format("%1-%1-%2", a, b), "a-a-b");
    // All digits are read as one index, so %10 is the tenth argument and not the first followed by
    // a 0.
    EXPECT_EQ(Format("%10", a, b, a, b, a, b, a, b, a, "ten"), "ten");
}

TEST(FormatTest, BareIndexUsesTheTypesDefaultConversion) {
    EXPECT_EQ(Format("%1", int64_t{1} << 40), "1099511627776");
    EXPECT_EQ(Format("%1", int64_t{-5}), "-5");
    EXPECT_EQ(Format("%1", UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(Format("%1", UINT32_MAX), "4294967295");
    EXPECT_EQ(Format("%1", int32_t{-42}), "-42");
    EXPECT_EQ(Format("%1", 'x'), "x");
    EXPECT_EQ(Format("%1", 0.1), "0.1");
    EXPECT_EQ(Format("%1", 1e20), "1e+20");
    EXPECT_EQ(Format("%1", std::string("text")), "text");
    EXPECT_EQ(Format("[%1]", "literal"), "[literal]");
    char buffer[] = "mutable";
    EXPECT_EQ(Format("[%1]", buffer), "[mutable]");
}

TEST(FormatTest, ExplicitSpecIsCorrectedToTheArgumentsType) {
    EXPECT_EQ(Format("%1$5.2f", 3.14159), " 3.14");
    // A letter that does not suit the argument is replaced by the type's default, so %s prints an
    // int as decimal and %d prints a double as 2.5. Flags, width and precision are kept.
    EXPECT_EQ(Format("%1$s", 42), "42");
    EXPECT_EQ(Format("%1$d", 2.5), "2.5");
    EXPECT_EQ(Format("%1$x", 255), "ff");
    EXPECT_EQ(Format("%1$08X", 0xBEEFu), "0000BEEF");
    EXPECT_EQ(Format("%1$-4d|", 7), "7   |");
    EXPECT_EQ(Format("%1$d", "text"), "text");
    EXPECT_EQ(Format("%1$.2s", std::string("abcdef")), "ab");
    EXPECT_EQ(Format("%1$d", 'A'), "65");
}

// printf must never be told another width than that of the argument it is given.
TEST(FormatTest, LengthModifierIsAlwaysTheArgumentTypesOwn) {
    EXPECT_EQ(Format("%1$d", int64_t{1} << 40), "1099511627776");
    EXPECT_EQ(Format("%1$x", uint64_t{1} << 32), "100000000");
    EXPECT_EQ(Format("%1$016llX", int64_t{-1}), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(Format("%1$lld|%2$d", int32_t{-7}, int32_t{8}), "-7|8");
    // Only the argument's own 32 bits are printed, then padded with zeros to 16 places. Sign
    // extension to 64 bits would give sixteen Fs.
    EXPECT_EQ(Format("%1$016llX", int32_t{-1}), "00000000FFFFFFFF");
    // If hh reached printf, 300 would shrink to 300 - 256 = 44.
    EXPECT_EQ(Format("%1$hhd", 300), "300");
    EXPECT_EQ(Format("%1$ls", "wide?"), "wide?");
    EXPECT_EQ(Format("%1$Lf", 2.5), "2.500000");
    EXPECT_EQ(Format("%1$zu %2$jd", 1u, 2), "1 2");
    EXPECT_EQ(Format("%lld %hd", 5, int64_t{1} << 33), "5 8589934592");
    EXPECT_EQ(Format("%1$c%2$lc%3$hhc", (int64_t{1} << 40) | 'A', uint64_t{'B'}, 'C'), "ABC");
}

TEST(FormatTest, NullTextPrintsAsEmpty) {
    const char* none = nullptr;
    EXPECT_EQ(Format("[%1]", none), "[]");
    // Null becomes empty text before padding, so a width of 3 gives three spaces.
    EXPECT_EQ(Format("[%1$3s]", none), "[   ]");
    EXPECT_EQ(Format("[%s|%s]", none, "x"), "[|x]");
}

TEST(FormatTest, NeverWritesThroughAnArgument) {
    // In printf, %n stores through its argument. Here the letter is replaced like other unsuitable
    // ones, so the 5 is printed and the variable keeps its value.
    int value = 5;
    EXPECT_EQ(Format("a%nb", value), "a5b");
    EXPECT_EQ(value, 5);
}

TEST(FormatTest, SequentialSpecsTakeTheNextArgument) {
    EXPECT_EQ(Format("%s and %d", 5, "x"), "5 and x");
    // An explicit index does not move the sequential one.
    EXPECT_EQ(Format("%2 %s", "a", "b"), "b a");
    EXPECT_EQ(Format("%2$s %s %s", "a", "b"), "b a b");
    // A trailing lone percent sign takes the next argument with its default letter.
    EXPECT_EQ(Format("a%", 7), "a7");
    EXPECT_EQ(Format("%d%", 1, std::string("two")), "1two");
}

TEST(FormatTest, IndexBeyondTheArgumentsIsAWidth) {
    // With two arguments 3 cannot be an index, so it is a width and 7 is the next argument. Given
    // a third argument, %3 would name that one.
    EXPECT_EQ(Format("%3d", 7, 8), "  7");
    EXPECT_EQ(Format("[%12s]", "abc"), "[         abc]");
}

TEST(FormatTest, StarWidthAndPrecision) {
    // The star takes its argument before the value does: 5 is the width and 42 is printed.
    EXPECT_EQ(Format("%*d", 5, 42), "   42");
    EXPECT_EQ(Format("%2$*1$d", 5, 42), "   42");
    EXPECT_EQ(Format("%.*f", 2, 3.14159), "3.14");
    EXPECT_EQ(Format("%*.*f", 8, 3, 3.14159), "   3.142");
    // The first argument gives width 7 and the second precision 1. 2.25 lies exactly halfway and
    // rounds to the even digit, hence 2.2.
    EXPECT_EQ(Format("%3$*1$.*2$f|", 7, 1, 2.25), "    2.2|");
    // 64-bit values supply their low 32 bits, char is sign-extended.
    EXPECT_EQ(Format("%*d|", (int64_t{1} << 32) | 3, 1), "  1|");
    EXPECT_EQ(Format("%*d|", char{3}, 1), "  1|");
    EXPECT_EQ(Format("%*d|", 3u, 1), "  1|");
}

TEST(FormatTest, StarEndingACutOffSpecKeepsItsValue) {
    // The format ends at the star, which takes the next sequential argument, 3, as the width,
    // while 2$ still names x as the value.
    EXPECT_EQ(Format("a%2$*", 3, "x"), "a  x");
    EXPECT_EQ(Format("a%.*", 2, 3.14159), "a3.1");
    // Here the star takes the first argument, the text x, which cannot serve as a width, so output
    // stops after the a.
    EXPECT_EQ(Format("a%1$*", "x", 2), "a");
    // A '*' in the place of the conversion letter is replaced like any other letter.
    EXPECT_EQ(Format("a%5*", 1), "a    1");
}

TEST(FormatTest, StarThatCannotBeResolvedStops) {
    // Text, a double or an index past the last argument cannot supply a star. Output then ends,
    // keeping the literal text before the spec and dropping all that follows.
    EXPECT_EQ(Format("a %*d b", "x", 42), "a ");
    EXPECT_EQ(Format("a %.*f b", 2.0, 1.0), "a ");
    EXPECT_EQ(Format("a %*5$d b", 1, 2), "a ");
}

TEST(FormatTest, SpecBeyondTheArgumentsStops) {
    EXPECT_EQ(Format("a %s b"), "a ");
    // With no arguments the 1 is a width and y the letter; the missing value then ends the text.
    EXPECT_EQ(Format("x%1y"), "x");
    EXPECT_EQ(Format("%1 %2 %s %s %s", "a", "b"), "a b a b ");
}

TEST(FormatTest, OverlongSpecStops) {
    // 58 flag characters make a spec of 60 with the '%' and the letter.
    EXPECT_EQ(Format(("x%" + std::string(58, '0') + "d").c_str(), 1), "x");
    // 57 zeros make a spec of 59 characters, the longest accepted. They are flags and not a width,
    // so nothing is padded.
    EXPECT_EQ(Format(("x%" + std::string(57, '0') + "d").c_str(), 1), "x1");
    EXPECT_EQ(Format(("x%" + std::string(80, '9') + "d").c_str(), 1), "x");
}

TEST(FormatTest, PrintfErrorEndsTheTextBeforeTheConversion) {
    // A width beyond printf's range is an error, not output.
    EXPECT_EQ(Format("ab%99999999999d", 1), "ab");
    EXPECT_EQ(Format("ab%1$.99999999999s|", "x"), "ab");
}

TEST(FormatTest, FieldsWiderThanTheTextShowWhatFits) {
    // This width still fits an int, so it is no printf error. The 7 stands at the far end of the
    // field and only the first 4095 blanks fit.
    EXPECT_EQ(Format("%100000000d", 7), std::string(4095, ' '));
    EXPECT_EQ(Format("%.100000000f", 0.5), "0.5" + std::string(4092, '0'));
    EXPECT_EQ(Format("ab%-100000000s|", "x"), "abx" + std::string(4092, ' '));
}

TEST(FormatTest, OutputIsCutAt4095Characters) {
    const std::string longText(5000, 'a');
    const std::string cut = Format(longText.c_str());
    EXPECT_EQ(cut, std::string(4095, 'a'));

    EXPECT_EQ(Format("%1", std::string(5000, 'b')), std::string(4095, 'b'));

    // A conversion that does not fit ends at the last character that fitted.
    const std::string prefix(4090, '-');
    // After 4090 dashes there is room for five of the eight letters, and the literal text behind
    // them is dropped as well.
    EXPECT_EQ(Format((prefix + "%1 and more").c_str(), "abcdefgh"), prefix + "abcde");
}

TEST(FormatTest, FormatToBufferHonoursItsCapacity) {
    char buffer[16];
    // The filler makes any write beyond the stated capacity visible.
    std::memset(buffer, 'Z', sizeof(buffer));
    // Capacity includes the terminator, so 1 leaves no room for text. With an argument count of 0
    // both arrays may be null.
    EXPECT_EQ(Drex::FormatToBuffer(buffer, 1, "hello", nullptr, nullptr, 0), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'Z');

    EXPECT_EQ(Drex::FormatToBuffer(buffer, 5, "hello world", nullptr, nullptr, 0), 4u);
    EXPECT_STREQ(buffer, "hell");
    EXPECT_EQ(buffer[5], 'Z');

    const uint32_t values[] = {18, 0, 7};
    const Drex::FormatArgDescriptor* descriptors = Drex::FormatDescriptors<uint32_t, uint32_t, uint32_t>;
    const void* arguments[] = {&values[0], &values[1], &values[2]};
    char version[33];
    EXPECT_EQ(Drex::FormatToBuffer(version, sizeof(version), "%1.%2.%3", descriptors, arguments, 3), 6u);
    EXPECT_STREQ(version, "18.0.7");

    EXPECT_EQ(Drex::FormatToBuffer(buffer, 8, "%1$s!", descriptors, arguments, 1), 3u);
    EXPECT_STREQ(buffer, "18!");
    // Two characters and the terminator fill the buffer, so the first 18 fits and the repeats are
    // dropped.
    EXPECT_EQ(Drex::FormatToBuffer(buffer, 3, "%1%1%1", descriptors, arguments, 1), 2u);
    EXPECT_STREQ(buffer, "18");
}

TEST(FormatTest, TypesWithTheirOwnTextForm) {
    const TestVersion version{18, 0, 3};
    EXPECT_EQ(Format("Version %1 of %2", version, "host"), "Version 18.0.3 of host");
    EXPECT_EQ(Format("[%1$8s]", version), "[  18.0.3]");
    EXPECT_EQ(Format("[%1$d]", version), "[18.0.3]");
}

TEST(FormatSpecTest, ParsesEveryPartOfASpec) {
    struct Case {
        const char* format;
        // Decides how leading digits are read: up to this count they are an index, above it a
        // width.
        uint32_t count;
        bool accepted;
        // The spec as rebuilt for printf, with argument indexes and misplaced characters such as
        // the '-' in %.-5d left out.
        const char* spec;
        uint32_t argumentIndex;
        // One-based index of the argument that supplies the width, or 0 without a star.
        uint32_t widthStar;
        uint32_t precisionStar;
        // The next sequential index, which moves for stars and values without an explicit index:
        // %*.*f takes 1, 2 and 3 and leaves 4.
        uint32_t sequentialAfter;
        const char* rest;
    };
    // %s is accepted even with a count of 0, so the parser leaves it to its caller to check that
    // the argument exists. In %hld the h is the modifier and l the letter, which leaves d as plain
    // text.
    const Case cases[] = {
        {"%1 tail", 1, true, "%", 1, 0, 0, 1, " tail"},
        {"%2$-08.3llx!", 2, true, "%-08.3llx", 2, 0, 0, 1, "!"},
        {"%12d", 2, true, "%12d", 1, 0, 0, 2, ""},
        {"%s", 0, true, "%s", 1, 0, 0, 2, ""},
        {"%*.*f", 3, true, "%*.*f", 3, 1, 2, 4, ""},
        {"%3$*1$.*2$f", 3, true, "%*.*f", 3, 1, 2, 1, ""},
        {"%*7d", 3, true, "%*d", 2, 1, 0, 3, ""},
        {"%.-5d", 1, true, "%.5d", 1, 0, 0, 2, ""},
        {"%hhd%", 1, true, "%hhd", 1, 0, 0, 2, "%"},
        {"%hld", 1, true, "%hl", 1, 0, 0, 2, "d"},
        {"%0", 1, true, "%0", 1, 0, 0, 2, ""},
        {"%5", 1, true, "%5", 1, 0, 0, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const char* cursor = c.format;
        char spec[Drex::kFormatSpecBufferSize];
        uint32_t length = 0, widthStar = 0, precisionStar = 0, argumentIndex = 0, sequential = 1;
        EXPECT_EQ(Drex::ParseFormatSpec(cursor, spec, length, widthStar, precisionStar, argumentIndex,
                                        sequential, c.count),
                  c.accepted);
        EXPECT_EQ(std::string(spec, length), c.spec);
        EXPECT_EQ(argumentIndex, c.argumentIndex);
        EXPECT_EQ(widthStar, c.widthStar);
        EXPECT_EQ(precisionStar, c.precisionStar);
        EXPECT_EQ(sequential, c.sequentialAfter);
        EXPECT_STREQ(cursor, c.rest);
    }
}

TEST(FormatSpecTest, IndexesAndLimits) {
    uint32_t index = 0;
    const char* cursor = "0";
    // Indexes start at 1, so a leading 0 is not one and remains free to act as a flag, as in %08X.
    EXPECT_FALSE(Drex::ParseFormatIndex(cursor, index));
    cursor = "907x";
    EXPECT_TRUE(Drex::ParseFormatIndex(cursor, index));
    EXPECT_EQ(index, 907u);
    EXPECT_STREQ(cursor, "x");
    cursor = "99999999999999";
    EXPECT_TRUE(Drex::ParseFormatIndex(cursor, index));
    // Too large a number saturates instead of wrapping, since a wrapped one could name an existing
    // argument.
    EXPECT_EQ(index, UINT32_MAX);

    // A spec is refused as soon as it holds 60 characters.
    const std::string digits(70, '1');
    cursor = digits.c_str();
    char spec[Drex::kFormatSpecBufferSize];
    uint32_t length = 0;
    EXPECT_FALSE(Drex::CopyFormatChars(cursor, spec, length, "1"));
    EXPECT_EQ(length, Drex::kFormatSpecLimit);
}

TEST(FormatTest, DoublesIgnoreTheProcessLocale) {
    // A later setlocale call may overwrite the returned text, so the name is copied before the
    // locale changes.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* locale = KuaTest::SetCommaDecimalLocale("kua-format-locale-");
    if (locale == nullptr) GTEST_SKIP() << "no comma-decimal locale can be set here";
    char probe[16];
    // printf itself must show the comma first, or the checks below would pass without proving
    // anything.
    std::snprintf(probe, sizeof(probe), "%g", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale did not take effect";

    EXPECT_EQ(Format("%1", 1.5), "1.5");
    EXPECT_EQ(Format("%1$.2f %2$e", 2.25, 1000.0), "2.25 1.000000e+03");
    EXPECT_EQ(Format("%1 %2", 1.5, int64_t{1234567}), "1.5 1234567");
    // The locale belongs to the whole process, so later tests would see decimal commas without
    // this step.
    std::setlocale(LC_NUMERIC, previous.c_str());
    std::snprintf(probe, sizeof(probe), "%g", 1.5);
    EXPECT_STREQ(probe, "1.5");
}

}  // namespace

namespace {

// Formats of arbitrary bytes, rich in spec characters, never misuse printf (the sanitizer build checks the
// reads) and always give a NUL-terminated text within the capacity.
TEST(FormatTest, SurvivesArbitraryFormats) {
    const char alphabet[] = "%%%%$$**..123450-+ #hlLjtzdsxXcgfeanpu{}?!:@\\q\xff";
    // A fixed seed gives the same formats in each run, so a failing one can be reproduced.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the upper 16 are used.
        return state >> 16;
    };
    const std::string text = "text";
    const char* none = nullptr;
    for (int round = 0; round < 20000; ++round) {
        std::string format;
        const uint32_t length = next() % 24;
        // Subtracting 1 leaves out the array's terminating NUL, which would cut the format short.
        for (uint32_t i = 0; i < length; ++i) format += alphabet[next() % (sizeof(alphabet) - 1)];
        const std::string all = Format(format.c_str(), 7, int64_t{-9}, 2.5, text, none, 'c', 3u, UINT64_MAX);
        ASSERT_LE(all.size(), 4095u) << format;
        const std::string none = Format(format.c_str());
        // Without arguments literals are copied one for one, %% shrinks to one character and a
        // spec stops the output, so the result cannot outgrow the format.
        ASSERT_LE(none.size(), format.size()) << format;

        // The value needs six of the seven usable characters, so a second conversion or a wide
        // field already reaches the limit.
        char small[8];
        const int32_t value = 123456;
        const Drex::FormatArgDescriptor* descriptor = Drex::FormatDescriptors<int32_t>;
        const void* argument = &value;
        const uint32_t written =
            Drex::FormatToBuffer(small, sizeof(small), format.c_str(), descriptor, &argument, 1);
        // The returned length leaves out the terminator, so it must stay below 8 and be the index
        // of the NUL.
        ASSERT_LT(written, sizeof(small)) << format;
        ASSERT_EQ(small[written], '\0') << format;
    }
}

}  // namespace
