// The matchmaking plugin library in the simulated host: start, the resources and messages it follows, its
// routes without a search, queue-service selection, shutdown; checked by the exact crossings at the
// boundary. Each test runs on the product library loaded with dlopen and on the same code linked in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using testing::ElementsAreArray;
using testing::IsEmpty;

using KuaMatchmakingTest::Form;
using KuaMatchmakingTest::FormName;

// These aliases stand at namespace scope, so the captureless lambda given to OnNextYield further
// down can name kGameflow as well.
constexpr const char* kLogin = KuaMatchmakingTest::kLoginPath;
constexpr const char* kQueues = KuaMatchmakingTest::kQueuesPath;
constexpr const char* kGameflow = KuaMatchmakingTest::kGameflowPath;
constexpr const char* kPlayerStatus = KuaMatchmakingTest::kPlayerStatusPath;
constexpr const char* kTeamBuilder = KuaMatchmakingTest::kTeamBuilderPath;

// A reconnect in these tests is a login update with connected false followed by this one. The
// start test pastes the text into its expected request line, so a change of spacing or key order
// here has to match what the host records.
constexpr char kLoggedIn[] = R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})";
// Queue 32 carries no team-builder flag in the default queue list, which puts this lobby with the
// legacy service. Its single member, 1001, is also the summoner of kLoggedIn.
constexpr char kInLobby32[] =
    R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001]}})";

// Fixture for one simulated host with the plugin in the form given by the test parameter. The
// usual order is ScriptNeighbours, then Start, then deliveries or calls, then a look at the
// record. The neighbours come first because the plugin fetches them during Init.
class MatchmakingHostTest : public testing::TestWithParam<Form> {
protected:
    // This sees the failures of the host that is current when the test ends. A test that replaces
    // its host with Renew has to check the earlier ones itself, before they are destroyed.
    void TearDown() override { EXPECT_THAT(host_->Failures(), IsEmpty()) << host_->RecordText(); }

    // The neighbours as they stand when the plugin starts; a test changes them before Start.
    void ScriptNeighbours() {
        host_->Routes().OnGet(kLogin).Reply(kLoggedIn);
        // The two queues differ in the flag: 420 is marked as managed by the team builder, while
        // 32 leaves the field out, which the plugin takes as not managed.
        host_->Routes().OnGet(kQueues).Reply(R"([{"id":420,"isTeamBuilderManaged":true},{"id":32}])");
        host_->Routes().OnGet(kGameflow).Reply(R"({"phase":"Lobby"})");
        host_->Routes().OnGet(kPlayerStatus).Reply(kInLobby32);
        // A 404 here is an ordinary start: the request is answered with an error, and the plugin
        // goes on to its remaining subscriptions and still reports a successful Init.
        host_->Routes().OnGet(kTeamBuilder).Fail(404, "no matchmaking");
    }
    // Kept apart from Start for tests that look at Init itself or need nothing but a loaded
    // plugin. ASSERT_TRUE returns from the function it stands in, so this helper has to return
    // void.
    void Load() {
        const bool loaded = KuaMatchmakingTest::LoadMatchmaking(*host_, GetParam());
        ASSERT_TRUE(loaded) << host_->LastError();
    }
    // The record is cleared last, so what a test reads afterwards was caused by its own steps. A
    // test that checks the crossings of Init has to call Load and Init itself.
    void Start() {
        Load();
        ASSERT_TRUE(host_->Init());
        host_->ClearRecord();
    }

    // The crossings of the given kinds, one line each.
    std::vector<std::string> Lines(std::initializer_list<EntryKind> kinds) const {
        // The record is the outer loop, so the lines keep the order in which things happened,
        // whatever the order of the kinds. Asking for Log, Subscribe and Request gives the three
        // interleaved. A kind named twice would give its lines twice.
        std::vector<std::string> out;
        for (const Entry& entry : host_->Record()) {
            for (EntryKind kind : kinds) {
                if (entry.kind == kind) out.push_back(entry.ToString());
            }
        }
        return out;
    }
    // These are the bare texts, without the prefix that Lines gives:
    // "MATCHMAKING_EVENT.READY_CHECK" here would be a line starting with log ALWAYS there.
    // Expectations written for one do not match the other.
    std::vector<std::string> Logs() const { return host_->LogTexts(); }
    void Gameflow(ResourceEventType type, const char* json) {
        host_->DeliverResource(kGameflow, type, Value::FromJson(json));
    }
    void Login(const char* json) {
        host_->DeliverResource(kLogin, ResourceEventType::Update, Value::FromJson(json));
    }

