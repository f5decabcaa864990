// Searches of the matchmaking plugin through the simulated host: adoption by PUT, the tick, the ready
// check driven by the gameflow, cancelling, and what a yield or a late tick may not break. Checked by the
// crossings at the boundary in a compact form (see Crossings).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/matchmaking/plugin_host_support.h"

namespace {

using KuaHost::EndpointRequest;
using KuaHost::EndpointResponse;
using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::ResourceEventType;
using KuaHost::Value;
using testing::ElementsAre;
using testing::IsEmpty;

using KuaMatchmakingTest::Form;
using KuaMatchmakingTest::FormName;

// Runs the matchmaking plugin inside a simulated host and checks what crosses the boundary between
// them: log lines, publications, requests and schedules, in order. The fixture scripts the
// services' answers, loads the plugin and then clears the host's record, so a test sees just what
// its own steps cause. A test acts through HTTP calls, resource updates or legacy messages, moves
// the simulated clock where time matters, and reads the record back as short lines of text. All
// state lives in the one host object, so the record has to be cleared right before the step under
// test. Each test runs once for each form in which the plugin is loaded.
constexpr const char* kGameflow = KuaMatchmakingTest::kGameflowPath;
constexpr const char* kPlayerStatus = KuaMatchmakingTest::kPlayerStatusPath;
// The type name given with the scripted answers to attachToQueue. Joined queues and join failures
// both arrive under this one class and differ only in the body.
constexpr char kNotificationClass[] = "com.drexgames.platform.matchmaking.SearchingForMatchNotification";
// The smallest body the tests use for a running search. It is adopted because queue 32 is in the
// queue list and the lobby scripted in SetUp stands in that same queue.
constexpr char kInQueue32[] = R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching"})";

// GoogleTest builds a new fixture for each test and form, so the host, the plugin's state and its
// error numbers start afresh and no test depends on another.
class SearchHostTest : public testing::TestWithParam<Form> {
protected:
    // The answers are scripted before the plugin is loaded. A test that needs another lobby from
    // the beginning sets the player status route again before Start; a later change of the lobby
    // is delivered as a resource update instead.
    void SetUp() override {
        host_.Routes()
            .OnGet("/kua-login/v1/session")
            .Reply(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})");
        // The two queues decide which service a search goes to: 420 is managed by the team
        // builder, 32 is not and goes to the legacy matchmakerService. Other numbers used below,
        // such as 5 or 99, are deliberately absent from this list.
        host_.Routes()
            .OnGet("/kua-game-queues/v1/queues")
            .Reply(R"([{"id":420,"isTeamBuilderManaged":true},{"id":32}])");
        // The player is summoner 1001 and shares the lobby with 7. Later tests build on these ids:
        // 7 leaving cancels the search, an error for 8 belongs to nobody in the lobby, and a dodge
        // naming 1001 is the player's own.
        host_.Routes()
            .OnGet(kPlayerStatus)
            .Reply(R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001,7]}})");
        host_.Routes().OnPost("/kua-gameflow/v1/session/event").Reply("null");
        host_.Routes().OnPost("/drexclient/ux-show").Reply("null");
    }
    // Failures noted by the host itself are checked here, so a test whose own expectations all
    // hold can still fail at its end. The whole record is printed then, because the failing step
    // may lie well before the last ClearRecord.
    void TearDown() override { EXPECT_THAT(host_.Failures(), IsEmpty()) << host_.RecordText(); }

    // Loading and Init leave entries of their own in the record; clearing them last lets the first
    // Crossings of a test begin with its own action. A failed ASSERT leaves only this function,
    // not the test that called it, so the first failure printed is the one to look at.
    void Start() {
        const bool loaded = KuaMatchmakingTest::LoadMatchmaking(host_, GetParam());
        ASSERT_TRUE(loaded) << host_.LastError();
        ASSERT_TRUE(host_.Init());
        host_.ClearRecord();
    }
    // Serves both to adopt a search and to end one: a body with searchState Canceled is the tests'
    // way to remove a search without asking the platform. Callers that use it as mere preparation
    // ignore the answer.
    EndpointResponse Put(const std::string& json) {
        EndpointRequest put;
        put.method = "PUT";
        put.url = "/kua-matchmaking/v1/search";
        put.contentType = "application/json";
        put.body = json;
        return host_.Call(put);
    }
    // The plugin reacts within this call, so tests read the crossings straight afterwards. Legacy
    // messages differ: they are deferred and need RunDue or Advance first.
    void Gameflow(const char* json) {
        host_.DeliverResource(kGameflow, ResourceEventType::Update, Value::FromJson(json));
    }

    // What the plugin did, one short line per crossing: "log <text>", "publish <uri> <type>" (once per
    // publication, for its pair of host events), "request <METHOD> <url> <parameters>", "schedule <label>".
    std::vector<std::string> Crossings() const {
        std::vector<std::string> out;
        // The entries are taken in the order of the record and across all kinds, so an ElementsAre
        // on the result also checks, for example, that a request went out before the state change
        // that follows it.
        for (const Entry& entry : host_.Record()) {
            switch (entry.kind) {
                case EntryKind::Log:
                    out.push_back("log " + entry.name);
                    break;
                case EntryKind::SendEvent:
                    if (entry.name == "OnJsonApiEvent") break;  // the second event of each publication
                    out.push_back("publish " + entry.payload["uri"].Text() + " " +
                                  entry.payload["eventType"].Text());
                    break;
                // The braces give line a scope of its own; without them the later case labels
                // would jump over its initialization, which C++ rejects.
                case EntryKind::Request: {
                    std::string line = "request " + entry.method + " " + entry.name;
                    // Parameters are written as JSON, so a string keeps its quotes and a list its
                    // brackets, as in the closing [32] of a cancel. A request without parameters
                    // ends with its url, which is why the ux-show line has nothing after it.
                    for (const KuaHost::Parameter& parameter : entry.parameters)
                        line += " " + parameter.value.ToJson();
                    out.push_back(line);
                    break;
                }
                case EntryKind::Schedule:
                    out.push_back("schedule " + entry.name);
                    break;
                // Other kinds, among them Task and Yield, are left out so that running a task or
                // yielding does not disturb the expected lists. Tests that need them ask the host
                // through Entries.
                default:
                    break;
            }
        }
        return out;
    }
    // The data of the last publication (not deletion) of uri.
    Value LastPublished(const std::string& uri) const {
        // Stays a default Value when nothing was published for the uri. Callers index straight
        // into the result, so a missing publication shows up as a failed comparison of the field.
        Value data;
        for (const Entry& entry : host_.Entries(EntryKind::SendEvent)) {
            // Deletions are passed over, so the final state of a ready check or an error can still
            // be read after its Delete has followed. The second event of a pair needs no filter
            // here, as it carries the same data and merely assigns it again.
            if (entry.payload["uri"].Text() == uri && entry.payload["eventType"].Text() != "Delete") {
                data = entry.payload["data"];
            }
        }
        return data;
    }
    // Crossings without the frame's own schedules: timer re-arms and deferred legacy messages.
    std::vector<std::string> PluginCrossings() const {
        std::vector<std::string> out;
        for (const std::string& line : Crossings()) {
            // rfind with position 0 can match only at the start, which makes it a prefix test. The
            // plugin's own tasks, such as "schedule kua-matchmaking.destroy-search", have neither
            // prefix and stay in the list.
            if (line.rfind("schedule Timer: ", 0) == 0 || line.rfind("schedule Event: ", 0) == 0) continue;
            out.push_back(line);
        }
        return out;
    }

    Host host_;
};

