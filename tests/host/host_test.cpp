// The simulated host on its own: its function table called the way a plugin calls it.
#include "host/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::Value;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// What the C callbacks below saw, in order.
std::vector<std::string> g_trace;

// Handed to the host by address, so it has to outlive the run of its task. The tests keep it as a
// local of the test body.
struct TaskData {
    Host* host;
    std::string name;
};

void KUA_HOST_CALL RecordTask(void* userData) {
    auto* data = static_cast<TaskData*>(userData);
    g_trace.push_back(data->name + "@" + std::to_string(data->host->Now()));
}

// googletest builds a new fixture for each test, and with it a new host whose clock starts at 0.
// The trace is a global, because plain C callbacks cannot capture the fixture, and so has to be
// emptied by hand.
class HostTest : public testing::Test {
protected:
    void SetUp() override { g_trace.clear(); }

    PluginHostApi* Api() { return host_.Api(); }
    void Schedule(TaskData& data, double delay) {
        Api()->Schedule(Api(), data.name.c_str(), &RecordTask, &data, delay, 0);
    }
    std::vector<std::string> Kinds() const {
        std::vector<std::string> out;
        for (const Entry& entry : host_.Record()) out.push_back(KuaHost::EntryKindName(entry.kind));
        return out;
    }

    Host host_;
};

// The queue is ordered by due time first and by the order of scheduling second. The clock steps to
// each task's due time while it runs and then on to the end of the advance, which is why Now() is
// 0.2 after the first one although the last task ran at 0.1.
TEST_F(HostTest, TasksRunInDueOrderAtTheirDueTimesAndNeverInsideTheScheduleCall) {
    TaskData a{&host_, "a"}, b{&host_, "b"}, c{&host_, "c"}, d{&host_, "d"};
    Schedule(a, 0.3);
    Schedule(b, 0.1);
    Schedule(c, 0.3);  // same due time as a: after it
    Schedule(d, 0);
    EXPECT_THAT(g_trace, IsEmpty());
    ASSERT_EQ(host_.Pending().size(), 4u);
    // The last one scheduled, but due at 0, so it heads the queue.
    EXPECT_EQ(host_.Pending()[0].label, "d");

    host_.Advance(0.2);
    EXPECT_THAT(g_trace, ElementsAre("d@0.000000", "b@0.100000"));
    EXPECT_EQ(host_.Now(), 0.2);
    host_.Advance(1);
    EXPECT_THAT(g_trace, ElementsAre("d@0.000000", "b@0.100000", "a@0.300000", "c@0.300000"));
    EXPECT_EQ(host_.Now(), 1.2);
    EXPECT_THAT(host_.Failures(), IsEmpty());

    // Schedule entries stand in the order of the calls, Task entries in the order of the runs.
    // Task "a" is therefore index 0 here and index 2 below, after "d" and "b".
    const auto schedules = host_.Entries(EntryKind::Schedule);
    ASSERT_EQ(schedules.size(), 4u);
    EXPECT_EQ(schedules[0].name, "a");
    EXPECT_EQ(schedules[0].delay, 0.3);
    EXPECT_EQ(schedules[0].due, 0.3);
    EXPECT_EQ(schedules[0].task, 1u);
    const auto tasks = host_.Entries(EntryKind::Task);
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[2].name, "a");
    EXPECT_EQ(tasks[2].time, 0.3);
    EXPECT_EQ(tasks[2].depth, 0);
}

// RunDue leaves the clock alone and returns how many tasks it ran: 1 for "a", then 0, because "b"
// is due at 5. RunNext moves the clock to the next due time, whatever the distance, and returns
// false once the queue is empty.
TEST_F(HostTest, RunDueAndRunNextStepThroughTheQueue) {
    TaskData a{&host_, "a"}, b{&host_, "b"};
    Schedule(a, 0);
    Schedule(b, 5);
    EXPECT_EQ(host_.RunDue(), 1u);
    EXPECT_THAT(g_trace, ElementsAre("a@0.000000"));
    EXPECT_EQ(host_.RunDue(), 0u);
    EXPECT_TRUE(host_.RunNext());
    EXPECT_THAT(g_trace, ElementsAre("a@0.000000", "b@5.000000"));
    EXPECT_EQ(host_.Now(), 5.0);
    EXPECT_FALSE(host_.RunNext());
}