    // A new host for the next case; the old one unloads its library first.
    void Renew() {
        // Without the reset, make_unique would build the new host while the old one still existed,
        // since the assignment destroys the old object last. The scripted routes go with the old
        // host, so ScriptNeighbours has to be called again.
        host_.reset();
        host_ = std::make_unique<Host>();
    }

    // GoogleTest builds a new fixture object for each test, so this initializer gives every test
    // its own host. The member outlives TearDown, which can therefore still read its record.
    std::unique_ptr<Host> host_ = std::make_unique<Host>();
};

// ElementsAre fixes both the set of crossings and their order. The outer state is entered before
// the inner one, and each of the five resources is subscribed to before it is fetched. The player
// status is followed through its parent, gameflow-metadata, although the fetch asks for
// player-status itself.
TEST_P(MatchmakingHostTest, StartEntersAvailableAndFollowsItsNeighboursInOrder) {
    ScriptNeighbours();
    Load();
    // Drops whatever loading recorded, so the list below starts with the first crossing of Init.
    host_->ClearRecord();
    ASSERT_TRUE(host_->Init());
    EXPECT_THAT(
        Lines({EntryKind::Log, EntryKind::Subscribe, EntryKind::Request}),
        ElementsAre(
            R"(subscribe "OnServiceProxyUuidEvent" flag=1)",
            R"(subscribe "OnServiceProxyMethodEvent" flag=1)",
            R"(subscribe "OnServiceProxyAsyncEvent" flag=1)",
            R"(log ALWAYS "Matchmaking: entering state 'Matchmaking'")",
            R"(log ALWAYS "Matchmaking: entering state 'Available'")",
            R"(subscribe "OnJsonApiEvent_kua-login_v1_session" flag=0)",
            std::string("request GET /kua-login/v1/session -> 200 ") + kLoggedIn + " (route)",
            R"(subscribe "OnJsonApiEvent_kua-game-queues_v1_queues" flag=0)",
            R"(request GET /kua-game-queues/v1/queues -> 200 [{"id":420,"isTeamBuilderManaged":true},{"id":32}] (route))",
            R"(subscribe "OnJsonApiEvent_kua-gameflow_v1_session" flag=0)",
            R"(request GET /kua-gameflow/v1/session -> 200 {"phase":"Lobby"} (route))",
            R"(subscribe "OnJsonApiEvent_kua-gameflow_v1_gameflow-metadata" flag=0)",
            std::string("request GET /kua-gameflow/v1/gameflow-metadata/player-status -> 200 ") + kInLobby32 +
                " (route)",
            R"(subscribe "OnLcdsEvent_com_drexgames_platform_game_message_GameNotification" flag=1)",
            R"(subscribe "OnLcdsEvent_com_drexgames_platform_messaging_persistence_SimpleDialogMessage" flag=1)",
            R"(subscribe "OnJsonApiEvent_kua-lobby-team-builder_v1_matchmaking" flag=0)",
            R"(request GET /kua-lobby-team-builder/v1/matchmaking -> 404 error "no matchmaking" (route))",
            R"(subscribe "OnLcdsEvent_com_drexgames_platform_matchmaking_SearchingForMatchNotification" flag=1)",
            R"(subscribe "OnLcdsEvent_com_drexgames_platform_game_GameDTO" flag=1)",
            R"(subscribe "OnLcdsEvent_com_drexgames_platform_quitwarden_event_messaging_QuitwardenLowPriorityQueueAbandoned" flag=1)"));
    const std::vector<Entry> results = host_->Entries(EntryKind::InitResult);
    // An ASSERT, because the next line reads the first element and must not run on an empty list.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].result);
    // Nothing is published and no task is left with the host.
    EXPECT_THAT(Lines({EntryKind::SendEvent, EntryKind::Schedule}), IsEmpty());
}

