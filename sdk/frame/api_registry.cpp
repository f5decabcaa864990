/*
 * Owns the endpoint records of a registry, keyed by function record, and the dispatch records,
 * keyed by function name, through which a host request finds its endpoint. AddEndpoint makes a
 * record that a route handler is then attached to, and SetDispatchRecord later ties a function
 * name to it. Endpoint lookups and snapshots share one mutex with AddEndpoint; teardown and the
 * dispatch records work without it. The handler accessors at the end reach function data through
 * the endpoint and fall back to null or "".
 */
#include "sdk/frame/api_registry.h"

#include <utility>

#include "sdk/frame/api_function_adapter.h"

namespace Drex {

namespace {

// A starting bucket count, not a limit: both maps still grow once they hold more entries than
// buckets.
constexpr size_t kInitialBuckets = 8;

}  // namespace

EndpointInfo::~EndpointInfo() {
    // The handler goes first: it may still read its endpoint record while it is destroyed.
    handler.reset();
}

RouteEndpointMethod GetRouteEndpointMethod(const EndpointInfo& endpoint) {
    return RouteEndpointMethod{endpoint.method, endpoint.methodName};
}

ApiRegistry::ApiRegistry() : endpoints_(kInitialBuckets), dispatchRecords_(kInitialBuckets) {
    endpoints_.max_load_factor(1.0f);
    dispatchRecords_.max_load_factor(1.0f);
    Initialize();
}

// Unregistering in the destructor body lets handlers and UnregisterFunction still work with a
// registry whose members exist.
ApiRegistry::~ApiRegistry() {
    UnregisterEndpoints();
}

void ApiRegistry::UnregisterEndpoints() {
    // Runs while nothing else uses the registry, so the copy is taken without the lock.
    std::vector<FunctionInfo*> functions;
    // The keys are copied first because erasing inside a loop over endpoints_ would invalidate its
    // iterator.
    functions.reserve(endpoints_.size());
    for (const auto& entry : endpoints_) functions.push_back(entry.first);
    for (FunctionInfo* function : functions) {
        auto it = endpoints_.find(function);
        if (it != endpoints_.end()) {
            it->second->handler.reset();
            endpoints_.erase(it);
        }
        // The function goes after its endpoint, whose record points to it.
        UnregisterFunction(function);
    }
}

// The lock covers the lookup alone; the returned record stays owned by the registry and dies when
// it is replaced or unregistered.
EndpointInfo* ApiRegistry::FindEndpoint(FunctionInfo* function) const {
    std::lock_guard<std::mutex> lock(endpointMutex_);
    auto it = endpoints_.find(function);
    return it != endpoints_.end() ? it->second.get() : nullptr;
}

EndpointInfo* ApiRegistry::AddEndpoint(FunctionInfo* function) {
    auto record = std::make_unique<EndpointInfo>();
    record->function = function;
    // One location per argument known at this moment, so three arguments give {0, 0, 0}; arguments
    // added later do not extend it.
    if (function != nullptr) record->argumentLocations.assign(function->arguments.size(), 0);
    EndpointInfo* endpoint = record.get();
    std::unique_ptr<EndpointInfo> replaced;
    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        std::unique_ptr<EndpointInfo>& slot = endpoints_[function];
        replaced = std::move(slot);
        slot = std::move(record);
    }
    // A record made twice for one function must not leak: the earlier one (and its handler) is destroyed
    // outside the lock, since a handler's destructor may use the registry.
    replaced.reset();
    return endpoint;
}

void ApiRegistry::GetEndpoints(EndpointMap& out) const {
    std::lock_guard<std::mutex> lock(endpointMutex_);
    out.clear();
    out.reserve(endpoints_.size());
    for (const auto& [function, endpoint] : endpoints_) out.emplace(function, endpoint.get());
}

// A known name reuses its record, so the address given to the host stays the same while the
// endpoint behind it changes.
ApiDispatchRecord* ApiRegistry::SetDispatchRecord(const std::string& functionName, EndpointInfo* endpoint) {
    ApiDispatchRecord& record = dispatchRecords_[functionName];
    record.registry = this;
    record.endpoint = endpoint;
    return &record;
}

ApiDispatchRecord* ApiRegistry::FindDispatchRecord(const std::string& functionName) {
    auto it = dispatchRecords_.find(functionName);
    return it != dispatchRecords_.end() ? &it->second : nullptr;
}

// The count is the total expected, not an addition to the present size.
void ApiRegistry::ReserveDispatchRecords(size_t count) {
    dispatchRecords_.reserve(count);
}

// ---------------------------------------------------------------------------------------------------------
// Route handlers

ApiFunctionAdapter::~ApiFunctionAdapter() = default;

FunctionInfo* ApiFunctionAdapter::GetFunction() const {
    return endpoint_ != nullptr ? endpoint_->function : nullptr;
}

const TypeInfo* ApiFunctionAdapter::GetResultTypeId() const {
    const FunctionInfo* function = GetFunction();
    return function != nullptr ? function->result.type : nullptr;
}

const char* ApiFunctionAdapter::GetArgumentName(uint32_t index) const {
    const FunctionInfo* function = GetFunction();
    if (function == nullptr || index >= function->arguments.size()) return "";
    return function->arguments[index].name.c_str();
}

const TypeInfo* ApiFunctionAdapter::GetArgumentType(uint32_t index) const {
    const FunctionInfo* function = GetFunction();
    if (function == nullptr || index >= function->arguments.size()) return nullptr;
    return function->arguments[index].type.type;
}

const TypeId* RequestContextTypeId() {
    return StaticType::Id<ApiCallContext>();
}

const TypeId* ConstRequestContextTypeId() {
    return StaticType::Id<const ApiCallContext&>();
}

// Compares ids, not addresses; a handler without a context parameter reports void and gets false.
bool IsRequestContextType(const TypeId* typeId) {
    return typeId != nullptr &&
           (typeId->id == RequestContextTypeId()->id || typeId->id == ConstRequestContextTypeId()->id);
}

}  // namespace Drex
