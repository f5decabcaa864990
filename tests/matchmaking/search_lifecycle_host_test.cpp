// The life of a search of the matchmaking plugin through the simulated host: the time it counts and
// carries, what DELETE and PUT do in each standing, the queues that need no lobby, the lobby's say over the
// search, and the routes' answers to ids the path cannot hold. Checked by the crossings at the boundary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/describe.h"
#include "host/host.h"
#include "tests/matchmaking/journey_host_support.h"
#include "tests/matchmaking/plugin_host_support.h"

namespace {

using KuaHost::EndpointResponse;
using KuaHost::Value;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

using KuaMatchmakingTest::Form;
using KuaMatchmakingTest::FormName;
using KuaMatchmakingTest::kInQueue32;

constexpr char kSearch[] = "/kua-matchmaking/v1/search";

const std::vector<std::string> kAttached = {
    "log Creating new matchmaking search.",
    "publish /kua-matchmaking/v1/search Create",
    "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE",
    "log Matchmaking: exiting state 'Available'",
    R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.ENTERED_QUEUE")",
    "log Matchmaking: entering state 'Searching'"};

const std::vector<std::string> kDestroyed = {
    "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
    "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search"};

class SearchLifecycleHostTest : public KuaMatchmakingTest::JourneyHostTest {
protected:
    // Ends whatever search there is; the destroy task's cancel arrives.
    void EndSearch() {
        Put(R"({"searchState":"Canceled"})");
        host_->RunDue();
        host_->ClearRecord();
    }
};

// 2.5 s of Searching: the tick has published the search twice, once per whole second.
TEST_P(SearchLifecycleHostTest, TheTimeInQueueCountsWholeSeconds) {
    Start();
    Put(kInQueue32);
    host_->ClearRecord();
    host_->Advance(2.5);
    EXPECT_THAT(Published(kSearch, "timeInQueue"), ElementsAre("1.0", "2.0"));
    EXPECT_EQ(CurrentSearch()["timeInQueue"].ToJson(), "2.0");
}

// A search adopted while another exists is published as created again, and its event is dispatched from
// where the machine stands (in Searching, ATTACHED_TO_QUEUE tells the gameflow again without a change of
// state). It carries the time in queue only from a search that was searching into one that searches, or
// from one that waited out a leaver penalty.
TEST_P(SearchLifecycleHostTest, ASearchThatReplacesAnotherCarriesItsTimeOnlyWhenBothSearch) {
    Start();
    const std::string entered =
        R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.ENTERED_QUEUE")";
    const std::vector<std::string> adopted = {"log Creating new matchmaking search.",
                                              "publish /kua-matchmaking/v1/search Create",
                                              "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE"};
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        const char* carried;
        std::vector<std::string> transition;  // after the adoption's lines
    };
    const Case cases[] = {
        {"searching, then searching", kInQueue32, kInQueue32, "2.0", {entered}},
        {"searching, then found",
         kInQueue32,
         R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Found"})",
         "0.0",
         {entered}},
        {"failed to join, then searching",
         R"({"queueId":32,"errors":[{"penalizedSummonerId":7}]})",
         kInQueue32,
         "0.0",
         {"log Matchmaking: exiting state 'Available'", entered,
          "log Matchmaking: entering state 'Searching'"}},
        {"waited out a penalty, then searching",
         R"({"queueId":32,"lowPriorityData":{"penaltyTime":30}})",
         kInQueue32,
         "2.0",
         {"log Matchmaking: exiting state 'Penalized'", "log Matchmaking: exiting state 'Available'", entered,
          "log Matchmaking: entering state 'Searching'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.first);
        host_->Advance(2.05);
        host_->ClearRecord();
        Put(c.second);
        std::vector<std::string> expected = adopted;
        expected.insert(expected.end(), c.transition.begin(), c.transition.end());
        EXPECT_THAT(Crossings(), ElementsAreArray(expected));
        EXPECT_EQ(LastPublished(kSearch)["timeInQueue"].ToJson(), c.carried);
        // It counts on from there, from its own start.
        host_->Advance(1.05);
        EXPECT_EQ(CurrentSearch()["timeInQueue"].AsFloat(), std::stod(c.carried) + 1);
        EndSearch();
    }
}

// TERMINATED_IN_ERROR with a search that is not matched: in Available only the action runs (the search and
// its errors stay); from Penalized the machine goes up to Available without entering it again.
TEST_P(SearchLifecycleHostTest, AGameflowFailureOutsideAMatchKeepsTheSearch) {
    Start();
    const std::vector<std::string> action = {"log MATCHMAKING_EVENT.TERMINATED_IN_ERROR",
                                             "publish /kua-matchmaking/v1/ready-check Update",
                                             "publish /kua-matchmaking/v1/search Update",
                                             "log EndReadyCheck()",
                                             "log Ending ready check.",
                                             "publish /kua-matchmaking/v1/ready-check Delete",
                                             "publish /kua-matchmaking/v1/search Update"};
    struct Case {
        const char* name;
        const char* search;
        const char* exit;  // the exit line before the action, or null
    };
    const Case cases[] = {
        {"failed to join, in Available", R"({"queueId":32,"errors":[{"penalizedSummonerId":7}]})", nullptr},
        {"penalized", R"({"queueId":32,"lowPriorityData":{"penaltyTime":30}})",
         "log Matchmaking: exiting state 'Penalized'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gameflow(R"({"phase":"Lobby"})");
        Put(c.search);
        host_->ClearRecord();
        Gameflow(R"({"phase":"TerminatedInError"})");
        std::vector<std::string> expected = action;
        if (c.exit != nullptr) expected.insert(expected.begin() + 1, c.exit);
        EXPECT_THAT(Crossings(), ElementsAreArray(expected));
        EXPECT_THAT(Published("/kua-matchmaking/v1/ready-check", "state"), ElementsAre(R"("Error")"));
        EXPECT_THAT(Published(kSearch, "searchState"), ElementsAre(R"("Error")", R"("Error")"));
        EXPECT_THAT(Published(kSearch, "readyCheck.state"), ElementsAre(R"("Error")", R"("Invalid")"));
        EXPECT_EQ(CurrentSearch()["searchState"].Text(), "Error");
        EndSearch();
    }
}

// Seconds spent matched are not counted in queue: when the machine leaves WaitingForGame for Searching
// (a stranger dodged in champ select) the next tick counts only the seconds that follow.
TEST_P(SearchLifecycleHostTest, AStrangersDodgeAfterTheReadyCheckCountsOnFromThatMoment) {
    Start();
    Gameflow(R"({"phase":"Matchmaking"})");
    Put(kInQueue32);
    host_->Advance(1.05);
    Gameflow(R"({"phase":"ReadyCheck"})");
    host_->Advance(2);
    Gameflow(R"({"phase":"ChampSelect"})");
    host_->Advance(1);
    host_->ClearRecord();
    Gameflow(R"({"phase":"Matchmaking","gameDodge":{"state":"StrangerDodged"}})");
    EXPECT_THAT(
        Crossings(),
        ElementsAre("log MATCHMAKING_EVENT.STRANGER_DODGE", "log Matchmaking: exiting state 'WaitingForGame'",
                    "log ExitWaitingForGame()", "log Matchmaking: exiting state 'Matched'",
                    "publish /kua-matchmaking/v1/search Update",
                    "log Matchmaking: entering state 'Searching'"));
    EXPECT_EQ(CurrentSearch()["timeInQueue"].ToJson(), "1.0");
    host_->ClearRecord();
    host_->Advance(1.0);
    EXPECT_THAT(Crossings(), ElementsAre("publish /kua-matchmaking/v1/search Update"));
    EXPECT_EQ(LastPublished(kSearch)["timeInQueue"].ToJson(), "2.0");
}

// DELETE cancels on the platform only a search in its queue; the machine's CANCEL_QUEUE decides the rest.
TEST_P(SearchLifecycleHostTest, DeleteInEachStanding) {
    Start();
    // A search that failed to join stays in Available with its errors.
    Put(R"({"queueId":32,"errors":[{"penalizedSummonerId":7}]})");
    host_->ClearRecord();
    EndpointResponse deleted = host_->Call("DELETE", kSearch);
    EXPECT_EQ(deleted.status, 0u);
    EXPECT_EQ(deleted.error, std::nullopt);
    EXPECT_THAT(Crossings(), ElementsAre("log MATCHMAKING_EVENT.CANCEL_QUEUE"));
    EXPECT_EQ(host_->Call("GET", "/kua-matchmaking/v1/search/errors").body.Items().size(), 1u);
    EndSearch();

    // In the ready check: cancelled and destroyed, then Matched hands the cancel to Available.
    Gameflow(R"({"phase":"Matchmaking"})");
    Put(kInQueue32);
    Gameflow(R"({"phase":"ReadyCheck"})");
    host_->ClearRecord();
    deleted = host_->Call("DELETE", kSearch);
    EXPECT_EQ(deleted.status, 0u);
    std::vector<std::string> expected = {
        R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])"};
    expected.insert(expected.end(), kDestroyed.begin(), kDestroyed.end());
    expected.insert(expected.end(),
                    {"log MATCHMAKING_EVENT.CANCEL_QUEUE", "log Matchmaking: exiting state 'ReadyCheck'",
                     "log Matchmaking: exiting state 'Matched'",
                     R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
                     "log Matchmaking: entering state 'Available'"});
    EXPECT_THAT(Crossings(), ElementsAreArray(expected));
}

// PUT of a canceled search while Available: the gameflow still hears of the exit, and the machine consumes
// CANCEL_PARTIES_QUEUE. PUT of a search with three errors numbers them on from the plugin's counter.
TEST_P(SearchLifecycleHostTest, PutOfACanceledSearchAndOfThreeErrors) {
    Start();
    EXPECT_EQ(Put(R"({"searchState":"Canceled"})").status, 0u);
    std::vector<std::string> expected = kDestroyed;
    expected.insert(expected.end(),
                    {R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
                     "log MATCHMAKING_EVENT.CANCEL_PARTIES_QUEUE"});
    EXPECT_THAT(Crossings(), ElementsAreArray(expected));
    host_->RunDue();

    Put(R"({"errors":[{"id":9},{"id":9}]})");
    host_->ClearRecord();
    EXPECT_EQ(Put(R"({"errors":[{"id":9,"errorType":"a"},{"errorType":"b"},{"errorType":"c"}]})").status, 0u);
    const Value errors = LastPublished(kSearch)["errors"];
    ASSERT_EQ(errors.Items().size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(errors[i]["id"].ToJson(), std::to_string(2 + i));
    EXPECT_EQ(errors[2]["errorType"].Text(), "c");
    EXPECT_EQ(host_->Call("GET", "/kua-matchmaking/v1/search/errors/4").body["errorType"].Text(), "c");
}

// Queues 700 and 701 need no lobby and count as in their queue; a search of theirs never replaces one that
// exists. Any other search without a lobby is not adopted, and only one in its queue is cancelled.
TEST_P(SearchLifecycleHostTest, TheQueuesThatNeedNoLobby) {
    host_->Routes().OnGet(KuaMatchmakingTest::kPlayerStatusPath).Reply("{}");
    Start();
    Put(R"({"queueId":32,"searchState":"Searching"})");
    EXPECT_THAT(Crossings(), IsEmpty());

    Put(R"({"queueId":701})");
    EXPECT_THAT(Crossings(), ElementsAreArray(kAttached));
    EXPECT_EQ(LastPublished(kSearch)["queueId"].ToJson(), "701");
    EXPECT_EQ(LastPublished(kSearch)["searchState"].Text(), "Searching");

    host_->ClearRecord();
    Put(R"({"queueId":700,"isCurrentlyInQueue":true,"searchState":"Searching"})");
    EXPECT_THAT(Crossings(), IsEmpty());
    EXPECT_EQ(CurrentSearch()["queueId"].ToJson(), "701");

    // Its ready check asks for no window.
    Gameflow(R"({"phase":"ReadyCheck"})");
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/ready-check")["suppressUx"].ToJson(), "true");
    EXPECT_THAT(Crossings(), testing::Not(testing::Contains("request POST /drexclient/ux-show")));
    EndSearch();

    // A search of one of those queues does not replace the lobby's search either.
    PlayerStatus(R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001]}})");
    Put(kInQueue32);
    host_->ClearRecord();
    Put(R"({"queueId":700,"isCurrentlyInQueue":true,"searchState":"Searching"})");
    EXPECT_THAT(Crossings(), IsEmpty());
    EXPECT_EQ(CurrentSearch()["queueId"].ToJson(), "32");
}

