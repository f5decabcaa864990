/*
 * Checks what registering the legacy queue records leaves behind: type descriptors in a registry
 * and platform class names in a second table. Each fixture test starts with a fresh registry,
 * whose earlier types are counted before the records go in, so the records under test are whatever
 * follows that count. One table, kRecords, drives the checks of order, size and class name, while
 * the field test holds its own list of members. The later tests put the descriptors to work,
 * converting JSON into a struct and structs into annotated values. The last test compares
 * signature texts and needs no registry.
 */
#include "plugins/matchmaking/matchmaking_lcds_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/failure.h"
#include "sdk/binding/json.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/lcds.h"
#include "tests/matchmaking/registered_types_test_support.h"

namespace {

using namespace Drex::Client::Matchmaking::Lcds;
using Drex::Client::Matchmaking::RegisterLcdsTypesInto;
using testing::ElementsAre;
using K = Drex::BindingKind;
using MatchmakingTypesTest::FieldExpectation;

// Registration has already run once when a test body begins. A test that calls it again is
// therefore testing a repeat.
class LcdsTypesTest : public testing::Test {
protected:
    LcdsTypesTest() {
        // The count has to be taken before registration: taken afterwards it would cover the
        // records too, and LcdsTypes() would come back empty.
        builtinTypes_ = registry_.GetTypesInOrder().size();
        RegisterLcdsTypesInto(registry_, classNames_);
    }

    // Cuts the registry's ordered list at builtinTypes_. With 20 earlier types, for example, the
    // 14 records are the entries at 20 to 33. This holds as long as a test registers nothing else
    // in registry_, since any further type would land in the same tail.
    std::vector<Drex::TypeInfo*> LcdsTypes() const {
        const auto all = registry_.GetTypesInOrder();
        return {all.begin() + static_cast<std::ptrdiff_t>(builtinTypes_), all.end()};
    }

    // Takes the name without its MatchmakingLcds prefix, as kRecords spells it. An unregistered
    // name gives nullptr, so callers that dereference the result must name a registered record.
    const Drex::TypeInfo* Type(const char* simpleName) const {
        return registry_.FindTypeByName((std::string("MatchmakingLcds") + simpleName).c_str());
    }

