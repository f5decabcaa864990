// The ready check of the matchmaking plugin through the simulated host: the player's accept and decline
// as the queue service answers them, its seconds, a dodge warning that comes before it, and an answer that
// yields while the search is cancelled. Checked by the crossings at the boundary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/matchmaking/journey_host_support.h"
#include "tests/matchmaking/plugin_host_support.h"

namespace {

using KuaHost::EndpointResponse;
using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::Value;
using testing::ElementsAre;
using testing::IsEmpty;

using KuaMatchmakingTest::Form;
using KuaMatchmakingTest::FormName;
using KuaMatchmakingTest::kInQueue32;

constexpr char kReadyCheck[] = "/kua-matchmaking/v1/ready-check";
constexpr char kSearch[] = "/kua-matchmaking/v1/search";

class ReadyCheckHostTest : public KuaMatchmakingTest::JourneyHostTest {
protected:
    // A search of queue 32 in its queue, matched: the machine is in ReadyCheck.
    void EnterReadyCheck() {
        Gameflow(R"({"phase":"Matchmaking"})");
        Put(kInQueue32);
        Gameflow(R"({"phase":"ReadyCheck"})");
        host_->ClearRecord();
    }
    // The search ends and the destroy task's cancel has arrived: Available without a search.
    void EndSearch() {
        Put(R"({"searchState":"Canceled"})");
        host_->RunDue();
    }
};

// Each answer of the legacy service to the player's accept or decline: the ready check takes the player's
// response or goes into Error, is published with the search, and the machine stays in ReadyCheck.
TEST_P(ReadyCheckHostTest, ThePlayersAnswerAsTheQueueServiceTakesIt) {
    Start();
    struct Case {
        const char* url;
        bool refused;
        std::vector<std::string> crossings;
        const char* playerResponse;
        const char* state;
        uint32_t status;
        const char* error;
    };
    const Case cases[] = {
        {"/kua-matchmaking/v1/ready-check/accept",
         false,
         {"log Ready Check - User attempting to Accept",
          R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [true])",
          "log Ready Check - Succesfully accepted", "publish /kua-matchmaking/v1/ready-check Update",
          "publish /kua-matchmaking/v1/search Update"},
         "Accepted",
         "InProgress",
         0,
         nullptr},
        {"/kua-matchmaking/v1/ready-check/decline",
         false,
         {"log Ready Check - User attempting to Decline",
          R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [false])",
          "log Ready Check - Succesfully declined", "publish /kua-matchmaking/v1/ready-check Update",
          "publish /kua-matchmaking/v1/search Update"},
         "Declined",
         "InProgress",
         0,
         nullptr},
        // A failed result carries a structure as its body: nothing of it between the quotes.
        {"/kua-matchmaking/v1/ready-check/accept",
         true,
         {"log Ready Check - User attempting to Accept",
          R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [true])",
          "log(1) Ready Check - Failed on accept ''", "publish /kua-matchmaking/v1/ready-check Update",
          "publish /kua-matchmaking/v1/search Update"},
         "None",
         "Error",
         500,
         "Failed to accept the ready-check"},
        {"/kua-matchmaking/v1/ready-check/decline",
         true,
         {"log Ready Check - User attempting to Decline",
          R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [false])",
          "log(1) Ready Check - Failed on decline ''", "publish /kua-matchmaking/v1/ready-check Update",
          "publish /kua-matchmaking/v1/search Update"},
         "None",
         "Error",
         500,
         "Failed to decline the ready-check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crossings[2]);
        if (c.refused) {
            host_->Invokes().On("gameService", "acceptPoppedGame").Fail(500, "LCDS not connected");
        } else {
            host_->Invokes().On("gameService", "acceptPoppedGame").ReplyLcds("java.lang.Boolean", "true");
        }
        EnterReadyCheck();
        const EndpointResponse answer = host_->Call("POST", c.url);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.error, c.error != nullptr ? std::optional<std::string>(c.error) : std::nullopt);
        EXPECT_THAT(Crossings(), testing::ElementsAreArray(c.crossings));
        const Value readyCheck = LastPublished(kReadyCheck);
        EXPECT_EQ(readyCheck["playerResponse"].Text(), c.playerResponse);
        EXPECT_EQ(readyCheck["state"].Text(), c.state);
        EXPECT_EQ(LastPublished(kSearch)["readyCheck"].ToJson(), readyCheck.ToJson());
        EXPECT_EQ(LastPublished(kSearch)["searchState"].Text(), "Found");
        // Still in ReadyCheck: its tick counts the ready check's first second.
        host_->ClearRecord();
        host_->Advance(1.05);
        EXPECT_THAT(Crossings(), ElementsAre("publish /kua-matchmaking/v1/ready-check Update"));
        EXPECT_EQ(LastPublished(kReadyCheck)["timer"].ToJson(), "1.0");
        EXPECT_EQ(LastPublished(kReadyCheck)["state"].Text(), c.state);
        EndSearch();
    }
}