// Every call breaks one argument and keeps the others valid, so the three failures can be matched
// to the calls by their index.
TEST_F(HostTest, ANegativeOrMissingPartOfAScheduleIsAFailure) {
    TaskData a{&host_, "a"};
    Api()->Schedule(Api(), "neg", &RecordTask, &a, -1, 0);
    Api()->Schedule(Api(), "nocb", nullptr, &a, 0, 0);
    Api()->Schedule(Api(), nullptr, &RecordTask, &a, 0, 0);
    EXPECT_EQ(host_.Failures().size(), 3u);
    EXPECT_THAT(host_.Failures()[0], HasSubstr("delay -1"));
    EXPECT_THAT(host_.Failures()[1], HasSubstr("without a callback"));
    EXPECT_THAT(host_.Failures()[2], HasSubstr("without a label"));
}

// The call is reported as a failure and still recorded with its two arguments, so a reader of the
// record can see what was passed.
TEST_F(HostTest, HostFunctionOneIsAlwaysAFailure) {
    EXPECT_EQ(Api()->Function1(Api(), 3, 4), 0u);
    ASSERT_EQ(host_.Failures().size(), 1u);
    EXPECT_THAT(host_.Failures()[0], HasSubstr("host function 1 was called (3, 4)"));
    const auto calls = host_.Entries(EntryKind::Function1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].words, ElementsAre(3u, 4u));
}

TEST_F(HostTest, AnUnknownTableIsAFailureAndCallsNothing) {
    // The copy holds the same function pointers, so the call does arrive at the host's code. Only
    // the address of the table differs, and that is enough for the host to turn it down: the
    // result is 0 and no Yield is recorded.
    PluginHostApi copy = *Api();
    EXPECT_EQ(copy.Yield(&copy), 0u);
    ASSERT_EQ(host_.Failures().size(), 1u);
    EXPECT_THAT(host_.Failures()[0], HasSubstr("unknown table"));
    EXPECT_THAT(host_.Entries(EntryKind::Yield), IsEmpty());
}

// One yield uses up one scripted action. While those last, the due task stays in the queue, which
// the empty trace after two yields shows. The third yield runs the task, and the default takes
// over from the fourth. All four are recorded, whatever they ran.
TEST_F(HostTest, AYieldRunsTheNextScriptedActionElseTheDefaultElseTheDueTasks) {
    TaskData a{&host_, "a"};
    Schedule(a, 0);
    std::vector<std::string> seen;
    host_.OnNextYield([&](Host&) { seen.push_back("first"); });
    host_.OnNextYield([&](Host&) { seen.push_back("second"); });
    for (int i = 0; i < 2; ++i) Api()->Yield(Api());
    EXPECT_THAT(seen, ElementsAre("first", "second"));
    EXPECT_THAT(g_trace, IsEmpty());
    Api()->Yield(Api());  // nothing scripted: the due tasks run
    EXPECT_THAT(g_trace, ElementsAre("a@0.000000"));
    host_.OnYield([&](Host&) { seen.push_back("default"); });
    Api()->Yield(Api());
    EXPECT_THAT(seen, ElementsAre("first", "second", "default"));
    EXPECT_EQ(host_.Entries(EntryKind::Yield).size(), 4u);
}

// The hooks run inside the BeginWait and EndWait calls, so their effects can be checked right
// away. The failures are checked between the balanced pair and the extra end, so that the one
// found at the end can come from nothing but the extra call.
TEST_F(HostTest, WaitsAreBracketedAndAnUnbalancedEndIsAFailure) {
    std::vector<std::string> begun;
    int ended = 0;
    host_.OnBeginWait([&](Host&, const std::string& label) { begun.push_back(label); });
    host_.OnEndWait([&](Host&) { ++ended; });
    Api()->BeginWait(Api(), "Wait: yield", 0);
    EXPECT_EQ(host_.OpenWaits(), 1u);
    Api()->EndWait(Api());
    EXPECT_EQ(host_.OpenWaits(), 0u);
    EXPECT_THAT(begun, ElementsAre("Wait: yield"));
    EXPECT_EQ(ended, 1);
    EXPECT_THAT(host_.Failures(), IsEmpty());
    Api()->EndWait(Api());
    ASSERT_EQ(host_.Failures().size(), 1u);
    EXPECT_THAT(host_.Failures()[0], HasSubstr("end-wait without an open wait"));
}

