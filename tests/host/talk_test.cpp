// Requests, resource events, legacy-service messages and calls, and telemetry, through the simulated host:
// a small module linked into the test is loaded through its entry, and everything it does crosses the
// host's function table and the packed records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/json.h"
#include "sdk/frame/app_module.h"
#include "sdk/frame/lcds.h"
#include "sdk/platform/clock.h"

namespace Talk {

// Data of the observed resources. Fields missing from a payload keep their defaults, as with the
// updates below that carry only a phase.
struct Phase {
    std::string phase;
    int32_t gameId = 0;
};

// Argument of a legacy-service call; it crosses as an object that also carries its class name.
struct QueueParams {
    std::vector<int32_t> queueIds;
    std::string team;
};

// Used in both directions of the legacy service: as the body of a message and as the result of a
// call.
struct Notification {
    int32_t queueId = 0;
    std::string state;
};

constexpr const char* kParamsClass = "com.drexgames.platform.matchmaking.MatchMakerParams";
constexpr const char* kNotificationClass = "com.drexgames.platform.matchmaking.SearchingForMatchNotification";

class TalkModule : public AppModule {
public:
    // Tells the binding layer how to convert the three structs: each field is registered with its
    // type, its JSON name and its offset in the struct. A field left out here would not be read
    // from or written to a payload.
    void RegisterApi() override {
        Drex::BindingRegistry* registry = GetApiRegistry();
        registry->RegisterType(sizeof(Phase), "KuaTalkPhase", StaticType::Id<Phase>(), false)
            .Field<std::string>("phase", offsetof(Phase, phase))
            .Field<int32_t>("gameId", offsetof(Phase, gameId));
        registry
            ->RegisterType(sizeof(QueueParams), "MatchmakingLcdsMatchMakerParams",
                           StaticType::Id<QueueParams>(), false)
            .Field<std::vector<int32_t>>("queueIds", offsetof(QueueParams, queueIds))
            .Field<std::string>("team", offsetof(QueueParams, team));
        registry
            ->RegisterType(sizeof(Notification), "MatchmakingLcdsSearchingForMatchNotification",
                           StaticType::Id<Notification>(), false)
            .Field<int32_t>("queueId", offsetof(Notification, queueId))
            .Field<std::string>("state", offsetof(Notification, state));
        // Ties the registered type name and the type id to the class name used by the legacy
        // service. This is where the "__class" value comes from that the call test finds in its
        // QueueParams argument.
        GetLcdsClassNames().Add("MatchmakingLcdsMatchMakerParams", StaticType::Id<QueueParams>(),
                                kParamsClass);
        GetLcdsClassNames().Add("MatchmakingLcdsSearchingForMatchNotification",
                                StaticType::Id<Notification>(), kNotificationClass);
    }

    // Observes path, noting "<eventType> <uri> <phase>" for each delivery.
    void ObservePhase(const std::string& path) {
        // The handler gets the data already converted to Phase. The event type is written as its
        // number, which the tests read as 0 for Create, 1 for Update and 2 for Delete.
        ObserveResource<Phase>(path, [this](const Drex::TypedResourceEvent<Phase>& event) {
            notes.push_back(std::to_string(static_cast<int>(event.eventType)) + " " + event.uri + " " +
                            event.data.phase);
        });
    }

    // One ordered trace for handlers and test bodies alike, so a test can compare when a handler
    // ran with what the test did itself.
    std::vector<std::string> notes;
};

}  // namespace Talk

KUA_TYPE_SPELLING(Talk::Notification, "struct Talk::Notification");

// Defines the entry function that SetUp hands to the host. It stands outside the unnamed namespace
// so that it can be named there directly.
KUA_DEFINE_PLUGIN_ENTRY(load_kua_talk_linked, Talk::TalkModule, "kua-talk")

