#pragma once
// Host events: resource observation and publication, and legacy-service messages.
//
// Plugins of the host tell each other about changes of their REST resources with host events that carry
// a PluginResourceEvent {uri, eventType, data}. Each path has its own host event name, made of
// "OnJsonApiEvent" and the path's first three segments; every change is also sent under the plain name.
// A module observes a path of another plugin (it subscribes the path's event, fetches the current value
// once and from then on gets every change as a typed record) and publishes changes of its own resources.
//
//     ObserveResource<Api::GameflowSession>("/kua-gameflow/v1/session",
//         [this](const Drex::TypedResourceEvent<Api::GameflowSession>& event) { ... event.data ... });
//     SendJsonApiEvent(PluginResourceEventType::Update, "/kua-matchmaking/v1/search", search);
//
// The legacy service pushes messages under "OnLcdsEvent_" plus the message's class name; a subscribed
// class's handler never runs inside the host's event callback but from a task due at once. The module's
// legacy-service calls and their class-name tables live here too (lcds.h).
//
// Every failure here is silent: a payload or a resource value that does not convert, a failed first
// fetch and a failed publish call no handler and log nothing.
//
// The first fetch of an observed path may be read across a yield, and an event of the path delivered
// meanwhile is newer than its answer: such an answer is dropped, so the older state never overwrites the
// newer one (FetchResource, which a module's own fetches of an observed path use as well).
//
// Handlers may observe, publish, subscribe or wait (and so let the host deliver further events) while
// they run: each handler is kept alive by the dispatch that calls it, and pattern handlers are walked over
// a copy of their table, so nothing that runs can be pulled from under itself.
//
// The module mixes HostEvents in and supplies the host operations through the hooks at the end.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/binding/conversion.h"
#include "sdk/binding/failure.h"
#include "sdk/binding/value.h"
#include "sdk/frame/host_callback.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/host_types.h"
#include "sdk/frame/lcds.h"
#include "sdk/frame/rest_client.h"

namespace Drex {

// The start of every legacy-service message event name.
inline constexpr const char* kLcdsEventPrefix = "OnLcdsEvent_";

// "OnJsonApiEvent" and the first three non-empty segments of path (five when the first segment is
// "kua-platform-config"), joined by "_": "/kua-gameflow/v1/session" gives
// "OnJsonApiEvent_kua-gameflow_v1_session"; an empty path or "/" gives "OnJsonApiEvent" alone.
std::string JsonApiEventName(const std::string& path);

// Whether uri fits pattern, where '*' stands for a run of characters other than '/' (empty only when a
// '/' follows it; a trailing '*' needs at least one character). Greedy and without backtracking, so it
// takes time linear in the texts.
bool ResourcePatternMatches(std::string_view pattern, std::string_view uri);

// "OnLcdsEvent_" and the class name, with every '.' made '_'.
std::string LcdsEventName(const std::string& className);

// What an observer's handler receives; data is a default T for a Delete.
template <class T>
struct TypedResourceEvent {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    T data{};
    // The answer of the observation's first fetch (a Create), not an event: a state asked for when the
    // observation began, which may have been read across a yield.
    bool fetched = false;
};

using ResourceEventHandler = std::function<void(const PluginResourceEvent&)>;
using LcdsEventHandler = std::function<void(const PluginLcdsEvent&)>;

namespace EventDetail {

// Converts value to a native T (a record, a vector, a Drex::Value copy, ...) through the registry.
template <class T>
bool FromValue(T& native, const Value& value, const char* name, const BindingRegistry* registry) {
    ValueResult status;
    ConversionDetail::FromValue<T>(&status, native, &value, name, NativeTypeRef<T>(registry).type, registry);
    return status.ok;
}

// The handler of one host event name, of the record type of that event.
class Registration {
public:
    virtual ~Registration();
    // Converts the payload to the record and calls the handler; a payload that does not convert is dropped.
    virtual void Deliver(const Value& payload, const BindingRegistry* registry) const = 0;
};

template <class T>
class TypedRegistration final : public Registration {
public:
    explicit TypedRegistration(std::function<void(const T&)> handler) : handler_(std::move(handler)) {}

    void Deliver(const Value& payload, const BindingRegistry* registry) const override {
        T record{};
        if (!FromValue(record, payload, "<result>", registry)) return;
        handler_(record);
    }

private:
    std::function<void(const T&)> handler_;
};

}  // namespace EventDetail

class HostEvents : public RestClient {
public:
    // --- Host events