// Follows one search through its whole life: created by PUT, counted by the tick, removed by
// DELETE, and then the leftovers that the host still runs after it is gone.
TEST_P(SearchHostTest, ASearchInItsQueueIsAdoptedTickedAndCancelled) {
    Start();
    EXPECT_EQ(
        Put(R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching","estimatedQueueTime":12.5})")
            .status,
        0u);
    // The search exists and is published before the state machine hears of it, and the gameflow is
    // told between leaving Available and entering Searching. The tick is armed last.
    EXPECT_THAT(
        Crossings(),
        ElementsAre("log Creating new matchmaking search.", "publish /kua-matchmaking/v1/search Create",
                    "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE", "log Matchmaking: exiting state 'Available'",
                    R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.ENTERED_QUEUE")",
                    "log Matchmaking: entering state 'Searching'",
                    "schedule Timer: kua-matchmaking.tick-search"));

    // Ticks every 0.1 s; the search is published once per counted second.
    host_.ClearRecord();
    // Half a tick beyond 2 s, so the twentieth tick has surely run and the next has not. Rounding
    // in the sums of 0.1 therefore cannot change the outcome: seconds 1 and 2 are counted, which
    // gives two publications.
    host_.Advance(2.05);
    std::vector<std::string> published;
    // Each tick arms its timer again and leaves a schedule line, so only the publications are
    // picked out.
    for (const std::string& line : Crossings()) {
        if (line.rfind("publish", 0) == 0) published.push_back(line);
    }
    EXPECT_THAT(published, ElementsAre("publish /kua-matchmaking/v1/search Update",
                                       "publish /kua-matchmaking/v1/search Update"));
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/search")["timeInQueue"].ToJson(), "2.0");
    const EndpointResponse got = host_.Call("GET", "/kua-matchmaking/v1/search");
    EXPECT_EQ(got.body["queueId"].ToJson(), "32");
    EXPECT_EQ(got.body["estimatedQueueTime"].ToJson(), "12.5");
    EXPECT_EQ(got.body["searchState"].Text(), "Searching");

    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    host_.ClearRecord();
    const EndpointResponse deleted = host_.Call("DELETE", "/kua-matchmaking/v1/search");
    EXPECT_EQ(deleted.status, 0u);
    EXPECT_EQ(deleted.error, std::nullopt);
    // The platform is asked first, and the search is destroyed only after its answer. The state
    // change comes last, when both resources have already been deleted. The ready-check Delete is
    // sent even though no ready check ever began.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
            "log MATCHMAKING_EVENT.CANCEL_QUEUE", "log Matchmaking: exiting state 'Searching'",
            R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
            "log Matchmaking: entering state 'Available'"));
    // The destroy task's cancel arrives in Available and is consumed; the stopped tick finds no timer.
    host_.ClearRecord();
    // Long enough for the destroy task and for several tick intervals. The missing timer is logged
    // once only, which shows that the tick does not arm itself again after the search is gone.
    host_.Advance(0.5);
    EXPECT_THAT(Crossings(),
                ElementsAre("log MATCHMAKING_EVENT.CANCEL_QUEUE",
                            "log kua-matchmaking: Couldn't find timer named kua-matchmaking.tick-search"));
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").status, 404u);
}

// The service answers here, but with false, which is different from a failed call. The plugin must
// then keep the search, since the player is still in the platform's queue.
TEST_P(SearchHostTest, AFailedPlatformCancelKeepsTheSearch) {
    Start();
    Put(kInQueue32);
    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "false");
    host_.ClearRecord();
    const EndpointResponse deleted = host_.Call("DELETE", "/kua-matchmaking/v1/search");
    EXPECT_EQ(deleted.status, 500u);
    EXPECT_EQ(deleted.error, std::optional<std::string>("Failed to cancel matchmaking search on platform."));
    // No destroy lines and no CANCEL_QUEUE follow: the state machine stays in Searching, in step
    // with the search that the GET below still finds.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Failed to cancel matchmaking search on platform."));
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").status, 0u);
}

TEST_P(SearchHostTest, ACanceledSearchInABodyEndsTheSearch) {
    Start();
    Put(kInQueue32);
    host_.ClearRecord();
    EXPECT_EQ(Put(R"({"searchState":"Canceled"})").status, 0u);
    // Compared with DELETE, no cancel goes to the platform, the event is CANCEL_PARTIES_QUEUE, and
    // the gameflow hears EXITED_QUEUE before the event is logged instead of during the exit from
    // Searching.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
            R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
            "log MATCHMAKING_EVENT.CANCEL_PARTIES_QUEUE", "log Matchmaking: exiting state 'Searching'",
            "log Matchmaking: entering state 'Available'"));
}

// A YAML body whose aliases once led into nodes that an earlier alias copy had freed: it is refused with
// the parser's error, and nothing crosses.
TEST_P(SearchHostTest, AYamlBodyWithAliasesIntoReplacedMembersIsRefused) {
    Start();
    EndpointRequest put;
    put.method = "PUT";
    put.url = "/kua-matchmaking/v1/search";
    put.contentType = "application/x-yaml";
    // The carriage returns count as line breaks in YAML, and the position in the expected error
    // depends on them, so the text has to stay exactly as it is.
    put.body =
        "b:\r )1\rb:\rb:\r se&k-modo---j: &base\r - &k\r1 * other: *k\rc t4: *k\rc t440ko other: "
        "*k\rc t4: *k\rc t440k h!r*e:*e:\rb: *k\rk[40k h!r*ee:$c: *k\rk h!r*e:*e:\rc: *k\rk[";
    const EndpointResponse answer = host_.Call(put);
    // The refusal shows only in the error text. The status stays 0, just as after a successful
    // PUT, so a check of the status alone would not notice it.
    EXPECT_TRUE(answer.called);
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.error, std::optional<std::string>(
                                "YAML parser error: could not find expected ':'. At line: 16 col: 0"));
    EXPECT_THAT(Crossings(), IsEmpty());
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").status, 404u);
}

