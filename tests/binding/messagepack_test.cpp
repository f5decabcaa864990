/*
 * Feeds hand-written MessagePack bytes to Drex::MessagePack::Read and checks the resulting tree,
 * the number of bytes consumed and the exact error text. Inputs are mostly hex strings that Hex
 * turns into bytes, while Repeat and Concat build the very deep or very large ones. ReadBytes runs
 * one read into a fresh Outcome, and Describe renders the tree as short text that a table row can
 * hold. Two parameterized suites walk the tables of good and bad input. The single tests after
 * them cover the nesting limit, large counts, reuse of a result and the check that recognises
 * MessagePack by its start.
 */
#include "sdk/binding/messagepack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/binding/json.h"
#include "tests/binding/value_test_support.h"

namespace {

using Drex::Value;
using Drex::ValueResult;
using KuaTest::Describe;

// "92 01 c0" -> {0x92, 0x01, 0xC0}.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
        // Spaces may stand only between pairs. The loop takes two characters at a time from
        // wherever it stands, so a space inside a pair would be read as part of it.
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // The text must consist of whole pairs of hex digits. strtoul reports nothing here when it
        // meets something else and gives 0 if no digit leads, so a mistyped row shows up as a
        // wrong byte, not as a failure of this helper.
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Lays count copies of part end to end. A count of 0 gives an empty vector, which NestedArrays(1)
// relies on, as it asks for no outer arrays at all.
std::vector<uint8_t> Repeat(const std::vector<uint8_t>& part, size_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(part.size() * count);
    for (size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// The first vector is taken by value and extended, so a caller's named vector stays as it was and
// a temporary is moved in without a copy.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What one call of Read left behind: the tree or the error message in result, and how far the
// reader got in consumed.
struct Outcome {
    ValueResult result;
    // Starts at a value that no test expects, so a read that forgets to set the count fails the
    // comparison instead of passing by a lucky 0.
    uint32_t consumed = 0xDEADBEEF;
};

// Each call starts from a new Outcome, so nothing carries over between rows. For an empty vector
// the size passed is 0, and data() may then be null.
Outcome ReadBytes(const std::vector<uint8_t>& bytes) {
    Outcome out;
    Drex::MessagePack::Read(out.result, out.consumed, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return out;
}

// One row for either table. In kValueCases expected is the text Describe gives for the tree; in
// kErrorCases it is the full error message.
struct ReadCase {
    const char* name;
    const char* input;  // hex
    const char* expected;
    // Offset at which the reader stopped, counted from the first byte. After a success that is the
    // length of the first item, which can be less than the input.
    uint32_t consumed;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter of a
// failing row. It has to stay in the namespace of ReadCase; without it the raw bytes of the struct
// would be printed.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name << " [" << c.input << "]";
}

// Adds nothing to TestWithParam. It exists so that the rows of good input get their own suite,
// apart from the rows that must fail.
class MessagePackReadValue : public testing::TestWithParam<ReadCase> {};

// Runs once for each row of kValueCases. For "92 01 c0" the bytes are an array header for two
// elements, the integer 1 and nil, so the tree reads "[i1,~]" and 3 bytes are consumed.
TEST_P(MessagePackReadValue, GivesTheTreeAndTheBytesConsumed) {
    const ReadCase& c = GetParam();
    const Outcome out = ReadBytes(Hex(c.input));
    // Stops here on an error and prints its message, since comparing the tree of a failed read
    // would only hide the cause.
    ASSERT_TRUE(out.result.IsOk()) << out.result.GetError();
    // In this notation i marks a signed and u an unsigned integer, f a float, b a blob in hex and
    // ~ an empty value. The letter matters: "05" must give i5 but "cc 05" must give u5.
    EXPECT_EQ(Describe(out.result.value), c.expected);
    EXPECT_EQ(out.consumed, c.consumed);
}

// clang-format off
const ReadCase kValueCases[] = {
    {"empty input", "", "~", 0},
    // Integers: fixints are signed whatever their sign; the uint families are unsigned.
    {"positive fixint", "05", "i5", 1},
    {"largest positive fixint", "7f", "i127", 1},
    {"negative fixint -1", "ff", "i-1", 1},
    {"smallest negative fixint", "e0", "i-32", 1},
    {"uint 8", "cc 05", "u5", 2},
    {"uint 8 max", "cc ff", "u255", 2},
    {"uint 16 max", "cd ff ff", "u65535", 3},
    {"uint 32 max", "ce ff ff ff ff", "u4294967295", 5},
    {"uint 64 max", "cf ff ff ff ff ff ff ff ff", "u18446744073709551615", 9},
    {"uint 64 big-endian", "cf 01 02 03 04 05 06 07 08", "u72623859790382856", 9},
    {"int 8 -1", "d0 ff", "i-1", 2},
    {"int 8 min", "d0 80", "i-128", 2},
    {"int 8 positive", "d0 7f", "i127", 2},
    {"int 16 min", "d1 80 00", "i-32768", 3},
    {"int 32 min", "d2 80 00 00 00", "i-2147483648", 5},
    {"int 32 positive", "d2 00 01 00 00", "i65536", 5},
    {"int 64 min", "d3 80 00 00 00 00 00 00 00", "i-9223372036854775808", 9},
    {"int 64 -1", "d3 ff ff ff ff ff ff ff ff", "i-1", 9},
    // Other scalars.
    {"nil", "c0", "~", 1},
    {"false", "c2", "false", 1},
    {"true", "c3", "true", 1},
    {"float 32 widened", "ca 3f c0 00 00", "f1.5", 5},
    {"float 32 not exact in binary", "ca 3d cc cc cd", "f0.10000000149011612", 5},
    {"float 32 infinity", "ca ff 80 00 00", "f-inf", 5},
    {"float 64", "cb 3f f8 00 00 00 00 00 00", "f1.5", 9},
    {"float 64 negative", "cb c0 59 00 00 00 00 00 00", "f-100", 9},
    // Strings and blobs: bytes as they are.
    {"empty fixstr", "a0", "''", 1},
    {"fixstr", "a1 61", "'a'", 2},
    {"str 8", "d9 03 61 62 63", "'abc'", 5},
    {"str 16", "da 00 02 68 69", "'hi'", 5},
    {"str 32", "db 00 00 00 01 7a", "'z'", 6},
    {"no UTF-8 check", "a2 ff fe", "'\\xff\\xfe'", 3},
    {"text ends at its first NUL", "a3 61 00 62", "'a'", 4},
    {"bin 8", "c4 02 01 02", "b0102", 4},
    {"empty bin 16", "c5 00 00", "b", 3},
    {"bin 32", "c6 00 00 00 01 aa", "baa", 6},
    {"blob keeps NUL bytes", "c4 03 00 61 00", "b006100", 5},
    // Containers.
    {"empty fixarray", "90", "[]", 1},
    {"empty fixmap", "80", "{}", 1},
    {"array with nil element", "92 01 c0", "[i1,~]", 3},
    {"array 16", "dc 00 02 01 02", "[i1,i2]", 5},
    {"array 32", "dd 00 00 00 01 c3", "[true]", 6},
    {"empty array 32", "dd 00 00 00 00", "[]", 5},
    {"fixmap", "81 a1 61 01", "{a:i1}", 4},
    {"map 16", "de 00 01 a1 61 01", "{a:i1}", 6},
    {"map 32", "df 00 00 00 01 a1 61 01", "{a:i1}", 8},
    {"string values next to string keys", "82 a1 61 a1 62 a1 63 a1 64", "{a:'b',c:'d'}", 9},
    {"members ordered by key bytes", "83 a1 62 01 a1 61 02 a1 42 03", "{B:i3,a:i2,b:i1}", 10},
    {"keys of str 8, 16 and 32", "83 d9 01 6b 01 da 00 01 6c 02 db 00 00 00 01 6d 03", "{k:i1,l:i2,m:i3}",
     17},
    {"empty key", "81 a0 01", "{:i1}", 3},
    {"key ends at its first NUL", "81 a3 61 00 62 01", "{a:i1}", 6},
    {"nil member", "81 a1 61 c0", "{a:~}", 4},
    {"nested", "82 a1 61 92 01 02 a1 62 81 a1 63 c3", "{a:[i1,i2],b:{c:true}}", 12},
    {"empty containers inside", "93 90 80 91 90", "[[],{},[[]]]", 5},
    {"array in array closes before next element", "92 92 01 02 03", "[[i1,i2],i3]", 5},
    // Only the first item is read; the caller judges what follows.
    {"bytes after a scalar", "01 02", "i1", 1},
    {"bytes after a container", "91 01 ff", "[i1]", 2},
    // A repeated key addresses the same member.
    {"repeated key: later scalar wins", "82 a1 61 01 a1 61 02", "{a:i2}", 7},
    {"repeated key: scalar replaces array", "82 a1 61 91 01 a1 61 05", "{a:i5}", 8},
    {"repeated key: nil keeps the value", "82 a1 61 01 a1 61 c0", "{a:i1}", 7},
    {"repeated key: array written over from index 0", "82 a1 61 93 01 02 03 a1 61 91 09", "{a:[i9,i2,i3]}",
     11},
    {"repeated key: map members added or replaced", "82 a1 61 82 a1 62 01 a1 63 02 a1 61 81 a1 63 09",
     "{a:{b:i1,c:i9}}", 16},
    {"repeated key: reused array followed by more pairs", "83 a1 61 91 01 a1 61 91 02 a1 62 03", "{a:[i2],b:i3}",
     12},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, MessagePackReadValue, testing::ValuesIn(kValueCases));

// A suite of its own because a bad row needs other assertions than a good one, although both use
// ReadCase.
class MessagePackReadError : public testing::TestWithParam<ReadCase> {};

// Runs once for each row of kErrorCases. In "92 01 cd 01" the type byte cd sits at offset 2, so
// its 16-bit value starts at 3 with a single byte left. The message names position 3 and consumed
// stays 3.
TEST_P(MessagePackReadError, FailsWithTheExactTextAndStops) {
    const ReadCase& c = GetParam();
    const Outcome out = ReadBytes(Hex(c.input));
    ASSERT_FALSE(out.result.IsOk()) << Describe(out.result.value);
    EXPECT_EQ(out.result.GetError(), c.expected);
    // This need not equal the position in the message. For "92 01" the message points at 1, where
    // the first element of the open array began, while consumed is 2, where the data ran out.
    EXPECT_EQ(out.consumed, c.consumed);
    // The failed result holds only the message.
    EXPECT_EQ(out.result.value.Size(), 1u);
}

// clang-format off
const ReadCase kErrorCases[] = {
    // Refused types: the position is right after the type byte.
    {"never used", "c1", "Invalid MessagePack data at position 1.", 1},
    {"ext 8", "c7 01 00 00", "Invalid MessagePack data at position 1.", 1},
    {"ext 16", "c8 00 01 00 00", "Invalid MessagePack data at position 1.", 1},
    {"ext 32", "c9 00 00 00 01 00 00", "Invalid MessagePack data at position 1.", 1},
    {"fixext 1", "d4 00 00", "Invalid MessagePack data at position 1.", 1},
    {"fixext 2", "d5 00 00 00", "Invalid MessagePack data at position 1.", 1},
    {"fixext 4", "d6", "Invalid MessagePack data at position 1.", 1},
    {"fixext 8", "d7", "Invalid MessagePack data at position 1.", 1},
    {"fixext 16", "d8", "Invalid MessagePack data at position 1.", 1},
    {"refused type inside an array", "92 01 c1", "Invalid MessagePack data at position 3.", 3},
    {"refused type as a member", "81 a1 61 d4 00 00", "Invalid MessagePack data at position 4.", 4},
    // Keys must be strings.
    {"integer key", "81 01 01", "Invalid MessagePack data at position 2. Map keys must be strings.", 2},
    {"nil key", "81 c0 01", "Invalid MessagePack data at position 2. Map keys must be strings.", 2},
    {"bin key", "81 c4 01 61 01", "Invalid MessagePack data at position 2. Map keys must be strings.", 2},
    {"array key", "81 91 a1 61 01", "Invalid MessagePack data at position 2. Map keys must be strings.", 2},
    {"never-used byte as key", "81 c1", "Invalid MessagePack data at position 2. Map keys must be strings.", 2},
    {"second key", "82 a1 61 01 cc 01 02",
     "Invalid MessagePack data at position 5. Map keys must be strings.", 5},
    // Fixed-width fields (values, lengths, counts, floats) cut short: the position where the read began.
    {"uint 8", "cc", "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.", 1},
    {"uint 16", "cd", "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.", 1},
    {"uint 16 one byte short", "cd 00", "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.", 1},
    {"uint 32", "ce 00 00 00", "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.", 1},
    {"uint 64", "cf 00 00 00 00 00 00 00", "Invalid MessagePack data. 64-bit integer value at position 1 is truncated.", 1},
    {"int 8", "d0", "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.", 1},
    {"int 16", "d1 00", "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.", 1},
    {"int 32", "d2", "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.", 1},
    {"int 64", "d3 00", "Invalid MessagePack data. 64-bit integer value at position 1 is truncated.", 1},
    {"float 32", "ca 00 00", "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.", 1},
    {"float 64", "cb 00", "Invalid MessagePack data. 64-bit integer value at position 1 is truncated.", 1},
    {"str 8 length", "d9", "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.", 1},
    {"str 16 length", "da 00", "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.", 1},
    {"str 32 length", "db 00 00", "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.", 1},
    {"bin 8 length", "c4", "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.", 1},
    {"bin 16 length", "c5 00", "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.", 1},
    {"bin 32 length", "c6", "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.", 1},
    {"array 16 count", "dc 00", "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.", 1},
    {"array 32 count", "dd", "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.", 1},
    {"map 16 count", "de", "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.", 1},
    {"map 32 count", "df 00 00 00", "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.", 1},
    {"key length", "81 d9", "Invalid MessagePack data. 8-bit integer value at position 2 is truncated.", 2},
    {"inside an array", "92 01 cd 01", "Invalid MessagePack data. 16-bit integer value at position 3 is truncated.", 3},
    // Strings and blobs longer than the bytes left: the position of their first byte.
    {"fixstr", "a2 61", "Invalid MessagePack data. String of size 2 at position 1 is truncated.", 1},
    {"str 8", "d9 05 61", "Invalid MessagePack data. String of size 5 at position 2 is truncated.", 2},
    {"str 32 of 0xFFFFFFFF bytes", "db ff ff ff ff 61",
     "Invalid MessagePack data. String of size 4294967295 at position 5 is truncated.", 5},
    {"key", "81 a2 61", "Invalid MessagePack data. String of size 2 at position 2 is truncated.", 2},
    {"str 32 key of 0xFFFFFFFF bytes", "81 db ff ff ff ff 61",
     "Invalid MessagePack data. String of size 4294967295 at position 6 is truncated.", 6},
    {"bin 8", "c4 03 01", "Invalid MessagePack data. Raw bytes of size 3 at position 2 are truncated.", 2},
    {"bin 32 of 0xFFFFFFFF bytes", "c6 ff ff ff ff 00",
     "Invalid MessagePack data. Raw bytes of size 4294967295 at position 5 are truncated.", 5},
    {"bin 32 one byte short", "c6 00 00 00 02 00",
     "Invalid MessagePack data. Raw bytes of size 2 at position 5 are truncated.", 5},
    // Data that ends inside an open container: the innermost one, by its count and first item's position.
    {"array missing its element", "91", "Invalid MessagePack data. Array of size 1 at position 1 is truncated.", 1},
    {"array missing its last element", "92 01",
     "Invalid MessagePack data. Array of size 2 at position 1 is truncated.", 2},
    {"array 32 of 0xFFFFFFFF elements", "dd ff ff ff ff 01 02",
     "Invalid MessagePack data. Array of size 4294967295 at position 5 is truncated.", 7},
    {"inner array", "91 92 01", "Invalid MessagePack data. Array of size 2 at position 2 is truncated.", 3},
    {"outer array", "92 91 01", "Invalid MessagePack data. Array of size 2 at position 1 is truncated.", 3},
    {"map missing its pair", "81", "Invalid MessagePack data. Map of size 1 at position 1 is truncated.", 1},
    {"map missing a value", "81 a1 61", "Invalid MessagePack data. Map of size 1 at position 1 is truncated.", 3},
    {"map missing its second pair", "82 a1 61 01",
     "Invalid MessagePack data. Map of size 2 at position 1 is truncated.", 4},
    {"map 16", "de 00 03 a1 61 01", "Invalid MessagePack data. Map of size 3 at position 3 is truncated.", 6},
    {"map 32 of 0xFFFFFFFF pairs", "df ff ff ff ff a1 61 01",
     "Invalid MessagePack data. Map of size 4294967295 at position 5 is truncated.", 8},
    {"map 32 of 0x80000000 pairs", "df 80 00 00 00 a1 61 01",
     "Invalid MessagePack data. Map of size 2147483648 at position 5 is truncated.", 8},
    {"array inside a map", "81 a1 61 92 01",
     "Invalid MessagePack data. Array of size 2 at position 4 is truncated.", 5},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, MessagePackReadError, testing::ValuesIn(kErrorCases));

// Nesting.

// levels nested containers: fixarrays of one element around an empty one, or fixmaps of one member "".
std::vector<uint8_t> NestedArrays(size_t levels) {
    // The empty array at the end is itself a level, hence levels - 1 outer ones: 3 levels give 91
    // 91 90. The result is exactly levels bytes long. levels must be at least 1, because the
    // subtraction is unsigned and would wrap at 0.
    return Concat(Repeat({0x91}, levels - 1), {0x90});
}
std::vector<uint8_t> NestedMaps(size_t levels) {
    // Each level takes two bytes, a one-pair map header and the empty key, and the innermost value
    // is the integer 1. Two levels give 81 A0 81 A0 01, and in general the length is 2 * levels +
    // 1.
    return Concat(Repeat({0x81, 0xA0}, levels), {0x01});
}

// Trees of exactly the permitted depth have to survive each operation that walks the whole tree,
// not just the read. Each block ends by destroying its trees, so destruction at full depth is
// covered too.
TEST(MessagePackDepth, TreesAtTheLimitReadCopyWriteAndDestroy) {
    // The inputs and messages below spell out 512 and 513. If the limit changes, this stops the
    // test at once and shows that those numbers must change with it.
    ASSERT_EQ(Drex::kMaxValueDepth, 512u);
    {
        const Outcome out = ReadBytes(NestedArrays(512));
        ASSERT_TRUE(out.result.IsOk()) << out.result.GetError();
        EXPECT_EQ(out.consumed, 512u);
        // The copy, not the original, is written out below, so the comparison proves that copying
        // kept all the levels.
        const Value copy = out.result.value;
        EXPECT_EQ(Drex::Json::Write(copy), std::string(512, '[') + std::string(512, ']'));
    }
    {
        const Outcome out = ReadBytes(NestedMaps(512));
        ASSERT_TRUE(out.result.IsOk()) << out.result.GetError();
        // 512 levels of two bytes each, plus the one byte of the innermost value.
        EXPECT_EQ(out.consumed, 1025u);
        const Value* inner = &out.result.value;
        // Goes down one level per step through the member with the empty key. After 512 steps it
        // stands on the integer at the bottom.
        for (int i = 0; i < 512; ++i) inner = &(*inner)[""];
        EXPECT_EQ(inner->GetSigned(), 1);
    }
}

// The position in each message is the one right after the type byte of the container that goes too
// deep. With arrays that is byte 513. With maps, 512 levels fill 1024 bytes, so the next type byte
// ends at 1025.
TEST(MessagePackDepth, OneLevelMoreIsRefusedAtItsTypeByte) {
    struct Case {
        const char* name;
        // Bytes instead of hex text, since these inputs are generated and far too long to write
        // out.
        std::vector<uint8_t> input;
        const char* error;
    };
    // The map 32 row has its four count bytes present, yet the position stays at 513: the depth is
    // checked before the count is read.
    const Case cases[] = {
        {"arrays", NestedArrays(513),
         "Invalid MessagePack data at position 513. Nesting deeper than 512 levels is not supported."},
        {"maps", NestedMaps(513),
         "Invalid MessagePack data at position 1025. Nesting deeper than 512 levels is not supported."},
        // An empty container still is a level of the tree.
        {"empty map below 512 arrays", Concat(Repeat({0x91}, 512), {0x80}),
         "Invalid MessagePack data at position 513. Nesting deeper than 512 levels is not supported."},
        {"map 32 below 512 arrays", Concat(Repeat({0x91}, 512), Hex("df 00 00 00 00")),
         "Invalid MessagePack data at position 513. Nesting deeper than 512 levels is not supported."},
        // Far deeper input stops at the limit instead of exhausting anything.
        {"a million arrays", std::vector<uint8_t>(1000000, 0x91),
         "Invalid MessagePack data at position 513. Nesting deeper than 512 levels is not supported."},
    };
    for (const Case& c : cases) {
        // The rows share the same assertion lines, so a failure would not tell which input caused
        // it without this name.
        SCOPED_TRACE(c.name);
        const Outcome out = ReadBytes(c.input);
        EXPECT_FALSE(out.result.IsOk());
        EXPECT_EQ(out.result.GetError(), c.error);
    }
}

TEST(MessagePackDepth, SiblingsDoNotAddUp) {
    // 509 levels, then two elements that each reach level 512: the depth goes back down between them.
    const std::vector<uint8_t> input = Concat(Repeat({0x91}, 509), Hex("92 91 90 91 90"));
    // The 92 is level 510, so its first element reaches 511 with 91 and 512 with 90. Closing both
    // must bring the depth back to 510. If it did not, the second 91 would count as level 513 and
    // be refused.
    const Outcome out = ReadBytes(input);
    ASSERT_TRUE(out.result.IsOk()) << out.result.GetError();
    EXPECT_EQ(out.consumed, input.size());
}

// Large containers and counts.

TEST(MessagePackContainers, ManyElementsAndMembers) {
    std::vector<uint8_t> array = Hex("dc 27 10");  // 10000 elements
    // Each element is a uint 16 with the high byte first, and its value is its own index: 258 is
    // stored as cd 01 02. An element that is lost, doubled or out of place therefore shows up
    // below.
    for (int i = 0; i < 10000; ++i) {
        array.push_back(0xCD);
        array.push_back(static_cast<uint8_t>(i >> 8));
        array.push_back(static_cast<uint8_t>(i));
    }
    const Outcome a = ReadBytes(array);
    ASSERT_TRUE(a.result.IsOk()) << a.result.GetError();
    ASSERT_EQ(a.result.value.Size(), 10000u);
    // ASSERT ends the test at the first mismatch, so one shifted element does not produce
    // thousands of failures.
    for (size_t i = 0; i < 10000; ++i) ASSERT_EQ(a.result.value[i].GetUnsigned(), i) << i;

    std::vector<uint8_t> map = Hex("de 01 2c");  // 300 members "k0" ... "k299"
    for (int i = 0; i < 300; ++i) {
        const std::string key = "k" + std::to_string(i);
        // The length fits into the type byte only up to 31 characters. The longest key here,
        // "k299", has 4 and gives A4.
        map.push_back(static_cast<uint8_t>(0xA0 | key.size()));
        map.insert(map.end(), key.begin(), key.end());
        map.push_back(0xD1);
        // Writes -i as a big-endian int 16 in two's complement: 299 becomes FE D5. The shift has
        // to keep the sign for the high byte to come out right.
        map.push_back(static_cast<uint8_t>((-i) >> 8));
        map.push_back(static_cast<uint8_t>(-i));
    }
    const Outcome m = ReadBytes(map);
    ASSERT_TRUE(m.result.IsOk()) << m.result.GetError();
    ASSERT_EQ(m.result.value.Size(), 300u);
    // Looks members up by key instead of by place, because the order of the tree is by key bytes
    // and "k10" sorts before "k2".
    for (int i = 0; i < 300; ++i) ASSERT_EQ(m.result.value["k" + std::to_string(i)].GetSigned(), -i) << i;
}

TEST(MessagePackContainers, AnnouncedCountsReserveNothing) {
    // Counts near the element limit with a few items behind them: reserving from the count would fail for
    // memory (or throw) instead of reporting the truncation.
    const std::vector<uint8_t> big = Concat(Hex("dd 0f ff ff ff"), Repeat({0x01}, 1000));
    // The header announces 268435455 elements, but only 1000 of one byte each follow. With the 5
    // header bytes the reader gets to 1005 before it reports the missing rest.
    const Outcome a = ReadBytes(big);
    EXPECT_EQ(a.result.GetError(),
              "Invalid MessagePack data. Array of size 268435455 at position 5 is truncated.");
    EXPECT_EQ(a.consumed, 1005u);

    // 400 array headers of 5 bytes, each the first element of the one before, which makes 2000
    // bytes. The depth stays below 512, so the truncation of the innermost array is what gets
    // reported. Reserving by count would multiply the cost by the nesting.
    const std::vector<uint8_t> nested = Repeat(Hex("dd 7f ff ff ff"), 400);
    const Outcome n = ReadBytes(nested);
    EXPECT_EQ(n.result.GetError(),
              "Invalid MessagePack data. Array of size 2147483647 at position 2000 is truncated.");
}

// Entry points.

TEST(MessagePackRead, ReplacesWhateverTheResultHeld) {
    // Result and count both start with leftovers, an error and 99, so the checks below fail if
    // Read merely adds to what it finds.
    ValueResult result;
    result.SetError("old");
    uint32_t consumed = 99;
    const std::vector<uint8_t> bytes = Hex("91 05");
    Drex::MessagePack::Read(result, consumed, bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(result.IsOk());
    EXPECT_EQ(Describe(result.value), "[i5]");
    EXPECT_EQ(consumed, 2u);

    // No data at all reads as empty input.
    Drex::MessagePack::Read(result, consumed, nullptr, 0);
    // The same result still held "[i5]" from the read above, so an empty value here shows that the
    // empty input cleared it too.
    EXPECT_TRUE(result.IsOk());
    EXPECT_TRUE(result.value.IsEmpty());
    EXPECT_EQ(consumed, 0u);
}

TEST(MessagePackRead, AFailedReadLeavesAResultThatCopiesAndResets) {
    // Member "a" is already complete as an array when the refused byte c1 comes up as the value of
    // "b". The failure therefore happens with a partly built tree, which Read has to replace by
    // the message.
    Outcome out = ReadBytes(Hex("83 a1 61 91 01 a1 62 c1"));
    ASSERT_FALSE(out.result.IsOk());
    // Copied before the reset, so the message check also shows that a failed result can be copied
    // in full.
    const ValueResult copy = out.result;
    EXPECT_EQ(copy.GetError(), "Invalid MessagePack data at position 8.");
    out.result.Reset();
    EXPECT_TRUE(out.result.IsOk());
    EXPECT_TRUE(out.result.value.IsEmpty());
}

// The first byte decides: 80 to 9f and dc to df are the containers. A lone "dc" counts although
// its element count is missing, so a true answer does not promise that Read will succeed. 7b, the
// opening brace of JSON text, must give false.
TEST(MessagePackSniffing, ContainersOnly) {
    struct Case {
        const char* input;
        bool expected;
    };
    const Case cases[] = {
        {"", false},   {"a1 61", false}, {"90", true},  {"80", true},  {"8f", true},  {"9f 01", true},
        {"dc", true},  {"dd", true},     {"de", true},  {"df", true},  {"db", false}, {"7f", false},
        {"a0", false}, {"c0", false},    {"e0", false}, {"ff", false}, {"7b", false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Hex(c.input);
        EXPECT_EQ(Drex::MessagePack::LooksLikeMessagePack(bytes.data(), static_cast<uint32_t>(bytes.size())),
                  c.expected)
            << c.input;
    }
    EXPECT_FALSE(Drex::MessagePack::LooksLikeMessagePack(nullptr, 0));
    // The byte in memory would be accepted, but the size says there is none, so it must not be
    // considered.
    const uint8_t fixarray = 0x90;
    EXPECT_FALSE(Drex::MessagePack::LooksLikeMessagePack(&fixarray, 0));
}

}  // namespace
