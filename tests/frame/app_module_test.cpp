#include "sdk/frame/app_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sdk/frame/host_allocator.h"
#include "sdk/frame/host_value.h"
#include "sdk/frame/log_targets.h"
#include "sdk/frame/logging.h"
#include "tests/frame/log_test_support.h"
#include "tests/frame/module_fake_host.h"

namespace {

using ModuleTest::CountingModule;
using ModuleTest::FakeModuleHost;
using ModuleTest::HostCall;
using ModuleTest::LoadModule;
using testing::ElementsAre;
using testing::IsEmpty;

// Looks at what the registry holds while RegisterApi runs.
class ProbingModule : public AppModule {
public:
    void RegisterApi() override {
        ++registerApiCalls;
        // Sampled during the call because a look after Load could not tell which came first. It
        // also requires the binding registry and the API registry to be one object, so that the
        // host's types can be found from the registry that takes the routes.
        hostTypesRegisteredFirst = GetApiRegistry()->FindTypeByName("PluginResourceEvent") != nullptr &&
                                   GetBindingRegistry() == GetApiRegistry();
    }
    int registerApiCalls = 0;
    bool hostTypesRegisteredFirst = false;
};

// The info record is both input and output. Load checks the host's major version and then fills
// seven words: three for the version, then callbacks, instance, short name and description. Here
// 18.3.1 goes in and 18.0.0 comes out.
TEST(AppModuleLoad, FillsTheSevenWordsAndTheModulesIdentity) {
    ProbingModule module;
    PluginHostInfo info{};
    info.apiMajor = 18;
    info.apiMinor = 3;
    info.apiPatch = 1;
    module.Load(&info, "kua-test-plugin");

    // The plugin's version replaces the host's.
    EXPECT_EQ(info.apiMajor, 18u);
    EXPECT_EQ(info.apiMinor, 0u);
    EXPECT_EQ(info.apiPatch, 0u);
    EXPECT_EQ(info.callbacks, &module.GetCallbacks());
    // The host keeps the instance as a void pointer, which can only be cast back to the type it
    // was made from. It therefore has to be the address of the AppModule base, which in general
    // may differ from that of the derived object.
    EXPECT_EQ(info.instance, static_cast<void*>(static_cast<AppModule*>(&module)));
    EXPECT_STREQ(info.shortName, "kua-test-plugin");
    EXPECT_EQ(info.description, &module.GetApiDescription());

    EXPECT_EQ(module.GetCallbacks().init, &PluginCallbacks::Init);
    EXPECT_EQ(module.GetCallbacks().shutdown, &PluginCallbacks::Shutdown);
    EXPECT_EQ(module.GetCallbacks().getMemoryStats, &PluginCallbacks::GetMemoryStats);

    // The other names derive from the short name: "dnx-be-" in front gives the full name, "Plugin
    // " in front gives the second tag, and the API name drops the hyphens and capitalises each
    // part, so kua-test-plugin becomes KuaTestPlugin.
    EXPECT_EQ(module.GetPluginName().fullName, "dnx-be-kua-test-plugin");
    EXPECT_EQ(module.GetPluginName().shortName, "kua-test-plugin");
    EXPECT_EQ(module.GetPluginName().type.type, "backend");
    EXPECT_EQ(module.GetPluginName().type.variant, "");
    EXPECT_THAT(module.GetApiTags(), ElementsAre("Plugins", "Plugin kua-test-plugin"));
    EXPECT_EQ(module.GetApiName(), "KuaTestPlugin");

    EXPECT_EQ(module.registerApiCalls, 1);
    EXPECT_TRUE(module.hostTypesRegisteredFirst);
    // Nothing of the host is known before Init.
    EXPECT_EQ(module.GetHostHandle(), nullptr);
    EXPECT_EQ(module.GetTelemetry(), nullptr);
    // This is not the name passed to Load, which GetPluginName already holds. It stays empty until
    // Init.
    EXPECT_EQ(module.GetShortName(), "");
}

TEST(AppModuleLoad, AMatchmakingShortNameGivesItsApiName) {
    AppModule module;
    LoadModule(module, "kua-matchmaking");
    EXPECT_EQ(module.GetApiName(), "KuaMatchmaking");
    EXPECT_EQ(module.GetPluginName().fullName, "dnx-be-kua-matchmaking");
}

using AppModuleLoadDeathTest = testing::TestWithParam<std::array<uint32_t, 3>>;

TEST_P(AppModuleLoadDeathTest, AnIncompatibleHostStopsTheProcessAfterTheAssertion) {
    const auto version = GetParam();
    EXPECT_DEATH(
        {
            AppModule module;
            PluginHostInfo info{};
            info.apiMajor = version[0];
            info.apiMinor = version[1];
            info.apiPatch = version[2];
            module.Load(&info, "kua-test");
        },
        "Assertion failed!\\s+Expression: VTZ-EECF0606");
}

// 17.9.9 shows that a high minor and patch do not make up for a lower major, and 19.0.0 that a
// newer major is refused as well.
INSTANTIATE_TEST_SUITE_P(Versions, AppModuleLoadDeathTest,
                         testing::Values(std::array<uint32_t, 3>{17, 9, 9}, std::array<uint32_t, 3>{19, 0, 0},
                                         std::array<uint32_t, 3>{0, 0, 0}));

// Members are destroyed in reverse order, so module_ goes before host_ and its destructor still
// finds the host it was connected to.
class AppModuleInitTest : public testing::Test {
protected:
    std::vector<HostCall> SubscribesOf(const FakeModuleHost& host) const { return host.CallsOf("subscribe"); }