TEST_P(SearchHostTest, SearchErrorsAreNumberedForTheLifeOfThePlugin) {
    Start();
    Put(R"({"queueId":5,"errors":[{"id":77,"penalizedSummonerId":7},{"id":77},{"id":77}]})");
    // Queue 5 is not in the list, yet a search with errors is adopted all the same. The machine
    // stays in Available, as no exit or enter line appears, but the tick is armed.
    EXPECT_THAT(Crossings(), ElementsAre("log Creating new matchmaking search.",
                                         "publish /kua-matchmaking/v1/search Create",
                                         "log MATCHMAKING_EVENT.JOIN_QUEUE_FAILED",
                                         "schedule Timer: kua-matchmaking.tick-search"));
    EndpointResponse got = host_.Call("GET", "/kua-matchmaking/v1/search");
    // A failed search stands for the lobby's queue.
    EXPECT_EQ(got.body["queueId"].ToJson(), "32");
    EXPECT_EQ(got.body["searchState"].Text(), "Error");
    // The ids in a body are discarded, even three equal ones: the first PUT used 0, 1 and 2, so
    // these two become 3 and 4. They take the place of the earlier errors instead of joining them.
    Put(R"({"errors":[{"errorType":"QUEUE_DODGER"},{}]})");
    got = host_.Call("GET", "/kua-matchmaking/v1/search/errors");
    ASSERT_EQ(got.body.Items().size(), 2u);
    EXPECT_EQ(got.body[0]["id"].ToJson(), "3");
    EXPECT_EQ(got.body[1]["id"].ToJson(), "4");
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search/errors/3").body["errorType"].Text(),
              "QUEUE_DODGER");
    // Number 2 belonged to the first list. As numbers are not given out again, an old id finds
    // nothing and cannot lead to a different error.
    const EndpointResponse missing = host_.Call("GET", "/kua-matchmaking/v1/search/errors/2");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.error, std::optional<std::string>("Failed to find matchmaking error with id 2."));
}

// The same body as in the other tests, with the lobby as the only difference. The empty player
// status has to be scripted before Start, so that the plugin knows no other lobby.
TEST_P(SearchHostTest, ASearchWithoutALobbyIsNotAdoptedAndItsQueueIsLeft) {
    host_.Routes().OnGet(kPlayerStatus).Reply("{}");
    Start();
    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    Put(kInQueue32);
    // The lone cancel shows both halves of the rule: there is no line about creating a search, and
    // queue 32 is left so that the player does not wait in a queue that the plugin does not
    // follow.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])"));
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").status, 404u);
}

TEST_P(SearchHostTest, AReadyCheckFollowsTheGameflowToWaitingForGameAndShutdown) {
    Start();
    Put(kInQueue32);
    host_.ClearRecord();
    Gameflow(R"({"phase":"ReadyCheck"})");
    // Matched encloses ReadyCheck, so both are entered in turn, outer state first. The ready check
    // is published before the search that contains it, and the client window is called up last.
    EXPECT_THAT(Crossings(),
                ElementsAre("log MATCHMAKING_EVENT.READY_CHECK", "log Matchmaking: exiting state 'Searching'",
                            "log Matchmaking: entering state 'Matched'",
                            "log Matchmaking: entering state 'ReadyCheck'", "log BeginReadyCheck()",
                            "log Beginning ready check.", "publish /kua-matchmaking/v1/ready-check Update",
                            "publish /kua-matchmaking/v1/search Update", "request POST /drexclient/ux-show"));
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/ready-check")["state"].Text(), "InProgress");
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/search")["searchState"].Text(), "Found");

    host_.Invokes().On("gameService", "acceptPoppedGame").ReplyLcds("java.lang.Boolean", "true");
    host_.ClearRecord();
    EXPECT_EQ(host_.Call("POST", "/kua-matchmaking/v1/ready-check/accept").status, 0u);
    EXPECT_THAT(
        Crossings(),
        ElementsAre("log Ready Check - User attempting to Accept",
                    R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [true])",
                    "log Ready Check - Succesfully accepted",
                    "publish /kua-matchmaking/v1/ready-check Update",
                    "publish /kua-matchmaking/v1/search Update"));
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/ready-check").body["playerResponse"].Text(), "Accepted");

    host_.ClearRecord();
    Gameflow(R"({"phase":"ChampSelect"})");
    // Only ReadyCheck is left; Matched stays entered because WaitingForGame lies within it too.
    // The ready check is published once with its outcome before its Delete, so a listener gets to
    // see how it ended.
    EXPECT_THAT(
        Crossings(),
        ElementsAre("log MATCHMAKING_EVENT.WAITING_FOR_GAME", "log Matchmaking: exiting state 'ReadyCheck'",
                    "publish /kua-matchmaking/v1/ready-check Update", "log EndReadyCheck()",
                    "log Ending ready check.", "publish /kua-matchmaking/v1/ready-check Delete",
                    "publish /kua-matchmaking/v1/search Update",
                    "log Matchmaking: entering state 'WaitingForGame'"));
    host_.ClearRecord();
    host_.Shutdown();
    // Shutdown leaves the nested states from the inside out. Nothing is requested or published on
    // the way, although a search still exists.
    EXPECT_THAT(Crossings(),
                ElementsAre("log Matchmaking: exiting state 'WaitingForGame'", "log ExitWaitingForGame()",
                            "log Matchmaking: exiting state 'Matched'",
                            "log Matchmaking: exiting state 'Matchmaking'"));
}

