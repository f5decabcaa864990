/*
 * Checks an error object that carries a code, a message and the named arguments the message was
 * built from, and a result type that holds either such an error or a value. Placeholders in braces
 * are matched to the arguments by order of appearance, and their names become keys in the
 * parameter map, next to an entry for the code. The result tests cover construction, assignment
 * and return, where changing the held side must destroy the old one exactly once. A type with a
 * static instance counter proves this, and the counter must be back at zero when its scope closes.
 */
#include "sdk/binding/failure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Drex::Failure;
using Drex::MaybeType;
using Drex::NamedArgument;

TEST(FailureTest, DefaultFailureHasNoMessage) {
    const Failure failure;
    EXPECT_EQ(failure.Code(), 0);
    // A missing message is a null pointer, not an empty string, so callers must check it before
    // reading the text.
    EXPECT_EQ(failure.Message(), nullptr);
    EXPECT_TRUE(failure.Parameters().empty());
}

TEST(FailureTest, OwnedText) {
    const Failure failure(std::string("Stream read error"));
    EXPECT_STREQ(failure.Message(), "Stream read error");
    EXPECT_TRUE(failure.Parameters().empty());
}

TEST(FailureTest, NamedFormatWithCode) {
    // The arguments come without names: {method} takes the first, {url} the second and {error} the
    // third.
    const Failure failure(404, "Error response for {method} {url}: {error}", "GET", std::string("/kua/v1/x"),
                          "Not found");
    EXPECT_STREQ(failure.Message(), "Error response for GET /kua/v1/x: Not found");
    EXPECT_EQ(failure.Code(), 404);
    const auto& parameters = failure.Parameters();
    // Three placeholders plus the errorCode_int entry added for a non-zero code make four.
    ASSERT_EQ(parameters.size(), 4u);
    EXPECT_EQ(parameters.at("method"), NamedArgument::FromString("GET"));
    EXPECT_EQ(parameters.at("url"), NamedArgument::FromString("/kua/v1/x"));
    EXPECT_EQ(parameters.at("error"), NamedArgument::FromString("Not found"));
    EXPECT_EQ(parameters.at("errorCode_int"), NamedArgument::FromSigned(404));
    EXPECT_EQ(parameters.at("errorCode_int").value.signedValue, 404);
}

// Zero stands for no code and adds no errorCode_int entry, while a negative code is recorded like
// a positive one.
TEST(FailureTest, ZeroCodeRecordsNoCode) {
    const Failure failure(0, "Error reading {url}: {error}", "/x", "boom");
    EXPECT_EQ(failure.Code(), 0);
    EXPECT_EQ(failure.Parameters().count("errorCode_int"), 0u);
    EXPECT_STREQ(failure.Message(), "Error reading /x: boom");

    Failure negative(-5, "no placeholders");
    EXPECT_EQ(negative.Parameters().at("errorCode_int").value.signedValue, -5);
    // Setting zero leaves the earlier code in place, so -5 cannot be cleared this way.
    negative.SetErrorCode(0);
    EXPECT_EQ(negative.Code(), -5);
}

TEST(FailureTest, SystemArgumentLists) {
    const std::string a = "a", b = "b", c = "c", d = "d";
    // The temporary Failure lives until the end of the full expression, so its message has to be
    // compared within the same statement.
    EXPECT_STREQ(
        Failure("Expected '{expected}' as LCDS response for {destination}.{method}, but got '{actual}'", a, b,
                c, d)
            .Message(),
        "Expected 'a' as LCDS response for b.c, but got 'd'");
    EXPECT_STREQ(Failure("Couldn't convert LCDS call parameters: {error}", "bad").Message(),
                 "Couldn't convert LCDS call parameters: bad");
    EXPECT_STREQ(Failure("{x} and {y}", "1", "2").Message(), "1 and 2");
    EXPECT_STREQ(Failure("Error converting response for {method} {url}: {error}", "GET", a, b).Message(),
                 "Error converting response for GET a: b");
    // A placeholder that names no argument is left out; a positional spec in the text is not filled.
    EXPECT_STREQ(Failure("{a} {b}", "only").Message(), "only ");
    // A brace-free message is kept as it stands, with its percent signs.
    EXPECT_STREQ(Failure("100%% done").Message(), "100% done");
}