    FakeModuleHost host_;
    CountingModule module_;
};

TEST_F(AppModuleInitTest, ConnectsSubscribesTheServiceProxyEventsAndReturnsOnStart) {
    LoadModule(module_);
    EXPECT_TRUE(module_.Init(host_.Handle()));

    EXPECT_EQ(module_.GetHostHandle(), host_.Handle());
    EXPECT_EQ(module_.GetHostContext(), 0x1234u);
    EXPECT_EQ(module_.GetShortName(), "kua-test");
    EXPECT_NE(module_.GetTelemetry(), nullptr);
    EXPECT_EQ(module_.onStartCalls, 1);

    const auto subscribes = SubscribesOf(host_);
    // An ASSERT, because the loop below indexes three records and must not run on a shorter list.
    ASSERT_EQ(subscribes.size(), 3u);
    const char* names[] = {"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent",
                           "OnServiceProxyAsyncEvent"};
    // Records are compared by position, so the order in which Init subscribes is part of what is
    // checked. Each one must carry the context and the table of the handle given to Init.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(subscribes[i].text, names[i]);
        EXPECT_EQ(subscribes[i].flag, 1u);
        EXPECT_EQ(subscribes[i].hostContext, 0x1234u);
        EXPECT_EQ(subscribes[i].table, host_.Api());
        EXPECT_NE(subscribes[i].eventCallback, nullptr);
    }
}

// OnStart decides what Init returns and nothing more: after a false the module is still connected
// and its three subscriptions stay with the host.
TEST_F(AppModuleInitTest, ResultIsThatOfOnStart) {
    LoadModule(module_);
    module_.startResult = false;
    EXPECT_FALSE(module_.Init(host_.Handle()));
    // Nothing is undone.
    EXPECT_EQ(SubscribesOf(host_).size(), 3u);
}

TEST_F(AppModuleInitTest, LoggingGoesToTheHostWithTheBareMessageAndWithoutXtr) {
    LoadModule(module_);
    module_.Init(host_.Handle());

    ASSERT_NE(module_.GetLogTarget(), nullptr);
    EXPECT_EQ(Logger::FindTarget("PluginLogTarget"), module_.GetLogTarget()->Interface());
    EXPECT_FALSE(Logger::GetStdErrTarget()->IsRegistered(Logger::GetStdErrTarget()));
    EXPECT_FALSE(Logger::GetDebuggerTarget()->IsRegistered(Logger::GetDebuggerTarget()));
    EXPECT_FALSE(Logger::GetStdOutTarget()->IsRegistered(Logger::GetStdOutTarget()));
    EXPECT_EQ(Logger::GetMinLevel(), LogLevel::OKAY);
    // The mask names the groups to drop, not those to let through: the XTR line below is lost
    // although its level is ALWAYS, while the DBG line arrives.
    EXPECT_EQ(Logger::GetGroupMask(), LogGroup::XTR);
    EXPECT_STREQ(module_.GetLogTarget()->GetFormat(), "#D| #L| #G| #M");

    Drex::Log(LogLevel::OKAY, static_cast<uint32_t>(LogGroup::DBG), 0, "hello %d", 7);
    Drex::Log(LogLevel::ALWAYS, static_cast<uint32_t>(LogGroup::XTR), 0, "dropped");
    const auto logs = host_.CallsOf("log");
    ASSERT_EQ(logs.size(), 1u);
    // The target has a format with four fields, yet the host receives only the formatted message:
    // "hello %d" with 7 arrives as "hello 7", with its level passed separately as a number.
    EXPECT_EQ(logs[0].text, "hello 7");
    EXPECT_EQ(logs[0].level, 0);
}

