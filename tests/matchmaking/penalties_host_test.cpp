// Penalties of a search through the simulated host, counted once per whole second while the machine is in
// Available or Penalized: search errors that run out, the low-priority delay, the penalty of named
// leavers with its expiry (and the search made again for the leader), and the low-priority queue given
// up while its abandon is still being answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/matchmaking/journey_host_support.h"

namespace {

using KuaHost::EndpointRequest;
using KuaHost::Host;
using KuaHost::Value;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

using KuaMatchmakingTest::Form;
using KuaMatchmakingTest::FormName;

constexpr char kNotificationClass[] = "com.drexgames.platform.matchmaking.SearchingForMatchNotification";
constexpr char kSearch[] = "/kua-matchmaking/v1/search";
constexpr char kErrors[] = "/kua-matchmaking/v1/search/errors";

class PenaltiesHostTest : public KuaMatchmakingTest::JourneyHostTest {};

// Three errors: 2.5 s, none and 1 s. Each counted second takes one from each running penalty; a penalty
// that runs out is published once at 0, deleted, and then the error list and the search follow.
TEST_P(PenaltiesHostTest, SearchErrorsCountDownAndGoWhenTheirPenaltyRunsOut) {
    Start();
    Put(R"({"queueId":32,"errors":[)"
        R"({"errorType":"QUEUE_DODGER","penalizedSummonerId":7,"penaltyTimeRemaining":2.5},)"
        R"({"errorType":"OTHER","penalizedSummonerId":7,"penaltyTimeRemaining":0},)"
        R"({"errorType":"LEAVER","penalizedSummonerId":1001,"penaltyTimeRemaining":1}]})");
    constexpr char kFirst[] =
        R"({"errorType":"QUEUE_DODGER","id":0,"message":"","penalizedSummonerId":7,"penaltyTimeRemaining":)";
    constexpr char kSecond[] =
        R"({"errorType":"OTHER","id":1,"message":"","penalizedSummonerId":7,"penaltyTimeRemaining":0.0})";
    constexpr char kThird[] =
        R"({"errorType":"LEAVER","id":2,"message":"","penalizedSummonerId":1001,"penaltyTimeRemaining":)";

    // Nothing within the first second.
    host_->ClearRecord();
    host_->Advance(0.95);
    EXPECT_THAT(Crossings(), IsEmpty());

    host_->Advance(0.1);
    EXPECT_THAT(
        Crossings(true),
        ElementsAre(std::string("publish /kua-matchmaking/v1/search/errors/2 Update ") + kThird + "0.0}",
                    "publish /kua-matchmaking/v1/search/errors/2 Delete",
                    std::string("publish /kua-matchmaking/v1/search/errors Update [") + kFirst + "1.5}," +
                        kSecond + "]",
                    testing::StartsWith("publish /kua-matchmaking/v1/search Update {")));
    EXPECT_THAT(Published(kSearch, "errors"),
                ElementsAre(std::string("[") + kFirst + "1.5}," + kSecond + "]"));

    host_->ClearRecord();
    host_->Advance(1.0);
    EXPECT_THAT(Crossings(), ElementsAre("publish /kua-matchmaking/v1/search/errors Update",
                                         "publish /kua-matchmaking/v1/search Update"));
    EXPECT_THAT(Published(kErrors), ElementsAre(std::string("[") + kFirst + "0.5}," + kSecond + "]"));

    host_->ClearRecord();
    host_->Advance(1.0);
    EXPECT_THAT(
        Crossings(true),
        ElementsAre(std::string("publish /kua-matchmaking/v1/search/errors/0 Update ") + kFirst + "0.0}",
                    "publish /kua-matchmaking/v1/search/errors/0 Delete",
                    std::string("publish /kua-matchmaking/v1/search/errors Update [") + kSecond + "]",
                    testing::StartsWith("publish /kua-matchmaking/v1/search Update {")));

    // The error without a penalty stays and changes nothing: no more publications; the search has not
    // been counting time in queue.
    host_->ClearRecord();
    host_->Advance(3.0);
    EXPECT_THAT(Crossings(), IsEmpty());
    const Value search = CurrentSearch();
    EXPECT_EQ(search["errors"].ToJson(), std::string("[") + kSecond + "]");
    EXPECT_EQ(search["timeInQueue"].ToJson(), "0.0");
    EXPECT_EQ(search["searchState"].Text(), "Error");
}

// A low-priority delay without named players counts down to 0 and stays there; the search counts its
// time in queue and stays penalized, and no expiry is ever scheduled.
TEST_P(PenaltiesHostTest, ALowPriorityDelayWithoutNamedPlayersStopsAtZero) {
    Start();
    Put(R"({"queueId":5,"lowPriorityData":{"penaltyTime":1.5}})");
    EXPECT_TRUE(Crossed("log Matchmaking: entering state 'Penalized'"));
    host_->ClearRecord();
    host_->Advance(3.05);
    const std::vector<std::string> each = {"publish /kua-matchmaking/v1/search/errors Update",
                                           "publish /kua-matchmaking/v1/search Update"};
    EXPECT_THAT(Crossings(), ElementsAre(each[0], each[1], each[0], each[1], each[0], each[1]));
    EXPECT_THAT(Published(kErrors), ElementsAre("[]", "[]", "[]"));
    EXPECT_THAT(Published(kSearch, "lowPriorityData.penaltyTimeRemaining"), ElementsAre("0.5", "0.0", "0.0"));
    EXPECT_THAT(Published(kSearch, "timeInQueue"), ElementsAre("1.0", "2.0", "3.0"));

    // Still penalized: a cancel leaves the low-priority queue (no token: nothing to tell the platform).
    host_->ClearRecord();
    EXPECT_EQ(host_->Call("DELETE", kSearch).status, 0u);
    EXPECT_THAT(
        Crossings(),
        ElementsAre("log MATCHMAKING_EVENT.CANCEL_QUEUE", "log Matchmaking: exiting state 'Penalized'",
                    "log Destroying current matchmaking search.",
                    "publish /kua-matchmaking/v1/ready-check Delete",
                    "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
                    R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")"));
}

// A penalty of named leavers goes below zero before it expires at the next counted second; its expiry
// comes as a task. Without the leader's request to search again the machine just returns to Available,
// where the search stays (Available is not entered again, so nothing resets it).
TEST_P(PenaltiesHostTest, ANamedPenaltyExpiresOneSecondAfterRunningOut) {
    Start();
    Put(R"({"queueId":5,"lowPriorityData":{"penaltyTime":1.5,"penalizedSummonerIds":[7]}})");
    host_->ClearRecord();
    host_->Advance(2.05);
    EXPECT_THAT(Published(kSearch, "lowPriorityData.penaltyTimeRemaining"), ElementsAre("0.5", "-0.5"));
    EXPECT_THAT(Published(kSearch, "timeInQueue"), ElementsAre("1.0", "2.0"));
    EXPECT_FALSE(Crossed("schedule kua-matchmaking.penalty-expired"));

    host_->ClearRecord();
    host_->Advance(1.0);
    EXPECT_THAT(Crossings(), ElementsAre("schedule kua-matchmaking.penalty-expired",
                                         "publish /kua-matchmaking/v1/search/errors Update",
                                         "publish /kua-matchmaking/v1/search Update",
                                         "run kua-matchmaking.penalty-expired",
                                         "log MATCHMAKING_EVENT.LEAVER_PENALTY_EXPIRED",
                                         "log Matchmaking: exiting state 'Penalized'"));
    EXPECT_EQ(LastPublished(kSearch)["lowPriorityData"].ToJson(),
              R"({"penalizedSummonerIds":[],"penaltyTime":1.5,"penaltyTimeRemaining":0.0,)"
              R"("wardenedLeaverAccessToken":""})");
    EXPECT_EQ(LastPublished(kSearch)["timeInQueue"].ToJson(), "3.0");
    EXPECT_EQ(host_->Call("GET", kSearch).status, 0u);

    // Back in Available the delay goes on counting (it is over) and nothing expires again.
    host_->ClearRecord();
    host_->Advance(1.0);
    EXPECT_THAT(Crossings(), ElementsAre("publish /kua-matchmaking/v1/search/errors Update",
                                         "publish /kua-matchmaking/v1/search Update"));
    EXPECT_EQ(LastPublished(kSearch)["timeInQueue"].ToJson(), "4.0");
}

// The leader asked for the search through the legacy service and was given a leaver penalty. What its
// expiry does depends on whether the search may and can be made again.
class PenaltyExpiryTest : public PenaltiesHostTest {
protected:
    static constexpr char kPenalty[] =
        R"({"playerJoinFailures":[{"reasonFailed":"LEAVER_WARDENED","summoner":{"sumId":7},)"
        R"("leaverPenaltyMillisRemaining":1500}]})";
    static constexpr char kAttachToQueue[] =
        R"(request POST /kua-login/v1/session/invoke "matchmakerService" "attachToQueue" [{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","botDifficulty":"EASY","invitationId":null,"languages":null,"lastTessaroMessage":"","queueIds":[32],"team":[],"teamId":0}])";

    // Posts the search, waits until the penalty has counted out, then lets it expire.
    void PenalizeAndExpire(const std::function<void()>& beforeExpiry = {}) {
        EXPECT_EQ(host_->Call("POST", kSearch).status, 0u);
        EXPECT_TRUE(Crossed("log Matchmaking: entering state 'Penalized'"));
        host_->Advance(2.05);
        if (beforeExpiry) beforeExpiry();
        host_->ClearRecord();
        host_->Advance(1.0);
    }
    // The crossings from the expiry's state change on.
    std::vector<std::string> AfterExpiry() const {
        const std::vector<std::string> all = Crossings();
        auto from = std::find(all.begin(), all.end(), "log Matchmaking: exiting state 'Penalized'");
        EXPECT_NE(from, all.end());
        if (from == all.end()) return {};
        return std::vector<std::string>(from + 1, all.end());
    }
};

