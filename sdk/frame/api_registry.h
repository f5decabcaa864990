#pragma once
// The module's API registry and REST dispatcher.
//
// A Drex::ApiRegistry is the binding registry of the module (types, functions and events) extended by the
// REST side: one endpoint record (Drex::EndpointInfo) per function that has a route, owning the route
// handler that calls it (api_function_adapter.h), and the dispatch records that the API description hands
// the host. Routes are declared through Drex::ApiScope (api_scope.h) during RegisterApi; after that the
// records do not change until the registry is destroyed.
//
// The host calls Drex::ApiRegistry::HandleEndpoint for every endpoint request. The request's dispatch
// record leads to the endpoint; the dispatcher matches the url and method against the endpoint's route,
// binds the function's arguments from headers, query string, path captures, host parameters and body
// (request_binding.h), calls the route handler and writes its Drex::ApiCallResult into the response:
//
//     no route fits the url and method        error "Invalid function", status 404
//     argument, body or conversion failure    the failure's text, status 0
//     handler error answer                    its message and status
//     success                                 the body value (or stream), status 0 unless set
//
// Everything written into a response is released by the response's free function (Drex::FreeHostResponse)
// and, for a stream, by its release callback. Nothing from the host is trusted: null texts and arrays,
// missing records and malformed bodies all end in an error answer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/binding/api_call_result.h"
#include "sdk/binding/binding_registry.h"
#include "sdk/binding/value.h"
#include "sdk/frame/host_callback.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/route.h"

namespace Drex {

class ApiFunctionAdapter;
class ApiRegistry;

// Where in a request an argument is found. 3 is not used.
enum class ArgumentLocation : uint32_t {
    Any = 0,
    Query = 1,
    Path = 2,
    Header = 4,
    Body = 5,
};

// The REST side of one registered function.
struct EndpointInfo {
    EndpointInfo() = default;
    EndpointInfo(const EndpointInfo&) = delete;
    EndpointInfo& operator=(const EndpointInfo&) = delete;
    ~EndpointInfo();

    FunctionInfo* function = nullptr;
    std::unique_ptr<ApiFunctionAdapter> handler;  // the route handler
    std::string path;                             // route template; empty: the function's name serves
    uint32_t method = 0;                          // HttpMethod; 0 accepts every method
    std::string methodName;                       // for HttpMethod::Other only
    uint8_t flag = 0;                             // handed to the host as it is
    std::vector<std::vector<std::string>> argumentNameLists;
    std::vector<uint32_t> argumentLocations;  // one ArgumentLocation per argument
};

// The two words that the host hands back with every request to an endpoint.
struct ApiDispatchRecord {
    ApiRegistry* registry = nullptr;
    EndpointInfo* endpoint = nullptr;
};

// The per-call request record. A route handler receives it only when it asks for it
// (ApiFunctionAdapter::GetParameterTypeId, IsRequestContextType).
struct ApiCallContext {
    uint32_t hostContext = 0;
    BindingRegistry* registry = nullptr;
    int64_t requestTime = 0;  // 100-nanosecond units since 1970-01-01 00:00 UTC
    uint32_t method = 0;
    std::string methodName;  // only for HttpMethod::Other
    std::string url;
    std::vector<Value> arguments;  // one per argument of the function
    std::unordered_map<std::string, std::string> headers;
    uint32_t version = 1;
};

// The release function written into every response: frees the body value, the owned error text, the
// status text, the header pairs and their texts, then zeroes all 62 bytes. The stream is left alone; it
// is released through its own callback.
void KUA_HOST_CALL FreeHostResponse(PluginHostResponse* response);

// The stream callbacks written into streamed responses; stream is the response's stream object.
bool KUA_HOST_CALL StreamRead(void* stream, uint8_t* buffer, uint32_t* length, bool* more);
void KUA_HOST_CALL StreamRelease(void* stream);

class ApiRegistry : public BindingRegistry {
public:
    using EndpointMap = std::unordered_map<FunctionInfo*, EndpointInfo*>;

    // A registry holding the built-in records.
    ApiRegistry();
    ~ApiRegistry() override;

    // --- Endpoint records (under the endpoint mutex)

    EndpointInfo* FindEndpoint(FunctionInfo* function) const;
    // A new record for function: no handler, no path, method 0, one Any location per argument. A record
    // already kept for the function is destroyed (with its handler) and replaced.
    EndpointInfo* AddEndpoint(FunctionInfo* function);
    // A copy of the endpoint map.
    void GetEndpoints(EndpointMap& out) const;

    // --- Dispatch records

    // The dispatch record kept under the function name, made when missing, now leading to this registry
    // and endpoint. Its address stays valid while the registry lives.
    ApiDispatchRecord* SetDispatchRecord(const std::string& functionName, EndpointInfo* endpoint);
    ApiDispatchRecord* FindDispatchRecord(const std::string& functionName);
    void ReserveDispatchRecords(size_t count);

    // --- Dispatch

    // The gate of the module that owns the registry: every endpoint call enters the module through it, and
    // one that the module refuses (before Init, after Shutdown) is answered with the refusal and status
    // 503, without calling the handler. Without a gate every call is taken.
    void SetHostCallbackGate(HostCallbackGate* gate) { callbackGate_ = gate; }
    HostCallbackGate* GetHostCallbackGate() const { return callbackGate_; }

    // The endpoint handler that the API description gives the host.
    static void KUA_HOST_CALL HandleEndpoint(PluginHostResponse* response, const PluginHostRequest* request);
    // Releases the response, selects a route for the request's url and method and calls it.
    static void Dispatch(PluginHostResponse& response, const PluginHostRequest& request,
                         std::span<const Route> routes);
    static void Dispatch(PluginHostResponse& response, const PluginHostRequest& request,
                         const std::vector<Route>& routes) {
        Dispatch(response, request, std::span<const Route>(routes));
    }
    // Binds the arguments of the selected route's function, calls its handler and writes the answer.
    static void CallFunction(PluginHostResponse& response, const PluginHostRequest& request,
                             const RouteMatch& match);
    // Writes result into the response (enums cross as their names through registry) and takes its
    // stream over.
    static void WriteResponse(PluginHostResponse& response, ApiCallResult& result,
                              const BindingRegistry* registry);

private:
    // Deletes every endpoint record with its handler and unregisters its function.
    void UnregisterEndpoints();

    std::unordered_map<FunctionInfo*, std::unique_ptr<EndpointInfo>> endpoints_;
    mutable std::mutex endpointMutex_;
    // Filled once while the API description is built, then only read.
    std::unordered_map<std::string, ApiDispatchRecord> dispatchRecords_;
    HostCallbackGate* callbackGate_ = nullptr;
};

}  // namespace Drex