TEST_P(MatchmakingHostTest, WithoutASearchTheRoutesAnswerNotFoundAndDeleteIsConsumed) {
    ScriptNeighbours();
    Start();
    struct Case {
        const char* method;
        const char* url;
        uint32_t status;
        const char* error;
    };
    // The error texts are compared exactly. The search and its error list share one wording, a
    // single error looked up by id has a shorter one, and the ready check has its own.
    const Case cases[] = {
        {"GET", "/kua-matchmaking/v1/search", 404, "No matchmaking search exists."},
        {"GET", "/kua-matchmaking/v1/search/errors", 404, "No matchmaking search exists."},
        {"GET", "/kua-matchmaking/v1/search/errors/3", 404, "No matchmaking search."},
        {"GET", "/kua-matchmaking/v1/ready-check", 404, "Not attached to a matchmaking queue."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.url);
        const KuaHost::EndpointResponse response = host_->Call(c.method, c.url);
        ASSERT_TRUE(response.called);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, std::optional<std::string>(c.error));
    }
    // Reads are answered without a machine event: had one been dispatched, its name would appear
    // in the log, as it does for the cancel below.
    EXPECT_THAT(Logs(), IsEmpty());

    // Available consumes the cancel: a plain success, and no request goes out.
    const KuaHost::EndpointResponse deleted = host_->Call("DELETE", "/kua-matchmaking/v1/search");
    ASSERT_TRUE(deleted.called);
    // A plain success shows as status 0 with no error text, not as 200. The cancel is logged as an
    // event although there is no search to end.
    EXPECT_EQ(deleted.status, 0u);
    EXPECT_EQ(deleted.error, std::nullopt);
    EXPECT_THAT(Logs(), ElementsAre("MATCHMAKING_EVENT.CANCEL_QUEUE"));
    EXPECT_THAT(Lines({EntryKind::Request, EntryKind::SendEvent}), IsEmpty());
}

// The states are left from the inside out, Available before Matchmaking, which is the reverse of
// the order in which Init entered them.
TEST_P(MatchmakingHostTest, ShutdownLeavesTheActiveStatesAndDropsEverySubscription) {
    ScriptNeighbours();
    Start();
    host_->Shutdown();
    EXPECT_THAT(Logs(), ElementsAre("Matchmaking: exiting state 'Available'",
                                    "Matchmaking: exiting state 'Matchmaking'"));
    // This equals the subscriptions listed in the start test: 3 for the service proxy, 5 for
    // resources and 5 for legacy messages. Whoever adds or removes a subscription has to change
    // both places.
    EXPECT_EQ(Lines({EntryKind::Unsubscribe}).size(), 13u);
    EXPECT_THAT(Lines({EntryKind::Request, EntryKind::SendEvent, EntryKind::Schedule}), IsEmpty());
}

