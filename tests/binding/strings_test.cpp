/*
 * Pins down the edge cases of the text helpers by passing literals and comparing results, with no
 * state shared between tests. Split and Tokenize differ on purpose: Split matches its separator as
 * one string and keeps empty pieces, while Tokenize treats each separator character on its own,
 * drops empty tokens and appends to the caller's list.
 */
#include "sdk/binding/strings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(StringsTest, JoinClipsToTheList) {
    const Strings parts = {"a", "b", "c"};
    // The last two arguments are a start index and a count, not an end index: start 1 with count 2
    // gives b_c.
    EXPECT_EQ(Drex::Join(parts, "_", 0, 2), "a_b");
    EXPECT_EQ(Drex::Join(parts, "_", 0, 10), "a_b_c");
    EXPECT_EQ(Drex::Join(parts, "_", 1, 2), "b_c");
    // Start plus count would wrap to 1 in 32 bits, so the clipping must not rely on that sum.
    EXPECT_EQ(Drex::Join(parts, "_", 2, UINT32_MAX), "c");
    EXPECT_EQ(Drex::Join(parts, "_", 3, 1), "");
    EXPECT_EQ(Drex::Join(parts, "_", UINT32_MAX, UINT32_MAX), "");
    EXPECT_EQ(Drex::Join(parts, "_", 0, 0), "");
    EXPECT_EQ(Drex::Join(parts, ", ", 0, 3), "a, b, c");
    EXPECT_EQ(Drex::Join({}, "_", 0, 5), "");
}

TEST(StringsTest, SplitKeepsEmptyPieces) {
    EXPECT_EQ(Drex::Split("a&b&&c", "&"), (Strings{"a", "b", "", "c"}));
    EXPECT_EQ(Drex::Split("", "&"), (Strings{""}));
    EXPECT_EQ(Drex::Split("a&", "&"), (Strings{"a", ""}));
    EXPECT_EQ(Drex::Split("&", "&"), (Strings{"", ""}));
    // Matches are taken from the left without overlap: of the three colons the first two separate,
    // and the third stays in the last piece.
    EXPECT_EQ(Drex::Split("x::y:::z", "::"), (Strings{"x", "y", ":z"}));
    EXPECT_EQ(Drex::Split("no separator", "&"), (Strings{"no separator"}));
}

TEST(StringsTest, SplitWithEmptySeparatorKeepsTheTextWhole) {
    EXPECT_EQ(Drex::Split("a&b", ""), (Strings{"a&b"}));
    EXPECT_EQ(Drex::Split("", ""), (Strings{""}));
}

TEST(StringsTest, TokenizeDropsEmptyTokens) {
    // Starts with an entry to show that existing contents survive.
    Strings tokens = {"kept"};
    Drex::Tokenize("/a/b//c/", tokens, "/");
    EXPECT_EQ(tokens, (Strings{"kept", "a", "b", "c"}));

    Strings more;
    Drex::Tokenize("x, y;;z", more, ",; ");
    EXPECT_EQ(more, (Strings{"x", "y", "z"}));

    Strings none;
    Drex::Tokenize("", none, "/");
    Drex::Tokenize("///", none, "/");
    EXPECT_TRUE(none.empty());

    Strings whole;
    Drex::Tokenize("a/b", whole, "");
    EXPECT_EQ(whole, (Strings{"a/b"}));
}

TEST(StringsTest, ToLowerChangesOnlyAsciiLetters) {
    // The symbols at the end sit directly outside the ranges A-Z and a-z, so a bound that is off
    // by one would change them.
    EXPECT_EQ(Drex::ToLower("Content-TYPE: X-Y_Z 09 @[`{"), "content-type: x-y_z 09 @[`{");
    // Bytes of multi-byte UTF-8 sequences and other high bytes stay, whatever the locale.
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    EXPECT_EQ(Drex::ToLower(high), high);
    EXPECT_EQ(Drex::ToLower("\xC3\x84RGER"), "\xC3\x84rger");
    // The explicit length carries the text past its zero byte.
    EXPECT_EQ(Drex::ToLower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(StringsTest, ReplaceAll) {
    EXPECT_EQ(Drex::ReplaceAll("a\nb\n", "\n", "\r\n"), "a\r\nb\r\n");
    // Scans from the left: the first two letters become b and the third remains.
    EXPECT_EQ(Drex::ReplaceAll("aaa", "aa", "b"), "ba");
    // The replacement contains the searched text, so the scan must resume after what it inserted
    // or it would never end.
    EXPECT_EQ(Drex::ReplaceAll("abab", "ab", "abab"), "abababab");
    EXPECT_EQ(Drex::ReplaceAll("x.y.z", ".", ""), "xyz");
    EXPECT_EQ(Drex::ReplaceAll("text", "", "x"), "text");
    EXPECT_EQ(Drex::ReplaceAll("text", "t", "t"), "text");
    EXPECT_EQ(Drex::ReplaceAll("text", "q", "x"), "text");
    EXPECT_EQ(Drex::ReplaceAll("", "a", "b"), "");
}

TEST(StringsTest, Base64Encode) {
    const struct {
        std::string bytes;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\xFE\x01", 4), "AP/+AQ=="},
        {std::string("\xFB\xFF", 2), "+/8="},
    };
    for (const auto& c : cases) {
        // Old contents must be replaced, not appended to.
        std::string output = "previous contents";
        std::string& returned =
            Drex::Base64Encode(output, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(&returned, &output);
        EXPECT_EQ(output, c.encoded);
    }
    std::string output = "x";
    EXPECT_EQ(Drex::Base64Encode(output, nullptr, 0), "");

    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string encoded;
    Drex::Base64Encode(encoded, all.data(), static_cast<uint32_t>(all.size()));
    // 256 bytes make 85 groups of three and one byte over, so 86 groups of four characters.
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");

    // The output may be the input: short (in-place storage) and long texts.
    std::string longExpected;
    // Forty letters are thirteen groups of three, each YWFh, and one padded letter.
    for (int k = 0; k < 13; ++k) longExpected += "YWFh";
    longExpected += "YQ==";
    for (const auto& [text, expected] :
         {std::pair<std::string, std::string>{"foobar", "Zm9vYmFy"}, {std::string(40, 'a'), longExpected}}) {
        std::string self = text;
        // The encoder must not clear or overwrite the output before it has read the input.
        Drex::Base64Encode(self, self.data(), static_cast<uint32_t>(self.size()));
        EXPECT_EQ(self, expected);
    }
    EXPECT_EQ(encoded.substr(336), "/P3+/w==");
}

}  // namespace
