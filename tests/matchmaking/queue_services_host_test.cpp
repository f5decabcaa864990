// The two real queue services in the simulated host, on the product library: the legacy platform service
// played by the host's invoke responders and legacy messages, the lobby's team builder by scripted routes
// and deliveries of its matchmaking resource. Each case checks the exact crossings: invoke requests with
// their "__class" members, dodge and gameflow POSTs with their records, publications, log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/matchmaking/plugin_host_support.h"

namespace {

using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::ResourceEventType;
using KuaHost::Value;
using testing::ElementsAre;
using testing::IsEmpty;

using KuaMatchmakingTest::Form;
using KuaMatchmakingTest::FormName;
// Start scripts a GET for each of these five resources, and the tests later deliver events under
// the same constants, so the path a test updates is the path the plugin was started on. A path
// spelled out by hand in a test could drift from the one scripted here.
constexpr const char* kLogin = KuaMatchmakingTest::kLoginPath;
constexpr const char* kQueues = KuaMatchmakingTest::kQueuesPath;
constexpr const char* kGameflow = KuaMatchmakingTest::kGameflowPath;
constexpr const char* kPlayerStatus = KuaMatchmakingTest::kPlayerStatusPath;
constexpr const char* kTeamBuilder = KuaMatchmakingTest::kTeamBuilderPath;
// These class names serve two ends: they name the messages a test delivers, and they are the type
// names that scripted invoke answers carry. In the host's event name the dots become underscores,
// as the first test shows with
// OnLcdsEvent_com_drexgames_platform_matchmaking_SearchingForMatchNotification.
constexpr char kSearchNotification[] = "com.drexgames.platform.matchmaking.SearchingForMatchNotification";
constexpr char kGameDto[] = "com.drexgames.platform.game.GameDTO";
constexpr char kAbandoned[] =
    "com.drexgames.platform.quitwarden.event.messaging.QuitwardenLowPriorityQueueAbandoned";

// The crossings the plugin sends out. The two gameflow paths are POST routes that Start answers
// with null. Calls to the legacy service all show up in the record as POSTs to the invoke path,
// with service, method and argument list as their parameters.
constexpr char kGameflowEvent[] = "/kua-gameflow/v1/session/event";
constexpr char kGameflowDodge[] = "/kua-gameflow/v1/session/dodge";
constexpr char kInvoke[] = "/kua-login/v1/session/invoke";

// The player 1001 with 1002 in the lobby L1 of the legacy queue 32, which they last queued for.
constexpr char kInLobby[] = R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"lobbyId":"L1",
                                 "memberSummonerIds":[1001,1002]},
                                 "lastQueuedLobbyStatus":{"queueId":32,"memberSummonerIds":[1001,1002]}})";
// The wait time is in milliseconds while the published search counts in seconds, so 90000 here
// comes out as an estimatedQueueTime of about 90.
constexpr char kAttached32[] = R"({"joinedQueues":[{"queueId":32,"waitTime":90000}]})";

// Each test follows one pattern: Start scripts the routes and brings the plugin up, a delivery or
// an endpoint call drives it, and the host's record is compared with the expected text. The
// parameter is the form in which the plugin is loaded, so an expectation has to hold for both
// forms.
class QueueServicesHostTest : public testing::TestWithParam<Form> {
protected:
    // What the host noted as failures fails the test even when the test's own expectations passed;
    // the full record is printed to show what led there. This covers the last host alone, which is
    // why Renew makes the same check before it drops one.
    void TearDown() override { EXPECT_THAT(host_->Failures(), IsEmpty()) << host_->RecordText(); }

    // Queues 420 and 700 are the team builder's, 32 and 400 the legacy service's.
    void Start(const char* playerStatus = kInLobby) {
        // The routes are scripted before the plugin is loaded and initialised, so that requests
        // made while it starts already find their answers. A test that needs other start values
        // passes its own player status; the other resources are the same for every test.
        host_->Routes().OnGet(kLogin).Reply(
            R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})");
        host_->Routes().OnGet(kQueues).Reply(
            R"([{"id":420,"isTeamBuilderManaged":true},{"id":700,"isTeamBuilderManaged":true},{"id":32},
                {"id":400}])");
        host_->Routes().OnGet(kGameflow).Reply(R"({"phase":"Lobby"})");
        host_->Routes().OnGet(kPlayerStatus).Reply(playerStatus);
        // The team builder starts without a search of its own, so a search of that service comes
        // into a test through a delivery on this resource or through a scripted POST answer, not
        // from the start.
        host_->Routes().OnGet(kTeamBuilder).Fail(404, "no matchmaking");
        // The replies to these POSTs are part of what is compared: the expected request lines end
        // in "-> 200 null (route)". Changing a reply here means changing those lines in most
        // tests.
        host_->Routes().OnPost(kGameflowEvent).Reply("null");
        host_->Routes().OnPost(kGameflowDodge).Reply("null");
        host_->Routes().OnPost("/drexclient/ux-show").Reply("null");
        // The fatal assertions need a function that returns void, so Start can't hand back a
        // result. Loading comes before Init, and the load error is printed because a plugin that
        // did not load would make all later expectations meaningless.
        ASSERT_TRUE(KuaMatchmakingTest::LoadMatchmaking(*host_, GetParam())) << host_->LastError();
        ASSERT_TRUE(host_->Init());
        // Drops what the start itself recorded. Tests rely on it when they look at requests[0] or
        // compare whole lists: the first entry they see is the first one their own action caused.
        host_->ClearRecord();
    }
    // A new host for the next case; the old one unloads its library first.
    void Renew() {
        // TearDown sees just the host that is current at the end, so in a test that loops over
        // cases the failures of each earlier host have to be checked here, before they vanish with
        // it.
        EXPECT_THAT(host_->Failures(), IsEmpty()) << host_->RecordText();
        // The reset is a step of its own for its order: assigning make_unique directly would
        // construct the new host while the old one, with its loaded plugin, was still alive.
        host_.reset();
        host_ = std::make_unique<Host>();
    }

    // A legacy message, run by the task the plugin makes of it.
    void Lcds(const char* typeName, const char* json) {
        host_->DeliverLcds(typeName, Value::FromJson(json));
        // The delivery alone changes nothing, because the plugin just schedules a task with no
        // delay in its event callback. Without this step a test would compare an empty list of
        // crossings and see no search.
        host_->RunDue();
    }
    // Unlike a legacy message, a resource event is handled within the delivery, so no RunDue
    // follows and a test can compare the crossings at once.
    void Gameflow(const char* json) {
        host_->DeliverResource(kGameflow, ResourceEventType::Update, Value::FromJson(json));
    }
    // The event type is a parameter because it decides the handling: a Create counts like an
    // Update, while a Delete changes no search and takes no error ids, whatever data comes with
    // it.
    void TeamBuilder(ResourceEventType type, const char* json) {
        host_->DeliverResource(kTeamBuilder, type, Value::FromJson(json));
    }

    // The lines come in the order of the record, not in the order of the kinds asked for, so the
    // result also shows how entries of different kinds follow one another.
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
        // Entries of other kinds, such as deliveries, schedules and tasks, are skipped, so an
        // empty result means that nothing left the plugin, not that nothing ran. The data of a
        // publication is left out too; use Published or the host's entries to check it.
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
    // Bare texts without the level: an entry that Crossings gives as log ALWAYS "Ending ready
    // check." is just the words Ending ready check. here. The two forms can't be mixed in one
    // expectation.
    std::vector<std::string> Logs() const { return host_->LogTexts(); }
    // The data of the last publication of uri.
    Value Published(const std::string& uri) const {
        // The value stays null when the uri was not published since the last ClearRecord, so read
        // it before clearing. A publication is sent twice, once under an event name made for its
        // resource and once as OnJsonApiEvent; the filter takes the second, and a later
        // publication of the same uri replaces an earlier one.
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
        // Asks the plugin for its present state, where Published gives what was last sent out. An
        // error answer counts as no search, so tests use IsNull for a search that is gone and
        // IsStructure for one that is there.
        const KuaHost::EndpointResponse response = host_->Call("GET", "/kua-matchmaking/v1/search");
        return response.error ? Value() : response.body;
    }
    // The host exists as soon as the fixture does, so a test may script answers before it calls
    // Start.
    std::unique_ptr<Host> host_ = std::make_unique<Host>();
};

// --- Legacy platform service

TEST_P(QueueServicesHostTest, ASearchNotificationOfTheLegacyServiceIsAdoptedFromItsTask) {
    Start();
    // Delivered directly and not through Lcds, which would run the task at once. The test looks at
    // the record between the two steps: first just the delivery and the scheduled task, then,
    // after RunDue, the effects.
    host_->DeliverLcds(kSearchNotification, Value::FromJson(kAttached32));
    // Nothing runs inside the host's event callback.
    EXPECT_THAT(
        Lines({EntryKind::Deliver, EntryKind::Schedule, EntryKind::Log}),
        ElementsAre(
            std::string(
                R"(deliver "OnLcdsEvent_com_drexgames_platform_matchmaking_SearchingForMatchNotification" flag=1 {"clientId":"","subtopic":"","typeName":"com.drexgames.platform.matchmaking.SearchingForMatchNotification","body":)") +
                kAttached32 + "}",
            R"x(schedule #1 "Event: OnLcdsEvent (com.drexgames.platform.matchmaking.SearchingForMatchNotification)" delay=0 due=0)x"));
    host_->ClearRecord();
    host_->RunDue();
    // The order is part of the check. The new search is published before the attach event reaches
    // the state machine, and the gameflow hears ENTERED_QUEUE between leaving Available and
    // entering Searching.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(log ALWAYS "Creating new matchmaking search.")",
            "send OnJsonApiEvent_kua-matchmaking_v1_search Create /kua-matchmaking/v1/search",
            "send OnJsonApiEvent Create /kua-matchmaking/v1/search",
            R"(log ALWAYS "MATCHMAKING_EVENT.ATTACHED_TO_QUEUE")",
            R"(log ALWAYS "Matchmaking: exiting state 'Available'")",
            R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.ENTERED_QUEUE"] -> 200 null (route))",
            R"(log ALWAYS "Matchmaking: entering state 'Searching'")"));
    // The Create is the single publication of the search in this record and it went out before the
    // state change was logged, so its data must already say Searching and name the queue.
    const Value search = Published("/kua-matchmaking/v1/search");
    EXPECT_EQ(search["queueId"].AsSigned(), 32);
    EXPECT_TRUE(search["isCurrentlyInQueue"].AsBool());
    EXPECT_EQ(search["searchState"].Text(), "Searching");
    // 90000 ms as a float product.
    EXPECT_EQ(search["estimatedQueueTime"].AsFloat(), static_cast<double>(90000.0f * 0.001f));
    EXPECT_THAT(search["errors"].Items(), IsEmpty());
}