// One plugin instance runs through the whole table, and an update is compared with the phase left
// by the step before it. The steps therefore depend on their order and cannot be moved or dropped
// singly.
TEST_P(MatchmakingHostTest, GameflowPhaseChangesBecomeMachineEvents) {
    ScriptNeighbours();
    Start();
    struct Step {
        ResourceEventType type;
        const char* session;
        std::vector<std::string> logs;
    };
    // An empty log list means that no event was dispatched. The second ReadyCheck update brings
    // new dodge data but the same phase, so it is silent. A phase change can also lead to no
    // event, as with GameStart, and two changes in a row can give the same one: InProgress and
    // then FailedToLaunch both log GAME_STARTED. With a dodge state set, Lobby gives PARTY_DODGE,
    // while the state Invalid leaves ReadyCheck its normal event.
    const Step steps[] = {
        // A Create is not taken: the next update is still compared with phase None.
        {ResourceEventType::Create, R"({"phase":"ReadyCheck"})", {}},
        // Available does not list READY_CHECK: the dispatch is logged and ignored.
        {ResourceEventType::Update, R"({"phase":"ReadyCheck"})", {"MATCHMAKING_EVENT.READY_CHECK"}},
        {ResourceEventType::Update, R"({"phase":"ReadyCheck","gameDodge":{"dodgeIds":[5]}})", {}},
        {ResourceEventType::Update, R"({"phase":"ChampSelect"})", {"MATCHMAKING_EVENT.WAITING_FOR_GAME"}},
        {ResourceEventType::Update, R"({"phase":"GameStart"})", {}},
        {ResourceEventType::Update, R"({"phase":"InProgress"})", {"MATCHMAKING_EVENT.GAME_STARTED"}},
        {ResourceEventType::Update, R"({"phase":"FailedToLaunch"})", {"MATCHMAKING_EVENT.GAME_STARTED"}},
        {ResourceEventType::Update,
         R"({"phase":"CheckedIntoTournament"})",
         {"MATCHMAKING_EVENT.CANCEL_QUEUE"}},
        {ResourceEventType::Update,
         R"({"phase":"TerminatedInError"})",
         {"MATCHMAKING_EVENT.TERMINATED_IN_ERROR"}},
        // A dodge state other than Invalid turns every phase change into a dodge.
        {ResourceEventType::Update,
         R"({"phase":"Lobby","gameDodge":{"state":"PartyDodged"}})",
         {"MATCHMAKING_EVENT.PARTY_DODGE"}},
        {ResourceEventType::Update,
         R"({"phase":"Matchmaking","gameDodge":{"state":"StrangerDodged"}})",
         {"MATCHMAKING_EVENT.STRANGER_DODGE"}},
        {ResourceEventType::Update,
         R"({"phase":"Lobby","gameDodge":{"state":"TournamentDodged"}})",
         {"MATCHMAKING_EVENT.TOURNAMENT_DODGE"}},
        {ResourceEventType::Delete, "null", {}},
        {ResourceEventType::Update,
         R"({"phase":"ReadyCheck","gameDodge":{"state":"Invalid"}})",
         {"MATCHMAKING_EVENT.READY_CHECK"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.session);
        // Cleared for each step, so the comparison below sees the lines of this step and not those
        // of the steps before.
        host_->ClearRecord();
        Gameflow(step.type, step.session);
        EXPECT_THAT(Logs(), ElementsAreArray(step.logs));
    }
    // No state was left: none of these events leads anywhere from Available without a search.
    host_->ClearRecord();
    // The exit lines name the states that were active, which makes shutdown a way to check where
    // the machine stood after the table.
    host_->Shutdown();
    EXPECT_THAT(Logs(), ElementsAre("Matchmaking: exiting state 'Available'",
                                    "Matchmaking: exiting state 'Matchmaking'"));
}

// A legacy message is handled in two stages: delivery leaves a task with the host, and RunDue runs
// it. A test that forgets RunDue would find an empty log whatever the message says.
TEST_P(MatchmakingHostTest, LegacyMessagesRunFromTheirTasks) {
    ScriptNeighbours();
    Start();
    const std::string quit = "com.drexgames.platform.game.message.GameNotification";
    host_->DeliverLcds(quit, Value::FromJson(R"({"type":"PLAYER_QUIT"})"));
    // Nothing runs inside the event callback.
    EXPECT_THAT(Logs(), IsEmpty());
    host_->RunDue();
    EXPECT_THAT(Logs(), ElementsAre("MATCHMAKING_EVENT.CANCEL_QUEUE"));

    host_->ClearRecord();
    // The type is compared with its case. The lower-case message still becomes a task, but the
    // task dispatches nothing.
    host_->DeliverLcds(quit, Value::FromJson(R"({"type":"player_quit"})"));
    host_->RunDue();
    // Shows that the task did run, so the empty log that follows comes from the unknown type and
    // not from a message that was never taken.
    EXPECT_EQ(host_->Entries(EntryKind::Task).size(), 1u);
    EXPECT_THAT(Logs(), IsEmpty());

    host_->ClearRecord();
    // The empty body is enough: this message acts by its class alone. It logs its own line first
    // and then takes the same cancel event as a player who quits.
    host_->DeliverLcds(
        "com.drexgames.platform.quitwarden.event.messaging.QuitwardenLowPriorityQueueAbandoned",
        Value::FromJson("{}"));
    host_->RunDue();
    EXPECT_THAT(Logs(), ElementsAre("Quit Warden low priority queue was abandoned by another player.",
                                    "MATCHMAKING_EVENT.CANCEL_QUEUE"));
}

// Both cases run on one plugin instance. The second still logs that there is no current search, so
// publishing the ready check for the first did not create one.
TEST_P(MatchmakingHostTest, ADodgeWarningWithoutASearchPublishesAFreshReadyCheck) {
    ScriptNeighbours();
    Start();
    const std::string dialog = "com.drexgames.platform.messaging.persistence.SimpleDialogMessage";
    struct Case {
        const char* body;
        const char* line;
        const char* warning;
    };
    const Case cases[] = {
        {R"({"type":"ready_check.penalty.warning"})", "Ready Check - Dodge Warning", "Warning"},
        {R"({"type":"ready_check.penalty.applied"})", "Ready Check - Dodge Penalty", "Penalty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        host_->ClearRecord();
        host_->DeliverLcds(dialog, Value::FromJson(c.body));
        host_->RunDue();
        EXPECT_THAT(Logs(),
                    ElementsAre(c.line, "No current search, creating ready check resource to notify ux."));
        const std::string data =
            std::string(R"({"state":"Invalid","playerResponse":"None","dodgeWarning":")") + c.warning +
            R"(","timer":0,"declinerIds":[],"suppressUx":false})";
        std::vector<std::string> sent;
        // One change is sent under two event names, first the one derived from the resource's path
        // and then the general OnJsonApiEvent. The order is part of the expectation.
        for (const Entry& entry : host_->Entries(EntryKind::SendEvent)) sent.push_back(entry.name);
        EXPECT_THAT(sent, ElementsAre("OnJsonApiEvent_kua-matchmaking_v1_ready-check", "OnJsonApiEvent"));
        const std::vector<Entry> events = host_->Entries(EntryKind::SendEvent);
        // The EXPECT on the names above does not stop the test, so this guards the reads of the
        // first element.
        ASSERT_FALSE(events.empty());
        // ToJson gives a string with its quotes, which is why the expected text has them inside
        // the raw literal. The event type is Update, not Create, even for a ready check that was
        // only just made.
        EXPECT_EQ(events[0].payload["uri"].ToJson(), R"("/kua-matchmaking/v1/ready-check")");
        EXPECT_EQ(events[0].payload["eventType"].ToJson(), R"("Update")");
    }
    // Any other dialog is not the plugin's business.
    host_->ClearRecord();
    // Two ways of not matching: a type that is neither of the two known ones, and a body with no
    // type at all. Neither logs or publishes anything.
    host_->DeliverLcds(dialog, Value::FromJson(R"({"type":"ready_check.other"})"));
    host_->DeliverLcds(dialog, Value::FromJson(R"({"text":"no type"})"));
    host_->RunDue();
    EXPECT_THAT(Logs(), IsEmpty());
    EXPECT_THAT(host_->Entries(EntryKind::SendEvent), IsEmpty());
}

