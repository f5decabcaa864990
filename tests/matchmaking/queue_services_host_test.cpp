// The two real queue services in the simulated host, on the product library: the legacy platform service
// played by the host's invoke responders and legacy messages, the lobby's team builder by scripted routes
// and deliveries of its matchmaking resource. Each case checks the exact crossings: invoke requests with
// their "__class" members, dodge and gameflow POSTs with their records, publications, log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

extern "C" void KUA_HOST_CALL load_kua_matchmaking_linked(PluginHostInfo* info);

namespace {

using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::ResourceEventType;
using KuaHost::Value;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kLogin[] = "/kua-login/v1/session";
constexpr char kQueues[] = "/kua-game-queues/v1/queues";
constexpr char kGameflow[] = "/kua-gameflow/v1/session";
constexpr char kPlayerStatus[] = "/kua-gameflow/v1/gameflow-metadata/player-status";
constexpr char kTeamBuilder[] = "/kua-lobby-team-builder/v1/matchmaking";
constexpr char kSearchNotification[] = "com.drexgames.platform.matchmaking.SearchingForMatchNotification";
constexpr char kGameDto[] = "com.drexgames.platform.game.GameDTO";
constexpr char kAbandoned[] = "com.drexgames.platform.quitwarden.event.messaging.QuitwardenLowPriorityQueueAbandoned";

constexpr char kGameflowEvent[] = "/kua-gameflow/v1/session/event";
constexpr char kGameflowDodge[] = "/kua-gameflow/v1/session/dodge";
constexpr char kInvoke[] = "/kua-login/v1/session/invoke";

// The player 1001 with 1002 in the lobby L1 of the legacy queue 32, which they last queued for.
constexpr char kInLobby[] = R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"lobbyId":"L1",
                                 "memberSummonerIds":[1001,1002]},
                                 "lastQueuedLobbyStatus":{"queueId":32,"memberSummonerIds":[1001,1002]}})";
constexpr char kAttached32[] = R"({"joinedQueues":[{"queueId":32,"waitTime":90000}]})";

class QueueServicesHostTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(host_->Failures(), IsEmpty()) << host_->RecordText(); }

    // Queues 420 and 700 are the team builder's, 32 the legacy service's.
    void Start(const char* playerStatus = kInLobby) {
        host_->Routes().OnGet(kLogin).Reply(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})");
        host_->Routes().OnGet(kQueues).Reply(
            R"([{"id":420,"isTeamBuilderManaged":true},{"id":700,"isTeamBuilderManaged":true},{"id":32}])");
        host_->Routes().OnGet(kGameflow).Reply(R"({"phase":"Lobby"})");
        host_->Routes().OnGet(kPlayerStatus).Reply(playerStatus);
        host_->Routes().OnGet(kTeamBuilder).Fail(404, "no matchmaking");
        host_->Routes().OnPost(kGameflowEvent).Reply("null");
        host_->Routes().OnPost(kGameflowDodge).Reply("null");
        host_->Routes().OnPost("/drexclient/ux-show").Reply("null");
        ASSERT_TRUE(host_->Load(&load_kua_matchmaking_linked)) << host_->LastError();
        ASSERT_TRUE(host_->Init());
        host_->ClearRecord();
    }
    // A new host for the next case; the old one unloads its library first.
    void Renew() {
        EXPECT_THAT(host_->Failures(), IsEmpty()) << host_->RecordText();
        host_.reset();
        host_ = std::make_unique<Host>();
    }

    // A legacy message, run by the task the plugin makes of it.
    void Lcds(const char* typeName, const char* json) {
        host_->DeliverLcds(typeName, Value::FromJson(json));
        host_->RunDue();
    }
    void Gameflow(const char* json) {
        host_->DeliverResource(kGameflow, ResourceEventType::Update, Value::FromJson(json));
    }
    void TeamBuilder(ResourceEventType type, const char* json) {
        host_->DeliverResource(kTeamBuilder, type, Value::FromJson(json));
    }

    std::vector<std::string> Lines(std::initializer_list<EntryKind> kinds) const {
        std::vector<std::string> out;
        for (const Entry& entry : host_->Record()) {
            for (EntryKind kind : kinds) {
                if (entry.kind == kind) out.push_back(entry.ToString());
            }
        }
        return out;
    }
    // Log lines, requests and publications in order; a publication as its event name, type and uri.
    std::vector<std::string> Crossings() const {
        std::vector<std::string> out;
        for (const Entry& entry : host_->Record()) {
            if (entry.kind == EntryKind::Log || entry.kind == EntryKind::Request) {
                out.push_back(entry.ToString());
            } else if (entry.kind == EntryKind::SendEvent) {
                out.push_back("send " + entry.name + " " + entry.payload["eventType"].Text() + " " +
                              entry.payload["uri"].Text());
            }
        }
        return out;
    }
    std::vector<std::string> Logs() const { return host_->LogTexts(); }
    // The data of the last publication of uri.
    Value Published(const std::string& uri) const {
        Value last;
        for (const Entry& entry : host_->Record()) {
            if (entry.kind == EntryKind::SendEvent && entry.name == "OnJsonApiEvent" &&
                entry.payload["uri"].Text() == uri) {
                last = entry.payload["data"];
            }
        }
        return last;
    }
    // The search as GET answers it; null without one.
    Value Search() {
        const KuaHost::EndpointResponse response = host_->Call("GET", "/kua-matchmaking/v1/search");
        return response.error ? Value() : response.body;
    }
    std::unique_ptr<Host> host_ = std::make_unique<Host>();
};

