// The legacy queue service's pure readings: an attach answer or search notification made into the search
// record (errors, leaver penalty, access token), and the party dodgers of a terminated game record. The
// records come from JSON through the registered legacy types, as the frame converts message bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "plugins/matchmaking/matchmaking_lcds_types.h"
#include "plugins/matchmaking/matchmaking_services.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/json.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/lcds.h"

namespace {

using Drex::Client::Matchmaking::LcdsMatchmakingService;
using Drex::Client::Matchmaking::RegisterLcdsTypesInto;
namespace Api = Drex::Client::Matchmaking::Api;
namespace Lcds = Drex::Client::Matchmaking::Lcds;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

class LcdsReadingTest : public testing::Test {
protected:
    LcdsReadingTest() { RegisterLcdsTypesInto(registry_, classNames_); }

    // The record of a JSON body as the frame converts a message; false with the error when it does not.
    template <class T>
    testing::AssertionResult Convert(const char* json, const char* simpleName, T* out) {
        const Drex::ValueResult read = Drex::Json::Read(json);
        if (!read.ok) return testing::AssertionFailure() << "not JSON: " << read.GetError();
        Drex::ValueResult status;
        Drex::StructFromValue(&status, out, &read.value, "<value>",
                              registry_.FindTypeByName((std::string("MatchmakingLcds") + simpleName).c_str()),
                              &registry_);
        if (!status.ok) return testing::AssertionFailure() << status.GetError();
        return testing::AssertionSuccess();
    }

    Api::MatchmakingSearchResource Search(const char* json) {
        Lcds::SearchingForMatchNotification notification;
        EXPECT_TRUE(Convert(json, "SearchingForMatchNotification", &notification));
        return LcdsMatchmakingService::CreateSearchErrors(notification, [this] { return nextErrorId_++; });
    }

    Drex::ApiRegistry registry_;
    Drex::LcdsClassNames classNames_;
    int32_t nextErrorId_ = 5;
};

TEST_F(LcdsReadingTest, AJoinedQueueMakesASearchInItsQueueAndIgnoresFailures) {
    struct Case {
        const char* json;
        int32_t queueId;
        float estimated;
    };
    const Case cases[] = {
        {R"({"joinedQueues":[{"queueId":420,"waitTime":500}]})", 420, 0.5f},
        // Only the first queue counts. The float product, just above 1.5: the double one would round to 1.5.
        {R"({"joinedQueues":[{"queueId":430,"waitTime":1500},{"queueId":440,"waitTime":9}]})", 430,
         1500.0f * 0.001f},
        // Failures beside a joined queue are not looked at.
        {R"({"joinedQueues":[{"queueId":32,"waitTime":0}],
             "playerJoinFailures":[{"reasonFailed":"QUEUE_DODGER","dodgePenaltyRemainingTime":5000}]})",
         32, 0.0f},
        {R"({"joinedQueues":[{"queueId":1,"waitTime":123456789}]})", 1, 123456789.0f * 0.001f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Api::MatchmakingSearchResource search = Search(c.json);
        EXPECT_EQ(search.queueId, c.queueId);
        EXPECT_TRUE(search.isCurrentlyInQueue);
        EXPECT_EQ(search.estimatedQueueTime, c.estimated);
        EXPECT_EQ(search.searchState, Api::MatchmakingSearchState::Invalid);
        EXPECT_THAT(search.errors, IsEmpty());
        EXPECT_THAT(search.lowPriorityData.penalizedSummonerIds, IsEmpty());
    }
    EXPECT_EQ(nextErrorId_, 5);
    ASSERT_NE(1500.0f * 0.001f, 1.5f);
}

TEST_F(LcdsReadingTest, AnEmptyNotificationGivesTheDefaultRecord) {
    const Api::MatchmakingSearchResource search = Search("{}");
    EXPECT_EQ(search.queueId, -1);
    EXPECT_FALSE(search.isCurrentlyInQueue);
    EXPECT_EQ(search.estimatedQueueTime, 0.0f);
    EXPECT_THAT(search.errors, IsEmpty());
    EXPECT_EQ(search.lowPriorityData.penaltyTime, 0.0);
    EXPECT_EQ(search.lowPriorityData.wardenedLeaverAccessToken, "");
}

TEST_F(LcdsReadingTest, LeaverPenaltiesGoToTheLowPriorityPartWithTheLongestPenalty) {
    const Api::MatchmakingSearchResource search = Search(R"({"playerJoinFailures":[
        {"__class":"com.drexgames.platform.matchmaking.WardenedLeaver","summoner":{"sumId":11},
         "reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":900,"accessToken":"tok-1"},
        {"summoner":{"sumId":12},"reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":200}]})");
    EXPECT_THAT(search.lowPriorityData.penalizedSummonerIds, ElementsAre(11u, 12u));
    EXPECT_EQ(search.lowPriorityData.penaltyTime, 900 * 0.001);
    EXPECT_EQ(search.lowPriorityData.penaltyTimeRemaining, 0.0);  // the adoption copies it
    // The later failure has no token: the earlier one stays.
    EXPECT_EQ(search.lowPriorityData.wardenedLeaverAccessToken, "tok-1");
    EXPECT_THAT(search.errors, IsEmpty());
    EXPECT_EQ(search.queueId, -1);
    EXPECT_FALSE(search.isCurrentlyInQueue);
    EXPECT_EQ(nextErrorId_, 5);
}