// A second Init runs OnStart again and subscribes again on the new host, but the log target is
// made only once and stays bound to the first host's table. That table has to remain valid for as
// long as lines are logged.
TEST_F(AppModuleInitTest, ASecondInitKeepsTheLogTargetButTakesTheNewHandle) {
    LoadModule(module_);
    module_.Init(host_.Handle());
    PluginLogTarget* first = module_.GetLogTarget();

    FakeModuleHost second(0x5678);
    EXPECT_TRUE(module_.Init(second.Handle()));
    EXPECT_EQ(module_.GetLogTarget(), first);
    EXPECT_EQ(module_.onStartCalls, 2);
    EXPECT_EQ(module_.GetHostContext(), 0x5678u);
    EXPECT_EQ(SubscribesOf(second).size(), 3u);

    // The host operations follow the new handle; the log target still writes through the first table.
    module_.HostFunction1(1, 2);
    EXPECT_EQ(second.CallsOf("function1").size(), 1u);
    Drex::Log(LogLevel::WARN, static_cast<uint32_t>(LogGroup::DBG), 0, "after");
    EXPECT_THAT(host_.LogTexts(), ElementsAre("after"));
    EXPECT_THAT(second.LogTexts(), IsEmpty());
}

TEST_F(AppModuleInitTest, AnAsyncServiceProxyEventWithoutHandlerIsAnErrorLine) {
    LoadModule(module_);
    module_.Init(host_.Handle());
    Drex::Value payload;
    payload["serviceName"] = "s";
    payload["methodName"] = "m";
    ASSERT_TRUE(host_.Deliver("OnServiceProxyAsyncEvent", payload));
    const auto logs = host_.CallsOf("log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, static_cast<int32_t>(LogLevel::ERROR));
    // The line starts with the module's short name and joins the payload's two names with a dot,
    // so "s" and "m" give "s.m".
    EXPECT_EQ(logs[0].text, "kua-test: Could not find registered handler for async service proxy event s.m");

    // The same payload, now with a uuid, goes to another event, which stores it as a response
    // under that uuid.
    payload["uuid"] = "u-1";
    ASSERT_TRUE(host_.Deliver("OnServiceProxyUuidEvent", payload));
    ASSERT_TRUE(module_.ReceivedServiceProxyResponse("u-1").has_value());
    // This is the second lookup of the same uuid, so reading a response does not remove it.
    EXPECT_EQ(module_.ReceivedServiceProxyResponse("u-1")->serviceName, "s");
}

TEST(AppModuleForwarders, EachHostOperationCallsItsEntryWithItsArgumentsThroughTheCurrentHandle) {
    FakeModuleHost host;
    AppModule module;
    LoadModule(module);
    module.Init(host.Handle());
    // Drops what Init recorded, its subscriptions included, so that index 0 below is the request.
    host.calls.clear();

    PluginHostResponse response{};
    PluginHostRequest request{};
    request.url = "/x";
    PluginHostEvent event{};
    event.name = "E";
    event.flag = 3;
    // Lambdas without captures convert to plain function pointers, the form in which the host's
    // table takes its callbacks.
    auto eventCallback = [](const PluginHostEvent*) {};
    auto taskCallback = [](void*) {};
    int marker = 0;

    module.HostRequest(&response, &request);
    EXPECT_EQ(module.HostFunction1(4, 5), 0x51u);  // the entry's result comes back
    module.HostSendEvent(&event);
    // The context 77 is not the module's own 0x1234: the forwarder passes on the caller's argument
    // and does not put the module's context in its place.
    module.HostSubscribe("S", 77, eventCallback, &marker, 1);
    module.HostUnsubscribe("U", 78);
    module.HostSchedule("L", taskCallback, &marker, 2.5, 0);
    module.HostYield();
    module.HostBeginWait("W", 0);
    module.HostEndWait();

    EXPECT_THAT(host.Entries(), ElementsAre("request", "function1", "send-event", "subscribe", "unsubscribe",
                                            "schedule", "yield", "begin-wait", "end-wait"));
    for (const HostCall& call : host.calls) EXPECT_EQ(call.table, host.Api()) << call.entry;
    // The indexes follow the order of the calls above. Entries 6 and 8, yield and end-wait, take
    // no arguments, so their name and table are all there is to check.
    const auto& c = host.calls;
    EXPECT_EQ(c[0].text, "/x");
    EXPECT_EQ(c[1].first, 4u);
    EXPECT_EQ(c[1].second, 5u);
    EXPECT_EQ(c[2].text, "E");
    EXPECT_EQ(c[2].flag, 3u);
    EXPECT_EQ(c[3].text, "S");
    EXPECT_EQ(c[3].hostContext, 77u);
    EXPECT_EQ(c[3].eventCallback, static_cast<PluginHostEventCallback>(eventCallback));
    EXPECT_EQ(c[3].userData, &marker);
    EXPECT_EQ(c[3].flag, 1u);
    EXPECT_EQ(c[4].text, "U");
    EXPECT_EQ(c[4].hostContext, 78u);
    EXPECT_EQ(c[5].text, "L");
    EXPECT_EQ(c[5].taskCallback, static_cast<PluginHostTaskCallback>(taskCallback));
    EXPECT_EQ(c[5].userData, &marker);
    EXPECT_EQ(c[5].delay, 2.5);
    EXPECT_EQ(c[7].text, "W");

    // The table is read through the kept handle at every call.
    FakeModuleHost other;
    host.MutableHandle()->api = other.Api();
    module.HostYield();
    EXPECT_THAT(other.Entries(), ElementsAre("yield"));
    EXPECT_EQ(other.calls[0].table, other.Api());
}

TEST(AppModuleShutdown, UnsubscribesEveryHostEventOnceAndEmptiesTheTables) {
    FakeModuleHost host;
    AppModule module;
    LoadModule(module);
    module.Init(host.Handle());
    // Three subscriptions but only two host events: the deeper path falls under the same event as
    // /kua-gameflow/v1/session. That event therefore counts 2, yet is unsubscribed once.
    module.Subscribe("/kua-gameflow/v1/session");
    module.Subscribe("/kua-gameflow/v1/session/deeper");
    module.Subscribe("/kua-login/v1/session");
    module.StartTimer("t", 1.0, [] {});
    Drex::Value payload;
    payload["uuid"] = "u";
    host.Deliver("OnServiceProxyUuidEvent", payload);
    ASSERT_EQ(module.ReceivedServiceProxyResponseCount(), 1u);
    host.calls.clear();

    module.Shutdown();

    std::vector<std::string> unsubscribed;
    // Collected first and compared without regard to order, since the order in which Shutdown goes
    // through its events is not part of the contract. A repeated unsubscribe would still fail the
    // match.
    for (const HostCall& call : host.CallsOf("unsubscribe")) {
        unsubscribed.push_back(call.text);
        EXPECT_EQ(call.hostContext, 0x1234u);
    }
    EXPECT_THAT(unsubscribed,
                testing::UnorderedElementsAre(
                    "OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent",
                    "OnJsonApiEvent_kua-gameflow_v1_session", "OnJsonApiEvent_kua-login_v1_session"));
    // Equal sizes mean that Shutdown made no host call other than the unsubscribes.
    EXPECT_EQ(host.calls.size(), unsubscribed.size());
    // The counts stay; the tables are empty.
    EXPECT_EQ(module.SubscriptionCount("OnJsonApiEvent_kua-gameflow_v1_session"), 2);
    EXPECT_FALSE(module.IsRegistered("OnServiceProxyUuidEvent"));
    EXPECT_FALSE(module.HasTimer("t"));
    EXPECT_EQ(module.ReceivedServiceProxyResponseCount(), 0u);
    // The tick already with the host stays there.
    EXPECT_EQ(module.PendingTaskCount(), 1u);
}

// Records Shutdown and the destructor into a shared log.
class TracingModule : public AppModule {
public:
    // The trace is borrowed and must outlive the module, because the destructor still writes to
    // it.
    explicit TracingModule(std::vector<std::string>* trace) : trace_(trace) {}
    ~TracingModule() override { trace_->push_back("destroyed"); }
    void Shutdown() override {
        trace_->push_back("shutdown");
        AppModule::Shutdown();
    }

private:
    std::vector<std::string>* trace_;
};

// The shutdown callback deletes the module, so the test neither deletes it nor touches it
// afterwards. Only the trace, which lives outside the module, can then show that the destructor
// ran after Shutdown.
TEST(PluginCallbacksTest, InitAndShutdownDriveTheInstanceAndShutdownDestroysIt) {
    std::vector<std::string> trace;
    FakeModuleHost host;
    auto* module = new TracingModule(&trace);
    const PluginHostInfo info = LoadModule(*module);

    EXPECT_TRUE(info.callbacks->init(info.instance, host.Handle()));
    EXPECT_EQ(module->GetHostHandle(), host.Handle());
    info.callbacks->shutdown(info.instance);
    EXPECT_THAT(trace, ElementsAre("shutdown", "destroyed"));
}

// A host that shuts the plugin down while one of its tasks waits: the task finishes on a live (closed)
// module that ends the wait it began and calls the host no more, other tasks do nothing, and the module
// goes when the task returns.
TEST(PluginCallbacksTest, AShutdownDuringATasksWaitDestroysTheModuleWhenTheTaskReturns) {
    std::vector<std::string> trace;
    FakeModuleHost host;
    auto* module = new TracingModule(&trace);
    const PluginHostInfo info = LoadModule(*module);
    ASSERT_TRUE(info.callbacks->init(info.instance, host.Handle()));

    std::promise<Drex::MaybeType<Drex::Failure, int>> never;
    module->ScheduleTask(
        "waits",
        [module, &trace, &never] {
            trace.push_back("task yields");
            module->Yield();
            trace.push_back(module->IsClosed() ? "resumes closed" : "resumes open");
            auto result = module->Await(never.get_future());
            trace.push_back(result.IsFailed() ? result.GetFailure().Message() : "value");
            module->Yield();
            module->ScheduleTask(
                "late", [] {}, 0);
            // A request without a host fails; it is never a success that nobody answered.
            auto fetched = module->Request<Drex::Value>(Drex::HttpMethod::Get, "/x");
            trace.push_back(fetched.IsFailed() ? fetched.GetFailure().Message() : "fetched");
            trace.push_back("task ends");
        },
        0);
    module->ScheduleTask(
        "other", [&trace] { trace.push_back("other ran"); }, 0);
    // Once only; the action is not cleared from inside itself, which would destroy it while it runs.
    bool shutDown = false;
    host.onYield = [&] {
        if (shutDown) return;
        shutDown = true;
        info.callbacks->shutdown(info.instance);
        host.RunTask(1);  // the host runs another task of the closed module
        ModuleTest::HostCall marker;
        marker.entry = "after-shutdown";
        host.calls.push_back(marker);
    };
    host.RunTask(0);

    EXPECT_THAT(trace, ElementsAre("task yields", "shutdown", "resumes closed",
                                   "The plugin was shut down during the wait.",
                                   "Error response for GET /x: The plugin was shut down.", "task ends",
                                   "destroyed"));
    // After the Shutdown only the end of the wait begun before it crossed: no further wait, yield,
    // schedule or request.
    const std::vector<std::string> entries = host.Entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(entries.end() - 2, entries.end()),
                ElementsAre("after-shutdown", "end-wait"));
}

