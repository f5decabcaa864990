/*
 * Checks the records and enumerations the matchmaking plugin registers for its API, first as type
 * descriptions and then through real conversions. A fixture registers them into a fresh registry
 * for each test, and its helpers look types up by prefixed name or convert between JSON text,
 * values and native records. The expectation tables fix names, order, sizes, kinds, enumerator
 * numbers and tags, so a change to a registered type has to be matched here. The conversion tests
 * then cover defaults, optional members, errors and a full round trip. The last test needs no
 * registry and compares the signature texts that identify the types.
 */
#include "plugins/matchmaking/matchmaking_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/json.h"
#include "sdk/frame/api_registry.h"
#include "tests/matchmaking/registered_types_test_support.h"

namespace {

using namespace Drex::Client::Matchmaking::Api;
using Drex::Client::Matchmaking::RegisterApiTypesInto;
using testing::ElementsAre;
using testing::ElementsAreArray;
using K = Drex::BindingKind;

// Shared by the first registration and the checks. The repeat registration passes another tag on
// purpose, and these must still be the ones found.
const std::vector<std::string> kTags = {"Plugins", "Plugin kua-matchmaking"};

// Each test gets its own registry with the API types already in it, so a test that registers again
// cannot affect its neighbours.
class ApiTypesTest : public testing::Test {
protected:
    // The count is taken before registering because a new registry may already hold types of its
    // own. Everything past that index came from RegisterApiTypesInto.
    ApiTypesTest() {
        builtinTypes_ = registry_.GetTypesInOrder().size();
        RegisterApiTypesInto(registry_, "KuaMatchmaking", kTags);
    }

    // Cuts off the first builtinTypes_ entries. This relies on the registry listing types in
    // registration order, with new ones added at the end.
    std::vector<Drex::TypeInfo*> ApiTypes() const {
        const auto all = registry_.GetTypesInOrder();
        return {all.begin() + static_cast<std::ptrdiff_t>(builtinTypes_), all.end()};
    }

    // Adds the API prefix, so callers write "LoginSession" for KuaMatchmakingLoginSession. Tests
    // that dereference the result assert that it is not null first.
    const Drex::TypeInfo* Type(const char* simpleName) const {
        return registry_.FindTypeByName((std::string("KuaMatchmaking") + simpleName).c_str());
    }

    // The record converted from a JSON text; the conversion's error, if any, goes into error.
    template <class T>
    T FromJson(const char* json, std::string* error = nullptr) const {
        // Unreadable JSON fails the test here even when the caller asked for the error text; that
        // text is for conversion errors alone.
        const Drex::ValueResult read = Drex::Json::Read(json);
        EXPECT_TRUE(read.ok) << json;
        T record;
        Drex::ValueResult status;
        // The "record" argument labels the top-level value. The type description comes from the
        // fixture's registry, which is also passed on so that nested records and enumerations can
        // be resolved.
        Drex::StructFromValue(&status, &record, &read.value, "record",
                              registry_.FindType(StaticType::Id<T>()), &registry_);
        // With an error pointer a failed conversion is an expected outcome: the text is handed
        // back, or an empty string on success. Without one, a failure fails the test, yet the
        // record is still returned.
        if (error != nullptr)
            *error = status.ok ? "" : status.GetError();
        else
            EXPECT_TRUE(status.ok) << status.GetError();
        return record;
    }

    // The reverse of FromJson, but it stops at the value and writes no JSON text, so enumerations
    // can be examined as enum values.
    template <class T>
    Drex::Value ToValue(const T& record) const {
        Drex::ValueResult out;
        Drex::StructToValue(&out, &record, registry_.FindType(StaticType::Id<T>()), &registry_);
        EXPECT_TRUE(out.ok) << out.GetError();
        return out.value;
    }