// Gets the host's table as its user data, as a C callback has no other way to reach it, and
// returns without the matching EndWait.
void KUA_HOST_CALL OpenAWait(void* userData) {
    PluginHostApi* api = static_cast<PluginHostApi*>(userData);
    api->BeginWait(api, "left open", 0);
}

// The check comes when the callback returns, and the failure names the wait by its label. The host
// also closes the wait, so the count is back at 0 and the leftover does not carry into the next
// callback.
TEST_F(HostTest, ACallbackThatReturnsWithAnOpenWaitIsAFailure) {
    Api()->Schedule(Api(), "t", &OpenAWait, Api(), 0, 0);
    host_.RunDue();
    ASSERT_EQ(host_.Failures().size(), 1u);
    EXPECT_THAT(host_.Failures()[0], HasSubstr("\"left open\" still open"));
    EXPECT_EQ(host_.OpenWaits(), 0u);
}

// Does not return by itself: the host has to end the process. It can therefore be run only inside
// a death test.
void KUA_HOST_CALL WaitForever(void* userData) {
    PluginHostApi* api = static_cast<PluginHostApi*>(userData);
    api->BeginWait(api, "forever", 0);
    for (;;) api->Yield(api);
}

// EXPECT_DEATH runs its block in a child process and matches what that prints to stderr. The host
// is built inside the block so that it belongs to the child. No fixture is used, and the suite
// name ends in DeathTest, which makes googletest run it before the ordinary suites.
TEST(HostDeathTest, AWaitThatNothingEndsStopsTheProcessInsteadOfYieldingForever) {
    EXPECT_DEATH(
        {
            Host host;
            host.Api()->Schedule(host.Api(), "t", &WaitForever, host.Api(), 0, 0);
            host.RunDue();
        },
        "kua-host: the wait \"forever\" yielded 100000 times without ending; stopping");
}

// No wait here sees more than one yield, so a bound that counts per wait would not be reached. It
// takes the count per callback to stop this loop.
void KUA_HOST_CALL YieldForeverInWaitsOfTheirOwn(void* userData) {
    PluginHostApi* api = static_cast<PluginHostApi*>(userData);
    for (;;) {
        api->BeginWait(api, "one turn", 0);
        api->Yield(api);
        api->EndWait(api);
    }
}

// The message differs from that of the endless single wait, so matching it also shows which of the
// two bounds ended the process.
TEST(HostDeathTest, ACallbackThatYieldsWithoutEndStopsTheProcessAlsoWhenEachYieldIsAWaitOfItsOwn) {
    EXPECT_DEATH(
        {
            Host host;
            host.Api()->Schedule(host.Api(), "t", &YieldForeverInWaitsOfTheirOwn, host.Api(), 0, 0);
            host.RunDue();
        },
        "kua-host: one callback of the host yielded 100000 times without returning; stopping");
}

TEST_F(HostTest, TheYieldsOfOneCallbackAreCountedAfreshForTheNext) {
    struct Yields {
        PluginHostApi* api;
        int count;
    };
    // Captures nothing, so the unary plus below can turn it into the plain function pointer that
    // the host's table takes. What it needs comes through the user data instead.
    auto yieldMany = [](void* userData) {
        auto* y = static_cast<Yields*>(userData);
        for (int i = 0; i < y->count; ++i) {
            y->api->BeginWait(y->api, "turn", 0);
            y->api->Yield(y->api);
            y->api->EndWait(y->api);
        }
    };
    // Two callbacks of 60000 yields each: more than the bound together, within it each.
    Yields y{Api(), 60000};
    Api()->Schedule(Api(), "a", +yieldMany, &y, 0, 0);
    Api()->Schedule(Api(), "b", +yieldMany, &y, 1, 0);
    // Runs the first callback at 0 and the second at 1. If the count carried over, the second
    // would reach 100000 at its 40000th yield and stop the whole test process, not just fail this
    // test.
    host_.Advance(2);
    EXPECT_THAT(host_.Failures(), IsEmpty());
}