// A module with one route whose handler gives the host a turn, and one followed host event.
class WaitingModule : public AppModule {
public:
    explicit WaitingModule(std::vector<std::string>* trace) : trace_(trace) {}
    ~WaitingModule() override { trace_->push_back("destroyed"); }

    void RegisterApi() override { AddPostRoute("/kua-test/v1/wait", &WaitingModule::Wait); }
    bool OnStart() override {
        RegisterEventHandler<PluginResourceEvent>(
            "OnTestEvent", [this](const PluginResourceEvent&) { trace_->push_back("event handled"); }, 0);
        return true;
    }
    void Shutdown() override {
        trace_->push_back("shutdown");
        AppModule::Shutdown();
    }

    Drex::ApiCallResult Wait() {
        trace_->push_back("handler yields");
        Yield();
        trace_->push_back(IsClosed() ? "handler resumes closed" : "handler resumes open");
        return Drex::EmptySuccessResult();
    }

private:
    std::vector<std::string>* trace_;
};

struct EndpointAnswer {
    uint32_t status = 0;
    std::string error;
};

// Calls the module's one endpoint the way the host does: through the record of its API description.
EndpointAnswer CallEndpoint(const PluginHostInfo& info) {
    const PluginApiEndpoint* endpoint = info.description->endpoints;
    PluginHostRequest request{};
    request.method = 6;
    request.url = "/kua-test/v1/wait";
    request.dispatchRecord = endpoint->dispatchRecord;
    PluginHostResponse response{};
    endpoint->handler(&response, &request);
    EndpointAnswer answer{response.status, response.result.error != nullptr ? response.result.error : ""};
    const PluginHostResponseFree release = response.free;
    release(&response);
    return answer;
}