    Drex::ApiRegistry registry_;
    // Index in the registry's ordered list at which the API types begin; set once in the
    // constructor.
    size_t builtinTypes_ = 0;
};

// One row per registered type, in registration order. The size is that of the native type, which
// for enumerations depends on the underlying type: 4 bytes, or 1 for the ready check response.
struct TypeExpectation {
    const char* simpleName;
    const Drex::TypeId* typeId;
    uint32_t size;
    bool isEnum;
};

// Position matters: row i is compared with the i-th API type, so a type inserted in the middle
// shifts the rows after it. Enumerations and records come before the records that use them, for
// example MatchmakingReadyCheckState before MatchmakingReadyCheckResource.
TEST_F(ApiTypesTest, TypesInRegistrationOrderUnderTheApiNameWithTheApiTags) {
    const TypeExpectation expected[] = {
        {"MatchmakingSearchState", StaticType::Id<MatchmakingSearchState>(), 4, true},
        {"MatchmakingDodgeState", StaticType::Id<MatchmakingDodgeState>(), 4, true},
        {"MatchmakingReadyCheckState", StaticType::Id<MatchmakingReadyCheckState>(), 4, true},
        {"MatchmakingReadyCheckResponse", StaticType::Id<MatchmakingReadyCheckResponse>(), 1, true},
        {"MatchmakingDodgeWarning", StaticType::Id<MatchmakingDodgeWarning>(), 4, true},
        {"MatchmakingReadyCheckResource", StaticType::Id<MatchmakingReadyCheckResource>(),
         sizeof(MatchmakingReadyCheckResource), false},
        {"MatchmakingSearchErrorResource", StaticType::Id<MatchmakingSearchErrorResource>(),
         sizeof(MatchmakingSearchErrorResource), false},
        {"MatchmakingDodgeData", StaticType::Id<MatchmakingDodgeData>(), sizeof(MatchmakingDodgeData), false},
        {"MatchmakingLowPriorityData", StaticType::Id<MatchmakingLowPriorityData>(),
         sizeof(MatchmakingLowPriorityData), false},
        {"MatchmakingSearchResource", StaticType::Id<MatchmakingSearchResource>(),
         sizeof(MatchmakingSearchResource), false},
        {"QueueCustomGameSpectatorPolicy", StaticType::Id<QueueCustomGameSpectatorPolicy>(), 4, true},
        {"LobbyStatus", StaticType::Id<LobbyStatus>(), sizeof(LobbyStatus), false},
        {"PlayerStatus", StaticType::Id<PlayerStatus>(), sizeof(PlayerStatus), false},
        {"Queue", StaticType::Id<Queue>(), sizeof(Queue), false},
        {"GameflowPhase", StaticType::Id<GameflowPhase>(), 4, true},
        {"GameflowGameTypeConfig", StaticType::Id<GameflowGameTypeConfig>(), sizeof(GameflowGameTypeConfig),
         false},
        {"GameflowQueue", StaticType::Id<GameflowQueue>(), sizeof(GameflowQueue), false},
        {"GameflowGameData", StaticType::Id<GameflowGameData>(), sizeof(GameflowGameData), false},
        {"GameflowGameDodge", StaticType::Id<GameflowGameDodge>(), sizeof(GameflowGameDodge), false},
        {"GameflowSession", StaticType::Id<GameflowSession>(), sizeof(GameflowSession), false},
        {"LoginSessionState", StaticType::Id<LoginSessionState>(), 4, true},
        {"LoginSession", StaticType::Id<LoginSession>(), sizeof(LoginSession), false},
    };
    const std::vector<Drex::TypeInfo*> types = ApiTypes();
    // Fatal on a mismatch, because the loop below indexes the table with the registry's count.
    ASSERT_EQ(types.size(), std::size(expected));
    for (size_t i = 0; i < types.size(); ++i) {
        const Drex::TypeInfo* type = types[i];
        EXPECT_EQ(type->name, std::string("KuaMatchmaking") + expected[i].simpleName);
        EXPECT_EQ(type->typeId, expected[i].typeId) << type->name;
        // Looking up by type id must give the very same description object as the ordered list,
        // not an equal copy.
        EXPECT_EQ(registry_.FindType(expected[i].typeId), type) << type->name;
        EXPECT_EQ(type->size, expected[i].size) << type->name;
        EXPECT_EQ(type->isEnum, expected[i].isEnum) << type->name;
        // Compares the tags in order as well as in content.
        EXPECT_THAT(type->tags, ElementsAreArray(kTags)) << type->name;
        EXPECT_EQ(type->description, "") << type->name;
        // Together with the next check this splits the types in two: an enumeration has
        // enumerators and no fields, a record has fields and no enumerators.
        EXPECT_EQ(type->isEnum, type->fields.empty()) << type->name;
        EXPECT_EQ(type->isEnum, !type->enumerators.empty()) << type->name;
    }
}

// The numbers are part of the contract, since enum values carry them and a number is accepted on
// input. MatchmakingDodgeState and MatchmakingReadyCheckResponse start at 48, the code of the
// character '0', so their values are character codes: PartyDodged is 49, or '1'. The other
// enumerations count from 0.
TEST_F(ApiTypesTest, EnumeratorsWithTheirValues) {
    const std::map<std::string, std::map<std::string, int32_t>> expected = {
        {"MatchmakingSearchState",
         {{"Invalid", 0},
          {"AbandonedLowPriorityQueue", 1},
          {"Canceled", 2},
          {"Searching", 3},
          {"Found", 4},
          {"Error", 5},
          {"ServiceError", 6},
          {"ServiceShutdown", 7}}},
        {"MatchmakingDodgeState",
         {{"Invalid", 48}, {"PartyDodged", 49}, {"StrangerDodged", 50}, {"TournamentDodged", 51}}},
        {"MatchmakingReadyCheckState",
         {{"Invalid", 0},
          {"InProgress", 1},
          {"EveryoneReady", 2},
          {"StrangerNotReady", 3},
          {"PartyNotReady", 4},
          {"Error", 5}}},
        {"MatchmakingReadyCheckResponse", {{"None", 48}, {"Accepted", 49}, {"Declined", 50}}},
        {"MatchmakingDodgeWarning", {{"None", 0}, {"Warning", 1}, {"Penalty", 2}}},
        {"QueueCustomGameSpectatorPolicy",
         {{"NotAllowed", 0}, {"LobbyAllowed", 1}, {"FriendsAllowed", 2}, {"AllAllowed", 3}}},
        {"GameflowPhase",
         {{"None", 0},
          {"Lobby", 1},
          {"Matchmaking", 2},
          {"CheckedIntoTournament", 3},
          {"ReadyCheck", 4},
          {"ChampSelect", 5},
          {"GameStart", 6},
          {"FailedToLaunch", 7},
          {"InProgress", 8},
          {"Reconnect", 9},
          {"WaitingForStats", 10},
          {"PreEndOfGame", 11},
          {"EndOfGame", 12},
          {"TerminatedInError", 13}}},
        {"LoginSessionState", {{"IN_PROGRESS", 0}, {"ERROR", 3}, {"SUCCEEDED", 1}, {"LOGGING_OUT", 2}}},
    };
    for (const auto& [simpleName, enumerators] : expected) {
        const Drex::TypeInfo* type = Type(simpleName.c_str());
        ASSERT_NE(type, nullptr) << simpleName;
        // Collected into a sorted map, so the order of registration is not checked here, only
        // names and values.
        std::map<std::string, int32_t> actual;
        for (const auto& [name, info] : type->enumerators) {
            actual[name] = info.value;
            EXPECT_EQ(info.description, "") << name;
            // Each enumerator points back to the description of the enumeration that holds it.
            EXPECT_EQ(info.owner, type) << name;
        }
        // Comparing whole maps catches an extra enumerator as well as a missing or renumbered one.
        EXPECT_EQ(actual, enumerators) << simpleName;
    }
    // The native values agree with the registered ones.
    EXPECT_EQ(static_cast<int32_t>(LoginSessionState::ERROR), 3);
    EXPECT_EQ(static_cast<int32_t>(MatchmakingDodgeState::TournamentDodged), 51);
    EXPECT_EQ(static_cast<int32_t>(MatchmakingReadyCheckResponse::Declined), 50);
}

// Each row gives the field name, its kind, the element kind for vectors, the simple name of the
// enumeration or record involved, and whether the field is optional. For a vector of records the
// type name is that of the element: errors is K::Vector of K::Struct with
// MatchmakingSearchErrorResource. The flag is true for three fields, LobbyStatus.lobbyId and the
// two lobby statuses of PlayerStatus, which are the members tested with has_value elsewhere.
TEST_F(ApiTypesTest, RecordFieldsInOrderWithTheirKindsAndTypeRecords) {
    // Short name for the element kind of fields that are not vectors.
    const K none = K::None;
    const std::vector<MatchmakingTypesTest::RecordExpectation> expected = {
        {"MatchmakingReadyCheckResource",
         {{"state", K::Enum, none, "MatchmakingReadyCheckState", false},
          {"playerResponse", K::Enum, none, "MatchmakingReadyCheckResponse", false},
          {"dodgeWarning", K::Enum, none, "MatchmakingDodgeWarning", false},
          {"timer", K::Float, none, nullptr, false},
          {"declinerIds", K::Vector, K::UInt64, nullptr, false},
          {"suppressUx", K::Bool, none, nullptr, false}}},
        {"MatchmakingSearchErrorResource",
         {{"id", K::Int32, none, nullptr, false},
          {"errorType", K::String, none, nullptr, false},
          {"penalizedSummonerId", K::UInt64, none, nullptr, false},
          {"penaltyTimeRemaining", K::Double, none, nullptr, false},
          {"message", K::String, none, nullptr, false}}},
        {"MatchmakingDodgeData",
         {{"state", K::Enum, none, "MatchmakingDodgeState", false},
          {"dodgerId", K::UInt64, none, nullptr, false}}},
        {"MatchmakingLowPriorityData",
         {{"penalizedSummonerIds", K::Vector, K::UInt64, nullptr, false},
          {"penaltyTime", K::Double, none, nullptr, false},
          {"penaltyTimeRemaining", K::Double, none, nullptr, false},
          {"wardenedLeaverAccessToken", K::String, none, nullptr, false}}},
        {"MatchmakingSearchResource",
         {{"queueId", K::Int32, none, nullptr, false},
          {"isCurrentlyInQueue", K::Bool, none, nullptr, false},
          {"lobbyId", K::String, none, nullptr, false},
          {"searchState", K::Enum, none, "MatchmakingSearchState", false},
          {"timeInQueue", K::Float, none, nullptr, false},
          {"estimatedQueueTime", K::Float, none, nullptr, false},
          {"readyCheck", K::Struct, none, "MatchmakingReadyCheckResource", false},
          {"dodgeData", K::Struct, none, "MatchmakingDodgeData", false},
          {"lowPriorityData", K::Struct, none, "MatchmakingLowPriorityData", false},
          {"errors", K::Vector, K::Struct, "MatchmakingSearchErrorResource", false}}},
        {"LobbyStatus",
         {{"queueId", K::Int32, none, nullptr, false},
          {"isCustom", K::Bool, none, nullptr, false},
          {"isLeader", K::Bool, none, nullptr, false},
          {"isSpectator", K::Bool, none, nullptr, false},
          {"allowedPlayAgain", K::Bool, none, nullptr, false},
          {"memberSummonerIds", K::Vector, K::UInt64, nullptr, false},
          {"lobbyId", K::String, none, nullptr, true},
          {"customSpectatorPolicy", K::Enum, none, "QueueCustomGameSpectatorPolicy", false}}},
        {"PlayerStatus",
         {{"currentLobbyStatus", K::Struct, none, "LobbyStatus", true},
          {"lastQueuedLobbyStatus", K::Struct, none, "LobbyStatus", true}}},
        {"Queue",
         {{"id", K::Int32, none, nullptr, false}, {"isTeamBuilderManaged", K::Bool, none, nullptr, false}}},
        {"GameflowGameTypeConfig", {{"reroll", K::Bool, none, nullptr, false}}},
        {"GameflowQueue", {{"gameTypeConfig", K::Struct, none, "GameflowGameTypeConfig", false}}},
        {"GameflowGameData", {{"queue", K::Struct, none, "GameflowQueue", false}}},
        {"GameflowGameDodge",
         {{"state", K::Enum, none, "MatchmakingDodgeState", false},
          {"dodgeIds", K::Vector, K::UInt64, nullptr, false}}},
        {"GameflowSession",
         {{"phase", K::Enum, none, "GameflowPhase", false},
          {"gameData", K::Struct, none, "GameflowGameData", false},
          {"gameDodge", K::Struct, none, "GameflowGameDodge", false}}},
        {"LoginSession",
         {{"state", K::Enum, none, "LoginSessionState", false},
          {"summonerId", K::UInt64, none, nullptr, false},
          {"accountId", K::UInt64, none, nullptr, false},
          {"connected", K::Bool, none, nullptr, false}}},
    };
    // The prefix is passed separately because the table holds simple names.
    MatchmakingTypesTest::ExpectRecordFields(registry_, "KuaMatchmaking", expected);
}

// startTime and lastCountedSecond are native bookkeeping members. They must stay out of the
// registered fields, or they would appear in the values built from these records.
TEST_F(ApiTypesTest, NativeTimesAreNotRegistered) {
    for (const char* simpleName : {"MatchmakingSearchResource", "MatchmakingReadyCheckResource"}) {
        const Drex::TypeInfo* type = Type(simpleName);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->FindField("startTime"), nullptr) << simpleName;
        EXPECT_EQ(type->FindField("lastCountedSecond"), nullptr) << simpleName;
    }
    // The times are given non-zero values, so their absence below cannot be put down to a default
    // being skipped.
    MatchmakingSearchResource search;
    search.startTime = 123456789;
    search.lastCountedSecond = 12;
    search.readyCheck.startTime = 987654321;
    const Drex::Value value = ToValue(search);
    EXPECT_FALSE(value.HasMember("startTime"));
    EXPECT_FALSE(value.HasMember("lastCountedSecond"));
    // The nested record is checked too, because it is converted through its own type description.
    EXPECT_FALSE(value["readyCheck"].HasMember("startTime"));
    // Ten members, one for each registered field of MatchmakingSearchResource. An extra native
    // member slipping in under another name would also change this count.
    EXPECT_EQ(value.Size(), 10u);
}