// Milliseconds become seconds by one double product, rounded once: x87 arithmetic, which rounds to the
// extended format first, gives 19.838999999999999 and 21.121000000000002 for these two.
TEST_F(LcdsReadingTest, PenaltySecondsAreOneRoundedDoubleProduct) {
    const Api::MatchmakingSearchResource search = Search(R"({"playerJoinFailures":[
        {"summoner":{"sumId":31},"reasonFailed":"QUEUE_DODGER","dodgePenaltyRemainingTime":19839},
        {"summoner":{"sumId":32},"reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":21121}]})");
    ASSERT_EQ(search.errors.size(), 1u);
    EXPECT_EQ(search.errors[0].penaltyTimeRemaining, 19.839000000000002);
    EXPECT_EQ(search.lowPriorityData.penaltyTime, 21.120999999999999);
}

TEST_F(LcdsReadingTest, OtherFailuresBecomeErrorsNumberedFromThePluginCounter) {
    const Api::MatchmakingSearchResource search = Search(R"({"playerJoinFailures":[
        {"summoner":{"sumId":21},"reasonFailed":"QUEUE_DODGER","dodgePenaltyRemainingTime":500,"message":"m1"},
        {"summoner":{"sumId":22},"reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":100,
         "accessToken":"tok-a"},
        {"summoner":{"sumId":23},"message":"no reason","accessToken":"tok-b"},
        {"summoner":{"sumId":24},"reasonFailed":"leaver_wardened"},
        {"summoner":{"sumId":25},"reasonFailed":"LEAVER_WARDENED ","accessToken":""}]})");
    struct Expected {
        int32_t id;
        const char* type;
        uint64_t summoner;
        double remaining;
        const char* message;
    };
    const Expected expected[] = {
        {5, "QUEUE_DODGER", 21, 500 * 0.001, "m1"},
        // Without a reason the error type is empty.
        {6, "", 23, 0.0, "no reason"},
        // Only the exact text is a leaver penalty.
        {7, "leaver_wardened", 24, 0.0, ""},
        {8, "LEAVER_WARDENED ", 25, 0.0, ""},
    };
    ASSERT_EQ(search.errors.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(search.errors[i].id, expected[i].id);
        EXPECT_EQ(search.errors[i].errorType, expected[i].type);
        EXPECT_EQ(search.errors[i].penalizedSummonerId, expected[i].summoner);
        EXPECT_EQ(search.errors[i].penaltyTimeRemaining, expected[i].remaining);
        EXPECT_EQ(search.errors[i].message, expected[i].message);
    }
    EXPECT_EQ(nextErrorId_, 9);
    EXPECT_THAT(search.lowPriorityData.penalizedSummonerIds, ElementsAre(22u));
    EXPECT_EQ(search.lowPriorityData.penaltyTime, 100 * 0.001);
    // The last non-empty token wins, whatever failure carries it.
    EXPECT_EQ(search.lowPriorityData.wardenedLeaverAccessToken, "tok-b");
}

TEST_F(LcdsReadingTest, FailureMembersOfUnexpectedKindsReadAsEmptyOrZero) {
    struct Case {
        const char* failure;
        const char* type;
        uint64_t summoner;
        double remaining;
        const char* message;
    };
    const Case cases[] = {
        // Numbers as texts: a reason or message that is not a string is empty; a numeric text is a number
        // for the penalty times but not for the summoner id.
        {R"({"reasonFailed":7,"summoner":{"sumId":"31"},"dodgePenaltyRemainingTime":"1500","message":[1]})",
         "", 0, 1.5, ""},
        // A float id is truncated; a bool penalty counts as 1 ms.
        {R"({"reasonFailed":"R","summoner":{"sumId":41.9},"dodgePenaltyRemainingTime":true})", "R", 41, 0.001,
         ""},
        // A negative id keeps its bits; a structure where a number is expected reads 0.
        {R"({"reasonFailed":"R","summoner":{"sumId":-1},"dodgePenaltyRemainingTime":{"x":1}})", "R",
         UINT64_MAX, 0.0, ""},
        // A summoner that is not a structure, a float id out of range.
        {R"({"reasonFailed":"R","summoner":5})", "R", 0, 0.0, ""},
        {R"({"reasonFailed":"R","summoner":{"sumId":1e300}})", "R", 0, 0.0, ""},
        // A failure that is not a structure reads as one without members.
        {R"("QUEUE_DODGER")", "", 0, 0.0, ""},
        {R"([{"reasonFailed":"R"}])", "", 0, 0.0, ""},
        {"null", "", 0, 0.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        const std::string json = std::string(R"({"playerJoinFailures":[)") + c.failure + "]}";
        const Api::MatchmakingSearchResource search = Search(json.c_str());
        ASSERT_EQ(search.errors.size(), 1u);
        EXPECT_EQ(search.errors[0].errorType, c.type);
        EXPECT_EQ(search.errors[0].penalizedSummonerId, c.summoner);
        EXPECT_EQ(search.errors[0].penaltyTimeRemaining, c.remaining);
        EXPECT_EQ(search.errors[0].message, c.message);
        EXPECT_EQ(search.lowPriorityData.wardenedLeaverAccessToken, "");
    }

    // A token that is not a string changes nothing; a penalty that is no number counts as none.
    const Api::MatchmakingSearchResource leaver = Search(R"({"playerJoinFailures":[
        {"reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":"soon","accessToken":42},
        {"reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":-5000}]})");
    EXPECT_EQ(leaver.lowPriorityData.penaltyTime, 0.0);
    EXPECT_EQ(leaver.lowPriorityData.wardenedLeaverAccessToken, "");
    EXPECT_THAT(leaver.lowPriorityData.penalizedSummonerIds, ElementsAre(0u, 0u));
}