// One notification can carry join failures of two sorts. Plain refusals become numbered errors and
// put the search into Error. A LEAVER_WARDENED failure becomes no error at all: it fills the
// low-priority data with the penalty and the access token that a later attach or abandon needs.
TEST_P(QueueServicesHostTest, JoinFailuresAndLeaverPenaltiesOfANotificationDecideTheEvent) {
    struct Case {
        const char* name;
        const char* notification;
        const char* event;
        const char* searchState;
        std::vector<int64_t> errorIds;
        double penaltyTimeRemaining;
        const char* token;
    };
    // The first case has two failures, so the errors take the ids 0 and 1 of a freshly started
    // plugin. In the second the penalty of 5000 milliseconds becomes 5.0 seconds, the token is
    // kept and the error list stays empty.
    const Case cases[] = {
        {"join failures",
         R"({"playerJoinFailures":[
             {"summoner":{"sumId":1002},"reasonFailed":"QUEUE_DODGER","dodgePenaltyRemainingTime":30000},
             {"summoner":{"sumId":1001},"reasonFailed":"QUEUE_RESTRICTED","message":"no"}]})",
         "MATCHMAKING_EVENT.JOIN_QUEUE_FAILED",
         "Error",
         {0, 1},
         0.0,
         ""},
        {"leaver penalty",
         R"({"playerJoinFailures":[
             {"summoner":{"sumId":1002},"reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":5000,
              "accessToken":"tok"}]})",
         "MATCHMAKING_EVENT.LEAVER_PENALTY_BEGIN",
         "Searching",
         {},
         5.0,
         "tok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh plugin for each case: error ids are counted on for as long as the plugin runs,
        // so on a shared host the expected ids would depend on the cases before.
        Renew();
        Start();
        Lcds(kSearchNotification, c.notification);
        const std::vector<std::string> logs = Logs();
        // Stops the test before the two index accesses that follow, which would be undefined on a
        // shorter vector. Later log lines are allowed, since just the creation and the event after
        // it matter here.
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

// The player status holds no lobby, so there is nobody to hold a search for. The attachment still
// exists on the platform, and the plugin answers it by leaving the queue that the notification
// names.
TEST_P(QueueServicesHostTest, ANotificationWithoutALobbyLeavesTheLegacyQueue) {
    Start(R"({})");
    // Scripted after Start, which is early enough because the call is made when the notification's
    // task runs. The answer is an envelope of a class name and a body, and both appear in the
    // expected request line.
    host_->Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    Lcds(kSearchNotification, kAttached32);
    // The whole list is one request: no search is created, nothing is published and the gameflow
    // is not told of a queue that was entered and left again.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","cancelFromQueueIfPossible",[32]] -> 200 {"typeName":"java.lang.Boolean","body":true} (invoke))"));
    EXPECT_TRUE(Search().IsNull());
}

// The search is given up just when the platform says a plain true. With any of the other answers
// the player may still be queued there, so the plugin answers 500 and keeps its search.
TEST_P(QueueServicesHostTest, DeletingALegacySearchCancelsItOnThePlatform) {
    struct Case {
        const char* name;
        bool fails;
        const char* reply;
        uint32_t status;
        std::optional<std::string> error;
    };
    // A status of 0 is how the host shows a successful answer for which no error was set. The
    // three failing cases differ in the platform's answer, false, a record in place of a boolean,
    // and a refused call, but share one text for the client.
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
        // The attach has already posted to the gameflow. Without clearing, requests[0] would be
        // that post and not the cancel.
        host_->ClearRecord();
        const KuaHost::EndpointResponse response = host_->Call("DELETE", "/kua-matchmaking/v1/search");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, c.error);
        // Just the first request is compared, and by its beginning: the answer at the end of the
        // line differs from case to case, and further requests may follow a cancel that worked.
        const std::vector<std::string> requests = Lines({EntryKind::Request});
        ASSERT_FALSE(requests.empty());
        EXPECT_THAT(
            requests[0],
            testing::StartsWith(
                R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","cancelFromQueueIfPossible",[32]])"));
        // Only a search that left its queue goes.
        EXPECT_EQ(Search().IsNull(), c.status == 0);
    }
}

// A game record that ends in the ready check tells who dodged: the party members who did not accept.
TEST_P(QueueServicesHostTest, ATerminatedGameInTheReadyCheckReportsTheDodge) {
    const char* const kParty = kInLobby;
    // The current lobby has the same two members as in the party case. Since the same game is then
    // reported as a stranger's dodge, this shows that the party is taken from the last queued
    // lobby and not from the current one.
    constexpr char kNoLastQueue[] =
        R"({"currentLobbyStatus":{"queueId":32,"memberSummonerIds":[1001,1002]}})";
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
    // The characters of statusOfParticipants belong to the members of team one followed by those
    // of team two. In "1120" that gives 5 '1', 1001 '1', 1002 '2' and 6 '0', so the party member
    // 1002 is the dodger. In "0110" both party members stand at '1', which leaves a stranger and
    // an empty list of ids. The last three cases show the conditions: the ready check phase and
    // the exact text TERMINATED.
    const Case cases[] = {
        {"party",
         kParty,
         "ReadyCheck",
         kGame,
         {R"(log ALWAYS "Detected PARTY dodge in legacy matchmaking from DTO.")",
          R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[1002],"state":"PartyDodged"}] -> 200 null (route))"}},
        {"no last queued lobby",
         kNoLastQueue,
         "ReadyCheck",
         kGame,
         {R"(log ALWAYS "Detected STRANGER dodge in legacy matchmaking from DTO.")",
          R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[],"state":"StrangerDodged"}] -> 200 null (route))"}},
        {"party accepted",
         kParty,
         "ReadyCheck",
         R"({"gameState":"TERMINATED","statusOfParticipants":"0110",
             "teamOne":[{"summonerId":5},{"summonerId":1001}],"teamTwo":[{"summonerId":1002},{"summonerId":6}]})",
         {R"(log ALWAYS "Detected STRANGER dodge in legacy matchmaking from DTO.")",
          R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[],"state":"StrangerDodged"}] -> 200 null (route))"}},
        {"not in the ready check", kParty, "Lobby", kGame, {}},
        {"lower case",
         kParty,
         "ReadyCheck",
         R"({"gameState":"terminated","statusOfParticipants":"0000","teamOne":[{"summonerId":1002}]})",
         {}},
        {"not terminated", kParty, "ReadyCheck", R"({"gameState":"START_REQUESTED"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        Start(c.playerStatus);
        // The first update after start is compared with phase None, so even Lobby is a change.
        Gameflow((std::string(R"({"phase":")") + c.phase + "\"}").c_str());
        // The phase change may log, post and publish on its own, so it is cleared away. In the
        // cases that expect nothing, an empty list then really says that the game message had no
        // effect.
        host_->ClearRecord();
        Lcds(kGameDto, c.game);
        EXPECT_EQ(Crossings(), c.crossings);
    }
}

// The data comes from outside the plugin, so a field of the wrong type must cost no more than the
// message that holds it. Each body is well-formed JSON whose shape does not fit the record
// expected for its type name.
TEST_P(QueueServicesHostTest, MessagesOfUnexpectedShapesAreDroppedWithoutAWord) {
    Start();
    // The ready check is entered first so that a well-formed TERMINATED game would be reported. In
    // another phase the game messages would be ignored for the phase alone, and the test would
    // prove nothing about their shapes.
    Gameflow(R"({"phase":"ReadyCheck"})");
    // The bodies break one thing at a time: a record where a list belongs, a number where text
    // belongs, a list or a negative number as an id, a word as a wait time, and a list or a bare
    // text in place of the whole record.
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
    // Checked after the loop because a notification that was half converted could leave a search
    // behind without any log line or publication.
    EXPECT_TRUE(Search().IsNull());

    // A numeric text is a number to the conversion; a huge team is walked once.
    std::string huge = R"({"gameState":"TERMINATED","statusOfParticipants":")" + std::string(20000, '1') +
                       R"(2","teamOne":[)";
    // The 20000 members with id 7 take the indexes 0 to 19999, all at '1'. The last member, with
    // its id written as text, is at index 20000, where the status text has its single '2'. The
    // expected id 1002 therefore proves both the conversion and that position and status still
    // match at the far end.
    for (int i = 0; i < 20000; ++i) huge += R"({"summonerId":7},)";
    huge += R"({"summonerId":"1002"}]})";
    host_->ClearRecord();
    Lcds(kGameDto, huge.c_str());
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(log ALWAYS "Detected PARTY dodge in legacy matchmaking from DTO.")",
            R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[1002],"state":"PartyDodged"}] -> 200 null (route))"));
}