// Types already present must be left alone: the second call may not duplicate types, append fields
// or enumerators a second time, or replace the tags.
TEST_F(ApiTypesTest, RegisteringAgainAddsNothing) {
    // Field and enumerator counts per type, in registration order, to be compared index by index
    // after the second call.
    std::vector<std::pair<size_t, size_t>> before;
    for (const Drex::TypeInfo* type : ApiTypes())
        before.emplace_back(type->fields.size(), type->enumerators.size());

    // A different tag is used so that an overwritten or extended tag list would show; with the
    // same tags a replacement would go unnoticed.
    RegisterApiTypesInto(registry_, "KuaMatchmaking", {"Other"});

    const std::vector<Drex::TypeInfo*> types = ApiTypes();
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(types.size(), before.size());
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(types[i]->fields.size(), before[i].first) << types[i]->name;
        EXPECT_EQ(types[i]->enumerators.size(), before[i].second) << types[i]->name;
        EXPECT_THAT(types[i]->tags, ElementsAreArray(kTags)) << types[i]->name;
    }
}

// These defaults are what a client sees before anything is filled in, and what remains when a
// member is missing from the input. A queue id of -1 means that none is set, since 0 could be
// mistaken for an id.
TEST_F(ApiTypesTest, FreshRecordsHoldTheirDefaults) {
    const MatchmakingSearchResource search;
    EXPECT_EQ(search.queueId, -1);
    EXPECT_FALSE(search.isCurrentlyInQueue);
    EXPECT_EQ(search.searchState, MatchmakingSearchState::Invalid);
    EXPECT_EQ(search.readyCheck.state, MatchmakingReadyCheckState::Invalid);
    // The default is the character '0' and not a zero byte. Zero is not among the enumerators, so
    // a record cleared to zero bytes would hold a response without a name.
    EXPECT_EQ(static_cast<char>(search.readyCheck.playerResponse), '0');
    EXPECT_EQ(search.readyCheck.dodgeWarning, MatchmakingDodgeWarning::None);
    // Same rule in a four-byte enumeration: the default is 48, the number of Invalid.
    EXPECT_EQ(static_cast<int32_t>(search.dodgeData.state), '0');
    EXPECT_TRUE(search.errors.empty());
    EXPECT_EQ(search.startTime, 0);
    EXPECT_EQ(search.lastCountedSecond, 0);
    // One byte wide, unlike the other enumerations; this matches the size expected in the
    // registration table.
    EXPECT_EQ(sizeof(MatchmakingReadyCheckResponse), 1u);

    EXPECT_EQ(LobbyStatus{}.queueId, -1);
    // Unset rather than empty: the optional tells a lobby without an id from one whose id is an
    // empty string.
    EXPECT_FALSE(LobbyStatus{}.lobbyId.has_value());
    EXPECT_EQ(LobbyStatus{}.customSpectatorPolicy, QueueCustomGameSpectatorPolicy::NotAllowed);
    EXPECT_FALSE(PlayerStatus{}.currentLobbyStatus.has_value());
    EXPECT_EQ(Queue{}.id, -1);
    // The dodge record inside a gameflow session shares the enumeration and therefore the same
    // character default.
    EXPECT_EQ(static_cast<int32_t>(GameflowSession{}.gameDodge.state), '0');
    EXPECT_EQ(GameflowSession{}.phase, GameflowPhase::None);
    EXPECT_EQ(LoginSession{}.state, LoginSessionState::IN_PROGRESS);
}