namespace {

using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::ResourceEventType;
using KuaHost::Value;
using Talk::kNotificationClass;
using Talk::Notification;
using Talk::Phase;
using Talk::QueueParams;

class TalkThroughHostTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Load(&load_kua_talk_linked)) << host_.LastError();
        ASSERT_TRUE(host_.Init());
        // The cast holds only because the entry loaded above creates a TalkModule; another entry
        // would need another type here.
        module_ = static_cast<Talk::TalkModule*>(host_.Info().instance);
        // Drops what load and init recorded, so the counts in the tests cover only what the tests
        // cause.
        host_.ClearRecord();
    }
    // An answer set up with Fail is not a host failure: the tests with 404, 500 and 503 answers
    // pass this check too.
    void TearDown() override { EXPECT_THAT(host_.Failures(), testing::IsEmpty()) << host_.RecordText(); }

    // Runs body inside a host callback of the module (a task due at once), as plugin code always runs.
    void InPlugin(std::function<void()> body) {
        // The due time is the present, so the task is ready as soon as it is scheduled.
        module_->ScheduleTask("talk-test", std::move(body), Platform::SteadyNanoseconds());
        // Runs the task before InPlugin returns. That is why bodies can capture locals of the test
        // by reference and why their results can be checked on the next line.
        host_.RunDue();
    }

    // The kinds of the entries the module caused, without the test's own task.
    std::vector<std::string> Crossings() const {
        std::vector<std::string> out;
        for (const Entry& entry : host_.Record()) {
            // Each InPlugin leaves two entries of its own, one for scheduling and one for running.
            // The name has to stay the same as in InPlugin, or they would appear in the lists the
            // tests compare.
            if (entry.kind == EntryKind::Schedule && entry.name == "talk-test") continue;
            if (entry.kind == EntryKind::Task && entry.name == "talk-test") continue;
            // Kinds without a name leave a trailing space, as in "stream-read ".
            out.push_back(std::string(KuaHost::EntryKindName(entry.kind)) + " " + entry.name);
        }
        return out;
    }

    KuaHost::Host host_;
    Talk::TalkModule* module_ = nullptr;
};

TEST_F(TalkThroughHostTest, ObservedResourceArrivesAsCreateThenAsEachChange) {
    // The answer to the first fetch reaches the handler as a Create event, which gives the first
    // note, "0 ... Lobby".
    host_.Routes().OnGet("/kua-gameflow/v1/session").Reply(R"({"phase":"Lobby","gameId":1})");
    InPlugin([&] { module_->ObservePhase("/kua-gameflow/v1/session"); });
    host_.DeliverResource("/kua-gameflow/v1/session", ResourceEventType::Update,
                          Value::FromJson(R"({"phase":"Matchmaking"})"));
    // The data of a Delete is not passed on: the payload says "gone", yet the note ends with an
    // empty phase.
    host_.DeliverResource("/kua-gameflow/v1/session", ResourceEventType::Delete,
                          Value::FromJson(R"({"phase":"gone"})"));
    EXPECT_THAT(module_->notes, testing::ElementsAre("0 /kua-gameflow/v1/session Lobby",
                                                     "1 /kua-gameflow/v1/session Matchmaking",
                                                     "2 /kua-gameflow/v1/session "));
    const auto subscribes = host_.Entries(EntryKind::Subscribe);
    ASSERT_EQ(subscribes.size(), 1u);
    // The event name is built from the path, with each slash turned into an underscore and hyphens
    // kept: /kua-gameflow/v1/session becomes _kua-gameflow_v1_session.
    EXPECT_EQ(subscribes[0].name, "OnJsonApiEvent_kua-gameflow_v1_session");
    EXPECT_EQ(subscribes[0].flag, 0u);
    const auto requests = host_.Entries(EntryKind::Request);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].name, "/kua-gameflow/v1/session");
    EXPECT_TRUE(requests[0].parameters.empty());
    // The response belongs to the host's side of the boundary and has to be given back exactly
    // once, after its content was read.
    EXPECT_EQ(host_.Entries(EntryKind::ResponseFree).size(), 1u);
}