TEST_P(SearchHostTest, AFailedAcceptMarksTheReadyCheckInError) {
    Start();
    Put(kInQueue32);
    Gameflow(R"({"phase":"ReadyCheck"})");
    host_.Invokes().On("gameService", "acceptPoppedGame").Fail(500, "LCDS not connected");
    host_.ClearRecord();
    const EndpointResponse answer = host_.Call("POST", "/kua-matchmaking/v1/ready-check/accept");
    // The caller gets the plugin's own text; the service's "LCDS not connected" is not passed on.
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.error, std::optional<std::string>("Failed to accept the ready-check"));
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/ready-check")["state"].Text(), "Error");
    // A lambda called on the spot keeps the answer const while doing two steps in order: the
    // search has to be gone before the decline, or the decline would reach the service instead of
    // being refused with 404.
    const EndpointResponse noSearch = [&] {
        Put(R"({"searchState":"Canceled"})");
        return host_.Call("POST", "/kua-matchmaking/v1/ready-check/decline");
    }();
    EXPECT_EQ(noSearch.status, 404u);
    EXPECT_EQ(noSearch.error, std::optional<std::string>("Not attached to a matchmaking queue."));
}

// A tick that the host runs after the plugin is gone does nothing: the search timer is running at shutdown.
TEST_P(SearchHostTest, TheSearchTickAfterShutdownDoesNothing) {
    Start();
    Put(kInQueue32);
    // Stops between two ticks, so the next one is already scheduled with the host when the plugin
    // shuts down.
    host_.Advance(0.95);
    host_.Shutdown();
    // Guards the point of the test: with nothing pending, the quiet after Advance would prove
    // nothing.
    ASSERT_FALSE(host_.Pending().empty());
    host_.ClearRecord();
    host_.Advance(2);
    // The Task entry shows that the host really ran the leftover tick. Together with the empty
    // crossings, this means that it ran and did nothing.
    EXPECT_FALSE(host_.Entries(EntryKind::Task).empty());
    EXPECT_THAT(Crossings(), IsEmpty());
}

// The platform's answer to a cancel is read in pieces; meanwhile the host ends the search through PUT (and,
// at a later piece, runs the destroy task). The cancel goes on from copies, finds the search gone and
// destroys nothing more; its CANCEL_QUEUE is consumed in Available.
TEST_P(SearchHostTest, ASearchEndedWhileItsCancelYieldsIsNotTouchedAfterwards) {
    Start();
    Put(kInQueue32);
    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .StreamJson(R"({"typeName":"java.lang.Boolean","body":true})", 8);
    // The hook runs inside the DELETE below, while that call is waiting for the rest of the
    // platform's answer. The nested PUT therefore ends the search between the cancel's request and
    // its result.
    host_.OnNextYield([](Host& host) {
        EndpointRequest put;
        put.method = "PUT";
        put.url = "/kua-matchmaking/v1/search";
        put.contentType = "application/json";
        put.body = R"({"searchState":"Canceled"})";
        host.Call(put);
    });
    host_.ClearRecord();
    const EndpointResponse deleted = host_.Call("DELETE", "/kua-matchmaking/v1/search");
    EXPECT_EQ(deleted.status, 0u);
    // Without a yield the hook would not have run in the middle of the cancel, and the order
    // checked below would be another one.
    EXPECT_FALSE(host_.Entries(EntryKind::Yield).empty());
    // "Destroying current matchmaking search." appears once, from the nested PUT. Of the two
    // CANCEL_QUEUE lines at the end, one comes from the destroy task and one from the resumed
    // DELETE; neither is followed by a state change, because the machine is already in Available.
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre(
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
            R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
            "log MATCHMAKING_EVENT.CANCEL_PARTIES_QUEUE", "log Matchmaking: exiting state 'Searching'",
            "log Matchmaking: entering state 'Available'", "log MATCHMAKING_EVENT.CANCEL_QUEUE",
            "log MATCHMAKING_EVENT.CANCEL_QUEUE"));
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").status, 404u);
}

TEST_P(SearchHostTest, PostCreatesTheSearchThroughTheServiceOfTheLobbysQueue) {
    Start();
    host_.Invokes()
        .On("matchmakerService", "attachToQueue")
        .ReplyLcds(kNotificationClass, R"({"joinedQueues":[{"queueId":32,"waitTime":500}]})");
    host_.Routes()
        .OnPost("/kua-lobby-team-builder/v1/matchmaking/search")
        .Reply(R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})");
    struct Case {
        const char* name;
        const char* lobby;  // the player status's current lobby; null: none
        uint32_t status;
        const char* error;
        const char* request;  // the first request, or null for none
    };
    // The first two rows differ by the lobby id. Without one, invitationId is null and the team is
    // empty, even though the lobby has two members; with L1, the id and both members are sent.
    // Queue 420 goes to the team builder with an empty string. An unknown queue and a missing
    // lobby are refused before any request is made, with different statuses.
    const Case cases[] = {
        {"legacy queue without a lobby id", R"({"queueId":32,"isLeader":true,"memberSummonerIds":[1001,7]})",
         0, nullptr,
         R"(request POST /kua-login/v1/session/invoke "matchmakerService" "attachToQueue" [{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","botDifficulty":"EASY","invitationId":null,"languages":null,"lastTessaroMessage":"","queueIds":[32],"team":[],"teamId":0}])"},
        {"legacy queue of a lobby", R"({"queueId":32,"memberSummonerIds":[1001,7],"lobbyId":"L1"})", 0,
         nullptr,
         R"(request POST /kua-login/v1/session/invoke "matchmakerService" "attachToQueue" [{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","botDifficulty":"EASY","invitationId":"L1","languages":null,"lastTessaroMessage":"","queueIds":[32],"team":[1001,7],"teamId":0}])"},
        {"team-builder queue", R"({"queueId":420,"memberSummonerIds":[1001]})", 0, nullptr,
         R"(request POST /kua-lobby-team-builder/v1/matchmaking/search "")"},
        {"queue missing from the list", R"({"queueId":99})", 500, "Can't create search for invalid queueId",
         nullptr},
        {"no lobby", nullptr, 404, "Not in a lobby!", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string status =
            c.lobby != nullptr ? std::string(R"({"currentLobbyStatus":)") + c.lobby + "}" : std::string("{}");
        // The lobby changes between rows while no search exists. With a search in its queue, the
        // same update could cancel it and add crossings of its own.
        host_.DeliverResource(kPlayerStatus, ResourceEventType::Update, Value::FromJson(status));
        host_.ClearRecord();
        const EndpointResponse answer = host_.Call("POST", "/kua-matchmaking/v1/search");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.error, c.error != nullptr ? std::optional<std::string>(c.error) : std::nullopt);
        const std::vector<std::string> crossings = Crossings();
        if (c.request == nullptr) {
            EXPECT_THAT(crossings, IsEmpty());
            continue;
        }
        ASSERT_FALSE(crossings.empty());
        // Only the first request is compared, as it shows which service was chosen. What follows
        // is the adoption that other tests check in full.
        EXPECT_EQ(crossings[0], c.request);
        const EndpointResponse got = host_.Call("GET", "/kua-matchmaking/v1/search");
        EXPECT_EQ(got.body["searchState"].Text(), "Searching");
        EXPECT_EQ(got.body["isCurrentlyInQueue"].ToJson(), "true");
        // Ends the row's search and runs its destroy task at once; otherwise its late CANCEL_QUEUE
        // would arrive in the middle of the next row.
        Put(R"({"searchState":"Canceled"})");
        host_.RunDue();
    }
    // The legacy answer's wait is in milliseconds.
    host_.DeliverResource(kPlayerStatus, ResourceEventType::Update,
                          Value::FromJson(R"({"currentLobbyStatus":{"queueId":32}})"));
    host_.Call("POST", "/kua-matchmaking/v1/search");
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").body["estimatedQueueTime"].ToJson(), "0.5");
}

