/*
 * Pins down how number texts are read and how floats turn into integers. The integer readers run
 * over tables that pair a text with the expected value, the count of characters consumed and the
 * range flag, while float reading and the float-to-integer conversions are checked call by call.
 * Results come back through the return value, an end pointer and a flag or output argument, and
 * the cases check these separately.
 */
#include "sdk/binding/value_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct TextCase {
    const char* text;
    uint64_t value;
    size_t consumed;  // characters read as the number
    bool outOfRange;
};

TEST(ParseUnsigned, ReadsLikeStrtoullButNeverWrapsANegativeNumber) {
    // The prefix picks the base: "0x1F" is 1 * 16 + 15 = 31 and "010" is octal 8. A minus sign
    // followed by digits gives 0 with the flag set, even for "-0", yet its characters still count
    // as consumed. With no digits nothing is consumed and the flag is clear.
    const TextCase cases[] = {
        {"42", 42, 2, false},
        {"  42", 42, 4, false},
        {"+7", 7, 2, false},
        {"0x1F", 31, 4, false},
        {"010", 8, 3, false},
        {"12abc", 12, 2, false},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max(), 20, false},
        {"18446744073709551616", std::numeric_limits<uint64_t>::max(), 20, true},
        {"-1", 0, 2, true},
        {" -1", 0, 3, true},  // white space before the sign must not hide it
        {"\t\n-0x10", 0, 7, true},
        {"-0", 0, 2, true},
        {"-", 0, 0, false},
        {" - 1", 0, 0, false},
        {"--1", 0, 0, false},
        {"-+1", 0, 0, false},
        {"abc", 0, 0, false},
        {"", 0, 0, false},
    };
    for (const TextCase& c : cases) {
        const char* end = nullptr;
        // Starting from the opposite of the expected flag makes a reader that does not write it
        // fail the case.
        bool outOfRange = !c.outOfRange;
        EXPECT_EQ(Drex::ParseUnsigned(c.text, &end, &outOfRange), c.value) << '"' << c.text << '"';
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << '"' << c.text << '"';
        EXPECT_EQ(outOfRange, c.outOfRange) << '"' << c.text << '"';
    }
    EXPECT_EQ(Drex::ParseUnsigned(nullptr), 0u);
}

TEST(ParseSigned, ReadsLikeStrtollInBaseZero) {
    struct Case {
        const char* text;
        int64_t value;
        size_t consumed;
        bool outOfRange;
    };
    // Overflow clamps to the nearer limit, and the digits are still consumed: 19 characters for
    // 2^63, 20 with the sign for -2^63 - 1.
    const Case cases[] = {
        {"-42", -42, 3, false},
        {" 0x10", 16, 5, false},
        {"-010", -8, 4, false},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), 19, false},
        {"9223372036854775808", std::numeric_limits<int64_t>::max(), 19, true},
        {"-9223372036854775809", std::numeric_limits<int64_t>::min(), 20, true},
        {"5 ", 5, 1, false},
        {"x", 0, 0, false},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        bool outOfRange = !c.outOfRange;
        EXPECT_EQ(Drex::ParseSigned(c.text, &end, &outOfRange), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
        EXPECT_EQ(outOfRange, c.outOfRange) << c.text;
    }
}

TEST(ParseDouble, ReadsLikeStrtod) {
    const char* end = nullptr;
    bool outOfRange = true;
    EXPECT_EQ(Drex::ParseDouble(" 2.5e1xyz", &end, &outOfRange), 25.0);
    EXPECT_STREQ(end, "xyz");
    EXPECT_FALSE(outOfRange);
    EXPECT_EQ(Drex::ParseDouble("0x1p4"), 16.0);
    EXPECT_TRUE(std::isinf(Drex::ParseDouble("-inf")));
    EXPECT_TRUE(std::isnan(Drex::ParseDouble("nan")));
    EXPECT_EQ(Drex::ParseDouble("1e999", nullptr, &outOfRange), HUGE_VAL);
    EXPECT_TRUE(outOfRange);
    const char* none = "abc";
    EXPECT_EQ(Drex::ParseDouble(none, &end), 0.0);
    // Without a number the end pointer goes back to the start, which tells this 0 from a 0 that
    // was read.
    EXPECT_EQ(end, none);
}

TEST(FloatToInteger, RefusesWhatTheTargetCannotHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    int64_t s = 99;
    EXPECT_TRUE(Drex::FloatToSigned(-3.9, INT32_MIN, INT32_MAX, s));
    EXPECT_EQ(s, -3);
    EXPECT_TRUE(Drex::FloatToSigned(2147483647.0, INT32_MIN, INT32_MAX, s));
    EXPECT_EQ(s, 2147483647);
    EXPECT_FALSE(Drex::FloatToSigned(2147483647.5, INT32_MIN, INT32_MAX, s))
        << "compared as given, not truncated";
    EXPECT_FALSE(Drex::FloatToSigned(-2147483649.0, INT32_MIN, INT32_MAX, s));
    EXPECT_FALSE(Drex::FloatToSigned(nan, INT64_MIN, INT64_MAX, s));
    EXPECT_FALSE(Drex::FloatToSigned(inf, INT64_MIN, INT64_MAX, s));
    EXPECT_FALSE(Drex::FloatToSigned(-inf, INT64_MIN, INT64_MAX, s));
    // INT64_MAX rounds to 2^63 as a double; 2^63 itself must still be refused.
    EXPECT_FALSE(Drex::FloatToSigned(9223372036854775808.0, INT64_MIN, INT64_MAX, s));
    // -2^63 is exact as a double and belongs to the range, so the lower bound is inclusive where
    // 2^63 at the upper end is not.
    EXPECT_TRUE(Drex::FloatToInt64(-9223372036854775808.0, s));
    EXPECT_EQ(s, INT64_MIN);
    EXPECT_FALSE(Drex::FloatToInt64(nan, s));
    EXPECT_EQ(s, INT64_MIN) << "a refused value leaves the output alone";

    uint64_t u = 99;
    EXPECT_TRUE(Drex::FloatToUnsigned(18446744073709549568.0, UINT64_MAX, u));  // largest double below 2^64
    EXPECT_EQ(u, 18446744073709549568u);
    // UINT64_MAX itself rounds to 2^64 as a double, so a plain "not greater than the limit"
    // comparison would let this value through.
    EXPECT_FALSE(Drex::FloatToUnsigned(18446744073709551616.0, UINT64_MAX, u));
    EXPECT_FALSE(Drex::FloatToUnsigned(-0.5, UINT64_MAX, u)) << "below 0 is out of range";
    EXPECT_FALSE(Drex::FloatToUnsigned(nan, UINT64_MAX, u));
    EXPECT_FALSE(Drex::FloatToUnsigned(4294967296.0, UINT32_MAX, u));
    EXPECT_TRUE(Drex::FloatToUnsigned(4294967295.0, UINT32_MAX, u));
    EXPECT_EQ(u, 4294967295u);
}

}  // namespace