TEST_F(TalkThroughHostTest, FailedFirstFetchAndBadPayloadsReachNoHandler) {
    // No route: the host answers with an error text, and the observer stays quiet.
    InPlugin([&] { module_->ObservePhase("/kua-login/v1/session"); });
    // Each delivery from here on is bad in another way: a text where gameId is a number, an
    // unknown event type, a value of an invalid kind, and a text in place of the event object.
    host_.DeliverResource("/kua-login/v1/session", ResourceEventType::Update,
                          Value::FromJson(R"({"gameId":"x"})"));
    host_.Deliver("OnJsonApiEvent_kua-login_v1_session",
                  Value::FromJson(R"({"uri":"/kua-login/v1/session",)"
                                  R"("eventType":"Sideways","data":{}})"));
    host_.Deliver("OnJsonApiEvent_kua-login_v1_session", Value::Invalid(77));
    host_.Deliver("OnJsonApiEvent_kua-login_v1_session", Value::String("not an event"));
    EXPECT_TRUE(module_->notes.empty());
    EXPECT_THAT(host_.LogTexts(), testing::IsEmpty());
    // The failed fetch also produced a response, and it has to be freed like a good one.
    EXPECT_EQ(host_.Entries(EntryKind::ResponseFree).size(), 1u);
}

TEST_F(TalkThroughHostTest, UnsubscribingWhatWasNeverSubscribedDoesNotBlockALaterSubscription) {
    host_.Routes().OnGet("/a/b/c").Reply(R"({"phase":"p"})");
    // The first call has nothing to remove and must leave no trace. If it were remembered, the
    // observation after it could be cancelled or refused.
    InPlugin([&] {
        module_->Unsubscribe("/a/b/c");
        module_->ObservePhase("/a/b/c");
    });
    // An unsubscribe for an unknown path stays inside the module; only the later one, which
    // matches a real subscription, crosses to the host.
    EXPECT_TRUE(host_.Entries(EntryKind::Unsubscribe).empty());
    ASSERT_EQ(host_.Entries(EntryKind::Subscribe).size(), 1u);
    host_.DeliverResource("/a/b/c", ResourceEventType::Update, Value::FromJson(R"({"phase":"q"})"));
    EXPECT_THAT(module_->notes, testing::ElementsAre("0 /a/b/c p", "1 /a/b/c q"));
    InPlugin([&] { module_->Unsubscribe("/a/b/c"); });
    ASSERT_EQ(host_.Entries(EntryKind::Unsubscribe).size(), 1u);
    EXPECT_FALSE(host_.Subscribed("OnJsonApiEvent_a_b_c"));
}

TEST_F(TalkThroughHostTest, PublishingSendsTwoEventsWithOnePayload) {
    host_.ForwardSentEvents(false);
    InPlugin([&] {
        module_->SendJsonApiEvent(PluginResourceEventType::Update, "/kua-matchmaking/v1/search",
                                  Phase{"Searching", 9});
        module_->SendJsonApiDeleteEvent("/kua-matchmaking/v1/ready-check");
    });
    const auto sent = host_.Entries(EntryKind::SendEvent);
    // Two publications with two events each: first under the name of the path, then under the
    // general "OnJsonApiEvent".
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].name, "OnJsonApiEvent_kua-matchmaking_v1_search");
    EXPECT_EQ(sent[1].name, "OnJsonApiEvent");
    // The uri is part of the payload because the general event name does not say which path
    // changed. Keys come out in alphabetical order, so gameId stands before phase although it was
    // registered after it.
    EXPECT_EQ(
        sent[0].payload.ToJson(),
        R"({"data":{"gameId":9,"phase":"Searching"},"eventType":"Update","uri":"/kua-matchmaking/v1/search"})");
    EXPECT_EQ(sent[1].payload, sent[0].payload);
    EXPECT_EQ(sent[2].name, "OnJsonApiEvent_kua-matchmaking_v1_ready-check");
    EXPECT_EQ(sent[3].name, "OnJsonApiEvent");
    // A delete has no data to send, but the key stays in the payload with null.
    EXPECT_EQ(sent[2].payload.ToJson(),
              R"({"data":null,"eventType":"Delete","uri":"/kua-matchmaking/v1/ready-check"})");
    for (const Entry& entry : sent) EXPECT_EQ(entry.flag, 0u);
}