    Drex::ApiRegistry registry_;
    Drex::LcdsClassNames classNames_;
    size_t builtinTypes_ = 0;
};

// What registration must yield for one record; the tests add the MatchmakingLcds prefix to
// simpleName themselves.
struct RecordCase {
    const char* simpleName;
    // Compared as a pointer: the descriptor must hold this very identity object, not an equal
    // copy.
    const Drex::TypeId* typeId;
    // Comes from sizeof, so a new member in a record needs no change here, only in the field test.
    uint32_t size;
    // An empty text is still an entry: MatchMakerPayload must be present in both class name
    // tables, with "" as its name.
    const char* className;
};

// The order is part of the check, because row i is compared with the i-th registered record. A new
// record needs its row at the position where it is registered, not simply at the end.
const RecordCase kRecords[] = {
    {"PlayerParticipant", StaticType::Id<PlayerParticipant>(), sizeof(PlayerParticipant),
     "com.drexgames.platform.game.PlayerParticipant"},
    {"GameDTO", StaticType::Id<GameDTO>(), sizeof(GameDTO), "com.drexgames.platform.game.GameDTO"},
    {"MatchMakerParams", StaticType::Id<MatchMakerParams>(), sizeof(MatchMakerParams),
     "com.drexgames.platform.matchmaking.MatchMakerParams"},
    {"MatchMakerPayload", StaticType::Id<MatchMakerPayload>(), sizeof(MatchMakerPayload), ""},
    {"QueueInfo", StaticType::Id<QueueInfo>(), sizeof(QueueInfo),
     "com.drexgames.platform.matchmaking.QueueInfo"},
    {"Summoner", StaticType::Id<Summoner>(), sizeof(Summoner), "com.drexgames.platform.summoner.Summoner"},
    {"FailedJoinPlayer", StaticType::Id<FailedJoinPlayer>(), sizeof(FailedJoinPlayer),
     "com.drexgames.platform.game.FailedJoinPlayer"},
    {"QueueDodger", StaticType::Id<QueueDodger>(), sizeof(QueueDodger),
     "com.drexgames.platform.matchmaking.QueueDodger"},
    {"WardenedLeaver", StaticType::Id<WardenedLeaver>(), sizeof(WardenedLeaver),
     "com.drexgames.platform.matchmaking.WardenedLeaver"},
    {"QueueDisabled", StaticType::Id<QueueDisabled>(), sizeof(QueueDisabled),
     "com.drexgames.platform.matchmaking.QueueDisabled"},
    {"QueueRestricted", StaticType::Id<QueueRestricted>(), sizeof(QueueRestricted),
     "com.drexgames.platform.matchmaking.QueueRestricted"},
    {"QueueThrottled", StaticType::Id<QueueThrottled>(), sizeof(QueueThrottled),
     "com.drexgames.platform.matchmaking.QueueThrottled"},
    {"SearchingForMatchNotification", StaticType::Id<SearchingForMatchNotification>(),
     sizeof(SearchingForMatchNotification),
     "com.drexgames.platform.matchmaking.SearchingForMatchNotification"},
    {"GameNotification", StaticType::Id<GameNotification>(), sizeof(GameNotification),
     "com.drexgames.platform.matchmaking.GameNotification"},
};

TEST_F(LcdsTypesTest, RecordsInOrderUnderPlainNamesWithoutTags) {
    const std::vector<Drex::TypeInfo*> types = LcdsTypes();
    // Stops the test on a count mismatch, which also keeps kRecords[i] within bounds in the loop.
    ASSERT_EQ(types.size(), std::size(kRecords));
    for (size_t i = 0; i < types.size(); ++i) {
        const Drex::TypeInfo* type = types[i];
        EXPECT_EQ(type->name, std::string("MatchmakingLcds") + kRecords[i].simpleName);
        EXPECT_EQ(type->typeId, kRecords[i].typeId) << type->name;
        // Lookup by identity must lead to the same descriptor object that the ordered list holds.
        EXPECT_EQ(registry_.FindType(kRecords[i].typeId), type) << type->name;
        EXPECT_EQ(type->size, kRecords[i].size) << type->name;
        EXPECT_FALSE(type->isEnum) << type->name;
        EXPECT_TRUE(type->tags.empty()) << type->name;
        EXPECT_EQ(type->description, "") << type->name;
    }
    // With KuaMatchmaking put in front, the name must find nothing: these records are registered
    // under the bare MatchmakingLcds prefix.
    EXPECT_EQ(registry_.FindTypeByName("KuaMatchmakingMatchmakingLcdsSearchingForMatchNotification"),
              nullptr);
}

TEST_F(LcdsTypesTest, ClassNameTablesByRegisteredNameAndByTypeId) {
    // The loop below would miss surplus entries, as it only looks up the expected ones; the two
    // sizes catch them.
    EXPECT_EQ(classNames_.ByName().size(), std::size(kRecords));
    EXPECT_EQ(classNames_.ByTypeId().size(), std::size(kRecords));
    for (const RecordCase& record : kRecords) {
        const std::string name = std::string("MatchmakingLcds") + record.simpleName;
        const auto byName = classNames_.ByName().find(name);
        // Has to be an ASSERT, since the iterator is dereferenced on the next line.
        ASSERT_NE(byName, classNames_.ByName().end()) << name;
        EXPECT_EQ(byName->second, record.className) << name;
        const std::string* byType = classNames_.FindByType(record.typeId);
        ASSERT_NE(byType, nullptr) << name;
        EXPECT_EQ(*byType, record.className) << name;
    }
}

// In each expectation the second place is the member's own kind and the third the kind of a list's
// elements, none for anything but a list. The fourth is the record's simple name where a struct is
// involved. The closing flag is true for invitationId and languages, the optional texts.
TEST_F(LcdsTypesTest, FieldsInOrderWithTheirKinds) {
    const K none = K::None;
    const std::vector<FieldExpectation> failure = {{"summoner", K::Struct, none, "Summoner", false},
                                                   {"reasonFailed", K::String, none, nullptr, false}};
    // Appends to a copy, so the shared members stay unchanged for the next record and come first
    // in each. WardenedLeaver thus has 2 + 2 = 4 fields.
    const auto withFailure = [&](std::vector<FieldExpectation> more) {
        std::vector<FieldExpectation> all = failure;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<FieldExpectation> queueFailure = withFailure(
        {{"queueId", K::Int32, none, nullptr, false}, {"message", K::String, none, nullptr, false}});
    // The elements of playerJoinFailures are of kind Object without a record name: they stay
    // generic values, so one list can hold failures with different members.
    const std::vector<MatchmakingTypesTest::RecordExpectation> expected = {
        {"PlayerParticipant", {{"summonerId", K::UInt64, none, nullptr, false}}},
        {"GameDTO",
         {{"gameState", K::String, none, nullptr, false},
          {"statusOfParticipants", K::String, none, nullptr, false},
          {"terminatedCondition", K::String, none, nullptr, false},
          {"teamOne", K::Vector, K::Struct, "PlayerParticipant", false},
          {"teamTwo", K::Vector, K::Struct, "PlayerParticipant", false}}},
        {"MatchMakerParams",
         {{"queueIds", K::Vector, K::Int32, nullptr, false},
          {"team", K::Vector, K::UInt64, nullptr, false},
          {"invitationId", K::String, none, nullptr, true},
          {"lastTessaroMessage", K::String, none, nullptr, false},
          {"languages", K::String, none, nullptr, true},
          {"botDifficulty", K::String, none, nullptr, false},
          {"teamId", K::UInt64, none, nullptr, false}}},
        {"MatchMakerPayload", {{"QUIT_WARDEN_ACCESS_TOKEN", K::String, none, nullptr, false}}},
        {"QueueInfo",
         {{"queueId", K::Int32, none, nullptr, false}, {"waitTime", K::UInt64, none, nullptr, false}}},
        {"Summoner", {{"sumId", K::UInt64, none, nullptr, false}, {"name", K::String, none, nullptr, false}}},
        {"FailedJoinPlayer", failure},
        {"QueueDodger", withFailure({{"dodgePenaltyRemainingTime", K::UInt64, none, nullptr, false}})},
        {"WardenedLeaver", withFailure({{"accessToken", K::String, none, nullptr, false},
                                        {"leaverPenaltyMillisRemaining", K::UInt64, none, nullptr, false}})},
        {"QueueDisabled", queueFailure},
        {"QueueRestricted", queueFailure},
        {"QueueThrottled", queueFailure},
        {"SearchingForMatchNotification",
         {{"joinedQueues", K::Vector, K::Struct, "QueueInfo", false},
          {"playerJoinFailures", K::Vector, K::Object, nullptr, false}}},
        {"GameNotification",
         {{"type", K::String, none, nullptr, false},
          {"messageCode", K::String, none, nullptr, false},
          {"messageArgument", K::String, none, nullptr, false}}},
    };
    MatchmakingTypesTest::ExpectRecordFields(registry_, "MatchmakingLcds", expected);
    // The list fields carry the identity of the whole list type.
    EXPECT_EQ(Type("MatchMakerParams")->fields[0].typeId, StaticType::Id<std::vector<int32_t>>());
    EXPECT_EQ(Type("SearchingForMatchNotification")->fields[0].typeId,
              StaticType::Id<std::vector<QueueInfo>>());
    EXPECT_EQ(Type("SearchingForMatchNotification")->fields[1].typeId,
              StaticType::Id<std::vector<Drex::Value>>());
}

// A second registration on the same registry must be harmless.
TEST_F(LcdsTypesTest, RegisteringAgainAddsNothingAndKeepsTheTables) {
    RegisterLcdsTypesInto(registry_, classNames_);
    const std::vector<Drex::TypeInfo*> types = LcdsTypes();
    ASSERT_EQ(types.size(), std::size(kRecords));
    // Field counts reveal members appended a second time, which the number of types would not: 4
    // would become 8 here, and 5 would become 10 for GameDTO.
    EXPECT_EQ(Type("WardenedLeaver")->fields.size(), 4u);
    EXPECT_EQ(Type("GameDTO")->fields.size(), 5u);
    EXPECT_EQ(classNames_.ByName().size(), std::size(kRecords));
    EXPECT_EQ(classNames_.ByTypeId().size(), std::size(kRecords));
    EXPECT_EQ(*classNames_.FindByType(StaticType::Id<GameDTO>()), "com.drexgames.platform.game.GameDTO");
}

// The joined queue becomes a typed QueueInfo, but the failure is not turned into a QueueDodger
// despite its __class. Its members, nested ones included, are still read by name afterwards.
TEST_F(LcdsTypesTest, AttachResultKeepsItsFailuresAsValues) {
    const Drex::ValueResult read = Drex::Json::Read(R"({
        "joinedQueues": [{"queueId": 420, "waitTime": 90000}],
        "playerJoinFailures": [{"__class": "com.drexgames.platform.matchmaking.QueueDodger",
                                "summoner": {"sumId": 5, "name": "x"}, "reasonFailed": "QUEUE_DODGER",
                                "dodgePenaltyRemainingTime": 300000}]})");
    ASSERT_TRUE(read.ok);
    SearchingForMatchNotification notification;
    Drex::ValueResult status;
    Drex::StructFromValue(&status, &notification, &read.value, "notification",
                          Type("SearchingForMatchNotification"), &registry_);
    ASSERT_TRUE(status.ok) << status.GetError();
    ASSERT_EQ(notification.joinedQueues.size(), 1u);
    EXPECT_EQ(notification.joinedQueues[0].queueId, 420);
    EXPECT_EQ(notification.joinedQueues[0].waitTime, 90000u);
    ASSERT_EQ(notification.playerJoinFailures.size(), 1u);
    const Drex::Value& failure = notification.playerJoinFailures[0];
    EXPECT_EQ(*failure["reasonFailed"].GetString(), "QUEUE_DODGER");
    EXPECT_EQ(failure["summoner"]["sumId"].GetUnsigned(), 5u);
    // The conversion does not scale times: 300000 arrives as sent. Seconds are made later, in
    // CreateSearchErrors, whose factor of 0.001 would give 300.
    EXPECT_EQ(failure["dodgePenaltyRemainingTime"].GetUnsigned(), 300000u);
}

// The outgoing direction takes two steps: StructToValue builds the plain value, then Annotate adds
// __class to it in place, using the type reference to find the name.
TEST_F(LcdsTypesTest, CallArgumentsCarryTheirClassNames) {
    MatchMakerParams params;
    params.queueIds = {420};
    params.team = {1, 2};
    params.botDifficulty = "NONE";
    Drex::ValueResult out;
    Drex::StructToValue(&out, &params, Type("MatchMakerParams"), &registry_);
    ASSERT_TRUE(out.ok) << out.GetError();
    classNames_.Annotate(out.value, Drex::GetTypeRef(StaticType::Id<MatchMakerParams>(), &registry_));
    EXPECT_EQ(*out.value["__class"].GetString(), "com.drexgames.platform.matchmaking.MatchMakerParams");
    // Without a value the optional texts go out as empty members.
    EXPECT_TRUE(out.value.HasMember("invitationId"));
    // Checked together with HasMember, so that an empty member is told apart from one left out.
    EXPECT_TRUE(out.value["invitationId"].IsEmpty());

    // Only GameDTO's type is passed to Annotate, yet the participant inside teamOne must get its
    // own class name, so the annotation has to descend through lists into nested records.
    GameDTO game;
    game.teamOne = {{7}};
    Drex::ValueResult gameOut;
    Drex::StructToValue(&gameOut, &game, Type("GameDTO"), &registry_);
    classNames_.Annotate(gameOut.value, Drex::GetTypeRef(StaticType::Id<GameDTO>(), &registry_));
    EXPECT_EQ(*gameOut.value["teamOne"][0]["__class"].GetString(),
              "com.drexgames.platform.game.PlayerParticipant");
}

// The texts have the form of MSVC function signatures, including the struct and class keywords and
// the full namespaces. Moving a record to another namespace, or declaring it as a class, changes
// its text and fails this test.
TEST(LcdsTypeNames, SignatureTextsNameTheTypesAsDeclared) {
    using Result = Drex::MaybeType<Drex::Failure, SearchingForMatchNotification>;
    EXPECT_STREQ(StaticType::Name<SearchingForMatchNotification>()->text,
                 "const char *__cdecl StaticType::Name<struct "
                 "Drex::Client::Matchmaking::Lcds::SearchingForMatchNotification>(void)");
    EXPECT_STREQ(StaticType::Name<Result>()->text,
                 "const char *__cdecl StaticType::Name<class Drex::MaybeType<class Drex::Failure,struct "
                 "Drex::Client::Matchmaking::Lcds::SearchingForMatchNotification>>(void)");
    // The identity reached through the name entry must be the one Id gives directly.
    EXPECT_EQ(StaticType::Name<Result>()->id, StaticType::Id<Result>()->id);
}

}  // namespace