TEST_P(PenaltyExpiryTest, ANonLeadersSearchIsNotMadeAgain) {
    host_->Routes()
        .OnGet(KuaMatchmakingTest::kPlayerStatusPath)
        .Reply(R"({"currentLobbyStatus":{"queueId":32,"isLeader":false,"memberSummonerIds":[1001,7]}})");
    host_->Invokes().On("matchmakerService", "attachToQueue").ReplyLcds(kNotificationClass, kPenalty);
    Start();
    PenalizeAndExpire();
    EXPECT_THAT(AfterExpiry(), IsEmpty());
    EXPECT_EQ(host_->Invokes().Find("matchmakerService", "attachToQueue")->Hits(), 1u);
    EXPECT_EQ(host_->Call("GET", kSearch).status, 0u);
}

TEST_P(PenaltyExpiryTest, AFailedAttachOfTheLeadersNewSearchEndsTheSearch) {
    host_->Invokes()
        .On("matchmakerService", "attachToQueue")
        .ReplyLcds(kNotificationClass, kPenalty)
        .Then(KuaHost::Answer::WithError(500, "platform down"));
    Start();
    PenalizeAndExpire();
    // The search is asked for again without a token (there was none) and, the attach failing, ended.
    EXPECT_THAT(
        AfterExpiry(),
        ElementsAre(kAttachToQueue, "log Destroying current matchmaking search.",
                    "publish /kua-matchmaking/v1/ready-check Delete",
                    "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
                    "run kua-matchmaking.destroy-search", "log MATCHMAKING_EVENT.CANCEL_QUEUE"));
    EXPECT_EQ(host_->Call("GET", kSearch).status, 404u);
}