void DeliverTo(const HostCall& subscription) {
    PluginHostEvent event{};
    event.name = subscription.text.c_str();
    event.userData = subscription.userData;
    Drex::Value payload;
    payload["uri"] = "/x";
    payload["eventType"] = "Update";
    Drex::ToHostValue(nullptr, &event.data, &payload, nullptr);
    subscription.eventCallback(&event);
    PluginHostValue::Reset(&event.data);
}

// While the module waits for the callback that a Shutdown came in, every other callback is refused: an
// endpoint answers 503 without running, an event and a task do nothing, a second Shutdown nothing. The
// module is destroyed once, when the callback that waited has returned.
TEST(PluginCallbacksTest, CallbacksDuringAShutdownWaitingForARunningCallbackAreRefused) {
    std::vector<std::string> trace;
    FakeModuleHost host;
    auto* module = new WaitingModule(&trace);
    const PluginHostInfo info = LoadModule(*module);
    ASSERT_TRUE(info.callbacks->init(info.instance, host.Handle()));
    module->ScheduleTask(
        "later", [&trace] { trace.push_back("task ran"); }, 0);
    const HostCall subscription = host.CallsOf("subscribe").back();
    ASSERT_EQ(subscription.text, "OnTestEvent");

    EndpointAnswer during;
    bool shutDown = false;
    host.onYield = [&] {
        if (shutDown) return;
        shutDown = true;
        info.callbacks->shutdown(info.instance);
        during = CallEndpoint(info);
        DeliverTo(subscription);
        host.RunTask(0);
        info.callbacks->shutdown(info.instance);
        trace.push_back("host turn ends");
    };
    const EndpointAnswer outer = CallEndpoint(info);

    EXPECT_EQ(during.status, 503u);
    EXPECT_EQ(during.error, "The plugin was shut down.");
    EXPECT_EQ(outer.status, 0u);
    EXPECT_EQ(outer.error, "");
    EXPECT_THAT(trace, ElementsAre("handler yields", "shutdown", "host turn ends", "handler resumes closed",
                                   "destroyed"));
}