// --- Legacy platform service

TEST_F(QueueServicesHostTest, ASearchNotificationOfTheLegacyServiceIsAdoptedFromItsTask) {
    Start();
    host_->DeliverLcds(kSearchNotification, Value::FromJson(kAttached32));
    // Nothing runs inside the host's event callback.
    EXPECT_THAT(Lines({EntryKind::Deliver, EntryKind::Schedule, EntryKind::Log}),
                ElementsAre(std::string(R"(deliver "OnLcdsEvent_com_drexgames_platform_matchmaking_SearchingForMatchNotification" flag=1 {"clientId":"","subtopic":"","typeName":"com.drexgames.platform.matchmaking.SearchingForMatchNotification","body":)") +
                                kAttached32 + "}",
                            R"x(schedule #1 "Event: OnLcdsEvent (com.drexgames.platform.matchmaking.SearchingForMatchNotification)" delay=0 due=0)x"));
    host_->ClearRecord();
    host_->RunDue();
    EXPECT_THAT(Crossings(),
                ElementsAre(R"(log ALWAYS "Creating new matchmaking search.")",
                            "send OnJsonApiEvent_kua-matchmaking_v1_search Create /kua-matchmaking/v1/search",
                            "send OnJsonApiEvent Create /kua-matchmaking/v1/search",
                            R"(log ALWAYS "MATCHMAKING_EVENT.ATTACHED_TO_QUEUE")",
                            R"(log ALWAYS "Matchmaking: exiting state 'Available'")",
                            R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.ENTERED_QUEUE"] -> 200 null (route))",
                            R"(log ALWAYS "Matchmaking: entering state 'Searching'")"));
    const Value search = Published("/kua-matchmaking/v1/search");
    EXPECT_EQ(search["queueId"].AsSigned(), 32);
    EXPECT_TRUE(search["isCurrentlyInQueue"].AsBool());
    EXPECT_EQ(search["searchState"].Text(), "Searching");
    // 90000 ms as a float product.
    EXPECT_EQ(search["estimatedQueueTime"].AsFloat(), static_cast<double>(90000.0f * 0.001f));
    EXPECT_THAT(search["errors"].Items(), IsEmpty());
}