// A search of queue 700 or 701 is never replaced while it exists: no later search takes its place, whichever
// producer hands it over (a PUT, the legacy service's notification, the team builder's resource).
TEST_P(SearchLifecycleHostTest, ASearchOfTheQueuesThatNeedNoLobbyIsNeverReplaced) {
    Start();
    Put(R"({"queueId":700})");
    ASSERT_EQ(CurrentSearch()["queueId"].ToJson(), "700");
    struct Case {
        const char* name;
        std::function<void()> later;
    };
    const Case cases[] = {
        {"a PUT of the lobby's queue", [this] { Put(kInQueue32); }},
        {"a legacy notification",
         [this] { SearchNotification(R"({"joinedQueues":[{"queueId":32,"waitTime":500}]})"); }},
        {"a team-builder update",
         [this] {
             TeamBuilderUpdate(R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->ClearRecord();
        c.later();
        EXPECT_THAT(Crossings(), IsEmpty());
        EXPECT_EQ(CurrentSearch()["queueId"].ToJson(), "700");
    }
}

// The lobby decides over an in-queue search only when its member count changes and the player leads it.
TEST_P(SearchLifecycleHostTest, TheLobbysMemberCountAndLeaderDecideOverTheSearch) {
    Start();
    struct Case {
        const char* name;
        const char* lobby;  // the next player status's current lobby (the search's lobby is [1001,7], led)
        bool cancelled;
    };
    const Case cases[] = {
        {"a member left, the player leads", R"({"queueId":32,"isLeader":true,"memberSummonerIds":[1001]})",
         true},
        {"a member joined, the player leads",
         R"({"queueId":32,"isLeader":true,"memberSummonerIds":[1001,7,8]})", true},
        {"a member left, another leads", R"({"queueId":32,"memberSummonerIds":[1001]})", false},
        {"members swapped, the count stays", R"({"queueId":32,"isLeader":true,"memberSummonerIds":[1001,8]})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerStatus(R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001,7]}})");
        Put(kInQueue32);
        host_->ClearRecord();
        PlayerStatus((std::string(R"({"currentLobbyStatus":)") + c.lobby + "}").c_str());
        if (c.cancelled) {
            std::vector<std::string> expected = {
                "log(1) Cancelling matchmaking search because player joined or left lobby",
                R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])"};
            expected.insert(expected.end(), kDestroyed.begin(), kDestroyed.end());
            expected.insert(
                expected.end(),
                {"log MATCHMAKING_EVENT.CANCEL_QUEUE", "log Matchmaking: exiting state 'Searching'",
                 R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
                 "log Matchmaking: entering state 'Available'"});
            EXPECT_THAT(Crossings(), ElementsAreArray(expected));
        } else {
            EXPECT_THAT(Crossings(), IsEmpty());
            EXPECT_EQ(CurrentSearch()["isCurrentlyInQueue"].ToJson(), "true");
        }
        EndSearch();
    }

    // The platform refuses the cancel: the search stays, and the failure's text (a structure) is empty.
    PlayerStatus(R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001,7]}})");
    Put(kInQueue32);
    host_->Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "false");
    host_->ClearRecord();
    PlayerStatus(R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001]}})");
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            "log(1) Cancelling matchmaking search because player joined or left lobby",
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Failed to cancel matchmaking search on platform.", "log(1) Failed to cancel search: "));
    EXPECT_EQ(CurrentSearch()["searchState"].Text(), "Searching");
}