// A reconnect while in a lobby asks the lobby queue's service to look for a dodge; only the legacy
// service reports one, so the crossings tell which service the queue map chose.
TEST_P(MatchmakingHostTest, AReconnectAsksTheServiceOfTheLobbysQueue) {
    struct Case {
        const char* name;
        const char* queues;
        bool reported;
    };
    // The lobby stays in queue 32, so the cases differ in what the list says about 32. Without the
    // flag it is legacy and the dodge is reported; with the flag, or with 32 not listed, nothing
    // is. If 32 is listed twice, the last entry counts: plain and then flagged gives the team
    // builder, flagged and then plain gives legacy.
    const Case cases[] = {
        {"legacy queue", R"([{"id":420,"isTeamBuilderManaged":true},{"id":32}])", true},
        {"team-builder queue", R"([{"id":32,"isTeamBuilderManaged":true},{"id":420}])", false},
        {"unknown queue", R"([{"id":33}])", false},
        {"empty list", "[]", false},
        {"later entry decides: team builder", R"([{"id":32},{"id":32,"isTeamBuilderManaged":true}])", false},
        {"later entry decides: legacy", R"([{"id":32,"isTeamBuilderManaged":true},{"id":32}])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is fetched during Init, so each case needs a plugin that has not started yet.
        Renew();
        ScriptNeighbours();
        // Has to follow ScriptNeighbours, which scripts the default list for the same path, and
        // come before Start, which fetches it.
        host_->Routes().OnGet(kQueues).Reply(c.queues);
        Start();
        // The phase matters as much as the queue: in ChampSelect the same reconnect reports
        // nothing, as the next test shows.
        Gameflow(ResourceEventType::Update, R"({"phase":"Matchmaking"})");
        Login(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})");
        // Cleared between the lost connection and its return, so the checks below see what the
        // reconnect alone caused.
        host_->ClearRecord();
        Login(kLoggedIn);
        if (c.reported) {
            EXPECT_THAT(Logs(), ElementsAre("Detected PARTY dodge in legacy matchmaking after reconnect."));
            const std::vector<Entry> requests = host_->Entries(EntryKind::Request);
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].method, "POST");
            EXPECT_EQ(requests[0].name, "/kua-gameflow/v1/session/dodge");
            ASSERT_EQ(requests[0].parameters.size(), 1u);
            // 1001 is both the logged-in summoner and the lobby's one member, so this value does
            // not tell which of the two the plugin took it from.
            EXPECT_EQ(requests[0].parameters[0].value.ToJson(),
                      R"({"dodgeIds":[1001],"state":"PartyDodged"})");
        } else {
            EXPECT_THAT(Logs(), IsEmpty());
            EXPECT_THAT(host_->Entries(EntryKind::Request), IsEmpty());
        }
        // Checked inside the loop because the next Renew destroys this host along with its
        // failures; TearDown gets to see just the last case.
        EXPECT_THAT(host_->Failures(), IsEmpty());
    }
}