TEST_F(LcdsReadingTest, NotificationsOfUnexpectedShapesConvertOrFailCleanly) {
    struct Case {
        const char* json;
        bool converts;
    };
    const Case cases[] = {
        {R"({"joinedQueues":"420"})", false},
        {R"({"joinedQueues":{"queueId":420}})", false},
        {R"({"joinedQueues":[{"queueId":"x"}]})", false},
        {R"({"joinedQueues":[{"queueId":420,"waitTime":-1}]})", false},
        {R"({"playerJoinFailures":{"reasonFailed":"R"}})", false},
        {R"({"playerJoinFailures":"R"})", false},
        {R"([])", false},
        {R"({"joinedQueues":null,"playerJoinFailures":[]})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Lcds::SearchingForMatchNotification notification;
        EXPECT_EQ(static_cast<bool>(Convert(c.json, "SearchingForMatchNotification", &notification)),
                  c.converts);
    }
}

TEST_F(LcdsReadingTest, DodgersAreThePartyMembersWhoseStatusIsZeroOrTwo) {
    struct Case {
        const char* name;
        std::unordered_set<uint64_t> party;
        const char* game;
        std::vector<uint64_t> dodgers;
    };
    const Case cases[] = {
        // One position over both teams: 2 stands at '1', 3 at '2'.
        {"across teams",
         {2, 3},
         R"({"statusOfParticipants":"1120","teamOne":[{"summonerId":1},{"summonerId":2}],
                                    "teamTwo":[{"summonerId":3},{"summonerId":4}]})",
         {3}},
        {"in list order",
         {4, 1},
         R"({"statusOfParticipants":"0112","teamOne":[{"summonerId":1},{"summonerId":2}],
                                     "teamTwo":[{"summonerId":3},{"summonerId":4}]})",
         {1, 4}},
        // A participant outside the party is never collected.
        {"strangers",
         {9},
         R"({"statusOfParticipants":"00","teamOne":[{"summonerId":1}],
                              "teamTwo":[{"summonerId":2}]})",
         {}},
        {"no party", {}, R"({"statusOfParticipants":"00","teamOne":[{"summonerId":1}]})", {}},
        // Beyond the end of the status text a participant has no character: no dodger.
        {"short status",
         {1, 2, 3},
         R"({"statusOfParticipants":"1","teamOne":[{"summonerId":1},{"summonerId":2}],
                                       "teamTwo":[{"summonerId":3}]})",
         {}},
        {"empty status", {1}, R"({"teamOne":[{"summonerId":1}]})", {}},
        {"status longer than teams",
         {1},
         R"({"statusOfParticipants":"2000","teamOne":[{"summonerId":1}]})",
         {1}},
        {"only team two", {5}, R"({"statusOfParticipants":"0","teamTwo":[{"summonerId":5}]})", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lcds::GameDTO game;
        ASSERT_TRUE(Convert(c.game, "GameDTO", &game));
        EXPECT_THAT(LcdsMatchmakingService::CollectDodgers(c.party, game), ElementsAreArray(c.dodgers));
    }
}

TEST_F(LcdsReadingTest, AGameRecordWithAHugeTeamIsWalkedOnce) {
    std::string json = R"({"statusOfParticipants":")" + std::string(100000, '0') + R"(","teamOne":[)";
    for (int i = 0; i < 100000; ++i)
        json += (i ? ",{\"summonerId\":" : "{\"summonerId\":") + std::to_string(i) + "}";
    json += "]}";
    Lcds::GameDTO game;
    ASSERT_TRUE(Convert(json.c_str(), "GameDTO", &game));
    EXPECT_THAT(LcdsMatchmakingService::CollectDodgers({99999, 3}, game), ElementsAre(3u, 99999u));
}

}  // namespace