TEST_F(TalkThroughHostTest, ModuleSeesItsOwnPublicationLikeAnyOther) {
    // The host hands a sent event to its subscribers later, never inside the send call.
    host_.Routes().OnGet("/kua-matchmaking/v1/search").Fail(404, "nothing yet");
    InPlugin([&] {
        module_->ObservePhase("/kua-matchmaking/v1/search");
        module_->SendJsonApiEvent(PluginResourceEventType::Create, "/kua-matchmaking/v1/search",
                                  Phase{"Found", 1});
        module_->notes.push_back("sent");
    });
    // Gives the host another turn to hand over what the task sent. The expected order, "sent"
    // first, shows that the handler did not run inside the send call.
    host_.RunDue();
    EXPECT_THAT(module_->notes, testing::ElementsAre("sent", "0 /kua-matchmaking/v1/search Found"));
}

TEST_F(TalkThroughHostTest, LegacyMessagesRunFromATaskDueAtOnce) {
    // The class name with its dots turned into underscores, behind "OnLcdsEvent_".
    const std::string name = "OnLcdsEvent_com_drexgames_platform_matchmaking_SearchingForMatchNotification";
    InPlugin([&] {
        module_->SubscribeLcdsEvent<Notification>(kNotificationClass, [this](const Notification& n) {
            module_->notes.push_back("message " + std::to_string(n.queueId) + " " + n.state);
        });
    });
    const auto subscribes = host_.Entries(EntryKind::Subscribe);
    ASSERT_EQ(subscribes.size(), 1u);
    EXPECT_EQ(subscribes[0].name, name);
    // Legacy events are subscribed with flag 1, where resource events use 0.
    EXPECT_EQ(subscribes[0].flag, 1u);

    host_.ClearRecord();
    host_.DeliverLcds(kNotificationClass, Value::FromJson(R"({"queueId":420,"state":"Searching"})"));
    host_.DeliverLcds(kNotificationClass, Value::FromJson(R"({"queueId":440})"));
    // Delivery only schedules. The handler must not have run yet; it does so in RunDue below.
    EXPECT_TRUE(module_->notes.empty());
    const auto scheduled = host_.Entries(EntryKind::Schedule);
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0].name, std::string("Event: OnLcdsEvent (") + kNotificationClass + ")");
    EXPECT_EQ(scheduled[0].delay, 0.0);
    // Each message gets its own task, with consecutive numbers, so two messages are neither merged
    // nor swapped: 420 is handled before 440.
    EXPECT_EQ(scheduled[1].task, scheduled[0].task + 1);
    EXPECT_EQ(host_.RunDue(), 2u);
    // The second body has no state, so the field keeps its empty default and the note ends after
    // the space.
    EXPECT_THAT(module_->notes, testing::ElementsAre("message 420 Searching", "message 440 "));

    // A class the host delivers but nobody handles schedules nothing.
    host_.ClearRecord();
    // The event name is one the module subscribed to, but the typeName inside the payload is
    // another class. The handler is chosen by that typeName, so nothing is scheduled.
    host_.Deliver(name, Value::FromJson(R"({"typeName":"com.drexgames.platform.game.GameDTO","body":{}})"));
    EXPECT_TRUE(host_.Entries(EntryKind::Schedule).empty());
}