    // Stores handler as the registration of name (replacing and releasing an earlier one) and subscribes
    // name at the host, every time, also when it was registered before.
    template <class T>
    void RegisterEventHandler(const std::string& name, std::function<void(const T&)> handler, uint32_t flag) {
        registrations_[name] = std::make_shared<const EventDetail::TypedRegistration<T>>(std::move(handler));
        EventsHostSubscribe(name.c_str(), &HostEvents::EventTrampoline, this, flag);
    }

    // The callback handed to the host with every subscription; the event's userData is the module. The
    // event enters through the module's gate (SetHostCallbackGate): one the module does not take is dropped.
    static void KUA_HOST_CALL EventTrampoline(const PluginHostEvent* event);

    // Reference-counted subscription of a path's event name: the first subscription registers
    // OnJsonApiEvent for it, the last unsubscription unsubscribes it at the host. A name that is not
    // subscribed stays at 0 when unsubscribed. The module's virtual Subscribe and Unsubscribe run these.
    void SubscribePath(const std::string& path);
    void UnsubscribePath(const std::string& path);

    // The subscription count of a host event name (0 when it never was subscribed).
    int32_t SubscriptionCount(const std::string& name) const;
    bool IsRegistered(const std::string& name) const { return registrations_.count(name) != 0; }

    // Unsubscribes every registered name once and forgets the registrations and the legacy-service
    // handlers; the subscription counts stay.
    void UnsubscribeHostEvents();
    // Forgets the exact handlers, then the pattern handlers.
    void ClearResourceHandlers();

    // --- Observation

    // Stores the handler under path (a path with '*' is a pattern) replacing an earlier one, runs the
    // module's Subscribe for it and, for a path without '*', fetches it once (FetchResource): an answer
    // that comes back reaches the handler as a Create. A failed or outdated fetch is dropped.
    template <class T>
    void ObserveResource(const std::string& path, std::function<void(const TypedResourceEvent<T>&)> handler) {
        using Handler = std::function<void(const TypedResourceEvent<T>&)>;
        const auto typed = std::make_shared<const Handler>(std::move(handler));
        auto stored =
            std::make_shared<const ResourceEventHandler>([this, typed](const PluginResourceEvent& event) {
                ResourceUpdateThunk<T>(event, *typed, false);
            });
        const bool pattern = path.find('*') != std::string::npos;
        (pattern ? patternHandlers_ : exactHandlers_)[path] = stored;
        ObserveSubscribe(path);
        if (pattern) return;
        std::optional<Value> first = FetchResource<Value>(path);
        if (!first) return;
        PluginResourceEvent created;
        created.uri = path;
        created.eventType = PluginResourceEventType::Create;
        created.data = std::move(*first);
        // Straight to the handler just stored, even if the fetch let something replace it meanwhile.
        ResourceUpdateThunk<T>(created, *typed, true);
    }

    // The state of a resource, fetched with a GET of path, as a T. The answer may be read across a yield
    // (a streamed body), and whatever the module took in of path meanwhile (an event that reached its
    // exact handler, another fetch of path that came back first) is newer than it: then the answer is
    // dropped like a failed one, and none comes back. An answer that comes back counts as taken in.
    template <class T>
    std::optional<T> FetchResource(const std::string& path) {
        const uint64_t before = resourceStates_[path];
        MaybeType<Failure, T> fetched = Request<T>(HttpMethod::Get, path);
        if (fetched.IsFailed()) return std::nullopt;
        uint64_t& states = resourceStates_[path];
        if (states != before) return std::nullopt;
        ++states;
        return std::optional<T>(std::move(fetched.GetValue()));
    }

    // Dispatch of a received resource event: the exact handler of its uri (with a '/' put in front when
    // missing), then every matching pattern handler. Handlers get the event as delivered.
    void OnJsonApiEvent(const PluginResourceEvent& event);

    // --- Publication

    // Sends event under its uri's own name and, when that differs, again under generalName.
    MaybeType<Failure, void> SendEvent(const std::string& generalName, const PluginResourceEvent& event,
                                       uint32_t flag);

    // Publishes a change of the plugin's own resource under "OnJsonApiEvent"; a record that does not
    // convert is not sent.
    template <class T>
    void SendJsonApiEvent(PluginResourceEventType eventType, const std::string& uri, const T& record) {
        const BindingRegistry* registry = RestRegistry();
        ValueResult data;
        ConversionDetail::ToValue<T>(&data, record, NativeTypeRef<T>(registry).type, registry);
        if (!data.ok) return;
        PublishResource(eventType, uri, std::move(data.value));
    }
    void SendJsonApiDeleteEvent(const std::string& uri);

    // --- Legacy-service messages