TEST_F(QueueServicesHostTest, JoinFailuresAndLeaverPenaltiesOfANotificationDecideTheEvent) {
    struct Case {
        const char* name;
        const char* notification;
        const char* event;
        const char* searchState;
        std::vector<int64_t> errorIds;
        double penaltyTimeRemaining;
        const char* token;
    };
    const Case cases[] = {
        {"join failures", R"({"playerJoinFailures":[
             {"summoner":{"sumId":1002},"reasonFailed":"QUEUE_DODGER","dodgePenaltyRemainingTime":30000},
             {"summoner":{"sumId":1001},"reasonFailed":"QUEUE_RESTRICTED","message":"no"}]})",
         "MATCHMAKING_EVENT.JOIN_QUEUE_FAILED", "Error", {0, 1}, 0.0, ""},
        {"leaver penalty", R"({"playerJoinFailures":[
             {"summoner":{"sumId":1002},"reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":5000,
              "accessToken":"tok"}]})",
         "MATCHMAKING_EVENT.LEAVER_PENALTY_BEGIN", "Searching", {}, 5.0, "tok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        Start();
        Lcds(kSearchNotification, c.notification);
        const std::vector<std::string> logs = Logs();
        ASSERT_GE(logs.size(), 2u);
        EXPECT_EQ(logs[0], "Creating new matchmaking search.");
        EXPECT_EQ(logs[1], c.event);
        const Value search = Search();
        ASSERT_TRUE(search.IsStructure());
        // Not in a queue: the search takes the lobby's queue.
        EXPECT_EQ(search["queueId"].AsSigned(), 32);
        EXPECT_FALSE(search["isCurrentlyInQueue"].AsBool());
        EXPECT_EQ(search["searchState"].Text(), c.searchState);
        std::vector<int64_t> ids;
        for (const Value& error : search["errors"].Items()) ids.push_back(error["id"].AsSigned());
        EXPECT_EQ(ids, c.errorIds);
        EXPECT_EQ(search["lowPriorityData"]["penaltyTimeRemaining"].AsFloat(), c.penaltyTimeRemaining);
        EXPECT_EQ(search["lowPriorityData"]["wardenedLeaverAccessToken"].Text(), c.token);
    }
}

TEST_F(QueueServicesHostTest, ANotificationWithoutALobbyLeavesTheLegacyQueue) {
    Start(R"({})");
    host_->Invokes().On("matchmakerService", "cancelFromQueueIfPossible").ReplyLcds("java.lang.Boolean", "true");
    Lcds(kSearchNotification, kAttached32);
    EXPECT_THAT(Crossings(),
                ElementsAre(R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","cancelFromQueueIfPossible",[32]] -> 200 {"typeName":"java.lang.Boolean","body":true} (invoke))"));
    EXPECT_TRUE(Search().IsNull());
}

TEST_F(QueueServicesHostTest, DeletingALegacySearchCancelsItOnThePlatform) {
    struct Case {
        const char* name;
        bool fails;
        const char* reply;
        uint32_t status;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"left", false, "true", 0, std::nullopt},
        {"not left", false, "false", 500, "Failed to cancel matchmaking search on platform."},
        {"not a bool", false, R"({"left":true})", 500, "Failed to cancel matchmaking search on platform."},
        {"call failed", true, "", 500, "Failed to cancel matchmaking search on platform."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        Start();
        Lcds(kSearchNotification, kAttached32);
        KuaHost::Route& cancel = host_->Invokes().On("matchmakerService", "cancelFromQueueIfPossible");
        if (c.fails) {
            cancel.Fail(503, "platform down");
        } else {
            cancel.ReplyLcds("java.lang.Boolean", c.reply);
        }
        host_->ClearRecord();
        const KuaHost::EndpointResponse response = host_->Call("DELETE", "/kua-matchmaking/v1/search");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, c.error);
        const std::vector<std::string> requests = Lines({EntryKind::Request});
        ASSERT_FALSE(requests.empty());
        EXPECT_THAT(requests[0], testing::StartsWith(R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","cancelFromQueueIfPossible",[32]])"));
        // Only a search that left its queue goes.
        EXPECT_EQ(Search().IsNull(), c.status == 0);
    }
}

