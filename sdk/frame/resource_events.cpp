#include "sdk/frame/resource_events.h"

#include <algorithm>
#include <vector>

#include "sdk/binding/format.h"
#include "sdk/binding/strings.h"
#include "sdk/frame/host_value.h"

namespace Drex {

std::string JsonApiEventName(const std::string& path) {
    std::vector<std::string> entries{kOnJsonApiEvent};
    for (std::string& part : Split(path, "/")) {
        if (!part.empty()) entries.push_back(std::move(part));
    }
    // The platform configuration plugin publishes two levels deeper than the others.
    const uint32_t keep = entries.size() > 1 && entries[1] == "kua-platform-config" ? 6 : 4;
    // Paths that agree in the kept segments share one name: "/a/v1/b/1" and "/a/v1/b/2" both give
    // "OnJsonApiEvent_a_v1_b". OnJsonApiEvent tells them apart later by the full uri.
    return Join(entries, "_", 0, keep);
}

bool ResourcePatternMatches(std::string_view pattern, std::string_view uri) {
    size_t p = 0;
    size_t u = 0;
    while (p < pattern.size() && u < uri.size()) {
        if (pattern[p] != '*') {
            if (pattern[p] != uri[u]) return false;
            ++p;
            ++u;
        } else if (uri[u] != '/') {
            ++u;
            if (u == uri.size()) ++p;
        } else {
            ++p;
        }
    }
    return p == pattern.size() && u == uri.size();
}

std::string LcdsEventName(const std::string& className) {
    std::string name = kLcdsEventPrefix + className;
    // Class names "a.b" and "a_b" give the same event name. Their messages still reach the right
    // handler, because OnLcdsEvent looks handlers up by the message's type name.
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

namespace EventDetail {

Registration::~Registration() = default;

}  // namespace EventDetail

// --- Host events

void KUA_HOST_CALL HostEvents::EventTrampoline(const PluginHostEvent* event) {
    if (event == nullptr || event->userData == nullptr || event->name == nullptr) return;
    HostEvents* events = static_cast<HostEvents*>(event->userData);
    // Its end is the last touch of the module, which may be destroyed there.
    HostCallbackScope scope(events->callbackGate_, HostCallbackKind::Call);
    if (!scope.Admitted()) return;
    events->Deliver(*event);
}

void HostEvents::Deliver(const PluginHostEvent& event) {
    const auto found = registrations_.find(event.name);
    if (found == registrations_.end()) return;
    // Held for the call: the handler may replace its own registration while it runs.
    const std::shared_ptr<const EventDetail::Registration> registration = found->second;
    Value payload;
    PluginHostResult status{};
    HostResultGuard statusGuard(&status);
    if (!FromHostValue(&status, &payload, &event.data, "<result>")) return;
    registration->Deliver(payload, RestRegistry());
}

void HostEvents::SubscribePath(const std::string& path) {
    const std::string name = JsonApiEventName(path);
    // Only the step from 0 to 1 registers; later subscriptions of the same name just raise the
    // count.
    if (++subscriptionCounts_[name] != 1) return;
    RegisterEventHandler<PluginResourceEvent>(
        name, [this](const PluginResourceEvent& event) { OnJsonApiEvent(event); }, 0);
}

void HostEvents::UnsubscribePath(const std::string& path) {
    const std::string name = JsonApiEventName(path);
    const auto found = subscriptionCounts_.find(name);
    // Never below 0: a count of -1 would keep the next subscription from reaching the host.
    if (found == subscriptionCounts_.end() || found->second <= 0) return;
    // After two subscriptions the first unsubscription leaves 1 and the host subscription stays.
    // At 0 the entry remains, so the next SubscribePath counts to 1 and registers again.
    if (--found->second != 0) return;
    EventsHostUnsubscribe(name.c_str());
    registrations_.erase(name);
}

int32_t HostEvents::SubscriptionCount(const std::string& name) const {
    const auto found = subscriptionCounts_.find(name);
    return found == subscriptionCounts_.end() ? 0 : found->second;
}

void HostEvents::UnsubscribeHostEvents() {
    // The walk runs over copied names, so a change to registrations_ during a host call can't
    // invalidate it.
    std::vector<std::string> names;
    names.reserve(registrations_.size());
    for (const auto& entry : registrations_) names.push_back(entry.first);
    for (const std::string& name : names) EventsHostUnsubscribe(name.c_str());
    registrations_.clear();
    lcdsHandlers_.clear();
}

void HostEvents::ClearResourceHandlers() {
    exactHandlers_.clear();
    patternHandlers_.clear();
}

// --- Observation

void HostEvents::OnJsonApiEvent(const PluginResourceEvent& event) {
    const std::string uri = event.uri.empty() || event.uri[0] != '/' ? "/" + event.uri : event.uri;
    if (const auto found = exactHandlers_.find(uri); found != exactHandlers_.end()) {
        const SharedResourceHandler handler = found->second;
        // Newer than any fetch of the path still being read.
        ++resourceStates_[uri];
        (*handler)(event);
    }
    if (patternHandlers_.empty()) return;
    // A copy of the table: handlers may observe or replace patterns while the walk goes on.
    const std::vector<std::pair<std::string, SharedResourceHandler>> patterns(patternHandlers_.begin(),
                                                                              patternHandlers_.end());
    for (const auto& [pattern, handler] : patterns) {
        if (ResourcePatternMatches(pattern, uri)) (*handler)(event);
    }
}

// --- Publication

MaybeType<Failure, void> HostEvents::SendEvent(const std::string& generalName,
                                               const PluginResourceEvent& event, uint32_t flag) {
    const BindingRegistry* registry = RestRegistry();
    ValueResult converted;
    StructToValue(&converted, &event, FindType(StaticType::Id<PluginResourceEvent>(), registry), registry);
    if (!converted.ok) return Failure(std::string(converted.GetError()));

    const std::string specific = JsonApiEventName(event.uri);
    PluginHostEvent record{};
    HostValueGuard dataGuard(&record.data);
    PluginHostResult status{};
    HostResultGuard statusGuard(&status);
    if (!ToHostValue(&status, &record.data, &converted.value, registry)) {
        // A std::string must not be built from a null pointer, so a missing error text becomes an
        // empty one.
        return Failure(std::string(status.error != nullptr ? status.error : ""));
    }
    record.flag = flag;
    record.userData = nullptr;
    // The record only borrows the name's characters; specific and generalName both outlive the
    // send calls.
    record.name = specific.c_str();
    EventsHostSendEvent(&record);
    // A uri without segments, such as "/", yields plain "OnJsonApiEvent". With that as generalName
    // the event goes out once, not twice.
    if (generalName != specific) {
        record.name = generalName.c_str();
        EventsHostSendEvent(&record);
    }
    return MaybeType<Failure, void>::Success();
}

void HostEvents::PublishResource(PluginResourceEventType eventType, const std::string& uri, Value&& data) {
    PluginResourceEvent event;
    event.uri = uri;
    event.eventType = eventType;
    event.data = std::move(data);
    SendEvent(kOnJsonApiEvent, event, 0);
}

void HostEvents::SendJsonApiDeleteEvent(const std::string& uri) {
    // The empty value is enough, since ResourceUpdateThunk skips the data conversion for a Delete.
    PublishResource(PluginResourceEventType::Delete, uri, Value());
}

// --- Legacy-service messages

void HostEvents::OnLcdsEvent(const PluginLcdsEvent& event) {
    if (lcdsHandlers_.count(event.typeName) == 0) return;
    // The task holds its own copy of the message because it runs after this call has returned. It
    // also holds this, so the module must outlive it.
    EventsScheduleTask(Format("Event: OnLcdsEvent (%1)", event.typeName),
                       [this, message = event] { LcdsEventTask(message); });
}

void HostEvents::LcdsEventTask(const PluginLcdsEvent& event) {
    // Looked up again, as the handler may have been replaced or cleared since the task was
    // scheduled; the current one gets the message.
    const auto found = lcdsHandlers_.find(event.typeName);
    if (found == lcdsHandlers_.end()) return;
    const SharedLcdsHandler handler = found->second;
    (*handler)(event);
}

}  // namespace Drex