// Conversion writes only the members present in the input, at each level of nesting. Here
// readyCheck is given with just a timer, so its playerResponse keeps None, while dodgeData is
// absent and keeps Invalid.
TEST_F(ApiTypesTest, MissingMembersKeepTheDefaults) {
    const auto search =
        FromJson<MatchmakingSearchResource>(R"({"lobbyId": "abc", "readyCheck": {"timer": 3}})");
    EXPECT_EQ(search.queueId, -1);
    EXPECT_EQ(search.lobbyId, "abc");
    EXPECT_TRUE(search.errors.empty());
    EXPECT_EQ(search.readyCheck.timer, 3.0f);
    EXPECT_EQ(search.readyCheck.playerResponse, MatchmakingReadyCheckResponse::None);
    EXPECT_EQ(search.dodgeData.state, MatchmakingDodgeState::Invalid);

    // An object given for an optional record creates it with its defaults and then fills in the
    // named members, so queueId is -1 and the inner lobbyId stays unset. An optional that is not
    // mentioned remains empty.
    const auto status = FromJson<PlayerStatus>(R"({"currentLobbyStatus": {"isLeader": true}})");
    ASSERT_TRUE(status.currentLobbyStatus.has_value());
    EXPECT_TRUE(status.currentLobbyStatus->isLeader);
    EXPECT_EQ(status.currentLobbyStatus->queueId, -1);
    EXPECT_FALSE(status.currentLobbyStatus->lobbyId.has_value());
    EXPECT_FALSE(status.lastQueuedLobbyStatus.has_value());
}