TEST_P(SearchHostTest, AFailedAttachAnswersWithTheQueueAndTheFailure) {
    Start();
    host_.Invokes().On("matchmakerService", "attachToQueue").Fail(503, "LCDS away");
    const EndpointResponse answer = host_.Call("POST", "/kua-matchmaking/v1/search");
    EXPECT_EQ(answer.status, 500u);
    // Has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(answer.error.has_value());
    // The beginning and a part of the text are checked separately, which leaves open how the
    // failure is worded in between.
    EXPECT_THAT(*answer.error, testing::StartsWith("Failed to attach to matchmaking queue 32: "));
    EXPECT_THAT(*answer.error, testing::HasSubstr("LCDS away"));
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").status, 404u);
}

TEST_P(SearchHostTest, JoinFailuresBecomeSearchErrorsAndALeaverPenalty) {
    Start();
    // The four failures split in two. Both LEAVER_WARDENED entries go into lowPriorityData with
    // summoners 7 and 8, and 900 ms becomes a penaltyTime of 0.9 s. The other two become errors 0
    // and 1: 2500 ms turns into 2.5 s, and a failure without reason or summoner gets an empty type
    // and summoner 0.
    host_.Invokes()
        .On("matchmakerService", "attachToQueue")
        .ReplyLcds(
            kNotificationClass,
            R"({"playerJoinFailures":[{"reasonFailed":"LEAVER_WARDENED","summoner":{"sumId":7},"leaverPenaltyMillisRemaining":900,"accessToken":"tok"},)"
            R"({"reasonFailed":"LEAVER_WARDENED","summoner":{"sumId":8},"leaverPenaltyMillisRemaining":200},)"
            R"({"reasonFailed":"QUEUE_DODGER","summoner":{"sumId":1001},"dodgePenaltyRemainingTime":2500,"message":"m"},)"
            R"({"message":"no reason"}]})");
    // The POST itself succeeds; that the player could not join is told only by the search it
    // creates.
    EXPECT_EQ(host_.Call("POST", "/kua-matchmaking/v1/search").status, 0u);
    const EndpointResponse got = host_.Call("GET", "/kua-matchmaking/v1/search");
    EXPECT_EQ(
        got.body["errors"].ToJson(),
        R"([{"errorType":"QUEUE_DODGER","id":0,"message":"m","penalizedSummonerId":1001,"penaltyTimeRemaining":2.5},)"
        R"({"errorType":"","id":1,"message":"no reason","penalizedSummonerId":0,"penaltyTimeRemaining":0.0}])");
    // The penalty is recorded but not running, as its remaining time is 0.0. With ordinary errors
    // beside it, the search is in Error and does not wait the penalty out.
    EXPECT_EQ(
        got.body["lowPriorityData"].ToJson(),
        R"({"penalizedSummonerIds":[7,8],"penaltyTime":0.9,"penaltyTimeRemaining":0.0,"wardenedLeaverAccessToken":"tok"})");
    EXPECT_EQ(got.body["searchState"].Text(), "Error");

    // The error's penalty counts down with the ticks; at its end it is published at 0, deleted, and the
    // list and the search follow.
    host_.Advance(2.05);
    host_.ClearRecord();
    // The third counted second. The error began at 2.5 and stood at 1.5 and 0.5 after the first
    // two; now it falls below zero and is published as 0.0, not as -0.5. Error 1 had no penalty
    // time, and nothing is published for it.
    host_.Advance(1);
    EXPECT_THAT(PluginCrossings(), ElementsAre("publish /kua-matchmaking/v1/search/errors/0 Update",
                                               "publish /kua-matchmaking/v1/search/errors/0 Delete",
                                               "publish /kua-matchmaking/v1/search/errors Update",
                                               "publish /kua-matchmaking/v1/search Update"));
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/search/errors/0")["penaltyTimeRemaining"].ToJson(), "0.0");
}

TEST_P(SearchHostTest, ATerminatedLegacyGameDuringTheReadyCheckReportsItsDodgers) {
    // The current lobby lists no members here. Those of the last queued lobby, 2 and 3, are what
    // the dodge is judged by.
    host_.Routes()
        .OnGet(kPlayerStatus)
        .Reply(
            R"({"currentLobbyStatus":{"queueId":32},"lastQueuedLobbyStatus":{"queueId":32,"memberSummonerIds":[2,3]}})");
    Start();
    const std::string game = "com.drexgames.platform.game.GameDTO";
    // Lined up with teamOne and then teamTwo, "1120" gives summoner 3 the "2". The report expected
    // below names 3 alone, who is also in the last queued lobby, and so it is a party dodge.
    const char* terminated =
        R"({"gameState":"TERMINATED","statusOfParticipants":"1120","teamOne":[{"summonerId":1},{"summonerId":2}],)"
        R"("teamTwo":[{"summonerId":3},{"summonerId":4}]})";
    // Outside the ready check nothing happens.
    host_.DeliverLcds(game, Value::FromJson(terminated));
    // Legacy messages are deferred, so the message has to be run before the empty result means
    // anything.
    host_.RunDue();
    EXPECT_THAT(PluginCrossings(), IsEmpty());

    Gameflow(R"({"phase":"ReadyCheck"})");
    host_.ClearRecord();
    // A state in lower case and without participants adds no line: two messages are delivered, and
    // one dodge is reported. No search was put either, so the ReadyCheck phase alone is enough for
    // the report.
    host_.DeliverLcds(game, Value::FromJson(R"({"gameState":"terminated"})"));
    host_.DeliverLcds(game, Value::FromJson(terminated));
    host_.RunDue();
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre("log Detected PARTY dodge in legacy matchmaking from DTO.",
                    R"(request POST /kua-gameflow/v1/session/dodge {"dodgeIds":[3],"state":"PartyDodged"})"));
}

