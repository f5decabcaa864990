#include "sdk/frame/app_module.h"

#include <cstdlib>

#include "sdk/frame/api_description.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/assertion.h"
#include "sdk/frame/host_allocator.h"
#include "sdk/frame/log_targets.h"
#include "sdk/frame/logging.h"
#include "sdk/platform/clock.h"

namespace Drex {

// --- ResourceObserver

void ResourceObserver::Subscribe(const std::string&) {}

void ResourceObserver::Unsubscribe(const std::string&) {}

// --- AppModuleBase

AppModuleBase::AppModuleBase() {
    SetHostCallbackGate(this);
}

void AppModuleBase::Subscribe(const std::string& path) {
    SubscribePath(path);
}

void AppModuleBase::Unsubscribe(const std::string& path) {
    UnsubscribePath(path);
}

void AppModuleBase::Connect(uint32_t hostContext, const std::string& shortName) {
    connected_ = true;
    hostContext_ = hostContext;
    shortName_ = shortName;
    telemetry_ = std::make_unique<RestTelemetrySender>(this);
    observerRegistry_ = bindingRegistry_;
    observerClient_ = this;
    SubscribeServiceProxyEvents();
}

// Runs while closed_ is still false, so the unsubscriptions can reach the host. Entries in tasks_
// are not touched here.
void AppModuleBase::Shutdown() {
    UnsubscribeHostEvents();
    ClearServiceProxyTables();
    timers_.clear();
    ClearResourceHandlers();
}

uint32_t AppModuleBase::RestHostRequest(PluginHostResponse* response, const PluginHostRequest* request) {
    return HostRequest(response, request);
}

bool AppModuleBase::RestYield() {
    if (IsClosed()) return false;
    Yield();
    return !IsClosed();
}

void AppModuleBase::ObserveSubscribe(const std::string& path) {
    Subscribe(path);
}

uint32_t AppModuleBase::EventsHostSubscribe(const char* name, PluginHostEventCallback callback,
                                            void* userData, uint32_t flag) {
    return HostSubscribe(name, hostContext_, callback, userData, flag);
}

uint32_t AppModuleBase::EventsHostUnsubscribe(const char* name) {
    return HostUnsubscribe(name, hostContext_);
}

uint32_t AppModuleBase::EventsHostSendEvent(const PluginHostEvent* event) {
    return HostSendEvent(event);
}

void AppModuleBase::EventsScheduleTask(const std::string& label, std::function<void()> task) {
    // The current time as due time means no delay, yet the task still goes through the host and
    // does not run inside this call.
    ScheduleTask(label, std::move(task), Platform::SteadyNanoseconds());
}

void AppModuleBase::ServiceProxyRegister(const char* eventName, ServiceProxyHandler handler, uint32_t flag) {
    RegisterEventHandler<PluginServiceProxyResponse>(eventName, std::move(handler), flag);
}

void AppModuleBase::Yield() {
    if (IsClosed()) return;
    HostBeginWait("Wait: yield", 0);
    HostYield();
    HostEndWait();
}

const char* AppModuleBase::EnterHostCallback(HostCallbackKind kind) {
    if (life_ != Life::Open) return kCalledAfterShutdown;
    if (kind == HostCallbackKind::Call && !connected_) return kCalledBeforeInit;
    ++callbackDepth_;
    return nullptr;
}

void AppModuleBase::LeaveHostCallback() {
    if (callbackDepth_ > 0) --callbackDepth_;
    if (callbackDepth_ == 0 && life_ == Life::Closed) delete this;
}

void AppModuleBase::ShutDownAndClose() {
    life_ = Life::ShuttingDown;
    Shutdown();
    life_ = Life::Closed;
}

}  // namespace Drex

// --- AppModule

AppModule::LoggerReference::LoggerReference() {
    Logger::AddRef();
}

AppModule::LoggerReference::~LoggerReference() {
    Logger::Release();
}

AppModule::AppModule() : apiRegistry_(std::make_unique<Drex::ApiRegistry>()) {
    apiRegistry_->SetHostCallbackGate(this);
    callbacks_.init = &PluginCallbacks::Init;
    callbacks_.shutdown = &PluginCallbacks::Shutdown;
    callbacks_.getMemoryStats = &PluginCallbacks::GetMemoryStats;
}