// Leaving the lobby clears it; a search with a low-priority token abandons that queue, one without does not.
TEST_P(SearchLifecycleHostTest, LeavingTheLobby) {
    Start();
    Put(kInQueue32);
    host_->ClearRecord();
    PlayerStatus("{}");
    EXPECT_THAT(Crossings(), IsEmpty());
    EXPECT_EQ(host_->Call("POST", kSearch).error, std::optional<std::string>("Not in a lobby!"));

    host_->Invokes()
        .On("clientFacadeService", "abandonQuitwardenLowPriorityQueue")
        .ReplyLcds("java.lang.Boolean", "true");
    PlayerStatus(R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001]}})");
    host_->RunDue();
    Put(R"({"queueId":32,"lowPriorityData":{"penaltyTime":30,"penalizedSummonerIds":[7],"wardenedLeaverAccessToken":"tok"}})");
    host_->ClearRecord();
    PlayerStatus("{}");
    std::vector<std::string> expected = {
        R"(request POST /kua-login/v1/session/invoke "clientFacadeService" "abandonQuitwardenLowPriorityQueue" ["tok"])"};
    expected.insert(expected.end(), kDestroyed.begin(), kDestroyed.end());
    expected.push_back(R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")");
    EXPECT_THAT(Crossings(), ElementsAreArray(expected));
}