// Before an Init that accepted the host's handle (none yet, or one refused for a missing table) the module
// has no host: an endpoint answers 503 without running, an event does nothing, and no host function is
// called; Shutdown still destroys it.
TEST(PluginCallbacksTest, CallbacksBeforeAnAcceptedInitAreRefused) {
    logtest::ScopedLogger logger;
    logtest::ScopedLogger::SilenceConsoles();
    std::vector<std::string> trace;
    FakeModuleHost host;
    auto* module = new WaitingModule(&trace);
    const PluginHostInfo info = LoadModule(*module);

    const EndpointAnswer first = CallEndpoint(info);
    PluginHostHandle noTable{nullptr, 7};
    EXPECT_FALSE(info.callbacks->init(info.instance, &noTable));
    const EndpointAnswer refusedInit = CallEndpoint(info);
    // The subscription the module would have made, made by hand: the module as the user data.
    HostCall subscription;
    subscription.text = "OnTestEvent";
    subscription.userData = static_cast<Drex::HostEvents*>(module);
    subscription.eventCallback = &Drex::HostEvents::EventTrampoline;
    DeliverTo(subscription);
    info.callbacks->shutdown(info.instance);

    for (const EndpointAnswer& answer : {first, refusedInit}) {
        EXPECT_EQ(answer.status, 503u);
        EXPECT_EQ(answer.error, "The plugin is not initialised: the host has not called Init.");
    }
    EXPECT_THAT(trace, ElementsAre("shutdown", "destroyed"));
    EXPECT_THAT(host.calls, IsEmpty());
}