TEST_P(SearchHostTest, TheTeamBuildersMatchmakingUpdatesAreReportedOrAdopted) {
    host_.Routes().OnGet(kPlayerStatus).Reply(R"({"currentLobbyStatus":{"queueId":420}})");
    Start();
    struct Case {
        const char* record;
        std::vector<std::string> crossings;
    };
    // A record can tell of two dodges at once: in the third row the ready check's is reported
    // first and the dodgeData's second, both with empty ids because none were given. A single
    // dodgerId such as 12 becomes the list [12]. Error without any errors causes nothing. No row
    // creates a search, so the rows can follow one another without tidying up.
    const Case cases[] = {
        {R"({"queueId":420,"searchState":"Found","readyCheck":{"state":"InProgress"}})",
         {R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.ENTERED_READY_CHECK")"}},
        {R"({"searchState":"Searching","readyCheck":{"state":"PartyNotReady","declinerIds":[7,9]}})",
         {"log Detected PARTY dodge in team-builder matchmaking.",
          R"(request POST /kua-gameflow/v1/session/dodge {"dodgeIds":[7,9],"state":"PartyDodged"})"}},
        {R"({"readyCheck":{"state":"StrangerNotReady"},"dodgeData":{"state":"TournamentDodged"}})",
         {"log Detected STRANGER dodge in team-builder matchmaking.",
          R"(request POST /kua-gameflow/v1/session/dodge {"dodgeIds":[],"state":"StrangerDodged"})",
          "log Detected TOURNAMENT (skirv) dodge in team-builder champ select.",
          R"(request POST /kua-gameflow/v1/session/dodge {"dodgeIds":[],"state":"TournamentDodged"})"}},
        {R"({"dodgeData":{"state":"PartyDodged","dodgerId":12}})",
         {"log Detected PARTY dodge in team-builder champ select.",
          R"(request POST /kua-gameflow/v1/session/dodge {"dodgeIds":[12],"state":"PartyDodged"})"}},
        {R"({"searchState":"Canceled"})", {"log MATCHMAKING_EVENT.CANCEL_QUEUE"}},
        {R"({"searchState":"ServiceShutdown"})", {"log MATCHMAKING_EVENT.TERMINATED_IN_ERROR"}},
        {R"({"searchState":"Error"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        host_.ClearRecord();
        host_.DeliverResource("/kua-lobby-team-builder/v1/matchmaking", ResourceEventType::Update,
                              Value::FromJson(c.record));
        EXPECT_THAT(Crossings(), testing::ElementsAreArray(c.crossings));
    }
    // A record with errors is adopted, its errors numbered by the plugin.
    host_.ClearRecord();
    // The same Canceled state that caused only a CANCEL_QUEUE in the table now leads to a search:
    // errors in the record take precedence. Their ids 1 and 2 are replaced by 0 and 1.
    host_.DeliverResource("/kua-lobby-team-builder/v1/matchmaking", ResourceEventType::Update,
                          Value::FromJson(R"({"searchState":"Canceled","errors":[{"id":1},{"id":2}]})"));
    EXPECT_THAT(Crossings(), ElementsAre("log Creating new matchmaking search.",
                                         "publish /kua-matchmaking/v1/search Create",
                                         "log MATCHMAKING_EVENT.JOIN_QUEUE_FAILED",
                                         "schedule Timer: kua-matchmaking.tick-search"));
    const EndpointResponse errors = host_.Call("GET", "/kua-matchmaking/v1/search/errors");
    EXPECT_EQ(errors.body.ToJson(),
              R"([{"errorType":"","id":0,"message":"","penalizedSummonerId":0,"penaltyTimeRemaining":0.0},)"
              R"({"errorType":"","id":1,"message":"","penalizedSummonerId":0,"penaltyTimeRemaining":0.0}])");
}

TEST_P(SearchHostTest, TheLobbyDecidesOverTheSearch) {
    Start();
    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    Put(kInQueue32);
    // A member left while the leader's search is in its queue: the search is cancelled.
    host_.ClearRecord();
    host_.DeliverResource(
        kPlayerStatus, ResourceEventType::Update,
        Value::FromJson(
            R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001]}})"));
    // After the line with the reason, this is the same sequence as for the player's own DELETE.
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre(
            "log Cancelling matchmaking search because player joined or left lobby",
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
            "log MATCHMAKING_EVENT.CANCEL_QUEUE", "log Matchmaking: exiting state 'Searching'",
            R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
            "log Matchmaking: entering state 'Available'"));
    // Runs the destroy task now, so that its CANCEL_QUEUE does not reach the failed search put
    // next.
    host_.RunDue();

    // A failed search keeps only the errors of players still in the lobby.
    Put(R"({"errors":[{"penalizedSummonerId":1001},{"penalizedSummonerId":8},{"penalizedSummonerId":1001}]})");
    host_.ClearRecord();
    host_.DeliverResource(
        kPlayerStatus, ResourceEventType::Update,
        Value::FromJson(R"({"currentLobbyStatus":{"queueId":32,"memberSummonerIds":[1001]}})"));
    // The errors got the numbers 0, 1 and 2. Summoner 8 is not in the lobby, so error 1 is
    // deleted, and then the list and the search that contain it are published.
    EXPECT_THAT(PluginCrossings(), ElementsAre("publish /kua-matchmaking/v1/search/errors/1 Delete",
                                               "publish /kua-matchmaking/v1/search/errors Update",
                                               "publish /kua-matchmaking/v1/search Update"));
    const EndpointResponse errors = host_.Call("GET", "/kua-matchmaking/v1/search/errors");
    ASSERT_EQ(errors.body.Items().size(), 2u);
    // The remaining errors keep their numbers, leaving a gap at 1, so a url that a client already
    // holds still leads to the same error.
    EXPECT_EQ(errors.body[0]["id"].ToJson(), "0");
    EXPECT_EQ(errors.body[1]["id"].ToJson(), "2");

    // Leaving the lobby and joining another ends the search.
    host_.DeliverResource(kPlayerStatus, ResourceEventType::Update, Value::FromJson("{}"));
    host_.ClearRecord();
    host_.DeliverResource(kPlayerStatus, ResourceEventType::Update,
                          Value::FromJson(R"({"currentLobbyStatus":{"queueId":33}})"));
    // The search outlived the empty status and ends only with the new lobby. The cancel names the
    // search's queue 32, not the new lobby's 33. No state lines appear, because a failed search
    // had left the machine in Available.
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre(
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search"));
}