TEST_P(QueueServicesHostTest, ALowPriorityQueueAbandonedByAnotherPlayerCancelsTheQueue) {
    Start();
    // The content of the body plays no part; the type name alone makes the event. No search exists
    // here, and the cancel event is logged all the same.
    Lcds(kAbandoned, R"({"anything":[1,{"x":null}]})");
    EXPECT_THAT(Logs(), ElementsAre("Quit Warden low priority queue was abandoned by another player.",
                                    "MATCHMAKING_EVENT.CANCEL_QUEUE"));
}

// The counterpart of the test before it: the same message arrives, but this time the plugin itself
// has just abandoned the queue, so the message must not be taken for another player's doing.
TEST_P(QueueServicesHostTest, TheAbandonOfThePlayerHimselfIsNoNews) {
    Start();
    // A penalty with a token is what makes the later delete an abandon. A search that is simply
    // attached would be cancelled with cancelFromQueueIfPossible and its queue id instead.
    Lcds(kSearchNotification,
         R"({"playerJoinFailures":[{"summoner":{"sumId":1002},"reasonFailed":"LEAVER_WARDENED",
                                   "leaverPenaltyMillisRemaining":60000,"accessToken":"tok-7"}]})");
    host_->Invokes().On("clientFacadeService", "abandonQuitwardenLowPriorityQueue").ReplyLcds("", "null");
    host_->ClearRecord();
    // Penalized: cancelling abandons the low-priority queue with the token.
    host_->Call("DELETE", "/kua-matchmaking/v1/search");
    const std::vector<std::string> requests = Lines({EntryKind::Request});
    ASSERT_FALSE(requests.empty());
    EXPECT_THAT(
        requests[0],
        testing::StartsWith(
            R"(request POST /kua-login/v1/session/invoke params=["clientFacadeService","abandonQuitwardenLowPriorityQueue",["tok-7"]])"));
    // Runs whatever the delete left scheduled, so that its effects land in the record before it is
    // cleared and can't be mistaken for effects of the message.
    host_->RunDue();
    host_->ClearRecord();
    // Without the abandon before it, this message logs two lines, as the previous test shows. Here
    // it yields no log line, no request and no publication.
    Lcds(kAbandoned, "{}");
    EXPECT_THAT(Crossings(), IsEmpty());
}

// What counts is the connection coming back while the gameflow is in a phase in which the legacy
// service may have gone on without the player. Champ select and the lobby are outside that span
// and report nothing.
TEST_P(QueueServicesHostTest, AReconnectInMatchmakingReportsThePlayerAsDodger) {
    struct Case {
        const char* phase;
        std::vector<std::string> crossings;
    };
    // Shared by the two phases that report. The only id is the player's own 1001: his party member
    // 1002 is in the same lobby but is not accused.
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
        // The login record differs from the one at the start in nothing but connected. This first
        // half is needed because the change from false to true is the trigger; a second true after
        // the first would be no reconnect.
        host_->DeliverResource(
            kLogin, ResourceEventType::Update,
            Value::FromJson(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})"));
        // Anything the disconnect caused is dropped, so the comparison holds for the reconnect
        // alone.
        host_->ClearRecord();
        host_->DeliverResource(
            kLogin, ResourceEventType::Update,
            Value::FromJson(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})"));
        EXPECT_EQ(Crossings(), c.crossings);
    }
}

// A legacy queue that plays against no bots attaches with an empty bot difficulty.
TEST_P(QueueServicesHostTest, AnAttachToAQueueWithoutBotsSendsAnEmptyBotDifficulty) {
    // Queue 400 is in the queue list without the team-builder flag, so the search goes to the
    // legacy service. The lobby id L4 comes back as invitationId and the member list as team.
    Start(R"({"currentLobbyStatus":{"queueId":400,"lobbyId":"L4","memberSummonerIds":[1001]}})");
    host_->Invokes()
        .On("matchmakerService", "attachToQueue")
        .ReplyLcds(kSearchNotification, R"({"joinedQueues":[{"queueId":400,"waitTime":2000}]})");
    // The scripted answer to the attach call is itself a search notification. The plugin adopts
    // the search from that answer, so no separate legacy message has to be delivered.
    ASSERT_EQ(host_->Call("POST", "/kua-matchmaking/v1/search").status, 0u);
    const std::vector<std::string> requests = Lines({EntryKind::Request});
    ASSERT_FALSE(requests.empty());
    EXPECT_THAT(
        requests[0],
        testing::StartsWith(
            R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","attachToQueue",[{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","botDifficulty":"","invitationId":"L4","languages":null,"lastTessaroMessage":"","queueIds":[400],"team":[1001],"teamId":0}]])"));
    EXPECT_EQ(Search()["queueId"].AsSigned(), 400);
}

// --- Journeys of a legacy search into its ready check and out by a dodge

class LegacyReadyCheckJourney : public QueueServicesHostTest {
protected:
    // Attached to queue 32, then matched: the gameflow plugin moves to its ready check.
    void IntoReadyCheck() {
        Start();
        // Scripted ahead for the end of the journey: when a party dodge destroys the search, the
        // plugin leaves the platform's queue, and that call needs an answer. The test with a
        // stranger's dodge makes no use of it.
        host_->Invokes()
            .On("matchmakerService", "cancelFromQueueIfPossible")
            .ReplyLcds("java.lang.Boolean", "true");
        Lcds(kSearchNotification, kAttached32);
        // Puts the clock between two ticks of the search. An advance by 1.0 later ends at 1.25
        // seconds, with exactly one whole second counted and no question of whether a tick on the
        // very edge has run.
        host_->Advance(0.25);
        host_->ClearRecord();
        Gameflow(R"({"phase":"ReadyCheck"})");
        // Pins the whole way into the ready check: Searching is left for Matched, and ReadyCheck
        // is entered inside it. The ready check is published before the search that contains it,
        // and the client window is asked for last. Both journeys build on this, so a change here
        // is reported before they go on.
        ASSERT_THAT(
            Crossings(),
            ElementsAre(
                R"(log ALWAYS "MATCHMAKING_EVENT.READY_CHECK")",
                R"(log ALWAYS "Matchmaking: exiting state 'Searching'")",
                R"(log ALWAYS "Matchmaking: entering state 'Matched'")",
                R"(log ALWAYS "Matchmaking: entering state 'ReadyCheck'")",
                R"x(log ALWAYS "BeginReadyCheck()")x", R"(log ALWAYS "Beginning ready check.")",
                "send OnJsonApiEvent_kua-matchmaking_v1_ready-check Update /kua-matchmaking/v1/ready-check",
                "send OnJsonApiEvent Update /kua-matchmaking/v1/ready-check",
                "send OnJsonApiEvent_kua-matchmaking_v1_search Update /kua-matchmaking/v1/search",
                "send OnJsonApiEvent Update /kua-matchmaking/v1/search",
                "request POST /drexclient/ux-show -> 200 null (route)"));
        host_->ClearRecord();
    }
};

TEST_P(LegacyReadyCheckJourney, APartyMemberWhoDidNotAcceptEndsTheSearch) {
    // From here two messages matter, in this order: the platform's terminated game and the
    // gameflow's answer to the report made of it. They are checked separately because the plugin
    // does different work on each.
    IntoReadyCheck();
    // The platform ends the game; 1002 stands at '2'.
    Lcds(kGameDto, R"({"gameState":"TERMINATED","statusOfParticipants":"1120","terminatedCondition":"DODGE",
        "teamOne":[{"summonerId":5},{"summonerId":1001}],"teamTwo":[{"summonerId":1002},{"summonerId":6}]})");
    // The terminated game alone ends nothing. The plugin reports the dodge to the gameflow and
    // leaves its own states as they are until the gameflow's update comes back.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(log ALWAYS "Detected PARTY dodge in legacy matchmaking from DTO.")",
            R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[1002],"state":"PartyDodged"}] -> 200 null (route))"));
    host_->ClearRecord();
    // The gameflow plugin takes the report and leaves its ready check with the dodge.
    Gameflow(R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged","dodgeIds":[1002]}})");
    // The states are left from the inside out, ReadyCheck before Matched. The ready check gets a
    // last Update before its Delete, so that listeners can see who declined. Just after Available
    // is entered the platform's queue is left, and the search is destroyed and deleted last.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(log ALWAYS "MATCHMAKING_EVENT.PARTY_DODGE")",
            R"(log ALWAYS "Matchmaking: exiting state 'ReadyCheck'")",
            R"(log ALWAYS "Matchmaking: exiting state 'Matched'")",
            "send OnJsonApiEvent_kua-matchmaking_v1_ready-check Update /kua-matchmaking/v1/ready-check",
            "send OnJsonApiEvent Update /kua-matchmaking/v1/ready-check", R"x(log ALWAYS "EndReadyCheck()")x",
            R"(log ALWAYS "Ending ready check.")",
            "send OnJsonApiEvent_kua-matchmaking_v1_ready-check Delete /kua-matchmaking/v1/ready-check",
            "send OnJsonApiEvent Delete /kua-matchmaking/v1/ready-check",
            "send OnJsonApiEvent_kua-matchmaking_v1_search Update /kua-matchmaking/v1/search",
            "send OnJsonApiEvent Update /kua-matchmaking/v1/search",
            R"(log ALWAYS "Matchmaking: entering state 'Available'")",
            R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","cancelFromQueueIfPossible",[32]] -> 200 {"typeName":"java.lang.Boolean","body":true} (invoke))",
            R"(log ALWAYS "Destroying current matchmaking search.")",
            "send OnJsonApiEvent_kua-matchmaking_v1_ready-check Delete /kua-matchmaking/v1/ready-check",
            "send OnJsonApiEvent Delete /kua-matchmaking/v1/ready-check",
            "send OnJsonApiEvent_kua-matchmaking_v1_search Delete /kua-matchmaking/v1/search",
            "send OnJsonApiEvent Delete /kua-matchmaking/v1/search"));
    // The ready check was published with the decliners before it ended.
    const std::vector<Entry> sent = host_->Entries(EntryKind::SendEvent);
    // The first publication is the last Update of the ready check, sent under its resource's own
    // event name with its data in the same payload field. Looking at the last publication of that
    // uri would give the Delete instead.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].payload["data"]["state"].Text(), "PartyNotReady");
    EXPECT_EQ(sent[0].payload["data"]["declinerIds"].ToJson(), "[1002]");
    EXPECT_TRUE(Search().IsNull());
    host_->ClearRecord();
    host_->Advance(1.0);
    // The destroy task's cancel reaches Available, and no tick publishes any more.
    EXPECT_THAT(Logs(),
                ElementsAre("MATCHMAKING_EVENT.CANCEL_QUEUE",
                            "kua-matchmaking: Couldn't find timer named kua-matchmaking.tick-search"));
    EXPECT_THAT(host_->Entries(EntryKind::SendEvent), IsEmpty());
}

