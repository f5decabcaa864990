#pragma once
// The simulated plugin host: loads a plugin library, drives it through its callbacks and answers its
// host-function calls, in virtual time, recording every boundary crossing in order. Written from the
// ABI alone (sdk/frame/host_abi.h, host_records.h); it uses nothing of the library it hosts.
//
//   KuaHost::Host host;
//   ASSERT_TRUE(host.Load(path, "load_kua_fake")) << host.LastError();
//   host.Routes().OnGet("/x").Reply(R"({"a":1})");
//   ASSERT_TRUE(host.Init());
//   host.Advance(0.1);
//   EXPECT_THAT(host.Failures(), testing::IsEmpty());
//
// One host at a time drives the process's monotonic clock (see virtual_clock.h). Single-threaded.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/description.h"
#include "host/record.h"
#include "host/routes.h"
#include "host/value.h"
#include "sdk/frame/host_records.h"

namespace KuaHost {

struct ApiVersion {
    uint32_t major = 18;
    uint32_t minor = 0;
    uint32_t patch = 0;
    std::string ToString() const;
};

enum class ResourceEventType { Create = 0, Update = 1, Delete = 2 };
const char* ResourceEventTypeName(ResourceEventType type);

enum class ServiceProxyEvent { Uuid, Method, Async };

// The host-side name of the resource event of a path: "OnJsonApiEvent" and the first three non-empty
// path segments (five under "kua-platform-config"), joined by "_".
std::string JsonApiEventName(std::string_view path);
// "OnLcdsEvent_" and the class name, every '.' made '_'.
std::string LcdsEventName(std::string_view typeName);

// A request to an endpoint of the plugin.
struct EndpointRequest {
    std::string method = "GET";
    std::string url;
    std::vector<Parameter> parameters;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> contentType;
    std::optional<std::string> body;
    std::optional<uint32_t> hostContext;  // default: the host's
};

// What the endpoint answered, read from its PluginHostResponse before the host called its free.
struct EndpointResponse {
    bool called = false;  // false: no endpoint of the description fits method and url
    uint32_t status = 0;
    uint32_t contentKind = 0;
    uint8_t contentFlag = 0;
    std::optional<std::string> error;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;
    Value body;
    bool streamed = false;
    uint64_t streamSize = 0;
    std::string streamBody;
    bool streamFailed = false;
};

struct PendingTask {
    uint64_t task = 0;
    std::string label;
    double due = 0;
};

struct Subscription {
    std::string name;
    uint32_t hostContext = 0;
    PluginHostEventCallback callback = nullptr;
    void* userData = nullptr;
    uint32_t flag = 0;
};

class Host {
public:
    using Action = std::function<void(Host&)>;
    using WaitAction = std::function<void(Host&, const std::string& label)>;

    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- Loading and the three callbacks
    // Load the library (dlopen with RTLD_NOW | RTLD_LOCAL, under AddressSanitizer also RTLD_NODELETE;
    // LoadLibrary on Windows, see library.h), find the export, call it with the version in words 0-2.
    bool Load(const std::string& path, const std::string& exportName = "load_kua_matchmaking",
              ApiVersion version = {});
    // The same for an export linked into the test program.
    bool Load(PluginLoadFunction entry, ApiVersion version = {});
    const std::string& LastError() const { return lastError_; }
    bool Loaded() const { return loaded_; }
    bool IsShutDown() const { return shutDown_; }         // Shutdown has run on the loaded library
    const PluginHostInfo& Info() const { return info_; }  // the seven words after the export
    ApiVersion PluginVersion() const;
    std::string ShortName() const;
    const ApiDescription& Description() const { return description_; }

    bool Init();
    std::array<uint32_t, kPluginMemoryStatsWords> MemoryStats();
    void Shutdown();
    // Drops pending tasks and subscriptions and closes the library (Shutdown first, when not shut down yet,
    // also for a plugin that was never initialised: Shutdown is what destroys the instance). Also done by
    // the destructor.
    void Unload();

    uint32_t HostContext() const { return handle_.hostContext; }
    const PluginHostHandle& Handle() const { return handle_; }
    PluginHostApi* Api() { return &table_.api; }