TEST_F(HostTest, ActionsBeforeATaskRunBeforeItsTurnAndCanBeSetAsideAndPutBack) {
    TaskData a{&host_, "a"}, b{&host_, "b"}, c{&host_, "c"};
    Schedule(a, 0.1);
    Schedule(b, 0.2);
    Schedule(c, 0.3);
    // The count is in tasks from now on: "a" is the first, and the action would run just before
    // the second, "b".
    host_.BeforeTask(2, [](Host&) { g_trace.push_back("one task after a"); });
    // None of these tasks yields, so this action is not used up. It is here for its count, which
    // shows that the queued yield actions are set aside and put back together with the task
    // actions.
    host_.OnNextYield([](Host&) {});
    host_.Advance(0.15);
    EXPECT_THAT(g_trace, ElementsAre("a@0.100000"));
    // Set aside with one task to go, the action misses b; put back, it counts that one task from there.
    Host::Injections aside = host_.TakeInjections();
    EXPECT_EQ(host_.QueuedYieldActions(), 0u);
    host_.Advance(0.1);
    EXPECT_THAT(g_trace, ElementsAre("a@0.100000", "b@0.200000"));
    host_.RestoreInjections(std::move(aside));
    EXPECT_EQ(host_.QueuedYieldActions(), 1u);
    host_.Advance(0.1);
    EXPECT_THAT(g_trace, ElementsAre("a@0.100000", "b@0.200000", "one task after a", "c@0.300000"));
}

// The three lists run in parallel: index i in each of them describes the same delivery.
struct Delivered {
    std::vector<std::string> names;
    std::vector<Value> payloads;
    std::vector<void*> userData;
};
Delivered g_delivered;

// Takes everything it needs out of the event during the call, because the tests look at the
// deliveries only after the host has finished them.
void KUA_HOST_CALL RecordEvent(const PluginHostEvent* event) {
    g_delivered.names.push_back(event->name);
    g_delivered.payloads.push_back(Value::FromHost(event->data));
    g_delivered.userData.push_back(event->userData);
}

// Adds a record of delivered events to the base fixture. SetUp has to call the base version
// itself, or the trace of an earlier test would remain.
class HostEventsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        g_delivered = {};
    }
    void Subscribe(const char* name, uint32_t flag = 0) {
        Api()->Subscribe(Api(), name, host_.HostContext(), &RecordEvent, &marker_, flag);
    }
    // Its address serves as the user data that deliveries must hand back; its value is not read.
    int marker_ = 0;
};

// Covers the life of one subscription. Subscribing twice with the same arguments leaves one entry
// and so one delivery. A delivery is recorded even when nobody listens, with a count of 0, and
// otherwise carries the flag given at subscription. After Unsubscribe the number of received
// events stays at 1.
TEST_F(HostEventsTest, EventsReachTheSubscribersOfTheirNameWithTheirUserData) {
    Subscribe("E", 1);
    Subscribe("E", 1);  // the same subscriber again: still one delivery
    EXPECT_EQ(host_.Subscriptions().size(), 1u);
    host_.Deliver("E", Value::FromJson(R"({"a":[1,"x",true]})"));
    host_.Deliver("Other", Value());
    ASSERT_THAT(g_delivered.names, ElementsAre("E"));
    EXPECT_EQ(g_delivered.payloads[0].ToJson(), R"({"a":[1,"x",true]})");
    EXPECT_EQ(g_delivered.userData[0], &marker_);
    const auto deliveries = host_.Entries(EntryKind::Deliver);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].flag, 1u);
    EXPECT_EQ(deliveries[1].count, 0u);  // nobody subscribed "Other"

    Api()->Unsubscribe(Api(), "E", host_.HostContext());
    host_.Deliver("E", Value());
    EXPECT_EQ(g_delivered.names.size(), 1u);
    EXPECT_THAT(host_.Failures(), IsEmpty());
}

TEST_F(HostEventsTest, AWrongHostContextIsAFailure) {
    // One off the right context and otherwise valid, so the context alone is the reason that no
    // subscription is made.
    Api()->Subscribe(Api(), "E", host_.HostContext() + 1, &RecordEvent, nullptr, 0);
    EXPECT_FALSE(host_.Subscribed("E"));
    ASSERT_EQ(host_.Failures().size(), 1u);
    EXPECT_THAT(host_.Failures()[0], HasSubstr("with host context"));
}