TEST(PluginCallbacksTest, WhatTheHostPassesIsCheckedBeforeItIsFollowed) {
    // The instance, the handle and its table all come from the host.
    EXPECT_FALSE(PluginCallbacks::Init(nullptr, nullptr));
    // These two calls return nothing to compare; the check is that they come back at all with null
    // arguments.
    PluginCallbacks::Shutdown(nullptr);
    PluginCallbacks::GetMemoryStats(nullptr, nullptr);

    // Init fails here before it installs the host's log target, so a recording target is attached
    // to catch its error lines.
    logtest::ScopedLogger logger;
    logtest::ScopedLogger::SilenceConsoles();
    logtest::RecordingTarget recording;
    recording.Attach();
    CountingModule module;
    const PluginHostInfo info = LoadModule(module);
    // A handle that is present but has no function table. It must be refused just like a null
    // handle, before OnStart runs and before the handle is stored.
    PluginHostHandle noTable{nullptr, 7};
    EXPECT_FALSE(info.callbacks->init(info.instance, &noTable));
    EXPECT_FALSE(info.callbacks->init(info.instance, nullptr));
    EXPECT_EQ(module.onStartCalls, 0);
    EXPECT_EQ(module.GetHostHandle(), nullptr);
    EXPECT_THAT(recording.Messages(), ElementsAre("kua-test: Init without a host function table",
                                                  "kua-test: Init without a host function table"));
}

TEST(PluginCallbacksTest, GetMemoryStatsIgnoresTheInstanceAndEndsWithTwoZeroWords) {
    void* warm = HostAllocator::Allocate(64);  // the counters exist after the first allocation
    HostAllocator::Free(warm);
    std::array<uint32_t, 14> words;
    // The fill is neither zero nor a likely count, so a word that was not written shows up, and
    // the two zeros at the end must have been written. The array needs room for all 14 words.
    words.fill(0xA5A5A5A5u);
    PluginCallbacks::GetMemoryStats(nullptr, words.data());
    EXPECT_EQ(words[12], 0u);
    EXPECT_EQ(words[13], 0u);
    for (size_t i = 0; i < 12; ++i) EXPECT_NE(words[i], 0xA5A5A5A5u) << "word " << i;
    // Allocations counted (word 6: allocations, low word) are at least the one above.
    EXPECT_GE(words[6], 1u);
}

// The inner scope destroys the module before the host, as it was declared later. The target
// disappears only if nothing else in the process still holds the logger.
TEST(AppModuleDestruction, TheLastModuleTakesTheLoggerAndItsHostTargetAway) {
    {
        FakeModuleHost host;
        AppModule module;
        LoadModule(module);
        module.Init(host.Handle());
        ASSERT_NE(Logger::FindTarget("PluginLogTarget"), nullptr);
    }
    EXPECT_EQ(Logger::FindTarget("PluginLogTarget"), nullptr);
}

// Without a Load, this call alone makes the given registry the module's binding registry and adds
// the host's types to it. The registry is initialized beforehand.
TEST(AppModuleRegistry, RegisterHostTypesMakesTheRegistryTheModulesBindingRegistry) {
    AppModule module;
    Drex::BindingRegistry other;
    other.Initialize();
    module.RegisterHostTypes(&other);
    EXPECT_EQ(module.GetBindingRegistry(), &other);
    EXPECT_NE(other.FindTypeByName("PluginServiceProxyResponse"), nullptr);
}

}  // namespace