TEST_P(ReadyCheckHostTest, AcceptingTwiceAsksTheServiceTwice) {
    Start();
    host_->Invokes().On("gameService", "acceptPoppedGame").ReplyLcds("java.lang.Boolean", "true");
    EnterReadyCheck();
    EXPECT_EQ(host_->Call("POST", "/kua-matchmaking/v1/ready-check/accept").status, 0u);
    EXPECT_EQ(host_->Call("POST", "/kua-matchmaking/v1/ready-check/accept").status, 0u);
    const std::vector<std::string> once = {
        "log Ready Check - User attempting to Accept",
        R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [true])",
        "log Ready Check - Succesfully accepted", "publish /kua-matchmaking/v1/ready-check Update",
        "publish /kua-matchmaking/v1/search Update"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_THAT(Crossings(), testing::ElementsAreArray(twice));
    EXPECT_THAT(Published(kReadyCheck, "playerResponse"), ElementsAre(R"("Accepted")", R"("Accepted")"));
}

// 3.4 s in ReadyCheck: the timer is published with 1, 2 and 3, once each, after the 0 of its start; the
// search itself is not published by these ticks.
TEST_P(ReadyCheckHostTest, TheTimerIsPublishedOncePerWholeSecondOfTheReadyCheck) {
    Start();
    Gameflow(R"({"phase":"Matchmaking"})");
    Put(kInQueue32);
    host_->Advance(0.35);
    host_->ClearRecord();
    Gameflow(R"({"phase":"ReadyCheck"})");
    host_->Advance(3.4);
    EXPECT_THAT(Published(kReadyCheck, "timer"), ElementsAre("0.0", "1.0", "2.0", "3.0"));
    EXPECT_EQ(Published(kSearch).size(), 1u);  // the ready check's beginning
    EXPECT_EQ(host_->Call("GET", kReadyCheck).body["timer"].ToJson(), "3.0");
}

// A dodge warning without a search is published alone; one that finds a search is published with it, and
// survives into the ready check that follows; outside a ready check GET answers the search's ready-check part
// as it stands.
TEST_P(ReadyCheckHostTest, ADodgeWarningBeforeTheReadyCheckStaysInIt) {
    Start();
    // Without a search only a fresh record carrying the warning is published; no search is made.
    host_->DeliverLcds("com.drexgames.platform.messaging.persistence.SimpleDialogMessage",
                       Value::FromJson(R"({"type":"ready_check.penalty.applied"})"));
    host_->RunDue();
    EXPECT_THAT(Crossings(), ElementsAre("log Ready Check - Dodge Penalty",
                                         "log No current search, creating ready check resource to notify ux.",
                                         "publish /kua-matchmaking/v1/ready-check Update"));
    EXPECT_EQ(LastPublished(kReadyCheck).ToJson(),
              R"({"declinerIds":[],"dodgeWarning":"Penalty","playerResponse":"None","state":"Invalid",)"
              R"("suppressUx":false,"timer":0.0})");
    EXPECT_EQ(host_->Call("GET", kSearch).status, 404u);

    Gameflow(R"({"phase":"Matchmaking"})");
    Put(kInQueue32);
    EXPECT_EQ(host_->Call("GET", kReadyCheck).body.ToJson(),
              R"({"declinerIds":[],"dodgeWarning":"None","playerResponse":"None","state":"Invalid",)"
              R"("suppressUx":false,"timer":0.0})");
    host_->ClearRecord();
    host_->DeliverLcds("com.drexgames.platform.messaging.persistence.SimpleDialogMessage",
                       Value::FromJson(R"({"type":"ready_check.penalty.warning"})"));
    host_->RunDue();
    EXPECT_THAT(Crossings(), ElementsAre("log Ready Check - Dodge Warning",
                                         "publish /kua-matchmaking/v1/ready-check Update",
                                         "publish /kua-matchmaking/v1/search Update"));
    EXPECT_EQ(LastPublished(kReadyCheck)["dodgeWarning"].Text(), "Warning");
    EXPECT_EQ(LastPublished(kSearch)["readyCheck"]["dodgeWarning"].Text(), "Warning");
    EXPECT_EQ(host_->Call("GET", kReadyCheck).body["state"].Text(), "Invalid");

    host_->ClearRecord();
    Gameflow(R"({"phase":"ReadyCheck"})");
    const Value begun = LastPublished(kReadyCheck);
    EXPECT_EQ(begun["state"].Text(), "InProgress");
    EXPECT_EQ(begun["dodgeWarning"].Text(), "Warning");
    // Its end resets the part: GET answers the fresh record again.
    Gameflow(R"({"phase":"ChampSelect"})");
    EXPECT_EQ(host_->Call("GET", kReadyCheck).body["dodgeWarning"].Text(), "None");
    EXPECT_EQ(host_->Call("GET", kReadyCheck).body["state"].Text(), "Invalid");
}