// Each half takes away one condition for a report. The first keeps the lobby but has the wrong
// phase, the second has the right phase but no lobby.
TEST_P(MatchmakingHostTest, AReconnectOutsideMatchmakingOrALobbyReportsNothing) {
    ScriptNeighbours();
    Start();
    // Phase Lobby (the first update is compared with None): no dodge to report.
    Gameflow(ResourceEventType::Update, R"({"phase":"ChampSelect"})");
    Login(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})");
    host_->ClearRecord();
    Login(kLoggedIn);
    EXPECT_THAT(Lines({EntryKind::Log, EntryKind::Request}), IsEmpty());

    // Without a lobby the queue services are not asked.
    host_->DeliverResource(kPlayerStatus, ResourceEventType::Update, Value::FromJson("{}"));
    Gameflow(ResourceEventType::Update, R"({"phase":"Matchmaking"})");
    // The connection has to be lost again first, because the previous half left it up and a
    // reconnect is the change from false to true.
    Login(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})");
    host_->ClearRecord();
    Login(kLoggedIn);
    EXPECT_THAT(Lines({EntryKind::Log, EntryKind::Request}), IsEmpty());
}

TEST_P(MatchmakingHostTest, TheQueueListIsFetchedWhenNeededUntilOneArrives) {
    ScriptNeighbours();
    // Two failures in a row: the first answers the fetch made during Init, the second the fetch
    // made by the first lookup. Their texts differ so that the record shows which one was used.
    host_->Routes()
        .OnGet(kQueues)
        .Fail(503, "queues not ready")
        .Then(KuaHost::Answer::WithError(503, "still not"));
    Start();
    Gameflow(ResourceEventType::Update, R"({"phase":"Matchmaking"})");
    // Clears the record halfway, so the lines compared after a call come from the reconnect and
    // not from the disconnect.
    auto reconnect = [&] {
        Login(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})");
        host_->ClearRecord();
        Login(kLoggedIn);
    };
    // A failed fetch is silent and leaves the list unloaded: every queue is unknown, and the next lookup
    // asks again.
    reconnect();
    EXPECT_THAT(Lines({EntryKind::Log, EntryKind::Request}),
                ElementsAre(R"(request GET /kua-game-queues/v1/queues -> 503 error "still not" (route))"));
    host_->Routes().OnGet(kQueues).Reply(R"([{"id":32}])");
    reconnect();
    // The lookup that loads the list also uses it at once: the fetch, the log line and the dodge
    // report come from the same reconnect. The POST is matched by its start, since its body is
    // checked in the test of the queue's service.
    EXPECT_THAT(Lines({EntryKind::Log, EntryKind::Request}),
                ElementsAre(R"(request GET /kua-game-queues/v1/queues -> 200 [{"id":32}] (route))",
                            R"(log ALWAYS "Detected PARTY dodge in legacy matchmaking after reconnect.")",
                            testing::StartsWith("request POST /kua-gameflow/v1/session/dodge")));
    // Loaded now: no more fetches. A Delete of the list leaves it loaded and empty.
    host_->DeliverResource(kQueues, ResourceEventType::Delete);
    // No request shows that an empty list still counts as loaded, as an unloaded one would be
    // fetched again. No log line shows that queue 32 is now unknown.
    reconnect();
    EXPECT_THAT(Lines({EntryKind::Log, EntryKind::Request}), IsEmpty());
}

