#include "tests/host/test_plugin/test_plugin.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sdk/binding/conversion.h"
#include "sdk/binding/value_number.h"
#include "sdk/frame/api_function_adapter.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/http_error.h"
#include "sdk/frame/logging.h"
#include "sdk/platform/clock.h"

namespace KuaTest {

namespace {

// A due time seconds from now; the seconds come from the host's event, so a NaN, an infinity or a value
// beyond the clock's range is brought into it (not negative: a past time is due now anyway).
uint64_t InSeconds(double seconds) {
    const uint64_t now = Platform::SteadyNanoseconds();
    uint64_t ahead = 0;
    if (!Drex::FloatToUnsigned(seconds * 1e9, UINT64_MAX, ahead)) ahead = seconds > 0 ? UINT64_MAX : 0;
    return ahead > UINT64_MAX - now ? UINT64_MAX : now + ahead;
}

int g_destructions = 0;

}  // namespace

TestPlugin::TestPlugin() = default;

TestPlugin::~TestPlugin() {
    ++g_destructions;
}

int TestPlugin::Destructions() {
    return g_destructions;
}

void TestPlugin::RegisterApi() {
    Drex::ApiRegistry* registry = GetApiRegistry();
    const std::string command = GetApiName() + "TestCommand";
    registry->RegisterType(sizeof(TestCommand), command.c_str(), StaticType::Id<TestCommand>(), false)
        .Field<std::string>("command", offsetof(TestCommand, command))
        .Field<std::string>("name", offsetof(TestCommand, name))
        .Field<double>("seconds", offsetof(TestCommand, seconds))
        .Field<int32_t>("count", offsetof(TestCommand, count));
    const std::string status = GetApiName() + "TestStatus";
    registry->RegisterType(sizeof(TestStatus), status.c_str(), StaticType::Id<TestStatus>(), false)
        .Field<int32_t>("starts", offsetof(TestStatus, starts))
        .Field<std::string>("shortName", offsetof(TestStatus, shortName))
        .Field<std::vector<std::string>>("timers", offsetof(TestStatus, timers));

    Drex::ApiScope scope{registry, &GetApiTags()};
    scope.Get("/kua-test-plugin/v1/status", [this]() -> Drex::HandlerResult<TestStatus> { return Status(); });
    scope
        .Get("/kua-test-plugin/v1/timers/{name}",
             [this](const std::string& name) -> Drex::HandlerResult<TestStatus> {
                 if (!HasTimer(name)) return Drex::NotFound("No timer named %1.", name);
                 return Status();
             })
        .AddPathArgument("name", "The timer's name.");

    const std::string item = GetApiName() + "TestItem";
    registry->RegisterType(sizeof(TestItem), item.c_str(), StaticType::Id<TestItem>(), false)
        .Field<int32_t>("id", offsetof(TestItem, id))
        .Field<std::string>("name", offsetof(TestItem, name));
    scope
        .Get("/kua-test-plugin/v1/items/{id}",
             [](int32_t id) -> Drex::HandlerResult<TestItem> {
                 return TestItem{id, "item " + std::to_string(id)};
             })
        .AddPathArgument("id", "The item's id.");
    scope
        .Put("/kua-test-plugin/v1/items/{id}",
             [](int32_t id, const TestItem& body) -> Drex::HandlerResult<TestItem> {
                 return TestItem{id, body.name};
             })
        .AddPathArgument("id", "The item's id.")
        .AddBodyArgument("item", "The item's new state.");
    scope
        .Delete("/kua-test-plugin/v1/items/{id}",
                [](int32_t id) -> Drex::HandlerResult<TestItem> {
                    if (id == 0) return Drex::NotFound("No item %1.", id);
                    return TestItem{id, "deleted"};
                })
        .AddPathArgument("id", "The item's id.");
    scope
        .Get("/kua-test-plugin/v1/search{+query}",
             [](const std::string& /*query*/, const std::string& name,
                int32_t count) -> Drex::HandlerResult<TestItem> {
                 return TestItem{count, name};
             })
        .AddPathArgument("query", "The url's query part, which the route must take in to match.")
        .AddArgument("name", "The text to find.")
        .AddArgument("count", "How many to find.");
    AddPostRoute("/kua-test-plugin/v1/resets", &TestPlugin::PostReset);
    scope.Post("/kua-test-plugin/v1/yields", [this]() -> Drex::HandlerResult<TestStatus> {
        Yield();
        return Status();
    });
    scope.Get("/kua-test-plugin/v1/teapot",
              []() -> Drex::HandlerResult<TestItem> { return Drex::HttpError(418, "Short and stout."); });
}

Drex::ApiCallResult TestPlugin::PostReset() {
    ++resets_;
    return Drex::ApiCallResult(Drex::EmptySuccessResult());
}

// Builds a fresh snapshot on each call, so an answer already handed out doesn't follow later
// starts or stops.
TestStatus TestPlugin::Status() const {
    TestStatus status;
    status.starts = starts_;
    status.shortName = GetShortName();
    for (const std::string& timer : timers_) {
        // Names stay in timers_ after their timer stops, whether by command or by its own tick
        // limit, so the list is filtered here by what still runs.
        if (HasTimer(timer)) status.timers.push_back(timer);
    }
    return status;
}

bool TestPlugin::OnStart() {
    ++starts_;
    RegisterEventHandler<TestCommand>(
        kCommandEvent, [this](const TestCommand& command) { HandleCommand(command); }, 0);
    Report("started " + std::to_string(starts_));
    if (yieldNextStart_) {
        yieldNextStart_ = false;
        Yield();
        Report("start resumed");
    }
    if (failNextStart_) {
        failNextStart_ = false;
        return false;
    }
    return true;
}

void TestPlugin::Shutdown() {
    // Logged ahead of the base class call, so this line comes before anything the base shutdown
    // does.
    Report("shutting down");
    AppModule::Shutdown();
}

void TestPlugin::Report(const std::string& text) {
    // The text is passed as an argument and not as the format, so a percent sign in a command's
    // name or url is printed as it is.
    Drex::Log(LogLevel::ALWAYS, static_cast<uint32_t>(LogGroup::DBG), 0, "%s: %s", GetShortName().c_str(),
              text.c_str());
}

// Returns only once Await has a result. The future is moved in, since a std::future can't be
// copied, and kind serves only to label the log line.
template <class T>
void TestPlugin::AwaitAndReport(const std::string& kind,
                                std::future<Drex::MaybeType<Drex::Failure, T>> future) {
    Drex::MaybeType<Drex::Failure, T> result = Await(std::move(future));
    if (result.IsFailed()) {
        const char* message = result.GetFailure().Message();
        // Adding a null char pointer to a std::string is undefined, so a failure without a message
        // is logged with empty text.
        Report("await " + kind + " done failed: " + (message != nullptr ? message : ""));
        return;
    }
    // Has to be if constexpr: with T void there is no value to test, and the other branch must not
    // be compiled.
    if constexpr (std::is_void_v<T>) {
        Report("await " + kind + " done ok");
    } else {
        Report("await " + kind + " done ok " + (result.GetValue() ? "true" : "false"));
    }
}

void TestPlugin::HandleCommand(const TestCommand& command) {
    const std::string& what = command.command;
    if (what == "schedule") {
        const std::string label = command.name;
        ScheduleTask(
            label, [this, label] { Report("task " + label + " ran"); }, InSeconds(command.seconds));
    } else if (what == "start-timer") {
        const std::string name = command.name;
        const int32_t stopAt = command.count;
        auto ticks = std::make_shared<int32_t>(0);
        if (std::find(timers_.begin(), timers_.end(), name) == timers_.end()) timers_.push_back(name);
        StartTimer(name, command.seconds, [this, name, stopAt, ticks] {
            ++*ticks;
            Report("tick " + name + " " + std::to_string(*ticks));
            if (stopAt != 0 && *ticks == stopAt) StopTimer(name);
        });
    } else if (what == "stop-timer") {
        StopTimer(command.name);
    } else if (what == "restart-timer") {
        const std::string name = command.name;
        StartTimer(name, command.seconds, [this, name] { Report("old tick " + name); });
        StopTimer(name);
        StartTimer(name, command.seconds, [this, name] { Report("new tick " + name); });
    } else if (what == "await") {
        if (command.name == "void") {
            voidPromise_.emplace();
            AwaitAndReport<void>("void", voidPromise_->get_future());
        } else {
            boolPromise_.emplace();
            AwaitAndReport<bool>("bool", boolPromise_->get_future());
        }
    } else if (what == "fulfil") {
        const bool fail = !command.name.empty();
        if (boolPromise_) {
            boolPromise_->set_value(
                fail ? Drex::MaybeType<Drex::Failure, bool>(Drex::Failure(std::string(command.name)))
                     : Drex::MaybeType<Drex::Failure, bool>(true));
            boolPromise_.reset();
        }
        if (voidPromise_) {
            voidPromise_->set_value(
                fail ? Drex::MaybeType<Drex::Failure, void>(Drex::Failure(std::string(command.name)))
                     : Drex::MaybeType<Drex::Failure, void>::Success());
            voidPromise_.reset();
        }
    } else if (what == "await-ready") {
        std::promise<Drex::MaybeType<Drex::Failure, bool>> promise;
        promise.set_value(Drex::MaybeType<Drex::Failure, bool>(false));
        AwaitAndReport<bool>("ready", promise.get_future());
    } else if (what == "await-failure") {
        std::promise<Drex::MaybeType<Drex::Failure, bool>> promise;
        promise.set_value(Drex::MaybeType<Drex::Failure, bool>(Drex::Failure(std::string("it went wrong"))));
        AwaitAndReport<bool>("failure", promise.get_future());
    } else if (what == "await-broken") {
        std::future<Drex::MaybeType<Drex::Failure, bool>> future;
        {
            std::promise<Drex::MaybeType<Drex::Failure, bool>> promise;
            future = promise.get_future();
        }
        AwaitAndReport<bool>("broken", std::move(future));
    } else if (what == "await-invalid") {
        AwaitAndReport<bool>("invalid", std::future<Drex::MaybeType<Drex::Failure, bool>>());
    } else if (what == "yield") {
        Yield();
        Report("yielded");
    } else if (what == "schedule-yield") {
        const std::string label = command.name;
        ScheduleTask(
            label,
            [this, label] {
                Yield();
                Report("task " + label + " resumed");
            },
            InSeconds(command.seconds));
    } else if (what == "yielding-timer") {
        const std::string name = command.name;
        StartTimer(name, command.seconds, [this, name] {
            Yield();
            Report("tick " + name + " resumed");
            StopTimer(name);
        });
    } else if (what == "yield-next-start") {
        yieldNextStart_ = true;
    } else if (what == "fail-next-start") {
        failNextStart_ = true;
    } else if (what == "log") {
        Report(command.name);
    } else if (what == "fetch") {
        const std::string url = command.name;
        Drex::MaybeType<Drex::Failure, TestItem> item =
            command.count != 0
                ? Request<TestItem>(Drex::HttpMethod::Get, url, TestItem{command.count, "wanted"})
                : Request<TestItem>(Drex::HttpMethod::Get, url);
        if (item.IsFailed()) {
            const char* message = item.GetFailure().Message();
            Report("fetch " + url + " failed: " + (message != nullptr ? message : ""));
        } else {
            Report("fetch " + url + " ok " + std::to_string(item.GetValue().id) + " " + item.GetValue().name);
        }
    } else if (what == "publish") {
        SendJsonApiEvent(PluginResourceEventType::Update, command.name, Status());
    } else {
        Report("unknown command " + what);
    }
}

}  // namespace KuaTest

KUA_DEFINE_PLUGIN_ENTRY(KUA_PLUGIN_ENTRY_NAME, KuaTest::TestPlugin, "kua-test-plugin")
