#pragma once
// Service-proxy events: answers of remote services that the host relays to every plugin.
//
// The host sends them as three host events carrying a PluginServiceProxyResponse: "OnServiceProxyUuidEvent"
// (an answer matched by request uuid), "OnServiceProxyMethodEvent" (an answer matched by service and
// method) and "OnServiceProxyAsyncEvent" (an unsolicited message of a service method). Every module
// subscribes all three when the host initialises it. Uuid and method answers are kept, the last one per
// key, until shutdown; an async message goes to the handler registered for its "service.method" key, and
// without one it is reported as an ERROR line.
//
// The module mixes ServiceProxyEvents in and supplies its short name and the host-event registration
// through the two hooks at the end. The three tables are guarded by the service-proxy mutex; handlers and
// completions are called after it is released, so they may use the tables or yield to the host (which may
// then deliver the next service-proxy event) without deadlocking.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "sdk/frame/host_types.h"

namespace Drex {

using ServiceProxyHandler = std::function<void(const PluginServiceProxyResponse&)>;

// The key of method and async events: the service name, '.', the method name.
std::string ServiceProxyMethodKey(const PluginServiceProxyResponse& response);

class ServiceProxyEvents {
public:
    // Registers the handlers of "OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent" and
    // "OnServiceProxyAsyncEvent", in this order, each with flag 1.
    void SubscribeServiceProxyEvents();

    // Keeps the answer under its uuid (replacing an earlier one), then matches pending requests.
    void OnServiceProxyUuidEvent(const PluginServiceProxyResponse& response);
    // Keeps the answer under "service.method" (replacing an earlier one), then matches pending requests.
    void OnServiceProxyMethodEvent(const PluginServiceProxyResponse& response);
    // Hands the message to the async handler of its "service.method" key; without one logs
    // "<short name>: Could not find registered handler for async service proxy event <key>" at ERROR.
    void OnServiceProxyAsyncEvent(const PluginServiceProxyResponse& response);
    // Hands every kept answer whose key has a pending request to that request's completion, and forgets
    // both. Answers without a pending request stay.
    void FulfilServiceProxyRequests();

    // The handler of async messages of key ("service.method"), replacing an earlier one.
    void SetServiceProxyAsyncHandler(const std::string& key, ServiceProxyHandler handler);
    // A completion waiting for the answer of key (a uuid or "service.method"), replacing an earlier one.
    // It runs at the next matching step after that answer arrives.
    void AddServiceProxyRequest(const std::string& key, ServiceProxyHandler completion);

    // The answer kept under key, if any, and how many answers are kept.
    std::optional<PluginServiceProxyResponse> ReceivedServiceProxyResponse(const std::string& key) const;
    size_t ReceivedServiceProxyResponseCount() const;

    // Empties the pending requests, the async handlers and the received answers (module shutdown).
    void ClearServiceProxyTables();

protected:
    ServiceProxyEvents() = default;
    ~ServiceProxyEvents() = default;
    ServiceProxyEvents(const ServiceProxyEvents&) = delete;
    ServiceProxyEvents& operator=(const ServiceProxyEvents&) = delete;

    // The module's short name, which opens its log lines.
    virtual const std::string& ServiceProxyShortName() const = 0;
    // Stores handler as the registration of the host event and subscribes it at the host with flag.
    virtual void ServiceProxyRegister(const char* eventName, ServiceProxyHandler handler, uint32_t flag) = 0;

private:
    void Receive(const std::string& key, const PluginServiceProxyResponse& response);

    mutable std::mutex serviceProxyMutex_;
    std::unordered_map<std::string, ServiceProxyHandler> pendingRequests_;
    std::unordered_map<std::string, ServiceProxyHandler> asyncHandlers_;
    std::unordered_map<std::string, PluginServiceProxyResponse> receivedResponses_;
};

}  // namespace Drex
