/*
 * Checks that StaticType gives a type one lasting identity record and a fixed signature text.
 * Spellings are declared at global scope for local types, then composed for references, vectors
 * and MaybeType, and finally wrapped in a constant prefix and suffix to form the text that Name
 * returns. Id and Name return separate records that share one numeric id. Expected texts are
 * compared character by character, so every space in them counts.
 */
#include "sdk/binding/type_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sdk/binding/failure.h"

// Local stand-ins spelled like the library's records.
namespace Drex {
struct Resource {};
}  // namespace Drex
namespace TestTypes {
struct Notification {};
struct Queue {};
struct SearchResource {};
struct SearchError {};
enum class Phase { None };
}  // namespace TestTypes

// The spelling includes the keyword struct, because composed texts insert it unchanged in front of
// the name.
KUA_TYPE_SPELLING(Drex::Resource, "struct Drex::Resource");
KUA_TYPE_SPELLING(TestTypes::Notification,
                  "struct Drex::Client::Matchmaking::Lcds::SearchingForMatchNotification");
KUA_TYPE_SPELLING(TestTypes::Queue, "struct Drex::Client::Matchmaking::Api::Queue");
KUA_TYPE_SPELLING(TestTypes::SearchResource,
                  "struct Drex::Client::Matchmaking::Api::MatchmakingSearchResource");
KUA_TYPE_SPELLING(TestTypes::SearchError,
                  "struct Drex::Client::Matchmaking::Api::MatchmakingSearchErrorResource");
KUA_TYPE_SPELLING(TestTypes::Phase, "enum Drex::Client::Matchmaking::Api::Phase");

namespace {

using MaybeBool = Drex::MaybeType<Drex::Failure, bool>;
using MaybeVoid = Drex::MaybeType<Drex::Failure, void>;
using MaybeNotification = Drex::MaybeType<Drex::Failure, TestTypes::Notification>;
using MaybeInts = Drex::MaybeType<Drex::Failure, std::vector<int>>;
using MaybePointer = Drex::MaybeType<Drex::Failure, TestTypes::Phase*>;

// Copies the text into a string so that the comparisons look at characters, not at pointers.
template <class T>
std::string NameOf() {
    return StaticType::Name<T>()->text;
}

TEST(TypeIdTest, IdentityIsOneRecordWithItsIdText) {
    const Drex::TypeId* first = StaticType::Id<TestTypes::Queue>();
    // Equal pointers, not just equal ids: repeated calls return the same record.
    EXPECT_EQ(first, StaticType::Id<TestTypes::Queue>());
    // The text needs ten bytes: the hash sign, eight digits and the closing zero.
    char expected[16];
    std::snprintf(expected, sizeof(expected), "#%08X", first->id);
    EXPECT_STREQ(first->text, expected);
    // In an identity record the text points into the record's own buffer. Name records differ, as
    // the next test shows.
    EXPECT_EQ(first->text, first->textBuffer);

    const Drex::TypeId small(171);
    // 171 is AB in hexadecimal, padded with zeros to eight digits.
    EXPECT_STREQ(small.text, "#000000AB");
    const Drex::TypeId large(0xDEADBEEF);
    EXPECT_STREQ(large.text, "#DEADBEEF");
}

TEST(TypeIdTest, NameSharesTheIdentitysId) {
    EXPECT_EQ(StaticType::Name<bool>()->id, StaticType::Id<bool>()->id);
    EXPECT_EQ(StaticType::Name<bool>(), StaticType::Name<bool>());
    EXPECT_NE(static_cast<const void*>(StaticType::Name<bool>()),
              static_cast<const void*>(StaticType::Id<bool>()));
    const Drex::TypeId* name = StaticType::Name<TestTypes::Queue>();
    // Builds the string with an explicit size so that the whole buffer is compared, not just the
    // part before the first zero. The buffer stays unused because the text of a Name record lives
    // elsewhere.
    EXPECT_EQ(std::string(name->textBuffer, sizeof(name->textBuffer)),
              std::string(sizeof(name->textBuffer), '\0'));
}

TEST(TypeIdTest, IdsAreDistinct) {
    // Includes int, int& and const int, since references and const versions count as types of
    // their own.
    const std::vector<uint32_t> ids = {
        StaticType::Id<void>()->id,
        StaticType::Id<bool>()->id,
        StaticType::Id<int>()->id,
        StaticType::Id<int&>()->id,
        StaticType::Id<const int>()->id,
        StaticType::Id<TestTypes::Queue>()->id,
        StaticType::Id<TestTypes::Queue&>()->id,
        StaticType::Id<std::vector<TestTypes::Queue>>()->id,
        StaticType::Id<MaybeBool>()->id,
        StaticType::Id<MaybeVoid>()->id,
        StaticType::Id<Drex::Failure>()->id,
    };
    // The set drops duplicates, so equal sizes mean that no two ids collide.
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size());
    for (uint32_t id : ids) EXPECT_NE(id, 0u);
}

