/*
 * Delivers relayed service-proxy answers to whoever waits for them. Uuid and method events share
 * one path: the answer is stored under its key, then stored answers are paired with pending
 * requests, and each pair leaves both tables before its completion runs. Async events skip the
 * answer table and go straight to a handler. Adding a request only records it, so an answer
 * already stored reaches it at the next matching pass, not at once. One mutex guards the three
 * tables, and callbacks are invoked only after it is released.
 */
#include "sdk/frame/service_proxy.h"

#include <utility>
#include <vector>

#include "sdk/frame/logging.h"

namespace Drex {

std::string ServiceProxyMethodKey(const PluginServiceProxyResponse& response) {
    // Joined directly rather than through the 4095-character formatter, so that long names never cut two
    // different keys down to the same text.
    std::string key;
    // Room for both names and the dot: "Chat" and "Send" need 4 + 1 + 4 = 9 characters for
    // "Chat.Send".
    key.reserve(response.serviceName.size() + 1 + response.methodName.size());
    key += response.serviceName;
    key += '.';
    key += response.methodName;
    return key;
}

void ServiceProxyEvents::SubscribeServiceProxyEvents() {
    // The three lambdas hold a bare this, so the registrations must not be called once this object
    // is gone.
    ServiceProxyRegister(
        kOnServiceProxyUuidEvent,
        [this](const PluginServiceProxyResponse& response) { OnServiceProxyUuidEvent(response); }, 1);
    ServiceProxyRegister(
        kOnServiceProxyMethodEvent,
        [this](const PluginServiceProxyResponse& response) { OnServiceProxyMethodEvent(response); }, 1);
    ServiceProxyRegister(
        kOnServiceProxyAsyncEvent,
        [this](const PluginServiceProxyResponse& response) { OnServiceProxyAsyncEvent(response); }, 1);
}

void ServiceProxyEvents::OnServiceProxyUuidEvent(const PluginServiceProxyResponse& response) {
    Receive(response.uuid, response);
}

void ServiceProxyEvents::OnServiceProxyMethodEvent(const PluginServiceProxyResponse& response) {
    Receive(ServiceProxyMethodKey(response), response);
}

void ServiceProxyEvents::Receive(const std::string& key, const PluginServiceProxyResponse& response) {
    {
        // The inner scope must end before the matching pass, which locks the same non-recursive
        // mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(serviceProxyMutex_);
        receivedResponses_[key] = response;
    }
    FulfilServiceProxyRequests();
}

void ServiceProxyEvents::OnServiceProxyAsyncEvent(const PluginServiceProxyResponse& response) {
    const std::string key = ServiceProxyMethodKey(response);
    ServiceProxyHandler handler;
    {
        std::lock_guard<std::mutex> lock(serviceProxyMutex_);
        const auto found = asyncHandlers_.find(key);
        if (found != asyncHandlers_.end()) handler = found->second;
    }
    // An empty function registered for the key also ends up here; calling it would throw
    // std::bad_function_call.
    if (!handler) {
        Log(LogLevel::ERROR, static_cast<uint32_t>(LogGroup::DBG), 0,
            "%s: Could not find registered handler for async service proxy event %s",
            ServiceProxyShortName().c_str(), key.c_str());
        return;
    }
    // A copy, called unlocked: the handler may replace itself or yield to the host.
    handler(response);
}

void ServiceProxyEvents::FulfilServiceProxyRequests() {
    std::vector<std::pair<ServiceProxyHandler, PluginServiceProxyResponse>> ready;
    {
        std::lock_guard<std::mutex> lock(serviceProxyMutex_);
        if (pendingRequests_.empty()) return;
        for (auto received = receivedResponses_.begin(); received != receivedResponses_.end();) {
            const auto pending = pendingRequests_.find(received->first);
            if (pending == pendingRequests_.end()) {
                ++received;
                continue;
            }
            // Both values are moved out before their entries are erased, since erasing ends the
            // life of what the iterators point to.
            ready.emplace_back(std::move(pending->second), std::move(received->second));
            pendingRequests_.erase(pending);
            // erase returns the next entry, so this branch must not advance the iterator itself.
            received = receivedResponses_.erase(received);
        }
    }
    // The list is local, so a completion may add requests or start another matching pass without
    // disturbing this loop.
    for (auto& [completion, response] : ready) {
        // An empty completion is skipped, yet its answer has already been consumed.
        if (completion) completion(response);
    }
}

void ServiceProxyEvents::SetServiceProxyAsyncHandler(const std::string& key, ServiceProxyHandler handler) {
    std::lock_guard<std::mutex> lock(serviceProxyMutex_);
    asyncHandlers_[key] = std::move(handler);
}

void ServiceProxyEvents::AddServiceProxyRequest(const std::string& key, ServiceProxyHandler completion) {
    std::lock_guard<std::mutex> lock(serviceProxyMutex_);
    pendingRequests_[key] = std::move(completion);
}

std::optional<PluginServiceProxyResponse> ServiceProxyEvents::ReceivedServiceProxyResponse(
    const std::string& key) const {
    std::lock_guard<std::mutex> lock(serviceProxyMutex_);
    const auto found = receivedResponses_.find(key);
    if (found == receivedResponses_.end()) return std::nullopt;
    // The copy is made under the lock and stays valid when the table changes later.
    return found->second;
}

size_t ServiceProxyEvents::ReceivedServiceProxyResponseCount() const {
    std::lock_guard<std::mutex> lock(serviceProxyMutex_);
    return receivedResponses_.size();
}

void ServiceProxyEvents::ClearServiceProxyTables() {
    // Moved out and destroyed unlocked: a handler's captures may run code that takes the mutex.
    std::unordered_map<std::string, ServiceProxyHandler> pending;
    std::unordered_map<std::string, ServiceProxyHandler> async;
    std::unordered_map<std::string, PluginServiceProxyResponse> received;
    {
        std::lock_guard<std::mutex> lock(serviceProxyMutex_);
        pending.swap(pendingRequests_);
        async.swap(asyncHandlers_);
        received.swap(receivedResponses_);
    }
}

}  // namespace Drex