    // ---- Virtual time
    double Now() const;  // seconds since the host was made
    // Moves time forward by seconds, running every task that falls due on the way at its due time
    // (due order, ties in schedule order), then stops the clock at the end.
    void Advance(double seconds);
    // Moves the clock only; due tasks wait for RunDue.
    void AdvanceClock(double seconds);
    // Runs the tasks due now, also those they schedule due now; returns how many ran.
    size_t RunDue();
    // Moves the clock to the earliest pending task (if later) and runs it; false when none is pending.
    bool RunNext();
    std::vector<PendingTask> Pending() const;

    // ---- Yields and waits. A yield runs the next queued action, else the OnYield action, else RunDue. A
    // wait that yields 100000 times without ending stops the process (a failure on standard error): the
    // plugin waits for something that nothing scripted will bring. So does a callback of the host that
    // has yielded 100000 times in all, whatever its waits: a plugin that makes every yield a wait of its
    // own would otherwise never meet the first bound.
    void OnYield(Action action) { onYield_ = std::move(action); }
    void OnNextYield(Action action) { nextYields_.push_back(std::move(action)); }
    size_t QueuedYieldActions() const { return nextYields_.size(); }
    // The actions queued with OnNextYield and BeforeTask, taken out (and put back, the task counts then
    // counted from the moment they are put back): what the host does meanwhile runs without them.
    struct Injections {
        std::vector<Action> nextYields;
        std::vector<std::pair<uint64_t, Action>> beforeTasks;  // tasks from now
    };
    Injections TakeInjections();
    void RestoreInjections(Injections injections);
    // Runs action just before the count-th task of the plugin from now (1: the next one) runs, wherever
    // it runs (Advance, RunDue, RunNext or a yield): what the host may do before a task the plugin
    // scheduled gets its turn. A task whose library the action unloaded does not run.
    void BeforeTask(uint64_t count, Action action);
    void OnBeginWait(WaitAction action) { onBeginWait_ = std::move(action); }
    void OnEndWait(Action action) { onEndWait_ = std::move(action); }
    size_t OpenWaits() const { return waits_.size(); }

    // ---- Requests of the plugin. Unscripted: error "no route for <METHOD> <url>", status 404.
    RouteTable& Routes() { return routes_; }
    InvokeTable& Invokes() { return invokes_; }
    // Every answer with a body (routes and invokes) is sent as a stream of two pieces, the body's JSON
    // text cut in half, so that a plugin which reads it yields once in between: each request whose
    // answer is read becomes a yield point. The record still shows the body. Off by default.
    void StreamAnswers(bool stream) { streamAnswers_ = stream; }
    bool StreamsAnswers() const { return streamAnswers_; }

    // ---- Events, delivered to every subscriber of the name in subscription order.
    void Deliver(const std::string& name, const Value& payload);
    // PluginResourceEvent {uri, eventType (its name), data} to the subscribers of JsonApiEventName(uri).
    void DeliverResource(const std::string& uri, ResourceEventType type, const Value& data = {});
    void DeliverResourceTo(const std::string& name, const std::string& uri, ResourceEventType type,
                           const Value& data = {});
    // PluginLcdsEvent {clientId, subtopic, typeName, body} to the subscribers of LcdsEventName(typeName).
    void DeliverLcds(const std::string& typeName, const Value& body, const std::string& clientId = "",
                     const std::string& subtopic = "");
    // PluginServiceProxyResponse {uuid, serviceName, methodName, payload, status, error}, all texts; the
    // members not given in fields are sent as "".
    void DeliverServiceProxy(ServiceProxyEvent which, const Value& fields);
    const std::vector<Subscription>& Subscriptions() const { return subscriptions_; }
    bool Subscribed(std::string_view name) const;
    // Events the plugin sends reach its own subscribers of that name too, as the host would deliver
    // them: later, never inside the send call (when the host next runs due work). On by default.
    void ForwardSentEvents(bool forward) { forwardSentEvents_ = forward; }

    // ---- Endpoints of the description.
    EndpointResponse Call(const EndpointRequest& request);
    EndpointResponse Call(std::string method, std::string url, std::vector<Parameter> parameters = {});
    // A chosen endpoint, whatever its route says of the url.
    EndpointResponse Call(const ApiEndpoint& endpoint, const EndpointRequest& request);

    // ---- The record.
    const std::vector<Entry>& Record() const { return record_; }
    std::vector<Entry> Entries(EntryKind kind) const;
    std::vector<std::string> LogTexts() const;
    // Faults of the plugin seen at the boundary: host function 1 called, a wrong host context, a
    // response not freed, a malformed value or description, an unbalanced wait, ...
    const std::vector<std::string>& Failures() const { return failures_; }
    std::string RecordText() const;  // Entry::ToLine of each entry, one per line
    void ClearRecord() { record_.clear(); }
    void ClearFailures() { failures_.clear(); }
    // Prints each entry as it is recorded (the command uses it).
    void EchoTo(std::ostream* out) { echo_ = out; }
    // Records a failure of the plugin.
    void Fail(const std::string& what);