// Each way of delivering derives the event name and wraps the data in its own shape. A resource
// gets its uri and event type around it, an LCDS message its client, subtopic and type name. The
// service proxy has a fixed set of fields, and those not given, here all but serviceName, are
// filled with empty strings. The shapes are compared as text, so the order of the keys counts too.
TEST_F(HostEventsTest, ResourceLcdsAndServiceProxyDeliveriesHaveTheHostsShapes) {
    Subscribe("OnJsonApiEvent_kua-gameflow_v1_session");
    Subscribe("OnLcdsEvent_com_drexgames_platform_game_GameDTO", 1);
    Subscribe("OnServiceProxyAsyncEvent", 1);
    host_.DeliverResource("/kua-gameflow/v1/session", KuaHost::ResourceEventType::Update,
                          Value::FromJson(R"({"phase":"Lobby"})"));
    host_.DeliverLcds("com.drexgames.platform.game.GameDTO", Value::FromJson(R"({"id":5})"), "c", "s");
    host_.DeliverServiceProxy(KuaHost::ServiceProxyEvent::Async, Value::FromJson(R"({"serviceName":"s"})"));
    ASSERT_EQ(g_delivered.payloads.size(), 3u);
    EXPECT_EQ(g_delivered.payloads[0].ToJson(),
              R"({"uri":"/kua-gameflow/v1/session","eventType":"Update","data":{"phase":"Lobby"}})");
    EXPECT_EQ(
        g_delivered.payloads[1].ToJson(),
        R"({"clientId":"c","subtopic":"s","typeName":"com.drexgames.platform.game.GameDTO","body":{"id":5}})");
    EXPECT_EQ(g_delivered.payloads[2].ToJson(),
              R"({"uuid":"","serviceName":"s","methodName":"","payload":"","status":"","error":""})");
    // The host hands texts over as borrowed strings.
    EXPECT_EQ(g_delivered.payloads[0]["uri"].kind(), PluginHostValueKind::String);
}

// SendEvent records the event at once but leaves the delivery to the queue, so a plugin is not
// called back in the middle of its own send. RunDue then makes the delivery.
TEST_F(HostEventsTest, SentEventsAreRecordedAndReachSubscribersLaterNotInsideTheSend) {
    Subscribe("Mine");
    PluginHostEvent event{};
    event.name = "Mine";
    // The kind says which member of the value is to be read, so it has to be set together with
    // signedValue.
    event.data.kind = PluginHostValueKind::Signed;
    event.data.signedValue = 42;
    Api()->SendEvent(Api(), &event);
    EXPECT_THAT(g_delivered.names, IsEmpty());
    const auto sent = host_.Entries(EntryKind::SendEvent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.ToJson(), "42");
    host_.RunDue();
    ASSERT_THAT(g_delivered.names, ElementsAre("Mine"));
    EXPECT_EQ(g_delivered.payloads[0].AsSigned(), 42);

    // With forwarding off, the event is still sent without error but no longer reaches the
    // subscriber: the count stays at 1 after the queue has run.
    host_.ForwardSentEvents(false);
    Api()->SendEvent(Api(), &event);
    host_.RunDue();
    EXPECT_EQ(g_delivered.names.size(), 1u);
}

// The parts of the path are joined with underscores and empty parts are dropped, so "//a//b/"
// gives "a_b". Long paths are cut: the gameflow path keeps three parts and loses "player-status",
// while the platform-config path keeps five and loses "d". A path without parts gives the bare
// prefix with no underscore after it. LCDS names just turn their dots into underscores.
TEST(HostEventNames, FollowTheHostsRules) {
    EXPECT_EQ(KuaHost::JsonApiEventName("/kua-gameflow/v1/session"),
              "OnJsonApiEvent_kua-gameflow_v1_session");
    EXPECT_EQ(KuaHost::JsonApiEventName("/kua-gameflow/v1/gameflow-metadata/player-status"),
              "OnJsonApiEvent_kua-gameflow_v1_gameflow-metadata");
    EXPECT_EQ(KuaHost::JsonApiEventName("//a//b/"), "OnJsonApiEvent_a_b");
    EXPECT_EQ(KuaHost::JsonApiEventName("/kua-platform-config/v1/a/b/c/d"),
              "OnJsonApiEvent_kua-platform-config_v1_a_b_c");
    EXPECT_EQ(KuaHost::JsonApiEventName(""), "OnJsonApiEvent");
    EXPECT_EQ(KuaHost::JsonApiEventName("/"), "OnJsonApiEvent");
    EXPECT_EQ(KuaHost::LcdsEventName("com.drexgames.platform.game.GameDTO"),
              "OnLcdsEvent_com_drexgames_platform_game_GameDTO");
}