// While the plugin reads a streamed answer it yields, and the host may deliver events meanwhile: gameflow
// updates delivered during the first fetch of the player status are handled inside the yield, and the
// fetch then goes on and its lobby is taken.
TEST_P(MatchmakingHostTest, AnEventDeliveredWhileAStreamedAnswerIsReadIsHandledInTheYield) {
    ScriptNeighbours();
    // The text is cut in the middle of an object, so neither piece is valid JSON alone and the
    // status can be read only after both have arrived. It has no isLeader, and the dodge is still
    // reported at the end.
    host_->Routes()
        .OnGet(kPlayerStatus)
        .Stream({R"({"currentLobbyStatus":{"queueId":32,)", R"("memberSummonerIds":[1001]}})"});
    // Set before Init, because the yield happens during it. Of the two updates, Matchmaking
    // dispatches nothing and ReadyCheck dispatches its event, which gives two deliveries but one
    // log line.
    host_->OnNextYield([](Host& host) {
        host.DeliverResource(kGameflow, ResourceEventType::Update,
                             Value::FromJson(R"({"phase":"Matchmaking"})"));
        host.DeliverResource(kGameflow, ResourceEventType::Update,
                             Value::FromJson(R"({"phase":"ReadyCheck"})"));
    });
    // Load and Init are called directly because Start would clear the record that is examined
    // next.
    Load();
    ASSERT_TRUE(host_->Init());
    std::vector<std::string> order;
    for (const Entry& entry : host_->Record()) {
        // Reduces the record to what shows the order: yields, log lines, the status request and
        // the gameflow deliveries. A yield has an empty name, so its line below ends in a space.
        const bool kept =
            entry.kind == EntryKind::Yield || entry.kind == EntryKind::Log ||
            (entry.kind == EntryKind::Request && entry.name == kPlayerStatus) ||
            (entry.kind == EntryKind::Deliver && entry.name == "OnJsonApiEvent_kua-gameflow_v1_session");
        if (kept) order.push_back(EntryKindName(entry.kind) + std::string(" ") + entry.name);
    }
    EXPECT_THAT(order, ElementsAre("log Matchmaking: entering state 'Matchmaking'",
                                   "log Matchmaking: entering state 'Available'",
                                   "request /kua-gameflow/v1/gameflow-metadata/player-status", "yield ",
                                   "deliver OnJsonApiEvent_kua-gameflow_v1_session",
                                   "deliver OnJsonApiEvent_kua-gameflow_v1_session",
                                   "log MATCHMAKING_EVENT.READY_CHECK"));

    // The streamed status was taken after the yield: the player is in the lobby of queue 32, which the
    // legacy service runs, so a reconnect during the ready check reports a dodge.
    Login(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":false})");
    host_->ClearRecord();
    Login(kLoggedIn);
    EXPECT_THAT(Logs(), ElementsAre("Detected PARTY dodge in legacy matchmaking after reconnect."));
}

// A task with the host when the plugin shuts down runs later and finds nothing: no log line, no request.
TEST_P(MatchmakingHostTest, ATaskPendingAtShutdownDoesNothingWhenItRuns) {
    // Shutdown does not take back a task that the host already holds. The host still calls it, so
    // the task must be able to notice that the plugin has stopped and return without touching it.
    ScriptNeighbours();
    Start();
    host_->DeliverLcds("com.drexgames.platform.game.message.GameNotification",
                       Value::FromJson(R"({"type":"PLAYER_QUIT"})"));
    ASSERT_EQ(host_->Pending().size(), 1u);
    host_->Shutdown();
    // Removes the exit lines that shutdown logged, which would otherwise fail the check for an
    // empty log.
    host_->ClearRecord();
    EXPECT_EQ(host_->RunDue(), 1u);
    EXPECT_EQ(host_->Entries(EntryKind::Task).size(), 1u);
    EXPECT_THAT(Lines({EntryKind::Log, EntryKind::Request, EntryKind::SendEvent, EntryKind::Schedule}),
                IsEmpty());
}

