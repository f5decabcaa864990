// The ends of a plugin's life through the real boundary: a Shutdown that comes while one of its callbacks
// waits, and callbacks that come before Init.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/host/plugin_libraries.h"
#include "tests/host/test_plugin/test_plugin.h"

extern "C" void KUA_HOST_CALL load_kua_test_plugin_linked(PluginHostInfo* info);

namespace {

using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::ByThePlugin;
using KuaHost::Value;
using testing::IsEmpty;

Value CommandValue(const std::string& command, const std::string& name = "", double seconds = 0) {
    return Value::Structure({{"command", Value::String(command)},
                             {"name", Value::String(name)},
                             {"seconds", Value::Float(seconds)},
                             {"count", Value::Signed(0)}});
}

void Command(Host& host, const std::string& command, const std::string& name = "", double seconds = 0) {
    host.Deliver(KuaTest::kCommandEvent, CommandValue(command, name, seconds));
}

// What the plugin made cross after the Shutdown callback had returned (the Shutdown's own crossings are
// one level deeper and left out), one kind name each.
std::vector<std::string> PluginCrossingsAfterShutdown(const std::vector<Entry>& record) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < record.size() && record[i].kind != EntryKind::Shutdown) ++i;
    if (i == record.size()) return {"no shutdown"};
    const int depth = record[i].depth;
    for (++i; i < record.size(); ++i) {
        if (record[i].depth > depth) continue;
        if (ByThePlugin(record[i].kind)) out.push_back(KuaHost::EntryKindName(record[i].kind));
    }
    return out;
}

// ---- A Shutdown while a callback waits

enum class Form { Library, Linked };

struct WaitingCallback {
    const char* name;
    // Makes the plugin ready to wait in the callback (commands, routes).
    std::function<void(Host&)> prepare;
    // The host's call into the plugin during which it waits.
    std::function<void(Host&)> run;
    // What the plugin gives back after the Shutdown besides the end of its wait.
    std::vector<std::string> givenBack;
};

std::vector<WaitingCallback> WaitingCallbacks() {
    return {
        {"Init", [](Host& host) { Command(host, "yield-next-start"); }, [](Host& host) { host.Init(); }, {}},
        {"Event", [](Host&) {}, [](Host& host) { Command(host, "yield"); }, {}},
        {"Endpoint",
         [](Host&) {},
         [](Host& host) {
             const KuaHost::EndpointResponse answer = host.Call("POST", "/kua-test-plugin/v1/yields");
             EXPECT_TRUE(answer.called);
         },
         {}},
        {"Task",
         [](Host& host) { Command(host, "schedule-yield", "waits", 0); },
         [](Host& host) { host.RunDue(); },
         {}},
        {"TimerTick",
         [](Host& host) { Command(host, "yielding-timer", "t", 0.5); },
         [](Host& host) { host.Advance(1); },
         {}},
        {"StreamedAnswer",
         [](Host& host) {
             host.Routes().OnGet("/items/1").Stream({R"({"id":)", R"(1,"name":"a"})"});
         },
         [](Host& host) { Command(host, "fetch", "/items/1"); },
         // the rest of the body is not read; the stream and the response go back to the host
         {"stream-release", "response-free"}},
    };
}

struct ShutdownCase {
    Form form;
    WaitingCallback callback;
};

std::vector<ShutdownCase> ShutdownCases() {
    std::vector<ShutdownCase> out;
    for (Form form : {Form::Library, Form::Linked}) {
        for (const WaitingCallback& callback : WaitingCallbacks()) out.push_back({form, callback});
    }
    return out;
}

std::string ShutdownCaseName(const testing::TestParamInfo<ShutdownCase>& info) {
    return std::string(info.param.callback.name) + (info.param.form == Form::Library ? "Library" : "Linked");
}

class ShutdownDuringAWaitTest : public testing::TestWithParam<ShutdownCase> {};