// A game record that ends in the ready check tells who dodged: the party members who did not accept.
TEST_F(QueueServicesHostTest, ATerminatedGameInTheReadyCheckReportsTheDodge) {
    const char* const kParty = kInLobby;
    constexpr char kNoLastQueue[] = R"({"currentLobbyStatus":{"queueId":32,"memberSummonerIds":[1001,1002]}})";
    // 1002 stands at '2' (did not accept), 1001 at '1'.
    constexpr char kGame[] = R"({"gameState":"TERMINATED","statusOfParticipants":"1120",
        "teamOne":[{"summonerId":5},{"summonerId":1001}],"teamTwo":[{"summonerId":1002},{"summonerId":6}]})";
    struct Case {
        const char* name;
        const char* playerStatus;
        const char* phase;
        const char* game;
        std::vector<std::string> crossings;
    };
    const Case cases[] = {
        {"party", kParty, "ReadyCheck", kGame,
         {R"(log ALWAYS "Detected PARTY dodge in legacy matchmaking from DTO.")",
          R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[1002],"state":"PartyDodged"}] -> 200 null (route))"}},
        {"no last queued lobby", kNoLastQueue, "ReadyCheck", kGame,
         {R"(log ALWAYS "Detected STRANGER dodge in legacy matchmaking from DTO.")",
          R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[],"state":"StrangerDodged"}] -> 200 null (route))"}},
        {"party accepted", kParty, "ReadyCheck",
         R"({"gameState":"TERMINATED","statusOfParticipants":"0110",
             "teamOne":[{"summonerId":5},{"summonerId":1001}],"teamTwo":[{"summonerId":1002},{"summonerId":6}]})",
         {R"(log ALWAYS "Detected STRANGER dodge in legacy matchmaking from DTO.")",
          R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[],"state":"StrangerDodged"}] -> 200 null (route))"}},
        {"not in the ready check", kParty, "Lobby", kGame, {}},
        {"lower case", kParty, "ReadyCheck",
         R"({"gameState":"terminated","statusOfParticipants":"0000","teamOne":[{"summonerId":1002}]})", {}},
        {"not terminated", kParty, "ReadyCheck", R"({"gameState":"START_REQUESTED"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        Start(c.playerStatus);
        // The first update after start is compared with phase None, so even Lobby is a change.
        Gameflow((std::string(R"({"phase":")") + c.phase + "\"}").c_str());
        host_->ClearRecord();
        Lcds(kGameDto, c.game);
        EXPECT_EQ(Crossings(), c.crossings);
    }
}