TEST_F(TalkThroughHostTest, LegacyCallGoesThroughTheInvokeResourceAndNeedsNoWait) {
    host_.Invokes()
        .On("matchmakerService", "attachToQueue")
        .ReplyLcds(kNotificationClass, R"({"queueId":420,"state":"Searching"})");
    host_.Invokes()
        .On("matchmakerService", "cancelFromQueueIfPossible")
        .ReplyLcds("java.lang.Boolean", "true");
    host_.Invokes().On("gameService", "acceptPoppedGame").Fail(500, "LCDS not connected");
    // Filled in by the task and checked after it, outside the plugin callback.
    Drex::MaybeType<Drex::Failure, Notification> attached;
    Drex::MaybeType<Drex::Failure, bool> cancelled;
    Drex::MaybeType<Drex::Failure, void> accepted;
    InPlugin([&] {
        // The three calls use three forms on purpose: a future passed to Await, the free
        // LcdsCallSync that takes the module, and the member of the same name. All of them have to
        // end in the same request.
        attached = module_->Await(module_->LcdsCall<Notification>("matchmakerService", "attachToQueue",
                                                                  QueueParams{{420}, "blue"}));
        cancelled = Drex::LcdsCallSync<bool>(*module_, "matchmakerService", "cancelFromQueueIfPossible",
                                             int32_t{420});
        accepted = module_->LcdsCallSync<void>("gameService", "acceptPoppedGame", true);
    });
    ASSERT_FALSE(attached.IsFailed()) << attached.GetFailure().Message();
    EXPECT_EQ(attached.GetValue().queueId, 420);
    EXPECT_EQ(attached.GetValue().state, "Searching");
    ASSERT_FALSE(cancelled.IsFailed()) << cancelled.GetFailure().Message();
    EXPECT_TRUE(cancelled.GetValue());
    ASSERT_TRUE(accepted.IsFailed());
    EXPECT_EQ(accepted.GetFailure().Code(), 500);
    // The message names the HTTP resource that carries the call, not the service and method that
    // were asked for; those have to be told from the request.
    EXPECT_STREQ(accepted.GetFailure().Message(),
                 "Error response for POST /kua-login/v1/session/invoke: LCDS not connected");

    const auto requests = host_.Entries(EntryKind::Request);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].name, "/kua-login/v1/session/invoke");
    // The call is sent as three positional parameters: the service, the method and an array of the
    // arguments. The array is used for a single argument too, hence "[420]" and "[true]" below.
    ASSERT_EQ(requests[0].parameters.size(), 3u);
    for (const auto& parameter : requests[0].parameters) EXPECT_FALSE(parameter.name.has_value());
    EXPECT_EQ(requests[0].parameters[0].value.ToJson(), R"("matchmakerService")");
    EXPECT_EQ(requests[0].parameters[1].value.ToJson(), R"("attachToQueue")");
    // The struct carries "__class" because its class name was added in RegisterApi; the plain
    // number and the bool in the next two requests carry none.
    EXPECT_EQ(
        requests[0].parameters[2].value.ToJson(),
        R"([{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","queueIds":[420],"team":"blue"}])");
    EXPECT_EQ(requests[1].parameters[2].value.ToJson(), "[420]");
    EXPECT_EQ(requests[2].parameters[2].value.ToJson(), "[true]");
    // One for each request, the failed one included.
    EXPECT_EQ(host_.Entries(EntryKind::ResponseFree).size(), 3u);
    // The futures were settled before they were awaited: no wait, no yield.
    EXPECT_TRUE(host_.Entries(EntryKind::BeginWait).empty());
    EXPECT_TRUE(host_.Entries(EntryKind::Yield).empty());
}

