#pragma once
// A small plugin for the integration tests: an AppModule that the tests drive through the host boundary.
//
// After Init it follows the host event "OnKuaTestPluginCommand", whose payload is a TestCommand; each
// command exercises one piece of the frame (tasks, timers, waits) and reports what happened as log lines
// ("kua-test-plugin: ..."), which reach the host through its log function.
//
//   command           name     seconds   count   what it does
//   schedule          label    delay             a task due after seconds; it logs "task <label> ran"
//   start-timer       name     interval  n       a timer whose callback logs "tick <name> <k>", and stops
//                                                its own timer at the n-th tick (n 0: never)
//   stop-timer        name                       stops the timer
//   restart-timer     name     interval          starts, stops and starts the timer again at once
//   await             kind                       awaits a future of MaybeType<Failure, bool> (kind "bool")
//                                                or <Failure, void> (kind "void") made by a new promise;
//                                                logs "await <kind> done ok" or "... failed: <message>"
//   await-ready                                  awaits a future whose value is set already
//   await-failure                                awaits a future holding a failure
//   await-broken                                 awaits a future whose promise went without a value
//   await-invalid                                awaits a future without shared state
//   fulfil            text                       sets the awaited promise: a value, or with a text a failure
//   yield                                        one Yield
//   schedule-yield    label    delay             a task due after seconds that yields once when it runs,
//                                                then logs "task <label> resumed"
//   yielding-timer    name     interval          a timer whose first tick yields once, logs "tick <name>
//                                                resumed" and stops the timer
//   yield-next-start                             the next OnStart yields once, then logs "start resumed"
//   fail-next-start                              the next OnStart returns false
//   log               text                       logs the text
//   fetch             url               n        GET url as a TestItem, with the TestItem {n, "wanted"} as
//                                                its one parameter unless n is 0; logs "fetch <url> ok <id>
//                                                <name>" or "fetch <url> failed: <message>"
//   publish           uri                        publishes the TestStatus as an Update of the resource uri
//
// Its REST API: GET "/kua-test-plugin/v1/status" answers a TestStatus (OnStart runs, short name, running
// timers); GET "/kua-test-plugin/v1/timers/{name}" answers the TestStatus when that timer runs, else 404
// "No timer named <name>.".
// More routes show each kind of argument and answer (a TestItem is {"id", "name"}):
//   GET    "/kua-test-plugin/v1/items/{id}"   int32 path argument: the item {id, "item <id>"}
//   PUT    "/kua-test-plugin/v1/items/{id}"   path id and a TestItem body: the body's item under the id
//   DELETE "/kua-test-plugin/v1/items/{id}"   the deleted item; id 0: 404 "No item 0."
//   GET    "/kua-test-plugin/v1/search{+query}"  query arguments "name" (text) and "count" (int32): the
//                                            item {count, name}; the url is matched with its query part,
//                                            which the placeholder takes in
//   POST   "/kua-test-plugin/v1/resets"       an empty success; counts the calls (resets())
//   POST   "/kua-test-plugin/v1/yields"       yields once, then answers the TestStatus
//   GET    "/kua-test-plugin/v1/teapot"       always the error answer 418 "Short and stout."
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "sdk/binding/type_id.h"
#include "sdk/frame/app_module.h"

namespace KuaTest {

struct TestCommand {
    std::string command;
    std::string name;
    double seconds = 0;
    int32_t count = 0;
};

struct TestItem {
    int32_t id = 0;
    std::string name;
};

struct TestStatus {
    int32_t starts = 0;
    std::string shortName;
    std::vector<std::string> timers;
};

inline constexpr const char* kCommandEvent = "OnKuaTestPluginCommand";

class TestPlugin : public AppModule {
public:
    TestPlugin();
    ~TestPlugin() override;

    void RegisterApi() override;
    bool OnStart() override;
    void Shutdown() override;

    // Number of OnStart runs.
    int starts() const { return starts_; }
    // Number of POST calls of the resets route.
    int resets() const { return resets_; }
    // Test plugins destroyed in this program so far (of the copy linked into it, not of a loaded library).
    static int Destructions();

private:
    void HandleCommand(const TestCommand& command);
    TestStatus Status() const;
    Drex::ApiCallResult PostReset();
    void Report(const std::string& text);
    template <class T>
    void AwaitAndReport(const std::string& kind, std::future<Drex::MaybeType<Drex::Failure, T>> future);

    int starts_ = 0;
    int resets_ = 0;
    bool failNextStart_ = false;
    bool yieldNextStart_ = false;
    std::optional<std::promise<Drex::MaybeType<Drex::Failure, bool>>> boolPromise_;
    std::optional<std::promise<Drex::MaybeType<Drex::Failure, void>>> voidPromise_;
    std::vector<std::string> timers_;  // started and not stopped by a command
};

}  // namespace KuaTest

KUA_TYPE_SPELLING(KuaTest::TestCommand, "struct KuaTest::TestCommand");
KUA_TYPE_SPELLING(KuaTest::TestItem, "struct KuaTest::TestItem");
KUA_TYPE_SPELLING(KuaTest::TestStatus, "struct KuaTest::TestStatus");
