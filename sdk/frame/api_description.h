#pragma once
// The API description handed to the host: packed tables of endpoints, types and events.
//
// The host learns what the plugin offers from the 24-byte PluginApiDescription that the plugin entry puts
// into word 6 of PluginHostInfo. It leads to chained arrays of packed records (sdk/frame/host_records.h):
// one per endpoint (its function, arguments, route and the handler the host calls), one per registered
// type (its fields or enumerators) and one per registered event. The records are built once, at load,
// after every type, event, function and route is registered, and they point into the registry's own
// texts: nothing is copied, so they stay valid while the registry lives and its records do not change.
//
// Conventions the host relies on: the pointer at offset 0 of every record leads to the next record of the
// same array (0 in the last one); texts are never null (an absent text is ""); an array whose count is 0
// is not followed. Each array is sized before its records are linked, so the chains never move.
//
// Every endpoint record carries, at offset 8, the address of its dispatch record {registry, endpoint}
// (kept by the registry under the function's name); the host hands that address back in word 16 of each
// request it sends to the endpoint, and every endpoint record names the same handler,
// ApiRegistry::HandleEndpoint.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/frame/host_records.h"

namespace Drex {

class ApiRegistry;

// A binding kind code as the host knows it: 1 to 19 unchanged, anything else 0.
uint32_t ToApiTypeKind(uint32_t kind);

class PluginApiTables;

// Builds (or rebuilds) every table of registry into tables and fills out, which it returns: the endpoint
// table, then the type and event tables, each with its count. Types, events and functions follow the
// order of their registration and endpoints that of their functions (only functions the registry lists,
// by name, reach the host); enumerators follow their names.
// Each endpoint gets the registry's dispatch record of its function name (made when missing, reused by a
// rebuild) and the handler ApiRegistry::HandleEndpoint. A rebuild invalidates what an earlier build handed
// out; a dispatch record whose function has no endpoint any more leads to no endpoint.
PluginApiDescription* BuildApiDescription(ApiRegistry& registry, PluginApiTables& tables,
                                          PluginApiDescription* out);

// One endpoint as the endpoint table reads it. The texts and vectors belong to the endpoint record and
// must outlive the tables.
struct PluginApiEndpointSource {
    const char* functionName = "";
    const std::vector<uint32_t>* locations = nullptr;  // one ArgumentLocation per argument
    const char* path = "";                             // route template
    uint32_t method = 0;                               // HttpMethod code
    uint8_t flag = 0;
    const std::vector<std::vector<std::string>>* nameLists = nullptr;
    const char* methodName = "";
};

// The packed tables of one description and the arrays they point into. Building again drops the
// previous tables: pointers handed out before are then invalid.
class PluginApiTables {
public:
    PluginApiTables() = default;
    PluginApiTables(const PluginApiTables&) = delete;
    PluginApiTables& operator=(const PluginApiTables&) = delete;

    // Builds the function, type and event tables, in the order given, and writes them with their counts
    // into header: the function table into words 0 and 1 (read back by BuildEndpoints; the host never
    // sees it), the types into words 2 and 3, the events into words 4 and 5.
    void Build(PluginApiDescription* header, const std::vector<FunctionInfo*>& functions,
               const std::vector<TypeInfo*>& types, const std::vector<EventInfo*>& events);
    void BuildFunctions(const std::vector<FunctionInfo*>& functions);
    void BuildTypes(const std::vector<TypeInfo*>& types);
    void BuildEvents(const std::vector<EventInfo*>& events);

    // Builds the endpoint table, in the order given, copying each record's head from the function record
    // of the same name in the function table that header words 0 and 1 hold. An endpoint whose function
    // is not in that table gets a head of empty texts with the function's name and no arguments. The
    // dispatch record and the handler are left 0 for the caller.
    void BuildEndpoints(const std::vector<PluginApiEndpointSource>& endpoints,
                        const PluginApiDescription* header);

    // Drops every table.
    void Clear();

    std::vector<PluginApiFunction>& Functions() { return functions_; }
    std::vector<PluginApiEndpoint>& Endpoints() { return endpoints_; }
    // The function names of the endpoints of the last build, in table order.
    std::vector<std::string>& EndpointNames() { return endpointNames_; }
    const std::vector<PluginApiType>& Types() const { return types_; }
    const std::vector<PluginApiEvent>& Events() const { return events_; }

private:
    std::vector<PluginApiFunction> functions_;
    std::vector<PluginApiType> types_;
    std::vector<PluginApiEvent> events_;
    std::vector<PluginApiEndpoint> endpoints_;
    std::vector<std::vector<PluginApiArgument>> functionArguments_;
    std::vector<std::vector<const char*>> functionTags_;
    std::vector<std::vector<PluginApiField>> typeFields_;
    std::vector<std::vector<PluginApiEnumValue>> typeValues_;
    std::vector<std::vector<const char*>> typeTags_;
    std::vector<std::vector<const char*>> eventTags_;
    std::vector<std::vector<PluginApiArgumentLocation>> endpointLocations_;
    std::vector<std::vector<PluginApiNameList>> endpointNameLists_;
    std::vector<std::vector<const char*>> nameListTexts_;
    std::vector<std::string> endpointNames_;
};

}  // namespace Drex