TEST_P(PenaltyExpiryTest, ALeaderWhoLeftTheLobbyHasNoSearchMadeAgain) {
    host_->Invokes().On("matchmakerService", "attachToQueue").ReplyLcds(kNotificationClass, kPenalty);
    Start();
    // No access token, so leaving the lobby does not abandon the low-priority queue.
    PenalizeAndExpire([this] { PlayerStatus("{}"); });
    EXPECT_THAT(
        AfterExpiry(),
        ElementsAre("log Destroying current matchmaking search.",
                    "publish /kua-matchmaking/v1/ready-check Delete",
                    "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
                    "run kua-matchmaking.destroy-search", "log MATCHMAKING_EVENT.CANCEL_QUEUE"));
    EXPECT_EQ(host_->Invokes().Find("matchmakerService", "attachToQueue")->Hits(), 1u);
}

// The low-priority queue is given up while the lookup of its service yields; meanwhile the host ends the
// search with a PUT. The abandon goes on from its copies and still reaches the platform; the search is
// destroyed and the queue left once, by the PUT.
TEST_P(PenaltiesHostTest, ASearchEndedWhileItsAbandonYieldsIsNotTouchedAfterwards) {
    struct Case {
        const char* name;
        std::function<void()> giveUp;
        std::vector<std::string> before;  // the crossings before the queue lookup
        std::vector<std::string> after;   // those of the PUT's cancel besides its destroy and exit
    };
    const Case cases[] = {
        {"cancel while penalized",
         [this] { host_->Call("DELETE", kSearch); },
         {"log MATCHMAKING_EVENT.CANCEL_QUEUE", "log Matchmaking: exiting state 'Penalized'"},
         {"log MATCHMAKING_EVENT.CANCEL_PARTIES_QUEUE"}},
        {"leaving the lobby",
         [this] { PlayerStatus("{}"); },
         {},
         {"log MATCHMAKING_EVENT.CANCEL_PARTIES_QUEUE", "log Matchmaking: exiting state 'Penalized'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        // The queue list is not there at start, so the service of the search's queue is looked up
        // through a fetch, whose answer comes in pieces.
        host_->Routes()
            .OnGet(KuaMatchmakingTest::kQueuesPath)
            .Fail(503, "not yet")
            .Then(KuaHost::Answer::WithStream(
                {R"([{"id":420,"isTeamBuilderManaged":true},)", R"({"id":32}])"}));
        host_->Invokes()
            .On("clientFacadeService", "abandonQuitwardenLowPriorityQueue")
            .ReplyLcds("java.lang.Boolean", "true");
        Start();
        Put(R"({"queueId":5,"lowPriorityData":{"penaltyTime":30,"penalizedSummonerIds":[7],)"
            R"("wardenedLeaverAccessToken":"tok"}})");
        host_->OnNextYield([](Host& host) {
            EndpointRequest put;
            put.method = "PUT";
            put.url = kSearch;
            put.contentType = "application/json";
            put.body = R"({"searchState":"Canceled"})";
            host.Call(put);
        });
        host_->ClearRecord();
        c.giveUp();
        EXPECT_FALSE(host_->Entries(KuaHost::EntryKind::Yield).empty());
        std::vector<std::string> expected = c.before;
        expected.insert(
            expected.end(),
            {"request GET /kua-game-queues/v1/queues", "log Destroying current matchmaking search.",
             "publish /kua-matchmaking/v1/ready-check Delete", "publish /kua-matchmaking/v1/search Delete",
             "schedule kua-matchmaking.destroy-search",
             R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")"});
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        expected.push_back(
            R"(request POST /kua-login/v1/session/invoke "clientFacadeService" "abandonQuitwardenLowPriorityQueue" ["tok"])");
        EXPECT_THAT(Crossings(), ElementsAreArray(expected));
        EXPECT_EQ(host_->Call("GET", kSearch).status, 404u);
        EXPECT_THAT(host_->Failures(), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PenaltiesHostTest, testing::Values(Form::Library, Form::Linked), FormName);
INSTANTIATE_TEST_SUITE_P(Forms, PenaltyExpiryTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
