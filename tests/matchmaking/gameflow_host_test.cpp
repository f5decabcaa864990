// The gameflow, login and game-notification side of the matchmaking plugin through the simulated host:
// which login sessions make the player's own id and a reconnect, what each kind of dodge does to the
// search (and when the player's own dodge is reported), a stranger's dodge that sends the party back to
// its search, and a player who quits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/matchmaking/journey_host_support.h"

namespace {

using KuaHost::ResourceEventType;
using KuaHost::Value;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

using KuaMatchmakingTest::Form;
using KuaMatchmakingTest::FormName;
using KuaMatchmakingTest::kInQueue32;

constexpr char kDodgedTelemetry32[] =
    R"(request POST /telemetry/v1/events/dnx-be-kua-matchmaking.dodged {"queueId":"32"})";

class GameflowHostTest : public KuaMatchmakingTest::JourneyHostTest {
protected:
    // A search in queue 32 through its ready check into champ select.
    void IntoWaitingForGame() {
        Put(kInQueue32);
        Gameflow(R"({"phase":"ReadyCheck"})");
        Gameflow(R"({"phase":"ChampSelect"})");
    }
    std::vector<std::string> DestroyLines() const {
        return {"log Destroying current matchmaking search.",
                "publish /kua-matchmaking/v1/ready-check Delete", "publish /kua-matchmaking/v1/search Delete",
                "schedule kua-matchmaking.destroy-search"};
    }
};

// Which gameflow updates dispatch what, in one running session (no search, so each event is only logged
// and consumed in Available): the phase table while nobody dodged, a dodge for any phase change otherwise,
// and nothing while the phase stays; Create and Delete events are not taken.
TEST_P(GameflowHostTest, PhaseChangesAndDodgeStatesChooseTheEvent) {
    constexpr auto Update = ResourceEventType::Update;
    struct Step {
        ResourceEventType type;
        const char* session;
        const char* event;  // the dispatched event, or none
    };
    const Step steps[] = {
        {Update, R"({"phase":"None"})", nullptr},
        {Update, R"({"phase":"Lobby"})", nullptr},
        {Update, R"({"phase":"Matchmaking"})", nullptr},
        {Update, R"({"phase":"GameStart"})", nullptr},
        {Update, R"({"phase":"Reconnect"})", nullptr},
        {Update, R"({"phase":"WaitingForStats"})", nullptr},
        {Update, R"({"phase":"PreEndOfGame"})", nullptr},
        {Update, R"({"phase":"EndOfGame"})", nullptr},
        {Update, R"({"phase":"ReadyCheck","gameDodge":{"state":"PartyDodged"}})", "PARTY_DODGE"},
        {Update, R"({"phase":"ChampSelect","gameDodge":{"state":"TournamentDodged"}})", "TOURNAMENT_DODGE"},
        {Update, R"({"phase":"TerminatedInError","gameDodge":{"state":"StrangerDodged"}})", "STRANGER_DODGE"},
        {Update, R"({"phase":"TerminatedInError","gameDodge":{"state":"PartyDodged","dodgeIds":[7]}})",
         nullptr},
        {Update, R"({"phase":"None"})", nullptr},
        {Update, R"({"phase":"CheckedIntoTournament"})", "CANCEL_QUEUE"},
        // Neither is stored: the phase to compare with stays CheckedIntoTournament.
        {ResourceEventType::Delete, "null", nullptr},
        {Update, R"({"phase":"CheckedIntoTournament"})", nullptr},
        {ResourceEventType::Create, R"({"phase":"InProgress"})", nullptr},
        {Update, R"({"phase":"CheckedIntoTournament"})", nullptr},
        {Update, R"({"phase":"InProgress"})", "GAME_STARTED"},
    };
    Start();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.session);
        host_->ClearRecord();
        host_->DeliverResource(KuaMatchmakingTest::kGameflowPath, step.type, Value::FromJson(step.session));
        if (step.event == nullptr) {
            EXPECT_THAT(Crossings(), IsEmpty());
        } else {
            EXPECT_THAT(Crossings(), ElementsAre(std::string("log MATCHMAKING_EVENT.") + step.event));
        }
    }
}

struct LoginStep {
    ResourceEventType type;
    const char* session;
};