// The same journey with the other outcome: the party did its part, so the search is kept and goes
// back to Searching instead of being destroyed.
TEST_P(LegacyReadyCheckJourney, AStrangerWhoDidNotAcceptSendsThePartyBackToItsSearch) {
    IntoReadyCheck();
    // Everyone of the party accepted: a stranger dodged.
    Lcds(kGameDto, R"({"gameState":"TERMINATED","statusOfParticipants":"2110",
        "teamOne":[{"summonerId":5},{"summonerId":1001}],"teamTwo":[{"summonerId":1002},{"summonerId":6}]})");
    // In "2110" the '2' belongs to summoner 5 in team one, while 1001 and 1002 both stand at '1'.
    // Nobody of the party is to blame, so the report has no ids.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            R"(log ALWAYS "Detected STRANGER dodge in legacy matchmaking from DTO.")",
            R"(request POST /kua-gameflow/v1/session/dodge params=[{"dodgeIds":[],"state":"StrangerDodged"}] -> 200 null (route))"));
    host_->ClearRecord();
    // The update names no dodger and moves to Matchmaking instead of Lobby. The state in gameDodge
    // is what chooses the stranger's event over the party's.
    Gameflow(R"({"phase":"Matchmaking","gameDodge":{"state":"StrangerDodged"}})");
    EXPECT_THAT(Logs(),
                ElementsAre("MATCHMAKING_EVENT.STRANGER_DODGE", "Matchmaking: exiting state 'ReadyCheck'",
                            "Matchmaking: exiting state 'Matched'", "EndReadyCheck()", "Ending ready check.",
                            "Matchmaking: entering state 'Searching'"));
    // No cancel goes to the platform: the party is still in its queue there, and leaving it would
    // cost it its place. The gameflow is not told of a new queue either.
    EXPECT_THAT(Lines({EntryKind::Request}), IsEmpty());
    const std::vector<Entry> sent = host_->Entries(EntryKind::SendEvent);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].payload["data"]["state"].Text(), "StrangerNotReady");
    // The search stays, in its queue, and keeps counting its time.
    const Value search = Search();
    ASSERT_TRUE(search.IsStructure());
    EXPECT_EQ(search["searchState"].Text(), "Searching");
    EXPECT_EQ(search["readyCheck"]["state"].Text(), "Invalid");
    host_->ClearRecord();
    host_->Advance(1.0);
    // The journey stands at 0.25 + 1.0 = 1.25 seconds. The tick at one second published 1.0, which
    // shows that the timer outlived the ready check and that the time was not reset.
    EXPECT_EQ(Published("/kua-matchmaking/v1/search")["timeInQueue"].AsFloat(), 1.0);
}

// --- Lobby team builder

constexpr char kInTeamBuilderLobby[] =
    R"({"currentLobbyStatus":{"queueId":420,"isLeader":true,"memberSummonerIds":[1001,1002]}})";

// One update of the team builder's resource can lead to three things: a report to the gameflow, an
// event for the state machine, and the adoption of the record as the plugin's search. The table
// pins which of them happen for each mix of state, ready check, dodge, errors and token.
TEST_P(QueueServicesHostTest, TeamBuilderUpdatesReportReadyChecksAndDodgesAndDecideTheSearch) {
    // The four lines that belong to adopting a search in its queue. They are kept as an array so
    // that several cases can take them as a range.
    const std::string adopted[] = {"Creating new matchmaking search.", "MATCHMAKING_EVENT.ATTACHED_TO_QUEUE",
                                   "Matchmaking: exiting state 'Available'",
                                   "Matchmaking: entering state 'Searching'"};
    const std::string enteredQueue =
        R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.ENTERED_QUEUE"] -> 200 null (route))";
    const std::string enteredReadyCheck =
        R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.ENTERED_READY_CHECK"] -> 200 null (route))";
    // Builds the request line around a dodge record. The members inside the record stand in the
    // order the host prints them, dodgeIds before state, and have to be written that way in the
    // cases.
    auto dodge = [](const char* record) {
        return std::string("request POST /kua-gameflow/v1/session/dodge params=[") + record +
               "] -> 200 null (route)";
    };
    // The flag adopted says whether a search exists afterwards. It is separate from the logs
    // because some updates log an event without leaving a search, such as a plain Canceled, which
    // logs CANCEL_QUEUE.
    struct Case {
        const char* name;
        ResourceEventType type;
        const char* update;
        std::vector<std::string> logs;
        std::vector<std::string> requests;
        bool adopted;
    };
    // {adopted, adopted + 4} fills the vector from a pair of pointers, since a pointer to a string
    // is no string itself. Among the dodges, a party dodge alone passes on ids: the stranger and
    // tournament cases have a dodgerId too or none, and report an empty list. A dodge in the
    // update also keeps its record from being adopted, even though it says Searching. A Canceled
    // search is adopted when it brings errors or a token, because the player still has something
    // to see.
    const Case cases[] = {
        {"searching",
         ResourceEventType::Update,
         R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})",
         {adopted, adopted + 4},
         {enteredQueue},
         true},
        // The first fetch's Create is handled like an update.
        {"searching, created",
         ResourceEventType::Create,
         R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})",
         {adopted, adopted + 4},
         {enteredQueue},
         true},
        {"ready check",
         ResourceEventType::Update,
         R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Found","readyCheck":{"state":"InProgress"}})",
         {},
         {enteredReadyCheck},
         false},
        {"ready check of a queue without ux",
         ResourceEventType::Update,
         R"({"queueId":700,"isCurrentlyInQueue":true,"searchState":"Found","readyCheck":{"state":"InProgress"}})",
         {adopted, adopted + 4},
         {enteredReadyCheck, enteredQueue},
         true},
        {"party not ready",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Searching","readyCheck":{"state":"PartyNotReady","declinerIds":[7,9]}})",
         {"Detected PARTY dodge in team-builder matchmaking."},
         {dodge(R"({"dodgeIds":[7,9],"state":"PartyDodged"})")},
         false},
        {"stranger not ready and a tournament dodge",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Searching","readyCheck":{"state":"StrangerNotReady"},
             "dodgeData":{"state":"TournamentDodged","dodgerId":5}})",
         {"Detected STRANGER dodge in team-builder matchmaking.",
          "Detected TOURNAMENT (skirv) dodge in team-builder champ select."},
         {dodge(R"({"dodgeIds":[],"state":"StrangerDodged"})"),
          dodge(R"({"dodgeIds":[],"state":"TournamentDodged"})")},
         false},
        {"party dodge in champ select",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Searching","dodgeData":{"state":"PartyDodged","dodgerId":1002}})",
         {"Detected PARTY dodge in team-builder champ select."},
         {dodge(R"({"dodgeIds":[1002],"state":"PartyDodged"})")},
         false},
        {"stranger dodge in champ select",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Searching","dodgeData":{"state":"StrangerDodged","dodgerId":1002}})",
         {"Detected STRANGER dodge in team-builder champ select."},
         {dodge(R"({"dodgeIds":[],"state":"StrangerDodged"})")},
         false},
        {"canceled",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Canceled"})",
         {"MATCHMAKING_EVENT.CANCEL_QUEUE"},
         {},
         false},
        {"abandoned low-priority queue",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"AbandonedLowPriorityQueue"})",
         {"MATCHMAKING_EVENT.CANCEL_QUEUE"},
         {},
         false},
        {"canceled with an error",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Canceled","errors":[{"id":1,"errorType":"QUEUE_DODGER","penalizedSummonerId":1002}]})",
         {"Creating new matchmaking search.", "MATCHMAKING_EVENT.JOIN_QUEUE_FAILED"},
         {},
         true},
        {"canceled with a token",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Canceled","lowPriorityData":{"penaltyTime":30,"wardenedLeaverAccessToken":"t"}})",
         {"Creating new matchmaking search.", "MATCHMAKING_EVENT.LEAVER_PENALTY_BEGIN",
          "Matchmaking: entering state 'Penalized'"},
         {enteredQueue},
         true},
        {"service shutdown",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"ServiceShutdown"})",
         {"MATCHMAKING_EVENT.TERMINATED_IN_ERROR"},
         {},
         false},
        {"service error",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"ServiceError"})",
         {"MATCHMAKING_EVENT.TERMINATED_IN_ERROR"},
         {},
         false},
        {"found without ready check",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Found"})",
         {},
         {},
         false},
        {"invalid", ResourceEventType::Update, R"({"queueId":420})", {}, {}, false},
        {"error without errors",
         ResourceEventType::Update,
         R"({"queueId":420,"searchState":"Error"})",
         {},
         {},
         false},
        {"deleted", ResourceEventType::Delete, R"({"queueId":420,"searchState":"Searching"})", {}, {}, false},
    };
    // Each case begins with an idle plugin in a lobby of queue 420, so a case that expects no
    // adoption can't pass or fail because of a search left by its neighbour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        Start(kInTeamBuilderLobby);
        TeamBuilder(c.type, c.update);
        EXPECT_EQ(Logs(), c.logs);
        // Logs and requests are compared as two lists, so this test says nothing about how they
        // interleave. The order within each list does count, as in the case with two dodge reports
        // and in the one with the ready check before the queue.
        EXPECT_EQ(Lines({EntryKind::Request}), c.requests);
        EXPECT_EQ(Search().IsStructure(), c.adopted);
    }
}