AppModule::~AppModule() {
    // The registry goes first: the records handed to the host point into it.
    apiRegistry_.reset();
    apiTags_.clear();
    apiName_.clear();
    pluginName_ = Drex::PluginName{};
    // The log target goes in the destructor's body, while logger_ still holds its reference on the
    // logger. The base destructor runs later, when the host operations are pure virtual again, so
    // host calls belong in Shutdown.
    logTarget_.reset();
}

void AppModule::Shutdown() {
    Drex::AppModuleBase::Shutdown();
}

PluginHostApi* AppModule::Api() const {
    if (hostHandle_ == nullptr || IsClosed()) return nullptr;
    return hostHandle_->api;
}

void AppModule::AnswerWithoutHost(PluginHostResponse* response) const {
    if (response == nullptr) return;
    Drex::FreeHostResponse(response);
    PluginHostResult::SetError(&response->result,
                               IsClosed() ? Drex::kCalledAfterShutdown : Drex::kCalledBeforeInit);
    // The plugin's own release function frees the text, as for any response the plugin writes.
    response->free = &PluginHostResponse::Free;
}

uint32_t AppModule::HostRequest(PluginHostResponse* response, const PluginHostRequest* request) {
    PluginHostApi* api = Api();
    // Never a silent success: without a host the request fails.
    if (api == nullptr) {
        AnswerWithoutHost(response);
        return 0;
    }
    return api->Request(api, response, request);
}

uint32_t AppModule::HostFunction1(uint32_t first, uint32_t second) {
    PluginHostApi* api = Api();
    if (api == nullptr) return 0;
    return api->Function1(api, first, second);
}

uint32_t AppModule::HostSendEvent(const PluginHostEvent* event) {
    PluginHostApi* api = Api();
    if (api == nullptr) return 0;
    return api->SendEvent(api, event);
}

uint32_t AppModule::HostSubscribe(const char* eventName, uint32_t hostContext,
                                  PluginHostEventCallback callback, void* userData, uint32_t flag) {
    PluginHostApi* api = Api();
    if (api == nullptr) return 0;
    return api->Subscribe(api, eventName, hostContext, callback, userData, flag);
}

uint32_t AppModule::HostUnsubscribe(const char* eventName, uint32_t hostContext) {
    PluginHostApi* api = Api();
    if (api == nullptr) return 0;
    return api->Unsubscribe(api, eventName, hostContext);
}

uint32_t AppModule::HostSchedule(const char* label, PluginHostTaskCallback callback, void* userData,
                                 double delaySeconds, uint32_t flag) {
    PluginHostApi* api = Api();
    if (api == nullptr) return 0;
    return api->Schedule(api, label, callback, userData, delaySeconds, flag);
}

uint32_t AppModule::HostYield() {
    PluginHostApi* api = Api();
    if (api == nullptr) return 0;
    return api->Yield(api);
}

uint32_t AppModule::HostBeginWait(const std::string& label, uint32_t flag) {
    PluginHostApi* api = Api();
    if (api == nullptr) return 0;
    ++openWaits_;
    return api->BeginWait(api, label.c_str(), flag);
}

uint32_t AppModule::HostEndWait() {
    PluginHostApi* api = Api();
    // A wait begun before a Shutdown is ended after it too: it belongs to the host's callback that is
    // still running, whose table is still there.
    if (api == nullptr && openWaits_ > 0 && hostHandle_ != nullptr) api = hostHandle_->api;
    if (api == nullptr) return 0;
    if (openWaits_ > 0) --openWaits_;
    return api->EndWait(api);
}

void AppModule::RegisterApi() {}

bool AppModule::OnStart() {
    return true;
}