// The response record is packed: its words are read by value ("+"), never bound to a reference.
class HostRequestTest : public HostTest {
protected:
    // Sends GET url as a plugin would, with a positional string parameter.
    KuaHost::Entry Get(const char* url, PluginHostResponse& response) {
        PluginHostParameter parameter{};
        parameter.value.kind = PluginHostValueKind::String;
        parameter.value.string.text = "p";
        parameter.value.string.length = 1;
        PluginHostRequest request{};
        request.method = 2;
        request.url = url;
        request.parameters = &parameter;
        request.parameterCount = 1;
        request.hostContext = host_.HostContext();
        // Tests use the same record for several requests. Clearing it makes sure that any pointer
        // found in it afterwards was set by this request.
        std::memset(&response, 0, sizeof response);
        Api()->Request(Api(), &response, &request);
        // The newest Request entry belongs to the call just made. It is returned by value, as the
        // list it comes from is a temporary.
        return host_.Entries(EntryKind::Request).back();
    }
};

// The query is not part of the match: "/r?x=1" is answered by the route "/r". The first answer is
// used once, and the second serves the next two requests because nothing follows it. Every answer,
// errors included, comes with a free function to call, hence three ResponseFree entries.
TEST_F(HostRequestTest, ScriptedRoutesAnswerInOrderAndTheLastRepeats) {
    host_.Routes().OnGet("/r").Reply(R"({"a":1})").Fail(503, "busy");
    PluginHostResponse response;
    KuaHost::Entry first = Get("/r?x=1", response);
    EXPECT_EQ(first.answer, "route");
    EXPECT_EQ(first.method, "GET");
    ASSERT_EQ(first.parameters.size(), 1u);
    EXPECT_EQ(first.parameters[0].value.Text(), "p");
    EXPECT_EQ(+response.status, 200u);
    EXPECT_EQ(+response.result.error, nullptr);
    EXPECT_EQ(Value::FromHost(response.result.value).ToJson(), R"({"a":1})");
    ASSERT_NE(+response.free, nullptr);
    response.free(&response);

    for (int i = 0; i < 2; ++i) {
        Get("/r", response);
        EXPECT_EQ(+response.status, 503u);
        EXPECT_STREQ(response.result.error, "busy");
        response.free(&response);
    }
    EXPECT_EQ(host_.Entries(EntryKind::ResponseFree).size(), 3u);
    EXPECT_THAT(host_.Failures(), IsEmpty());
}

TEST_F(HostRequestTest, AnUnscriptedUrlIsA404) {
    PluginHostResponse response;
    Get("/nowhere", response);
    EXPECT_EQ(+response.status, 404u);
    EXPECT_STREQ(response.result.error, "no route for GET /nowhere");
    response.free(&response);
}

void KUA_HOST_CALL LeakResponse(void* userData) {
    PluginHostApi* api = static_cast<PluginHostApi*>(userData);
    // Static, so that the record the host filled still exists after the callback has returned and
    // the missing free is reported.
    static PluginHostResponse response;
    PluginHostRequest request{};
    request.method = 2;
    request.url = "/leak";
    api->Request(api, &response, &request);
}

// The order of the failures follows from when the checks are made: the context is checked during
// the request, the missing free once the callback has returned.
TEST_F(HostRequestTest, AResponseTheCallbackDoesNotFreeIsAFailure) {
    Api()->Schedule(Api(), "t", &LeakResponse, Api(), 0, 0);
    host_.RunDue();
    // The request also carried host context 0.
    ASSERT_EQ(host_.Failures().size(), 2u);
    EXPECT_THAT(host_.Failures()[0], HasSubstr("with host context 0x00000000"));
    EXPECT_THAT(host_.Failures()[1], HasSubstr("the response to GET /leak was not freed"));
}