// The player's own id is what the dodge telemetry looks for: it is sent only when that id is among the
// dodgers. The id is taken only on the change to logged in (succeeded, with both ids non-zero) and
// cleared only by a Delete of the session.
TEST_P(GameflowHostTest, TheOwnIdIsTakenOnTheChangeToLoggedInAndClearedByADelete) {
    constexpr auto Update = ResourceEventType::Update;
    struct Case {
        const char* name;
        const char* atStart;
        std::vector<LoginStep> steps;
        uint64_t dodger;
        bool reported;
    };
    const Case cases[] = {
        {"logged in at start", KuaMatchmakingTest::kLoggedInSession, {}, 1001, true},
        {"account id 0", R"({"state":"SUCCEEDED","summonerId":1001,"accountId":0})", {}, 1001, false},
        {"summoner id 0", R"({"state":"SUCCEEDED","summonerId":0,"accountId":2002})", {}, 1001, false},
        {"not yet succeeded",
         R"({"state":"IN_PROGRESS","summonerId":1001,"accountId":2002})",
         {},
         1001,
         false},
        {"a failed login", R"({"state":"ERROR","summonerId":1001,"accountId":2002})", {}, 1001, false},
        {"logging out keeps the id",
         KuaMatchmakingTest::kLoggedInSession,
         {{Update, R"({"state":"LOGGING_OUT","summonerId":1001,"accountId":2002})"}},
         1001,
         true},
        {"a delete clears the id",
         KuaMatchmakingTest::kLoggedInSession,
         {{ResourceEventType::Delete, "null"}},
         1001,
         false},
        {"another id while logged in is not taken",
         KuaMatchmakingTest::kLoggedInSession,
         {{Update, R"({"state":"SUCCEEDED","summonerId":3003,"accountId":2002,"connected":true})"}},
         3003,
         false},
        {"the first id stays while logged in",
         KuaMatchmakingTest::kLoggedInSession,
         {{Update, R"({"state":"SUCCEEDED","summonerId":3003,"accountId":2002,"connected":true})"}},
         1001,
         true},
        {"a new login takes the new id",
         KuaMatchmakingTest::kLoggedInSession,
         {{Update, R"({"state":"LOGGING_OUT","summonerId":1001,"accountId":2002})"},
          {Update, R"({"state":"SUCCEEDED","summonerId":3003,"accountId":2002})"}},
         3003,
         true},
        {"logging in later takes the id",
         R"({"state":"IN_PROGRESS"})",
         {{Update, R"({"state":"SUCCEEDED","summonerId":3003,"accountId":2002})"}},
         3003,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        host_->Routes().OnGet(KuaMatchmakingTest::kLoginPath).Reply(c.atStart);
        Start();
        for (const LoginStep& step : c.steps) Login(step.type, step.session);
        IntoWaitingForGame();
        host_->ClearRecord();
        const std::string dodge = R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[7,)" +
                                  std::to_string(c.dodger) + "]}}";
        Gameflow(dodge.c_str());
        EXPECT_EQ(Crossed(kDodgedTelemetry32), c.reported);
        // Reported or not, the dodge ends the search.
        EXPECT_TRUE(Crossed("log Destroying current matchmaking search."));
        EXPECT_THAT(host_->Failures(), IsEmpty());
    }
}

// A reconnect is a session that stays logged in while its connection comes back; only then, and only in a
// lobby, is the lobby queue's service asked to look for a dodge (the legacy service reports the player).
TEST_P(GameflowHostTest, OnlyAReconnectWhileLoggedInAndInALobbyChecksForADodge) {
    constexpr auto Update = ResourceEventType::Update;
    constexpr char kOffline[] =
        R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})";
    constexpr char kOnline[] = R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})";
    struct Case {
        const char* name;
        const char* atStart;
        const char* playerStatus;
        std::vector<LoginStep> before;  // then the record is cleared and the last session arrives
        const char* last;
        bool checked;
    };
    const Case cases[] = {
        {"connection back while logged in", kOffline, KuaMatchmakingTest::kLobby32, {}, kOnline, true},
        {"connection back after going offline",
         kOnline,
         KuaMatchmakingTest::kLobby32,
         {{Update, kOffline}},
         kOnline,
         true},
        {"staying connected", kOnline, KuaMatchmakingTest::kLobby32, {}, kOnline, false},
        {"losing the connection", kOnline, KuaMatchmakingTest::kLobby32, {}, kOffline, false},
        {"logging in already connected",
         R"({"state":"IN_PROGRESS","connected":false})",
         KuaMatchmakingTest::kLobby32,
         {},
         kOnline,
         false},
        {"connection back while logged out",
         R"({"state":"SUCCEEDED","summonerId":1001,"accountId":0,"connected":false})",
         KuaMatchmakingTest::kLobby32,
         {},
         R"({"state":"SUCCEEDED","summonerId":1001,"accountId":0,"connected":true})",
         false},
        {"connection back while logging out",
         kOffline,
         KuaMatchmakingTest::kLobby32,
         {},
         R"({"state":"LOGGING_OUT","summonerId":1001,"accountId":2002,"connected":true})",
         false},
        {"connection back after a delete",
         kOffline,
         KuaMatchmakingTest::kLobby32,
         {{ResourceEventType::Delete, "null"}},
         kOnline,
         false},
        {"connection back without a lobby", kOffline, "{}", {}, kOnline, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        host_->Routes().OnGet(KuaMatchmakingTest::kLoginPath).Reply(c.atStart);
        host_->Routes().OnGet(KuaMatchmakingTest::kPlayerStatusPath).Reply(c.playerStatus);
        host_->Routes().OnPost("/kua-gameflow/v1/session/dodge").Reply("null");
        Start();
        Gameflow(R"({"phase":"Matchmaking"})");
        for (const LoginStep& step : c.before) Login(step.type, step.session);
        host_->ClearRecord();
        Login(Update, c.last);
        if (c.checked) {
            EXPECT_THAT(
                Crossings(),
                ElementsAre(
                    "log Detected PARTY dodge in legacy matchmaking after reconnect.",
                    R"(request POST /kua-gameflow/v1/session/dodge {"dodgeIds":[1001],"state":"PartyDodged"})"));
        } else {
            EXPECT_THAT(Crossings(), IsEmpty());
        }
        EXPECT_THAT(host_->Failures(), IsEmpty());
    }
}