TEST(TypeIdTest, SignatureTexts) {
    const std::string prefix = "const char *__cdecl StaticType::Name<";
    EXPECT_EQ(NameOf<bool>(), "const char *__cdecl StaticType::Name<bool>(void)");
    // The outer bracket of Name follows directly, with no space, even when the type already ends
    // in a bracket.
    EXPECT_EQ(NameOf<MaybeBool>(),
              "const char *__cdecl StaticType::Name<class Drex::MaybeType<class Drex::Failure,bool>>(void)");
    EXPECT_EQ(NameOf<MaybeVoid>(),
              "const char *__cdecl StaticType::Name<class Drex::MaybeType<class Drex::Failure,void>>(void)");
    EXPECT_EQ(NameOf<Drex::Resource>(), "const char *__cdecl StaticType::Name<struct Drex::Resource>(void)");
    EXPECT_EQ(NameOf<MaybeNotification>(),
              prefix +
                  "class Drex::MaybeType<class Drex::Failure,struct "
                  "Drex::Client::Matchmaking::Lcds::SearchingForMatchNotification>>(void)");
    EXPECT_EQ(NameOf<std::vector<TestTypes::Queue>>(),
              prefix +
                  "class std::vector<struct Drex::Client::Matchmaking::Api::Queue,class "
                  "std::allocator<struct Drex::Client::Matchmaking::Api::Queue> >>(void)");
    // A reference loses the first space of its spelling, the one after the keyword, which gives
    // structDrex.
    EXPECT_EQ(NameOf<TestTypes::SearchResource&>(),
              prefix + "structDrex::Client::Matchmaking::Api::MatchmakingSearchResource&>(void)");
    // Only that first space goes: class joins std::vector, while the spaces further in stay.
    EXPECT_EQ(
        NameOf<std::vector<TestTypes::SearchError>&>(),
        prefix +
            "classstd::vector<struct Drex::Client::Matchmaking::Api::MatchmakingSearchErrorResource,class "
            "std::allocator<struct Drex::Client::Matchmaking::Api::MatchmakingSearchErrorResource> "
            ">&>(void)");
}

TEST(TypeIdTest, ComposedSpellings) {
    // Has no space to lose, so only the ampersand is added.
    EXPECT_EQ(StaticType::Spelling<int&>::value, "int&");
    EXPECT_EQ(StaticType::Spelling<TestTypes::Phase&>::value, "enumDrex::Client::Matchmaking::Api::Phase&");
    EXPECT_EQ(StaticType::Spelling<long long>::value, "__int64");
    EXPECT_EQ(StaticType::Spelling<unsigned long long>::value, "unsigned __int64");
    EXPECT_EQ(StaticType::Spelling<std::string>::value,
              "class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> >");
    // Inside a composed spelling a space separates two closing brackets, so three nested templates
    // end in three spaced brackets.
    EXPECT_EQ(
        StaticType::Spelling<MaybeInts>::value,
        "class Drex::MaybeType<class Drex::Failure,class std::vector<int,class std::allocator<int> > >");
    EXPECT_EQ(StaticType::Spelling<std::vector<std::vector<bool>>>::value,
              "class std::vector<class std::vector<bool,class std::allocator<bool> >,class "
              "std::allocator<class std::vector<bool,class std::allocator<bool> > > >");
    // Pointers have no spelling, and a vector or MaybeType built on one has none either. This is
    // settled at compile time, so a change here stops the build.
    static_assert(!StaticType::Spelled<TestTypes::Phase*>);
    static_assert(!StaticType::Spelled<std::vector<TestTypes::Phase*>>);
    static_assert(!StaticType::Spelled<MaybePointer>);
}

}  // namespace
