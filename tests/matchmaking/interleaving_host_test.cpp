// The matchmaking plugin when the host runs other callbacks in between: while one of the plugin's calls
// reads a streamed answer (the queue list it fetches, a legacy call's reply, the team builder's new search),
// or before a task the plugin scheduled has run. Each case puts a callback where it can interfere and
// checks the exact crossings and where the plugin stands afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/matchmaking/journey_host_support.h"
#include "tests/matchmaking/plugin_host_support.h"

namespace {

using KuaHost::EndpointResponse;
using KuaHost::Host;
using KuaHost::ResourceEventType;
using KuaHost::Value;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

using KuaMatchmakingTest::Form;
using KuaMatchmakingTest::FormName;
using KuaMatchmakingTest::kInQueue32;
using KuaMatchmakingTest::kLobby32;

constexpr char kSearch[] = "/kua-matchmaking/v1/search";
constexpr char kReadyCheck[] = "/kua-matchmaking/v1/ready-check";
constexpr char kNotificationClass[] = "com.drexgames.platform.matchmaking.SearchingForMatchNotification";
constexpr char kTeamBuilderSearch[] = "/kua-lobby-team-builder/v1/matchmaking/search";
constexpr char kInQueue32Found[] = R"({"joinedQueues":[{"queueId":32,"waitTime":500}]})";
// A second search of queue 32, told apart by its estimate.
constexpr char kOtherInQueue32[] =
    R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching","estimatedQueueTime":7})";
constexpr char kPenalized32[] =
    R"({"queueId":32,"lowPriorityData":{"penaltyTime":30,"penalizedSummonerIds":[7],"wardenedLeaverAccessToken":"tok"}})";

constexpr char kAttach32[] =
    R"(request POST /kua-login/v1/session/invoke "matchmakerService" "attachToQueue" [{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","botDifficulty":"EASY","invitationId":null,"languages":null,"lastTessaroMessage":"","queueIds":[32],"team":[],"teamId":0}])";
constexpr char kCancel32[] =
    R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])";
constexpr char kAbandonTok[] =
    R"(request POST /kua-login/v1/session/invoke "clientFacadeService" "abandonQuitwardenLowPriorityQueue" ["tok"])";
constexpr char kEntered[] = R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.ENTERED_QUEUE")";
constexpr char kExited[] = R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")";
constexpr char kCancelQueue[] = "log MATCHMAKING_EVENT.CANCEL_QUEUE";
constexpr char kRunDestroy[] = "run kua-matchmaking.destroy-search";

const std::vector<std::string> kDestroyed = {
    "log Destroying current matchmaking search.", "publish /kua-matchmaking/v1/ready-check Delete",
    "publish /kua-matchmaking/v1/search Delete", "schedule kua-matchmaking.destroy-search"};
// A search in its queue adopted in Available.
const std::vector<std::string> kAttached = {"log Creating new matchmaking search.",
                                            "publish /kua-matchmaking/v1/search Create",
                                            "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE",
                                            "log Matchmaking: exiting state 'Available'",
                                            kEntered,
                                            "log Matchmaking: entering state 'Searching'"};
// The same while Searching: the gameflow is told again, the machine stays.
const std::vector<std::string> kAttachedAgain = {"log Creating new matchmaking search.",
                                                 "publish /kua-matchmaking/v1/search Create",
                                                 "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE", kEntered};
// CANCEL_QUEUE from Searching.
const std::vector<std::string> kLeftSearching = {kCancelQueue, "log Matchmaking: exiting state 'Searching'",
                                                 kExited, "log Matchmaking: entering state 'Available'"};

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class InterleavingHostTest : public KuaMatchmakingTest::JourneyHostTest {
protected:
    void AttachAnswers(const char* body = kInQueue32Found) {
        host_->Invokes().On("matchmakerService", "attachToQueue").ReplyLcds(kNotificationClass, body);
    }
    void AbandonAnswers() {
        host_->Invokes()
            .On("clientFacadeService", "abandonQuitwardenLowPriorityQueue")
            .ReplyLcds("java.lang.Boolean", "true");
    }
    // The platform's answer to a cancel comes in pieces, so the plugin yields while reading it.
    void StreamTheCancel() {
        host_->Invokes()
            .On("matchmakerService", "cancelFromQueueIfPossible")
            .StreamJson(R"({"typeName":"java.lang.Boolean","body":true})", 8);
    }
    // The queue list is not there at start; the first lookup fetches it, and the answer comes in pieces.
    void StreamTheQueueListLater(const char* list = R"([{"id":420,"isTeamBuilderManaged":true},{"id":32}])") {
        host_->Routes()
            .OnGet(KuaMatchmakingTest::kQueuesPath)
            .Fail(503, "not yet")
            .Then(KuaHost::Answer::WithStream({std::string(list, 8), std::string(list + 8)}));
    }
    // Where the machine stands, told by what a DELETE does: from Searching it leaves for Available, in
    // Available (or below it) the cancel is consumed or abandons.
    bool StandsInSearching() {
        host_->ClearRecord();
        host_->Call("DELETE", kSearch);
        return Crossed("log Matchmaking: exiting state 'Searching'");
    }
};