TEST_F(HostRequestTest, AStreamIsReadInPiecesAndCanFail) {
    // The second answer is set to fail after 0 pieces, so its very first read fails.
    host_.Routes().OnGet("/s").Stream({"ab", "cde"}).Then(KuaHost::Answer::WithStream({"x"}, 0));
    PluginHostResponse response;
    Get("/s", response);
    ASSERT_NE(+response.readStream, nullptr);
    EXPECT_EQ(+response.streamSize, 5u);
    std::string body;
    uint8_t buffer[4];
    bool more = true;
    while (more) {
        // Goes in as the room in the buffer and comes back as the number of bytes read, so it must
        // be set again on every turn. The pieces "ab" and "cde" arrive as "ab", "cd" and "e",
        // which add up to the announced size of 5.
        uint32_t length = 2;  // smaller than a piece: the piece comes over two reads
        ASSERT_TRUE(response.readStream(response.stream, buffer, &length, &more));
        body.append(reinterpret_cast<char*>(buffer), length);
    }
    EXPECT_EQ(body, "abcde");
    response.releaseStream(response.stream);
    response.free(&response);

    Get("/s", response);
    uint32_t length = 4;
    EXPECT_FALSE(response.readStream(response.stream, buffer, &length, &more));
    // A failed read does not end the stream by itself: it is released and the response freed just
    // as after a complete one.
    response.releaseStream(response.stream);
    response.free(&response);
    EXPECT_THAT(host_.Failures(), IsEmpty());
}

// The number says after how many pieces the stream fails, so it may equal their count but not
// exceed it: 2 of 2 is accepted, 3 of 2 and 1 of 0 are refused. The error comes when the answer is
// built, not later during a read.
TEST_F(HostRequestTest, AStreamThatWouldFailBeyondItsPiecesIsRefused) {
    EXPECT_THROW(KuaHost::Answer::WithStream({"a", "b"}, 3), std::invalid_argument);
    EXPECT_THROW(host_.Routes().OnGet("/s").Stream({}, 1), std::invalid_argument);
    EXPECT_NO_THROW(KuaHost::Answer::WithStream({"a", "b"}, 2));
}

TEST_F(HostRequestTest, StreamedAnswersCutEachBodyInTwoAndRecordTheBody) {
    host_.Routes().OnGet("/s").Reply(R"({"a":[1,2]})", 203);
    host_.Routes().OnGet("/e").Fail(500, "no");
    // Set after the routes were scripted and still in force for them, so the switch works on the
    // answers as they are given.
    host_.StreamAnswers(true);
    PluginHostResponse response;
    Get("/s", response);
    ASSERT_NE(+response.readStream, nullptr);
    EXPECT_EQ(+response.status, 203u);
    std::vector<std::string> reads;
    bool more = true;
    while (more) {
        uint8_t buffer[64];
        uint32_t length = sizeof buffer;
        ASSERT_TRUE(response.readStream(response.stream, buffer, &length, &more));
        reads.emplace_back(reinterpret_cast<char*>(buffer), length);
    }
    // The body has 11 characters and is cut into 5 and 6. The cut falls inside the JSON, so a
    // reader that parses the pieces one by one would fail.
    EXPECT_THAT(reads, ElementsAre("{\"a\":", "[1,2]}"));
    response.releaseStream(response.stream);
    response.free(&response);
    // An error stays an error.
    Get("/e", response);
    EXPECT_EQ(+response.readStream, nullptr);
    EXPECT_STREQ(response.result.error, "no");
    response.free(&response);
    // The record keeps the whole body and not its pieces, so a test can compare payloads in the
    // same way with streaming on or off.
    const std::vector<Entry> requests = host_.Entries(EntryKind::Request);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].payload, Value::FromJson(R"({"a":[1,2]})"));
    EXPECT_THAT(host_.Failures(), IsEmpty());
}

// The first two parameters name the destination and the method, and together they pick the
// responder. The scripted body is given as JSON text, so "true" comes back as a boolean and not as
// a string.
TEST_F(HostRequestTest, InvokesAreAnsweredByDestinationAndMethod) {
    host_.Invokes().On("gameService", "acceptPoppedGame").ReplyLcds("java.lang.Boolean", "true");
    PluginHostParameter parameters[3]{};
    const char* texts[] = {"gameService", "acceptPoppedGame"};
    for (int i = 0; i < 2; ++i) {
        parameters[i].value.kind = PluginHostValueKind::String;
        parameters[i].value.string.text = texts[i];
    }
    // The collection of arguments stays empty: the array was zeroed, so its count is 0. A null
    // array is a failure only with a count above 0, as in the test of malformed parameters.
    parameters[2].value.kind = PluginHostValueKind::Collection;
    PluginHostRequest request{};
    request.method = 6;
    request.url = "/kua-login/v1/session/invoke";
    request.parameters = parameters;
    request.parameterCount = 3;
    request.hostContext = host_.HostContext();
    PluginHostResponse response{};
    Api()->Request(Api(), &response, &request);
    EXPECT_EQ(Value::FromHost(response.result.value).ToJson(),
              R"({"typeName":"java.lang.Boolean","body":true})");
    response.free(&response);

    texts[1] = "other";
    // The parameter holds a copy of the old pointer, so changing texts alone would not change the
    // request.
    parameters[1].value.string.text = texts[1];
    Api()->Request(Api(), &response, &request);
    EXPECT_STREQ(response.result.error, "no invoke responder for gameService.other");
    response.free(&response);
}