    // Stores the handler of the class (replacing an earlier one) and subscribes the class's event name at
    // the host, every time. The handler gets the message's body as a T (a Drex::Value T gets a copy).
    template <class T>
    void SubscribeLcdsEvent(const std::string& className, std::function<void(const T&)> handler) {
        lcdsHandlers_[className] = std::make_shared<const LcdsEventHandler>(
            [this, handler = std::move(handler)](const PluginLcdsEvent& event) {
                LcdsEventThunk<T>(event, handler);
            });
        RegisterEventHandler<PluginLcdsEvent>(
            LcdsEventName(className), [this](const PluginLcdsEvent& event) { OnLcdsEvent(event); }, 1);
    }

    // A message of a class with a handler becomes a task "Event: OnLcdsEvent (<class>)" due at once; the
    // others are dropped.
    void OnLcdsEvent(const PluginLcdsEvent& event);
    // The body of that task: the handler stored for the class when the task runs, if any.
    void LcdsEventTask(const PluginLcdsEvent& event);

    // --- Legacy-service calls (lcds.h)

    // The typed call through the login plugin's invoke resource; the future is settled on return.
    template <class T, class... A>
    std::future<MaybeType<Failure, T>> LcdsCall(const std::string& destination, const std::string& method,
                                                const A&... arguments) {
        return Drex::LcdsCall<T>(*this, RestRegistry(), lcdsClassNames_, destination, method, arguments...);
    }

    // The class names of the legacy-service types, noted by the plugin when it registers them.
    LcdsClassNames& GetLcdsClassNames() { return lcdsClassNames_; }
    const LcdsClassNames& GetLcdsClassNames() const { return lcdsClassNames_; }
    // Adds "__class" to value as an instance of ref's type, and to its fields (lcds_class_names.h).
    void AddLcdsClassNames(Value& value, const TypeRef& ref) const {
        Drex::AddLcdsClassNames(lcdsClassNames_.ByName(), value, ref);
    }
    void AddLcdsClassNamesToFields(Value& value, const TypeInfo* record) const {
        Drex::AddLcdsClassNamesToFields(lcdsClassNames_.ByName(), value, record);
    }

protected:
    HostEvents() = default;
    ~HostEvents() = default;

    // The gate of the module through which every delivered event enters; none: every event is taken.
    void SetHostCallbackGate(HostCallbackGate* gate) { callbackGate_ = gate; }

    // The module's virtual Subscribe (path).
    virtual void ObserveSubscribe(const std::string& path) = 0;
    // Host functions 3, 4 and 2, with the module's host context where they take one.
    virtual uint32_t EventsHostSubscribe(const char* name, PluginHostEventCallback callback, void* userData,
                                         uint32_t flag) = 0;
    virtual uint32_t EventsHostUnsubscribe(const char* name) = 0;
    virtual uint32_t EventsHostSendEvent(const PluginHostEvent* event) = 0;
    // A scheduled task due now; it runs from the host's task callback, never inside this call.
    virtual void EventsScheduleTask(const std::string& label, std::function<void()> task) = 0;

private:
    using SharedResourceHandler = std::shared_ptr<const ResourceEventHandler>;
    using SharedLcdsHandler = std::shared_ptr<const LcdsEventHandler>;

    template <class T>
    void ResourceUpdateThunk(const PluginResourceEvent& event,
                             const std::function<void(const TypedResourceEvent<T>&)>& handler,
                             bool fetched) const {
        TypedResourceEvent<T> typed;
        typed.uri = event.uri;
        typed.eventType = event.eventType;
        typed.fetched = fetched;
        if (event.eventType != PluginResourceEventType::Delete &&
            !EventDetail::FromValue(typed.data, event.data, "data", RestRegistry())) {
            return;
        }
        handler(typed);
    }

    template <class T>
    void LcdsEventThunk(const PluginLcdsEvent& event, const std::function<void(const T&)>& handler) const {
        T message{};
        if (!EventDetail::FromValue(message, event.body, "body", RestRegistry())) return;
        handler(message);
    }

    void Deliver(const PluginHostEvent& event);
    void PublishResource(PluginResourceEventType eventType, const std::string& uri, Value&& data);

    std::unordered_map<std::string, SharedResourceHandler> exactHandlers_;
    std::unordered_map<std::string, SharedResourceHandler> patternHandlers_;
    // Per path with an exact handler or a fetch: how many of its states the module took in so far.
    std::unordered_map<std::string, uint64_t> resourceStates_;
    std::unordered_map<std::string, std::shared_ptr<const EventDetail::Registration>> registrations_;
    std::unordered_map<std::string, int32_t> subscriptionCounts_;
    std::unordered_map<std::string, SharedLcdsHandler> lcdsHandlers_;
    LcdsClassNames lcdsClassNames_;
    HostCallbackGate* callbackGate_ = nullptr;
};

}  // namespace Drex