// Input in the shape other parts of the client supply: enumerations by name, nested objects,
// arrays of ids and optional records.
TEST_F(ApiTypesTest, ResourcesConvertFromTheirNeighboursValues) {
    // The id is 2^64 - 1, the largest uint64. Reading it through a signed integer or a double
    // would lose or change the number.
    const auto login = FromJson<LoginSession>(
        R"({"state": "ERROR", "summonerId": 18446744073709551615, "accountId": 7, "connected": true})");
    EXPECT_EQ(login.state, LoginSessionState::ERROR);
    EXPECT_EQ(static_cast<int32_t>(login.state), 3);
    EXPECT_EQ(login.summonerId, UINT64_MAX);
    EXPECT_EQ(login.accountId, 7u);
    EXPECT_TRUE(login.connected);

    // Reaches the reroll flag through three nested records, each of which needs its own registered
    // description for the conversion to get that far.
    const auto session = FromJson<GameflowSession>(
        R"({"phase": "ReadyCheck", "gameData": {"queue": {"gameTypeConfig": {"reroll": true}}},
            "gameDodge": {"state": "StrangerDodged", "dodgeIds": [5, 6]}})");
    EXPECT_EQ(session.phase, GameflowPhase::ReadyCheck);
    EXPECT_TRUE(session.gameData.queue.gameTypeConfig.reroll);
    EXPECT_EQ(session.gameDodge.state, MatchmakingDodgeState::StrangerDodged);
    EXPECT_THAT(session.gameDodge.dodgeIds, ElementsAre(5u, 6u));

    // Sets both kinds of optional at once: the lobby status itself and the lobby id inside it.
    const auto status = FromJson<PlayerStatus>(
        R"({"currentLobbyStatus": {"queueId": 420, "lobbyId": "L1", "memberSummonerIds": [1, 2],
                                   "customSpectatorPolicy": "FriendsAllowed"}})");
    ASSERT_TRUE(status.currentLobbyStatus.has_value());
    EXPECT_EQ(status.currentLobbyStatus->queueId, 420);
    EXPECT_EQ(status.currentLobbyStatus->lobbyId, "L1");
    EXPECT_THAT(status.currentLobbyStatus->memberSummonerIds, ElementsAre(1u, 2u));
    EXPECT_EQ(status.currentLobbyStatus->customSpectatorPolicy,
              QueueCustomGameSpectatorPolicy::FriendsAllowed);

    // A dodge state given by its character code.
    const auto dodge = FromJson<MatchmakingDodgeData>(R"({"state": 49, "dodgerId": 9})");
    EXPECT_EQ(dodge.state, MatchmakingDodgeState::PartyDodged);

    std::string error;
    // A number is accepted only if an enumerator has it, and this enumeration starts at 48, so 0
    // fails. The message names the registered type, and the prefix before MatchmakingDodgeState is
    // what doubles the word.
    FromJson<MatchmakingDodgeData>(R"({"state": 0})", &error);
    EXPECT_EQ(error, "0 is not a valid KuaMatchmakingMatchmakingDodgeState enumeration value for 'state'.");
    // A negative number for an unsigned field is reported as out of range instead of wrapping
    // round to a huge id.
    FromJson<LoginSession>(R"({"summonerId": -1})", &error);
    EXPECT_EQ(error, "Value -1 for 'summonerId' of type uint64 is out of range");
}