    // Host function entry points; public for the C trampolines only.
    struct Table {
        PluginHostApi api;  // first: the plugin's table pointer is the Table's address
        Host* host;
    };
    struct Outstanding;
    struct Stream;
    static Host* FromApi(PluginHostApi* api);
    static Stream* FindStream(void* stream);
    uint32_t OnRequest(PluginHostResponse* response, const PluginHostRequest* request);
    uint32_t OnFunction1(uint32_t first, uint32_t second);
    uint32_t OnSendEvent(const PluginHostEvent* event);
    uint32_t OnSubscribe(const char* name, uint32_t context, PluginHostEventCallback callback, void* userData,
                         uint32_t flag);
    uint32_t OnUnsubscribe(const char* name, uint32_t context);
    uint32_t OnSchedule(const char* label, PluginHostTaskCallback callback, void* userData, double delay,
                        uint32_t flag);
    uint32_t OnYieldCall();
    uint32_t OnBeginWaitCall(const char* label, uint32_t flag);
    uint32_t OnEndWaitCall();
    uint32_t OnLog(int32_t level, const char* text);
    bool OnStreamRead(Stream* stream, uint8_t* buffer, uint32_t* length, bool* more);
    void OnStreamRelease(Stream* stream);
    bool OnResponseFree(PluginHostResponse* response);

private:
    struct Task {
        uint64_t number = 0;
        std::string label;
        uint64_t due = 0;  // host nanoseconds
        PluginHostTaskCallback callback = nullptr;
        void* userData = nullptr;
        Action hostAction;  // a delivery of a forwarded event instead of a plugin task
    };

    Entry& Add(Entry entry);
    Entry MakeEntry(EntryKind kind) const;
    uint64_t NowNs() const;
    void SetClock(uint64_t hostNs);
    void RunTask(Task task);
    size_t RunDueUntil(uint64_t limitNs, bool moveClock);
    // Runs body as one call into the plugin: nested entries get a deeper level, and when the outermost
    // call returns every response the plugin left unfreed is reported.
    void IntoPlugin(const std::function<void()>& body);
    void ReleaseOutstanding(bool report);
    bool CheckContext(uint32_t context, const char* where);
    void DeliverTo(const Subscription& subscription, const std::string& name, const Value& payload);
    bool FinishLoad(const std::string& exportName, ApiVersion version, PluginLoadFunction entry);

    Table table_{};
    PluginHostHandle handle_{};
    uint64_t start_ = 0;  // clock reading when the host was made
    void* library_ = nullptr;
    bool loaded_ = false;
    bool initialised_ = false;
    bool shutDown_ = false;
    PluginHostInfo info_{};
    ApiDescription description_;
    std::string lastError_;

    std::map<std::pair<uint64_t, uint64_t>, Task> tasks_;  // by (due, order of scheduling)
    uint64_t nextTask_ = 1;
    uint64_t sequence_ = 0;
    uint64_t taskRuns_ = 0;                                 // tasks of the plugin that have begun to run
    std::vector<std::pair<uint64_t, Action>> beforeTasks_;  // by the number of the run they precede
    std::vector<Subscription> subscriptions_;
    bool forwardSentEvents_ = true;

    Action onYield_;
    std::vector<Action> nextYields_;
    WaitAction onBeginWait_;
    Action onEndWait_;
    struct OpenWait {
        std::string label;
        uint64_t yields = 0;
    };
    std::vector<OpenWait> waits_;
    int yieldDepth_ = 0;
    uint64_t callbackYields_ = 0;  // yields since the outermost callback into the plugin began

    RouteTable routes_;
    InvokeTable invokes_;
    bool streamAnswers_ = false;
    std::unordered_map<PluginHostResponse*, std::unique_ptr<Outstanding>> outstanding_;
    std::vector<std::unique_ptr<Stream>> streams_;  // kept until the host goes, to catch late reads

    int depth_ = 0;
    std::vector<Entry> record_;
    std::vector<std::string> failures_;
    std::ostream* echo_ = nullptr;
};

}  // namespace KuaHost