// Two ways to announce more than is there: a collection of 5 items with a null array, then a
// parameter count still at 1 after the array itself was set to null. Both requests are reported
// and still answered, so both responses have to be freed.
TEST_F(HostRequestTest, MalformedParametersAreFailuresNotCrashes) {
    PluginHostParameter parameter{};
    parameter.value.kind = PluginHostValueKind::Collection;
    parameter.value.collection.items = nullptr;
    parameter.value.collection.count = 5;
    PluginHostRequest request{};
    request.method = 2;
    request.url = "/x";
    request.parameters = &parameter;
    request.parameterCount = 1;
    request.hostContext = host_.HostContext();
    PluginHostResponse response{};
    Api()->Request(Api(), &response, &request);
    response.free(&response);
    request.parameters = nullptr;
    Api()->Request(Api(), &response, &request);
    response.free(&response);
    ASSERT_EQ(host_.Failures().size(), 2u);
    EXPECT_THAT(host_.Failures()[0], HasSubstr("collection with a null array"));
    EXPECT_THAT(host_.Failures()[1], HasSubstr("1 parameters without a readable array"));
}

// Time is printed with three decimals, padded to eight characters. A known log level is shown by
// its name, 3 as ALWAYS, and an unknown one by its number, 7. LogTexts picks out the log lines
// alone and leaves out the waits.
TEST(HostRecord, LinesShowTimeDepthAndWhatCrossed) {
    Host host;
    PluginHostApi* api = host.Api();
    api->Log(api, 3, "hello");
    host.Advance(0.25);
    api->BeginWait(api, "w", 0);
    api->EndWait(api);
    api->Log(api, 7, "odd level");
    EXPECT_EQ(host.RecordText(),
              "[   0.000] log ALWAYS \"hello\"\n"
              "[   0.250] begin-wait \"w\" flag=0\n"
              "[   0.250] end-wait\n"
              "[   0.250] log 7 \"odd level\"\n");
    EXPECT_THAT(host.LogTexts(), ElementsAre("hello", "odd level"));
}

// The second load uses a library that does exist, so it gets as far as looking up the export and
// fails there. Each failure replaces the text of the one before, which is why LastError is read
// after every step. Init with nothing loaded is an error of its own.
TEST(HostLoad, AMissingLibraryOrExportIsAnErrorNotACrash) {
    Host host;
    EXPECT_FALSE(host.Load("/nonexistent/libnothing.so", "load_x"));
    EXPECT_THAT(host.LastError(), HasSubstr("cannot load /nonexistent/libnothing.so"));
    EXPECT_FALSE(host.Load(KUA_TEST_PLUGIN_PATH, "load_kua_nothing"));
    EXPECT_THAT(host.LastError(), HasSubstr("has no export load_kua_nothing"));
    EXPECT_FALSE(host.Loaded());
    EXPECT_FALSE(host.Init());
    EXPECT_EQ(host.LastError(), "no plugin is loaded");
}

// Fills in the version and leaves the callbacks as they were, so that they are what the host finds
// missing.
void KUA_HOST_CALL NoCallbacks(PluginHostInfo* info) {
    info->apiMajor = 1;
}

// This form of Load takes the entry function directly, so the check of the callbacks is reached
// without a library on disk. A refused plugin does not count as loaded.
TEST(HostLoad, AnExportThatGivesNoCallbacksIsRefused) {
    Host host;
    EXPECT_FALSE(host.Load(&NoCallbacks));
    EXPECT_THAT(host.LastError(), HasSubstr("no complete callback table"));
    EXPECT_FALSE(host.Loaded());
}

}  // namespace