// Native record to value and back, with each field set away from its default, so a field dropped
// in either direction shows up as a default in the result.
TEST_F(ApiTypesTest, SearchRoundTripsThroughAValue) {
    MatchmakingSearchResource search;
    search.queueId = 420;
    search.isCurrentlyInQueue = true;
    search.lobbyId = "lobby";
    search.searchState = MatchmakingSearchState::Found;
    search.timeInQueue = 12;
    // Fractions such as 90.5 and 120.25 are exact in binary, which lets the checks below compare
    // with plain equality.
    search.estimatedQueueTime = 90.5f;
    search.readyCheck.state = MatchmakingReadyCheckState::InProgress;
    search.readyCheck.playerResponse = MatchmakingReadyCheckResponse::Accepted;
    search.readyCheck.dodgeWarning = MatchmakingDodgeWarning::Penalty;
    search.readyCheck.declinerIds = {3, 4};
    search.readyCheck.suppressUx = true;
    // These aggregates are filled by position, so reordering the members of the native records
    // changes what the numbers mean: here the state, then the dodger's id.
    search.dodgeData = {MatchmakingDodgeState::TournamentDodged, 77};
    // In order: penalized ids, full penalty time, time remaining and access token.
    search.lowPriorityData = {{8}, 300, 120.25, "token"};
    search.errors = {{1, "QUEUE_DODGER", 8, 60, "dodged"}, {2, "OTHER", 0, 0, ""}};

    const Drex::Value value = ToValue(search);
    // Enumerations go out as enum values with their numbers; the one-character response as its code.
    const Drex::EnumValue* response = value["readyCheck"]["playerResponse"].GetEnum();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->value, 49);
    // The value also carries the type it came from, which identifies the enumeration behind the
    // bare number 49.
    EXPECT_EQ(response->type, StaticType::Id<MatchmakingReadyCheckResponse>());
    EXPECT_EQ(value["dodgeData"]["state"].GetEnum()->value, 51);
    EXPECT_EQ(value["errors"].Size(), 2u);

    // Starts from defaults, so the values checked below must have come from the conversion.
    MatchmakingSearchResource back;
    Drex::ValueResult status;
    // The type is looked up by name here, while ToValue found it by type id; both must lead to the
    // same description.
    Drex::StructFromValue(&status, &back, &value, "search", Type("MatchmakingSearchResource"), &registry_);
    ASSERT_TRUE(status.ok) << status.GetError();
    EXPECT_EQ(back.queueId, 420);
    EXPECT_TRUE(back.isCurrentlyInQueue);
    EXPECT_EQ(back.lobbyId, "lobby");
    EXPECT_EQ(back.searchState, MatchmakingSearchState::Found);
    EXPECT_EQ(back.timeInQueue, 12.0f);
    EXPECT_EQ(back.estimatedQueueTime, 90.5f);
    EXPECT_EQ(back.readyCheck.state, MatchmakingReadyCheckState::InProgress);
    EXPECT_EQ(back.readyCheck.playerResponse, MatchmakingReadyCheckResponse::Accepted);
    EXPECT_EQ(back.readyCheck.dodgeWarning, MatchmakingDodgeWarning::Penalty);
    EXPECT_THAT(back.readyCheck.declinerIds, ElementsAre(3u, 4u));
    EXPECT_TRUE(back.readyCheck.suppressUx);
    EXPECT_EQ(back.dodgeData.state, MatchmakingDodgeState::TournamentDodged);
    EXPECT_EQ(back.dodgeData.dodgerId, 77u);
    EXPECT_THAT(back.lowPriorityData.penalizedSummonerIds, ElementsAre(8u));
    EXPECT_EQ(back.lowPriorityData.penaltyTime, 300.0);
    EXPECT_EQ(back.lowPriorityData.penaltyTimeRemaining, 120.25);
    EXPECT_EQ(back.lowPriorityData.wardenedLeaverAccessToken, "token");
    // Fatal on a mismatch, since the elements are indexed next.
    ASSERT_EQ(back.errors.size(), 2u);
    EXPECT_EQ(back.errors[0].id, 1);
    EXPECT_EQ(back.errors[0].errorType, "QUEUE_DODGER");
    EXPECT_EQ(back.errors[0].penalizedSummonerId, 8u);
    EXPECT_EQ(back.errors[0].penaltyTimeRemaining, 60.0);
    EXPECT_EQ(back.errors[0].message, "dodged");
    EXPECT_EQ(back.errors[1].id, 2);
}