TEST_F(TalkThroughHostTest, StreamedBodyIsReadInPiecesWithAYieldAfterEachShortOne) {
    const std::string json = R"([{"phase":"a","gameId":1},{"phase":"b","gameId":2}])";
    // The text has 51 characters, so pieces of 20 make three: 20, 20 and 11. The first ends inside
    // the key "gameId", so a piece cannot be parsed by itself.
    host_.Routes().OnGet("/kua-game-queues/v1/queues").StreamJson(json, 20);
    // One good piece, then an error at piece index 1, the second read. The text so far is
    // incomplete JSON, yet the failure must name the read error and not a parse error.
    host_.Routes().OnGet("/broken").Stream({"[1,"}, 1);
    Drex::MaybeType<Drex::Failure, std::vector<Phase>> phases;
    Drex::MaybeType<Drex::Failure, Drex::Value> broken;
    InPlugin([&] {
        phases = module_->Request<std::vector<Phase>>(Drex::HttpMethod::Get, "/kua-game-queues/v1/queues");
        broken = module_->Request<Drex::Value>(Drex::HttpMethod::Get, "/broken");
    });
    // Stops the test on a failure, since GetValue is used right after it.
    ASSERT_FALSE(phases.IsFailed()) << phases.GetFailure().Message();
    ASSERT_EQ(phases.GetValue().size(), 2u);
    EXPECT_EQ(phases.GetValue()[1].phase, "b");
    ASSERT_TRUE(broken.IsFailed());
    EXPECT_STREQ(broken.GetFailure().Message(),
                 "Error reading streamed response for GET /broken: Stream read error");

    // Three pieces of the first body: a yield after each of the first two, none after the last.
    EXPECT_THAT(Crossings(),
                testing::ElementsAre(
                    "request /kua-game-queues/v1/queues", "stream-read ", "begin-wait Wait: yield", "yield ",
                    "end-wait ", "stream-read ", "begin-wait Wait: yield", "yield ", "end-wait ",
                    "stream-read ", "stream-release ", "response-free GET /kua-game-queues/v1/queues",
                    "request /broken", "stream-read ", "begin-wait Wait: yield", "yield ", "end-wait ",
                    "stream-read ", "stream-release ", "response-free GET /broken"));
}

TEST_F(TalkThroughHostTest, HandlerThatUnobservesItselfWhileItsYieldDeliversMore) {
    // The handler reads a streamed body; while it yields the host delivers the next change of the same
    // path, whose handler run unobserves the path and replaces the handler that is still running.
    host_.Routes().OnGet("/kua-gameflow/v1/session").Fail(404, "none");
    // The first read returns only "[1,", and the yield after that unfinished piece is the moment
    // at which the nested delivery happens.
    host_.Routes().OnGet("/slow").Stream({"[1,", "2]"});
    bool nested = false;
    InPlugin([&] {
        module_->ObserveResource<Phase>(
            "/kua-gameflow/v1/session", [&](const Drex::TypedResourceEvent<Phase>& e) {
                // The order is: outer run, request, yield, inner run, then the rest of the outer
                // run. The outer branch sets up the yield before it sends the request, because the
                // yield happens inside that request.
                if (e.data.phase == "outer") {
                    host_.OnNextYield([&](KuaHost::Host& h) {
                        h.DeliverResource("/kua-gameflow/v1/session", ResourceEventType::Update,
                                          Value::FromJson(R"({"phase":"inner"})"));
                    });
                    auto body = module_->Request<Drex::Value>(Drex::HttpMethod::Get, "/slow");
                    // Runs after the inner delivery has replaced this handler, and still uses its
                    // captures. The handler object therefore has to stay alive until its running
                    // call returns, even though it is no longer registered.
                    module_->notes.push_back("outer done " + Drex::Json::Write(body.GetValue()));
                } else {
                    nested = true;
                    module_->Unsubscribe("/kua-gameflow/v1/session");
                    // The new handler must not receive the event being handled: ObservePhase would
                    // add a note of its own, and the expected list has none.
                    module_->ObservePhase("/kua-gameflow/v1/session");
                    module_->notes.push_back("inner done");
                }
            });
    });
    host_.DeliverResource("/kua-gameflow/v1/session", ResourceEventType::Update,
                          Value::FromJson(R"({"phase":"outer"})"));
    // Checked separately because a yield without the nested delivery would leave the case
    // untested.
    EXPECT_TRUE(nested);
    EXPECT_THAT(module_->notes, testing::ElementsAre("inner done", "outer done [1,2]"));
}

