#pragma once
// AppModule: the runtime object of one plugin, the object the host sees.
//
// The plugin class derives from AppModule and overrides its destructor, Shutdown, RegisterApi and OnStart.
// Three layers:
//   Drex::ResourceObserver  the virtual Subscribe / Unsubscribe of resource paths;
//   Drex::AppModuleBase     every table through which the plugin meets the host (host events and
//                           resource handlers of Drex::HostEvents, the service-proxy tables of
//                           Drex::ServiceProxyEvents, timers, scheduled tasks) and the nine host
//                           operations, pure virtual;
//   AppModule               the plugin's identity, its API registry and description, its log target, the
//                           host handle and the callback table, and the nine host operations, each
//                           forwarded to its entry of the host's PluginHostApi table.
//
// Life of a module: the library's export constructs it and calls Load (sdk/frame/plugin_entry.h); the host
// calls PluginCallbacks::Init, any number of endpoint, event and task callbacks, and last
// PluginCallbacks::Shutdown, which runs Shutdown and destroys the object (or, when it comes while another
// callback waits, closes it; that callback destroys it as it returns: see "Host callbacks" below).
//
// Nothing here starts a thread or blocks: later work is a task handed to the host (ScheduleTask,
// StartTimer), and waiting is a loop of yields to the host (Await, Yield), during which the host may run
// other callbacks of the same module on the same thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/failure.h"
#include "sdk/binding/format.h"
#include "sdk/binding/type_id.h"
#include "sdk/frame/api_description.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/host_callback.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/host_types.h"
#include "sdk/frame/lcds.h"
#include "sdk/frame/plugin_entry.h"
#include "sdk/frame/resource_events.h"
#include "sdk/frame/rest_client.h"
#include "sdk/frame/service_proxy.h"
#include "sdk/frame/telemetry.h"

class PluginLogTarget;

namespace Drex {

// The id of the assertion reported before the process is stopped on a future error inside a wait.
inline constexpr const char* kFutureErrorAssertion = "VTZ-6D828C10";

// The root of the module: the virtual subscription of resource paths, which does nothing at this level.
class ResourceObserver {
public:
    virtual void Subscribe(const std::string& path);
    virtual void Unsubscribe(const std::string& path);

protected:
    ResourceObserver() = default;
    ~ResourceObserver() = default;
    ResourceObserver(const ResourceObserver&) = delete;
    ResourceObserver& operator=(const ResourceObserver&) = delete;