TEST_P(SearchHostTest, DodgesInTheReadyCheck) {
    Start();
    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    Put(kInQueue32);
    Gameflow(R"({"phase":"ReadyCheck"})");
    // A stranger's dodge sends the search back to its queue.
    host_.ClearRecord();
    Gameflow(R"({"phase":"Matchmaking","gameDodge":{"state":"StrangerDodged"}})");
    // The platform gets no cancel and the search is not destroyed. Only the ready check is closed,
    // and then the machine goes back to Searching with the same search.
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre("log MATCHMAKING_EVENT.STRANGER_DODGE", "log Matchmaking: exiting state 'ReadyCheck'",
                    "log Matchmaking: exiting state 'Matched'",
                    "publish /kua-matchmaking/v1/ready-check Update", "log EndReadyCheck()",
                    "log Ending ready check.", "publish /kua-matchmaking/v1/ready-check Delete",
                    "publish /kua-matchmaking/v1/search Update",
                    "log Matchmaking: entering state 'Searching'"));
    // Still readable after the ready check was deleted, because LastPublished passes over
    // deletions.
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/ready-check")["state"].Text(), "StrangerNotReady");
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").body["searchState"].Text(), "Searching");

    // A party member's dodge ends it: the decliners are published, then Available resets the search.
    Gameflow(R"({"phase":"ReadyCheck","gameDodge":{"state":"Invalid"}})");
    host_.ClearRecord();
    Gameflow(R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[7]}})");
    // The ready check is deleted twice: once when it ends and once more when the search that
    // contained it is destroyed. The cancel for queue 32 goes out only after Available has been
    // entered.
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre(
            "log MATCHMAKING_EVENT.PARTY_DODGE", "log Matchmaking: exiting state 'ReadyCheck'",
            "log Matchmaking: exiting state 'Matched'", "publish /kua-matchmaking/v1/ready-check Update",
            "log EndReadyCheck()", "log Ending ready check.",
            "publish /kua-matchmaking/v1/ready-check Delete", "publish /kua-matchmaking/v1/search Update",
            "log Matchmaking: entering state 'Available'",
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search"));
    const Value readyCheck = LastPublished("/kua-matchmaking/v1/ready-check");
    EXPECT_EQ(readyCheck["state"].Text(), "PartyNotReady");
    EXPECT_EQ(readyCheck["declinerIds"].ToJson(), "[7]");
}

TEST_P(SearchHostTest, ThePlayersOwnDodgeWhileWaitingForTheGameIsReported) {
    Start();
    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    Put(kInQueue32);
    Gameflow(R"({"phase":"ReadyCheck"})");
    Gameflow(R"({"phase":"ChampSelect"})");
    host_.ClearRecord();
    Gameflow(R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[1001,7]}})");
    // The search is published once with its dodge data before it is destroyed, so a listener
    // learns the cause. Although a cancel answer is scripted, none is requested here, and the
    // telemetry event carries the queue as the string "32".
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre("log MATCHMAKING_EVENT.PARTY_DODGE", "log Matchmaking: exiting state 'WaitingForGame'",
                    "log ExitWaitingForGame()", "log Matchmaking: exiting state 'Matched'",
                    R"(request POST /telemetry/v1/events/dnx-be-kua-matchmaking.dodged {"queueId":"32"})",
                    "publish /kua-matchmaking/v1/search Update", "log Destroying current matchmaking search.",
                    "publish /kua-matchmaking/v1/ready-check Delete",
                    "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
                    "log Matchmaking: entering state 'Available'"));
    // The dodge names 1001 and 7, but the search keeps only 1001, the player himself.
    const Value dodge = LastPublished("/kua-matchmaking/v1/search")["dodgeData"];
    EXPECT_EQ(dodge.ToJson(), R"({"dodgerId":1001,"state":"PartyDodged"})");
}

// Queue 700 is not in the scripted list and there is no lobby, yet the search is adopted. The same
// situation with queue 32 ends in a refusal and a cancel.
TEST_P(SearchHostTest, ASuppressUxQueueNeedsNoLobbyAndShowsNoWindow) {
    host_.Routes().OnGet(kPlayerStatus).Reply("{}");
    Start();
    Put(R"({"queueId":700,"searchState":"Searching"})");
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").body["queueId"].ToJson(), "700");
    // Such a search is never replaced while it exists.
    Put(R"({"queueId":701,"searchState":"Searching"})");
    EXPECT_EQ(host_.Call("GET", "/kua-matchmaking/v1/search").body["queueId"].ToJson(), "700");
    host_.ClearRecord();
    Gameflow(R"({"phase":"ReadyCheck"})");
    const std::vector<std::string> crossings = PluginCrossings();
    // The whole line is compared, which works because this request has no parameters and so
    // nothing follows its url.
    EXPECT_EQ(std::count(crossings.begin(), crossings.end(), "request POST /drexclient/ux-show"), 0);
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/ready-check")["suppressUx"].ToJson(), "true");
}

TEST_P(SearchHostTest, APenalizedSearchWaitsAndItsCancelAbandonsTheLowPriorityQueue) {
    Start();
    host_.Invokes()
        .On("clientFacadeService", "abandonQuitwardenLowPriorityQueue")
        .ReplyLcds("java.lang.Boolean", "true");
    Put(R"({"queueId":5,"lowPriorityData":{"penaltyTime":30,"penalizedSummonerIds":[7],"wardenedLeaverAccessToken":"tok"}})");
    // Penalized is entered without leaving Available, so it lies inside that state. The gameflow
    // is nevertheless told that a queue was entered, just as for a real search.
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre("log Creating new matchmaking search.", "publish /kua-matchmaking/v1/search Create",
                    "log MATCHMAKING_EVENT.LEAVER_PENALTY_BEGIN",
                    R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.ENTERED_QUEUE")",
                    "log Matchmaking: entering state 'Penalized'"));
    const EndpointResponse got = host_.Call("GET", "/kua-matchmaking/v1/search");
    EXPECT_EQ(got.body["queueId"].ToJson(), "32");
    // The remaining time starts from the penaltyTime of the body, here 30 s, and falls by one with
    // each counted second.
    EXPECT_EQ(got.body["lowPriorityData"]["penaltyTimeRemaining"].ToJson(), "30.0");
    // The penalty counts down in Penalized with the ticks of Available.
    host_.Advance(1.05);
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/search")["lowPriorityData"]["penaltyTimeRemaining"].ToJson(),
              "29.0");

    host_.ClearRecord();
    EXPECT_EQ(host_.Call("DELETE", "/kua-matchmaking/v1/search").status, 0u);
    // The low-priority queue is given up with the access token and not with a queue number, and no
    // cancel goes to the matchmakerService. The exit from Penalized comes before the request,
    // whereas an ordinary cancel asks the platform first.
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre(
            "log MATCHMAKING_EVENT.CANCEL_QUEUE", "log Matchmaking: exiting state 'Penalized'",
            R"(request POST /kua-login/v1/session/invoke "clientFacadeService" "abandonQuitwardenLowPriorityQueue" ["tok"])",
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search",
            R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")"));
    // The player gave the queue up himself: the platform's notice of it is not news (the one line is the
    // destroy task's cancel).
    host_.ClearRecord();
    host_.DeliverLcds("com.drexgames.platform.quitwarden.event.messaging.QuitwardenLowPriorityQueueAbandoned",
                      Value::FromJson("{}"));
    // Runs two things that are both due: the destroy task and the deferred notice.
    host_.RunDue();
    EXPECT_THAT(PluginCrossings(), ElementsAre("log MATCHMAKING_EVENT.CANCEL_QUEUE"));
}