// The accept looks up the service of the search's queue; the queue list has not arrived yet, so it is
// fetched, and its answer is read in pieces. While the plugin yields, the gameflow cancels the queue and the
// search is destroyed. The accept still goes to the service, its success is passed on, and nothing of the
// gone search is touched or published afterwards.
TEST_P(ReadyCheckHostTest, AnAcceptThatYieldsWhileTheSearchIsCancelled) {
    host_->Routes()
        .OnGet(KuaMatchmakingTest::kQueuesPath)
        .Fail(503, "queues not ready")
        .Then(KuaHost::Answer::WithStream({R"([{"id":420,"isTeamBuilderManaged":true},)", R"({"id":32}])"}));
    Start();
    host_->Invokes().On("gameService", "acceptPoppedGame").ReplyLcds("java.lang.Boolean", "true");
    EnterReadyCheck();
    host_->OnNextYield([](Host& host) {
        host.DeliverResource(KuaMatchmakingTest::kGameflowPath, KuaHost::ResourceEventType::Update,
                             Value::FromJson(R"({"phase":"CheckedIntoTournament"})"));
    });
    const EndpointResponse answer = host_->Call("POST", "/kua-matchmaking/v1/ready-check/accept");
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.error, std::nullopt);
    EXPECT_FALSE(host_->Entries(EntryKind::Yield).empty());
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            "log Ready Check - User attempting to Accept", "request GET /kua-game-queues/v1/queues",
            "log MATCHMAKING_EVENT.CANCEL_QUEUE", "log Matchmaking: exiting state 'ReadyCheck'",
            "log Matchmaking: exiting state 'Matched'",
            R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
            "log Matchmaking: entering state 'Available'", "request GET /kua-game-queues/v1/queues",
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
            R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [true])"));
    EXPECT_EQ(host_->Call("GET", kReadyCheck).status, 404u);
}

// A search adopted while the ready check runs (a PUT, even one bringing a ready check of its own whose timer
// no count of seconds reaches; the legacy service's notification; the team builder's resource) takes the
// running ready check over: its state, the player's answer and its seconds, counted on from when it began.
TEST_P(ReadyCheckHostTest, ASearchReplacedInTheReadyCheckKeepsTheRunningReadyCheck) {
    struct Case {
        const char* name;
        std::function<void()> replace;
    };
    const Case cases[] = {
        {"a PUT with a ready check of its own",
         [this] {
             Put(R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching",)"
                 R"("readyCheck":{"state":"Invalid","timer":1e30,"playerResponse":"Declined"}})");
         }},
        {"a legacy notification",
         [this] { SearchNotification(R"({"joinedQueues":[{"queueId":32,"waitTime":500}]})"); }},
        {"a team-builder update", [this] { TeamBuilderUpdate(kInQueue32); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        host_->Invokes().On("gameService", "acceptPoppedGame").ReplyLcds("java.lang.Boolean", "true");
        Start();
        EnterReadyCheck();
        ASSERT_EQ(host_->Call("POST", "/kua-matchmaking/v1/ready-check/accept").status, 0u);
        host_->Advance(2.05);
        host_->ClearRecord();
        c.replace();
        const Value created = LastPublished(kSearch);
        EXPECT_EQ(created["readyCheck"]["state"].Text(), "InProgress");
        EXPECT_EQ(created["readyCheck"]["timer"].ToJson(), "2.0");
        EXPECT_EQ(created["readyCheck"]["playerResponse"].Text(), "Accepted");
        host_->Advance(1.1);
        EXPECT_THAT(Published(kReadyCheck, "timer"), ElementsAre("3.0"));
        const Value readyCheck = host_->Call("GET", kReadyCheck).body;
        EXPECT_EQ(readyCheck["timer"].ToJson(), "3.0");
        EXPECT_EQ(readyCheck["state"].Text(), "InProgress");
        EXPECT_EQ(readyCheck["playerResponse"].Text(), "Accepted");
    }
}

// Without a search the answers are refused before any service is asked, and nothing is published.
TEST_P(ReadyCheckHostTest, WithoutASearchTheAnswersAreRefused) {
    Start();
    for (const char* url :
         {"/kua-matchmaking/v1/ready-check/accept", "/kua-matchmaking/v1/ready-check/decline"}) {
        SCOPED_TRACE(url);
        host_->ClearRecord();
        const EndpointResponse answer = host_->Call("POST", url);
        EXPECT_EQ(answer.status, 404u);
        EXPECT_EQ(answer.error, std::optional<std::string>("Not attached to a matchmaking queue."));
        const std::vector<std::string> crossings = Crossings();
        ASSERT_EQ(crossings.size(), 1u);
        EXPECT_THAT(crossings[0], testing::StartsWith("log Ready Check - User attempting to "));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ReadyCheckHostTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