// The wait the plugin began is ended after the Shutdown, nothing else of the plugin reaches the host, and
// the instance is destroyed once, as the callback that waited returns.
TEST_P(ShutdownDuringAWaitTest, EndsTheWaitThenNothingAndTheInstanceGoesWhenTheCallbackReturns) {
    const ShutdownCase& param = GetParam();
    Host host;
    ASSERT_TRUE(param.form == Form::Library ? host.Load(KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin")
                                            : host.Load(&load_kua_test_plugin_linked))
        << host.LastError();
    ASSERT_TRUE(host.Init());
    param.callback.prepare(host);
    host.ClearRecord();

    const int destroyedBefore = KuaTest::TestPlugin::Destructions();
    int destroyedInTheWait = -1;
    host.OnNextYield([&](Host& h) {
        h.Shutdown();
        destroyedInTheWait = KuaTest::TestPlugin::Destructions() - destroyedBefore;
    });
    param.callback.run(host);

    EXPECT_THAT(host.Failures(), IsEmpty()) << host.RecordText();
    std::vector<std::string> expected{"end-wait"};
    expected.insert(expected.end(), param.callback.givenBack.begin(), param.callback.givenBack.end());
    EXPECT_EQ(PluginCrossingsAfterShutdown(host.Record()), expected) << host.RecordText();
    if (param.form == Form::Linked) {
        // The linked copy's count: still there inside the wait, gone once after it.
        EXPECT_EQ(destroyedInTheWait, 0);
        EXPECT_EQ(KuaTest::TestPlugin::Destructions() - destroyedBefore, 1);
    }

    // What the host still runs for it later does nothing.
    host.ClearRecord();
    host.Advance(2);
    for (const Entry& entry : host.Record()) EXPECT_FALSE(ByThePlugin(entry.kind)) << entry.ToLine();
    if (param.form == Form::Linked) {
        EXPECT_EQ(KuaTest::TestPlugin::Destructions() - destroyedBefore, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ShutdownDuringAWaitTest, testing::ValuesIn(ShutdownCases()),
                         ShutdownCaseName);

// ---- Callbacks before Init

class CalledBeforeInitTest : public testing::TestWithParam<KuaTest::PluginLibrary> {};

KuaHost::EndpointRequest JsonRequest(const char* method, const char* url, const char* body = nullptr) {
    KuaHost::EndpointRequest request;
    request.method = method;
    request.url = url;
    if (body != nullptr) {
        request.contentType = "application/json";
        request.body = body;
    }
    return request;
}

// Requests whose handlers go to the host at once: each one, run before Init, used to follow the missing
// host handle.
std::vector<KuaHost::EndpointRequest> RequestsThatReachTheHost(const std::string& library) {
    if (library == "TestPlugin") return {JsonRequest("POST", "/kua-test-plugin/v1/yields")};
    return {
        // adopts a search (publishes it, starts its tick)
        JsonRequest("PUT", "/kua-matchmaking/v1/search", R"({"queueId":700,"searchState":"Searching"})"),
        // leaves a queue on the legacy platform (a request)
        JsonRequest("PUT", "/kua-matchmaking/v1/search", R"({"queueId":32,"isCurrentlyInQueue":true})"),
    };
}

// Every endpoint answers the refusal without running, and no host function is called; GetMemoryStats
// still answers; Init then starts the plugin as usual.
TEST_P(CalledBeforeInitTest, EveryEndpointAnswersTheRefusalAndCallsNoHostFunction) {
    Host host;
    ASSERT_TRUE(host.Load(GetParam().path, GetParam().entry)) << host.LastError();
    const std::vector<KuaHost::ApiEndpoint>& endpoints = host.Description().endpoints;
    ASSERT_FALSE(endpoints.empty());
    host.ClearRecord();

    auto expectRefused = [](const KuaHost::EndpointResponse& answer, const std::string& what) {
        ASSERT_TRUE(answer.called) << what;
        EXPECT_EQ(answer.status, 503u) << what;
        EXPECT_EQ(answer.error, "The plugin is not initialised: the host has not called Init.") << what;
        EXPECT_TRUE(answer.body.IsNull()) << what;
    };
    for (const KuaHost::EndpointRequest& request : RequestsThatReachTheHost(GetParam().name)) {
        expectRefused(host.Call(request), request.method + " " + request.url);
    }
    for (const KuaHost::ApiEndpoint& endpoint : endpoints) {
        KuaHost::EndpointRequest request;
        request.method = endpoint.method == 0 ? "GET" : KuaHost::MethodText(endpoint.method);
        request.url = endpoint.path;  // the template: nothing of the route is looked at
        expectRefused(host.Call(endpoint, request), endpoint.path);
    }
    const auto words = host.MemoryStats();
    EXPECT_EQ(words[12], 0u);
    for (const Entry& entry : host.Record()) EXPECT_FALSE(ByThePlugin(entry.kind)) << entry.ToLine();

    EXPECT_TRUE(host.Init());
    EXPECT_FALSE(host.Entries(EntryKind::Subscribe).empty());
    EXPECT_THAT(host.Failures(), IsEmpty()) << host.RecordText();
}

// A plugin that is never initialised is shut down (and so destroyed) without calling the host.
TEST_P(CalledBeforeInitTest, AShutdownBeforeInitCallsNoHostFunction) {
    Host host;
    ASSERT_TRUE(host.Load(GetParam().path, GetParam().entry)) << host.LastError();
    host.ClearRecord();
    host.Shutdown();
    EXPECT_EQ(host.Entries(EntryKind::Shutdown).size(), 1u);
    for (const Entry& entry : host.Record()) EXPECT_FALSE(ByThePlugin(entry.kind)) << entry.ToLine();
    EXPECT_THAT(host.Failures(), IsEmpty()) << host.RecordText();
}

INSTANTIATE_TEST_SUITE_P(Libraries, CalledBeforeInitTest, testing::ValuesIn(KuaTest::PluginLibraries()),
                         KuaTest::PluginLibraryName);

}  // namespace