// Error ids are given out by the plugin and appear in uris, so the numbers the team builder sends
// are replaced. The counter moves on even for an update whose search is not adopted.
TEST_P(QueueServicesHostTest, TeamBuilderErrorsAreRenumberedFromThePluginCounter) {
    Start(kInTeamBuilderLobby);
    // A dodge keeps the record from being adopted, but its errors still take ids.
    TeamBuilder(ResourceEventType::Update,
                R"({"queueId":420,"dodgeData":{"state":"StrangerDodged"},"errors":[{"id":1},{"id":2}]})");
    EXPECT_TRUE(Search().IsNull());
    // A Delete takes none.
    TeamBuilder(ResourceEventType::Delete, R"({"errors":[{"id":1}]})");
    host_->ClearRecord();
    // The first update had two errors and used up the ids 0 and 1; the Delete used none. The two
    // errors here are sent as 1 and 2 and become 2 and 3, in the order they came.
    TeamBuilder(
        ResourceEventType::Update,
        R"({"queueId":420,"searchState":"Error","errors":[{"id":1,"errorType":"A","penalizedSummonerId":1002},
                                                                {"id":2,"errorType":"B","penalizedSummonerId":1001}]})");
    const Value search = Published("/kua-matchmaking/v1/search");
    ASSERT_EQ(search["errors"].Items().size(), 2u);
    EXPECT_EQ(search["errors"][0]["id"].AsSigned(), 2);
    EXPECT_EQ(search["errors"][0]["errorType"].Text(), "A");
    EXPECT_EQ(search["errors"][1]["id"].AsSigned(), 3);
    EXPECT_EQ(search["errors"][1]["errorType"].Text(), "B");
    // The new id is the one the errors resource answers to: 3 is the second error, whose penalized
    // summoner is 1001.
    const KuaHost::EndpointResponse error = host_->Call("GET", "/kua-matchmaking/v1/search/errors/3");
    EXPECT_EQ(error.body["penalizedSummonerId"].AsUnsigned(), 1001u);
}

// The team builder's counterpart of the legacy journeys, driven from the client's side: the search
// is created, accepted and deleted through the plugin's own routes, and each step is passed on to
// the team builder's resource for it.
TEST_P(QueueServicesHostTest, ATeamBuilderSearchThroughItsReadyCheckToCancel) {
    Start(kInTeamBuilderLobby);
    host_->Routes().OnDelete("/kua-lobby-team-builder/v1/matchmaking/search").Reply("null");
    host_->Routes().OnPost("/kua-lobby-team-builder/v1/ready-check/accept").Reply("null");
    host_->Routes()
        .OnPost("/kua-lobby-team-builder/v1/matchmaking/search")
        .Reply(
            R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching","estimatedQueueTime":30})");
    // The body of the team builder's answer becomes the search, so no resource event is needed for
    // the plugin to enter the queue and tell the gameflow.
    ASSERT_EQ(host_->Call("POST", "/kua-matchmaking/v1/search").status, 0u);
    EXPECT_THAT(
        Lines({EntryKind::Request}),
        ElementsAre(
            R"(request POST /kua-lobby-team-builder/v1/matchmaking/search params=[""] -> 200 {"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching","estimatedQueueTime":30} (route))",
            R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.ENTERED_QUEUE"] -> 200 null (route))"));
    // A little more than a second, so that the first tick has surely run and the second has not;
    // the published time is exactly 1.0.
    host_->Advance(1.05);
    EXPECT_EQ(Published("/kua-matchmaking/v1/search")["timeInQueue"].AsFloat(), 1.0);
    host_->ClearRecord();
    // The team builder finds a match and starts its ready check; the gameflow plugin follows.
    TeamBuilder(ResourceEventType::Update, R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Found",
                                               "readyCheck":{"state":"InProgress","timer":0}})");
    // Two separate triggers: the team builder's update makes the plugin report
    // ENTERED_READY_CHECK, while the gameflow's change of phase moves the plugin's own state and
    // brings up the client window. That gives the two requests below in this order.
    Gameflow(R"({"phase":"ReadyCheck"})");
    EXPECT_THAT(
        Lines({EntryKind::Request}),
        ElementsAre(
            R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.ENTERED_READY_CHECK"] -> 200 null (route))",
            "request POST /drexclient/ux-show -> 200 null (route)"));
    EXPECT_EQ(Published("/kua-matchmaking/v1/ready-check")["state"].Text(), "InProgress");
    host_->ClearRecord();
    // The player accepts through the team builder.
    const KuaHost::EndpointResponse accepted = host_->Call("POST", "/kua-matchmaking/v1/ready-check/accept");
    EXPECT_EQ(accepted.status, 0u);
    EXPECT_THAT(
        Lines({EntryKind::Request}),
        ElementsAre("request POST /kua-lobby-team-builder/v1/ready-check/accept -> 200 null (route)"));
    // The player's answer is published by the plugin after the team builder took the POST; no
    // update from the team builder was delivered in between.
    EXPECT_EQ(Published("/kua-matchmaking/v1/ready-check")["playerResponse"].Text(), "Accepted");
    host_->ClearRecord();
    // The player leaves: the team builder's search is deleted and ours destroyed.
    const KuaHost::EndpointResponse cancelled = host_->Call("DELETE", "/kua-matchmaking/v1/search");
    EXPECT_EQ(cancelled.status, 0u);
    EXPECT_EQ(cancelled.error, std::nullopt);
    // Here the order differs from the legacy party dodge: the service is asked first, then the
    // search is destroyed and deleted, and only after that does the state machine go through
    // ReadyCheck and Matched to Available. The gameflow hears EXITED_QUEUE on the way.
    EXPECT_THAT(
        Crossings(),
        ElementsAre(
            "request DELETE /kua-lobby-team-builder/v1/matchmaking/search -> 200 null (route)",
            R"(log ALWAYS "Destroying current matchmaking search.")",
            "send OnJsonApiEvent_kua-matchmaking_v1_ready-check Delete /kua-matchmaking/v1/ready-check",
            "send OnJsonApiEvent Delete /kua-matchmaking/v1/ready-check",
            "send OnJsonApiEvent_kua-matchmaking_v1_search Delete /kua-matchmaking/v1/search",
            "send OnJsonApiEvent Delete /kua-matchmaking/v1/search",
            R"(log ALWAYS "MATCHMAKING_EVENT.CANCEL_QUEUE")",
            R"(log ALWAYS "Matchmaking: exiting state 'ReadyCheck'")",
            R"(log ALWAYS "Matchmaking: exiting state 'Matched'")",
            R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.EXITED_QUEUE"] -> 200 null (route))",
            R"(log ALWAYS "Matchmaking: entering state 'Available'")"));
    EXPECT_TRUE(Search().IsNull());
}

// A leaver penalty of the team builder is left through its abandon resource, with the token; a refused
// abandon does not keep the player in the low-priority queue. A reconnect asks the team builder nothing.
TEST_P(QueueServicesHostTest, LeavingATeamBuilderLeaverPenaltyAbandonsItsLowPriorityQueue) {
    Start(kInTeamBuilderLobby);
    host_->Routes()
        .OnPost("/kua-lobby-team-builder/v1/matchmaking/low-priority-queue/abandon")
        .Fail(500, "gone");
    // A Canceled search that carries a token is kept as a penalty instead of being dropped. Its
    // token, tok-4, is what the abandon has to send at the end.
    TeamBuilder(
        ResourceEventType::Update,
        R"({"queueId":420,"searchState":"Canceled","lowPriorityData":{"penaltyTime":30,"wardenedLeaverAccessToken":"tok-4"}})");
    ASSERT_THAT(Logs(), testing::Contains("Matchmaking: entering state 'Penalized'"));
    // The phase is set to Matchmaking on purpose: for a legacy search a reconnect in it would post
    // a dodge of the player himself. The check after the two login updates shows that none is
    // posted for the team builder.
    Gameflow(R"({"phase":"Matchmaking"})");
    host_->DeliverResource(
        kLogin, ResourceEventType::Update,
        Value::FromJson(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})"));
    host_->DeliverResource(
        kLogin, ResourceEventType::Update,
        Value::FromJson(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})"));
    // The matcher also holds for an empty list; what it rules out is a request with dodge anywhere
    // in its text, the path included.
    EXPECT_THAT(Lines({EntryKind::Request}), testing::Each(testing::Not(testing::HasSubstr("dodge"))));
    host_->ClearRecord();
    const KuaHost::EndpointResponse answer = host_->Call("DELETE", "/kua-matchmaking/v1/search");
    // The abandon was answered with 500 and the delete still succeeds, unlike a refused cancel of
    // a running search. The gameflow is told of the exit and the search is gone.
    EXPECT_EQ(answer.status, 0u);
    EXPECT_THAT(
        Lines({EntryKind::Request}),
        ElementsAre(
            R"(request POST /kua-lobby-team-builder/v1/matchmaking/low-priority-queue/abandon params=["tok-4"] -> 500 error "gone" (route))",
            R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.EXITED_QUEUE"] -> 200 null (route))"));
    EXPECT_TRUE(Search().IsNull());
}