// A destroyed search's CANCEL_QUEUE comes from a task. A new search adopted before that task has run is not
// ended by it: the machine takes the cancel first (as if the task had run), then the new search.
TEST_P(InterleavingHostTest, ADestroyedSearchsCancelNeverEndsTheNextSearch) {
    struct Case {
        const char* name;
        const char* playerStatusAtStart;
        std::function<void()> before;        // crossings not looked at
        std::function<void()> interfere;     // the search ends and a new one comes, before due work runs
        std::vector<std::string> crossings;  // of interfere and the host's due work afterwards
        const char* searchState;
        bool searching;
    };
    const Case cases[] = {
        {"cancelled, then searched again", kLobby32, [this] { Put(kInQueue32); },
         [this] {
             host_->Call("DELETE", kSearch);
             host_->Call("POST", kSearch);
         },
         Lines(
             {{kCancel32}, kDestroyed, kLeftSearching, {kAttach32, kCancelQueue}, kAttached, {kRunDestroy}}),
         "Searching", true},
        {"a party dodge ended it, then searched again", kLobby32,
         [this] {
             Gameflow(R"({"phase":"Matchmaking"})");
             Put(kInQueue32);
             Gameflow(R"({"phase":"ReadyCheck"})");
             Gameflow(R"({"phase":"ChampSelect"})");
         },
         [this] {
             Gameflow(R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[7]}})");
             host_->Call("POST", kSearch);
         },
         Lines({{"log MATCHMAKING_EVENT.PARTY_DODGE", "log Matchmaking: exiting state 'WaitingForGame'",
                 "log ExitWaitingForGame()", "log Matchmaking: exiting state 'Matched'",
                 "publish /kua-matchmaking/v1/search Update"},
                kDestroyed,
                {"log Matchmaking: entering state 'Available'", kAttach32, kCancelQueue},
                kAttached,
                {kRunDestroy}}),
         "Searching", true},
        // Joining a lobby resets the search without moving the machine, which waits in Searching for the
        // cancel; the search that failed to join then belongs in Available.
        {"a lobby joined while searching without one, then a search that failed to join", "{}",
         [this] { Put(R"({"queueId":701})"); },
         [this] {
             PlayerStatus(kLobby32);
             Put(R"({"queueId":32,"errors":[{"penalizedSummonerId":7}]})");
         },
         Lines({kDestroyed,
                kLeftSearching,
                {"log Creating new matchmaking search.", "publish /kua-matchmaking/v1/search Create",
                 "log MATCHMAKING_EVENT.JOIN_QUEUE_FAILED", kRunDestroy}}),
         "Error", false},
        {"a lobby joined while searching without one, then a search in its queue", "{}",
         [this] { Put(R"({"queueId":701})"); },
         [this] {
             PlayerStatus(kLobby32);
             Put(kInQueue32);
         },
         Lines({kDestroyed, kLeftSearching, kAttached, {kRunDestroy}}), "Searching", true},
        // Leaving the lobby abandoned the low-priority queue and announced the exit already; the machine
        // leaves Penalized without a second abandon or exit.
        {"the lobby left while penalized, then joined again and searched", kLobby32,
         [this] { Put(kPenalized32); },
         [this] {
             PlayerStatus("{}");
             PlayerStatus(kLobby32);
             host_->Call("POST", kSearch);
         },
         Lines({{kAbandonTok},
                kDestroyed,
                {kExited, kAttach32, kCancelQueue, "log Matchmaking: exiting state 'Penalized'",
                 "log Creating new matchmaking search.", "publish /kua-matchmaking/v1/search Create",
                 "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE", "log Matchmaking: exiting state 'Available'",
                 kEntered, "log Matchmaking: entering state 'Searching'", kRunDestroy}}),
         "Searching", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        host_->Routes().OnGet(KuaMatchmakingTest::kPlayerStatusPath).Reply(c.playerStatusAtStart);
        AbandonAnswers();
        AttachAnswers();
        Start();
        c.before();
        host_->ClearRecord();
        c.interfere();
        host_->RunDue();
        EXPECT_THAT(Crossings(), ElementsAreArray(c.crossings));
        const EndpointResponse search = host_->Call("GET", kSearch);
        EXPECT_EQ(search.status, 0u);
        EXPECT_EQ(search.body["searchState"].Text(), c.searchState);
        EXPECT_EQ(StandsInSearching(), c.searching);
    }
}