    // Set by AppModuleBase::Connect: the registry that converts resource data, and the client of the
    // first fetch of an observed path (the module itself).
    const BindingRegistry* observerRegistry_ = nullptr;
    RestClient* observerClient_ = nullptr;
};

class AppModuleBase : public ResourceObserver,
                      public HostEvents,
                      public ServiceProxyEvents,
                      public HostCallbackGate {
public:
    using TaskFunction = std::function<void()>;

    // Reference-counted host subscription of the path's event name.
    void Subscribe(const std::string& path) override;
    void Unsubscribe(const std::string& path) override;

    virtual ~AppModuleBase();

    // Unsubscribes every host event once, then forgets the host-event registrations, legacy-service
    // handlers, service-proxy tables, timers and resource handlers. Tasks already with the host stay there.
    virtual void Shutdown();

    // The nine host operations: entries 0 to 8 of the host's function table.
    virtual uint32_t HostRequest(PluginHostResponse* response, const PluginHostRequest* request) = 0;
    virtual uint32_t HostFunction1(uint32_t first, uint32_t second) = 0;
    virtual uint32_t HostSendEvent(const PluginHostEvent* event) = 0;
    virtual uint32_t HostSubscribe(const char* eventName, uint32_t hostContext,
                                   PluginHostEventCallback callback, void* userData, uint32_t flag) = 0;
    virtual uint32_t HostUnsubscribe(const char* eventName, uint32_t hostContext) = 0;
    virtual uint32_t HostSchedule(const char* label, PluginHostTaskCallback callback, void* userData,
                                  double delaySeconds, uint32_t flag) = 0;
    virtual uint32_t HostYield() = 0;
    virtual uint32_t HostBeginWait(const std::string& label, uint32_t flag) = 0;
    virtual uint32_t HostEndWait() = 0;

    // Stores the host context and short name, makes a new telemetry sender, points the resource observer
    // at the module's registry and at the module itself, and registers the three service-proxy events.
    void Connect(uint32_t hostContext, const std::string& shortName);

    // The module's telemetry sender; null before Connect.
    TelemetrySender* GetTelemetry() const { return telemetry_.get(); }
    const BindingRegistry* GetBindingRegistry() const { return bindingRegistry_; }
    uint32_t GetHostContext() const { return hostContext_; }
    const std::string& GetShortName() const { return shortName_; }

    // --- Scheduled tasks and timers

    // Hands function to the host as a task due at the steady-clock time point due (nanoseconds); a due
    // time not in the future is due at once. The task never runs inside this call.
    void ScheduleTask(const std::string& label, TaskFunction function, uint64_t due);
    // The callback of every task handed to the host. A task whose module is gone does nothing.
    static void KUA_HOST_CALL TaskTrampoline(void* userData);

    // Starts (or restarts, replacing callback and interval) the named timer: the callback runs one
    // interval after the start and then every interval, measured from the start of one run to the start of
    // the next. A restart makes the tick already with the host outdated: it does nothing when it comes.
    void StartTimer(const std::string& name, double intervalSeconds, TaskFunction callback);
    // Stops the named timer; its tick already with the host logs that it finds no timer and ends the chain.
    void StopTimer(const std::string& name);
    bool HasTimer(const std::string& name) const { return timers_.count(name) != 0; }
    // The body of a timer's tick.
    static void TimerThunk(AppModuleBase* module, const std::string& name, uint64_t generation,
                           const TaskFunction& callback);

    // Tasks scheduled and not yet run to their end.
    size_t PendingTaskCount() const;

    // --- Cooperative waits

    // Gives the host exactly one turn, announced as the wait "Wait: yield": begin, yield, end, the end
    // also when the host shut the module down during the turn. A closed module yields no more.
    void Yield();

    // --- Host callbacks, Shutdown and the end of the module
    //
    // Every host callback (Init, Shutdown, an endpoint, an event, a task) enters through the module's gate
    // and leaves through it. A callback may wait, and the host may call Shutdown during the wait. The code
    // that waited runs on once the wait returns, so the module cannot be destroyed by that Shutdown: it is
    // shut down and closed, and destroyed when the outermost callback that was running inside it returns.
    // A closed module makes no further call of the host: it only ends the waits it began and gives back
    // the answers and streams it holds. Its waits end with the failure kClosedDuringWait, its requests
    // fail with kCalledAfterShutdown, and the callbacks the host still makes are refused (an endpoint
    // answers the refusal with status 503, an event or a task does nothing). Before Init (no host yet)
    // the module likewise makes no host call and refuses endpoint, event and task callbacks.

    // Shutdown has run as the host's callback: the module is waiting only for its running callbacks to end.
    bool IsClosed() const { return life_ == Life::Closed; }
    // How many host callbacks of the module are running, each inside a wait of the one before. What a
    // callback's own code does happens at its depth; what the host runs during its waits, deeper.
    uint32_t HostCallbackDepth() const { return callbackDepth_; }

    const char* EnterHostCallback(HostCallbackKind kind) override;
    // Destroys a closed module when this was its outermost callback.
    void LeaveHostCallback() override;
    // The work of the host's Shutdown callback (entered through the gate, which refuses a second one):
    // Shutdown, then the module is closed. Leaving that callback destroys it, or the outermost callback
    // still running inside it does as it returns.
    void ShutDownAndClose();

protected:
    AppModuleBase();

    // The hooks of the REST client and of the host events, all through the nine host operations.
    uint32_t RestHostRequest(PluginHostResponse* response, const PluginHostRequest* request) override;
    bool RestYield() override;
    const BindingRegistry* RestRegistry() const override { return bindingRegistry_; }
    uint32_t RestHostContext() const override { return hostContext_; }
    void ObserveSubscribe(const std::string& path) override;
    uint32_t EventsHostSubscribe(const char* name, PluginHostEventCallback callback, void* userData,
                                 uint32_t flag) override;
    uint32_t EventsHostUnsubscribe(const char* name) override;
    uint32_t EventsHostSendEvent(const PluginHostEvent* event) override;
    void EventsScheduleTask(const std::string& label, std::function<void()> task) override;
    const std::string& ServiceProxyShortName() const override { return shortName_; }
    void ServiceProxyRegister(const char* eventName, ServiceProxyHandler handler, uint32_t flag) override;

    // The module's binding registry, recorded when the host-interface types are registered.
    BindingRegistry* bindingRegistry_ = nullptr;

private:
    // One task handed to the host. The host gets the entry's token, not its address: the token is looked up
    // in the process-wide table of live entries, so a task the host runs after its module is gone finds
    // nothing, even when a newer entry happens to sit at the old address.
    struct TaskEntry {
        AppModuleBase* module = nullptr;
        uint64_t id = 0;
        TaskFunction function;
        uint32_t token = 0;
    };

    struct TimerEntry {
        std::string name;
        TaskFunction tick;  // bound to the module, the name, the start's generation and the callback
        uint64_t nextDue = 0;
        double interval = 0;
        uint64_t generation = 0;
    };

    // Erases the entry of a task that has run.
    void EraseTask(uint64_t id);

    // Open until the host's Shutdown runs, ShuttingDown while it runs, Closed after it.
    enum class Life : uint8_t { Open, ShuttingDown, Closed };
    Life life_ = Life::Open;
    bool connected_ = false;      // Connect ran: the host handed over its context (Init)
    uint32_t callbackDepth_ = 0;  // host callbacks running inside the module

    uint32_t hostContext_ = 0;
    std::string shortName_;
    std::unique_ptr<TelemetrySender> telemetry_;
    std::unordered_map<std::string, TimerEntry> timers_;
    // Unique for all timer starts of the module, so that a stopped and restarted timer never takes the
    // generation of a tick still with the host.
    uint64_t lastTimerGeneration_ = 0;
    std::unordered_map<uint64_t, std::unique_ptr<TaskEntry>> tasks_;
    uint64_t nextTaskId_ = 1;
    mutable std::mutex taskMutex_;
};

}  // namespace Drex