void AppModule::Load(PluginHostInfo* info, const char* shortName) {
    const Drex::SemVer plugin{Drex::kPluginApiMajor, Drex::kPluginApiMinor, Drex::kPluginApiPatch, "", ""};
    // The host's version is read from info here, before the same three fields are overwritten with
    // the plugin's own.
    const Drex::SemVer host{info->apiMajor, info->apiMinor, info->apiPatch, "", ""};
    if (!Drex::IsPluginApiCompatible(plugin, host)) {
        Drex::ReportAssertion(Drex::kIncompatibleApiAssertion, "", "", 0, "");
        std::abort();
    }

    const std::string name = shortName != nullptr ? shortName : "";
    const Drex::PluginType type{Drex::kBackendPluginType, ""};
    pluginName_.fullName = GetFullNameFromShortNameAndType(name, type);
    pluginName_.shortName = name;
    pluginName_.type = type;
    apiTags_ = {"Plugins", "Plugin " + name};
    // With the empty prefix, "kua-matchmaking" becomes "KuaMatchmaking".
    apiName_ = Drex::MakeApiName("", name.c_str());
    // The order matters: the registry is recorded and the host types are registered before the
    // plugin's routes, which also use the tags set above. The description comes last because its
    // tables point into the finished registry records.
    RegisterHostTypes(apiRegistry_.get());
    RegisterApi();
    BuildApiDescription();

    info->apiMajor = Drex::kPluginApiMajor;
    info->apiMinor = Drex::kPluginApiMinor;
    info->apiPatch = Drex::kPluginApiPatch;
    // These pointers lead into the module itself, so they hold only while it lives, and the short
    // name must not change after this.
    info->callbacks = &callbacks_;
    info->instance = this;
    info->shortName = pluginName_.shortName.c_str();
    info->description = &apiDescription_;
}

void AppModule::BuildApiDescription() {
    Drex::BuildApiDescription(*apiRegistry_, apiTables_, &apiDescription_);
}

bool AppModule::Init(const PluginHostHandle* handle) {
    // The handle is the host's: without a table no host operation could ever be made.
    if (handle == nullptr || handle->api == nullptr) {
        Drex::Log(LogLevel::ERROR, static_cast<uint32_t>(LogGroup::DBG), 0,
                  "%s: Init without a host function table", pluginName_.shortName.c_str());
        return false;
    }
    // Kept before Connect, whose subscriptions reach the host through this handle.
    hostHandle_ = handle;
    // A null result leaves logTarget_ empty, so users of GetLogTarget must check for null.
    if (std::unique_ptr<PluginLogTarget> target = PluginLogTarget::InstallIfAbsent(handle->api)) {
        logTarget_ = std::move(target);
    }
    Connect(handle->hostContext, pluginName_.shortName);
    return OnStart();
}

void AppModule::RegisterHostTypes(Drex::BindingRegistry* registry) {
    bindingRegistry_ = registry;
    Drex::RegisterHostInterfaceTypes(registry);
}

void AppModule::FailWait() {
    Drex::ReportAssertion(Drex::kFutureErrorAssertion, "", "", 0, "");
    std::abort();
}

// --- The callbacks handed to the host

bool KUA_HOST_CALL PluginCallbacks::Init(void* instance, const PluginHostHandle* handle) {
    if (instance == nullptr) return false;
    AppModule* module = static_cast<AppModule*>(instance);
    bool started = false;
    {
        // A Shutdown while Init waits destroys the module as this scope ends.
        Drex::HostCallbackScope scope(module, Drex::HostCallbackKind::Init);
        if (scope.Admitted()) started = module->Init(handle);
    }
    return started;
}

void KUA_HOST_CALL PluginCallbacks::Shutdown(void* instance) {
    if (instance == nullptr) return;
    AppModule* module = static_cast<AppModule*>(instance);
    // Its end destroys the module, unless a callback is still running inside it: then the outermost one
    // does as it returns.
    Drex::HostCallbackScope scope(module, Drex::HostCallbackKind::Shutdown);
    if (!scope.Admitted()) return;
    module->ShutDownAndClose();
    // Lines of the code still to finish must not go to a host that has let the plugin go.
    if (PluginLogTarget* target = module->GetLogTarget()) target->Unregister();
}

// The instance is ignored, so the figures are not tied to one module.
void KUA_HOST_CALL PluginCallbacks::GetMemoryStats(void*, uint32_t* out) {
    WriteMemoryStats(out);
}