// An error id is a 32-bit integer of the path: one the path cannot hold is refused by the binding before the
// handler runs, and the plugin goes on.
TEST_P(SearchLifecycleHostTest, AnErrorIdOutOfRangeIsRefusedBeforeTheHandler) {
    Start();
    Put(R"({"queueId":32,"errors":[{"penalizedSummonerId":7}]})");
    host_->ClearRecord();
    for (const char* id : {"4294967296", "2147483648", "-2147483649", "99999999999999999999999"}) {
        SCOPED_TRACE(id);
        const EndpointResponse answer =
            host_->Call("GET", std::string("/kua-matchmaking/v1/search/errors/") + id);
        ASSERT_TRUE(answer.called);
        EXPECT_EQ(answer.status, 0u);
        EXPECT_EQ(answer.error, std::optional<std::string>(std::string("Value ") + id +
                                                           " for 'id' of type int32 is out of range"));
    }
    const EndpointResponse text = host_->Call("GET", "/kua-matchmaking/v1/search/errors/x1");
    EXPECT_EQ(text.status, 0u);
    EXPECT_EQ(text.error,
              std::optional<std::string>("Value x1 for 'id' of type int32 is in an incorrect format"));
    EXPECT_THAT(Crossings(), IsEmpty());
    const EndpointResponse largest = host_->Call("GET", "/kua-matchmaking/v1/search/errors/2147483647");
    EXPECT_EQ(largest.status, 404u);
    EXPECT_EQ(largest.error,
              std::optional<std::string>("Failed to find matchmaking error with id 2147483647."));
    const EndpointResponse smallest = host_->Call("GET", "/kua-matchmaking/v1/search/errors/-2147483648");
    EXPECT_EQ(smallest.error,
              std::optional<std::string>("Failed to find matchmaking error with id -2147483648."));
    EXPECT_EQ(host_->Call("GET", "/kua-matchmaking/v1/search/errors/0").body["penalizedSummonerId"].ToJson(),
              "7");
}