class AppModule : public Drex::AppModuleBase {
public:
    // The failure of a wait that a Shutdown ended.
    static constexpr const char* kClosedDuringWait = Drex::kClosedDuringWait;

    AppModule();
    ~AppModule() override;

    void Shutdown() override;

    uint32_t HostRequest(PluginHostResponse* response, const PluginHostRequest* request) override;
    uint32_t HostFunction1(uint32_t first, uint32_t second) override;
    uint32_t HostSendEvent(const PluginHostEvent* event) override;
    uint32_t HostSubscribe(const char* eventName, uint32_t hostContext, PluginHostEventCallback callback,
                           void* userData, uint32_t flag) override;
    uint32_t HostUnsubscribe(const char* eventName, uint32_t hostContext) override;
    uint32_t HostSchedule(const char* label, PluginHostTaskCallback callback, void* userData,
                          double delaySeconds, uint32_t flag) override;
    uint32_t HostYield() override;
    uint32_t HostBeginWait(const std::string& label, uint32_t flag) override;
    uint32_t HostEndWait() override;

    // The plugin's types and routes; nothing at this level. Called once by Load.
    virtual void RegisterApi();
    // Called last by Init, whose result it is; true at this level.
    virtual bool OnStart();

    // The plugin entry: checks the host's plugin API version (an incompatible host stops the process after
    // an assertion report), fixes the plugin's identity, registers the host-interface types and the
    // plugin's API, builds the API description and fills all seven words of info.
    void Load(PluginHostInfo* info, const char* shortName);
    // Keeps the handle, reroutes logging to the host (unless that was done already), connects and returns
    // the result of OnStart. A null handle, or one without a table, is refused with an ERROR line: false.
    bool Init(const PluginHostHandle* handle);
    // Makes registry the module's binding registry, then registers the host-interface types and events.
    void RegisterHostTypes(Drex::BindingRegistry* registry);

    // Declares the route POST path, answered by the plugin's member function method called on this module,
    // in the module's API registry under the module's API tags. The returned builder goes on with the
    // route's arguments.
    template <class Module>
    Drex::ApiFunctionBuilder AddPostRoute(const char* path, Drex::ApiCallResult (Module::*method)());