// The texts identify types, so spelling and spacing count. For a type by value there is a space
// between struct or class and the name. For a reference that space is gone, as in "structDrex::"
// and "classstd::vector", but the template arguments inside a vector keep theirs: "<struct
// Drex::".
TEST(ApiTypeNames, SignatureTextsNameTheTypesAsDeclared) {
    // Both pointers refer to TypeId records: name is the one carrying the signature text, id the
    // one used for lookups in the registry.
    struct Case {
        const Drex::TypeId* name;
        const Drex::TypeId* id;
        const char* text;
    };
    const Case cases[] = {
        {StaticType::Name<LoginSession>(), StaticType::Id<LoginSession>(),
         "const char *__cdecl StaticType::Name<struct Drex::Client::Matchmaking::Api::LoginSession>(void)"},
        {StaticType::Name<std::vector<Queue>>(), StaticType::Id<std::vector<Queue>>(),
         "const char *__cdecl StaticType::Name<class std::vector<struct "
         "Drex::Client::Matchmaking::Api::Queue,"
         "class std::allocator<struct Drex::Client::Matchmaking::Api::Queue> >>(void)"},
        {StaticType::Name<GameflowSession>(), StaticType::Id<GameflowSession>(),
         "const char *__cdecl StaticType::Name<struct "
         "Drex::Client::Matchmaking::Api::GameflowSession>(void)"},
        {StaticType::Name<PlayerStatus>(), StaticType::Id<PlayerStatus>(),
         "const char *__cdecl StaticType::Name<struct Drex::Client::Matchmaking::Api::PlayerStatus>(void)"},
        {StaticType::Name<MatchmakingSearchResource&>(), StaticType::Id<MatchmakingSearchResource&>(),
         "const char *__cdecl "
         "StaticType::Name<structDrex::Client::Matchmaking::Api::MatchmakingSearchResource&>(void)"},
        {StaticType::Name<MatchmakingReadyCheckResource&>(), StaticType::Id<MatchmakingReadyCheckResource&>(),
         "const char *__cdecl "
         "StaticType::Name<structDrex::Client::Matchmaking::Api::MatchmakingReadyCheckResource&>(void)"},
        {StaticType::Name<std::vector<MatchmakingSearchErrorResource>&>(),
         StaticType::Id<std::vector<MatchmakingSearchErrorResource>&>(),
         "const char *__cdecl StaticType::Name<classstd::vector<struct "
         "Drex::Client::Matchmaking::Api::MatchmakingSearchErrorResource,class std::allocator<struct "
         "Drex::Client::Matchmaking::Api::MatchmakingSearchErrorResource> >&>(void)"},
        {StaticType::Name<MatchmakingSearchErrorResource&>(),
         StaticType::Id<MatchmakingSearchErrorResource&>(),
         "const char *__cdecl "
         "StaticType::Name<structDrex::Client::Matchmaking::Api::MatchmakingSearchErrorResource&>(void)"},
        {StaticType::Name<MatchmakingSearchResource>(), StaticType::Id<MatchmakingSearchResource>(),
         "const char *__cdecl StaticType::Name<struct "
         "Drex::Client::Matchmaking::Api::MatchmakingSearchResource>(void)"},
    };
    for (const Case& c : cases) {
        // Compares characters, not pointers, so a single space more or less fails the test.
        EXPECT_STREQ(c.name->text, c.text);
        // Only the id numbers are compared, so the two records may be separate objects as long as
        // they agree on the type.
        EXPECT_EQ(c.name->id, c.id->id) << c.text;
    }
    // A type and the reference to it are two types.
    EXPECT_NE(StaticType::Id<MatchmakingSearchResource&>()->id,
              StaticType::Id<MatchmakingSearchResource>()->id);
}

}  // namespace