// The nine routes as the host sees them: method, route template, result, and the body argument of PUT and
// the path argument of the error route.
TEST_P(SearchLifecycleHostTest, TheNineRoutesInTheirOrderWithResultsAndArguments) {
    Start();
    std::vector<std::string> routes;
    for (const KuaHost::ApiEndpoint& endpoint : host_->Description().endpoints) {
        const char* method = endpoint.method == 1   ? "DELETE"
                             : endpoint.method == 2 ? "GET"
                             : endpoint.method == 6 ? "POST"
                             : endpoint.method == 7 ? "PUT"
                                                    : "?";
        std::string line = std::string(method) + " " + endpoint.path + " -> " +
                           KuaHost::KindName(endpoint.resultKind) + " " + endpoint.resultTypeName;
        for (size_t i = 0; i < endpoint.arguments.size(); ++i) {
            const KuaHost::ApiArgument& argument = endpoint.arguments[i];
            line += " (" + argument.name + " " +
                    KuaHost::LocationName(i < endpoint.locations.size() ? endpoint.locations[i] : 99) + " " +
                    KuaHost::KindName(argument.kind) + " " + argument.typeName + " '" + argument.description +
                    "')";
        }
        EXPECT_EQ(endpoint.description, "") << line;
        routes.push_back(line);
    }
    EXPECT_THAT(
        routes,
        ElementsAre(
            "GET /kua-matchmaking/v1/search -> struct KuaMatchmakingMatchmakingSearchResource",
            "POST /kua-matchmaking/v1/search -> object ", "DELETE /kua-matchmaking/v1/search -> object ",
            "PUT /kua-matchmaking/v1/search -> object  (search body struct "
            "KuaMatchmakingMatchmakingSearchResource '')",
            "GET /kua-matchmaking/v1/search/errors -> vector KuaMatchmakingMatchmakingSearchErrorResource",
            "GET /kua-matchmaking/v1/search/errors/{id} -> struct "
            "KuaMatchmakingMatchmakingSearchErrorResource (id "
            "path int32  '')",
            "GET /kua-matchmaking/v1/ready-check -> struct KuaMatchmakingMatchmakingReadyCheckResource",
            "POST /kua-matchmaking/v1/ready-check/accept -> object ",
            "POST /kua-matchmaking/v1/ready-check/decline -> object "));
}

INSTANTIATE_TEST_SUITE_P(Forms, SearchLifecycleHostTest, testing::Values(Form::Library, Form::Linked),
                         FormName);

}  // namespace