    // Waits cooperatively for the future and takes its result out. A future that is not ready is
    // announced as the wait "Wait: future<...>" and the host gets turns until it is; a ready one costs no
    // host call. A future without state or with a broken promise stops the process after an assertion
    // report.
    template <class T>
    Drex::MaybeType<Drex::Failure, T> Await(std::future<Drex::MaybeType<Drex::Failure, T>> future);

    // A legacy-service call (HostEvents::LcdsCall) awaited at once; its future is settled when the call
    // returns, so this never gives the host a turn.
    template <class T, class... A>
    Drex::MaybeType<Drex::Failure, T> LcdsCallSync(const std::string& destination, const std::string& method,
                                                   const A&... arguments) {
        return Drex::LcdsCallSync<T>(*this, destination, method, arguments...);
    }

    const Drex::PluginName& GetPluginName() const { return pluginName_; }
    const std::string& GetApiName() const { return apiName_; }
    const std::vector<std::string>& GetApiTags() const { return apiTags_; }
    Drex::ApiRegistry* GetApiRegistry() const { return apiRegistry_.get(); }
    const PluginCallbacks& GetCallbacks() const { return callbacks_; }
    const PluginApiDescription& GetApiDescription() const { return apiDescription_; }
    const PluginHostHandle* GetHostHandle() const { return hostHandle_; }
    PluginLogTarget* GetLogTarget() const { return logTarget_.get(); }

private:
    // Holds a reference on the process-wide logger for the module's life; the last release unregisters
    // every log target. Declared first, so it goes after everything else of this layer.
    class LoggerReference {
    public:
        LoggerReference();
        ~LoggerReference();
        LoggerReference(const LoggerReference&) = delete;
        LoggerReference& operator=(const LoggerReference&) = delete;
    };

    // The host's table, read through the kept handle at every call; null before Init and once the
    // module is closed.
    PluginHostApi* Api() const;
    // Answers a request of the plugin that has no host to go to with an error of the plugin's own.
    void AnswerWithoutHost(PluginHostResponse* response) const;
    // Builds the packed tables of the API registry and fills the API description from them.
    void BuildApiDescription();
    // The assertion report of a future error, then the end of the process.
    [[noreturn]] static void FailWait();

    LoggerReference logger_;
    std::unique_ptr<PluginLogTarget> logTarget_;
    Drex::PluginName pluginName_;
    std::string apiName_;
    std::vector<std::string> apiTags_;
    std::unique_ptr<Drex::ApiRegistry> apiRegistry_;
    const PluginHostHandle* hostHandle_ = nullptr;
    PluginCallbacks callbacks_{};
    PluginApiDescription apiDescription_{};
    // Waits begun at the host and not ended yet: a wait begun before a Shutdown is still ended after it.
    uint32_t openWaits_ = 0;
    // The packed tables that the description leads to; they point into the registry's records.
    Drex::PluginApiTables apiTables_;
};

template <class Module>
Drex::ApiFunctionBuilder AppModule::AddPostRoute(const char* path, Drex::ApiCallResult (Module::*method)()) {
    static_assert(std::is_base_of_v<AppModule, Module>, "the route's member function must be the module's");
    Drex::ApiScope scope{apiRegistry_.get(), &apiTags_};
    return scope.Post(path, Drex::BindMember(static_cast<Module*>(this), method));
}

template <class T>
Drex::MaybeType<Drex::Failure, T> AppModule::Await(std::future<Drex::MaybeType<Drex::Failure, T>> future) {
    using Result = Drex::MaybeType<Drex::Failure, T>;
    if (!future.valid()) FailWait();
    try {
        bool announced = false;
        // A deferred future is not made ready by yielding: taking its result runs it.
        while (future.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
            // A closed module gives the host no more turns; the wait it began still ends.
            if (IsClosed()) {
                if (announced) HostEndWait();
                return Result(Drex::Failure(std::string(kClosedDuringWait)));
            }
            if (!announced) {
                HostBeginWait(Drex::Format("Wait: future<%1>", StaticType::Name<Result>()->text), 0);
                announced = true;
            }
            HostYield();
        }
        if (announced) HostEndWait();
        return future.get();
    } catch (const std::future_error&) {
        FailWait();
    }
}