// A refused cancel leaves the player in the team builder's queue, so the plugin's search has to
// stay as well; otherwise the client would show no search while a match could still be found.
TEST_P(QueueServicesHostTest, AFailedTeamBuilderCancelKeepsTheSearch) {
    Start(kInTeamBuilderLobby);
    host_->Routes().OnDelete("/kua-lobby-team-builder/v1/matchmaking/search").Fail(409, "busy");
    TeamBuilder(ResourceEventType::Update,
                R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})");
    host_->ClearRecord();
    const KuaHost::EndpointResponse response = host_->Call("DELETE", "/kua-matchmaking/v1/search");
    // The team builder's 409 is not handed through. The client gets 500 with the general text, and
    // the service's own text goes to the log, followed by that same general line.
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.error, std::optional<std::string>("Failed to cancel matchmaking search on platform."));
    EXPECT_THAT(Logs(), ElementsAre("Failed to cancel team builder matchmaking: Error response for DELETE "
                                    "/kua-lobby-team-builder/v1/matchmaking/search: busy",
                                    "Failed to cancel matchmaking search on platform."));
    EXPECT_TRUE(Search().IsStructure());
}

// --- Answers of the service operations behind the plugin's routes

TEST_P(QueueServicesHostTest, FailedServiceCallsAnswer500WithTheirTexts) {
    // The script is run just before the call under test and the error text is compared in full.
    // That pins both the plugin's own wording and the cause it appends from the host or the
    // conversion.
    struct Case {
        const char* name;
        const char* lobbyQueue;  // "32" legacy, "420" team builder
        const char* url;         // the plugin's route
        std::function<void(Host&)> script;
        std::string error;
    };
    // For a search the cause follows the plugin's prefix in both services. For the answers to a
    // ready check they differ: the team builder's texts carry the cause, the legacy ones do not.
    // The legacy accept and decline both go through acceptPoppedGame, so the two cases script the
    // same call.
    const Case cases[] = {
        {"attach refused", "32", "/kua-matchmaking/v1/search",
         [](Host& h) { h.Invokes().On("matchmakerService", "attachToQueue").Fail(503, "LCDS away"); },
         "Failed to attach to matchmaking queue 32: Error response for POST /kua-login/v1/session/invoke: "
         "LCDS "
         "away"},
        {"attach answered by another class", "32", "/kua-matchmaking/v1/search",
         [](Host& h) {
             // The class name of an answer is compared before its content is used. The text names
             // both classes and the service method, so a wrong envelope can be told from a wrong
             // body.
             h.Invokes().On("matchmakerService", "attachToQueue").ReplyLcds("com.drexgames.Other", "{}");
         },
         "Failed to attach to matchmaking queue 32: Expected "
         "'com.drexgames.platform.matchmaking.SearchingForMatchNotification' as LCDS response for "
         "matchmakerService.attachToQueue, but got 'com.drexgames.Other'"},
        // An empty answer is a failure without a message.
        {"attach answered empty", "32", "/kua-matchmaking/v1/search",
         [](Host& h) {
             h.Invokes().On("matchmakerService", "attachToQueue").ReplyLcds(kSearchNotification, "null");
         },
         "Failed to attach to matchmaking queue 32: "},
        {"attach answered with a list where a record is", "32", "/kua-matchmaking/v1/search",
         [](Host& h) {
             // The class is right here and the body is not: joinedQueues holds a record where a
             // list is expected. The text ends with the body as it was received.
             h.Invokes()
                 .On("matchmakerService", "attachToQueue")
                 .ReplyLcds(kSearchNotification, R"({"joinedQueues":{"queueId":32}})");
         },
         "Failed to attach to matchmaking queue 32: Couldn't convert LCDS DTO const char *__cdecl "
         "StaticType::Name<struct Drex::Client::Matchmaking::Lcds::SearchingForMatchNotification>(void) to "
         "C++ "
         R"(from {"joinedQueues":{"queueId":32}})"},
        {"team-builder search refused", "420", "/kua-matchmaking/v1/search",
         [](Host& h) {
             h.Routes().OnPost("/kua-lobby-team-builder/v1/matchmaking/search").Fail(409, "busy");
         },
         "Entering matchmaking for teambuilder failed: Error response for POST "
         "/kua-lobby-team-builder/v1/matchmaking/search: busy"},
        {"team-builder search answered with no search", "420", "/kua-matchmaking/v1/search",
         [](Host& h) {
             // The route answers normally, but its queueId is a text that can't be read as a
             // number. A failed conversion is therefore reported like a refused request, with the
             // same prefix.
             h.Routes().OnPost("/kua-lobby-team-builder/v1/matchmaking/search").Reply(R"({"queueId":"x"})");
         },
         "Entering matchmaking for teambuilder failed: Error converting response for POST "
         "/kua-lobby-team-builder/v1/matchmaking/search: Value x for 'queueId' of type int32 is in an "
         "incorrect "
         "format"},
        {"legacy accept", "32", "/kua-matchmaking/v1/ready-check/accept",
         [](Host& h) { h.Invokes().On("gameService", "acceptPoppedGame").Fail(500, "gone"); },
         "Failed to accept the ready-check"},
        {"legacy decline", "32", "/kua-matchmaking/v1/ready-check/decline",
         [](Host& h) { h.Invokes().On("gameService", "acceptPoppedGame").Fail(500, "gone"); },
         "Failed to decline the ready-check"},
        {"team-builder accept", "420", "/kua-matchmaking/v1/ready-check/accept",
         [](Host& h) {
             h.Routes().OnPost("/kua-lobby-team-builder/v1/ready-check/accept").Fail(500, "gone");
         },
         "Failed to accept team builder ready check: Error response for POST "
         "/kua-lobby-team-builder/v1/ready-check/accept: gone"},
        {"team-builder decline", "420", "/kua-matchmaking/v1/ready-check/decline",
         [](Host& h) {
             h.Routes().OnPost("/kua-lobby-team-builder/v1/ready-check/decline").Fail(500, "gone");
         },
         "Failed to decline team builder ready check: Error response for POST "
         "/kua-lobby-team-builder/v1/ready-check/decline: gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const std::string status = std::string(R"({"currentLobbyStatus":{"queueId":)") + c.lobbyQueue +
                                   R"(,"memberSummonerIds":[1001]}})";
        Start(status.c_str());
        // An answer to a ready check needs a search that is in one, so the accept and decline
        // cases are first led there. The cases for creating a search skip this and start without
        // one.
        if (std::string(c.url) != "/kua-matchmaking/v1/search") {
            // A search of the lobby's queue in its ready check.
            const std::string search = std::string(R"({"queueId":)") + c.lobbyQueue +
                                       R"(,"isCurrentlyInQueue":true,"searchState":"Searching"})";
            // Both services are scripted although each case uses one of them; the lobby's queue
            // decides which. The attach answer can therefore name queue 32 outright.
            host_->Routes().OnPost("/kua-lobby-team-builder/v1/matchmaking/search").Reply(search);
            host_->Invokes()
                .On("matchmakerService", "attachToQueue")
                .ReplyLcds(kSearchNotification, R"({"joinedQueues":[{"queueId":32,"waitTime":1}]})");
            ASSERT_EQ(host_->Call("POST", "/kua-matchmaking/v1/search").status, 0u);
            Gameflow(R"({"phase":"ReadyCheck"})");
        }
        // Run after the setup, so that the setup's own POST still gets its good answers and just
        // the call under test meets the failure.
        c.script(*host_);
        const KuaHost::EndpointResponse answer = host_->Call("POST", c.url);
        EXPECT_EQ(answer.status, 500u);
        EXPECT_EQ(answer.error, std::optional<std::string>(c.error));
    }
}

// A queue the game-queue list does not hold: its service refuses the search and both answers of the ready
// check with 500, asking nobody, and lets the search go without asking the platform.
TEST_P(QueueServicesHostTest, TheServiceOfAnUnknownQueueRefusesAllButLeaving) {
    // Queue 99 is not among the four queues that Start lists, so neither the legacy service nor
    // the team builder is responsible for it.
    Start(R"({"currentLobbyStatus":{"queueId":99,"memberSummonerIds":[1001]}})");
    const KuaHost::EndpointResponse created = host_->Call("POST", "/kua-matchmaking/v1/search");
    EXPECT_EQ(created.status, 500u);
    EXPECT_EQ(created.error, std::optional<std::string>("Can't create search for invalid queueId"));
    EXPECT_THAT(Lines({EntryKind::Request}), IsEmpty());

    // A search of that queue, put by the client, in its ready check.
    KuaHost::EndpointRequest put;
    // A POST for this queue has just been refused, so the search is put in place by the client
    // instead; that route takes the record as it is. The request is built by hand because it needs
    // a body and a content type.
    put.method = "PUT";
    put.url = "/kua-matchmaking/v1/search";
    put.contentType = "application/json";
    put.body = R"({"queueId":99,"isCurrentlyInQueue":true,"searchState":"Searching"})";
    ASSERT_EQ(host_->Call(put).status, 0u);
    // Brings the search into its ready check, so that accept and decline get as far as the service
    // and are refused by it, with its own texts, and not for want of a ready check.
    Gameflow(R"({"phase":"ReadyCheck"})");
    const struct {
        const char* url;
        const char* error;
    } answers[] = {
        {"/kua-matchmaking/v1/ready-check/accept", "Can't accept ready check for invalid queueId"},
        {"/kua-matchmaking/v1/ready-check/decline", "Can't decline ready check for invalid queueId"},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.url);
        host_->ClearRecord();
        const KuaHost::EndpointResponse answer = host_->Call("POST", a.url);
        EXPECT_EQ(answer.status, 500u);
        EXPECT_EQ(answer.error, std::optional<std::string>(a.error));
        EXPECT_THAT(Lines({EntryKind::Request}), IsEmpty());
    }

    host_->ClearRecord();
    // Leaving succeeds where the other operations fail: if the service refused this too, the
    // client could not get rid of a search that nobody is running.
    const KuaHost::EndpointResponse deleted = host_->Call("DELETE", "/kua-matchmaking/v1/search");
    EXPECT_EQ(deleted.status, 0u);
    EXPECT_EQ(deleted.error, std::nullopt);
    // Only the gameflow hears of the exit; the search is gone.
    EXPECT_THAT(
        Lines({EntryKind::Request}),
        ElementsAre(testing::StartsWith(
            R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.EXITED_QUEUE"])")));
    EXPECT_TRUE(Search().IsNull());
}

// After a Delete of the queue list every queue is unknown to the map, but a search is still cancelled, and
// its low-priority queue abandoned, through the service that carries it: the platform or the team builder
// hears of it, where the unknown queue's service would have let it go without a word.
TEST_P(QueueServicesHostTest, ASearchIsEndedThroughItsOwnServiceAfterTheQueueListIsDeleted) {
    constexpr char kExited[] =
        R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.EXITED_QUEUE"] -> 200 null (route))";
    // The steps adopt and end are separate functions because the queue list is deleted between
    // them. The requests are those made after the deletion.
    struct Case {
        const char* name;
        const char* playerStatus;
        std::function<void(Host&)> adopt;
        std::function<void(Host&)> end;
        std::vector<std::string> requests;
    };
    // Puts a search the way a client does. The assertion works inside the lambda because it
    // returns nothing.
    const auto put = [](Host& host, const char* json) {
        KuaHost::EndpointRequest request;
        request.method = "PUT";
        request.url = "/kua-matchmaking/v1/search";
        request.contentType = "application/json";
        request.body = json;
        ASSERT_EQ(host.Call(request).status, 0u);
    };
    const auto deleteSearch = [](Host& host) {
        EXPECT_EQ(host.Call("DELETE", "/kua-matchmaking/v1/search").status, 0u);
    };
    const Case cases[] = {
        {"a legacy search attached by POST",
         kInLobby,
         [](Host& host) {
             host.Invokes()
                 .On("matchmakerService", "attachToQueue")
                 .ReplyLcds(kSearchNotification, kAttached32);
             ASSERT_EQ(host.Call("POST", "/kua-matchmaking/v1/search").status, 0u);
         },
         deleteSearch,
         {R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","cancelFromQueueIfPossible",[32]] -> 200 {"typeName":"java.lang.Boolean","body":true} (invoke))",
          kExited}},
        {"a legacy search put while the list was there",
         kInLobby,
         [put](Host& host) {
             put(host, R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching"})");
         },
         deleteSearch,
         {R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","cancelFromQueueIfPossible",[32]] -> 200 {"typeName":"java.lang.Boolean","body":true} (invoke))",
          kExited}},
        {"a team-builder search from its resource",
         kInTeamBuilderLobby,
         [](Host& host) {
             host.Routes().OnDelete("/kua-lobby-team-builder/v1/matchmaking/search").Reply("null");
             host.DeliverResource(
                 kTeamBuilder, ResourceEventType::Update,
                 Value::FromJson(R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})"));
         },
         deleteSearch,
         {R"(request DELETE /kua-lobby-team-builder/v1/matchmaking/search -> 200 null (route))", kExited}},
        {"a team-builder search made by POST, then put again for its queue",
         kInTeamBuilderLobby,
         [](Host& host) {
             host.Routes().OnDelete("/kua-lobby-team-builder/v1/matchmaking/search").Reply("null");
             host.Routes()
                 .OnPost("/kua-lobby-team-builder/v1/matchmaking/search")
                 .Reply(R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})");
             ASSERT_EQ(host.Call("POST", "/kua-matchmaking/v1/search").status, 0u);
         },
         // The search put in its place is the same queue's, which the team builder still holds.
         [put, deleteSearch](Host& host) {
             // This PUT runs after the list was deleted and the record cleared, which is why the
             // expected requests begin with ENTERED_QUEUE. Queue 420 is unknown by then, yet the
             // delete that follows still has to reach the team builder.
             put(host, R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching"})");
             deleteSearch(host);
         },
         {R"(request POST /kua-gameflow/v1/session/event params=["GAMEFLOW_EVENT.ENTERED_QUEUE"] -> 200 null (route))",
          R"(request DELETE /kua-lobby-team-builder/v1/matchmaking/search -> 200 null (route))", kExited}},
        {"the low-priority queue of a legacy search, left with the lobby",
         kInLobby,
         [](Host& host) {
             host.Invokes()
                 .On("matchmakerService", "attachToQueue")
                 .ReplyLcds(
                     kSearchNotification,
                     R"({"playerJoinFailures":[{"summoner":{"sumId":1002},"reasonFailed":"LEAVER_WARDENED",
                                "leaverPenaltyMillisRemaining":30000,"accessToken":"tok-7"}]})");
             host.Invokes()
                 .On("clientFacadeService", "abandonQuitwardenLowPriorityQueue")
                 .ReplyLcds("java.lang.Boolean", "true");
             ASSERT_EQ(host.Call("POST", "/kua-matchmaking/v1/search").status, 0u);
         },
         [](Host& host) {
             // An empty player status means the lobby is gone. That ends the search without any
             // DELETE from the client, and for a penalized search it has to abandon the
             // low-priority queue with its token, tok-7.
             host.DeliverResource(kPlayerStatus, ResourceEventType::Update, Value::FromJson("{}"));
         },
         {R"(request POST /kua-login/v1/session/invoke params=["clientFacadeService","abandonQuitwardenLowPriorityQueue",["tok-7"]] -> 200 {"typeName":"java.lang.Boolean","body":true} (invoke))",
          kExited}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        // Scripted for every case, used by the two that end an attached legacy search. It goes to
        // the new host before Start, which does not touch the invoke answers.
        host_->Invokes()
            .On("matchmakerService", "cancelFromQueueIfPossible")
            .ReplyLcds("java.lang.Boolean", "true");
        Start(c.playerStatus);
        c.adopt(*host_);
        ASSERT_TRUE(Search().IsStructure());
        // It has to come after adopt, while the search is already there: the search was created
        // when its queue could still be looked up, and it must remember its service from then on.
        host_->DeliverResource(kQueues, ResourceEventType::Delete);
        host_->ClearRecord();
        c.end(*host_);
        EXPECT_THAT(Lines({EntryKind::Request}), testing::ElementsAreArray(c.requests));
        EXPECT_TRUE(Search().IsNull());
    }
}