TEST_P(SearchHostTest, TheReadyCheckCountsItsSecondsAndEndsInErrorWhenTheGameflowFails) {
    Start();
    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    Put(kInQueue32);
    // Puts the start of the ready check between two whole seconds of the search, so that the two
    // counts cannot be mistaken for each other.
    host_.Advance(0.55);
    Gameflow(R"({"phase":"ReadyCheck"})");
    // The ready check's timer counts from its own start, once per whole second.
    host_.ClearRecord();
    // By now the search is 1.5 s old and has passed its first whole second during the ready check,
    // yet nothing is published. At 1.05 s of its own, the ready check publishes 1.0.
    host_.Advance(0.95);
    EXPECT_THAT(PluginCrossings(), IsEmpty());
    host_.Advance(0.1);
    EXPECT_THAT(PluginCrossings(), ElementsAre("publish /kua-matchmaking/v1/ready-check Update"));
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/ready-check")["timer"].ToJson(), "1.0");

    host_.ClearRecord();
    Gameflow(R"({"phase":"TerminatedInError"})");
    // The search is published twice before it is destroyed: first together with the ready check's
    // last update, then again once the ready check has been ended. After that, Available cancels
    // queue 32 and removes the search.
    EXPECT_THAT(
        PluginCrossings(),
        ElementsAre(
            "log MATCHMAKING_EVENT.TERMINATED_IN_ERROR", "log Matchmaking: exiting state 'ReadyCheck'",
            "log Matchmaking: exiting state 'Matched'", "publish /kua-matchmaking/v1/ready-check Update",
            "publish /kua-matchmaking/v1/search Update", "log EndReadyCheck()", "log Ending ready check.",
            "publish /kua-matchmaking/v1/ready-check Delete", "publish /kua-matchmaking/v1/search Update",
            "log Matchmaking: entering state 'Available'",
            R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
            "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
            "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search"));
}

// The leader's search waits out a named leaver penalty; when it expires the search is made again, with
// the low-priority access token, and joins its queue.
TEST_P(SearchHostTest, AnExpiredLeaverPenaltyCreatesTheLeadersSearchAgain) {
    Start();
    // Two answers in turn: the first attach meets a penalty of 1500 ms, and the second, made by
    // the plugin itself after the expiry, joins the queue.
    host_.Invokes()
        .On("matchmakerService", "attachToQueue")
        .ReplyLcds(kNotificationClass,
                   R"({"playerJoinFailures":[{"reasonFailed":"LEAVER_WARDENED","summoner":{"sumId":7},)"
                   R"("leaverPenaltyMillisRemaining":1500,"accessToken":"tok"}]})")
        .Then(KuaHost::Answer::Lcds(kNotificationClass,
                                    Value::FromJson(R"({"joinedQueues":[{"queueId":32,"waitTime":2000}]})")));
    EXPECT_EQ(host_.Call("POST", "/kua-matchmaking/v1/search").status, 0u);
    EXPECT_THAT(PluginCrossings(), testing::Contains("log Matchmaking: entering state 'Penalized'"));

    // 1.5 s: 0.5 after the first counted second, -0.5 after the second, expired at the third.
    host_.Advance(2.05);
    // Published below zero: this penalty is not held at 0, unlike that of a search error, and it
    // expires one counted second later.
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/search")["lowPriorityData"]["penaltyTimeRemaining"].ToJson(),
              "-0.5");
    host_.ClearRecord();
    host_.Advance(1.0);
    const std::vector<std::string> crossings = PluginCrossings();
    // The old search is published a last time before the expiry event. The new attach repeats the
    // first one's parameters and adds the token as a second argument. The new search then comes
    // with a Create of its own, without a line about destroying the old one.
    const std::vector<std::string> expected = {
        "schedule kua-matchmaking.penalty-expired",
        "publish /kua-matchmaking/v1/search/errors Update",
        "publish /kua-matchmaking/v1/search Update",
        "log MATCHMAKING_EVENT.LEAVER_PENALTY_EXPIRED",
        "log Matchmaking: exiting state 'Penalized'",
        R"(request POST /kua-login/v1/session/invoke "matchmakerService" "attachToQueue" [{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","botDifficulty":"EASY","invitationId":null,"languages":null,"lastTessaroMessage":"","queueIds":[32],"team":[],"teamId":0},{"QUIT_WARDEN_ACCESS_TOKEN":"tok","__class":""}])",
        "log Creating new matchmaking search.",
        "publish /kua-matchmaking/v1/search Create",
        "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE",
        "log Matchmaking: exiting state 'Available'",
        R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.ENTERED_QUEUE")",
        "log Matchmaking: entering state 'Searching'",
    };
    // Keeps the range below inside the vector: with fewer crossings than expected, begin() plus
    // that size would lie past the end.
    ASSERT_GE(crossings.size(), expected.size());
    // Only the beginning is compared; crossings that come later in the same second are left open.
    EXPECT_EQ(std::vector<std::string>(crossings.begin(), crossings.begin() + expected.size()), expected);
    const EndpointResponse got = host_.Call("GET", "/kua-matchmaking/v1/search");
    EXPECT_EQ(got.body["isCurrentlyInQueue"].ToJson(), "true");
    EXPECT_EQ(got.body["estimatedQueueTime"].ToJson(), "2.0");
}

// The parameterized tests above run only through this instantiation: each once as Library and once
// as Linked, with FormName supplying the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Forms, SearchHostTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