TEST_F(TalkThroughHostTest, TelemetryIsOnePostOfTheFields) {
    // The path ends in the event's name, so the route matches only if Send puts the name there.
    host_.Routes().OnPost("/telemetry/v1/events/dnx-be-kua-matchmaking.dodged").Reply("{}");
    // Starts as false, so the test also fails if the task does not run.
    bool ok = false;
    InPlugin([&] {
        ok = !module_->GetTelemetry()
                  ->Send("dnx-be-kua-matchmaking.dodged", {{"queueId", "420"}})
                  .get()
                  .IsFailed();
    });
    EXPECT_TRUE(ok);
    const auto requests = host_.Entries(EntryKind::Request);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].name, "/telemetry/v1/events/dnx-be-kua-matchmaking.dodged");
    // All fields travel together as one object in a single parameter. Values stay texts: "420"
    // keeps its quotes.
    ASSERT_EQ(requests[0].parameters.size(), 1u);
    EXPECT_EQ(requests[0].parameters[0].value.ToJson(), R"({"queueId":"420"})");
}

TEST_F(TalkThroughHostTest, RequestParametersAndFailuresCrossAsTheHostSeesThem) {
    host_.Routes().OnPost("/kua-gameflow/v1/session/event").Fail(503, "gameflow busy");
    // Answers with status 404 but with a body and no error text, unlike the route above, which has
    // both a status and an error text.
    host_.Routes().OnPost("/kua-gameflow/v1/session/dodge").Reply("{}", 404);
    Drex::MaybeType<Drex::Failure, void> event;
    Drex::MaybeType<Drex::Failure, void> dodge;
    InPlugin([&] {
        event = module_->Request<void>(Drex::HttpMethod::Post, "/kua-gameflow/v1/session/event",
                                       "GAMEFLOW_EVENT.ENTERED_QUEUE");
        dodge =
            module_->Request<void>(Drex::HttpMethod::Post, "/kua-gameflow/v1/session/dodge", Phase{"d", 3});
    });
    ASSERT_TRUE(event.IsFailed());
    EXPECT_EQ(event.GetFailure().Code(), 503);
    EXPECT_STREQ(event.GetFailure().Message(),
                 "Error response for POST /kua-gameflow/v1/session/event: gameflow busy");
    EXPECT_FALSE(dodge.IsFailed());  // a status without an error text is a success
    const auto requests = host_.Entries(EntryKind::Request);
    ASSERT_EQ(requests.size(), 2u);
    // A plain text crosses as a string value of its own kind and is not written as JSON first, so
    // it carries no added quotes; the struct in the second request becomes an object.
    EXPECT_EQ(requests[0].parameters[0].value.kind(), PluginHostValueKind::OwnedString);
    EXPECT_EQ(requests[0].parameters[0].value.Text(), "GAMEFLOW_EVENT.ENTERED_QUEUE");
    EXPECT_EQ(requests[1].parameters[0].value.ToJson(), R"({"gameId":3,"phase":"d"})");
}

TEST_F(TalkThroughHostTest, ShutdownUnsubscribesEveryNameOnce) {
    host_.Routes().OnGet("/kua-gameflow/v1/session").Reply("{}");
    // The second path starts with the whole first one, so the two names have to be told apart in
    // full and not by their beginning.
    host_.Routes().OnGet("/kua-gameflow/v1/session/x").Reply("{}");
    InPlugin([&] {
        module_->ObservePhase("/kua-gameflow/v1/session");
        module_->ObservePhase("/kua-gameflow/v1/session/x");
        // The handler does nothing, since only the subscription matters here. It puts a legacy
        // event among the names to give back.
        module_->SubscribeLcdsEvent<Drex::Value>(kNotificationClass, [](const Drex::Value&) {});
    });
    // Leaves only the crossings of Shutdown in the record.
    host_.ClearRecord();
    host_.Shutdown();
    std::vector<std::string> names;
    for (const Entry& entry : host_.Entries(EntryKind::Unsubscribe)) names.push_back(entry.name);
    EXPECT_THAT(names, testing::IsSupersetOf({"OnJsonApiEvent_kua-gameflow_v1_session",
                                              "OnLcdsEvent_com_drexgames_platform_matchmaking_"
                                              "SearchingForMatchNotification"}));
    // The superset check above would accept a name that occurs twice, so the count is taken here.
    EXPECT_EQ(std::count(names.begin(), names.end(), "OnJsonApiEvent_kua-gameflow_v1_session"), 1);
}

}  // namespace