TEST_P(QueueServicesHostTest,
       TheTeamBuilderSearchIsAskedForWithTheAccessTokenAndAdoptedWithItsErrorsNumbered) {
    Start(kInTeamBuilderLobby);
    host_->Routes()
        .OnPost("/kua-lobby-team-builder/v1/matchmaking/search")
        .Reply(
            R"({"queueId":420,"isCurrentlyInQueue":true,"searchState":"Searching","estimatedQueueTime":12.5,
                   "errors":[{"id":41,"errorType":"QUEUE_DODGER","penalizedSummonerId":1002}]})");
    // A search that failed with a token: the next POST carries it.
    TeamBuilder(
        ResourceEventType::Update,
        R"({"queueId":420,"searchState":"Error","lowPriorityData":{"wardenedLeaverAccessToken":"tok-3"},
                    "errors":[{"id":1,"penalizedSummonerId":1001}]})");
    host_->ClearRecord();
    // The adopted search in Error keeps the token it came with, and the POST sends it as the
    // parameter of the team builder's search. The search in the answer then replaces the failed
    // one.
    const KuaHost::EndpointResponse answer = host_->Call("POST", "/kua-matchmaking/v1/search");
    EXPECT_EQ(answer.status, 0u);
    const std::vector<std::string> requests = Lines({EntryKind::Request});
    ASSERT_FALSE(requests.empty());
    EXPECT_THAT(requests[0],
                testing::StartsWith(
                    R"(request POST /kua-lobby-team-builder/v1/matchmaking/search params=["tok-3"] -> 200)"));
    // The team builder's own error id goes: the error takes the plugin's next one, after the update's.
    const Value search = Search();
    // The update's error took id 0, so the error in the answer becomes 1 and its 41 is dropped.
    // There is one error and not two: the old search's list is not merged into the new one.
    ASSERT_EQ(search["errors"].Items().size(), 1u);
    EXPECT_EQ(search["errors"][0]["id"].AsSigned(), 1);
    EXPECT_EQ(search["errors"][0]["errorType"].Text(), "QUEUE_DODGER");
    EXPECT_EQ(search["estimatedQueueTime"].AsFloat(), 12.5);
}