// The expiry of a named penalty is a task too: it belongs to the penalized search that scheduled it, not
// to a newer one that waits out a penalty of its own.
TEST_P(InterleavingHostTest, APenaltysExpiryBelongsToItsSearch) {
    Start();
    Put(R"({"queueId":32,"lowPriorityData":{"penaltyTime":0.5,"penalizedSummonerIds":[7]}})");
    // The second counted second runs the penalty out and schedules its expiry, due at once.
    host_->Advance(1.95);
    const auto expiryPending = [this] {
        for (const KuaHost::PendingTask& task : host_->Pending()) {
            if (task.label == "kua-matchmaking.penalty-expired") return true;
        }
        return false;
    };
    for (int ticks = 0; ticks < 5 && !expiryPending(); ++ticks) host_->RunNext();
    ASSERT_TRUE(expiryPending());
    // Before it runs, the search is given up and another penalized search comes.
    host_->ClearRecord();
    Put(R"({"searchState":"Canceled"})");
    Put(R"({"queueId":32,"lowPriorityData":{"penaltyTime":30,"penalizedSummonerIds":[7]}})");
    host_->RunDue();
    EXPECT_THAT(Crossings(), ElementsAreArray(Lines({kDestroyed,
                                                     {kExited, "log MATCHMAKING_EVENT.CANCEL_PARTIES_QUEUE",
                                                      "log Matchmaking: exiting state 'Penalized'",
                                                      kCancelQueue, "log Creating new matchmaking search.",
                                                      "publish /kua-matchmaking/v1/search Create",
                                                      "log MATCHMAKING_EVENT.LEAVER_PENALTY_BEGIN", kEntered,
                                                      "log Matchmaking: entering state 'Penalized'",
                                                      "run kua-matchmaking.penalty-expired", kRunDestroy}})));
    // The new search is still penalized: a cancel abandons its low-priority queue.
    host_->ClearRecord();
    host_->Call("DELETE", kSearch);
    EXPECT_TRUE(Crossed("log Matchmaking: exiting state 'Penalized'"));
}