TEST(FailureTest, CopyAndMove) {
    Failure original(7, "{what} failed", "it");
    const Failure copy(original);
    EXPECT_STREQ(copy.Message(), "it failed");
    EXPECT_EQ(copy.Parameters(), original.Parameters());
    EXPECT_EQ(copy.Parameters().size(), 2u);

    Failure moved(std::move(original));
    EXPECT_STREQ(moved.Message(), "it failed");
    EXPECT_EQ(moved.Parameters().size(), 2u);
    // A move leaves the source readable, with no parameters and an empty message rather than a
    // null one.
    EXPECT_TRUE(original.Parameters().empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_STREQ(original.Message(), "");        // NOLINT(bugprone-use-after-move)

    Failure assigned;
    assigned = std::move(moved);
    EXPECT_STREQ(assigned.Message(), "it failed");
    EXPECT_EQ(assigned.Code(), 7);
    EXPECT_TRUE(moved.Parameters().empty());  // NOLINT(bugprone-use-after-move)

    // A failure that never had a text still has none after a move: null is passed on, not turned
    // into an empty string.
    Failure staticMessage;
    Failure fromStatic(std::move(staticMessage));
    EXPECT_EQ(fromStatic.Message(), nullptr);
}

TEST(FailureTest, SetParameter) {
    Failure failure;
    failure.SetParameter<int>("count_int", -3);
    // Setting a name again replaces its value: 9 takes the place of -3 and the map keeps one
    // entry.
    failure.SetParameter<int>("count_int", 9);
    ASSERT_EQ(failure.Parameters().size(), 1u);
    const NamedArgument& parameter = failure.Parameters().at("count_int");
    EXPECT_EQ(parameter.type, Drex::NamedArgumentType::Signed);
    EXPECT_EQ(parameter.value.signedValue, 9);
    EXPECT_TRUE(parameter.text.empty());
}

// A result that was never filled counts as failed, so a forgotten assignment cannot pass for
// success. The void form keeps the same rule.
TEST(MaybeTypeTest, DefaultIsAFailureWithoutText) {
    const MaybeType<Failure, std::string> result;
    EXPECT_TRUE(result.IsFailed());
    EXPECT_EQ(result.GetFailure().Message(), nullptr);

    const MaybeType<Failure, void> nothing;
    EXPECT_TRUE(nothing.IsFailed());
    EXPECT_EQ(nothing.GetFailure().Message(), nullptr);
}

TEST(MaybeTypeTest, HoldsEitherSide) {
    MaybeType<Failure, std::string> value(std::string("ok"));
    EXPECT_FALSE(value.IsFailed());
    EXPECT_EQ(value.GetValue(), "ok");

    MaybeType<Failure, std::string> failed(Failure(std::string("bad")));
    EXPECT_TRUE(failed.IsFailed());
    EXPECT_STREQ(failed.GetFailure().Message(), "bad");

    // The held side decides IsFailed, not the value, so a false value is still a success.
    const MaybeType<Failure, bool> flag(false);
    EXPECT_FALSE(flag.IsFailed());
    EXPECT_FALSE(flag.GetValue());

    // With void there is no value to construct from, so success needs its own factory.
    const auto success = MaybeType<Failure, void>::Success();
    EXPECT_FALSE(success.IsFailed());
    const MaybeType<Failure, void> voidFailure(Failure(std::string("no")));
    EXPECT_TRUE(voidFailure.IsFailed());
    EXPECT_STREQ(voidFailure.GetFailure().Message(), "no");
}

// A value that counts its live instances, to see that each side is destroyed exactly once.
struct Counted {
    static int live;
    int value;
    explicit Counted(int v) : value(v) { ++live; }
    Counted(const Counted& other) : value(other.value) { ++live; }
    // Declaring a move constructor leaves this type without assignment operators, so a holder has
    // to destroy the old value and construct the new one. The moved-from object still counts until
    // its own destructor runs.
    Counted(Counted&& other) noexcept : value(other.value) { ++live; }
    ~Counted() { --live; }
};
int Counted::live = 0;

TEST(MaybeTypeTest, AssignmentReplacesTheHeldSide) {
    {
        MaybeType<Failure, Counted> result(Counted(1));
        EXPECT_EQ(Counted::live, 1);

        result = MaybeType<Failure, Counted>(Failure(std::string("gone")));
        EXPECT_EQ(Counted::live, 0);
        EXPECT_TRUE(result.IsFailed());
        EXPECT_STREQ(result.GetFailure().Message(), "gone");

        result = MaybeType<Failure, Counted>(Counted(2));
        EXPECT_FALSE(result.IsFailed());
        EXPECT_EQ(result.GetValue().value, 2);

        MaybeType<Failure, Counted> copy(result);
        EXPECT_EQ(Counted::live, 2);
        copy = result;
        EXPECT_EQ(Counted::live, 2);
        auto& self = copy;
        // The reference hides a self-move from compiler warnings. An assignment that destroyed its
        // value before reading the source would lose the 2.
        copy = std::move(self);
        EXPECT_EQ(copy.GetValue().value, 2);
    }
    // Above zero, the count would show a missed destructor; below zero, a repeated one.
    EXPECT_EQ(Counted::live, 0);

    // unique_ptr cannot be copied, so this compiles only if the result can be moved without a
    // copy. The taker also starts as a failure and has to change sides.
    MaybeType<Failure, std::unique_ptr<int>> owner(std::make_unique<int>(5));
    MaybeType<Failure, std::unique_ptr<int>> taker;
    taker = std::move(owner);
    ASSERT_FALSE(taker.IsFailed());
    EXPECT_EQ(*taker.GetValue(), 5);
}

TEST(MaybeTypeTest, ReturnedFromFunctions) {
    // Both return statements rely on implicit conversion, from a failure or from a value, to the
    // result type.
    auto make = [](bool ok) -> MaybeType<Failure, std::vector<int>> {
        if (!ok) return Failure(0, "Request {url} failed", "/x");
        return std::vector<int>{1, 2};
    };
    EXPECT_EQ(make(true).GetValue().size(), 2u);
    EXPECT_STREQ(make(false).GetFailure().Message(), "Request /x failed");
}

}  // namespace