// Loading is enough here: the description can be read without Init. The lists are compared in
// order, so moving a route, type or field changes the result as much as removing one.
TEST_P(MatchmakingHostTest, TheDescriptionListsThePluginsRoutesAndTypes) {
    Load();
    const KuaHost::ApiDescription& description = host_->Description();
    EXPECT_THAT(description.problems, IsEmpty());
    std::vector<std::string> routes;
    for (const KuaHost::ApiEndpoint& endpoint : description.endpoints) routes.push_back(endpoint.name);
    EXPECT_THAT(routes, ElementsAre("GetKuaMatchmakingV1Search", "PostKuaMatchmakingV1Search",
                                    "DeleteKuaMatchmakingV1Search", "PutKuaMatchmakingV1Search",
                                    "GetKuaMatchmakingV1SearchErrors", "GetKuaMatchmakingV1SearchErrorsById",
                                    "GetKuaMatchmakingV1ReadyCheck", "PostKuaMatchmakingV1ReadyCheckAccept",
                                    "PostKuaMatchmakingV1ReadyCheckDecline"));
    std::vector<std::string> types;
    for (const KuaHost::ApiType& type : description.types) {
        // rfind with position 0 matches only at the start of the name, so types without the prefix
        // are skipped. The prefix KuaMatchmaking has 14 characters: KuaMatchmakingQueue becomes
        // Queue.
        if (type.name.rfind("KuaMatchmaking", 0) == 0) types.push_back(type.name.substr(14));
    }
    EXPECT_THAT(types,
                ElementsAre("MatchmakingSearchState", "MatchmakingDodgeState", "MatchmakingReadyCheckState",
                            "MatchmakingReadyCheckResponse", "MatchmakingDodgeWarning",
                            "MatchmakingReadyCheckResource", "MatchmakingSearchErrorResource",
                            "MatchmakingDodgeData", "MatchmakingLowPriorityData", "MatchmakingSearchResource",
                            "QueueCustomGameSpectatorPolicy", "LobbyStatus", "PlayerStatus", "Queue",
                            "GameflowPhase", "GameflowGameTypeConfig", "GameflowQueue", "GameflowGameData",
                            "GameflowGameDodge", "GameflowSession", "LoginSessionState", "LoginSession"));
    // The lookup takes the full name, in which Matchmaking stands twice: once from the prefix and
    // once from the type's own name.
    const KuaHost::ApiType* search = description.FindType("KuaMatchmakingMatchmakingSearchResource");
    ASSERT_NE(search, nullptr);
    std::vector<std::string> fields;
    for (const KuaHost::ApiField& field : search->fields) fields.push_back(field.name);
    EXPECT_THAT(fields,
                ElementsAre("queueId", "isCurrentlyInQueue", "lobbyId", "searchState", "timeInQueue",
                            "estimatedQueueTime", "readyCheck", "dodgeData", "lowPriorityData", "errors"));
    const KuaHost::ApiType* dodge = description.FindType("KuaMatchmakingMatchmakingDodgeState");
    ASSERT_NE(dodge, nullptr);
    std::vector<std::string> values;
    // The number is checked along with the name, as in PartyDodged=49. The values run on from 48
    // without a gap, so a state inserted in the middle would shift those after it and fail here.
    for (const KuaHost::ApiEnumValue& value : dodge->values)
        values.push_back(value.name + "=" + std::to_string(value.value));
    EXPECT_THAT(values,
                ElementsAre("Invalid=48", "PartyDodged=49", "StrangerDodged=50", "TournamentDodged=51"));
}

// Runs every test of the fixture twice, once for each form. FormName supplies the ending, so a
// failure reads as Library or Linked instead of an index.
INSTANTIATE_TEST_SUITE_P(Forms, MatchmakingHostTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