TEST_F(QueueServicesHostTest, MessagesOfUnexpectedShapesAreDroppedWithoutAWord) {
    Start();
    Gameflow(R"({"phase":"ReadyCheck"})");
    const struct {
        const char* typeName;
        const char* body;
    } messages[] = {
        {kGameDto, R"({"gameState":"TERMINATED","teamOne":{"summonerId":1002}})"},
        {kGameDto, R"({"gameState":"TERMINATED","statusOfParticipants":2,"teamOne":[{"summonerId":1002}]})"},
        {kGameDto, R"({"gameState":"TERMINATED","teamOne":[{"summonerId":[1002]}]})"},
        {kGameDto, R"({"gameState":"TERMINATED","teamOne":[{"summonerId":-1002}]})"},
        {kGameDto, R"([1,2,3])"},
        {kSearchNotification, R"({"joinedQueues":"32"})"},
        {kSearchNotification, R"({"joinedQueues":[{"queueId":32,"waitTime":"soon"}]})"},
        {kSearchNotification, R"({"playerJoinFailures":{"reasonFailed":"QUEUE_DODGER"}})"},
        {kSearchNotification, R"("attached")"},
    };
    for (const auto& message : messages) {
        SCOPED_TRACE(message.body);
        host_->ClearRecord();
        Lcds(message.typeName, message.body);
        // The task runs and finds nothing to hand on.
        EXPECT_EQ(Lines({EntryKind::Task}).size(), 1u);
        EXPECT_THAT(Crossings(), IsEmpty());
    }
    EXPECT_TRUE(Search().IsNull());

    // A numeric text is a number to the conversion; a huge team is walked once.
    std::string huge = R"({"gameState":"TERMINATED","statusOfParticipants":")" + std::string(20000, '1') +
                       R"(2","teamOne":[)";
    for (int i = 0; i < 20000; ++i) huge += R"({"summonerId":7},)";
    huge += R"({"summonerId":"1002"}]})";
    host_->ClearRecord();
    Lcds(kGameDto, huge.c_str());
    EXPECT_THAT(Crossings(),
                ElementsAre(R"(log ALWAYS "Detected PARTY dodge in legacy matchmaking from DTO.")",
                            R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[1002],"state":"PartyDodged"}] -> 200 null (route))"));
}

TEST_F(QueueServicesHostTest, ALowPriorityQueueAbandonedByAnotherPlayerCancelsTheQueue) {
    Start();
    Lcds(kAbandoned, R"({"anything":[1,{"x":null}]})");
    EXPECT_THAT(Logs(), ElementsAre("Quit Warden low priority queue was abandoned by another player.",
                                    "MATCHMAKING_EVENT.CANCEL_QUEUE"));
}

TEST_F(QueueServicesHostTest, TheAbandonOfThePlayerHimselfIsNoNews) {
    Start();
    Lcds(kSearchNotification, R"({"playerJoinFailures":[{"summoner":{"sumId":1002},"reasonFailed":"LEAVER_WARDENED",
                                   "leaverPenaltyMillisRemaining":60000,"accessToken":"tok-7"}]})");
    host_->Invokes().On("clientFacadeService", "abandonQuitwardenLowPriorityQueue").ReplyLcds("", "null");
    host_->ClearRecord();
    // Penalized: cancelling abandons the low-priority queue with the token.
    host_->Call("DELETE", "/kua-matchmaking/v1/search");
    const std::vector<std::string> requests = Lines({EntryKind::Request});
    ASSERT_FALSE(requests.empty());
    EXPECT_THAT(requests[0], testing::StartsWith(R"(request POST /kua-login/v1/session/invoke params=["clientFacadeService","abandonQuitwardenLowPriorityQueue",["tok-7"]])"));
    host_->RunDue();
    host_->ClearRecord();
    Lcds(kAbandoned, "{}");
    EXPECT_THAT(Crossings(), IsEmpty());
}

TEST_F(QueueServicesHostTest, AReconnectInMatchmakingReportsThePlayerAsDodger) {
    struct Case {
        const char* phase;
        std::vector<std::string> crossings;
    };
    const std::vector<std::string> reported = {
        R"(log ALWAYS "Detected PARTY dodge in legacy matchmaking after reconnect.")",
        R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[1001],"state":"PartyDodged"}] -> 200 null (route))"};
    const Case cases[] = {
        {"Matchmaking", reported},
        {"ReadyCheck", reported},
        {"ChampSelect", {}},
        {"Lobby", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        Renew();
        Start();
        Gameflow((std::string(R"({"phase":")") + c.phase + "\"}").c_str());
        host_->DeliverResource(kLogin, ResourceEventType::Update,
                               Value::FromJson(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})"));
        host_->ClearRecord();
        host_->DeliverResource(kLogin, ResourceEventType::Update,
                               Value::FromJson(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})"));
        EXPECT_EQ(Crossings(), c.crossings);
    }
}

}  // namespace