// Each kind of dodge while the game is being set up: what the search records, whether it survives, and
// when the player's own dodge is reported with the lobby's queue.
TEST_P(GameflowHostTest, EveryKindOfDodgeIsRecordedInTheSearch) {
    struct Case {
        const char* name;
        bool inReadyCheck;  // else in champ select
        const char* lobby;  // a player status before the dodge, or none
        const char* session;
        const char* event;
        const char* telemetryQueueId;  // the own dodge is reported with this queue id, or not at all
        const char* dodgeData;
        const char* searchState;
        bool kept;
    };
    const Case cases[] = {
        {"a stranger", false, nullptr,
         R"({"phase":"Matchmaking","gameDodge":{"state":"StrangerDodged","dodgeIds":[1001]}})",
         "STRANGER_DODGE", nullptr, R"({"dodgerId":0,"state":"StrangerDodged"})", "Searching", true},
        {"a tournament team", false, nullptr,
         R"({"phase":"Lobby","gameDodge":{"state":"TournamentDodged","dodgeIds":[1001]}})",
         "TOURNAMENT_DODGE", nullptr, R"({"dodgerId":0,"state":"TournamentDodged"})", "Canceled", false},
        {"a tournament team in the ready check", true, nullptr,
         R"({"phase":"Lobby","gameDodge":{"state":"TournamentDodged"}})", "TOURNAMENT_DODGE", nullptr,
         R"({"dodgerId":0,"state":"TournamentDodged"})", "Canceled", false},
        {"a party without dodgers", false, nullptr,
         R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged"}})", "PARTY_DODGE", nullptr,
         R"({"dodgerId":0,"state":"Invalid"})", "Found", false},
        {"other party members", false, nullptr,
         R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[7,8]}})", "PARTY_DODGE", nullptr,
         R"({"dodgerId":7,"state":"PartyDodged"})", "Found", false},
        {"the player among them", false, nullptr,
         R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[7,1001]}})", "PARTY_DODGE", "32",
         R"({"dodgerId":7,"state":"PartyDodged"})", "Found", false},
        {"the player, out of his lobby", false, "{}",
         R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[1001]}})", "PARTY_DODGE", "-1",
         R"({"dodgerId":1001,"state":"PartyDodged"})", "Found", false},
        {"the player, in a lobby of a negative queue id", false,
         R"({"currentLobbyStatus":{"queueId":-5,"isLeader":true,"memberSummonerIds":[1001,7]}})",
         R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[1001]}})", "PARTY_DODGE", "-5",
         R"({"dodgerId":1001,"state":"PartyDodged"})", "Found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        Start();
        Put(kInQueue32);
        Gameflow(R"({"phase":"ReadyCheck"})");
        if (!c.inReadyCheck) Gameflow(R"({"phase":"ChampSelect"})");
        if (c.lobby != nullptr) PlayerStatus(c.lobby);
        host_->ClearRecord();
        Gameflow(c.session);

        std::vector<std::string> expected = {std::string("log MATCHMAKING_EVENT.") + c.event};
        if (c.inReadyCheck) {
            expected.push_back("log Matchmaking: exiting state 'ReadyCheck'");
        } else {
            expected.push_back("log Matchmaking: exiting state 'WaitingForGame'");
            expected.push_back("log ExitWaitingForGame()");
        }
        expected.push_back("log Matchmaking: exiting state 'Matched'");
        if (c.telemetryQueueId != nullptr) {
            expected.push_back(std::string("request POST ") + KuaMatchmakingTest::kTelemetryDodgedPath +
                               R"( {"queueId":")" + c.telemetryQueueId + R"("})");
        }
        expected.push_back("publish /kua-matchmaking/v1/search Update");
        if (c.kept) {
            expected.push_back("log Matchmaking: entering state 'Searching'");
        } else {
            for (const std::string& line : DestroyLines()) expected.push_back(line);
            // Available's entry finds no search left to cancel.
            expected.push_back("log Matchmaking: entering state 'Available'");
        }
        EXPECT_THAT(Crossings(), ElementsAreArray(expected));
        const Value published = LastPublished("/kua-matchmaking/v1/search");
        EXPECT_EQ(published["dodgeData"].ToJson(), c.dodgeData);
        EXPECT_EQ(published["searchState"].Text(), c.searchState);
        EXPECT_EQ(host_->Call("GET", "/kua-matchmaking/v1/search").status, c.kept ? 0u : 404u);
        if (!c.kept) {
            // The destroy task's CANCEL_QUEUE reaches Available later and is consumed there.
            host_->ClearRecord();
            host_->RunDue();
            EXPECT_THAT(Crossings(), ElementsAre("run kua-matchmaking.destroy-search",
                                                 "log MATCHMAKING_EVENT.CANCEL_QUEUE"));
        }
        EXPECT_THAT(host_->Failures(), IsEmpty());
    }
}