// Joining a lobby resets the search; the platform's answer to that cancel is read in pieces, and meanwhile
// the player status changes again. The lobby kept is the latest one delivered.
TEST_P(InterleavingHostTest, ALobbyJoinedWhileTheResetYieldsIsTheLatestOne) {
    struct Case {
        const char* name;
        const char* during;
        uint32_t status;
        const char* error;  // the POST's answer afterwards
    };
    const Case cases[] = {
        {"left again", "{}", 404, "Not in a lobby!"},
        {"moved to queue 33",
         R"({"currentLobbyStatus":{"queueId":33,"isLeader":true,"memberSummonerIds":[1001,7]}})", 500,
         "Failed to attach to matchmaking queue 33: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        host_->Routes()
            .OnGet(KuaMatchmakingTest::kQueuesPath)
            .Reply(R"([{"id":420,"isTeamBuilderManaged":true},{"id":32},{"id":33}])");
        Start();
        Put(kInQueue32);
        PlayerStatus("{}");  // no low-priority token: the search stays
        StreamTheCancel();
        const std::string during = c.during;
        host_->OnNextYield([this, during](Host&) { PlayerStatus(during.c_str()); });
        host_->ClearRecord();
        PlayerStatus(kLobby32);
        EXPECT_FALSE(host_->Entries(KuaHost::EntryKind::Yield).empty());
        EXPECT_THAT(Crossings(), ElementsAreArray(Lines({{kCancel32}, kDestroyed})));
        host_->RunDue();
        const EndpointResponse answer = host_->Call("POST", kSearch);
        EXPECT_EQ(answer.status, c.status);
        ASSERT_TRUE(answer.error.has_value());
        EXPECT_THAT(*answer.error, testing::StartsWith(c.error));
    }
}

// A DELETE that arrives while the POST's new search is still being read finds no search; the search the POST
// then adopts is cancelled on its service and not kept.
TEST_P(InterleavingHostTest, ACancelWhileASearchIsCreatedCancelsThatSearch) {
    struct Case {
        const char* name;
        const char* lobby;
        std::function<void()> script;
        std::vector<std::string> created;  // the create's request
        std::vector<std::string> cancel;   // the platform's cancel afterwards
    };
    const Case cases[] = {
        {"team builder",
         R"({"currentLobbyStatus":{"queueId":420,"isLeader":true,"memberSummonerIds":[1001]}})",
         [this] {
             host_->Routes()
                 .OnPost(kTeamBuilderSearch)
                 .Stream({R"({"queueId":420,"isCurrentlyInQueue":true,)", R"("searchState":"Searching"})"});
             host_->Routes().OnDelete(kTeamBuilderSearch).Reply("null");
         },
         {R"(request POST /kua-lobby-team-builder/v1/matchmaking/search "")"},
         {"request DELETE /kua-lobby-team-builder/v1/matchmaking/search"}},
        {"legacy service",
         kLobby32,
         [this] {
             host_->Invokes()
                 .On("matchmakerService", "attachToQueue")
                 .StreamJson(std::string(R"({"typeName":")") + kNotificationClass + R"(","body":)" +
                                 kInQueue32Found + "}",
                             32);
         },
         {kAttach32},
         {kCancel32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        host_->Routes().OnGet(KuaMatchmakingTest::kPlayerStatusPath).Reply(c.lobby);
        c.script();
        Start();
        std::optional<EndpointResponse> cancelled;
        host_->OnNextYield([&cancelled](Host& host) { cancelled = host.Call("DELETE", kSearch); });
        const EndpointResponse created = host_->Call("POST", kSearch);
        EXPECT_EQ(created.status, 0u);
        EXPECT_EQ(created.error, std::nullopt);
        ASSERT_TRUE(cancelled.has_value());
        EXPECT_EQ(cancelled->status, 0u);
        EXPECT_EQ(cancelled->error, std::nullopt);
        EXPECT_THAT(Crossings(),
                    ElementsAreArray(
                        Lines({c.created, {kCancelQueue}, kAttached, c.cancel, kDestroyed, kLeftSearching})));
        EXPECT_EQ(host_->Call("GET", kSearch).status, 404u);
    }
}

// Init fetches what the neighbours know, one resource after the other, each answer read across a yield.
// What the host does during those waits (a search put, a cancel) comes after Init as far as the plugin is
// concerned: a state fetched at start does not end or reset a search that came meanwhile, and the team
// builder's search that Init adopts is cancelled when the player cancelled while Init waited.
TEST_P(InterleavingHostTest, WhatInitFetchesGoesOnAsIfTheCallbacksDuringItsWaitsCameAfter) {
    static constexpr char kSpecial700[] =
        R"({"queueId":700,"isCurrentlyInQueue":true,"searchState":"Searching"})";
    static constexpr char kTeamBuilderIn420[] =
        R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})";
    struct Case {
        const char* name;
        const char* streamed;  // the resource whose fetch is read in pieces
        const char* fetched;
        const char* teamBuilder;  // the team builder's matchmaking at start, when not the one streamed
        std::function<void(Host&)> meanwhile;
        std::vector<std::string> after;  // what Init does after the host's action
        uint32_t searchStatus;           // GET /kua-matchmaking/v1/search afterwards
    };
    const auto put = [this](const char* json) {
        return [this, json](Host&) { EXPECT_EQ(Put(json).status, 0u); };
    };
    const auto cancel = [](Host& host) { EXPECT_EQ(host.Call("DELETE", kSearch).status, 0u); };
    const char* const kGetTeamBuilder = "request GET /kua-lobby-team-builder/v1/matchmaking";
    const std::vector<std::string> kRestOfInit = {
        "request GET /kua-game-queues/v1/queues", "request GET /kua-gameflow/v1/session",
        "request GET /kua-gameflow/v1/gameflow-metadata/player-status", kGetTeamBuilder};
    const std::vector<std::string> kCancelledOnTheTeamBuilder =
        Lines({kAttached,
               {"request DELETE /kua-lobby-team-builder/v1/matchmaking/search"},
               kDestroyed,
               kLeftSearching});
    const Case cases[] = {
        {"a search put while the lobby is read is not reset for joining it",
         KuaMatchmakingTest::kPlayerStatusPath,
         kLobby32,
         nullptr,
         put(kSpecial700),
         {kGetTeamBuilder},
         0},
        {"a search put while the login is read is not reset for the lobby read later",
         KuaMatchmakingTest::kLoginPath, KuaMatchmakingTest::kLoggedInSession, nullptr, put(kSpecial700),
         kRestOfInit, 0},
        {"a search put while the team builder's error is read is not ended by it",
         KuaMatchmakingTest::kTeamBuilderPath,
         R"({"queueId":420,"searchState":"ServiceError"})",
         nullptr,
         put(kInQueue32),
         {},
         0},
        {"a search put before the team builder's cancel is asked for is not ended by it",
         KuaMatchmakingTest::kGameflowPath,
         R"({"phase":"Lobby"})",
         R"({"queueId":420,"searchState":"Canceled"})",
         put(kSpecial700),
         {"request GET /kua-gameflow/v1/gameflow-metadata/player-status", kGetTeamBuilder},
         0},
        {"a cancel while the team builder's search is read covers it", KuaMatchmakingTest::kTeamBuilderPath,
         kTeamBuilderIn420, nullptr, cancel, kCancelledOnTheTeamBuilder, 404},
        {"a cancel before the team builder's search is asked for covers it", KuaMatchmakingTest::kLoginPath,
         KuaMatchmakingTest::kLoggedInSession, kTeamBuilderIn420, cancel,
         Lines({kRestOfInit, kCancelledOnTheTeamBuilder}), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        host_->Routes().OnDelete(kTeamBuilderSearch).Reply("null");
        if (c.teamBuilder != nullptr)
            host_->Routes().OnGet(KuaMatchmakingTest::kTeamBuilderPath).Reply(c.teamBuilder);
        host_->Routes().OnGet(c.streamed).StreamJson(c.fetched, 8);
        size_t mark = 0;
        host_->OnNextYield([&](Host& h) {
            c.meanwhile(h);
            mark = h.Record().size();
        });
        ASSERT_TRUE(KuaMatchmakingTest::LoadMatchmaking(*host_, GetParam()));
        ASSERT_TRUE(host_->Init());
        EXPECT_THAT(Crossings(false, mark), ElementsAreArray(c.after));
        EXPECT_EQ(host_->Call("GET", kSearch).status, c.searchStatus);
        EXPECT_THAT(host_->Failures(), IsEmpty()) << host_->RecordText();
    }
}

// The cancel covers only what the POST itself creates: a search that comes from elsewhere during a later
// yield of the create (the legacy service's notification) stays when the create then fails.
TEST_P(InterleavingHostTest, ACancelWhileASearchIsCreatedLeavesASearchFromElsewhere) {
    host_->Routes()
        .OnGet(KuaMatchmakingTest::kPlayerStatusPath)
        .Reply(R"({"currentLobbyStatus":{"queueId":420,"isLeader":true,"memberSummonerIds":[1001]}})");
    host_->Routes()
        .OnPost(kTeamBuilderSearch)
        .Stream({R"({"queueId":420,)", R"("isCurrentlyInQueue":true,)", R"("searchState":"Searching"})"}, 2);
    Start();
    host_->OnNextYield([](Host& host) { EXPECT_EQ(host.Call("DELETE", kSearch).status, 0u); });
    host_->OnNextYield([](Host& host) {
        host.DeliverLcds(kNotificationClass, Value::FromJson(kInQueue32Found));
        host.RunDue();
    });
    const EndpointResponse created = host_->Call("POST", kSearch);
    EXPECT_EQ(created.status, 500u);
    EXPECT_THAT(
        created.error.value_or(""),
        testing::StartsWith("Entering matchmaking for teambuilder failed: Error reading streamed response"));
    EXPECT_THAT(Crossings(),
                ElementsAreArray(
                    Lines({{R"(request POST /kua-lobby-team-builder/v1/matchmaking/search "")", kCancelQueue},
                           kAttached})));
    const EndpointResponse search = host_->Call("GET", kSearch);
    EXPECT_EQ(search.status, 0u);
    EXPECT_EQ(search.body["queueId"].AsSigned(), 32);
}

// An accept or decline whose queue lookup yields while the ready check ends (the gameflow moves on to champ
// select) is answered as the service answered, and the ended ready check is not published again.
TEST_P(InterleavingHostTest, AnAnswerToAReadyCheckThatEndedMeanwhileIsNotPublished) {
    struct Case {
        const char* url;
        const char* attempt;
        const char* call;
    };
    const Case cases[] = {
        {"/kua-matchmaking/v1/ready-check/accept", "log Ready Check - User attempting to Accept",
         R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [true])"},
        {"/kua-matchmaking/v1/ready-check/decline", "log Ready Check - User attempting to Decline",
         R"(request POST /kua-login/v1/session/invoke "gameService" "acceptPoppedGame" [false])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Renew();
        StreamTheQueueListLater();
        host_->Invokes().On("gameService", "acceptPoppedGame").ReplyLcds("java.lang.Boolean", "true");
        Start();
        Gameflow(R"({"phase":"Matchmaking"})");
        Put(kInQueue32);
        Gameflow(R"({"phase":"ReadyCheck"})");
        host_->ClearRecord();
        host_->OnNextYield([this](Host&) { Gameflow(R"({"phase":"ChampSelect"})"); });
        const EndpointResponse answer = host_->Call("POST", c.url);
        EXPECT_EQ(answer.status, 0u);
        EXPECT_EQ(answer.error, std::nullopt);
        EXPECT_THAT(Crossings(),
                    ElementsAre(c.attempt, "request GET /kua-game-queues/v1/queues",
                                "log MATCHMAKING_EVENT.WAITING_FOR_GAME",
                                "log Matchmaking: exiting state 'ReadyCheck'",
                                "publish /kua-matchmaking/v1/ready-check Update", "log EndReadyCheck()",
                                "log Ending ready check.", "publish /kua-matchmaking/v1/ready-check Delete",
                                "publish /kua-matchmaking/v1/search Update",
                                "log Matchmaking: entering state 'WaitingForGame'", c.call));
        const Value readyCheck = host_->Call("GET", kReadyCheck).body;
        EXPECT_EQ(readyCheck["state"].Text(), "Invalid");
        EXPECT_EQ(readyCheck["playerResponse"].Text(), "None");
    }
}

// A search ended outside the machine, by leaving the lobby with a low-priority token or by joining a lobby
// anew, while Penalized or Searching: the queue is left once, with one destroy and one EXITED_QUEUE, by the
// time the machine has taken the destroyed search's cancel, and the machine ends in Available.
TEST_P(InterleavingHostTest, ASearchEndedOutsideTheMachineLeavesTheQueueOnce) {
    struct Case {
        const char* name;
        const char* search;
        const char* state;  // where the search put the machine
        std::function<void()> end;
        std::vector<std::string> crossings;
    };
    const Case cases[] = {
        {"penalized, left the lobby with a low-priority token", kPenalized32, "Penalized",
         [this] { PlayerStatus("{}"); },
         Lines({{kAbandonTok},
                kDestroyed,
                {kExited, kRunDestroy, kCancelQueue, "log Matchmaking: exiting state 'Penalized'"}})},
        {"penalized, joined a lobby anew",
         R"({"queueId":32,"lowPriorityData":{"penaltyTime":30,"penalizedSummonerIds":[7]}})", "Penalized",
         [this] {
             PlayerStatus("{}");
             PlayerStatus(kLobby32);
         },
         Lines({{kCancel32},
                kDestroyed,
                {kRunDestroy, kCancelQueue, "log Matchmaking: exiting state 'Penalized'", kExited}})},
        {"searching, left the lobby with a low-priority token",
         R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching",)"
         R"("lowPriorityData":{"wardenedLeaverAccessToken":"tok"}})",
         "Searching", [this] { PlayerStatus("{}"); },
         Lines({{kAbandonTok},
                kDestroyed,
                {kExited, kRunDestroy, kCancelQueue, "log Matchmaking: exiting state 'Searching'",
                 "log Matchmaking: entering state 'Available'"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        AbandonAnswers();
        Start();
        Put(c.search);
        ASSERT_TRUE(Crossed(std::string("log Matchmaking: entering state '") + c.state + "'"));
        host_->ClearRecord();
        c.end();
        host_->RunDue();
        EXPECT_THAT(Crossings(), ElementsAreArray(c.crossings));
        // In Available: a cancel is consumed.
        host_->ClearRecord();
        host_->Call("DELETE", kSearch);
        EXPECT_THAT(Crossings(), ElementsAre(kCancelQueue));
    }
}

// A search adopted while a cancel of the one before it is being answered (a DELETE, the reset of a lobby
// joined anew) or while its low-priority abandon looks up its queue is newer than that cancel: it is kept,
// in its queue, and nothing more is destroyed or left.
TEST_P(InterleavingHostTest, ASearchAdoptedWhileAnEndYieldsIsKept) {
    struct Case {
        const char* name;
        std::function<void()> script;  // before the start
        std::function<void()> before;
        std::function<void()> end;
        std::vector<std::string> crossings;
    };
    const Case cases[] = {
        {"a DELETE's platform cancel", [] {},
         [this] {
             Put(kInQueue32);
             StreamTheCancel();
         },
         [this] { host_->Call("DELETE", kSearch); }, Lines({{kCancel32}, kAttachedAgain})},
        {"the reset of a lobby joined anew", [] {},
         [this] {
             Put(kInQueue32);
             PlayerStatus("{}");
             StreamTheCancel();
         },
         [this] { PlayerStatus(kLobby32); }, Lines({{kCancel32}, kAttachedAgain})},
        {"the abandon's queue lookup",
         [this] {
             StreamTheQueueListLater();
             AbandonAnswers();
         },
         [this] { Put(kPenalized32); }, [this] { PlayerStatus("{}"); },
         // A search in its queue from Penalized: up to Available, then into Searching.
         Lines({{"request GET /kua-game-queues/v1/queues", "log Creating new matchmaking search.",
                 "publish /kua-matchmaking/v1/search Create", "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE",
                 "log Matchmaking: exiting state 'Penalized'", "log Matchmaking: exiting state 'Available'",
                 kEntered, "log Matchmaking: entering state 'Searching'", kAbandonTok}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        c.script();
        Start();
        c.before();
        host_->OnNextYield([this](Host&) { Put(kOtherInQueue32); });
        host_->ClearRecord();
        c.end();
        EXPECT_FALSE(host_->Entries(KuaHost::EntryKind::Yield).empty());
        EXPECT_THAT(Crossings(), ElementsAreArray(c.crossings));
        EXPECT_EQ(CurrentSearch()["estimatedQueueTime"].ToJson(), "7.0");
        EXPECT_TRUE(StandsInSearching());
    }
}

// The queue list the plugin fetched for a lookup arrives after the host delivered a newer one: the newer one
// stays, and the search's cancel goes to the service it names.
TEST_P(InterleavingHostTest, AQueueListDeliveredWhileTheLookupYieldsIsKept) {
    StreamTheQueueListLater(R"([{"id":32}])");
    host_->Routes().OnDelete(kTeamBuilderSearch).Reply("null");
    Start();
    Put(kInQueue32);
    host_->OnNextYield([](Host& host) {
        host.DeliverResource(KuaMatchmakingTest::kQueuesPath, ResourceEventType::Update,
                             Value::FromJson(R"([{"id":32,"isTeamBuilderManaged":true}])"));
    });
    host_->ClearRecord();
    EXPECT_EQ(host_->Call("DELETE", kSearch).status, 0u);
    EXPECT_THAT(Crossings(),
                ElementsAreArray(Lines({{"request GET /kua-game-queues/v1/queues",
                                         "request DELETE /kua-lobby-team-builder/v1/matchmaking/search"},
                                        kDestroyed,
                                        kLeftSearching})));
}

// The first fetch of each followed resource is read across a yield (its answer streamed), and meanwhile
// the host delivers a newer state of it, or the plugin's own lookup fetches a newer queue list: the fetched
// answer is older, and the plugin goes on from the newer state.
TEST_P(InterleavingHostTest, AResourceToldWhileItsFirstFetchIsReadIsTheOneKept) {
    static constexpr char kTeamBuilderIn32[] =
        R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching"})";
    static constexpr char kSpecial700[] =
        R"({"queueId":700,"isCurrentlyInQueue":true,"searchState":"Searching"})";
    const std::vector<std::string> kTeamBuilderAttached =
        Lines({{R"(request POST /kua-lobby-team-builder/v1/matchmaking/search "")"}, kAttached});
    struct Case {
        const char* name;
        const char* path;
        const char* fetched;  // the first fetch's answer, read in pieces
        std::function<void(Host&)> meanwhile;
        std::function<void()> then;          // after Init and the due work
        std::vector<std::string> crossings;  // of then
    };
    const Case cases[] = {
        {"the player left the lobby",
         KuaMatchmakingTest::kPlayerStatusPath,
         kLobby32,
         [](Host& h) {
             h.DeliverResource(KuaMatchmakingTest::kPlayerStatusPath, ResourceEventType::Update,
                               Value::FromJson("{}"));
         },
         [this] {
             const EndpointResponse post = host_->Call("POST", kSearch);
             EXPECT_EQ(post.status, 404u);
             EXPECT_EQ(post.error.value_or(""), "Not in a lobby!");
         },
         {}},
        {"the player joined a lobby", KuaMatchmakingTest::kPlayerStatusPath, R"({"currentLobbyStatus":null})",
         [](Host& h) {
             h.DeliverResource(KuaMatchmakingTest::kPlayerStatusPath, ResourceEventType::Update,
                               Value::FromJson(kLobby32));
         },
         [this] {
             AttachAnswers();
             EXPECT_EQ(host_->Call("POST", kSearch).status, 0u);
         },
         Lines(
             {{R"(request POST /kua-login/v1/session/invoke "matchmakerService" "attachToQueue" [{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","botDifficulty":"EASY","invitationId":null,"languages":null,"lastTessaroMessage":"","queueIds":[32],"team":[],"teamId":0}])"},
              kAttached})},
        {"the queue went to the team builder", KuaMatchmakingTest::kQueuesPath, R"([{"id":32}])",
         [](Host& h) {
             h.DeliverResource(KuaMatchmakingTest::kQueuesPath, ResourceEventType::Update,
                               Value::FromJson(R"([{"id":32,"isTeamBuilderManaged":true}])"));
         },
         [this] {
             host_->Routes().OnPost(kTeamBuilderSearch).Reply(kTeamBuilderIn32);
             EXPECT_EQ(host_->Call("POST", kSearch).status, 0u);
         },
         kTeamBuilderAttached},
        {"the lookup fetched a newer queue list", KuaMatchmakingTest::kQueuesPath, R"([{"id":700}])",
         [this](Host& h) {
             // A search of queue 700 needs no lobby; its DELETE looks its service up, which fetches the list.
             h.Routes()
                 .OnGet(KuaMatchmakingTest::kQueuesPath)
                 .Reply(R"([{"id":700,"isTeamBuilderManaged":true}])");
             h.Routes().OnDelete(kTeamBuilderSearch).Reply("null");
             Put(kSpecial700);
             EXPECT_EQ(h.Call("DELETE", kSearch).status, 0u);
         },
         [this] {
             Put(kSpecial700);
             EXPECT_EQ(host_->Call("DELETE", kSearch).status, 0u);
         },
         Lines({{"log Creating new matchmaking search.", "publish /kua-matchmaking/v1/search Create",
                 "log MATCHMAKING_EVENT.ATTACHED_TO_QUEUE", "log Matchmaking: exiting state 'Available'",
                 kEntered, "log Matchmaking: entering state 'Searching'",
                 "request DELETE /kua-lobby-team-builder/v1/matchmaking/search"},
                kDestroyed,
                kLeftSearching})},
        {"the session reconnected",
         KuaMatchmakingTest::kLoginPath,
         R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})",
         [](Host& h) {
             h.DeliverResource(KuaMatchmakingTest::kLoginPath, ResourceEventType::Update,
                               Value::FromJson(KuaMatchmakingTest::kLoggedInSession));
         },
         [this] {
             // Connected already: only a drop and a return is a reconnect, which the legacy queue's
             // service answers with a dodge report while the gameflow is in matchmaking.
             Gameflow(R"({"phase":"Matchmaking"})");
             Login(ResourceEventType::Update, KuaMatchmakingTest::kLoggedInSession);
             Login(ResourceEventType::Update,
                   R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})");
             Login(ResourceEventType::Update, KuaMatchmakingTest::kLoggedInSession);
         },
         {"log Detected PARTY dodge in legacy matchmaking after reconnect.",
          R"(request POST /kua-gameflow/v1/session/dodge {"dodgeIds":[1001],"state":"PartyDodged"})"}},
        {"the team builder's search was cancelled",
         KuaMatchmakingTest::kTeamBuilderPath,
         R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})",
         [](Host& h) {
             h.DeliverResource(KuaMatchmakingTest::kTeamBuilderPath, ResourceEventType::Update,
                               Value::FromJson(R"({"queueId":420,"searchState":"Canceled"})"));
         },
         [this] { EXPECT_EQ(host_->Call("GET", kSearch).status, 404u); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        host_->Routes().OnGet(c.path).StreamJson(c.fetched, 8);
        host_->OnNextYield(c.meanwhile);
        Start();
        host_->RunDue();
        host_->ClearRecord();
        c.then();
        EXPECT_THAT(Crossings(), ElementsAreArray(c.crossings));
        EXPECT_THAT(host_->Failures(), IsEmpty()) << host_->RecordText();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, InterleavingHostTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