// The team builder numbers the errors of the search it creates as it likes, here with an id the plugin
// gave an earlier error already. Two errors never share a uri: the one whose penalty ran out first is
// published and deleted under its own id, the newer one later under another.
TEST_P(QueueServicesHostTest, ErrorsOfTheTeamBuildersNewSearchNeverReuseAnId) {
    Start(kInTeamBuilderLobby);
    TeamBuilder(ResourceEventType::Update,
                R"({"queueId":420,"searchState":"Error",
                    "errors":[{"id":9,"errorType":"A","penalizedSummonerId":1002,"penaltyTimeRemaining":1}]})");
    host_->ClearRecord();
    // A penalty of 1 runs out with the first tick, so an advance of 1.05 is enough. The error is
    // published once more under its uri and then deleted; the list and the search follow, now
    // without it.
    host_->Advance(1.05);
    const std::vector<std::string> first = {
        "send OnJsonApiEvent_kua-matchmaking_v1_search Update /kua-matchmaking/v1/search/errors/0",
        "send OnJsonApiEvent Update /kua-matchmaking/v1/search/errors/0",
        "send OnJsonApiEvent_kua-matchmaking_v1_search Delete /kua-matchmaking/v1/search/errors/0",
        "send OnJsonApiEvent Delete /kua-matchmaking/v1/search/errors/0",
        "send OnJsonApiEvent_kua-matchmaking_v1_search Update /kua-matchmaking/v1/search/errors",
        "send OnJsonApiEvent Update /kua-matchmaking/v1/search/errors",
        "send OnJsonApiEvent_kua-matchmaking_v1_search Update /kua-matchmaking/v1/search",
        "send OnJsonApiEvent Update /kua-matchmaking/v1/search"};
    EXPECT_THAT(Crossings(), testing::ElementsAreArray(first));

    // The answer calls its error 0, the very id whose uri was deleted a moment ago. The plugin
    // gives it 1, so listeners don't see a deleted uri come back with another error behind it.
    host_->Routes()
        .OnPost("/kua-lobby-team-builder/v1/matchmaking/search")
        .Reply(R"({"queueId":420,"searchState":"Error",
                   "errors":[{"id":0,"errorType":"B","penalizedSummonerId":1001,"penaltyTimeRemaining":1}]})");
    ASSERT_EQ(host_->Call("POST", "/kua-matchmaking/v1/search").status, 0u);
    EXPECT_EQ(host_->Call("GET", "/kua-matchmaking/v1/search/errors/1").body["errorType"].Text(), "B");
    host_->ClearRecord();
    host_->Advance(1.05);
    EXPECT_THAT(
        Crossings(),
        testing::ElementsAre(
            "send OnJsonApiEvent_kua-matchmaking_v1_search Update /kua-matchmaking/v1/search/errors/1",
            "send OnJsonApiEvent Update /kua-matchmaking/v1/search/errors/1",
            "send OnJsonApiEvent_kua-matchmaking_v1_search Delete /kua-matchmaking/v1/search/errors/1",
            "send OnJsonApiEvent Delete /kua-matchmaking/v1/search/errors/1",
            "send OnJsonApiEvent_kua-matchmaking_v1_search Update /kua-matchmaking/v1/search/errors",
            "send OnJsonApiEvent Update /kua-matchmaking/v1/search/errors",
            "send OnJsonApiEvent_kua-matchmaking_v1_search Update /kua-matchmaking/v1/search",
            "send OnJsonApiEvent Update /kua-matchmaking/v1/search"));
}

// The attach answer is read as a stream: while the plugin yields, the player leaves his lobby. The service
// answers with what it was asked for, and the plugin looks at its state again when the answer is in.
TEST_P(QueueServicesHostTest, AnAttachAnswerThatArrivesAfterThePlayerLeftIsNotAdopted) {
    Start();
    host_->Invokes()
        .On("matchmakerService", "attachToQueue")
        .StreamJson(std::string(R"({"typeName":")") + kSearchNotification +
                        R"(","body":{"joinedQueues":[{"queueId":32,"waitTime":500}]}})",
                    16);
    host_->Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    // The hook has to be set before the call, because it fires inside it, while the plugin waits
    // for the next piece of the answer. The empty player status takes the lobby away at that
    // point.
    host_->OnNextYield(
        [](Host& h) { h.DeliverResource(kPlayerStatus, ResourceEventType::Update, Value::FromJson("{}")); });
    const KuaHost::EndpointResponse answer = host_->Call("POST", "/kua-matchmaking/v1/search");
    // The call itself is answered as a success, since the attach worked. That the search is not
    // adopted shows in the second request and in the missing search.
    EXPECT_EQ(answer.status, 0u);
    const std::vector<std::string> requests = Lines({EntryKind::Request});
    // The exact count matters: the attach and the cancel, with no ENTERED_QUEUE to the gameflow in
    // between.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(
        requests[0],
        testing::HasSubstr(
            R"(params=["matchmakerService","attachToQueue",[{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","botDifficulty":"EASY","invitationId":"L1","languages":null,"lastTessaroMessage":"","queueIds":[32],"team":[1001,1002],"teamId":0}]])"));
    // Attached for nobody: the platform's queue is left.
    EXPECT_EQ(
        requests[1],
        R"(request POST /kua-login/v1/session/invoke params=["matchmakerService","cancelFromQueueIfPossible",[32]] -> 200 {"typeName":"java.lang.Boolean","body":true} (invoke))");
    EXPECT_TRUE(Search().IsNull());
}

// A failed attach names the queue the player asked for, even when the lobby changed while it was read.
TEST_P(QueueServicesHostTest, AFailedAttachNamesTheQueueItWasAskedFor) {
    Start();
    // The stream stops being JSON after its first piece, so the failure is found while reading,
    // after the lobby has changed. The queue for the message must therefore be remembered from
    // before the call: 32, not the 33 the lobby has by then.
    host_->Invokes().On("matchmakerService", "attachToQueue").Stream({R"({"typeName":"x",)", "broken"});
    host_->OnNextYield([](Host& h) {
        h.DeliverResource(
            kPlayerStatus, ResourceEventType::Update,
            Value::FromJson(R"({"currentLobbyStatus":{"queueId":33,"memberSummonerIds":[1001]}})"));
    });
    const KuaHost::EndpointResponse answer = host_->Call("POST", "/kua-matchmaking/v1/search");
    EXPECT_EQ(answer.status, 500u);
    ASSERT_TRUE(answer.error.has_value());
    // Compared by its beginning, because what follows the last colon is the reader's own
    // description of the broken text.
    EXPECT_THAT(
        *answer.error,
        testing::StartsWith("Failed to attach to matchmaking queue 32: Error reading streamed response for "
                            "POST /kua-login/v1/session/invoke: "));
}

// --- Journey: a leaver penalty that runs out and creates the search again with the access token

TEST_P(QueueServicesHostTest, AnExpiredLeaverPenaltyCreatesTheSearchAgainWithTheAccessToken) {
    Start();
    // Two answers for the same method are used one after the other: the first attach meets the
    // penalty, the second, made by the plugin itself when the penalty is over, joins the queue.
    host_->Invokes()
        .On("matchmakerService", "attachToQueue")
        .ReplyLcds(kSearchNotification, R"({"playerJoinFailures":[{"summoner":{"sumId":1002},
                       "reasonFailed":"LEAVER_WARDENED","leaverPenaltyMillisRemaining":1500,"accessToken":"tok-9"}]})")
        .ReplyLcds(kSearchNotification, R"({"joinedQueues":[{"queueId":32,"waitTime":60000}]})");
    ASSERT_EQ(host_->Call("POST", "/kua-matchmaking/v1/search").status, 0u);
    EXPECT_THAT(Logs(), testing::Contains("Matchmaking: entering state 'Penalized'"));
    const std::vector<std::string> first = Lines({EntryKind::Request});
    ASSERT_FALSE(first.empty());
    // No token yet: the params alone.
    EXPECT_THAT(first[0],
                testing::HasSubstr(
                    R"("attachToQueue",[{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams",)"));
    EXPECT_THAT(first[0], testing::HasSubstr(R"("teamId":0}]])"));
    // The penalty counts down by whole seconds: 0.5, then -0.5, then it runs out.
    host_->Advance(2.05);
    EXPECT_EQ(Published("/kua-matchmaking/v1/search")["lowPriorityData"]["penaltyTimeRemaining"].AsFloat(),
              -0.5);
    host_->ClearRecord();
    // 1500 milliseconds are 1.5 seconds, and the ticks bring them to 0.5 and -0.5. Falling below
    // zero does not end the penalty in that same tick; the next one, within this advance, finds it
    // run out and creates the search again.
    host_->Advance(1.0);
    const std::vector<std::string> requests = Lines({EntryKind::Request});
    ASSERT_FALSE(requests.empty());
    // The leader's search is created again, with the token as the second argument.
    EXPECT_THAT(requests[0],
                testing::HasSubstr(R"("teamId":0},{"QUIT_WARDEN_ACCESS_TOKEN":"tok-9","__class":""}]])"));
    // Checks that these lines are present, in any order and among others, since the expiry also
    // logs the states it leaves.
    EXPECT_THAT(Logs(), testing::IsSupersetOf({"MATCHMAKING_EVENT.LEAVER_PENALTY_EXPIRED",
                                               "MATCHMAKING_EVENT.ATTACHED_TO_QUEUE",
                                               "Matchmaking: entering state 'Searching'"}));
    const Value search = Search();
    ASSERT_TRUE(search.IsStructure());
    // The second answer has replaced the penalized search: it is in its queue again, without the
    // client having sent a second POST.
    EXPECT_TRUE(search["isCurrentlyInQueue"].AsBool());
    EXPECT_EQ(search["searchState"].Text(), "Searching");
}

// Every test of the suite runs once with each form, and FormName gives the form its part in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Forms, QueueServicesHostTest, testing::Values(Form::Library, Form::Linked),
                         FormName);
// The derived fixture is a suite of its own. It doesn't inherit the tests of its base, nor the
// base's instantiation, and without this line its journeys would not run at all.
INSTANTIATE_TEST_SUITE_P(Forms, LegacyReadyCheckJourney, testing::Values(Form::Library, Form::Linked),
                         FormName);

}  // namespace