// A stranger who does not accept sends the party back to its search: the search stays with its time in
// queue, keeps ticking in Searching, and the next match begins a fresh ready check.
TEST_P(GameflowHostTest, AStrangersDodgeReturnsToTheSearchWhichKeepsItsTime) {
    Start();
    Put(kInQueue32);
    host_->Advance(2.05);
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/search")["timeInQueue"].ToJson(), "2.0");
    Gameflow(R"({"phase":"ReadyCheck"})");
    host_->Advance(1.0);
    host_->ClearRecord();
    Gameflow(R"({"phase":"Matchmaking","gameDodge":{"state":"StrangerDodged","dodgeIds":[55]}})");
    // (The dodge's own crossings are checked with the other dodges in the ready check.)
    const std::vector<std::string> dodged = Crossings();
    ASSERT_FALSE(dodged.empty());
    EXPECT_EQ(dodged.back(), "log Matchmaking: entering state 'Searching'");
    EXPECT_FALSE(Crossed("log Destroying current matchmaking search."));
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/ready-check")["state"].Text(), "StrangerNotReady");
    EXPECT_THAT(Published("/kua-matchmaking/v1/search", "searchState"), ElementsAre(R"("Searching")"));
    const Value kept = CurrentSearch();
    EXPECT_EQ(kept["readyCheck"]["state"].Text(), "Invalid");
    EXPECT_EQ(kept["isCurrentlyInQueue"].ToJson(), "true");

    // Back in Searching the tick counts from where Searching left off, so the seconds of the ready check
    // are counted too.
    host_->ClearRecord();
    host_->Advance(1.0);
    EXPECT_THAT(Published("/kua-matchmaking/v1/search", "timeInQueue"), ElementsAre("3.0", "4.0"));

    host_->ClearRecord();
    Gameflow(R"({"phase":"ReadyCheck","gameDodge":{"state":"Invalid"}})");
    EXPECT_TRUE(Crossed("log Beginning ready check."));
    EXPECT_EQ(LastPublished("/kua-matchmaking/v1/ready-check")["state"].Text(), "InProgress");
}

// "PLAYER_QUIT" from the legacy service cancels the queue wherever the search stands.
TEST_P(GameflowHostTest, APlayerWhoQuitsCancelsTheQueue) {
    Start();
    Put(kInQueue32);
    host_->ClearRecord();
    host_->DeliverLcds("com.drexgames.platform.game.message.GameNotification",
                       Value::FromJson(R"({"type":"PLAYER_QUIT","messageCode":"x","messageArgument":"y"})"));
    host_->RunDue();
    std::vector<std::string> expected = {
        "log MATCHMAKING_EVENT.CANCEL_QUEUE",
        "log Matchmaking: exiting state 'Searching'",
        R"(request POST /kua-gameflow/v1/session/event "GAMEFLOW_EVENT.EXITED_QUEUE")",
        "log Matchmaking: entering state 'Available'",
        R"(request POST /kua-login/v1/session/invoke "matchmakerService" "cancelFromQueueIfPossible" [32])",
    };
    for (const std::string& line : DestroyLines()) expected.push_back(line);
    expected.push_back("run kua-matchmaking.destroy-search");
    expected.push_back("log MATCHMAKING_EVENT.CANCEL_QUEUE");
    EXPECT_THAT(Crossings(), ElementsAreArray(expected));
    EXPECT_EQ(host_->Call("GET", "/kua-matchmaking/v1/search").status, 404u);
}

INSTANTIATE_TEST_SUITE_P(Forms, GameflowHostTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
